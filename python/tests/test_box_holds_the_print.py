"""The tight box holds what is printed, and no more. Random triangle files of
several pieces as exports leave them (closed blocks, blocks with a triangle
missing, a face flipped or a facet written twice, stray triangles, sheets with
two sides, closed cubes 0.001 mm across and flat closed tetrahedra; each block
turned about z, some mirrored): the tight box of
`get_processing_and_tight_boxes`, placed on the bed as `run` places the part
(centred in x and y, its bottom on the bed), holds the plastic of every
extruded line (its edge: the line's ends widened by half its width, and the
layer's thickness below its height) within 0.05 mm, and none of its sides lies
more than one line width beyond that plastic.

A run may refuse a file ("Nothing to print": a file of pieces that lay
nothing); where the slicer warns, only the first half is asked. Every file
is sliced by the automatic choice: its triangles cut, open pieces closed over
their holes; the discrete slicer, which draws the mesh, refuses a file with
an open piece, naming it. Blocks stand on the 0.2 mm layer grid (bottoms and heights
whole layers) so that their tops are printed to their height; the files span
at most 60 mm."""
import math
import random

import numpy as np
import pytest

from gcode_safety import GCodeFile
from print_figures import filament_area
from test_application import run_case
from test_gcode_safety import SHAPES
from test_what_encloses_volume import write_stl

CASES = 14
LAYER = 0.2
# Pieces that leave a file to be measured and sliced by drawing.
OPEN = ("missing", "flipped", "duplicated", "stray triangle")
QUADS = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]


def block(rng):
    """A box on the layer grid, turned about its middle and perhaps mirrored
    (its triangles then wound the other way, to stay outward)."""
    sx, sy = rng.uniform(3, 15), rng.uniform(3, 15)
    sz = LAYER * rng.randint(5, 60)
    x0, y0, z0 = rng.uniform(0, 40), rng.uniform(0, 40), LAYER * rng.randint(0, 10)
    angle = rng.uniform(0, 2 * math.pi)
    mirror = rng.random() < 0.5
    cx, cy = x0 + sx / 2, y0 + sy / 2
    c, s = math.cos(angle), math.sin(angle)

    def corner(k):
        x, y = sx * ((k & 1) - 0.5), sy * (((k >> 1) & 1) - 0.5)
        if mirror:
            x = -x
        return (cx + c * x - s * y, cy + s * x + c * y, z0 + sz * ((k >> 2) & 1))

    tris = [[corner(k) for k in tri] for q in QUADS for tri in ((q[0], q[1], q[2]), (q[0], q[2], q[3]))]
    return [t[::-1] for t in tris] if mirror else tris


def defect(rng, tris):
    kind = rng.choice(["closed", "closed", "missing", "flipped", "duplicated"])
    k = rng.randrange(len(tris))
    if kind == "missing":
        return kind, tris[:k] + tris[k + 1:]
    if kind == "flipped":
        return kind, tris[:k] + [tris[k][::-1]] + tris[k + 1:]
    if kind == "duplicated":
        return kind, tris + [tris[k]]
    return kind, tris


def point(rng, lo, hi):
    return tuple(rng.uniform(lo[a], hi[a]) for a in range(3))


def extras(rng, lo, hi):
    """Pieces that lay nothing: sheets with two sides, closed cubes 0.001 mm
    across (also far off), flat closed tetrahedra (0.00001 mm thick)."""
    out, names = [], []
    for _ in range(rng.randint(0, 2)):
        a, b, c = point(rng, lo, hi), point(rng, lo, hi), point(rng, lo, hi)
        out += [[a, b, c], [a, c, b]]
        names.append("two-sided sheet")
    for _ in range(rng.randint(0, 2)):
        x, y, z = point(rng, (lo[0] - 30, lo[1] - 30, lo[2]), (hi[0] + 30, hi[1] + 30, hi[2] + 30))
        d = 0.001
        out += [[(x + d * (k & 1), y + d * ((k >> 1) & 1), z + d * ((k >> 2) & 1)) for k in tri]
                for q in QUADS for tri in ((q[0], q[1], q[2]), (q[0], q[2], q[3]))]
        names.append("0.001 mm cube")
    for _ in range(rng.randint(0, 1)):
        z = rng.uniform(lo[2], hi[2])
        a, b, c = [(*point(rng, lo, hi)[:2], z) for _ in range(3)]
        if (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]) < 0:
            b, c = c, b
        top = (sum(p[0] for p in (a, b, c)) / 3, sum(p[1] for p in (a, b, c)) / 3, z + 1e-5)
        out += [[a, c, b], [a, b, top], [b, c, top], [c, a, top]]
        names.append("flat tetrahedron")
    return out, names


def stray(rng, lo, hi):
    """An open triangle a few millimetres across within the blocks' box."""
    a = point(rng, lo, hi)
    return [a, *[tuple(a[i] + rng.uniform(-3, 3) for i in range(3)) for _ in range(2)]]


def make_case(rng, path):
    tris, kinds = [], []
    for _ in range(rng.randint(1, 3)):
        kind, t = defect(rng, block(rng))
        tris += t
        kinds.append(kind)
    pts = np.array([p for t in tris for p in t])
    lo, hi = pts.min(axis=0), pts.max(axis=0)
    more, names = extras(rng, lo, hi)
    if rng.random() < 0.4:
        # (Kept within the blocks' heights, so that the layers stay on their grid.)
        more.append(stray(rng, lo + 3, hi - 3))
        names.append("stray triangle")
    everything = tris + more
    rng.shuffle(everything)
    write_stl(path, everything)
    return kinds + names


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("box_holds_the_print")
    rng = random.Random(144)
    cases = {}
    for k in range(CASES):
        path = folder / f"case_{k}.stl"
        cases[str(path)] = make_case(rng, path)
    drawn = {path: any(k in OPEN for k in kinds) for path, kinds in cases.items()}
    code = SHAPES + f"FILES = {sorted(cases)!r}\nDRAWN = {drawn!r}\n" + """
f = slicer('Generic')
f.set_setting_value('add_brim', False)
for k, stl in enumerate(FILES):
    shape = m.load(stl)
    if DRAWN[stl]:
        # The discrete slicer refuses the file, naming the mesh.
        f.set_setting_value('slicing_algorithm', 1)
        report(stl=stl, discrete=run(f, [shape], f'discrete_{k}.gcode'))
        f.set_setting_value('slicing_algorithm', 0)
    (processing, tight) = f.get_processing_and_tight_boxes([s.Brush(shape, 0)])
    # The run centres the box of the slices' contours on the bed (their
    # points are given from the processing box's corner).
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        slices = f.slice([s.Brush(shape, 0)], f.get_slicing_plan(tight))
    points = [p for c in slices for x in c for p in x.get_points().tolist()]
    x0, y0 = [float(processing[0][a]) for a in (0, 1)]
    contours = [x0 + min(p[0] for p in points), y0 + min(p[1] for p in points), x0 + max(p[0] for p in points),
                y0 + max(p[1] for p in points)] if points else None
    r = run(f, [shape], f'case_{k}.gcode')
    report(stl=stl, tight=[float(v) for v in (*tight[0], *tight[1])], contours=contours, **r)
del f
s.Application.dispose()
"""
    reports = run_case(folder, code)
    refused = {r["stl"]: r["discrete"] for r in reports if "discrete" in r}
    return [(r, cases[r["stl"]], refused.get(r["stl"])) for r in reports if "discrete" not in r]


def plastic(path, tight, contours):
    """The box of the plastic of every extruded line, in the model's frame:
    the file's x and y less the run's centring on the bed (of the slices'
    contours, to the grid's unit), z over the tight box's bottom; and the
    median line width."""
    g = GCodeFile(path)
    h = g.setting("z_layer_height_mm")
    area = filament_area(g)
    dx = g.setting("bed_size_x_mm") / 2 + g.setting("bed_part_offset_x_mm", 0.0) - (contours[0] + contours[2]) / 2
    dy = g.setting("bed_size_y_mm") / 2 + g.setting("bed_part_offset_y_mm", 0.0) - (contours[1] + contours[3]) / 2
    rows = []
    for mv in g.moves:
        if mv.extruding:
            w = mv.extruded * area / (mv.xy_length * h)
            rows.append((min(mv.start[0], mv.end[0]) - w / 2 - dx, min(mv.start[1], mv.end[1]) - w / 2 - dy,
                         mv.end[2] - h + tight[2], max(mv.start[0], mv.end[0]) + w / 2 - dx,
                         max(mv.start[1], mv.end[1]) + w / 2 - dy, mv.end[2] + tight[2], w))
    a = np.array(rows)
    return (*a[:, :3].min(axis=0), *a[:, 3:6].max(axis=0)), float(np.median(a[:, 6]))


@pytest.mark.parametrize("case", range(CASES))
def test_the_tight_box_holds_the_plastic_and_no_more(runs, case):
    r, kinds, discrete = runs[case]
    if discrete is not None:
        assert not discrete["written"] and discrete["result"].startswith("The mesh '"), discrete
        assert "' is not closed" in discrete["result"] and "case_" in discrete["result"], discrete
    if r["result"] != r["path"]:
        # Refused: nothing is printed.
        assert not r["written"] and r["result"].startswith("Nothing to print"), (kinds, r)
        return
    tight = r["tight"]
    box, width = plastic(r["path"], tight, r["contours"])
    for a in range(3):
        # Every line's plastic within the box (0.05 mm) ...
        assert box[a] >= tight[a] - 0.05 and box[3 + a] <= tight[3 + a] + 0.05, (r["stl"], kinds, a, tight, box)
    if r["warnings"]:
        # The slicer says it left out some of the mesh (drawing a broken
        # piece, it may drop its contours): the box holds what the file
        # describes, more than is printed.
        return
    for a in range(3):
        # ... and no side of the box more than a line beyond it.
        assert tight[a] >= box[a] - width and tight[3 + a] <= box[3 + a] + width, (kinds, a, tight, box, width)
