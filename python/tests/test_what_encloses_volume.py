"""What a part is measured by: only what encloses volume. A triangle file of a
10 mm cube with a stray record more (a zero-filled record, as broken exports
write, a triangle 0.001 mm across at the origin, a needle of no area, or a
triangle written twice, once each way round) prints the cube centred on the bed, the same G-code as the file without the record,
whether the cube was modelled at x 250 mm (beyond the Generic 220 mm bed) or at
x 100 mm; from Python and from a Lua scene run as a service. A vertex no
triangle uses counts in neither measure: the cube with one 10 m away prints,
alone and with a hole cut in it, the same as without it."""
import pathlib
import re
import struct
import subprocess
import sys

import pytest

from gcode_safety import GCodeFile, check
from test_application import run_case, scratch_env
from test_gcode_safety import SHAPES

# The cube's twelve triangles, outward, as corner indices (x bit 0, y bit 1,
# z bit 2 of the corner's number).
QUADS = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]

STRAYS = {
    "zero-filled record": [[(0, 0, 0)] * 3],
    "0.001 mm triangle": [[(0, 0, 0), (0.001, 0, 0), (0, 0.001, 0)]],
    "needle": [[(0, 0, 0), (5, 0, 0), (10, 0, 0)]],
    # One triangle twice, wound both ways: its edges balance, it encloses nothing.
    "sheet with two sides": [[(0, 0, 0), (1, 0, 0), (0, 1, 0)], [(0, 0, 0), (0, 1, 0), (1, 0, 0)]],
}


def cube_triangles(x0, y0, z0, side=10.0):
    def corner(k):
        return (x0 + side * (k & 1), y0 + side * ((k >> 1) & 1), z0 + side * ((k >> 2) & 1))

    out = []
    for q in QUADS:
        for tri in ((q[0], q[1], q[2]), (q[0], q[2], q[3])):
            out.append([corner(k) for k in tri])
    return out


def folded_sheet(steps=1, size=40.0, height=2.0):
    """A size x size x height plate of which only the bottom, the top and the
    -y side are left: a sheet folded over. With steps > 1 the open sides of
    the bottom and the top are written in that many pieces each, so that the
    hole's rim has about 6 * steps corners (fanned faces)."""
    rim = [(0.0, 0.0), (size, 0.0)]
    rim += [(size, size * k / steps) for k in range(1, steps + 1)]
    rim += [(size - size * k / steps, size) for k in range(1, steps + 1)]
    rim += [(0.0, size - size * k / steps) for k in range(1, steps)]
    c = size / 2
    tris = []
    for i in range(len(rim)):
        (ax, ay), (bx, by) = rim[i], rim[(i + 1) % len(rim)]
        tris.append([(c, c, 0.0), (bx, by, 0.0), (ax, ay, 0.0)])
        tris.append([(c, c, height), (ax, ay, height), (bx, by, height)])
    tris += [[(0.0, 0.0, 0.0), (size, 0.0, 0.0), (size, 0.0, height)],
             [(0.0, 0.0, 0.0), (size, 0.0, height), (0.0, 0.0, height)]]
    return tris


def write_stl(path, triangles):
    """A binary triangle file; the normals left zero as many exporters do."""
    with open(path, "wb") as f:
        f.write(b"\0" * 80 + struct.pack("<I", len(triangles)))
        for tri in triangles:
            f.write(struct.pack("<3f", 0, 0, 0))
            for corner in tri:
                f.write(struct.pack("<3f", *corner))
            f.write(b"\0\0")


def cube_files(folder, x):
    """The plain cube at (x, 100, 0) and one file per stray, the stray's
    records last (and, for the zero-filled record, also first)."""
    cube = cube_triangles(x, 100, 0)
    files = {"plain": folder / f"cube_{x}.stl"}
    write_stl(files["plain"], cube)
    for k, (name, stray) in enumerate(STRAYS.items()):
        files[name] = folder / f"cube_{x}_{k}.stl"
        write_stl(files[name], cube + stray)
    files["zero-filled record first"] = folder / f"cube_{x}_first.stl"
    write_stl(files["zero-filled record first"], STRAYS["zero-filled record"] + cube)
    return files


def extrusion_centre(path):
    g = GCodeFile(path)
    xs = [c for mv in g.moves if mv.extruding for c in (mv.start[0], mv.end[0])]
    ys = [c for mv in g.moves if mv.extruding for c in (mv.start[1], mv.end[1])]
    return (min(xs) + max(xs)) / 2, (min(ys) + max(ys)) / 2


@pytest.fixture(scope="module")
def python_runs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("stray_records")
    files = {x: cube_files(folder, x) for x in (250, 100)}
    named = {x: {k: str(v) for k, v in f.items()} for x, f in files.items()}
    code = SHAPES + f"FILES = {named!r}\n" + """
f = slicer('Generic')
f.set_setting_value('add_brim', False)
for x, named in FILES.items():
    for name, stl in named.items():
        r = run(f, [m.load(stl)], f'{x}_{name}.gcode'.replace(' ', '_'))
        report(x=x, name=name, **r)
# A vertex no triangle uses, 10 m away: alone and with a hole cut in it.
v = np.float32([[x, y, z] for z in (0, 10) for y in (0, 10) for x in (0, 10)])
t = np.uint32([[0, 2, 1], [1, 2, 3], [4, 5, 6], [5, 7, 6], [0, 1, 4], [1, 5, 4],
               [2, 6, 3], [3, 6, 7], [0, 4, 2], [2, 4, 6], [1, 3, 5], [3, 7, 5]])
far = np.vstack([v, np.float32([[10000, 0, 0]])])
hole = lambda: moved(5, 5, -1, m.cylinder(2, 12))
for name, shape in {'alone': lambda p: m.polyhedron(p, t),
                    'with a hole': lambda p: m.difference(m.polyhedron(p, t), hole())}.items():
    for vertex, points in (('plain', v), ('unused vertex', far)):
        r = run(f, [shape(points)], f'{name}_{vertex}.gcode'.replace(' ', '_'))
        report(x=None, name=f'{name}, {vertex}', **r)
del f
s.Application.dispose()
"""
    return run_case(folder, code)


def find(reports, x, name):
    [r] = [r for r in reports if r["x"] == x and r["name"] == name]
    return r


@pytest.mark.parametrize("x", [250, 100])
@pytest.mark.parametrize("stray", sorted(STRAYS) + ["zero-filled record first"])
def test_a_stray_record_leaves_the_cube_centred_and_its_gcode_unchanged(python_runs, x, stray):
    plain, other = find(python_runs, x, "plain"), find(python_runs, x, stray)
    for r in (plain, other):
        assert r["result"] == r["path"] and r["warnings"] == [], r
    assert pathlib.Path(other["path"]).read_bytes() == pathlib.Path(plain["path"]).read_bytes()
    cx, cy = extrusion_centre(plain["path"])
    assert abs(cx - 110) < 0.5 and abs(cy - 110) < 0.5, (cx, cy)
    assert check(plain["path"]) == []


@pytest.mark.parametrize("shape", ["alone", "with a hole"])
def test_a_vertex_no_triangle_uses_counts_in_neither_measure(python_runs, shape):
    plain, far = find(python_runs, None, f"{shape}, plain"), find(python_runs, None, f"{shape}, unused vertex")
    for r in (plain, far):
        assert r["result"] == r["path"] and r["warnings"] == [], r
    assert pathlib.Path(far["path"]).read_bytes() == pathlib.Path(plain["path"]).read_bytes()


LUA_SCENE = """\
set_service("FilamentSlicer")
set_setting_value("printer", "Generic")
set_setting_value("z_layer_height_mm", 0.2)
set_setting_value("add_brim", false)
emit(load("{stl}"), 0)
run_service("{out}")
"""


def test_a_lua_scene_prints_the_cube_with_a_stray_record_centred_as_without_it(tmp_path):
    files = cube_files(tmp_path, 250)
    written = {}
    for name in ["plain"] + sorted(STRAYS):
        out = f"print_{len(written)}.gcode"
        (tmp_path / "scene.lua").write_text(LUA_SCENE.format(stl=files[name].name, out=out))
        r = subprocess.run([sys.executable, "-m", "zizadovi", "--service", "scene.lua"], cwd=tmp_path,
                           env=scratch_env(tmp_path), capture_output=True, text=True, timeout=600)
        text = re.sub(r"\x1b\[[0-9;]*m", "", r.stdout + r.stderr)
        assert r.returncode == 0 and "exceeds" not in text, (name, text[-3000:])
        written[name] = (tmp_path / out).read_bytes()
    cx, cy = extrusion_centre(tmp_path / "print_0.gcode")
    assert abs(cx - 110) < 0.5 and abs(cy - 110) < 0.5, (cx, cy)
    assert check(tmp_path / "print_0.gcode") == []
    for name in STRAYS:
        assert written[name] == written["plain"], name
