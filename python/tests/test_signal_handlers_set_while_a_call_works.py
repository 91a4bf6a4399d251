"""Signal handlers that a program installs on its main thread while a worker
thread is inside a long call (`run`, `save`, `zizadovi.modeler.load`) are the
ones that run: the call's end does not put back the handling it found, and
the signal reaches the main thread, whose handler runs at once even while it
sleeps, whether the process signals itself or another process signals it.

Each case runs in a child of its own that sets its signal dispositions
itself; a child prints "SEND <signal>" when another process is to send it a
signal (the test answers "SENT" on its standard input once it has), and its
results on "RESULT" lines. Nothing depends on how fast the
machine is: a handler counts as run when it woke the main thread from a
sleep of 30 s."""
import json
import signal
import subprocess
import textwrap

import pytest

from conftest import whole_or_sample
from test_interrupts_and_threads import child

# Children per operation (each races its signals against the worker's calls).
CHILDREN = whole_or_sample(20, 8)

# A worker thread that makes the application and loops over one call ('run',
# 'save' or 'load') until told to stop; 'inside' is set while it is inside
# the call, 'rounds' counts the calls done. The main thread's handlers raise
# Hit with the moment they ran, which ends its sleep.
WORKER = textwrap.dedent(
    """
    import json, os, signal, struct, sys, threading, time
    import zizadovi.slicer as s, zizadovi.modeler as m
    for number in (signal.SIGTERM, signal.SIGALRM, signal.SIGUSR1):
        signal.signal(number, signal.SIG_DFL)
    operation = sys.argv[1]
    real_stdout = sys.stdout
    rounds, inside, stop, failed = [0], threading.Event(), threading.Event(), []

    class Quiet:
        def write(self, text):
            return len(text)
        def flush(self):
            pass

    def write_stl(name, triangles):
        row = b''.join(struct.pack('<12fH', 0, 0, 1, i % 50, i // 50 % 50, 0, i % 50 + 1, i // 50 % 50, 0,
                                   i % 50, i // 50 % 50 + 1, 0, 0) for i in range(1000))
        with open(name, 'wb') as f:
            f.write(bytes(80) + struct.pack('<I', triangles))
            for k in range(triangles // 1000):
                f.write(row)

    def worker():
        try:
            app = s.Application()
            f = s.FilamentSlicer(app)
            f.set_setting_value('printer', 'Generic')
            f.set_setting_value('z_layer_height_mm', 0.2)
            b = s.Brush(m.sphere(10), 0)
            plan = s.UniformSlicingPlan(0, 20, 0.2)
            paths = f.process(f.slice([b], plan), plan) if operation == 'save' else None
            if operation == 'load':
                write_stl('mesh.stl', 400000)
            while not stop.is_set():
                inside.set()
                if operation == 'run':
                    made = f.run([b], 'out.gcode')
                elif operation == 'save':
                    made = f.save(paths, plan, 'out.gcode')
                else:
                    made = m.load('mesh.stl')
                inside.clear()
                # (Let go of outside the call: a signal that comes meanwhile
                # may be taken by this thread, as by any thread of Python's.)
                del made
                rounds[0] += 1
        except BaseException as e:
            failed.append(repr(e))
            inside.clear()
            rounds[0] = -1000000

    class Hit(Exception):
        pass

    def hit(number, frame):
        raise Hit(time.monotonic())

    def rounds_past(n):
        # Waits until the worker has done n more calls and is inside the next.
        goal = rounds[0] + n
        while rounds[0] < goal or not inside.is_set():
            if failed:
                raise SystemExit('the worker failed: ' + failed[0])
            time.sleep(0.01)

    def sleep_until_hit(send):
        # Sends the signal (send returns once it has been sent), then sleeps
        # 30 s: the time from the signal to its handler, or None when the
        # handler did not wake the sleep; and whether the signal came while the
        # worker was inside one call (it was inside when the signal was asked
        # for and still inside the same call once it had been sent).
        sent = time.monotonic()
        before = rounds[0]
        during = inside.is_set()
        try:
            send()
            during = during and inside.is_set() and rounds[0] == before
            time.sleep(30)
            return None, during
        except Hit as h:
            return h.args[0] - sent, during and rounds[0] == before

    def timer():
        # Returns once the timer has fired.
        signal.setitimer(signal.ITIMER_REAL, 0.01)
        while signal.getitimer(signal.ITIMER_REAL) != (0.0, 0.0):
            time.sleep(0.001)

    def tell(line):
        # To the test (sys.stdout takes the calls' output).
        real_stdout.write(line + '\\n')
        real_stdout.flush()

    def ask(number):
        # Another process sends the signal; it answers "SENT" once it has.
        def send():
            tell('SEND %d' % number)
            sys.stdin.readline()
        return send

    sys.stdout = Quiet()
    threading.Thread(target=worker, daemon=True).start()
    rounds_past(1)
    """
)


def run_children(code, operations, sent_from_outside):
    """Starts CHILDREN children per operation and answers its SEND lines
    with the signal asked for; returns each child's RESULT values."""
    runs = []
    for operation in operations:
        for k in range(CHILDREN):
            runs.append((operation, k))
    results = []
    batch = 8
    for start in range(0, len(runs), batch):
        children = []
        for operation, k in runs[start:start + batch]:
            folder = sent_from_outside / f"{operation}{k}"
            folder.mkdir()
            children.append(child(folder, WORKER + textwrap.dedent(code), operation, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
        for p in children:
            found = []
            for line in p.stdout:
                if line.startswith("SEND "):
                    p.send_signal(int(line.split()[1]))
                    try:
                        p.stdin.write("SENT\n")
                        p.stdin.flush()
                    except BrokenPipeError:
                        pass
                elif line.startswith("RESULT "):
                    found.append(json.loads(line[len("RESULT "):]))
            err = p.stderr.read()
            p.stdin.close()
            p.wait(timeout=300)
            assert p.returncode == 0 and found, err[-3000:]
            results.append(found[-1])
    return results


def test_a_sigterm_handler_installed_while_a_worker_is_inside_run_runs(tmp_path):
    # The handler is installed while a run works, and the signal comes once
    # that run and the next have ended (the end of a run put back the default
    # handling, which ended the process).
    results = run_children(
        """
        handled = []
        rounds_past(0)
        signal.signal(signal.SIGTERM, lambda number, frame: handled.append(number))
        rounds_past(2)
        os.kill(os.getpid(), signal.SIGTERM)
        rounds_past(1)
        tell('SEND %d' % signal.SIGTERM)
        end = time.monotonic() + 60
        while len(handled) < 2 and time.monotonic() < end:
            time.sleep(0.01)
        stop.set()
        tell('RESULT ' + json.dumps(dict(handled=len(handled))))
        """, ["run"], tmp_path)
    assert results == [{"handled": 2}] * CHILDREN, results


@pytest.mark.parametrize("operation", ["run", "save", "load"])
def test_handlers_installed_while_a_worker_works_wake_the_main_thread(tmp_path, operation):
    # SIGALRM from the process's own timer, SIGUSR1 from it and from another
    # process, each while the main thread sleeps.
    results = run_children(
        """
        signal.signal(signal.SIGALRM, hit)
        signal.signal(signal.SIGUSR1, hit)
        times = []
        for send in (timer, lambda: os.kill(os.getpid(), signal.SIGUSR1), ask(signal.SIGUSR1)):
            rounds_past(1)
            times.append(sleep_until_hit(send))
        stop.set()
        tell('RESULT ' + json.dumps(dict(times=times)))
        """, [operation], tmp_path)
    # Each handler of a signal that came while the worker was inside the call
    # woke the main thread (within 30 s; in practice within milliseconds).
    # That is most of them (a third at least).
    late = [(k, result) for k, result in enumerate(results)
            if any(latency is None for latency, during in result["times"] if during)]
    assert not late, late
    assert sum(during for result in results for latency, during in result["times"]) >= CHILDREN, results
