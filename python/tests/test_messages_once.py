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

from conftest import VENV_PYTHON
from test_application import scratch_env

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
    assert result.startswith("Geometry exceeds bed size! ") and words in result, result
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
    [line] = [line for line in r.stderr.splitlines() if "Geometry exceeds bed size!" in line]
    assert line.startswith("[run_service] Geometry exceeds bed size! ") and words in line, output
    assert "scene.lua, line 6:\n" + line + "\n" in r.stderr, output
    assert told(output, line[len("[run_service] "):]) == 1, output
    assert not (tmp_path / "part.gcode").exists()
    assert told(output, save) == 1, output


# A block with a fin too thin to print (0.3 mm, one warning) and a plate
# floating above it (the layers over the empty ones are left out: another).
WARNED_PYTHON = """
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
