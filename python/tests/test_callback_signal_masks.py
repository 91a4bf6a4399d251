"""Python code that a call made on a worker thread calls back (the `write` of
sys.stdout, a warning handler) runs with the signal mask of the thread that
made the call, and what it starts inherits that mask: a process it starts
ends at `terminate()`, and a thread it makes (a pool's first worker) starts
processes after the call that end at `terminate()` too. The thread that made
the call has its own mask again once the call returns.

Each case runs in a child that sets its own signal mask and dispositions
(a test run may start with signals blocked or ignored); the caller blocks
SIGUSR2 itself, so that its mask is one of its own and not the default. A
process that ignores `terminate()` is waited for 60 s before it counts as
such."""
import json
import subprocess
import textwrap

import pytest

from test_interrupts_and_threads import child

CALLER = textwrap.dedent(
    """
    import concurrent.futures, subprocess, warnings
    import numpy as np
    signal.pthread_sigmask(signal.SIG_SETMASK, [])
    for number in (signal.SIGTERM, signal.SIGUSR2):
        signal.signal(number, signal.SIG_DFL)
    where = sys.argv[1]
    real_stdout = sys.stdout
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=1)
    seen = {}

    def mask():
        return sorted(int(n) for n in signal.pthread_sigmask(signal.SIG_BLOCK, []))

    def ends_at_terminate():
        p = subprocess.Popen(['sleep', '600'])
        p.terminate()
        try:
            return p.wait(timeout=60) == -signal.SIGTERM
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            return False

    def called_back():
        # Once: the first callback starts a process and the pool's thread.
        if 'mask' in seen:
            return
        seen['mask'] = mask()
        seen['child_ends'] = ends_at_terminate()
        seen['pool_mask'] = pool.submit(mask).result()

    class Writer:
        def write(self, text):
            called_back()
            return len(text)

        def flush(self):
            pass

    def moved(x, y, z, shape):
        t = np.eye(4)
        t[:3, 3] = (x, y, z)
        return t @ shape

    def work():
        signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGUSR2])
        seen['caller'] = mask()
        app = s.Application()
        f = s.FilamentSlicer(app)
        f.set_setting_value('printer', 'Generic')
        # A fin thinner than a wall: the run warns.
        b = s.Brush(m.union(m.cube(10, 10, 2), moved(10, 4, 0, m.cube(6, 0.25, 2))), 0)
        if where == 'stdout':
            sys.stdout = Writer()
        else:
            warnings.simplefilter('always')
            warnings.showwarning = lambda *args, **kwargs: called_back()
        try:
            seen['result'] = f.run([b], 'out.gcode') == os.path.abspath('out.gcode')
        finally:
            sys.stdout = real_stdout
        seen['after'] = mask()
        del f

    worker = threading.Thread(target=work)
    worker.start()
    worker.join()
    # After the call: the pool's thread, made in the callback, starts a process.
    seen['pool_child_ends'] = pool.submit(ends_at_terminate).result()
    seen['pool_mask_after'] = pool.submit(mask).result()
    print('REPORT ' + json.dumps(seen))
    """
)


@pytest.mark.parametrize("where", ["stdout", "warning"])
def test_what_a_callback_of_a_worker_threads_run_starts_ends_at_terminate(tmp_path, where):
    p = child(tmp_path, CALLER, where, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out, _ = p.communicate(timeout=600)
    reports = [line[len("REPORT "):] for line in out.splitlines() if line.startswith("REPORT ")]
    assert p.returncode == 0 and reports, out[-5000:]
    seen = json.loads(reports[-1])
    caller = seen["caller"]
    assert caller == [12], seen  # SIGUSR2, as the caller blocked it
    assert seen["result"] is True, seen
    assert seen["mask"] == caller and seen["pool_mask"] == caller, seen
    assert seen["child_ends"] and seen["pool_child_ends"], seen
    assert seen["pool_mask_after"] == caller and seen["after"] == caller, seen
