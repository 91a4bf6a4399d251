"""A broken shell beside a closed one is printed whole. One triangle file holds
a closed 2 mm cube and a 40 mm cube with one defect as exports leave them (a
triangle missing from the top, the bottom or a side, a face flipped, a facet
written twice, a corner lying on another triangle's edge): the tight box spans
both cubes, `slice` gives 200 layers of 0.2 mm and `run`, and a Lua scene run
as a service, print the whole 40 mm and the small cube beside it. The broken
cube alone is printed whole too. The box also holds cylinders of 24 to 192
sides with a triangle missing and a cube beside them.

Round parts written with a defect print as their closed meshes do: a
cylinder without a top triangle beside a cube, an hourglass whose 0.3 mm
waist joins two cones, pegs of 1 and 6 mm without their top caps, a spiral
tube of a 0.34 mm wall (refused as too thin, as the closed tube is). The discrete slicer, which draws the mesh, refuses a
mesh with an open piece, or with cubes sharing a face written opposite ways,
naming it rather than print part of it."""
import math
import re
import subprocess
import sys

import pytest

import cad_meshes as cm
from gcode_safety import GCodeFile, check
from test_application import run_case, scratch_env
from test_gcode_safety import SHAPES
from test_what_encloses_volume import LUA_SCENE, write_stl

# The cube's faces as quads of corner numbers (x bit 0, y bit 1, z bit 2),
# outward; the top is the second.
QUADS = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
TOP, SIDE = 2, 4  # a triangle of the top, one of the front


def cube(x0, y0, z0, side):
    def corner(k):
        return (x0 + side * (k & 1), y0 + side * ((k >> 1) & 1), z0 + side * ((k >> 2) & 1))

    return [[corner(k) for k in tri] for q in QUADS for tri in ((q[0], q[1], q[2]), (q[0], q[2], q[3]))]


def t_junction(tris):
    """The top's first triangle split at the middle of its edge along the
    cube's rim: the side across that edge keeps it whole."""
    a, b, c = tris[TOP]
    m = tuple((p + q) / 2 for p, q in zip(a, b))
    return tris[:TOP] + [[a, m, c], [m, b, c]] + tris[TOP + 1:]


DEFECTS = {
    "top triangle missing": lambda t: t[:TOP] + t[TOP + 1:],
    "bottom triangle missing": lambda t: t[1:],
    "side triangle missing": lambda t: t[:SIDE] + t[SIDE + 1:],
    "flipped face": lambda t: t[:TOP] + [t[TOP][::-1]] + t[TOP + 1:],
    "duplicated facet": lambda t: t + [t[TOP]],
    "T-junction": t_junction,
}
SMALL = cube(45, 0, 0, 2)
# Both cubes: (0, 0, 0) to (47, 40, 40).
SPAN = (0.0, 0.0, 0.0, 47.0, 40.0, 40.0)


def files(folder):
    out = {}
    for k, (name, defect) in enumerate(DEFECTS.items()):
        out[name] = folder / f"broken_{k}.stl"
        write_stl(out[name], defect(cube(0, 0, 0, 40)) + SMALL)
    return out


@pytest.fixture(scope="module")
def python_runs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("broken_shells")
    named = {k: str(v) for k, v in files(folder).items()}
    code = SHAPES + f"FILES = {named!r}\n" + """
f = slicer('Generic')
f.set_setting_value('add_brim', False)
for k, (name, stl) in enumerate(FILES.items()):
    try:
        shape = m.load(stl)
        (_, tight) = f.get_processing_and_tight_boxes([s.Brush(shape, 0)])
        plan = f.get_slicing_plan(tight)
        slices = f.slice([s.Brush(shape, 0)], plan)
        r = run(f, [shape], f'broken_{k}.gcode')
        report(name=name, tight=[float(v) for v in (*tight[0], *tight[1])], slices=len(slices),
               filled=sum(1 for c in slices if len(c) > 0), **r)
    except Exception as e:
        report(name=name, error=repr(e), log=take())
del f
s.Application.dispose()
"""
    return {r["name"]: r for r in run_case(folder, code)}


def printed_span(path):
    """The box of the extruding moves' ends, and the number of layers that
    extrude."""
    g = GCodeFile(path)
    ends = [mv.end for mv in g.moves if mv.extruding]
    lo = [min(e[a] for e in ends) for a in range(3)]
    hi = [max(e[a] for e in ends) for a in range(3)]
    return lo, hi, len({mv.layer for mv in g.moves if mv.extruding})


def assert_whole(path):
    lo, hi, layers = printed_span(path)
    # 200 layers of 0.2 mm, the small cube 5 mm beside the large one, each
    # printed to its edge (within a line).
    assert layers == 200, (lo, hi, layers)
    assert abs(hi[2] - 40.0) < 1e-3, hi
    assert abs((hi[0] - lo[0]) - 47.0) < 0.5 and abs((hi[1] - lo[1]) - 40.0) < 0.5, (lo, hi)
    assert check(path) == []


@pytest.mark.parametrize("defect", sorted(DEFECTS))
def test_the_tight_box_spans_both_cubes(python_runs, defect):
    tight = python_runs[defect]["tight"]
    # Measured by drawing: within a pixel of the fit (47 / 256 mm) in x and y.
    for a in range(3):
        assert tight[a] <= SPAN[a] + 1e-4 and tight[a] > SPAN[a] - 0.2, tight
        assert tight[3 + a] >= SPAN[3 + a] - 1e-4 and tight[3 + a] < SPAN[3 + a] + 0.2, tight


@pytest.mark.parametrize("defect", sorted(DEFECTS))
def test_slice_gives_every_layer(python_runs, defect):
    r = python_runs[defect]
    assert r["slices"] in (200, 201) and r["filled"] == 200, r


@pytest.mark.parametrize("defect", sorted(DEFECTS))
def test_run_prints_the_whole_cube(python_runs, defect):
    r = python_runs[defect]
    assert r["result"] == r["path"] and r["written"], r
    assert_whole(r["path"])




@pytest.mark.parametrize("defect", ["top triangle missing", "side triangle missing", "flipped face", "T-junction"])
def test_a_lua_scene_prints_the_whole_cube(tmp_path, defect):
    stl = files(tmp_path)[defect]
    (tmp_path / "scene.lua").write_text(LUA_SCENE.format(stl=stl.name, out="print.gcode"))
    r = subprocess.run([sys.executable, "-m", "zizadovi", "--service", "scene.lua"], cwd=tmp_path,
                       env=scratch_env(tmp_path), capture_output=True, text=True, timeout=600)
    text = re.sub(r"\x1b\[[0-9;]*m", "", r.stdout + r.stderr)
    assert r.returncode == 0, text[-3000:]
    assert_whole(tmp_path / "print.gcode")


def cylinder(sides, radius, height):
    """A closed prism of 'sides' sides about the z axis, outward: per side a
    bottom and a top triangle from the axis, then two for the wall."""
    out = []
    for i in range(sides):
        a, b = 2 * math.pi * i / sides, 2 * math.pi * (i + 1) / sides
        p, q = (radius * math.cos(a), radius * math.sin(a)), (radius * math.cos(b), radius * math.sin(b))
        out += [[(0, 0, 0), (*q, 0), (*p, 0)], [(0, 0, height), (*p, height), (*q, height)],
                [(*p, 0), (*q, 0), (*q, height)], [(*p, 0), (*q, height), (*p, height)]]
    return out


def test_the_tight_box_spans_a_broken_cylinder_and_a_cube_beside_it(tmp_path):
    """Cylinders of 24 to 192 sides, a top or a wall triangle missing, beside
    a closed 2 mm cube: the box holds both (within a pixel of the fit)."""
    named = {}
    for sides in (24, 48, 96, 192):
        body = cylinder(sides, 15, 30)
        for where, k in (("top", 1), ("wall", 2)):
            path = tmp_path / f"cylinder_{sides}_{where}.stl"
            write_stl(path, body[:k] + body[k + 1:] + cube(20, 0, 0, 2))
            named[f"{sides} {where}"] = str(path)
    code = SHAPES + f"FILES = {named!r}\n" + """
f = slicer('Generic')
for name, stl in FILES.items():
    (_, tight) = f.get_processing_and_tight_boxes([s.Brush(m.load(stl), 0)])
    report(name=name, tight=[float(v) for v in (*tight[0], *tight[1])])
del f
s.Application.dispose()
"""
    reports = run_case(tmp_path, code)
    assert len(reports) == 8
    span = (-15.0, -15.0, 0.0, 22.0, 15.0, 30.0)
    for r in reports:
        tight = r["tight"]
        for a in range(3):
            assert span[a] - 0.1 < tight[a] <= span[a] + 1e-4, r
            assert span[3 + a] - 1e-4 <= tight[3 + a] < span[3 + a] + 0.1, r


def test_a_mesh_that_lays_nothing_leaves_the_tight_box_alone(tmp_path):
    """A file of one stray triangle, far from a closed cube in a brush of its
    own: it lays nothing, so the box is the cube's."""
    write_stl(tmp_path / "stray.stl", [((50, 50, 0), (51, 50, 0), (50, 51, 3))])
    write_stl(tmp_path / "cube.stl", cube(0, 0, 0, 10))
    code = SHAPES + """
f = slicer('Generic')
(_, tight) = f.get_processing_and_tight_boxes([s.Brush(m.load('cube.stl'), 0), s.Brush(m.load('stray.stl'), 0)])
report(tight=[float(v) for v in (*tight[0], *tight[1])])
del f
s.Application.dispose()
"""
    [r] = run_case(tmp_path, code)
    assert r["tight"] == pytest.approx([0, 0, 0, 10, 10, 10], abs=1e-4), r


@pytest.mark.parametrize("count", [3, 17])
def test_the_tight_box_spans_broken_meshes_in_many_brushes(tmp_path, count):
    """Broken 5 mm cubes (a top triangle missing) in brushes of their own, a
    row 12 mm apart: drawn one by one (3), or with the scene at once past 16
    of them (17); the box spans the row either way."""
    named = []
    for k in range(count):
        path = tmp_path / f"broken_{k}.stl"
        write_stl(path, DEFECTS["top triangle missing"](cube(12 * k, 0, 0, 5)))
        named.append(str(path))
    code = SHAPES + f"FILES = {named!r}\n" + """
f = slicer('Generic')
(_, tight) = f.get_processing_and_tight_boxes([s.Brush(m.load(stl), k) for k, stl in enumerate(FILES)])
report(tight=[float(v) for v in (*tight[0], *tight[1])])
del f
s.Application.dispose()
"""
    [r] = run_case(tmp_path, code)
    span = (0.0, 0.0, 0.0, 12.0 * (count - 1) + 5.0, 5.0, 5.0)
    for a in range(3):
        assert span[a] - 0.5 < r["tight"][a] <= span[a] + 1e-4, r
        assert span[3 + a] - 1e-4 <= r["tight"][3 + a] < span[3 + a] + 0.5, r


@pytest.fixture(scope="module")
def alone_runs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("broken_alone")
    named = {}
    for k, (name, defect) in enumerate(DEFECTS.items()):
        named[name] = str(folder / f"alone_{k}.stl")
        write_stl(named[name], defect(cube(0, 0, 0, 40)))
    code = SHAPES + f"FILES = {named!r}\n" + """
f = slicer('Generic')
f.set_setting_value('add_brim', False)
for k, (name, stl) in enumerate(FILES.items()):
    shape = m.load(stl)
    slices = f.slice([s.Brush(shape, 0)], f.get_slicing_plan(f.get_processing_and_tight_boxes([s.Brush(shape, 0)])[1]))
    r = run(f, [shape], f'alone_{k}.gcode')
    report(name=name, filled=sum(1 for c in slices if len(c) > 0), **r)
del f
s.Application.dispose()
"""
    return {r["name"]: r for r in run_case(folder, code)}


@pytest.mark.parametrize("defect", sorted(DEFECTS))
def test_a_broken_cube_alone_is_printed_whole(alone_runs, defect):
    r = alone_runs[defect]
    assert r["filled"] == 200, r
    assert r["result"] == r["path"] and r["written"] and r["warnings"] == [], r
    lo, hi, layers = printed_span(r["path"])
    assert layers == 200 and abs(hi[2] - 40.0) < 1e-3, (lo, hi, layers)
    assert abs((hi[0] - lo[0]) - 40.0) < 0.5 and abs((hi[1] - lo[1]) - 40.0) < 0.5, (lo, hi)
    assert check(r["path"]) == []


# A spiral of one wall: no infill, no covers.
SPIRAL = {"num_shells_0": 1, "infill_percentage_0": 0, "cover_thickness_top_mm_0": 0.0,
          "cover_thickness_bottom_mm_0": 0.0, "auto_spiralize": True}
ROUND_DEFECTS = {"missing triangle": cm.Mesh.without_a_triangle, "flipped triangle": cm.Mesh.with_a_triangle_flipped,
                 "facet twice": cm.Mesh.with_a_facet_twice, "T-junction": cm.Mesh.with_a_t_junction}


def hourglass(waist, half, sides=48):
    """Two cones of radius 5, each 'half' mm tall, meeting at a waist of
    'waist' mm."""
    base, neck = cm.polygon(0, 0, 5, sides), cm.polygon(0, 0, waist / 2, sides)
    mesh = cm.Mesh()
    mesh.cap(base, [], 0, False)
    mesh.wall(base, 0, neck, half)
    mesh.wall(neck, half, base, 2 * half)
    mesh.cap(base, [], 2 * half, True)
    return mesh


def tube(wall, sides=48):
    """A tube of radius 8, 5 mm tall."""
    mesh = cm.Mesh()
    mesh.prism(cm.polygon(0, 0, 8, sides), [cm.polygon(0, 0, 8 - wall, sides)], 0, 5)
    return mesh


def round_files(folder):
    """{case: (broken file, closed file, settings)}: the round parts as
    closed meshes and with their defect."""
    out = {}
    body = cylinder(48, 15, 30)
    closed, broken = folder / "cylinder.stl", folder / "cylinder_broken.stl"
    write_stl(closed, body + cube(20, 0, 0, 2))
    write_stl(broken, body[:1] + body[2:] + cube(20, 0, 0, 2))
    out["cylinder without a top triangle beside a cube"] = (broken, closed, {})
    for d in (1.0, 6.0):
        # A peg 5 mm tall without its top cap (only the cap's triangles
        # close it).
        ring = cm.polygon(0, 0, d / 2, 48)
        peg = cm.Mesh()
        peg.cap(ring, [], 0, False)
        peg.wall(ring, 0, ring, 5)
        closed, broken = folder / f"peg_{d}.stl", folder / f"peg_{d}_broken.stl"
        cm.write_stl(broken, [peg])
        peg.cap(ring, [], 5, True)
        cm.write_stl(closed, [peg])
        out[f"peg of {d} mm without its top cap"] = (broken, closed, {})
    parts = {"hourglass of a 0.3 mm waist": (hourglass(0.3, 10), {}),
             "spiral tube of a 0.34 mm wall": (tube(0.34), SPIRAL)}
    for name, (mesh, settings) in parts.items():
        for defect, make in ROUND_DEFECTS.items():
            closed, broken = folder / f"{len(out)}_closed.stl", folder / f"{len(out)}_broken.stl"
            cm.write_stl(closed, [mesh])
            cm.write_stl(broken, [make(mesh)])
            out[f"{name}, {defect}"] = (broken, closed, settings)
    return out


@pytest.fixture(scope="module")
def round_runs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("broken_round")
    named = {k: (str(b), str(c), st) for k, (b, c, st) in round_files(folder).items()}
    code = SHAPES + f"FILES = {named!r}\n" + """
for k, (name, (broken, closed, settings)) in enumerate(FILES.items()):
    f = slicer('Generic')
    f.set_setting_value('add_brim', False)
    for key, value in settings.items():
        f.set_setting_value(key, value)
    report(name=name, broken=run(f, [m.load(broken)], f'broken_{k}.gcode'),
           closed=run(f, [m.load(closed)], f'closed_{k}.gcode'))
    del f
s.Application.dispose()
"""
    return {r["name"]: r for r in run_case(folder, code)}


ROUND_CASES = ["cylinder without a top triangle beside a cube", "peg of 1.0 mm without its top cap",
               "peg of 6.0 mm without its top cap"] + [
    f"{name}, {defect}" for name in ("hourglass of a 0.3 mm waist", "spiral tube of a 0.34 mm wall")
    for defect in ("missing triangle", "flipped triangle", "facet twice", "T-junction")]


@pytest.mark.parametrize("case", ROUND_CASES)
def test_a_broken_round_part_prints_as_its_closed_mesh(round_runs, case):
    r = round_runs[case]
    broken, closed = r["broken"], r["closed"]
    if closed["result"] != closed["path"]:
        # Refused: the broken mesh is refused alike, and nothing is written.
        assert broken["result"] == closed["result"] and not broken["written"], r
        return
    assert broken["result"] == broken["path"] and broken["warnings"] == [], r
    (blo, bhi, blayers), (clo, chi, clayers) = printed_span(broken["path"]), printed_span(closed["path"])
    assert blayers == clayers, (blayers, clayers)
    for a in range(3):
        assert abs(blo[a] - clo[a]) < 0.3 and abs(bhi[a] - chi[a]) < 0.3, (a, blo, bhi, clo, chi)


# Closed, but drawn half, beside the small cube (their volumes do not
# cancel): an equal cube sharing the +x face, or 10 mm apart, written inside
# out, or the cube itself inside out (drawing found only what faced the way
# of the sum).
DRAWN_HALF = {"a cube inside out sharing a face": lambda t: t + [tri[::-1] for tri in cube(40, 0, 0, 40)],
              "a cube inside out apart": lambda t: t + [tri[::-1] for tri in cube(0, 50, 0, 40)],
              "the cube inside out beside the small one": lambda t: [tri[::-1] for tri in t]}


@pytest.fixture(scope="module")
def discrete_runs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("broken_discrete")
    named = {"closed": str(folder / "closed.stl")}
    write_stl(named["closed"], cube(0, 0, 0, 40))
    for k, (name, defect) in enumerate({**DEFECTS, **DRAWN_HALF}.items()):
        named[name] = str(folder / f"discrete_{k}.stl")
        write_stl(named[name], defect(cube(0, 0, 0, 40)) + SMALL)
    code = SHAPES + f"FILES = {named!r}\n" + """
f = slicer('Generic')
f.set_setting_value('add_brim', False)
f.set_setting_value('slicing_algorithm', 1)
for k, (name, stl) in enumerate(FILES.items()):
    shape = m.load(stl)
    try:
        f.slice([s.Brush(shape, 0)], f.get_slicing_plan(f.get_processing_and_tight_boxes([s.Brush(shape, 0)])[1]))
        sliced = None
    except Exception as e:
        sliced = str(e)
    report(name=name, stl=stl, sliced=sliced, **run(f, [shape], f'discrete_{k}.gcode'))
del f
s.Application.dispose()
"""
    return {r["name"]: r for r in run_case(folder, code)}


def test_the_discrete_slicer_prints_a_closed_cube(discrete_runs):
    r = discrete_runs["closed"]
    assert r["sliced"] is None and r["result"] == r["path"], r
    assert printed_span(r["path"])[2] == 200


@pytest.mark.parametrize("defect", sorted(DEFECTS) + sorted(DRAWN_HALF))
def test_the_discrete_slicer_refuses_a_broken_mesh_naming_it(discrete_runs, defect):
    """Drawing a mesh with an open piece, or with solids sharing a face that
    face opposite ways, may lose whole layers of it: the discrete slicer
    refuses it, naming the file, from run and slice alike; nothing is
    written."""
    r = discrete_runs[defect]
    text = (f"The mesh '{r['stl']}' is not closed (a triangle missing, turned or written twice, or a corner on "
            "another triangle's edge): the discrete slicer cannot print it whole. Choose the 'Auto select' or "
            "'Polygonal' slicing algorithm, or repair the mesh.")
    assert r["result"] == text and not r["written"], r
    assert r["sliced"] == text, r
