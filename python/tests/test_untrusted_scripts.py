"""Scenes, settings files and printer profiles that misbehave: a scene's run is
bounded in time and memory and stops on Ctrl-C, a settings file that does not
read is refused without a change, a printer whose scripts fail is an error of
the run, and native error texts with bytes that are not UTF-8 reach Python.

Each case runs in a fresh interpreter with a scratch HOME."""
import os
import shutil
import signal
import subprocess
import textwrap
import threading

import pytest

import zizadovi.modeler as m
import zizadovi.slicer as s
from conftest import PYTHON_DIR, VENV_PYTHON, interrupt_until_it_ends, sigint_at_default
from test_application import run_case, scratch_env

ENDLESS = "emit(sphere(1), 0)\nprint('started')\nlocal n = 0\nwhile true do\n  n = n + 1\nend\n"


def run_module(tmp_path, *args):
    return subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", *args], cwd=tmp_path, env=scratch_env(tmp_path),
                          capture_output=True, text=True, timeout=120)


def test_a_scene_stops_at_its_time_with_file_and_line(tmp_path):
    (tmp_path / "endless.lua").write_text(ENDLESS)
    for mode in ([], ["--service"]):
        r = run_module(tmp_path, *mode, "--time_limit", "2", "endless.lua")
        assert r.returncode == 1, r.stdout + r.stderr
        assert "endless.lua, line 5:" in r.stderr, r.stderr
        assert "script runs too long (more than 2 s)" in r.stderr, r.stderr


def test_a_scene_stops_at_its_memory(tmp_path):
    (tmp_path / "greedy.lua").write_text("emit(sphere(1), 0)\nlocal s = 'x'\nwhile true do\n  s = s .. s\nend\n")
    r = run_module(tmp_path, "--memory_limit", "64", "greedy.lua")
    assert r.returncode == 1, r.stdout + r.stderr
    assert "greedy.lua, line 4:" in r.stderr and "not enough memory" in r.stderr, r.stderr
    r = run_module(tmp_path, "--time_limit", "-1", "greedy.lua")
    assert r.returncode == 1 and "--time_limit and --memory_limit take a number from 0 on" in r.stderr, r.stderr


def interrupt_when_started(command, cwd, env):
    """Starts the command, sends SIGINT once the scene printed 'started' (its
    loop is next) and returns (status, everything the child wrote). A child
    still running after a minute is killed (a hang guard)."""
    child = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             preexec_fn=sigint_at_default)
    guard = threading.Timer(60, child.kill)
    guard.start()
    out = []
    try:
        for line in child.stdout:
            out.append(line)
            if "[lua] started" in line:
                child.send_signal(signal.SIGINT)
                break
        out.append(child.stdout.read())
        status = child.wait()
    finally:
        guard.cancel()
        if child.poll() is None:
            child.kill()
            child.wait()
    return status, "".join(out)


def test_ctrl_c_stops_a_running_scene(tmp_path):
    (tmp_path / "endless.lua").write_text(ENDLESS)
    env = scratch_env(tmp_path, PYTHONUNBUFFERED="1")
    # The command line: the script's error, then the status of a program
    # ended by SIGINT, without a traceback.
    status, err = interrupt_when_started([str(VENV_PYTHON), "-m", "zizadovi", "endless.lua"], tmp_path, env)
    assert status == 130, err
    assert "endless.lua, line 5:" in err and "interrupted" in err, err
    assert "Traceback" not in err, err
    # The Python API: KeyboardInterrupt once the scene stopped.
    code = textwrap.dedent(
        """
        import sys, zizadovi.slicer as s
        try:
            s._run_command_line(["endless.lua"])
        except KeyboardInterrupt:
            sys.stderr.write("KeyboardInterrupt raised\\n")
            sys.exit(3)
        """
    )
    status, err = interrupt_when_started([str(VENV_PYTHON), "-c", code], tmp_path, env)
    assert status == 3, err
    assert "interrupted" in err and "KeyboardInterrupt raised" in err, err


def test_load_settings_refuses_a_malformed_file_and_changes_nothing(tmp_path):
    files = {
        "bad.xml": b'<printer value="Generic"/>\n<print_speed_mm_per_sec value="41">\n</settings>\n',
        "empty.xml": b"",
        "binary.xml": b"\x00\x01\xff\xfe\x89PNG",
        "error.lua": b'printer = "Generic"\nerror("broken settings")\n',
        "endless.lua": b'printer = "Generic"\nwhile true do end\n',
    }
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    lines = ["emit(cube(v(1, 1, 1, 0)), 0)", "set_service('FilamentSlicer')",
             "set_setting_value('print_speed_mm_per_sec', 33)"]
    for name in files:
        lines.append(f"local ok, e = pcall(load_settings, '{name}') print('{name}: ' .. tostring(ok) .. ' ' .. e)")
    lines.append("run_service('out.gcode')")
    (tmp_path / "job.lua").write_text("\n".join(lines) + "\n")
    r = run_module(tmp_path, "--service", "job.lua")
    out = r.stdout + r.stderr
    assert r.returncode == 0, out
    assert "[lua] bad.xml: false [load_settings] [settings] bad.xml: line 3, column" in out, out
    assert "[lua] empty.xml: false [load_settings] [settings] empty.xml: Error document empty." in out, out
    assert "[lua] binary.xml: false [load_settings] [settings] binary.xml: line 1: a NUL byte" in out, out
    # Settings files run without libraries: error() is no function there.
    assert "[lua] error.lua: false [load_settings] [settings] error.lua:2: attempt to call global 'error'" in out, out
    assert "[lua] endless.lua: false [load_settings] [settings] endless.lua:2: settings script runs too long" in out
    assert "printer settings loaded from" not in out, out
    # The job went on with the printer and the settings it had.
    gcode = (tmp_path / "out.gcode").read_text()
    assert "print_speed_mm_per_sec : \t33" in gcode


def broken_printer_assets(tmp_path):
    assets = tmp_path / "assets"
    printers = assets / "korvan-printers"
    shutil.copytree(PYTHON_DIR / "zizadovi" / "data" / "korvan-printers", printers)
    broken = printers / "fff" / "Broken"
    shutil.copytree(printers / "fff" / "Generic", broken)
    text = (broken / "printer.lua").read_text()
    (broken / "printer.lua").write_text(text + "\nerror('this printer is broken')\n")
    return assets, broken / "printer.lua", text.count("\n") + 2


def test_a_broken_printer_profile_is_an_error_of_the_run(tmp_path):
    assets, _, line = broken_printer_assets(tmp_path)
    (tmp_path / "earlier.gcode").write_text("earlier output\n")
    [outcome] = run_case(
        tmp_path,
        f"""
        import zizadovi.modeler as m
        app = s.Application(root_asset_dir={str(assets)!r})
        f = s.FilamentSlicer(app)
        b = s.Brush(m.cube(10, 10, 2), 0)
        errors = []
        try:
            f.set_setting_value('printer', 'Broken')
        except s.Fatal as e:
            errors.append(str(e))
        try:
            f.run([b], 'earlier.gcode')
        except s.Fatal as e:
            errors.append(str(e))
        # Another printer chosen: runs again.
        f.set_setting_value('printer', 'Generic')
        done = f.run([b], 'generic.gcode')
        take()
        del f
        s.Application.dispose()
        report(errors=errors, done=os.path.basename(done))
        """,
    )
    # Lua shortens long file names from the front.
    tail = f"Broken/printer.lua:{line}: this printer is broken"
    assert len(outcome["errors"]) == 2 and outcome["errors"][0] == outcome["errors"][1]
    assert outcome["errors"][0].startswith("error loading printer profile Broken: "), outcome["errors"]
    assert outcome["errors"][0].endswith(tail), outcome["errors"]
    assert (tmp_path / "earlier.gcode").read_text() == "earlier output\n"
    assert outcome["done"] == "generic.gcode"


def test_a_bad_line_with_bytes_that_are_not_utf8_keeps_the_loaders_error(tmp_path):
    path = tmp_path / "bad.stl"
    path.write_bytes(b"solid x\nfacet normal 0 0 1\n\xff\xfe loop\nvertex 0 0 0\n")
    with pytest.raises(s.Fatal) as info:
        m.load(str(path))
    assert "\ufffd\ufffd" in str(info.value), str(info.value)


# Scenes stuck where Lua runs no hook: one long call of a C function, a
# finaliser (Lua runs finalisers with hooks off) during the run or when the
# state closes. Name, text, and the line the message names.
STUCK_SCENES = [
    ("find.lua", "emit(sphere(1), 0)\nlocal s = string.rep('a', 2000)\nlocal r = string.find(s, '.-.-.-.-.-b')\n", 3),
    ("finaliser.lua", "emit(sphere(1), 0)\nlocal p = newproxy(true)\n"
     "getmetatable(p).__gc = function() while true do end end\np = nil\ncollectgarbage()\n", 5),
    ("closing.lua", "emit(sphere(1), 0)\nkept = newproxy(true)\n"
     "getmetatable(kept).__gc = function() while true do end end\n", 3),
]
STUCK = "the script is stuck in a call that cannot be interrupted: the process ends"


def run_guarded(command, cwd, env):
    """The command's status and error stream; a child still running after a
    generous while is a failure (a hang guard)."""
    r = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout + r.stderr


@pytest.mark.parametrize("name,text,line", STUCK_SCENES, ids=[c[0] for c in STUCK_SCENES])
def test_a_scene_stuck_where_no_hook_runs_ends_the_process(tmp_path, name, text, line):
    (tmp_path / name).write_text(text)
    env = scratch_env(tmp_path)
    api = f"import zizadovi.slicer as s\ns._run_command_line(['--time_limit', '1', {name!r}])\n"
    for command in ([str(VENV_PYTHON), "-m", "zizadovi", "--time_limit", "1", name], [str(VENV_PYTHON), "-c", api]):
        status, out = run_guarded(command, tmp_path, env)
        assert status == 1, out
        assert f"{name}, line {line}: script runs too long (more than 1 s)\n{STUCK}\n" in out, out


def test_a_scene_with_a_finaliser_and_pattern_calls_is_not_stopped(tmp_path):
    (tmp_path / "fine.lua").write_text(
        "local hits = 0\nlocal p = newproxy(true)\ngetmetatable(p).__gc = function() hits = hits + 1 end\n"
        "p = nil\ncollectgarbage()\nkept = newproxy(true)\ngetmetatable(kept).__gc = function() end\n"
        "print('finalised ' .. hits .. ', found at ' .. string.find(string.rep('a', 20) .. 'b', '.-.-b'))\n"
        "emit(sphere(1), 0)\n"
    )
    status, out = run_guarded([str(VENV_PYTHON), "-m", "zizadovi", "--time_limit", "1", "fine.lua"], tmp_path,
                              scratch_env(tmp_path))
    assert status == 0, out
    assert "[lua] finalised 1, found at 1" in out, out
    assert "script runs too long" not in out and "stuck" not in out, out


def test_a_second_ctrl_c_ends_a_scene_stuck_in_one_call(tmp_path):
    (tmp_path / "stuck.lua").write_text(
        "emit(sphere(1), 0)\nprint('started')\nlocal r = string.find(string.rep('a', 2000), '.-.-.-.-.-b')\n"
    )
    env = scratch_env(tmp_path, PYTHONUNBUFFERED="1")
    api = "import zizadovi.slicer as s\ns._run_command_line(['stuck.lua'])\n"
    for command in ([str(VENV_PYTHON), "-m", "zizadovi", "stuck.lua"], [str(VENV_PYTHON), "-c", api]):
        child = subprocess.Popen(command, cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 text=True, preexec_fn=sigint_at_default)
        try:
            for line in child.stdout:
                if "[lua] started" in line:
                    break
            status = interrupt_until_it_ends(child)
            assert status == -signal.SIGINT, (command, status)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
            child.stdout.close()


# Set in the child run of the test below, which must not start another.
UNDER_IGNORED_SIGINT = "ZZ_TESTS_UNDER_IGNORED_SIGINT"


@pytest.mark.skipif(os.environ.get(UNDER_IGNORED_SIGINT) == "1", reason="this is the run with SIGINT ignored")
def test_the_ctrl_c_tests_pass_when_the_run_starts_with_sigint_ignored(tmp_path):
    """As when the suite is a background job of a shell without job control:
    pytest starts with SIGINT ignored, and the tests above still pass."""
    def ignore_sigint():
        signal.signal(signal.SIGINT, signal.SIG_IGN)

    env = dict(os.environ, **{UNDER_IGNORED_SIGINT: "1"})
    command = [str(VENV_PYTHON), "-m", "pytest", "-q", "-p", "no:cacheprovider", __file__, "-k", "ctrl_c"]
    r = subprocess.run(command, cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600,
                       preexec_fn=ignore_sigint)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]
    assert "2 passed, 1 skipped" in r.stdout, r.stdout[-3000:]
