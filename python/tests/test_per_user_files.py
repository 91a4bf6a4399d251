"""What the per-user folder keeps between runs: your settings for a printer
(settings_<printer>.lua), which fail the printer's selection with their file
and line when they do not load and are then kept as they are; files there that
are not regular files (refused, never opened); saves that fail (a UserWarning
with the cause); the printer a script or Python chose, which the next slicer
starts with; and stored switches that turn a safety check off, told at each
run they hold for.

Each case runs in fresh interpreters with a scratch HOME."""
import os
import stat
import subprocess
import textwrap

import pytest

from conftest import VENV_PYTHON
from test_application import run_case, scratch_env


def user_folder(tmp_path):
    folder = tmp_path / "home" / ".config" / "Korvan"
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def preferences(tmp_path):
    path = user_folder(tmp_path) / "korvan_settings.txt"
    return dict(line.split(" ", 1) for line in path.read_text().splitlines()) if path.exists() else {}


BROKEN = "print_speed_mm_per_sec = 49\nz_layer_height_mm = 0.3\nnum_shells_0 = = 3\n"


def test_a_broken_settings_file_fails_the_printer_selection_and_is_kept(tmp_path):
    kept = user_folder(tmp_path) / "settings_Generic.lua"
    kept.write_bytes(BROKEN.encode())
    [seen] = run_case(
        tmp_path,
        """
        def _err(call):
            try:
                call()
            except Exception as e:
                return e
        app = s.Application()
        f = s.FilamentSlicer(app)
        e = _err(lambda: f.set_setting_value('printer', 'Generic'))
        result = _err(lambda: f.run([s.Brush(t.sphere(5), 0)], 'out.gcode'))
        # Another printer, then the end: the file is not written over.
        f.set_setting_value('printer', 'GenericDual')
        again = _err(lambda: f.set_setting_value('printer', 'Generic'))
        del f
        s.Application.dispose()
        report(error=[type(e).__name__, str(e), isinstance(e, s.Fatal)], result=[type(result).__name__, str(result)],
               again=str(again), written=os.path.exists('out.gcode'))
        """,
    )
    name, message, fatal = seen["error"]
    assert fatal, seen
    assert f"{kept}:3: " in message and "is kept as it is" in message, message
    # Nothing is made with the defaults in the file's place.
    assert not seen["written"] and seen["result"][0] == "Fatal", seen
    assert "settings_Generic.lua:3:" in seen["result"][1], seen
    assert f"{kept}:3: " in seen["again"]
    assert kept.read_bytes() == BROKEN.encode()

    # Remembered as the last printer with your settings: the next slicer is
    # made and makes nothing until another printer is selected; why is told
    # once, by the error its use raises.
    (user_folder(tmp_path) / "korvan_settings.txt").write_text("last_used_printers Generic\nselected_profile 3\n")
    [later] = run_case(
        tmp_path,
        """
        app = s.Application()
        f = s.FilamentSlicer(app)
        made = take()
        try:
            f.run([s.Brush(t.sphere(5), 0)], 'out.gcode')
            error = None
        except s.Fatal as e:
            error = str(e)
        del f
        s.Application.dispose()
        report(made=made, error=error, written=os.path.exists('out.gcode'))
        """,
    )
    assert f"{kept}:3: " not in later["made"]["out"] + later["made"]["err"], later
    assert f"{kept}:3: " in later["error"] and not later["written"], later
    assert later["error"].count("mend or delete it") == 1, later
    assert kept.read_bytes() == BROKEN.encode()


def test_your_settings_files_notices_are_told_once_a_process_at_their_lines(tmp_path):
    """A misspelt name and three names of a plugin not loaded: selecting the
    printer three times (the file is written again between, its kept names at
    its end) warns of each name once, at the line it stands on when the
    process first reads it, and so does a new process; nothing is printed
    besides."""
    kept = user_folder(tmp_path) / "settings_Generic.lua"
    names = ["z_layer_hieght_mm", "plug_speed", "plug_name", "plug_on"]
    kept.write_text('printer = "Generic"\nz_layer_hieght_mm = 0.3\nprint_speed_mm_per_sec = 49\n'
                    'plug_speed = 12\nplug_name = "two"\nplug_on = true\n')
    job = """
        import warnings
        app = s.Application()
        f = s.FilamentSlicer(app)
        take()
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter('always')
            for printer in ('Generic', 'GenericDual', 'Generic', 'GenericDual', 'Generic'):
                f.set_setting_value('printer', printer)
        streams = take()
        del f
        s.Application.dispose()
        report(warnings=[str(w.message) for w in caught], **streams)
        """
    for _ in range(2):
        lines = kept.read_text().splitlines()
        places = {name: next(k + 1 for k, line in enumerate(lines) if line.startswith(name + " = "))
                  for name in names}
        [seen] = run_case(tmp_path, job)
        told = [w for w in seen["warnings"] if str(kept) in w]
        assert len(told) == len(names), (told, places)
        for name in names:
            start = f"[settings] {kept}:{places[name]}: unknown setting '{name}'"
            assert sum(w.startswith(start) for w in told) == 1, (start, told)
        assert "did you mean 'z_layer_height_mm'" in told[0], told
        assert "unknown setting" not in seen["out"] + seen["err"], seen
        assert "plug_on = true" in kept.read_text()


def test_a_broken_settings_files_cause_is_told_once_beside_the_fatal(tmp_path):
    """Selecting the printer whose settings file does not read, three times
    from Python, then a new slicer that remembers it and a run: each Fatal
    holds the cause with the file and line, and the output at most once
    besides (the slicer made says why), without "error executing script" or
    the timing of the failed read."""
    kept = user_folder(tmp_path) / "settings_Generic.lua"
    kept.write_bytes(BROKEN.encode())
    cause = f"{kept}:3: unexpected symbol near '='"
    [python] = run_case(
        tmp_path,
        """
        app = s.Application()
        f = s.FilamentSlicer(app)
        take()
        errors = []
        for printer in ('Generic', 'GenericDual', 'Generic', 'Generic'):
            try:
                f.set_setting_value('printer', printer)
            except s.Fatal as e:
                errors.append(str(e))
        streams = take()
        del f
        s.Application.dispose()
        report(errors=errors, **streams)
        """,
    )
    (user_folder(tmp_path) / "korvan_settings.txt").write_text("last_used_printers Generic\nselected_profile 3\n")
    [remembered] = run_case(
        tmp_path,
        """
        app = s.Application()
        take()
        f = s.FilamentSlicer(app)
        try:
            f.run([s.Brush(t.sphere(5), 0)], 'out.gcode')
            error = None
        except s.Fatal as e:
            error = str(e)
        streams = take()
        del f
        s.Application.dispose()
        report(errors=[error], **streams)
        """,
    )
    for seen, count in ((python, 3), (remembered, 1)):
        assert len(seen["errors"]) == count and all(cause in e and "is kept as it is" in e for e in seen["errors"]), seen
        said = seen["out"] + seen["err"]
        assert said.count(cause) <= 1 and said.count("are not loaded") <= 1, said
        assert "error executing script" not in said and "EnumerableSettings::loadSettings" not in said, said
    assert cause not in python["out"] + python["err"]


def selection_error(tmp_path, then=""):
    """The text of the Fatal that selecting Generic raises in a new process
    ('then' run after it), None when it is selected."""
    [seen] = run_case(
        tmp_path,
        """
        app = s.Application()
        f = s.FilamentSlicer(app)
        try:
            f.set_setting_value('printer', 'Generic')
            error = None
        except s.Fatal as e:
            error = str(e)
        %s
        del f
        s.Application.dispose()
        report(error=error)
        """ % then,
    )
    return seen["error"]


def test_a_refused_value_in_the_settings_file_names_its_line(tmp_path):
    kept = user_folder(tmp_path) / "settings_Generic.lua"
    text = "print_speed_mm_per_sec = 49\nz_layer_height_mm = 0/0\n"
    kept.write_text(text)
    error = selection_error(tmp_path)
    assert f"{kept}:2: [settings] setting 'z_layer_height_mm' must be a finite number, not nan" in error, error
    assert kept.read_text() == text


def test_files_of_the_per_user_folder_that_are_no_regular_files_are_refused(tmp_path):
    folder = user_folder(tmp_path)
    for name in ("korvan_settings.txt", "settings_Generic.lua"):
        os.mkfifo(folder / name)
    [seen] = run_case(
        tmp_path,
        """
        import warnings
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter('always')
            app = s.Application()
            at_start = [str(w.message) for w in caught]
            started = take()
            f = s.FilamentSlicer(app)
            try:
                f.set_setting_value('printer', 'Generic')
                error = None
            except s.Fatal as e:
                error = str(e)
            del f
            s.Application.dispose()
            printed = take()
        report(started=started, printed=printed, at_start=at_start, error=error,
               warnings=[str(w.message) for w in caught], categories=[w.category.__name__ for w in caught])
        """,
    )
    fifo = "' is a FIFO, not a regular file"
    preferences = f"{folder / 'korvan_settings.txt'}{fifo}"
    # The preferences are neither read nor written: Python is told once, by a
    # warning of Application(), and nothing is printed besides.
    assert any(preferences in w for w in seen["at_start"]), seen
    assert sum(preferences in w for w in seen["warnings"]) == 1, seen
    for streams in (seen["started"], seen["printed"]):
        assert preferences not in streams["out"] + streams["err"], seen
    assert f"the per-user file '{folder / 'settings_Generic.lua'}{fifo}" in seen["error"], seen
    assert set(seen["categories"]) == {"UserWarning"}, seen
    for name in ("korvan_settings.txt", "settings_Generic.lua"):
        assert stat.S_ISFIFO(os.lstat(folder / name).st_mode), name


# What saves your settings for Generic while the file size is limited: a change
# of printer; slice and process (which do not tell Python) and then a run,
# three saves, of which the run warns once.
SAVES = {
    "change of printer": "f.set_setting_value('printer', 'GenericDual')",
    "slice, process, run": "f.process(f.slice(brushes, plan), plan)\nf.run(brushes, os.devnull)",
}


@pytest.mark.parametrize("kept", [False, True], ids=["no file", "a file with a plugin's line"])
@pytest.mark.parametrize("saving", sorted(SAVES))
def test_a_settings_save_that_fails_is_a_user_warning_once(tmp_path, saving, kept):
    # A file of yours with a line of a plugin's setting (kept when the file is
    # written again) is saved the same way, and its failure told the same.
    path = user_folder(tmp_path) / "settings_Generic.lua"
    before = 'printer = "Generic"\nplugin_knob = 3\n'
    if kept:
        path.write_text(before)
    [seen] = run_case(
        tmp_path,
        """
        import resource, signal, warnings
        import zizadovi.modeler as m
        app = s.Application()
        f = s.FilamentSlicer(app)
        f.set_setting_value('printer', 'Generic')   # your settings for Generic from now on
        brushes = [s.Brush(m.cube(10, 10, 1), 0)]
        plan = s.UniformSlicingPlan(0, 1, 0.2)
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
        resource.setrlimit(resource.RLIMIT_FSIZE, (5000, hard))
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter('always')
"""
        + textwrap.indent(SAVES[saving], " " * 12)
        + """
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        del f
        s.Application.dispose()
        report(warnings=[[w.category.__name__, str(w.message)] for w in caught])
        """,
    )
    failure = ["UserWarning", f"[settings] could not save file '{path}'. File too large."]
    assert [w for w in seen["warnings"] if "unknown setting 'plugin_knob'" not in w[1]] == [failure], seen
    assert path.read_text() == before if kept else not path.exists()


def test_the_printer_a_script_or_python_chose_is_the_next_slicer_s(tmp_path):
    scene = tmp_path / "scene.lua"
    scene.write_text("set_setting_value('printer', 'GenericDual')\nemit(sphere(1), 0)\n")
    chosen = """
        app = s.Application()
        f = s.FilamentSlicer(app)
        start = t.setting_state(f, 'printer')['value']
        {choice}
        del f
        s.Application.dispose()
        report(start=start)
        """
    # Printers in name order: 0 Generic, 1 GenericDual, 2 Ultimaker2 (the default).
    [first] = run_case(tmp_path, chosen.format(choice="f.set_setting_value('printer', 'Generic')"))
    assert first["start"] == 2
    prefs = preferences(tmp_path)
    assert prefs["last_used_printers"] == "Generic"
    # Your settings: the index after the printer's three profiles.
    assert prefs["selected_profile"] == "3"

    [second] = run_case(tmp_path, chosen.format(
        choice=f"failed, error, log = t.run_lua_scene(app, {str(scene)!r}); assert not failed, error"))
    assert second["start"] == 0
    assert preferences(tmp_path)["last_used_printers"] == "GenericDual,Generic"

    [third] = run_case(tmp_path, chosen.format(choice="pass"))
    assert third["start"] == 1


# Runs of a part that fits Generic's bed, then of one that does not, in one
# child: the texts each run warned of.
STORED_RUNS = """
    import warnings
    import zizadovi.modeler as m
    app = s.Application()
    f = s.FilamentSlicer(app)
    f.set_setting_value('printer', 'Generic')
    {change}
    take()
    runs = []
    for size in (10, 300):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter('always')
            result = f.run([s.Brush(m.cube(size, 10, 1), 0)], f'part{{size}}.gcode')
        runs.append(dict(result=result, warnings=[str(w.message) for w in caught], **take()))
    del f
    s.Application.dispose()
    report(runs=runs)
    """


def test_a_stored_switch_that_turns_the_bed_check_off_is_named_with_its_file_at_each_run(tmp_path):
    stored = user_folder(tmp_path) / "settings_Generic.lua"
    switch = (f"The setting 'allow_print_beyond_bed' is on, stored in '{stored}': the bed check is off, and a print "
              f"beyond the bed is written with a warning instead of refused.")
    # Set by the caller itself: the runs say nothing of it (it is saved).
    [setting] = run_case(tmp_path, STORED_RUNS.format(change="f.set_setting_value('allow_print_beyond_bed', True)"))
    assert "allow_print_beyond_bed = true" in stored.read_text()
    for run in setting["runs"]:
        assert not any(switch in w for w in run["warnings"]), run
    # Every later run that it holds for: one warning naming it and its file,
    # nothing printed besides; the larger part is written, with its warning.
    [later] = run_case(tmp_path, STORED_RUNS.format(change=""))
    fits, beyond = later["runs"]
    assert fits["warnings"] == [switch], fits
    assert fits["result"].endswith("part10.gcode"), fits
    [warning] = beyond["warnings"]
    assert warning.startswith(switch + "\n\nGeometry exceeds bed size! "), warning
    assert beyond["result"].endswith("part300.gcode"), beyond
    for run in later["runs"]:
        assert switch not in run["out"] + run["err"], run
    # From the command line: printed once a run.
    scene = tmp_path / "scene.lua"
    scene.write_text("set_service('FilamentSlicer')\nset_setting_value('printer', 'Generic')\n"
                     "emit(cube(v(10, 10, 1, 0)), 0)\nrun_service('a.gcode')\nrun_service('b.gcode')\n")
    r = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", "--service", str(scene)], cwd=tmp_path,
                       env=scratch_env(tmp_path), capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    assert (r.stdout + r.stderr).count(switch) == 2, r.stdout + r.stderr
    # Switched off and stored so: no more warning.
    run_case(tmp_path, STORED_RUNS.format(change="f.set_setting_value('allow_print_beyond_bed', False)"))
    [after] = run_case(tmp_path, STORED_RUNS.format(change=""))
    assert after["runs"][0]["warnings"] == [], after
    assert after["runs"][1]["result"].startswith("Geometry exceeds bed size! "), after


def test_a_stored_permission_for_lua_io_and_os_is_told_at_each_start(tmp_path):
    path = user_folder(tmp_path) / "korvan_settings.txt"
    path.write_text("allow_io_os 1\n")
    notice = (f"[preferences] 'allow_io_os 1' is stored in '{path}': scripts may use Lua's io and os libraries (files "
              f"anywhere, other programs)")
    [seen] = run_case(
        tmp_path,
        """
        import warnings
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter('always')
            app = s.Application()
            started = take()
            s.Application.dispose()
        report(started=started, warnings=[str(w.message) for w in caught])
        """,
    )
    assert seen["warnings"] == [notice], seen
    assert notice not in seen["started"]["out"] + seen["started"]["err"], seen
    scene = tmp_path / "scene.lua"
    scene.write_text("emit(sphere(1), 0)\n")
    r = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", str(scene)], cwd=tmp_path, env=scratch_env(tmp_path),
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    assert (r.stdout + r.stderr).count(notice) == 1, r.stdout + r.stderr
