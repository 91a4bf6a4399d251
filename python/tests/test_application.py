"""The application from Python: one per process, its start-up reports on
Python's streams, its assets folder, disposal (refused while the caller still
shares the view), failures raised as Fatal, the check that refuses a disposed
application, plugins of the per-user folder, and `python -m zizadovi`.

Each case runs in a fresh interpreter with a scratch HOME: the application
opens the process's one OpenGL context and writes the user's preferences."""
import json
import os
import re
import shutil
import subprocess
import textwrap

import pytest

from conftest import PYTHON_DIR, TESTS, VENV_PYTHON

BANNER = "Korvan is highly experimental software."

# Run in the child before the case: sys.stdout and sys.stderr become recorders,
# and `report` prints what they got (with the case's own values) as JSON on the
# real standard output.
PRELUDE = textwrap.dedent(
    """
    import io, json, os, sys
    import zizadovi, zizadovi.slicer as s
    import slicer_testing as t
    REAL_OUT = sys.stdout
    sys.stdout, sys.stderr = io.StringIO(), io.StringIO()

    def take():
        out, err = sys.stdout.getvalue(), sys.stderr.getvalue()
        sys.stdout, sys.stderr = io.StringIO(), io.StringIO()
        return {"out": out, "err": err}

    def report(**values):
        REAL_OUT.write(json.dumps(values) + "\\n")
    """
)


def scratch_env(tmp_path, **extra):
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    env = dict(os.environ)
    for name in ("PYTHONPATH", "XDG_CONFIG_HOME", "ZIZADOVI_WEB_HOST"):
        env.pop(name, None)
    env["HOME"] = str(home)
    env["PYTHONPATH"] = os.pathsep.join([str(PYTHON_DIR), str(TESTS)])
    env.update(extra)
    return env


# Gives a case's error object, or None when the call succeeds.
ERR_HELPER = textwrap.dedent(
    """
    def _err(call):
        try:
            call()
        except Exception as e:
            return e
    """
)


def run_cases(tmp_path, code):
    """Runs PRELUDE + ERR_HELPER + code in a child from tmp_path; returns the
    last JSON report."""
    r = subprocess.run([str(VENV_PYTHON), "-c", PRELUDE + ERR_HELPER + code], cwd=tmp_path,
                       env=scratch_env(tmp_path), capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout[-5000:] + r.stderr[-5000:]
    return json.loads([line for line in r.stdout.splitlines() if line.startswith("{")][-1])


def run_case(tmp_path, code, **extra_env):
    """Runs PRELUDE + code in a child from tmp_path; returns its JSON reports."""
    r = subprocess.run([str(VENV_PYTHON), "-c", PRELUDE + textwrap.dedent(code)], cwd=tmp_path,
                       env=scratch_env(tmp_path, **extra_env), capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    # Start-up also writes through the C library, past Python's streams.
    return [json.loads(line) for line in r.stdout.splitlines() if line.startswith("{")]


def test_start_up_reports_the_context_on_stdout_and_the_banner_on_stderr(tmp_path):
    [first] = run_case(
        tmp_path,
        """
        app = s.Application()
        streams = take()
        report(**streams, assets=s.Application.get_assets_dir(),
               expected=os.path.join(os.path.dirname(zizadovi.__file__), "data"), state=t.application_state(app))
        s.Application.dispose()
        """,
    )
    lines = first["out"].splitlines()
    version = re.fullmatch(r"OpenGL version: 4\.(\d+)", lines[0])
    assert version and int(version.group(1)) >= 3, lines
    assert lines[1:3] == ["Core profile: true", "Forward compatibility: true"]
    assert BANNER in first["err"] and BANNER not in first["out"]
    assert "OpenGL version" not in first["err"]
    # The release check of a Python process runs without a report: its
    # detached thread never writes into a stream that Python redirects.
    assert "[Updater]" not in first["out"] + first["err"]
    assert first["assets"] == first["expected"]
    assert first["state"] == {"service_mode": True, "py_view": True, "textures": 0, "use_plugins": False}


def test_the_class_without_an_application():
    import zizadovi.slicer as s

    assert s.Application.__doc__.startswith("The application: the hidden window with its OpenGL context")
    assert s.Application.__module__ == "zizadovi.slicer"
    assert s.Application.get_assets_dir.__doc__.startswith(
        "get_assets_dir() -> str\n\nThe folder of the running application's data")
    assert s.Application.get_assets_dir() == ""
    assert s.Application.dispose() is None
    assert s.Application.get_assets_dir() == ""


def test_one_application_until_disposed(tmp_path):
    [second, disposed, again, renewed, refused] = run_case(
        tmp_path,
        """
        first = s.Application()
        take()
        kept = s.Application.get_assets_dir()
        other = s.Application(use_plugins=True, root_asset_dir="x")
        report(**take(), kept=kept, assets=s.Application.get_assets_dir(), state=t.application_state(other))

        del other
        s.Application.dispose()
        report(assets=s.Application.get_assets_dir())
        take()
        s.Application.dispose()
        report(**take(), assets=s.Application.get_assets_dir())

        renewed = s.Application(root_asset_dir="a/../b")
        take()
        report(assets=s.Application.get_assets_dir(), cwd=os.getcwd(), state=t.application_state(renewed))

        # An object of the disposed application, even with a new one alive.
        errors = []
        for call in (lambda: t.application_state(first), lambda: t.hold_view(first)):
            try:
                call()
            except s.Fatal as e:
                errors.append(str(e))
        report(errors=errors, state=t.application_state(s.Application()))
        s.Application.dispose()
        """,
    )
    assert (second["out"], second["err"]) == ("", "")
    assert second["assets"] == second["kept"] == os.path.join(str(PYTHON_DIR), "zizadovi", "data")
    assert second["state"]["use_plugins"] is False
    assert disposed["assets"] == ""
    assert (again["out"], again["err"], again["assets"]) == ("", "", "")
    assert renewed["assets"] == os.path.join(renewed["cwd"], "b")
    assert renewed["state"]["service_mode"] is True
    assert refused["errors"] == ["[Application] application was disposed"] * 2
    assert refused["state"]["service_mode"] is True


def test_arguments_are_converted_or_refused(tmp_path):
    [converted, refused] = run_case(
        tmp_path,
        """
        import pathlib
        app = s.Application(use_plugins=None, root_asset_dir=pathlib.Path("p") / "q")
        take()
        report(assets=s.Application.get_assets_dir(), cwd=os.getcwd())
        errors = []
        for kwargs in ({"use_plugins": "yes"}, {"root_asset_dir": 3}):
            try:
                s.Application(**kwargs)
            except TypeError:
                errors.append(sorted(kwargs))
        report(errors=errors)
        s.Application.dispose()
        """,
    )
    assert converted["assets"] == os.path.join(converted["cwd"], "p", "q")
    assert refused["errors"] == [["use_plugins"], ["root_asset_dir"]]


def test_a_start_up_without_opengl_raises_and_keeps_no_application(tmp_path):
    vendors = tmp_path / "no_vendors"
    vendors.mkdir()
    [failed] = run_case(
        tmp_path,
        """
        messages = []
        for attempt in range(2):
            try:
                s.Application()
            except s.Fatal as e:
                messages.append(str(e))
        report(**take(), messages=messages, assets=s.Application.get_assets_dir())
        s.Application.dispose()
        """,
        __EGL_VENDOR_LIBRARY_DIRS=str(vendors),
    )
    # Each attempt starts anew: no application was kept.
    assert failed["messages"] == ["Cannot enable opengl."] * 2
    assert failed["assets"] == ""
    assert failed["err"].count("[FATAL] Cannot enable opengl.") == 2
    assert failed["err"].count(BANNER) == 2


def test_a_refused_disposal_raises_and_keeps_the_application_whole(tmp_path):
    [refused, disposed] = run_case(
        tmp_path,
        """
        app = s.Application()
        t.add_texture_probe(app)
        view = t.hold_view(app)
        take()
        try:
            s.Application.dispose()
            error = None
        except s.Fatal as e:
            error = str(e)
        report(**take(), error=error, assets=s.Application.get_assets_dir(), state=t.application_state(app))
        del view
        s.Application.dispose()
        report(**take(), assets=s.Application.get_assets_dir())
        """,
    )
    assert refused["error"] == "OpenGL resources not properly disposed of by caller"
    assert "[FATAL] OpenGL resources not properly disposed of by caller" in refused["out"]
    assert refused["assets"] != ""
    assert refused["state"] == {"service_mode": True, "py_view": True, "textures": 1, "use_plugins": False}
    # The textures go while the context is still open.
    assert disposed["out"].count("texture probe released, context open: true") == 1
    assert disposed["assets"] == ""


def test_a_per_user_plugin_of_another_interface_version_is_reported(tmp_path):
    plugins = tmp_path / "home" / ".config" / "Korvan" / "korvan-plugins"
    plugins.mkdir(parents=True)
    plugin = plugins / "korvan_plugin_old_version.so"
    shutil.copy(TESTS / "korvan_plugin_old_version.so", plugin)
    [loaded] = run_case(
        tmp_path,
        """
        s.Application(use_plugins=True)
        report(**take())
        s.Application.dispose()
        """,
    )
    assert str(plugin) in loaded["out"].splitlines()
    prefix = "[DynamicLinker::loadPlugins] "
    expected = [
        f"{prefix}plugin '{plugin}' does not match the korvan-interface library used by Korvan, will be ignored.",
        f"{prefix}Version expected: 0.13",
        f"{prefix}Version used un plugin: 0.12",
    ]
    lines = loaded["err"].splitlines()
    start = lines.index(expected[0])
    assert lines[start:start + 3] == expected
    assert prefix not in loaded["out"]


def run_module(tmp_path, *args):
    return subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", *args], cwd=tmp_path, env=scratch_env(tmp_path),
                          capture_output=True, text=True, timeout=300)


def test_command_line_version_and_service_mode_without_script(tmp_path):
    r = run_module(tmp_path, "--version")
    assert r.returncode == 0, r.stderr
    assert "2.5.4-beta3" in r.stdout
    r = run_module(tmp_path, "--service")
    assert r.returncode == 1
    assert "[FATAL] service mode requires a lua script" in r.stderr.splitlines()


def test_command_line_runs_a_scene_script_and_service_mode(tmp_path):
    script = tmp_path / "scene.lua"
    script.write_text("emit(sphere(1),1) print('scene ran')\n")
    for args in ([str(script)], ["--service", str(script)]):
        r = run_module(tmp_path, *args)
        assert r.returncode == 0, r.stdout + r.stderr
        assert "[lua] scene ran" in (r.stdout + r.stderr).splitlines()
    # A script that emits nothing fails the run.
    empty = tmp_path / "empty.lua"
    empty.write_text("print('nothing')\n")
    assert run_module(tmp_path, "--service", str(empty)).returncode == 1


TYPO_SCENE = (
    'local code = "float distance(vec3 p){\\n  return length(p) - 0.4 + undefined_thing;\\n}\\n"\n'
    "local s = implicit(Vector(-0.5,-0.5,-0.5), Vector(0.5,0.5,0.5), code, 0.1, false)\n"
    "emit(s, 0)\n"
    "print(bbox(s):max_corner().x)\n"
)


def test_command_line_fails_on_an_implicit_that_does_not_compile(tmp_path):
    script = tmp_path / "typo.lua"
    script.write_text(TYPO_SCENE)
    r = run_module(tmp_path, str(script))
    assert r.returncode == 1, r.stdout + r.stderr
    text = r.stdout + r.stderr
    # The line that made the implicit, then the compiler's log in the code's own lines.
    assert "[implicit] GLSL error from implicit referenced in line 2:" in text, text
    log = text[text.index("[implicit] GLSL error"):]
    assert "(2)" in log and "undefined_thing" in log, log
    assert "scene is empty" not in text


def test_command_line_refuses_to_run_beside_an_application(tmp_path):
    [outcome] = run_case(
        tmp_path,
        """
        app = s.Application()
        try:
            s._run_command_line(["--version"])
            error = None
        except s.Fatal as e:
            error = str(e)
        s.Application.dispose()
        take()
        status = s._run_command_line(["--version"])
        report(**take(), error=error, status=status)
        """,
    )
    assert outcome["error"] == "[_run_command_line] an Application is running: dispose of it first"
    assert outcome["status"] == 0 and "2.5.4-beta3" in outcome["out"]
