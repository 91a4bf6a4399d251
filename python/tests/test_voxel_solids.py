"""A voxel volume made from a shape (`to_voxel_solid` in a Lua scene) lies
where the shape lies: its measured box and volume are the shape's, and its
G-code has the plain shape's layers and walls."""
import re
import subprocess

from conftest import VENV_PYTHON
from gcode_safety import GCodeFile
from test_application import scratch_env

SCENE = """
set_service("FilamentSlicer")
set_setting_value("printer", "Generic")
set_setting_value("z_layer_height_mm", 0.2)
local plain = cube(v(10, 10, 10, 0))
local voxels = to_voxel_solid(plain, 0.5)
local b = bbox(voxels)
local lo, hi = b:min_corner(), b:max_corner()
print(string.format("box %.4f %.4f %.4f %.4f %.4f %.4f", lo.x, lo.y, lo.z, hi.x, hi.y, hi.z))
print(string.format("volume %.3f", volume_and_com(voxels)[1]))
emit(translate(v(0, 0, 5, 0)) * plain, 0)
run_service("plain.gcode")
clear_brush(0)
emit(translate(v(0, 0, 5, 0)) * voxels, 0)
run_service("voxels.gcode")
"""


def extruded_layers(g):
    layers = {}
    for mv in g.moves:
        if mv.extruding:
            layers.setdefault(mv.layer, []).append(mv)
    return [layers[k] for k in sorted(layers)]


def x_span(moves):
    xs = [x for mv in moves for x in (mv.start[0], mv.end[0])]
    return max(xs) - min(xs)


def test_a_voxel_cube_measures_and_prints_as_the_cube(tmp_path):
    (tmp_path / "scene.lua").write_text(SCENE)
    r = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", "--service", "scene.lua"], cwd=tmp_path,
                       env=scratch_env(tmp_path), capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, (r.stdout + r.stderr)[-3000:]
    printed = r.stdout + r.stderr
    box = [float(x) for x in re.search(r"^\[lua\] box (.*)$", printed, re.M).group(1).split()]
    for k in range(3):
        assert abs(box[k] + 5) <= 0.05 and abs(box[k + 3] - 5) <= 0.05, box
    volume = float(re.search(r"^\[lua\] volume (.*)$", printed, re.M).group(1))
    assert abs(volume - 1000) <= 20, volume

    plain = extruded_layers(GCodeFile(tmp_path / "plain.gcode"))
    voxels = extruded_layers(GCodeFile(tmp_path / "voxels.gcode"))
    assert len(plain) == 50
    assert len(voxels) == len(plain)
    # The outer wall of a middle layer spans the same width.
    assert abs(x_span(voxels[25]) - x_span(plain[25])) <= 0.05, (x_span(voxels[25]), x_span(plain[25]))
