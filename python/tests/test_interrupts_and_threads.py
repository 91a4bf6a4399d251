"""Stopping a slicing run when asked, and never standing in the way of the
caller: Ctrl-C at moments across the writing of a large G-code file keeps the
earlier file or leaves the new one whole, SIGTERM leaves no temporary (a pipe
whose reader stops reading gives way to one Ctrl-C: test_output_files), the
calls release Python's global lock (a reader thread of the pipe and a counting thread run meanwhile),
a second call while one runs is refused, and load_settings refuses a FIFO.

Children that get signals start with SIGINT at its default disposition; the
moments of the signals are chosen by what the run prints (a stream that
raises the signal in the child when it sees the chosen piece), not by time."""
import json
import os
import shutil
import signal
import subprocess
import textwrap
import threading

import pytest

from conftest import VENV_PYTHON, sigint_at_default
from test_application import scratch_env

PRELUDE = textwrap.dedent(
    """
    import json, os, shutil, signal, sys, threading, time
    import zizadovi.slicer as s, zizadovi.modeler as m

    class Watcher(threading.Thread):
        # Watches the writing of 'target' in the working folder: once its body
        # temporary holds 'size' bytes (or the final temporary appears, or
        # 'target' is replaced), raises signal 'number' in this thread (where
        # it is recorded at once) and notes the phase it came in: 'body' (the
        # final file not begun), 'final' or 'replaced'.
        def __init__(self, target, size, number):
            super().__init__()
            self.target, self.size, self.number = target, size, number
            self.before = os.stat(target).st_ino
            self.phase = None

        def temporaries(self):
            names = os.listdir('.')
            body = [n for n in names if n.startswith('.' + self.target + '_body.~')]
            final = [n for n in names if n.startswith('.' + self.target + '.~')]
            return body, final

        def replaced(self):
            return os.stat(self.target).st_ino != self.before

        def run(self):
            # (The check of the output before the slicing makes and removes a
            # temporary named as the final one: that counts once the body is
            # there.) A guard of ten minutes against a run that never writes.
            seen_body = False
            for _ in range(1200000):
                body, final = self.temporaries()
                seen_body = seen_body or bool(body)
                try:
                    grown = bool(body) and os.stat(body[0]).st_size >= self.size
                except FileNotFoundError:
                    grown = False
                if grown or (seen_body and final) or self.replaced():
                    break
                time.sleep(0.0005)
            signal.pthread_kill(threading.get_ident(), self.number)
            body, final = self.temporaries()
            self.phase = 'replaced' if self.replaced() else 'final' if final else 'body'

    def leftovers(known):
        return sorted(set(os.listdir('.')) - set(known)) + sorted(os.listdir(os.environ['TMPDIR']))

    def state(path, earlier, new):
        data = open(path, 'rb').read()
        return 'earlier' if data == earlier else 'new' if data == new else 'other %d bytes' % len(data)

    # Ten sizes of the body, across its writing.
    def moments(new):
        return [len(new) * k // 12 for k in range(10)]
    """
)

SCENE_PY = textwrap.dedent(
    """
    app = s.Application()
    f = s.FilamentSlicer(app)
    f.set_setting_value('printer', 'Generic')
    f.set_setting_value('infill_percentage_0', 100)
    b = s.Brush(m.cylinder(30, 12), 0)
    """
)

SCENE_LUA = textwrap.dedent(
    """\
    set_service("FilamentSlicer")
    set_setting_value("printer", "Generic")
    set_setting_value("infill_percentage_0", 100)
    set_setting_value("z_layer_height_mm", tonumber(control_string))
    emit(cone(30, 30, 12), 0)
    run_service("out.gcode")
    """
)


def child(tmp_path, code, *args, **popen):
    """Starts a child interpreter on PRELUDE + code from tmp_path, with a
    scratch HOME and TMPDIR, SIGINT at its default."""
    (tmp_path / "tmp").mkdir(exist_ok=True)
    env = scratch_env(tmp_path, TMPDIR=str(tmp_path / "tmp"), PYTHONUNBUFFERED="1")
    return subprocess.Popen([str(VENV_PYTHON), "-c", PRELUDE + textwrap.dedent(code), *args], cwd=tmp_path, env=env,
                            preexec_fn=sigint_at_default, **popen)


def report_of(tmp_path, code, *args):
    """Runs a child to its end (a guard of five minutes) and returns its last
    REPORT line as JSON, its status and its output."""
    p = child(tmp_path, code, *args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out, _ = p.communicate(timeout=300)
    reports = [line[len("REPORT "):] for line in out.splitlines() if line.startswith("REPORT ")]
    assert reports, out[-5000:]
    return json.loads(reports[-1]), p.returncode, out


# The earlier file (0.3 mm layers) and the new one (0.1 mm) as references.
REFERENCES_PY = SCENE_PY + textwrap.dedent(
    """
    f.set_setting_value('z_layer_height_mm', 0.3)
    f.run([b], 'out.gcode')
    earlier = open('out.gcode', 'rb').read()
    f.set_setting_value('z_layer_height_mm', 0.1)
    f.run([b], 'out.gcode')
    new = open('out.gcode', 'rb').read()
    """
)

# The service run of the command line, once per process (its parser takes
# one command line a process). The earlier file and the new one are written
# by runs of their own.
SERVICE = textwrap.dedent(
    """
    from zizadovi.__main__ import main
    def service(height):
        return main(['--service', '-c', str(height), 'scene.lua'])
    """
)


def service_references(tmp_path):
    """The earlier file (0.3 mm layers) and the new one (0.1 mm) of the
    service scene, as bytes."""
    (tmp_path / "scene.lua").write_text(SCENE_LUA)
    files = []
    for height in ("0.3", "0.1"):
        r = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", "--service", "-c", height, "scene.lua"],
                           cwd=tmp_path, env=scratch_env(tmp_path), capture_output=True, text=True, timeout=300)
        assert r.returncode == 0, r.stdout + r.stderr
        files.append((tmp_path / "out.gcode").read_bytes())
    return files


INTERRUPTED_RUNS = textwrap.dedent(
    """
    outcomes = []
    for size in moments(new):
        with open('out.gcode', 'wb') as e:
            e.write(earlier)
        watcher = Watcher('out.gcode', size, signal.SIGINT)
        watcher.start()
        # A signal that comes once the run is over is raised here too.
        try:
            outcome = {0: 'returned', 130: 'interrupted'}.get(job(), 'failed')
            watcher.join()
        except KeyboardInterrupt:
            outcome = 'interrupted'
        watcher.join()
        outcomes.append(dict(size=size, outcome=outcome, phase=watcher.phase,
                             state=state('out.gcode', earlier, new), left=leftovers(known)))
    print('\\nREPORT ' + json.dumps(dict(outcomes=outcomes, size=len(new))))
    """
)


def check_outcomes(outcomes):
    """A signal while the body was written stopped the run and kept the
    earlier file; later, the file is the earlier one (the run stopped) or the
    whole new one. Nothing is left behind."""
    phases = set()
    for o in outcomes:
        assert o["left"] == [], o
        if o["phase"] == "body":
            assert (o["outcome"], o["state"]) == ("interrupted", "earlier"), o
        elif o["phase"] == "replaced":
            assert o["state"] == "new", o
        else:
            assert (o["outcome"], o["state"]) in (("interrupted", "earlier"), ("returned", "new"),
                                                  ("interrupted", "new")), o
        phases.add(o["phase"])
    assert "body" in phases, outcomes


def test_ctrl_c_while_run_writes_keeps_the_earlier_file_or_the_whole_new_one(tmp_path):
    report, status, out = report_of(tmp_path, REFERENCES_PY + textwrap.dedent(
        """
        known = ['out.gcode', 'home', 'tmp']
        def job():
            f.run([b], 'out.gcode')
            return 0
        """
    ) + INTERRUPTED_RUNS)
    assert status == 0, out[-5000:]
    assert report["size"] > 2_000_000
    check_outcomes(report["outcomes"])


def test_ctrl_c_while_run_service_writes_keeps_the_earlier_file_or_the_whole_new_one(tmp_path):
    earlier, new = service_references(tmp_path)
    (tmp_path / "earlier.gcode").write_bytes(earlier)
    (tmp_path / "new.gcode").write_bytes(new)
    outcomes = []
    for k in range(10):
        (tmp_path / "out.gcode").write_bytes(earlier)
        report, status, out = report_of(tmp_path, SERVICE + textwrap.dedent(
            """
            earlier, new = open('earlier.gcode', 'rb').read(), open('new.gcode', 'rb').read()
            watcher = Watcher('out.gcode', moments(new)[int(sys.argv[1])], signal.SIGINT)
            watcher.start()
            # A signal that comes once the run is over is raised here too.
            try:
                status = service(0.1)
                watcher.join()
            except KeyboardInterrupt:
                status = 130
            watcher.join()
            print('\\nREPORT ' + json.dumps(dict(outcome={0: 'returned', 130: 'interrupted'}.get(status, status),
                  phase=watcher.phase, state=state('out.gcode', earlier, new),
                  left=leftovers(['out.gcode', 'earlier.gcode', 'new.gcode', 'home', 'tmp', 'scene.lua']))))
            """
        ), str(k))
        assert status == 0, out[-5000:]
        outcomes.append(report)
    check_outcomes(outcomes)


@pytest.mark.parametrize("kind", ["run", "run_service"])
def test_sigterm_while_writing_leaves_no_temporary(tmp_path, kind):
    # One child per moment: SIGTERM ends it.
    if kind == "run":
        code = REFERENCES_PY + textwrap.dedent(
            """
            open('earlier.gcode', 'wb').write(earlier)
            open('new.gcode', 'wb').write(new)
            with open('out.gcode', 'wb') as e:
                e.write(earlier)
            job = lambda: f.run([b], 'out.gcode')
            """
        )
    else:
        earlier, new = service_references(tmp_path)
        code = SERVICE + textwrap.dedent(
            """
            earlier, new = open('earlier.gcode', 'rb').read(), open('new.gcode', 'rb').read()
            job = lambda: service(0.1)
            """
        )
    code += textwrap.dedent(
        """
        watcher = Watcher('out.gcode', moments(new)[int(sys.argv[1])], signal.SIGTERM)
        watcher.start()
        job()
        """
    )
    for k in (1, 5, 9):
        folder = tmp_path / str(k)
        folder.mkdir()
        if kind == "run_service":
            shutil.copy(tmp_path / "scene.lua", folder)
            (folder / "earlier.gcode").write_bytes(earlier)
            (folder / "new.gcode").write_bytes(new)
            (folder / "out.gcode").write_bytes(earlier)
        p = child(folder, code, str(k), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        out, _ = p.communicate(timeout=300)
        assert p.returncode == -signal.SIGTERM, out[-3000:]
        known = {"out.gcode", "earlier.gcode", "new.gcode", "home", "tmp", "scene.lua"}
        left = sorted(set(os.listdir(folder)) - known) + os.listdir(folder / "tmp")
        assert left == [], (k, left)
        written = (folder / "out.gcode").read_bytes()
        assert written in ((folder / "earlier.gcode").read_bytes(), (folder / "new.gcode").read_bytes()), k


def test_threads_run_while_run_slices_and_read_the_pipe_it_writes(tmp_path):
    report, status, out = report_of(tmp_path, SCENE_PY + textwrap.dedent(
        """
        f.set_setting_value('z_layer_height_mm', 0.2)
        f.run([b], 'file.gcode')
        os.mkfifo('pipe.gcode')
        received = []
        def read():
            with open('pipe.gcode', 'rb') as pipe:
                received.append(pipe.read())
        counter = [0]
        stop = threading.Event()
        def count():
            while not stop.is_set():
                counter[0] += 1
        # What the counter reached each time the run printed something.
        marks = []
        class Marks:
            def write(self, text):
                marks.append(counter[0])
                return sys.__stdout__.write(text)
            def flush(self):
                sys.__stdout__.flush()
        threads = [threading.Thread(target=read), threading.Thread(target=count)]
        for t in threads:
            t.start()
        sys.stdout = Marks()
        result = f.run([b], 'pipe.gcode')
        sys.stdout = sys.__stdout__
        stop.set()
        for t in threads:
            t.join(120)
        print('\\nREPORT ' + json.dumps(dict(
            result=result == os.path.abspath('pipe.gcode'),
            same=received == [open('file.gcode', 'rb').read()],
            first=marks[0], last=marks[-1])))
        """
    ))
    assert status == 0, out[-5000:]
    assert report["result"] and report["same"], report
    assert report["last"] > report["first"], report


def test_a_second_call_while_one_runs_is_refused(tmp_path):
    report, status, out = report_of(tmp_path, SCENE_PY + textwrap.dedent(
        """
        f.set_setting_value('z_layer_height_mm', 0.3)
        other = s.FilamentSlicer(app)
        refusals = []
        def call(name, how):
            try:
                how()
                refusals.append([name, 'ran'])
            except s.Fatal as e:
                refusals.append([name, str(e)])
        class Again:
            done = False
            def write(self, text):
                if not Again.done:
                    Again.done = True
                    call('same thread', lambda: other.run([b], 'other.gcode'))
                    t = threading.Thread(target=call, args=('thread', lambda: m.load('missing.stl')))
                    t.start()
                    t.join(120)
                return sys.__stdout__.write(text)
            def flush(self):
                sys.__stdout__.flush()
        sys.stdout = Again()
        result = f.run([b], 'out.gcode')
        sys.stdout = sys.__stdout__
        # Alone, from another thread: the slicer's calls, which draw with the
        # application's OpenGL context, are refused there.
        plan = s.UniformSlicingPlan(0, 12, 0.3)
        t = threading.Thread(target=call, args=('slice in a thread', lambda: len(f.slice([b], plan))))
        t.start()
        t.join(120)
        t = threading.Thread(target=call, args=('run in a thread', lambda: f.run([b], 'thread.gcode')))
        t.start()
        t.join(120)
        print('\\nREPORT ' + json.dumps(dict(result=result == os.path.abspath('out.gcode'), refusals=refusals,
                                          after=other.run([b], 'other.gcode') == os.path.abspath('other.gcode'))))
        """
    ))
    assert status == 0, out[-5000:]
    assert report["result"] and report["after"], report
    assert report["refusals"] == [
        ["same thread", "[run] another slicing or loading call is running in this process: such calls run one at "
                        "a time"],
        ["thread", "[load] another slicing or loading call is running in this process: such calls run one at a "
                   "time"],
        ["slice in a thread", "[slice] the Application's OpenGL context belongs to the thread that made it: call "
                              "from that thread"],
        ["run in a thread", "[run] the Application's OpenGL context belongs to the thread that made it: call from "
                            "that thread"],
    ], report


def test_load_settings_refuses_a_fifo_at_once(tmp_path):
    os.mkfifo(tmp_path / "settings.lua")
    (tmp_path / "scene.lua").write_text('load_settings("settings.lua")\nemit(cube(1), 0)\n')
    env = scratch_env(tmp_path)
    r = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", "--service", "scene.lua"], cwd=tmp_path, env=env,
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 1, r.stdout + r.stderr
    assert ("scene.lua, line 1:\n[load_settings] 'settings.lua' is a FIFO, not a regular file: it is not read\n"
            in r.stderr), r.stderr


def test_a_pipe_nobody_reads_gives_way_to_the_scenes_time_limit(tmp_path):
    # The slicing does not count toward --time_limit; the wait for the pipe's
    # reader does.
    (tmp_path / "scene.lua").write_text(SCENE_LUA)
    os.mkfifo(tmp_path / "out.gcode")
    (tmp_path / "tmp").mkdir()
    env = scratch_env(tmp_path, TMPDIR=str(tmp_path / "tmp"))
    r = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", "--service", "--time_limit", "5", "-c", "0.3", "scene.lua"],
                       cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    assert r.returncode == 1, r.stdout + r.stderr
    assert "scene.lua, line 6:" in r.stderr and "(Connection timed out)" in r.stderr, r.stderr
    left = sorted(set(os.listdir(tmp_path)) - {"home", "tmp", "scene.lua", "out.gcode"})
    assert left + os.listdir(tmp_path / "tmp") == []
