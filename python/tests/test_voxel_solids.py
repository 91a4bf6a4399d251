"""A voxel volume (`to_voxel_solid` in a Lua scene) lies where its source
lies: its measured box and volume are the source's, and its G-code has the
plain source's layers and walls; parts two voxels apart print apart, and a
plate one voxel thick beside a taller part prints on the plain plate's layers. (The
volumes of every kind of source are measured in the GL tests of the voxel
functions.)"""
import re
import subprocess

import pytest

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


GCODE_SCENE = """
set_service("FilamentSlicer")
set_setting_value("printer", "Generic")
set_setting_value("z_layer_height_mm", 0.2)
-- A plate and a slab 1 mm above it, the slab held by a pillar 1 mm beside
-- the plate: faces inside the volume's box and gaps of two voxels.
local plate = translate(v(0,0,1,0)) * cube(v(10,10,2,0))
local slab = translate(v(1,0,4,0)) * cube(v(12,10,2,0))
local pillar = translate(v(6.5,0,1.5,0)) * cube(v(1,10,3,0))
local parts = union{plate, slab, pillar}
emit(parts, 0)
run_service("parts_plain.gcode")
clear_brush(0)
emit(to_voxel_solid(parts, 0.5), 0)
run_service("parts_voxels.gcode")
clear_brush(0)
-- A 10 x 10 x 0.5 mm plate (z -0.25 to 0.25) joined to a 6 mm post (z -2 to
-- 4) whose box lays the voxels: the plate's faces lie on the centres of two
-- layers of voxels.
local plate = union{cube(v(10,10,0.5,0)), translate(v(5,0,1,0)) * cube(v(2,2,6,0))}
emit(plate, 0)
run_service("plate_plain.gcode")
clear_brush(0)
emit(to_voxel_solid(plate, 0.5), 0)
run_service("plate_voxels.gcode")
clear_brush(0)
-- An 8.6 mm block as an implicit solid, voxelised at 1 mm.
local block = "float solid(vec3 p){ vec3 q = abs(p - vec3(0.0, 0.0, 4.3)) - vec3(4.3); return max(q.x, max(q.y, q.z)); }"
emit(translate(v(0,0,4.3,0)) * cube(v(8.6,8.6,8.6,0)), 0)
run_service("block_plain.gcode")
clear_brush(0)
emit(to_voxel_solid(implicit(v(-4.3,-4.3,0,0), v(4.3,4.3,8.6,0), block, 0.1, true), 1.0), 0)
run_service("block_voxels.gcode")
"""


@pytest.fixture(scope="module")
def printed(tmp_path_factory):
    tmp_path = tmp_path_factory.mktemp("voxel_gcode")
    (tmp_path / "scene.lua").write_text(GCODE_SCENE)
    r = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", "--service", "scene.lua"], cwd=tmp_path,
                       env=scratch_env(tmp_path), capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, (r.stdout + r.stderr)[-3000:]
    return lambda name: extruded_layers(GCodeFile(tmp_path / name))


def test_the_plate_and_the_slab_of_a_voxel_volume_print_apart(printed):
    voxels = printed("parts_voxels.gcode")
    assert len(voxels) == len(printed("parts_plain.gcode")) == 25
    # (The first layer's skirt aside.)
    left = [min(x for mv in layer for x in (mv.start[0], mv.end[0])) for layer in voxels[1:]]
    # Layers 11 to 15 (z 2.2 to 3.0) print the pillar only (11 mm right of
    # the plate's left side), nothing over the plate.
    edge = min(left)
    assert all(x > edge + 10.5 for x in left[9:14]), left
    assert all(x < edge + 0.5 for x in left[:9] + left[14:]), left


def test_a_voxelised_implicit_block_prints_the_plain_blocks_layers(printed):
    plain = printed("block_plain.gcode")
    voxels = printed("block_voxels.gcode")
    assert len(plain) == len(voxels) == 43
    assert abs(x_span(voxels[20]) - x_span(plain[20])) <= 0.05, (x_span(voxels[20]), x_span(plain[20]))


def test_a_plate_one_voxel_thick_prints_on_the_plain_plates_layers(printed):
    plain = [x_span(layer) for layer in printed("plate_plain.gcode")[1:]]
    voxels = [x_span(layer) for layer in printed("plate_voxels.gcode")[1:]]
    # The layers at z 1.9 and 2.1 above the bed (mid-planes within the plate)
    # print the plate and the post, 11 mm across; the others the post alone.
    assert [i for i, x in enumerate(plain) if x > 10] == [8, 9], plain
    assert [i for i, x in enumerate(voxels) if x > 10] == [8, 9], voxels
    # Walls within half a voxel of the plain ones.
    assert len(voxels) == len(plain) and all(abs(x - y) <= 0.5 for x, y in zip(voxels, plain)), (voxels, plain)


def test_a_union_of_volumes_made_in_a_long_loop_is_let_go_whole(tmp_path):
    # Each union keeps the charges of the volumes it is made of, the last
    # union all of them: letting it go takes none of them apart within the
    # other.
    (tmp_path / "loop.lua").write_text(
        "local t = tex3d_r8f(4, 4, 4)\n"
        "local acc = to_voxel_solid(t, 1.0)\n"
        "for i = 1, 200000 do\n"
        "  acc = union{acc, to_voxel_solid(t, 1.0)}\n"
        "end\n"
        "acc = nil\n"
        "collectgarbage('collect')\n"
        "print('let go')\n"
        "emit(sphere(1), 0)\n"
    )
    r = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", "--memory_limit", "256", "loop.lua"], cwd=tmp_path,
                       env=scratch_env(tmp_path), capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stdout[-2000:] + r.stderr[-2000:]
    assert "[lua] let go" in r.stdout + r.stderr
