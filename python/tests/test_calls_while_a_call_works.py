"""What may happen while a long call works, whatever thread or callback it
comes from: calls that would change what the call reads are refused (settings,
printers, load_settings, a new slicer or application, the disposal), the call
works from its own copy of the brushes and shapes, its output survives a
sys.stdout that is None, closed or failing, an exception raised by a callback
or a signal handler stops it before its output is in place and is raised from
it, and a Ctrl-C after the output is in place is handed to Python after the
call returns.

Every case runs in a child started with SIGINT at its default; the moments of
the signals are found from the output's temporaries and its rename, or from
what the run prints, not from time."""
import json
import os
import subprocess
import textwrap

import pytest

from conftest import whole_or_sample
from test_interrupts_and_threads import child, report_of

RUNNING = "another slicing or loading call is running in this process: such calls run one at a time"

SETUP = textwrap.dedent(
    """
    import json, os, signal, sys, threading, time
    import numpy as np
    import zizadovi.slicer as s, zizadovi.modeler as m
    import slicer_testing as t

    RUNNING = 'another slicing or loading call is running in this process: such calls run one at a time'

    app = s.Application()
    f = s.FilamentSlicer(app)
    f.set_setting_value('printer', 'Generic')
    f.set_setting_value('z_layer_height_mm', 0.3)
    f.set_setting_value('infill_percentage_0', 20)
    real_stdout = sys.stdout

    def report(**values):
        sys.stdout = real_stdout
        print('\\nREPORT ' + json.dumps(values))

    def fatal_text(call):
        try:
            call()
            return 'ran'
        except s.Fatal as e:
            return str(e)

    def temporaries(name):
        return sorted(n for n in os.listdir('.') if n.startswith('.' + name)) + sorted(os.listdir(os.environ['TMPDIR']))

    def state(name, earlier, new):
        data = open(name, 'rb').read()
        return 'earlier' if data == earlier else 'new' if data == new else 'other %d bytes' % len(data)

    def earlier_and_new(new_height):
        # A brush, 'out.gcode' as it is before the runs (0.4 mm layers) and
        # the bytes the runs write with 'new_height'.
        b = s.Brush(m.cylinder(12, 6), 0)
        f.set_setting_value('z_layer_height_mm', 0.4)
        f.run([b], 'out.gcode')
        earlier = open('out.gcode', 'rb').read()
        f.set_setting_value('z_layer_height_mm', new_height)
        f.run([b], 'new.gcode')
        new = open('new.gcode', 'rb').read()
        os.remove('new.gcode')
        return b, earlier, new

    class Moment(threading.Thread):
        # Sends signal 'number' to itself at its first look that finds the
        # output 'name' at 'moment' or beyond it: ('body', n) its body
        # temporary holds n bytes, ('final', n) its final temporary does,
        # ('renamed', 0) the new file took its place (a later phase counts as
        # beyond an earlier one). 'fired' tells the phase it saw. It gives up
        # once 'stop' is set.
        PHASES = ['body', 'final', 'renamed']
        def __init__(self, name, moment, number):
            super().__init__()
            self.name, self.moment, self.number = name, moment, number
            self.before, self.fired, self.stop = os.stat(name).st_ino, None, threading.Event()
            self.seen_body = False
        def phase(self):
            if os.stat(self.name).st_ino != self.before:
                return 'renamed', 0
            names = os.listdir('.')
            # (The check of the output before the work makes and removes a
            # temporary named as the final one: it counts once the body was there.)
            for prefix, phase in (('.' + self.name + '.~', 'final'), ('.' + self.name + '_body.~', 'body')):
                for n in names:
                    if n.startswith(prefix) and (phase == 'body' or self.seen_body):
                        self.seen_body = True
                        try:
                            return phase, os.stat(n).st_size
                        except FileNotFoundError:
                            pass
            return None, 0
        def run(self):
            want = self.PHASES.index(self.moment[0])
            while not self.stop.is_set():
                phase, size = self.phase()
                if phase is None:
                    continue
                seen = self.PHASES.index(phase)
                if (seen > want or (seen == want and size >= self.moment[1])) and not self.stop.is_set():
                    self.fired = phase
                    signal.pthread_kill(threading.get_ident(), self.number)
                    return

    class OnFirstWrite:
        # A sys.stdout that runs 'action' once, at the first text the run
        # prints (the run works then), and passes the text on.
        def __init__(self, action):
            self.action, self.done = action, False
        def write(self, text):
            if not self.done:
                self.done = True
                self.action()
            return real_stdout.write(text)
        def flush(self):
            real_stdout.flush()
    """
)


def settings_listing(gcode):
    """The settings the G-code lists (one comment line "name : <tab>value"
    each), as (name, value) pairs in their order."""
    pairs = []
    for line in gcode.decode(errors="replace").splitlines():
        if " : \t" in line:
            name, value = line.lstrip("; ").split(" : \t", 1)
            pairs.append((name.strip(), value.strip()))
    return pairs


def test_threads_that_change_settings_printers_or_the_application_are_refused_while_run_works(tmp_path):
    # A thread per kind, each calling over and over from the run's first
    # printed line until it returns.
    (tmp_path / "other.lua").write_text('printer = "GenericDual"\ninfill_percentage_0 = 77\n')
    report, status, out = report_of(tmp_path, SETUP + textwrap.dedent(
        """
        b = s.Brush(m.cylinder(30, 12), 0)
        f.run([b], 'reference.gcode')
        calls = {
            'printer': lambda: f.set_setting_value('printer', 'GenericDual'),
            'setting': lambda: f.set_setting_value('infill_percentage_0', 77),
            'load_settings': lambda: t.load_settings(f, 'other.lua'),
            'dispose': lambda: s.Application.dispose(),
        }
        outcomes = {kind: [] for kind in calls}
        done = threading.Event()
        def hammer(kind):
            while not done.is_set():
                text = fatal_text(calls[kind])
                outcomes[kind].append('refused' if text.endswith(RUNNING) else text)
        threads = [threading.Thread(target=hammer, args=(kind,)) for kind in calls]
        sys.stdout = OnFirstWrite(lambda: [th.start() for th in threads])
        result = f.run([b], 'out.gcode')
        done.set()
        for th in threads:
            th.join(120)
        # Each kind: refused while the run worked, then what a call does
        # after it (none is refused again).
        summary = {}
        for kind, seen in outcomes.items():
            refused = next((i for i, o in enumerate(seen) if o != 'refused'), len(seen))
            summary[kind] = dict(refused=refused, after=sorted(set(seen[refused:])),
                                 text=fatal_text(calls[kind]) if kind != 'dispose' else None)
        report(result=result == os.path.abspath('out.gcode'), summary=summary,
               texts=[fatal_text(lambda: f.set_setting_value('printer', 'Generic'))])
        """
    ))
    assert status == 0, out[-5000:]
    assert report["result"], report
    for kind, seen in report["summary"].items():
        assert seen["refused"] >= 200, (kind, seen)
    assert set(report["summary"]["printer"]["after"]) <= {"ran"}, report
    assert set(report["summary"]["setting"]["after"]) <= {"ran"}, report
    assert set(report["summary"]["load_settings"]["after"]) <= {"ran"}, report
    assert set(report["summary"]["dispose"]["after"]) <= {"[Application] a slicer is still alive"}, report
    # The run's G-code: the settings it started with, each listed once, and
    # the same bytes as a run that nothing disturbed.
    gcode = (tmp_path / "out.gcode").read_bytes()
    assert gcode == (tmp_path / "reference.gcode").read_bytes()
    listing = settings_listing(gcode)
    names = [name for name, _ in listing]
    assert len(names) == len(set(names)) and len(names) > 100
    assert dict(listing)["printer"] == "Generic"
    assert dict(listing)["infill_percentage_0"] == "20"


@pytest.mark.parametrize("call", ["printer", "run", "dispose", "new slicer"])
def test_a_callback_of_slice_that_calls_back_in_is_refused_with_the_same_text(tmp_path, call):
    # A SlicingPlan override, called back by the native work (on a thread of
    # its own, without the OpenGL context): the rule of other threads, never
    # the OpenGL text. Its Fatal, not caught, is raised from slice.
    report, status, out = report_of(tmp_path, SETUP + textwrap.dedent(
        f"""
        b = s.Brush(m.cube(10), 0)
        call = {{
            'printer': lambda: f.set_setting_value('printer', 'GenericDual'),
            'run': lambda: f.run([b], 'inner.gcode'),
            'dispose': lambda: s.Application.dispose(),
            'new slicer': lambda: s.FilamentSlicer(app),
        }}[{call!r}]

        class Plan(s.SlicingPlan):
            def __init__(self, slices, catch):
                super().__init__(slices)
                self.catch, self.seen = catch, []
            def get_slice_range(self, low, high):
                middles = self.slices.mean(axis=1)
                inside = np.nonzero((middles > low) & (middles <= high))[0]
                if not self.seen:
                    if self.catch:
                        self.seen.append(fatal_text(call))
                    else:
                        self.seen.append('raising')
                        call()
                if len(inside) == 0:
                    return (0, -1)
                return (int(inside[0]), int(inside[-1]))

        slices = np.array([[0.3 * i, 0.3 * (i + 1)] for i in range(34)])
        caught = Plan(slices, True)
        contours = f.slice([b], caught)
        layers = f.process(contours, caught)
        raised = fatal_text(lambda: f.process(contours, Plan(slices, False)))
        # The slicer is whole after it.
        after = f.run([b], 'after.gcode') == os.path.abspath('after.gcode')
        report(seen=caught.seen, raised=raised, layers=len(layers), after=after,
               printer=t.settings_states(f)['printer'].decode(), inner=os.path.exists('inner.gcode'))
        """
    ))
    assert status == 0, out[-5000:]
    name = {"printer": "set_setting_value", "run": "run", "dispose": "Application.dispose",
            "new slicer": "FilamentSlicer"}[call]
    assert report["seen"] == [f"[{name}] {RUNNING}"], report
    assert report["raised"] == f"[{name}] {RUNNING}", report
    assert report["layers"] > 0 and report["after"] and not report["inner"], report
    assert report["printer"] == "Generic", report


def test_a_callback_of_run_that_calls_back_in_is_refused_with_the_same_text(tmp_path):
    # The output's write and a warning handler, on the run's own thread.
    report, status, out = report_of(tmp_path, SETUP + textwrap.dedent(
        """
        import warnings
        b = s.Brush(m.cube(10), 0)
        seen = []
        def calls():
            seen.append(fatal_text(lambda: f.set_setting_value('printer', 'GenericDual')))
            seen.append(fatal_text(lambda: f.run([b], 'inner.gcode')))
            seen.append(fatal_text(lambda: s.Application.dispose()))
        sys.stdout = OnFirstWrite(calls)
        f.set_setting_value('allow_print_beyond_bed', True)
        f.set_setting_value('bed_size_x_mm', 5.0)
        def showwarning(*args, **kw):
            calls()
        warnings.showwarning = showwarning
        result = f.run([b], 'out.gcode')
        report(result=result == os.path.abspath('out.gcode'), seen=seen)
        """
    ))
    assert status == 0, out[-5000:]
    assert report["result"], report
    texts = [f"[set_setting_value] {RUNNING}", f"[run] {RUNNING}", f"[Application.dispose] {RUNNING}"]
    # Once from the output, once from the warning (after the work, while the
    # call still runs).
    assert report["seen"] == texts + texts, report


@pytest.mark.parametrize("stream", ["None", "closed file", "write raises OSError"])
def test_run_writes_its_file_whatever_sys_stdout_is(tmp_path, stream):
    report, status, out = report_of(tmp_path, SETUP + textwrap.dedent(
        f"""
        b = s.Brush(m.cylinder(10, 6), 0)
        f.run([b], 'reference.gcode')
        class Refusing:
            def write(self, text):
                raise OSError('refused')
            def flush(self):
                pass
        closed = open('closed.txt', 'w')
        closed.close()
        sys.stdout = {{'None': None, 'closed file': closed, 'write raises OSError': Refusing()}}[{stream!r}]
        result = f.run([b], 'out.gcode')
        sys.stdout = real_stdout
        report(result=result == os.path.abspath('out.gcode'),
               whole=open('out.gcode', 'rb').read() == open('reference.gcode', 'rb').read())
        """
    ))
    assert status == 0, out[-5000:]
    assert report == {"result": True, "whole": True}
    # The report went to the process's standard error instead (out holds both).
    assert out.count("Total filament length: ") == 2, out[-3000:]


# Runs whose Ctrl-C comes at chosen moments of their last part: while the
# final file is assembled in its temporary (from its appearance to its last
# byte), at its rename, and at the text printed after it. The caller's Python
# SIGINT handler notes, when it runs, the file it finds and how much the call
# had printed.
CTRL_C_RUNS = textwrap.dedent(
    """
    b, earlier, new = earlier_and_new(0.3)

    class Printed:
        # A sys.stdout that counts what the run prints; with 'signal' it
        # raises SIGINT at the first text printed once the new file is in
        # place.
        def __init__(self, signal_after_rename):
            self.before, self.fired, self.count = os.stat('out.gcode').st_ino, None, 0
            self.signal_after_rename = signal_after_rename
        def write(self, text):
            if self.signal_after_rename and self.fired is None and os.stat('out.gcode').st_ino != self.before:
                self.fired = 'write'
                signal.pthread_kill(threading.get_ident(), signal.SIGINT)
            self.count += len(text)
            return len(text)
        def flush(self):
            pass

    handled = []
    def on_sigint(number, frame):
        handled.append(dict(state=state('out.gcode', earlier, new), printed=out.count))
    signal.signal(signal.SIGINT, on_sigint)

    moments = MOMENTS
    outcomes = []
    for moment in moments:
        with open('out.gcode', 'wb') as e:
            e.write(earlier)
        handled.clear()
        out = Printed(moment[0] == 'write')
        watcher = None if moment[0] == 'write' else Moment('out.gcode', moment, signal.SIGINT)
        if watcher:
            watcher.start()
        sys.stdout = out
        try:
            try:
                result = f.run([b], 'out.gcode')
                outcome = 'returned' if result == os.path.abspath('out.gcode') else result
            except s.Fatal as e:
                outcome = str(e)
            except KeyboardInterrupt:
                outcome = 'KeyboardInterrupt'
            # What the watcher had done when the call ended.
            fired, total = (watcher or out).fired, out.count
            sys.stdout = real_stdout
            if watcher:
                watcher.stop.set()
                watcher.join()
            time.sleep(0)
        except KeyboardInterrupt:
            # A signal sent after the call had ended.
            fired = None
        sys.stdout = real_stdout
        outcomes.append(dict(moment=moment[0], fired=fired, outcome=outcome, handled=handled[:], total=total,
                             state=state('out.gcode', earlier, new), left=temporaries('out.gcode')))
    report(outcomes=outcomes)
    """
)


def ctrl_c_outcomes(tmp_path, moments, python_handler):
    code = CTRL_C_RUNS.replace("MOMENTS", moments)
    if not python_handler:
        code = code.replace("signal.signal(signal.SIGINT, on_sigint)", "")
    report, status, out = report_of(tmp_path, SETUP + code)
    assert status == 0, out[-5000:]
    for o in report["outcomes"]:
        assert o["left"] == [], o
        assert o["state"] in ("earlier", "new"), o
    # The outcomes of the signals sent while the call ran.
    return [o for o in report["outcomes"] if o["fired"] is not None]


def test_ctrl_c_at_the_end_of_run_is_raised_only_while_the_earlier_file_stands(tmp_path):
    outcomes = ctrl_c_outcomes(tmp_path, "[('final', len(new) * k // 70) for k in range(70)] + [('renamed', 0)] * 15 + "
                                         "[('write', 0)] * 15", True)
    # (A signal the watcher sent only after the call had ended is not one of
    # them: the rename is soon followed by the call's return.)
    assert len(outcomes) >= 50
    kinds = set()
    for o in outcomes:
        # The handler ran once, for the one signal.
        assert len(o["handled"]) == 1, o
        seen = o["handled"][0]
        if o["state"] == "earlier":
            # Stopped: the handler ran inside the call, which found the
            # earlier file and, the handler raising nothing, raised Fatal.
            assert o["outcome"] == "[run] interrupted" and seen["state"] == "earlier", o
        else:
            # The new file whole and its path returned; the handler ran after
            # all the call printed, with the new file in place.
            assert o["outcome"] == "returned", o
            assert seen == {"state": "new", "printed": o["total"]}, o
        kinds.add((o["fired"], o["state"]))
    # Both ends are met: runs stopped while the final file was made, and runs
    # that had put it in place.
    assert ("final", "earlier") in kinds and ("write", "new") in kinds, kinds


def test_ctrl_c_at_the_end_of_run_raises_keyboard_interrupt_with_the_earlier_or_the_whole_new_file(tmp_path):
    # Python's own SIGINT handling: KeyboardInterrupt either way (raised by
    # the call, or right after it returned); the file is the earlier one or
    # the whole new one, and nothing is left behind.
    outcomes = ctrl_c_outcomes(tmp_path, "[('final', len(new) * k // 10) for k in range(10)] + [('renamed', 0)] * 3 + "
                                         "[('write', 0)] * 3", False)
    assert len(outcomes) >= 10
    for o in outcomes:
        assert o["outcome"] == "KeyboardInterrupt", o
    assert {o["state"] for o in outcomes} == {"earlier", "new"}, outcomes


def test_a_signal_handler_that_raises_while_the_gcode_is_written_keeps_the_earlier_file(tmp_path):
    # The caller's SIGTERM handler raises; the signal comes while the body and
    # then the final file are written. The handler's exception is raised from
    # the call, which keeps the earlier file and leaves no temporary; a
    # handler that ran only once the new file was in place ran after the call.
    report, status, out = report_of(tmp_path, SETUP + textwrap.dedent(
        """
        b, earlier, new = earlier_and_new(0.2)

        class Stop(Exception):
            pass
        def on_sigterm(number, frame):
            seen.append(state('out.gcode', earlier, new))
            raise Stop()
        signal.signal(signal.SIGTERM, on_sigterm)

        moments = [('body', len(new) * k // 12) for k in range(10)] + [('final', len(new) * k // 10) for k in range(10)]
        outcomes = []
        for moment in moments:
            with open('out.gcode', 'wb') as e:
                e.write(earlier)
            seen = []
            watcher = Moment('out.gcode', moment, signal.SIGTERM)
            watcher.start()
            try:
                try:
                    f.run([b], 'out.gcode')
                    outcome = 'returned'
                except Stop:
                    outcome = 'Stop'
                fired = watcher.fired
                watcher.stop.set()
                watcher.join()
                time.sleep(0)
            except Stop:
                fired = None
            outcomes.append(dict(moment=moment[0], fired=fired, outcome=outcome, seen=seen,
                                 state=state('out.gcode', earlier, new), left=temporaries('out.gcode')))
        report(outcomes=outcomes)
        """
    ))
    assert status == 0, out[-5000:]
    outcomes = [o for o in report["outcomes"] if o["fired"] is not None]
    assert len(outcomes) >= 15, report
    for o in report["outcomes"]:
        assert o["left"] == [] and o["state"] in ("earlier", "new"), o
    for o in outcomes:
        assert o["outcome"] == "Stop" and len(o["seen"]) == 1, o
        # Where the handler found the earlier file, the write stopped there.
        assert o["state"] == o["seen"][0], o
        if o["fired"] == "body":
            assert o["state"] == "earlier", o
    assert sum(o["state"] == "earlier" for o in outcomes) >= 10, report


@pytest.mark.parametrize("at", ["first", "middle", "last before the rename"])
def test_keyboard_interrupt_raised_by_sys_stdout_write_is_raised_from_run(tmp_path, at):
    report, status, out = report_of(tmp_path, SETUP + textwrap.dedent(
        f"""
        b, earlier, new = earlier_and_new(0.3)
        # The texts a run prints, each with whether its file is in place yet.
        # The write to interrupt is named by what it prints, not by its
        # number: the progress lines printed while the G-code is written come
        # with the clock, so how many there are differs from run to run.
        count = []
        class Counting:
            def write(self, text):
                count.append((os.stat('new.gcode').st_ino if os.path.exists('new.gcode') else None, text))
                return len(text)
        sys.stdout = Counting()
        f.run([b], 'new.gcode')
        sys.stdout = real_stdout
        ino = os.stat('new.gcode').st_ino
        before = [text for place, text in count if place != ino]
        which = {{'first': before[0], 'middle': next(t for t in before if t.startswith('writing gcode')),
                  'last before the rename': before[-1]}}[{at!r}][:20]
        class Interrupting:
            n = 0
            def write(self, text):
                Interrupting.n += 1
                if text.startswith(which):
                    raise KeyboardInterrupt('from write')
                return len(text)
        sys.stdout = Interrupting()
        try:
            f.run([b], 'out.gcode')
            outcome = 'returned'
        except KeyboardInterrupt as e:
            outcome = 'KeyboardInterrupt ' + str(e)
        sys.stdout = real_stdout
        report(outcome=outcome, earlier=open('out.gcode', 'rb').read() == earlier,
               left=temporaries('out.gcode'), which=which, before=len(before))
        """
    ))
    assert status == 0, out[-5000:]
    assert report["outcome"] == "KeyboardInterrupt from write", report
    assert report["earlier"] and report["left"] == [], report



def test_keyboard_interrupt_raised_by_sys_stdout_write_in_a_call_that_fails_is_raised_from_that_call(tmp_path):
    # The call raises an error of its own after the write raised: the
    # KeyboardInterrupt is raised from it (with the error as its context),
    # not from the next call, which runs as usual.
    report, status, out = report_of(tmp_path, SETUP + textwrap.dedent(
        """
        class Interrupting:
            def write(self, text):
                raise KeyboardInterrupt('from write')
        # A scene without solid has no boxes.
        hollow = s.Brush(m.difference(m.cube(1), m.cube(5)), 0)
        outcomes = []
        for call in (lambda: f.get_processing_and_tight_boxes([hollow]),
                     lambda: f.set_setting_value('infill_percentage_0', 30)):
            sys.stdout = Interrupting()
            try:
                call()
                outcomes.append('returned')
            except KeyboardInterrupt as e:
                outcomes.append(['KeyboardInterrupt ' + str(e), type(e.__context__).__name__])
            except s.Fatal as e:
                outcomes.append('Fatal ' + str(e))
            sys.stdout = real_stdout
        report(outcomes=outcomes)
        """
    ))
    assert status == 0, out[-5000:]
    assert report["outcomes"] == [["KeyboardInterrupt from write", "Fatal"], "returned"], report

def test_threads_change_brushes_and_shapes_while_run_works_from_its_copy(tmp_path):
    # Brushes and shapes are the call's own copy: another thread may emit,
    # clear, combine, move and drop them (a loaded mesh too, whose triangles
    # the run shares) while it works; the G-code is that of the scene at the
    # start, and the changes apply to the next run.
    report, status, out = report_of(tmp_path, SETUP + textwrap.dedent(
        """
        points = np.array([[0, 0, 0], [20, 0, 0], [0, 20, 0], [0, 0, 20]], dtype=np.float32)
        mesh = m.polyhedron(points, np.array([[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]]))
        shape = m.union(mesh, np.eye(4, dtype=np.float32) @ m.sphere(6))
        b = s.Brush(shape, 0)
        b.set_setting_value('infill_percentage', 30)
        f.run([b], 'reference.gcode')
        done = threading.Event()
        counts = [0]
        def meddle():
            move = np.eye(4, dtype=np.float32)
            while not done.is_set():
                move[0, 3] += 1
                copy = move @ mesh
                b.emit(m.union(copy, move @ shape))
                b.set_setting_value('infill_percentage', 50)
                b.clear()
                b.emit(shape)
                _ = copy.bbox, shape.bbox
                del copy
                counts[0] += 1
        thread = threading.Thread(target=meddle)
        sys.stdout = OnFirstWrite(thread.start)
        result = f.run([b], 'out.gcode')
        done.set()
        thread.join(120)
        sys.stdout = real_stdout
        same = open('out.gcode', 'rb').read() == open('reference.gcode', 'rb').read()
        # The brush as the thread left it: its setting now applies (to that
        # run only).
        f.run([b], 'next.gcode')
        report(result=result == os.path.abspath('out.gcode'), same=same, changes=counts[0],
               after=t.setting_state(f, 'infill_percentage_0')['value'])
        """
    ))
    assert status == 0, out[-5000:]
    assert report["result"] and report["same"] and report["changes"] > 10, report
    assert dict(settings_listing((tmp_path / "next.gcode").read_bytes()))["infill_percentage_0"] == "50"
    assert report["after"] == 20, report


def test_python_signal_handlers_run_between_the_steps_and_the_run_completes(tmp_path):
    # An interval timer's SIGALRM every millisecond: its handler runs while
    # the run works (the signals it held in between count as one), and the
    # run writes its file.
    report, status, out = report_of(tmp_path, SETUP + textwrap.dedent(
        """
        b = s.Brush(m.cylinder(20, 10), 0)
        hits = []
        signal.signal(signal.SIGALRM, lambda number, frame: hits.append(1))
        sys.stdout = OnFirstWrite(lambda: hits.clear())
        signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
        result = f.run([b], 'out.gcode')
        during = len(hits)
        signal.setitimer(signal.ITIMER_REAL, 0, 0)
        report(result=result == os.path.abspath('out.gcode'), during=during)
        """
    ))
    assert status == 0, out[-5000:]
    assert report["result"] and report["during"] > 5, report


def test_a_thread_that_prints_through_the_module_while_run_prints_loses_nothing(tmp_path):
    report, status, out = report_of(tmp_path, SETUP + textwrap.dedent(
        """
        b = s.Brush(m.cylinder(20, 10), 0)
        done, sent = threading.Event(), [0]
        def spam():
            while not done.is_set():
                t.write(b"from the thread\\n", "out", True)
                sent[0] += 1
        class Keep:
            pieces = []
            def write(self, text):
                Keep.pieces.append(text)
                return len(text)
            def flush(self):
                pass
        thread = threading.Thread(target=spam)
        sys.stdout = Keep()
        thread.start()
        result = f.run([b], 'out.gcode')
        done.set()
        thread.join(120)
        text = ''.join(Keep.pieces)
        report(result=result == os.path.abspath('out.gcode'), sent=sent[0], seen=text.count('from the thread\\n'),
               report='Total filament length: ' in text)
        """
    ))
    assert status == 0, out[-5000:]
    assert report["result"] and report["report"] and report["sent"] > 0 and report["seen"] == report["sent"], report


def test_a_texture_from_another_thread_is_refused(tmp_path):
    # It would use the application's OpenGL context on a thread that has none.
    report, status, out = report_of(tmp_path, SETUP + textwrap.dedent(
        """
        texts = []
        def make():
            texts.append(fatal_text(lambda: m.Tex3D(np.zeros((4, 4, 4), np.float32), app)))
        thread = threading.Thread(target=make)
        thread.start()
        thread.join(120)
        made = m.Tex3D(np.zeros((4, 4, 4), np.float32), app) is not None
        report(texts=texts, made=made)
        """
    ))
    assert status == 0, out[-5000:]
    assert report == {"texts": ["[Tex3D] the Application's OpenGL context belongs to the thread that made it: call "
                                "from that thread"], "made": True}


def test_a_run_made_while_a_printer_loads_on_another_thread_waits_for_it(tmp_path):
    # A thread changes printers back and forth (each change loads a profile
    # and prints); runs made meanwhile on the main thread wait for a change
    # in progress, are never mixed with one, and write the G-code of one
    # printer, whole.
    report, status, out = report_of(tmp_path, SETUP + textwrap.dedent(
        """
        b = s.Brush(m.cylinder(10, 6), 0)
        printers = ['Generic', 'GenericDual']
        references = {}
        for printer in printers:
            f.set_setting_value('printer', printer)
            f.run([b], printer + '.gcode')
            references[printer] = open(printer + '.gcode', 'rb').read()
        done, changed, changes, refused = threading.Event(), threading.Event(), [0], [0]
        def switch():
            while not done.is_set():
                text = fatal_text(lambda: f.set_setting_value('printer', printers[changes[0] % 2]))
                if text == 'ran':
                    changes[0] += 1
                    changed.set()
                else:
                    assert text.endswith(RUNNING), text
                    refused[0] += 1
        thread = threading.Thread(target=switch)
        thread.start()
        made = []
        for k in range(12):
            result = f.run([b], 'out.gcode')
            data = open('out.gcode', 'rb').read()
            made.append([p for p in printers if references[p] == data])
            # Room for the thread's next change between two runs, however
            # busy the machine: back to back, a run may start before the
            # thread is scheduled at all.
            changed.clear()
            changed.wait(120)
        done.set()
        thread.join(120)
        report(made=made, changes=changes[0], refused=refused[0])
        """
    ))
    assert status == 0, out[-5000:]
    assert all(len(m) == 1 for m in report["made"]), report
    assert report["changes"] > 2 and report["refused"] > 0, report



# A sys.stdout (and sys.stderr) that runs 'action' at the first text written
# and notes what it returned or raised, passing every text on.
CHANGE_IN_CHANGE = textwrap.dedent(
    """
    import faulthandler, json, sys
    # (A hang would otherwise last until the parent's guard.)
    faulthandler.dump_traceback_later(60, exit=True)
    import zizadovi.slicer as s
    import slicer_testing as t
    real_stdout = sys.stdout
    seen = []

    def report(**values):
        sys.stdout, sys.stderr = real_stdout, sys.__stderr__
        print('\\nREPORT ' + json.dumps(values))

    class OnFirstWrite:
        def __init__(self, action):
            self.action = action
        def write(self, text):
            if self.action is not None:
                action, self.action = self.action, None
                try:
                    action()
                    seen.append('ran')
                except s.Fatal as e:
                    seen.append(str(e))
            return real_stdout.write(text)
        def flush(self):
            real_stdout.flush()
    """
)


@pytest.mark.parametrize("case", ["Application in Application", "dispose in Application",
                                  "dispose in FilamentSlicer", "printer in printer"])
def test_a_callback_of_a_change_that_makes_another_change_is_refused(tmp_path, case):
    # The output of a call that makes or changes the application, a slicer or
    # a printer reaches Python while the change is half done: a change made
    # there is refused (it hung on the application's lock, disposed of the
    # application under the slicer being made, or had its printer replaced by
    # the inner one), and the outer call completes.
    outer, inner, name = {
        "Application in Application": ("s.Application()", "s.Application()", "Application"),
        "dispose in Application": ("s.Application()", "s.Application.dispose()", "Application.dispose"),
        "dispose in FilamentSlicer": ("s.FilamentSlicer(app)", "s.Application.dispose()", "Application.dispose"),
        "printer in printer": ("f.set_setting_value('printer', 'GenericDual')",
                               "f.set_setting_value('printer', 'Ultimaker2')", "set_setting_value"),
    }[case]
    report, status, out = report_of(tmp_path, CHANGE_IN_CHANGE + textwrap.dedent(
        f"""
        if {outer!r} != 's.Application()':
            app = s.Application()
        if {case!r} == 'printer in printer':
            f = s.FilamentSlicer(app)
        sys.stdout = sys.stderr = OnFirstWrite(lambda: {inner})
        made = {outer}
        sys.stdout, sys.stderr = real_stdout, sys.__stderr__
        app = s.Application()
        f = f if {case!r} == 'printer in printer' else s.FilamentSlicer(app)
        report(seen=seen, printer=t.settings_states(f)['printer'].decode())
        """
    ))
    assert status == 0, out[-5000:]
    assert report["seen"] == [f"[{name}] {RUNNING}"], report
    if case == "printer in printer":
        assert report["printer"] == "GenericDual", report


def test_threads_that_make_or_dispose_of_the_application_while_another_does_wait_for_it(tmp_path):
    # Threads make the Application while another makes it (its output slowed
    # down so that they meet), then dispose of it while others make it again:
    # each waits for the one in progress; no hang.
    report, status, out = report_of(tmp_path, CHANGE_IN_CHANGE + textwrap.dedent(
        """
        import threading, time

        class Slow:
            def write(self, text):
                time.sleep(0.002)
                return len(text)
            def flush(self):
                pass

        results = []
        def attempt(call):
            try:
                call()
                results.append('ran')
            except s.Fatal as e:
                results.append(str(e))
        sys.stdout = sys.stderr = Slow()
        for calls in ([s.Application] * 4, [s.Application.dispose, s.Application] * 2):
            threads = [threading.Thread(target=attempt, args=(call,)) for call in calls]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        f = s.FilamentSlicer(s.Application())
        report(results=results)
        """
    ))
    assert status == 0, out[-5000:]
    assert report["results"] == ["ran"] * 8, report


@pytest.mark.parametrize("call", ["set_setting_value", "run"])
def test_ctrl_c_stops_a_wait_for_a_change_in_progress_on_another_thread(tmp_path, call):
    # A thread's printer change is held up in its output (a blocked pipe); a
    # call of the main thread that waits for it is stopped by Ctrl-C, and the
    # change completes once its output goes on.
    report, status, out = report_of(tmp_path, SETUP + textwrap.dedent(
        f"""
        import faulthandler
        faulthandler.dump_traceback_later(60, exit=True)
        b = s.Brush(m.cube(10), 0)
        blocked, release, stop = threading.Event(), threading.Event(), threading.Event()
        changer = threading.Thread(target=lambda: f.set_setting_value('printer', 'GenericDual'))
        class Blocking:
            def write(self, text):
                if threading.current_thread() is changer:
                    blocked.set()
                    release.wait()
                return len(text)
            def flush(self):
                pass
        sys.stdout = Blocking()
        changer.start()
        blocked.wait()
        main = threading.get_ident()
        def interrupt():
            while not stop.wait(0.2):
                signal.pthread_kill(main, signal.SIGINT)
        threading.Thread(target=interrupt).start()
        try:
            {'f.set_setting_value("infill_percentage_0", 30)' if call == 'set_setting_value' else 'f.run([b], "out.gcode")'}
            outcome = 'returned'
        except KeyboardInterrupt:
            outcome = 'KeyboardInterrupt'
        stop.set()
        release.set()
        changer.join()
        report(outcome=outcome, printer=t.settings_states(f)['printer'].decode(), written=os.path.exists('out.gcode'))
        """
    ))
    assert status == 0, out[-5000:]
    assert report == {"outcome": "KeyboardInterrupt", "printer": "GenericDual", "written": False}, report


# Calls whose warning a filter makes an error: runs of a fin too thin to
# print on a block, of a plate floating over the layers below it, and with a
# stored setting that turns the bed check off (stored by an earlier process);
# the save of paths beyond the bed, allowed.
RUN = "result = f.run([b], 'out.gcode')"
WARNINGS_MADE_ERRORS = {
    "thin fin": ("m.union(m.cube(10, 10, 2), moved(10, 4, 0, m.cube(6, 0.25, 2)))", False, "", RUN,
                 "Walls narrower than 0.36 mm"),
    "layer over an empty layer": ("m.union(m.cube(10, 10, 2), moved(0, 0, 4, m.cube(10, 10, 1)))", False, "", RUN,
                                  "would be printed over the empty layer"),
    "stored allow_print_beyond_bed": ("m.cube(10, 10, 2)", True, "", RUN,
                                      "The setting 'allow_print_beyond_bed' is on, stored in "),
    "save beyond the bed": ("m.cube(300, 10, 1)", False, textwrap.dedent(
        """
        f.set_setting_value('allow_print_beyond_bed', True)
        plan = f.get_slicing_plan(f.get_processing_and_tight_boxes([b])[1])
        paths = f.process(f.slice([b], plan), plan)
        """), "result = f.save(paths, plan, 'out.gcode')", "Geometry exceeds bed size!"),
}


@pytest.mark.parametrize("case", list(WARNINGS_MADE_ERRORS))
def test_a_warning_made_an_error_stops_the_call_with_the_earlier_file(tmp_path, case):
    part, stored, prepare, call, words = WARNINGS_MADE_ERRORS[case]
    if stored:
        _, status, out = report_of(tmp_path, SETUP + textwrap.dedent(
            """
            # (Stored when a run starts.)
            f.set_setting_value('allow_print_beyond_bed', True)
            f.run([s.Brush(m.cube(5), 0)], 'first.gcode')
            del f
            s.Application.dispose()
            report()
            """
        ))
        assert status == 0, out[-5000:]
    report, status, out = report_of(tmp_path, SETUP + textwrap.dedent(
        f"""
        import warnings
        def moved(x, y, z, shape):
            t = np.eye(4)
            t[:3, 3] = (x, y, z)
            return t @ shape
        b = s.Brush({part}, 0)
        """
    ) + prepare + textwrap.dedent(
        f"""
        with open('out.gcode', 'wb') as earlier:
            earlier.write(b'; the earlier file\\n')
        warnings.simplefilter('error')
        try:
            {call}
            raised = None
        except UserWarning as w:
            raised = str(w)
        report(raised=raised, earlier=open('out.gcode', 'rb').read() == b'; the earlier file\\n',
               temporaries=temporaries('out.gcode'))
        """
    ))
    assert status == 0, out[-5000:]
    assert report["raised"] is not None and words in report["raised"], report
    assert report["earlier"] and report["temporaries"] == [], report


# Writers that change sys.stdout from their own write, at every piece the run
# prints: a new writer in its place, None, or a new writer with every other
# reference to the old one dropped (the call's is the last). Each writes its
# own file after a reference run with the real sys.stdout.
SWAPPING_WRITERS = textwrap.dedent(
    """
    import os, sys
    import zizadovi.slicer as s, zizadovi.modeler as m
    real_stdout = sys.stdout
    held = []
    class Writer:
        def __init__(self, kind):
            self.kind = kind
        def write(self, text):
            if self.kind == 'replaces itself':
                sys.stdout = Writer(self.kind)
            elif self.kind == 'sets None':
                sys.stdout = None
            else:
                sys.stdout = Writer(self.kind)
                held[:] = [sys.stdout]
            return len(text)
        def flush(self):
            pass
    app = s.Application()
    f = s.FilamentSlicer(app)
    f.set_setting_value('printer', 'Generic')
    f.set_setting_value('z_layer_height_mm', 0.3)
    b = s.Brush(m.sphere(4), 0)
    f.run([b], 'reference.gcode')
    reference = open('reference.gcode', 'rb').read()
    for k, kind in enumerate(['replaces itself', 'sets None', 'drops the old writer']):
        held[:] = [Writer(kind)]
        sys.stdout = held[0]
        result = f.run([b], f'{k}.gcode')
        sys.stdout = real_stdout
        print('RESULT', kind, result == os.path.abspath(f'{k}.gcode') and open(f'{k}.gcode', 'rb').read() == reference)
    """
)


def test_run_writes_its_gcode_whatever_its_writer_does_to_sys_stdout(tmp_path):
    runs = []
    for k in range(20):
        folder = tmp_path / str(k)
        folder.mkdir()
        runs.append(child(folder, SWAPPING_WRITERS, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True))
    for run in runs:
        out, _ = run.communicate(timeout=300)
        assert run.returncode == 0, out[-3000:]
        for kind in ("replaces itself", "sets None", "drops the old writer"):
            assert f"RESULT {kind} True" in out, out[-3000:]


# Writers that do to sys.stdout, from their own write at every piece a run
# prints, what a caller's writer may do: put a new writer (that passes the
# text on) in its place, delete it, set it to None, or swap two writers back
# and forth. The call holds the writer it began with for the call and lets it
# go once: afterwards the references to that writer and to the real standard
# output are as many as the caller's own, and the caller's later print, with
# sys.stdout put back, reaches the real standard output. The first form slices
# a 25 mm sphere at 0.1 mm layers, the others a small one.
WRITERS_AND_REFERENCES = textwrap.dedent(
    """
    import gc, os, sys
    import zizadovi.slicer as s, zizadovi.modeler as m
    real_stdout = sys.stdout
    class Writer:
        def __init__(self, kind, other=None):
            self.kind, self.other = kind, other
        def write(self, text):
            if self.kind == 'replaces itself':
                sys.stdout = Writer(self.kind)
                return real_stdout.write(text)
            if self.kind == 'deletes sys.stdout':
                if hasattr(sys, 'stdout'):
                    del sys.stdout
            elif self.kind == 'sets None':
                sys.stdout = None
            else:
                sys.stdout = self.other if sys.stdout is self else self
            return len(text)
        def flush(self):
            pass
    app = s.Application()
    f = s.FilamentSlicer(app)
    f.set_setting_value('printer', 'Generic')
    for kind, radius, height in [('replaces itself', 12.5, 0.1), ('deletes sys.stdout', 4, 0.3),
                                 ('sets None', 4, 0.3), ('swaps back and forth', 4, 0.3)]:
        f.set_setting_value('z_layer_height_mm', height)
        b = s.Brush(m.sphere(radius), 0)
        f.run([b], 'reference.gcode')
        first = Writer(kind)
        if kind == 'swaps back and forth':
            first.other = Writer(kind, first)
        sys.stdout = first
        gc.collect()
        before = sys.getrefcount(first) - 1, sys.getrefcount(real_stdout)
        result = f.run([b], 'out.gcode')
        # Less sys.stdout's reference, when it no longer names the first
        # writer (the argument of getrefcount not counted).
        named = getattr(sys, 'stdout', None) is first
        after = sys.getrefcount(first) - 1 + (0 if named else 1), sys.getrefcount(real_stdout)
        sys.stdout = real_stdout
        same = open('out.gcode', 'rb').read() == open('reference.gcode', 'rb').read()
        print('LATER', kind, result == os.path.abspath('out.gcode') and same, before == after, before, after)
    """
)


def test_a_call_holds_its_writer_once_whatever_the_writer_does_to_sys_stdout(tmp_path):
    runs = []
    for k in range(whole_or_sample(20, 4)):
        folder = tmp_path / str(k)
        folder.mkdir()
        runs.append(child(folder, WRITERS_AND_REFERENCES, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True))
    for run in runs:
        out, err = run.communicate(timeout=600)
        assert run.returncode == 0, (out + err)[-3000:]
        for kind in ("replaces itself", "deletes sys.stdout", "sets None", "swaps back and forth"):
            assert f"LATER {kind} True True" in out, (out + err)[-3000:]
