"""What runs leave on disk: two runs into one G-code file leave one run's
whole file, files of the user's named like a temporary are never touched, an
output that cannot be written is refused before the slicing with its folder
and cause, Ctrl-C stops a service run waiting for a pipe's reader, or for a
reader that stopped reading, and leaves no temporary, and a scene writes meshes outside its
own and the working folder only with the io/os permission.

Every case runs in fresh interpreters with scratch HOMEs; children that get
signals start with SIGINT at its default disposition, however the suite was
started."""
import array
import fcntl
import json
import os
import signal
import subprocess
import termios
import textwrap
import threading

import pytest

from conftest import VENV_PYTHON, sigint_at_default
from test_application import run_cases, scratch_env


# A child that slices a small cube at the layer height given as its argument
# into out.gcode each time it reads "go", and answers one RESULT line.
RUNNER = textwrap.dedent(
    """
    import json, os, sys
    import zizadovi.slicer as s, zizadovi.modeler as m
    app = s.Application()
    f = s.FilamentSlicer(app)
    f.set_setting_value('z_layer_height_mm', float(sys.argv[1]))
    b = s.Brush(m.cube(20, 20, 10), 0)
    for line in sys.stdin:
        if line.strip() != 'go':
            break
        try:
            r = f.run([b], 'out.gcode')
            result = ['path' if r == os.path.abspath('out.gcode') else 'text', r]
        except Exception as e:
            result = ['raised', repr(e)]
        print('RESULT ' + json.dumps(result), flush=True)
    """
)


class Runner:
    def __init__(self, folder, work, height):
        folder.mkdir()
        self.child = subprocess.Popen([str(VENV_PYTHON), "-c", RUNNER, str(height)], cwd=work,
                                      env=scratch_env(folder), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True)
        self.log = []

    def go(self):
        self.child.stdin.write("go\n")
        self.child.stdin.flush()

    def result(self):
        for line in self.child.stdout:
            self.log.append(line)
            if line.startswith("RESULT "):
                return json.loads(line[len("RESULT "):])
        raise AssertionError("the runner ended:\n" + "".join(self.log[-50:]))

    def close(self):
        try:
            self.child.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.child.wait(timeout=60)
        finally:
            if self.child.poll() is None:
                self.child.kill()
                self.child.wait()


def test_two_runs_into_one_file_leave_one_runs_whole_file(tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    runners = [Runner(tmp_path / "a", work, 0.2), Runner(tmp_path / "b", work, 0.3)]
    guard = threading.Timer(600, lambda: [r.child.kill() for r in runners])
    guard.start()
    try:
        solo = []
        for r in runners:
            r.go()
            assert r.result()[0] == "path", r.log[-20:]
            solo.append((work / "out.gcode").read_bytes())
        assert solo[0] != solo[1]
        for round_ in range(10):
            for r in runners:
                r.go()
            results = [r.result() for r in runners]
            # Each run gave the path of a whole file, or an error text.
            assert all(kind in ("path", "text") for kind, _ in results), results
            assert any(kind == "path" for kind, _ in results), results
            final = (work / "out.gcode").read_bytes()
            assert final in solo, (round_, results, len(final))
            # No temporary is left beside it.
            assert sorted(os.listdir(work)) == ["out.gcode"], (round_, os.listdir(work))
    finally:
        guard.cancel()
        for r in runners:
            r.close()


def test_run_leaves_the_users_files_and_refuses_an_unwritable_output_first(tmp_path):
    seen = run_cases(tmp_path, textwrap.dedent(
        """
        import zizadovi.modeler as m
        app = s.Application()
        f = s.FilamentSlicer(app)
        b = s.Brush(m.cube(10, 10, 4), 0)
        with open('part.gcode_body', 'w') as out:
            out.write('the user\\'s\\n')
        with open('victim.txt', 'w') as out:
            out.write('kept\\n')
        os.symlink('victim.txt', 'x.gcode_body')
        take()
        R = {'runs': [f.run([b], 'part.gcode'), f.run([b], 'x.gcode')]}
        with open('part.gcode_body') as body, open('victim.txt') as victim:
            R['kept'] = [body.read(), victim.read(), os.readlink('x.gcode_body')]
        R['files'] = sorted(os.listdir('.'))
        take()
        R['missing'] = [f.run([b], 'no/such/folder/r.gcode'), os.path.abspath('no/such/folder')]
        R['missing_log'] = take()
        R['long'] = f.run([b], 'l' * 300 + '.gcode')
        R['long_log'] = take()
        report(**R)
        """))
    assert seen["runs"] == [str(tmp_path / "part.gcode"), str(tmp_path / "x.gcode")]
    assert seen["kept"] == ["the user's\n", "kept\n", "victim.txt"]
    assert seen["files"] == ["home", "part.gcode", "part.gcode_body", "victim.txt", "x.gcode", "x.gcode_body"]
    # The folder and the cause, before any slicing.
    text, folder = seen["missing"]
    assert text == (f"Failed to use output format: cannot write 'r.gcode' into the folder '{folder}' "
                    "(No such file or directory)")
    log = seen["missing_log"]["out"] + seen["missing_log"]["err"]
    assert "slicing for printer" not in log and "[toolpaths]" not in log, log
    assert seen["long"] == (f"Failed to use output format: cannot write '{'l' * 300}.gcode' into the folder "
                            f"'{tmp_path}' (File name too long)")
    log = seen["long_log"]["out"] + seen["long_log"]["err"]
    assert "slicing for printer" not in log, log


SERVICE_SCENE = textwrap.dedent(
    """\
    set_service("FilamentSlicer")
    set_setting_value("printer", "Generic")
    emit(cube(v(20, 20, 10, 0)), 0)
    run_service("out.gcode")
    """
)


# A child that slices SERVICE_SCENE's cube with Python's run into out.gcode.
PYTHON_RUN = textwrap.dedent(
    """
    import zizadovi.slicer as s, zizadovi.modeler as m
    app = s.Application()
    f = s.FilamentSlicer(app)
    f.set_setting_value('printer', 'Generic')
    try:
        f.run([s.Brush(m.cube(20, 20, 10), 0)], 'out.gcode')
        print('\\nreturned')
    except KeyboardInterrupt:
        print('\\nKeyboardInterrupt')
    """
)


def run_into_fifo(tmp_path, with_reader, python=False):
    """Runs SERVICE_SCENE (or its cube through Python's run) into the FIFO
    out.gcode, with a reader that opens it and never reads, or none. Once the
    totals are printed (the file is written next) and, with the reader, the
    pipe is full, sends one SIGINT. Returns the status, the output and the
    leftovers in the folder and in TMPDIR."""
    (tmp_path / "scene.lua").write_text(SERVICE_SCENE)
    os.mkfifo(tmp_path / "out.gcode")
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    reader = os.open(tmp_path / "out.gcode", os.O_RDONLY | os.O_NONBLOCK) if with_reader else None
    env = scratch_env(tmp_path, PYTHONUNBUFFERED="1", TMPDIR=str(temporary))
    command = ["-c", PYTHON_RUN] if python else ["-m", "zizadovi", "--service", "scene.lua"]
    child = subprocess.Popen([str(VENV_PYTHON), *command], cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, preexec_fn=sigint_at_default)
    guard = threading.Timer(240, child.kill)
    guard.start()
    out = []
    try:
        for line in child.stdout:
            out.append(line)
            if line.startswith("Total filament length"):
                break
        while reader is not None and child.poll() is None:
            unread = array.array("i", [0])
            fcntl.ioctl(reader, termios.FIONREAD, unread)
            if unread[0] >= 65536:
                break
            threading.Event().wait(0.01)
        child.send_signal(signal.SIGINT)
        status = child.wait(timeout=120)
        out.append(child.stdout.read())
    finally:
        guard.cancel()
        if child.poll() is None:
            child.kill()
            child.wait()
        child.stdout.close()
        if reader is not None:
            os.close(reader)
    left = sorted(set(os.listdir(tmp_path)) - {"home", "tmp", "scene.lua", "out.gcode"})
    return status, "".join(out), left, sorted(os.listdir(temporary))


# No reader (the wait for one), or a reader that stopped reading (the wait
# once the pipe is full): one Ctrl-C stops the run.
@pytest.mark.parametrize("with_reader", [False, True])
def test_ctrl_c_stops_a_service_run_writing_into_a_pipe(tmp_path, with_reader):
    status, out, left, temporaries = run_into_fifo(tmp_path, with_reader)
    assert status == 130, out
    assert "scene.lua, line 4:" in out and "interrupted" in out, out
    assert "Traceback" not in out, out
    assert left == [] and temporaries == [], (left, temporaries)


def test_ctrl_c_stops_pythons_run_into_a_pipe_whose_reader_stopped_reading(tmp_path):
    status, out, left, temporaries = run_into_fifo(tmp_path, True, python=True)
    assert status == 0 and "\nKeyboardInterrupt\n" in out, out
    assert left == [] and temporaries == [], (left, temporaries)


def test_a_scene_writes_meshes_elsewhere_only_with_the_io_os_permission(tmp_path):
    work = tmp_path / "work"
    outside = tmp_path / "outside"
    work.mkdir()
    outside.mkdir()
    env = scratch_env(tmp_path)
    refused = "lies outside the scene's folder and the working folder: writing there needs the io/os permission"
    cases = [
        ("../outside/x.stl", refused),
        (str(outside / "abs.stl"), refused),
        ("missing/x.stl", "[MeshFormat_stl::save] - cannot open file 'missing/x.stl' for writing "
                          "(No such file or directory)"),
        ("missing/x.obj", "MeshFormat_OBJ::save - cannot create 'missing/x.obj' (No such file or directory)"),
    ]
    for target, message in cases:
        (work / "scene.lua").write_text(f"local c = sphere(1)\ndump(c, {target!r})\nemit(c, 0)\n")
        r = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", "scene.lua"], cwd=work, env=env,
                           capture_output=True, text=True, timeout=120)
        assert r.returncode == 1, (target, r.stdout + r.stderr)
        assert "scene.lua, line 2:" in r.stderr and message in r.stderr, (target, r.stderr)
    assert os.listdir(outside) == []
    # With the permission, and below the working folder without it. (The runs
    # above stored the preference allow_io_os 0, which overrides the switch: a
    # fresh per-user folder.)
    (work / "scene.lua").write_text("local c = sphere(1)\ndump(c, '../outside/x.stl')\n"
                                    "dump(c, 'here.stl')\nemit(c, 0)\n")
    (tmp_path / "permitted").mkdir()
    r = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", "--io_os", "scene.lua"], cwd=work,
                       env=scratch_env(tmp_path / "permitted"), capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    assert os.listdir(outside) == ["x.stl"] and (work / "here.stl").exists()
