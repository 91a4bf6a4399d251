"""Every message told once, by the layer that owns it: the three refusals of a
print beyond the bed on Generic (a part larger than the bed, a brim beyond
its edge, a first layer on the start code's purge line) and a save of the
preferences that fails, from Python (a UserWarning, with the refusal as the
run's result) and from the command line (the script's error, a printed
line). Everything the process writes is counted.

Each case runs in fresh interpreters with a scratch HOME; the preferences file
is a link to a missing folder, so that every write of it fails."""
import os
import subprocess
import textwrap

import pytest

from conftest import TESTS, VENV_PYTHON
from test_application import scratch_env
from test_gcode_safety import bundled_assets, printer_copy
from test_per_user_files import user_folder
from test_settings_file_values import run_service

# Per refusal: the part (x, y, w, d on Generic's 220 x 220 mm bed, from its
# front-left corner, 1 mm high) and the words its refusal is known by.
REFUSALS = {
    "part": ((-40, 105, 300, 10), "The part needs 300 mm along x, 80 mm more than the bed's 220 mm."),
    "brim": ((170, 1, 40, 10), "The brim reaches "),
    "start code": ((100, 4, 20, 212), "reaches the start code's area x 4-106 mm, y 4-6 mm, drawn at z 0.3 mm."),
}


def prepared(tmp_path):
    """The scratch environment, with a preferences file that cannot be written."""
    env = scratch_env(tmp_path)
    folder = tmp_path / "home" / ".config" / "Korvan"
    folder.mkdir(parents=True)
    os.symlink(tmp_path / "missing" / "korvan_settings.txt", folder / "korvan_settings.txt")
    return env, f"[preferences] could not save file '{folder / 'korvan_settings.txt'}'. No such file or directory."


def offsets(x, y, w, d):
    return x + w / 2 - 110, y + d / 2 - 110


PYTHON_JOB = """
import os, sys, warnings
warnings.simplefilter("always")      # a warning given twice is shown twice
import zizadovi.slicer as s, zizadovi.modeler as m
app = s.Application()
f = s.FilamentSlicer(app)
f.set_setting_value("printer", "Generic")
f.set_setting_value("bed_part_offset_x_mm", {ox})
f.set_setting_value("bed_part_offset_y_mm", {oy})
result = f.run([s.Brush(m.cube({w}, {d}, 1), 0)], "part.gcode")
with open("result.txt", "w") as out:
    out.write(result)
del f
s.Application.dispose()
"""

SCENE = """set_service("FilamentSlicer")
set_setting_value("printer", "Generic")
set_setting_value("bed_part_offset_x_mm", {ox})
set_setting_value("bed_part_offset_y_mm", {oy})
emit(translate(v(0, 0, 0.5, 0)) * cube(v({w}, {d}, 1, 0)), 0)
run_service("part.gcode")
"""


def told(output, text):
    return output.count(text)


@pytest.mark.parametrize("refusal", sorted(REFUSALS))
def test_from_python_each_refusal_and_the_failed_save_are_one_warning_each(tmp_path, refusal):
    (x, y, w, d), words = REFUSALS[refusal]
    env, save = prepared(tmp_path)
    ox, oy = offsets(x, y, w, d)
    r = subprocess.run([str(VENV_PYTHON), "-c", textwrap.dedent(PYTHON_JOB.format(ox=ox, oy=oy, w=w, d=d))],
                       cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    output = r.stdout + r.stderr
    assert r.returncode == 0, output
    result = (tmp_path / "result.txt").read_text()
    # The bed's words head only a print that leaves the bed.
    assert result.startswith("Geometry exceeds bed size! ") == (refusal != "start code") and words in result, result
    assert not (tmp_path / "part.gcode").exists()
    # The refusal: its UserWarning, nothing printed besides.
    assert told(output, result) == 1, output
    assert told(output, "UserWarning: " + result) == 1, output
    # The preferences written when the slicer went and at the disposal: one
    # warning.
    assert told(output, save) == 1, output
    assert told(output, "UserWarning: " + save) == 1, output


@pytest.mark.parametrize("refusal", sorted(REFUSALS))
def test_from_the_command_line_each_refusal_is_the_scenes_error_and_the_failed_save_one_line(tmp_path, refusal):
    (x, y, w, d), words = REFUSALS[refusal]
    env, save = prepared(tmp_path)
    ox, oy = offsets(x, y, w, d)
    (tmp_path / "scene.lua").write_text(SCENE.format(ox=ox, oy=oy, w=w, d=d))
    r = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", "--service", "scene.lua"], cwd=tmp_path, env=env,
                       capture_output=True, text=True, timeout=300)
    output = r.stdout + r.stderr
    assert r.returncode == 1, output
    [line] = [line for line in r.stderr.splitlines() if words in line]
    head = "[run_service] " + ("" if refusal == "start code" else "Geometry exceeds bed size! ")
    assert line.startswith(head) and "exceeds" not in line[len(head):], output
    assert "scene.lua, line 6:\n" + line + "\n" in r.stderr, output
    assert told(output, line[len("[run_service] "):]) == 1, output
    assert not (tmp_path / "part.gcode").exists()
    assert told(output, save) == 1, output


# The children's start: every warning shown, a slicer for the Generic printer.
GENERIC_SLICER = """
import warnings
warnings.simplefilter("always")
import numpy as np
import zizadovi.slicer as s, zizadovi.modeler as m
def moved(x, y, z, shape):
    t = np.eye(4)
    t[:3, 3] = (x, y, z)
    return t @ shape
app = s.Application()
f = s.FilamentSlicer(app)
f.set_setting_value("printer", "Generic")
"""


# A block with a fin too thin to print (0.3 mm, one warning) and a plate
# floating above it (the layers over the empty ones are left out: another).
WARNED_PYTHON = GENERIC_SLICER + """
part = m.union(m.union(m.cube(10, 10, 2), moved(10, 4, 0, m.cube(6, 0.3, 2))), moved(0, 0, 4, m.cube(10, 10, 1)))
result = f.run([s.Brush(part, 0)], "part.gcode")
assert result.endswith("part.gcode"), result
del f
s.Application.dispose()
"""

WARNED_SCENE = """set_service("FilamentSlicer")
set_setting_value("printer", "Generic")
emit(union{translate(v(5, 5, 1, 0)) * cube(v(10, 10, 2, 0)), translate(v(13, 4.15, 1, 0)) * cube(v(6, 0.3, 2, 0)),
           translate(v(5, 5, 4.5, 0)) * cube(v(10, 10, 1, 0))}, 0)
run_service("part.gcode")
"""


@pytest.mark.parametrize("way", ["python", "command line"])
def test_the_runs_warnings_are_told_once(tmp_path, way):
    env, _ = prepared(tmp_path)
    if way == "python":
        command = [str(VENV_PYTHON), "-c", textwrap.dedent(WARNED_PYTHON)]
    else:
        (tmp_path / "scene.lua").write_text(WARNED_SCENE)
        command = [str(VENV_PYTHON), "-m", "zizadovi", "--service", "scene.lua"]
    r = subprocess.run(command, cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    output = r.stdout + r.stderr
    assert r.returncode == 0, output
    assert (tmp_path / "part.gcode").exists()
    for words in ("Walls narrower than 0.36 mm", "would be printed over the empty layer"):
        assert told(output, words) == 1, (words, output)
    if way == "python":
        # One warning of the run, holding both.
        assert told(output, "UserWarning: Walls narrower than 0.36 mm") == 1, output
    else:
        assert told(output, "[warning] Walls narrower than 0.36 mm") == 1, output


# Notices of settings files and printer scripts, each told once where it
# arises, and a refused selection changing nothing. (case, what the case
# writes into the scratch folder, the scene, the text told, what must not be
# told at all.)
def broken_user_file(tmp_path):
    folder = user_folder(tmp_path)
    (folder / "korvan_settings.txt").write_text("last_used_printers Generic\n")
    (folder / "settings_Generic.lua").write_text('printer = "Generic"\nprint_speed_mm_per_sec = 0/0\n')
    return "setting 'print_speed_mm_per_sec' must be a finite number, not nan"


def refused_features(tmp_path):
    assets = bundled_assets(tmp_path)
    printer_copy(assets, "Generic", "Mine", features="\nnozzle_diameter_mm = -1\n")
    return "setting 'nozzle_diameter_mm_0' must be above 0, not -1"


ONCE = [
    ("your broken settings file", broken_user_file,
     'set_service("FilamentSlicer")\nset_setting_value("printer", "Generic")\n', ["it did not load"],
     ["mend or delete it", "is kept as it is"]),
    ("a refused features.lua value", refused_features,
     'set_service("FilamentSlicer")\nset_setting_value("printer", "Mine")\n', ["custom settings file not loaded"],
     ["error loading printer profile Mine"]),
]


@pytest.mark.parametrize("case", [c[0] for c in ONCE])
def test_a_settings_files_or_scripts_refusal_is_told_once_with_its_error(tmp_path, case):
    _, prepare, scene, never, once = next(c for c in ONCE if c[0] == case)
    cause = prepare(tmp_path)
    (tmp_path / "scene.lua").write_text(scene)
    args = ["--service", "scene.lua"]
    if (tmp_path / "assets").exists():
        env = scratch_env(tmp_path)
        # The command line finds the printers of the package; a printer of
        # one's own is reached through Python with its asset folder.
        job = textwrap.dedent(f"""
            import zizadovi.slicer as s
            app = s.Application(root_asset_dir={str(tmp_path / 'assets')!r})
            f = s.FilamentSlicer(app)
            try:
                f.set_setting_value("printer", "Mine")
            except s.Fatal as e:
                print("ERROR " + str(e))
            del f
            s.Application.dispose()
            """)
        r = subprocess.run([str(VENV_PYTHON), "-c", job], cwd=tmp_path, env=env, capture_output=True, text=True,
                           timeout=300)
    else:
        r = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", *args], cwd=tmp_path, env=scratch_env(tmp_path),
                           capture_output=True, text=True, timeout=300)
    output = r.stdout + r.stderr
    assert told(output, cause) == 1, output[-5000:]
    for text in once:
        assert told(output, text) == 1, (text, output[-5000:])
    for text in never:
        assert told(output, text) == 0, (text, output[-5000:])


CLAMP_JOB = """
import warnings
import zizadovi.slicer as s, zizadovi.modeler as m
import slicer_testing as t
app = s.Application(root_asset_dir={assets!r})
f = s.FilamentSlicer(app)
f.set_setting_value("printer", "Generic")
f.set_setting_value("print_speed_mm_per_sec", 33)
def state():
    values = t.settings_states(f)
    return values["printer"].decode(), values["print_speed_mm_per_sec"].decode()
warnings.simplefilter("error")
for attempt in (1, 2):
    try:
        f.set_setting_value("printer", "Fast")
        print("SELECTED", attempt)
    except UserWarning as w:
        print("RAISED", attempt, str(w))
    print("STATE", attempt, *state())
warnings.simplefilter("ignore")
f.set_setting_value("printer", "Fast")
print("STATE 3", *state())
del f
s.Application.dispose()
"""


def test_a_clamp_a_printers_script_makes_raised_as_an_error_leaves_the_earlier_printer(tmp_path):
    assets = bundled_assets(tmp_path)
    printer_copy(assets, "Generic", "Fast", features="\nprint_speed_mm_per_sec = 100000\n")
    env = scratch_env(tmp_path)
    env["PYTHONPATH"] = os.pathsep.join([env.get("PYTHONPATH", ""), str(TESTS)])
    r = subprocess.run([str(VENV_PYTHON), "-c", CLAMP_JOB.format(assets=str(assets))], cwd=tmp_path, env=env,
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    lines = [line for line in r.stdout.splitlines() if line.split(" ")[0] in ("SELECTED", "RAISED", "STATE")]
    clamp = "setting 'print_speed_mm_per_sec': 100000 is above the maximum 10000, which is used"
    # Refused each time, as a refused value is: the earlier printer and values stay.
    assert lines[0].startswith("RAISED 1 ") and clamp in lines[0], lines
    assert lines[1] == "STATE 1 Generic 33", lines
    assert lines[2].startswith("RAISED 2 ") and clamp in lines[2], lines
    assert lines[3] == "STATE 2 Generic 33", lines
    assert lines[4] == "STATE 3 Fast 10000", lines


# A byte-order mark before a Lua settings file (as some editors save it), from
# a scene's load_settings and as your settings for a printer.
@pytest.mark.parametrize("door", ["load_settings", "your settings"])
def test_a_lua_settings_file_with_a_byte_order_mark_is_read(tmp_path, door):
    text = b"\xef\xbb\xbfprinter = \"Generic\"\nprint_speed_mm_per_sec = 37\n"
    if door == "load_settings":
        (tmp_path / "bom.lua").write_bytes(text)
        scene = ("set_service('FilamentSlicer')\nload_settings('bom.lua')\n"
                 "emit(cube(v(10, 10, 2, 0)), 0)\nrun_service('out.gcode')\n")
    else:
        (user_folder(tmp_path) / "settings_Generic.lua").write_bytes(text)
        scene = ("set_service('FilamentSlicer')\nset_setting_value('printer', 'Generic')\n"
                 "emit(cube(v(10, 10, 2, 0)), 0)\nrun_service('out.gcode')\n")
    r, out = run_service(tmp_path, scene)
    assert r.returncode == 0, out[-3000:]
    assert "\n; print_speed_mm_per_sec : \t37\n" in (tmp_path / "out.gcode").read_text()
    assert "error executing" not in out and "\\xef" not in out


# A scene saved with a byte-order mark runs, its lines counted as written (the
# error of its third line names line 3), also when its first line is a "#!"
# line, which is read past as before.
@pytest.mark.parametrize("first", ["", "#!/usr/bin/env zizadovi\n"])
def test_a_scene_file_with_a_byte_order_mark_runs(tmp_path, first):
    body = (first + "set_service('FilamentSlicer')\n"
            "emit(cube(v(10, 10, 2, 0)), 0)\nrun_service('out.gcode')\n")
    script = tmp_path / "job.lua"
    script.write_bytes(b"\xef\xbb\xbf" + body.encode())
    r = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", "--service", str(script)], cwd=tmp_path,
                       env=scratch_env(tmp_path), capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, (r.stdout + r.stderr)[-3000:]
    assert (tmp_path / "out.gcode").stat().st_size > 0
    lines = first.count("\n")
    script.write_bytes(b"\xef\xbb\xbf" + (first + "local a = 1\nlocal b = 2\nerror('third')\n").encode())
    r = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", "--service", str(script)], cwd=tmp_path,
                       env=scratch_env(tmp_path), capture_output=True, text=True, timeout=300)
    out = r.stdout + r.stderr
    assert r.returncode == 1 and f"job.lua:{lines + 3}: third" in out, out[-3000:]
    assert "\\xef" not in out and "\u00ef" not in out, out[-3000:]


# An XML settings file declared ISO-8859-1: its "é" reaches the G-code's
# settings block as "é" (in UTF-8).
def test_an_iso_8859_1_settings_file_keeps_its_characters_into_the_gcode(tmp_path):
    (tmp_path / "latin1.xml").write_bytes(b'<?xml version="1.0" encoding="ISO-8859-1"?>\n<printer value="Generic"/>\n'
                                          b'<optizor_image_field_0 value="caf\xe9&#233;"/>\n')
    r, out = run_service(tmp_path, "set_service('FilamentSlicer')\nload_settings('latin1.xml')\n"
                                   "emit(cube(v(10, 10, 2, 0)), 0)\nrun_service('out.gcode')\n")
    assert r.returncode == 0, out[-3000:]
    assert "\n; optizor_image_field_0 : \tcaf\u00e9\u00e9\n" in (tmp_path / "out.gcode").read_text(encoding="utf-8")


# ---- The newcomer's path, each message once with its cause ----------------------

NEWCOMER_PYTHON = GENERIC_SLICER + """
with open("results.txt", "w") as out:
    # A part smaller than the nozzle, then a block with a fin one layer high.
    out.write("tiny " + f.run([s.Brush(m.cube(0.1, 0.1, 1), 0)], "tiny.gcode") + "\\n")
    part = m.union(m.cube(10, 10, 2), moved(10, 4, 1.5, m.cube(6, 0.3, 0.2)))
    out.write("fin " + f.run([s.Brush(part, 0)], "fin.gcode") + "\\n")
del f
s.Application.dispose()
"""

NOTHING = "Nothing to print: the part is smaller than the nozzle"


def run_for_results(tmp_path, job):
    """Runs the Python job (which writes "name result" lines to results.txt)
    with an unwritable preferences file; returns (process, output, results)."""
    env, _ = prepared(tmp_path)
    r = subprocess.run([str(VENV_PYTHON), "-c", job], cwd=tmp_path, env=env, capture_output=True, text=True,
                       timeout=300)
    output = r.stdout + r.stderr
    assert r.returncode == 0, output[-5000:]
    results = dict(line.split(" ", 1) for line in (tmp_path / "results.txt").read_text().splitlines())
    return r, output, results


def test_from_python_nothing_to_print_is_returned_and_warned_once_and_a_one_layer_wall_is_named_as_one(tmp_path):
    r, output, results = run_for_results(tmp_path, NEWCOMER_PYTHON)
    assert results["tiny"] == NOTHING
    assert results["fin"] == str(tmp_path / "fin.gcode")
    # Returned and warned, not printed on standard output as well.
    assert told(output, NOTHING) == 1 and told(r.stderr, "UserWarning: " + NOTHING) == 1, output[-5000:]
    assert NOTHING not in r.stdout
    assert not (tmp_path / "tiny.gcode").exists()
    # The wall left out on one layer: "on layer 8.", not "on layers 8.".
    [wall] = [line for line in output.splitlines() if "Walls narrower than" in line]
    assert " wide, on layer 8. " in wall and "on layers" not in wall, wall


def test_from_the_command_line_nothing_to_print_is_the_scenes_error_once(tmp_path):
    env, _ = prepared(tmp_path)
    (tmp_path / "scene.lua").write_text('set_service("FilamentSlicer")\nset_setting_value("printer", "Generic")\n'
                                        'emit(cube(v(0.1, 0.1, 1, 0)), 0)\nrun_service("tiny.gcode")\n')
    r = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", "--service", "scene.lua"], cwd=tmp_path, env=env,
                       capture_output=True, text=True, timeout=300)
    output = r.stdout + r.stderr
    assert r.returncode == 1, output[-5000:]
    assert told(output, NOTHING) == 1 and "[run_service] " + NOTHING in r.stderr, output[-5000:]


# A scene's name holding a line end and a terminal's escape: every message
# that names it shows them escaped.
def test_a_scene_name_with_control_characters_is_shown_escaped(tmp_path):
    name = "sc\nene\x1b[31m.lua"
    shown = "sc\\nene\\x1b[31m.lua"
    (tmp_path / name).write_text('set_service("FilamentSlicer")\nerror("boom")\n')
    r = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", "--service", name], cwd=tmp_path,
                       env=scratch_env(tmp_path), capture_output=True, text=True, timeout=300)
    output = r.stdout + r.stderr
    assert r.returncode == 1, output[-5000:]
    assert "\x1b[31m" not in output and "sc\nene" not in output, output[-3000:]
    for line in (f"[Application::load] loading LUA file {shown}", f"{shown}, line 2:", f"{shown}:2: boom",
                 f"[Application::load] file {shown} not loaded: its script failed at line 2"):
        assert told(output, line) == 1, (line, output[-3000:])
    missing = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", "--service", "no\nsuch.lua"], cwd=tmp_path,
                             env=scratch_env(tmp_path), capture_output=True, text=True, timeout=300)
    assert missing.returncode == 1
    assert "[FATAL] script file 'no\\nsuch.lua' does not exist" in missing.stderr, missing.stderr[-3000:]


@pytest.mark.parametrize("args", [["--frobnicate"], ["--frobnicate", "--service", "scene.lua"],
                                  ["--service", "scene.lua", "--frobnicate"], ["-z", "scene.lua"]])
def test_an_unknown_option_is_named_not_the_scene(tmp_path, args):
    (tmp_path / "scene.lua").write_text('set_service("FilamentSlicer")\n')
    r = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", *args], cwd=tmp_path, env=scratch_env(tmp_path),
                       capture_output=True, text=True, timeout=300)
    option = next(a for a in args if a not in ("--service", "scene.lua"))
    assert r.returncode == 1, r.stdout + r.stderr
    assert f"PARSE ERROR: Argument: {option}\n" in r.stderr, r.stderr[-3000:]
    assert "Argument: scene.lua" not in r.stderr and "unknown file extension" not in r.stderr


def test_the_version_is_one_on_the_command_line_and_in_the_gcode(tmp_path):
    version = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", "--version"], cwd=tmp_path,
                             env=scratch_env(tmp_path), capture_output=True, text=True, timeout=300)
    assert version.returncode == 0, version.stderr[-3000:]
    [said] = [line.split(" version: ", 1)[1] for line in version.stdout.splitlines() if " version: " in line]
    r, out = run_service(tmp_path, "set_service('FilamentSlicer')\nset_setting_value('printer', 'Generic')\n"
                                   "emit(cube(v(10, 10, 2, 0)), 0)\nrun_service('out.gcode')\n")
    assert r.returncode == 0, out[-3000:]
    gcode = (tmp_path / "out.gcode").read_text()
    assert gcode.startswith(f"; Korvan {said}, printer Generic\n"), gcode[:500]
    assert said == "2.5.4-beta3"


# ---- Refusals told once, with their cause -----------------------------------------

CONE_AND_PLATE = GENERIC_SLICER + """
with open("results.txt", "w") as out:
    out.write("cone " + f.run([s.Brush(m.cone(0, 3, 10), 0)], "cone.gcode") + "\\n")
    out.write("plate " + f.run([s.Brush(m.cube(213, 100, 0.095), 0)], "plate.gcode") + "\\n")
del f
s.Application.dispose()
"""


# A cone on its tip stands on nothing: the refusal says so once (returned and
# warned), not as a warning of its own besides. A plate 0.095 mm thick under
# layers of 0.2 mm is refused as thinner than a layer, naming its thickness,
# before the slicing starts.
def test_a_cone_on_its_tip_and_a_plate_thinner_than_a_layer_are_refused_once_with_their_cause(tmp_path):
    _, output, results = run_for_results(tmp_path, CONE_AND_PLATE)
    assert results["cone"].startswith("Nothing to print: layer 3 would be printed over the empty layer 2: "), results
    for sentence in ("would be printed over the empty layer 2", "Walls narrower than 0.36 mm"):
        # Once in the warning, once in what run returned (written to the file).
        assert told(output, sentence) == 1, (sentence, output[-5000:])
    assert results["plate"] == ("Nothing to print: the part is 0.095 mm thick, thinner than a layer: its first "
                                "layer (0.2 mm) is cut at its middle height, 0.1 mm above the part's bottom")
    assert told(output, "the part is 0.095 mm thick, thinner than a layer") == 1, output[-5000:]
    assert "smaller than the nozzle" not in output
    # Refused before the slicing: the plate is never sliced.
    assert told(output, "slicing for printer 'Generic'") == 1, output[-5000:]
    assert not (tmp_path / "cone.gcode").exists() and not (tmp_path / "plate.gcode").exists()


# The usage that a parse error shows names the program as it is run.
def test_the_usage_names_the_program(tmp_path):
    r = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", "--frobnicate", "scene.lua"], cwd=tmp_path,
                       env=scratch_env(tmp_path), capture_output=True, text=True, timeout=300)
    assert r.returncode == 1, r.stdout + r.stderr
    assert "PARSE ERROR: Argument: --frobnicate\n" in r.stderr, r.stderr
    assert "   python -m zizadovi  [--memory_limit <MB>]" in r.stderr or "python -m zizadovi " in r.stderr, r.stderr
    assert "For complete USAGE and HELP type: \n   python -m zizadovi --help" in r.stderr, r.stderr
    assert "not_set_yet" not in r.stderr
    help_text = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", "--help"], cwd=tmp_path,
                               env=scratch_env(tmp_path), capture_output=True, text=True, timeout=300)
    assert "python -m zizadovi " in help_text.stdout and "not_set_yet" not in help_text.stdout, help_text.stdout


# A failing callback of a printer whose folder has a long path: its error
# names printer.lua by its whole path, not cut to its last bytes.
def test_a_printer_callbacks_error_names_its_whole_path(tmp_path):
    assets = bundled_assets(tmp_path / ("a-folder-with-a-long-name-" * 3))
    folder = printer_copy(assets, "Generic", "Mine",
                          printer_lua=lambda text: text.replace("function header(", "function header(...)\n"
                                                                "  error('boom in header')\nend\nfunction unused(", 1))
    job = textwrap.dedent(f"""
        import zizadovi.slicer as s, zizadovi.modeler as m
        app = s.Application(root_asset_dir={str(assets)!r})
        f = s.FilamentSlicer(app)
        f.set_setting_value("printer", "Mine")
        print("RESULT " + f.run([s.Brush(m.cube(10, 10, 2), 0)], "out.gcode"))
        del f
        s.Application.dispose()
        """)
    r = subprocess.run([str(VENV_PYTHON), "-c", job], cwd=tmp_path, env=scratch_env(tmp_path), capture_output=True,
                       text=True, timeout=300)
    output = r.stdout + r.stderr
    assert r.returncode == 0, output[-5000:]
    [result] = [line for line in r.stdout.splitlines() if line.startswith("RESULT ")]
    assert f"{folder / 'printer.lua'}:" in result and "boom in header" in result, result
    assert "..." not in result, result
