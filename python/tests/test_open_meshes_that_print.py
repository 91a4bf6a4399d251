"""Open meshes that still print, and those left out with a word. A plate or a
coin missing its top prints as the closed part, layer by layer; a cube whose
faces were written as separate patches a fraction of a micron to a hundredth
of a millimetre apart, or with its corners off by a few tenths of a micron,
prints as the cube. A mesh of loose triangles or open sheets beside a part
that prints is left out, and the run warns once, naming it."""
import math

import pytest

from gcode_safety import GCodeFile
from test_application import run_case
from test_gcode_safety import SHAPES
from test_what_encloses_volume import folded_sheet, write_stl


def prism(outline, z0, z1, top=True):
    """The prism over a counter-clockwise outline (star-shaped from its first
    corner), outward; without its top fan unless 'top'."""
    n = len(outline)
    lo = [(x, y, z0) for x, y in outline]
    hi = [(x, y, z1) for x, y in outline]
    tris = [[lo[0], lo[i + 1], lo[i]] for i in range(1, n - 1)]
    if top:
        tris += [[hi[0], hi[i], hi[i + 1]] for i in range(1, n - 1)]
    for i in range(n):
        j = (i + 1) % n
        tris += [[lo[i], lo[j], hi[j]], [lo[i], hi[j], hi[i]]]
    return tris


def rectangle(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def ring(cx, cy, r, sides):
    return [(cx + r * math.cos(2 * math.pi * k / sides), cy + r * math.sin(2 * math.pi * k / sides))
            for k in range(sides)]


def patches(gap):
    """The 10 mm cube's faces each moved out by gap / 2 along its normal."""
    out = []
    for a, b, c in prism(rectangle(0, 0, 10, 10), 0, 10):
        u = [b[k] - a[k] for k in range(3)]
        v = [c[k] - a[k] for k in range(3)]
        n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]
        d = [0.5 * gap * x / math.sqrt(sum(y * y for y in n)) for x in n]
        out.append([tuple(p[k] + d[k] for k in range(3)) for p in (a, b, c)])
    return out


def jittered(size):
    """The 10 mm cube with each triangle's corners moved by up to 'size' on
    every axis, differently at every corner."""
    out = []
    for t, tri in enumerate(prism(rectangle(0, 0, 10, 10), 0, 10)):
        out.append([tuple(p[k] + size * math.sin(7.1 * t + 3.3 * c + 1.7 * k) for k in range(3))
                    for c, p in enumerate(tri)])
    return out


TERRAIN = [[(x, y, 1 + 0.3 * math.sin(x + y)), (x + 2, y, 1 + 0.3 * math.sin(x + y + 2)),
            (x + 2, y + 2, 1 + 0.3 * math.sin(x + y + 4))] for x in range(0, 20, 2) for y in range(0, 20, 2)] + \
          [[(x, y, 1 + 0.3 * math.sin(x + y)), (x + 2, y + 2, 1 + 0.3 * math.sin(x + y + 4)),
            (x, y + 2, 1 + 0.3 * math.sin(x + y + 2))] for x in range(0, 20, 2) for y in range(0, 20, 2)]

CUBE = prism(rectangle(60, 0, 70, 10), 0, 10)
# (name, meshes of the scene, the closed meshes it should print as)
CASES = {
    "plate 2 mm": ([prism(rectangle(0, 0, 40, 40), 0, 2, top=False)], [prism(rectangle(0, 0, 40, 40), 0, 2)]),
    "plate 5 mm": ([prism(rectangle(0, 0, 40, 40), 0, 5, top=False)], [prism(rectangle(0, 0, 40, 40), 0, 5)]),
    "coin of 24 sides": ([prism(ring(20, 20, 15, 24), 0, 2, top=False)], [prism(ring(20, 20, 15, 24), 0, 2)]),
    "coin of 96 sides": ([prism(ring(20, 20, 15, 96), 0, 2, top=False)], [prism(ring(20, 20, 15, 96), 0, 2)]),
    **{f"patches {gap} mm apart": ([patches(gap)], [prism(rectangle(0, 0, 10, 10), 0, 10)])
       for gap in (0.0002, 0.001, 0.01)},
    **{f"corners off by {size} mm": ([jittered(size)], [prism(rectangle(0, 0, 10, 10), 0, 10)])
       for size in (9e-5, 3e-4)},
    "plate without top beside a cube": ([prism(rectangle(0, 0, 40, 40), 0, 2, top=False), CUBE],
                                        [prism(rectangle(0, 0, 40, 40), 0, 2), CUBE]),
    "terrain beside a cube": ([CUBE, TERRAIN], [CUBE]),
}


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("open")
    named = {}
    for k, (name, (meshes, closed)) in enumerate(CASES.items()):
        files = []
        for j, tris in enumerate(meshes + closed):
            files.append(f"case_{k}_{j}.stl")
            write_stl(folder / files[-1], tris)
        named[name] = (files[:len(meshes)], files[len(meshes):])
    code = SHAPES + f"FILES = {named!r}\n" + """
f = slicer('Generic')
f.set_setting_value('add_brim', False)
for k, (name, (meshes, closed)) in enumerate(FILES.items()):
    out = {'name': name}
    out['run'] = run(f, [m.load(x) for x in meshes], f'case_{k}.gcode')
    out['closed'] = run(f, [m.load(x) for x in closed], f'closed_{k}.gcode')
    take()
    report(**out)
del f
s.Application.dispose()
"""
    return {r["name"]: r for r in run_case(folder, code)}


def per_layer(path):
    fed = {}
    for mv in GCodeFile(path).moves:
        if mv.extruding:
            fed[mv.layer] = fed.get(mv.layer, 0.0) + mv.extruded
    return [fed[k] for k in sorted(fed)]


@pytest.mark.parametrize("name", [n for n in CASES if "beside" not in n])
def test_an_open_part_prints_as_the_closed_part(runs, name):
    r = runs[name]
    assert r["run"]["result"] == r["run"]["path"], r
    assert r["closed"]["result"] == r["closed"]["path"], r
    assert not [w for w in r["run"]["warnings"] if "encloses no volume" in w[1]], r
    layers, closed = per_layer(r["run"]["path"]), per_layer(r["closed"]["path"])
    assert len(layers) == len(closed) > 0
    assert layers == pytest.approx(closed, rel=0.01, abs=0.05), name


def test_a_mesh_that_lays_nothing_beside_a_part_is_left_out_with_a_warning(runs):
    """The terrain sheet beside a cube: the cube prints as alone, and one
    UserWarning names the sheet; the plate missing its top beside a cube
    prints with it, without that warning."""
    index = list(CASES).index("terrain beside a cube")
    r = runs["terrain beside a cube"]
    assert r["run"]["result"] == r["run"]["path"], r
    assert per_layer(r["run"]["path"]) == pytest.approx(per_layer(r["closed"]["path"]), abs=1e-4)
    told = [w for w in r["run"]["warnings"] if "encloses no volume" in w[1]]
    assert told == [["UserWarning", f"WARNING: the mesh 'case_{index}_1.stl' encloses no volume (its pieces are "
                                    "loose triangles, open sheets or closed pieces too thin or too small to print, "
                                    "which lay nothing): it is left out of the print."]], r
    plate = runs["plate without top beside a cube"]
    assert plate["run"]["result"] == plate["run"]["path"], plate
    assert not [w for w in plate["run"]["warnings"] if "encloses no volume" in w[1]], plate
    assert per_layer(plate["run"]["path"]) == pytest.approx(per_layer(plate["closed"]["path"]), rel=0.01, abs=0.05)


# A sheet folded over whose rim has too many corners to cap: it lays nothing.
FOLDED = folded_sheet(150)


@pytest.fixture(scope="module")
def left_out(tmp_path_factory):
    """A terrain sheet or a folded sheet with a cube: in a union, taken from
    the cube, sliced in stages or run; what each call warns of, and what it
    lays."""
    folder = tmp_path_factory.mktemp("left_out")
    for name, tris in (("cube.stl", CUBE), ("terrain.stl", TERRAIN), ("folded.stl", FOLDED)):
        write_stl(folder / name, tris)
    code = SHAPES + """
def signed(points):
    x, y = points[:, 0].astype(np.float64), points[:, 1].astype(np.float64)
    return 0.5 * (np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1)))

f = slicer('Generic')
f.set_setting_value('add_brim', False)
scenes = {
    'terrain taken from a cube': lambda: m.difference(m.load('cube.stl'), m.load('terrain.stl')),
    'terrain beside a cube': lambda: m.union(m.load('cube.stl'), m.load('terrain.stl')),
    'folded sheet beside a cube': lambda: m.union(m.load('cube.stl'), m.load('folded.stl')),
    'folded sheet taken from a cube': lambda: m.difference(m.load('cube.stl'), m.load('folded.stl')),
    'cube': lambda: m.load('cube.stl'),
}
for name, scene in scenes.items():
    brushes = [s.Brush(scene(), 0)]
    plan = s.UniformSlicingPlan(0.0, 10.0, 0.2)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter('always')
        sliced = f.slice(brushes, plan)
    take()
    out = {'name': name, 'sliced': [[w.category.__name__, str(w.message)] for w in caught],
           'areas': [sum(signed(c.get_points()) for c in sl) for sl in sliced]}
    out['run'] = run(f, [scene()], 'out.gcode')
    out['run_log'] = take()
    report(**out)
# Where slice's points lie: the cube's corners less the processing box's
# corner, for either slicer.
for algorithm in (0, 1):
    f.set_setting_value('slicing_algorithm', algorithm)
    brushes = [s.Brush(m.load('cube.stl'), 0)]
    (corner, _), _ = f.get_processing_and_tight_boxes(brushes)
    points = np.concatenate([c.get_points() for c in f.slice(brushes, s.UniformSlicingPlan(0.0, 10.0, 0.2))[20]])
    report(name=f'frame {algorithm}', corner=[float(v) for v in corner],
           points=[[float(v) for v in points.min(0)], [float(v) for v in points.max(0)]])
take()
del f
s.Application.dispose()
"""
    return {r["name"]: r for r in run_case(folder, code)}


@pytest.mark.parametrize("scene, mesh", [("terrain taken from a cube", "terrain.stl"),
                                         ("terrain beside a cube", "terrain.stl"),
                                         ("folded sheet beside a cube", "folded.stl"),
                                         ("folded sheet taken from a cube", "folded.stl")])
def test_a_mesh_left_out_is_told_in_a_difference_and_by_slice_too(left_out, scene, mesh):
    """A mesh that lays nothing is left out with one UserWarning naming it,
    whether it is joined to a cube or taken from it, by the run and by slice
    alike; the cube is laid as alone, and the mesh gets no notice of holes
    closed. (process and save take contours and paths, not meshes: nothing
    of a mesh is left out there.)"""
    r, cube = left_out[scene], left_out["cube"]
    told = ["UserWarning", f"WARNING: the mesh '{mesh}' encloses no volume (its pieces are loose triangles, open "
                           "sheets or closed pieces too thin or too small to print, which lay nothing): it is left "
                           "out of the print."]
    assert r["sliced"] == [told], r
    assert r["areas"] == pytest.approx(cube["areas"], abs=1e-3)
    assert r["run"]["result"] == r["run"]["path"], r
    assert [w for w in r["run"]["warnings"] if "encloses no volume" in w[1]] == [told], r
    assert "is not closed" not in r["run_log"]["err"] + r["run_log"]["out"], r["run_log"]
    assert cube["sliced"] == [] and not cube["run"]["warnings"], cube


@pytest.mark.parametrize("algorithm", [0, 1])
def test_slice_gives_points_from_the_processing_box_s_corner(left_out, algorithm):
    """As its docstring says: the points of slice's contours plus the minimum
    corner of the processing box are where the cube lies (60 to 70 by 0 to
    10 mm), within a unit of the grid, with either slicer."""
    from test_docstrings import docstring_says
    import zizadovi.slicer as s

    docstring_says(s.FilamentSlicer.slice, "Their points are relative to the minimum corner (x, y) of the "
                   "processing box that get_processing_and_tight_boxes gives for the same brushes")
    r = left_out[f"frame {algorithm}"]
    lo = [r["points"][0][k] + r["corner"][k] for k in range(2)]
    hi = [r["points"][1][k] + r["corner"][k] for k in range(2)]
    assert lo == pytest.approx([60, 0], abs=0.0015) and hi == pytest.approx([70, 10], abs=0.0015), r
