"""Broken meshes are mended piece by piece and hole by hole. Two boxes each
missing the face toward the other print as two, with nothing in the gap; a
hollow box with a hole in each shell keeps its cavity; a loose triangle
inside or beside a box, and an open L-shaped sheet far from a cube, change
nothing; a knob written with its corners a hair apart is closed and told
nothing, a broken mesh is told once with the layers where its holes were
closed. A stray triangle reaching a kilometre, or to 1e7 mm, leaves the
cube's box, as does a fin standing on the cube's edge; an inside-out box prints as the box, an inward shell inside a
box stays its cavity, and a terrain sheet alone, or a box written with
itself inside out, is refused naming it. Closed
cubes sharing faces written once each way or each with its own copy, wedges
round one edge, a cube written twice, and equal solids sharing a face, or
apart, or touching at a corner, one of them inside out (their volumes cancel
in the mesh's sum), print as their union without a restart; so do meshes
inside out in a difference or an intersection, by either slicer. Fins
standing on the rim of a cube's hole, down, up or on every rim edge, print
nothing and change nothing: the G-code of every layer, the box and the notice
are the cube's with the hole, moved and turned alike. A tall box missing two
sides beside each other and a pillar missing half its side print as the
closed parts, not cut through."""
import math

import pytest

from gcode_safety import GCodeFile
from test_application import run_case
from test_gcode_safety import SHAPES
from test_what_encloses_volume import folded_sheet, write_stl


def prism(outline, z0, z1):
    """The closed prism over a counter-clockwise outline (star-shaped from its
    first corner), outward: bottom fan, top fan, two triangles per side."""
    n = len(outline)
    lo = [(x, y, z0) for x, y in outline]
    hi = [(x, y, z1) for x, y in outline]
    tris = [[lo[0], lo[i + 1], lo[i]] for i in range(1, n - 1)]
    tris += [[hi[0], hi[i], hi[i + 1]] for i in range(1, n - 1)]
    for i in range(n):
        j = (i + 1) % n
        tris += [[lo[i], lo[j], hi[j]], [lo[i], hi[j], hi[i]]]
    return tris


def box(x0, y0, z0, x1, y1, z1):
    return prism([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], z0, z1)


def turned(tris):
    return [[a, c, b] for a, b, c in tris]


def side(tris, k):
    """The box's tris less its side k (0: -y, 1: +x, 2: +y, 3: -x)."""
    return tris[:4 + 2 * k] + tris[6 + 2 * k:]


def knob(sides=96):
    """A disc of 96 sides whose wall's upper corners are written 5e-5 mm off
    the top's in every other triangle, as a CAD program joins two surfaces."""
    ring = [(10 * math.cos(2 * math.pi * k / sides), 10 * math.sin(2 * math.pi * k / sides)) for k in range(sides)]
    tris = prism(ring, 0, 6)
    fans = 2 * (sides - 2)
    for t in range(fans + 1, len(tris), 2):
        tris[t] = [(x + 5e-5, y - 5e-5, z) if z == 6 else (x, y, z) for x, y, z in tris[t]]
    return tris


SHEET = [[(60, 60, 0), (70, 60, 0), (70, 60, 10)], [(60, 60, 0), (70, 60, 10), (60, 60, 10)],
         [(60, 60, 0), (60, 60, 10), (60, 70, 10)], [(60, 60, 0), (60, 70, 10), (60, 70, 0)]]
TERRAIN = [[(x, y, 1 + 0.3 * math.sin(x + y)), (x + 2, y, 1 + 0.3 * math.sin(x + y + 2)),
            (x + 2, y + 2, 1 + 0.3 * math.sin(x + y + 4))] for x in range(0, 20, 2) for y in range(0, 20, 2)] + \
          [[(x, y, 1 + 0.3 * math.sin(x + y)), (x + 2, y + 2, 1 + 0.3 * math.sin(x + y + 4)),
            (x, y + 2, 1 + 0.3 * math.sin(x + y + 2))] for x in range(0, 20, 2) for y in range(0, 20, 2)]


def placed(tris, x, y):
    """Turned a quarter about z, then moved by (x, y)."""
    return [[(-b + x, a + y, c) for a, b, c in t] for t in tris]


# A 20 mm cube without the upper triangle of its -y side: the hole's rim is
# its top edge (0,0,20)-(20,0,20), its diagonal and its upright edge.
HOLED = box(0, 0, 0, 20, 20, 20)[:5] + box(0, 0, 0, 20, 20, 20)[6:]
FINS = {
    "fin down": [[(0, 0, 20), (20, 0, 20), (10, -10, 10)]],
    "fin up": [[(0, 0, 20), (20, 0, 20), (10, 0, 25)]],
    "fin up leaning out": [[(0, 0, 20), (20, 0, 20), (10, -3, 25)]],
    "fins on the rim": [[(0, 0, 20), (20, 0, 20), (10, -6, 18)], [(0, 0, 0), (20, 0, 20), (10, -4, 10)],
                        [(0, 0, 20), (0, 0, 0), (0, -5, 10)]],
}
# Those also moved by (37.3, 11.1) and turned a quarter.
PLACED = ["fin down", "fin up"]

# Closed 10 mm cubes sharing faces written once each way (a neighbour's side
# is the corner cube's turned round), a cube written twice, and the clean
# meshes of their unions.
CUBE = box(0, 0, 0, 10, 10, 10)
PAIR = CUBE + side(box(10, 0, 0, 20, 10, 10), 3) + turned(CUBE[6:8])
SHARING = {
    "two cubes sharing a face": (PAIR, box(0, 0, 0, 20, 10, 10)),
    "an L of three cubes": (PAIR + side(box(0, 10, 0, 10, 20, 10), 0) + turned(CUBE[8:10]),
                            prism([(0, 0), (20, 0), (20, 10), (10, 10), (10, 20), (0, 20)], 0, 10)),
    "a cube written twice": (CUBE + CUBE, CUBE),
}
# Each cube whole, its own copy of the face it shares: the copies are split
# along crossing diagonals (a side runs from its first corner's bottom to its
# second's top), as a file of several bodies writes them.
OWN_PAIR = CUBE + box(10, 0, 0, 20, 10, 10)
SHARING["two cubes, each its face"] = (OWN_PAIR, box(0, 0, 0, 20, 10, 10))
SHARING["an L of three cubes, each its faces"] = (OWN_PAIR + box(0, 10, 0, 10, 20, 10),
                                                  SHARING["an L of three cubes"][1])
SHARING["two cubes sharing a face placed"] = tuple(placed(t, 37.3, 11.1) for t in SHARING["two cubes sharing a face"])
SHARING["two cubes, each its face placed"] = tuple(placed(t, 37.3, 11.1) for t in SHARING["two cubes, each its face"])
SHARING["an L of three cubes, each its faces placed"] = tuple(placed(t, 37.3, 11.1)
                                                             for t in SHARING["an L of three cubes, each its faces"])
# 24 wedges round one upright edge, each a closed prism: neighbours share a
# face, all share the edge; and the pair of cubes turned 30 degrees, where
# the points crossing the shared faces round off their line.
RING = [(10 + 10 * math.cos(2 * math.pi * k / 24), 5 + 10 * math.sin(2 * math.pi * k / 24)) for k in range(24)]
SHARING["24 wedges round one edge"] = ([t for k in range(24) for t in prism([(10, 5), RING[k], RING[(k + 1) % 24]], 0, 10)],
                                       prism(RING, 0, 10))


def slanted(tris):
    c, s = math.cos(math.pi / 6), math.sin(math.pi / 6)
    return [[(c * x - s * y + 3.3, s * x + c * y + 1.7, z) for x, y, z in t] for t in tris]


# A cube against a larger box whose -x face is written in three parts, the
# middle one the cube's face along the other diagonal.
SHARING["a cube against a larger box written round it"] = (
    CUBE + prism([(10, -5), (30, -5), (30, 15), (10, 15), (10, 10), (10, 0)], 0, 10),
    prism([(10, 0), (10, -5), (30, -5), (30, 15), (10, 15), (10, 10), (0, 10), (0, 0)], 0, 10))
SHARING["two cubes, each its face, turned 30 degrees"] = tuple(slanted(t) for t in SHARING["two cubes, each its face"])
# And a second part, a cube 0.3 mm beyond the -x side, in the same file.
BESIDE = box(-10.3, 0, 0, -0.3, 10, 10)
SHARING["two cubes, each its face, a cube beside"] = tuple(t + BESIDE for t in SHARING["two cubes, each its face"])
SHARING["an L of three cubes, each its faces, a cube beside"] = tuple(
    t + BESIDE for t in SHARING["an L of three cubes, each its faces"])

# Equal solids sharing a face, one written inside out, whose volumes cancel
# in the mesh's sum (refused as an empty scene once): two cubes, placed too,
# a square of four cubes, two of them inside out, and two half discs of 750
# sides sharing their straight side, a mesh large enough to be measured in
# one pass (the upper half of a cylinder dropped once).
SHARING["two cubes sharing a face, one inside out"] = (turned(CUBE) + box(10, 0, 0, 20, 10, 10),
                                                       box(0, 0, 0, 20, 10, 10))
SHARING["two cubes sharing a face, one inside out placed"] = tuple(
    placed(t, 37.3, 11.1) for t in SHARING["two cubes sharing a face, one inside out"])
SHARING["four cubes, two inside out"] = (
    turned(CUBE) + box(10, 0, 0, 20, 10, 10) + box(0, 10, 0, 10, 20, 10) + turned(box(10, 10, 0, 20, 20, 10)),
    box(0, 0, 0, 20, 20, 10))
# Equal cubes apart or touching at a corner, one inside out: each piece
# encloses volume, whatever their sum (the inside-out one was dropped, the
# other printed on the bed).
SHARING["two cubes apart, one inside out"] = (turned(CUBE) + box(20, 0, 0, 30, 10, 10), CUBE + box(20, 0, 0, 30, 10, 10))
SHARING["two cubes touching at a corner, one inside out"] = (turned(CUBE) + box(10, 10, 10, 20, 20, 20),
                                                             CUBE + box(10, 10, 10, 20, 20, 20))
DISC = [(10 * math.cos(math.pi * k / 750), 10 * math.sin(math.pi * k / 750)) for k in range(1500)]
SHARING["two half discs sharing a side, one inside out"] = (
    turned(prism(DISC[:751], 0, 10)) + prism(DISC[750:] + DISC[:1], 0, 10), prism(DISC, 0, 10))

# Holes that bend round an edge of a 20 x 20 x 10 box: its +x and +y sides
# missing, its top and +x side, and its +x side with the -y triangle from the
# low corner to the +x edge (the hole goes round that edge), also placed;
# and its top, +x and +y sides, the three faces round a corner.
BOX = box(0, 0, 0, 20, 20, 10)
BENT = {
    "bent round an upright edge": BOX[:6] + BOX[10:],
    "bent over the top": BOX[:2] + BOX[4:6] + BOX[8:],
    "bent round to a triangle": BOX[:4] + BOX[5:6] + BOX[8:],
    "bent round a corner": BOX[:2] + BOX[4:6] + BOX[10:],
}
BENT["bent round to a triangle placed"] = placed(BENT["bent round to a triangle"], 37.3, 11.1)

# Parts tall beside their holes, where a cut through the part has less area
# than the faces missing: a 10 x 10 x 20 box missing its +x and +y sides (a
# diagonal plane would halve it), and a pillar of 48 sides, 5 mm round and
# 30 mm tall, missing half its side (a chord would halve it); each with the
# closed part it prints as.
TALL_BOX = box(0, 0, 0, 10, 10, 20)
PILLAR = prism([(5 * math.cos(2 * math.pi * k / 48), 5 * math.sin(2 * math.pi * k / 48)) for k in range(48)], 0, 30)
TALL = {
    "tall box bent round an upright edge": (TALL_BOX[:6] + TALL_BOX[10:], TALL_BOX),
    "pillar missing half its side": (PILLAR[:92] + PILLAR[92 + 48:], PILLAR),
}

CASES = {
    **{name: mesh for name, (mesh, _) in SHARING.items()},
    **{name + " union": union for name, (_, union) in SHARING.items()},
    "apart 1 mm": side(box(0, 0, 0, 20, 20, 20), 1) + side(box(21, 0, 0, 41, 20, 20), 3),
    "apart 5 mm": side(box(0, 0, 0, 20, 20, 20), 1) + side(box(25, 0, 0, 45, 20, 20), 3),
    "hollow": box(0, 0, 0, 20, 20, 20)[:-1] + turned(box(5, 5, 5, 15, 15, 15))[1:4] + turned(box(5, 5, 5, 15, 15, 15))[5:],
    "loose inside": side(box(0, 0, 0, 20, 20, 20), 0) + [[(5, 5, 2), (15, 6, 10), (8, 14, 18)]],
    "loose beside": side(box(0, 0, 0, 20, 20, 20), 0) + [[(25, 5, 2), (35, 6, 10), (28, 14, 18)]],
    "sheet and cube": box(0, 0, 0, 20, 20, 20) + SHEET,
    "knob": knob(),
    "sound knob": prism([(10 * math.cos(2 * math.pi * k / 96), 10 * math.sin(2 * math.pi * k / 96)) for k in range(96)],
                        0, 6),
    "stray to 1 km": box(0, 0, 0, 10, 10, 10) + [[(1, 1, 0), (2, 1, 0), (1, 1, 1e6)]],
    "stray to 1e7 mm": box(0, 0, 0, 10, 10, 10) + [[(1, 1, 0), (2, 1, 0), (1e7, 1, 5)]],
    # Standing on the cube's bottom front edge.
    "fin to 1 km": box(0, 0, 0, 10, 10, 10) + [[(10, 0, 0), (0, 0, 0), (5, -1, 1e6)]],
    "inside out": turned(box(0, 0, 0, 20, 20, 20)),
    "cavity shell": box(0, 0, 0, 20, 20, 20) + turned(box(5, 5, 5, 15, 15, 15)),
    "terrain": TERRAIN,
    "box and the box reversed": CUBE + turned(CUBE),
    "box and the box reversed, split the other way": CUBE + turned(prism([(10, 0), (10, 10), (0, 10), (0, 0)], 0, 10)),
    # Closed, but too thin or too small to print: a plate 0.0005 mm thick
    # and a cube 0.005 mm across (the scene was told empty, not named).
    "plate thinner than the grid": box(0, 0, 0, 10, 10, 0.0005),
    "plate thinner than the grid and a speck": box(0, 0, 0, 10, 10, 0.0005) + box(20, 0, 0, 20.005, 0.005, 0.005),
    # Two such plates at a right angle sharing an edge, a bracket.
    "bracket thinner than the grid": box(0, 0, 0, 10, 10, 0.0005) + box(0, 0, 0, 10, 0.0005, 10),
    "holed cube": HOLED,
    "holed cube placed": placed(HOLED, 37.3, 11.1),
    "holed cube raised": [[(x, y, z + 300) for x, y, z in t] for t in HOLED],
    # What is left of a face beside a missing one: the -y triangle from the
    # low corner up the diagonal with the +x side missing; either -y
    # triangle with the top missing (the upper one's leaves the -x triangle
    # under the top's edge alone at its corner).
    "open side and corner": box(0, 0, 0, 20, 20, 10)[:5] + box(0, 0, 0, 20, 20, 10)[8:],
    "open top and corner": box(0, 0, 0, 20, 20, 10)[:2] + box(0, 0, 0, 20, 20, 10)[5:],
    "open top and upper corner": box(0, 0, 0, 20, 20, 10)[:2] + box(0, 0, 0, 20, 20, 10)[4:5] +
                                 box(0, 0, 0, 20, 20, 10)[6:],
    **{name: HOLED + fin for name, fin in FINS.items()},
    **{name + " placed": placed(HOLED + FINS[name], 37.3, 11.1) for name in PLACED},
    **BENT,
    **{name: broken for name, (broken, _) in TALL.items()},
    **{name + " closed": closed for name, (_, closed) in TALL.items()},
    # A 40 x 40 x 2 plate of which only the bottom, the top and the -y side
    # are left: a sheet folded over, or a plate missing three sides. Its hole
    # is capped along the missing sides unless its rim has too many corners
    # to cap (900 here): it is then closed straight across each layer.
    "folded sheet": box(0, 0, 0, 40, 40, 2)[:6],
    "folded sheet placed": placed(box(0, 0, 0, 40, 40, 2)[:6], 37.3, 11.1),
    "folded sheet past capping": folded_sheet(150),
    "folded sheet past capping placed": placed(folded_sheet(150), 37.3, 11.1),
    # A box and, in the same file, a box facing inwards whose sides lie on
    # its sides (its walls written again inside out).
    "inward box on the walls": box(0, 0, 0, 20, 20, 20) + turned(box(0, 0, 1, 20, 20, 19)),
    "inward box on the walls placed": placed(box(0, 0, 0, 20, 20, 20) + turned(box(0, 0, 1, 20, 20, 19)), 37.3, 11.1),
}


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("mended")
    named = {}
    for k, (name, tris) in enumerate(CASES.items()):
        named[name] = f"case_{k}.stl"
        write_stl(folder / named[name], tris)
    code = SHAPES + f"FILES = {named!r}\n" + """
def signed(points):
    x, y = points[:, 0].astype(np.float64), points[:, 1].astype(np.float64)
    return 0.5 * (np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1)))

def told():
    # What the calls since the last look printed (the slicer's notices go to
    # the output).
    streams = take()
    return streams['out'] + streams['err']

f = slicer('Generic')
f.set_setting_value('add_brim', False)
told()
for k, (name, stl) in enumerate(FILES.items()):
    out = {'name': name}
    try:
        shape = m.load(stl)
        (_, tight) = f.get_processing_and_tight_boxes([s.Brush(shape, 0)])
        out['tight'] = [float(v) for v in (*tight[0], *tight[1])]
        plan = f.get_slicing_plan(tight)
        told()
        slices = f.slice([s.Brush(shape, 0)], plan)
        out['sliced_log'] = told()
        out['areas'] = [sum(signed(c.get_points()) for c in sl) for sl in slices]
        out['xs'] = [[[float(c.get_points()[:, 0].min()), float(c.get_points()[:, 0].max())] for c in sl]
                     for sl in slices]
        out.update(run(f, [shape], f'case_{k}.gcode'))
        out['run_log'] = told()
    except Exception as e:
        out['error'] = str(e)
        out['log'] = told()
        if 'result' not in out:
            # Slicing in stages, over a plan of its own, and the run on its
            # own: what they raise or return.
            try:
                plan = f.get_slicing_plan((np.float32([0, 0, 0]), np.float32([10, 10, 10])))
                f.slice([s.Brush(m.load(stl), 0)], plan)
            except Exception as e:
                out['slice_raised'] = str(e)
            told()
            try:
                out['run'] = run(f, [m.load(stl)], f'case_{k}.gcode')
            except Exception as e:
                out['run_raised'] = str(e)
            out['run_log'] = told()
    report(**out)
del f
s.Application.dispose()
"""
    return {r["name"]: r for r in run_case(folder, code)}


@pytest.mark.parametrize("name, gap", [("apart 1 mm", 1.0), ("apart 5 mm", 5.0)])
def test_boxes_missing_their_facing_faces_print_as_two(runs, name, gap):
    r = runs[name]
    assert r["result"] == r["path"], r
    for area, xs in zip(r["areas"][1:-1], r["xs"][1:-1]):
        assert area == pytest.approx(800.0, abs=1.0), r["areas"]
        assert len(xs) == 2, xs
        # Nothing laid in the gap: each outline on its own side of it.
        lo = min(x[0] for x in xs)
        for x in xs:
            assert x[1] - lo <= 20.01 or x[0] - lo >= 20.0 + gap - 0.01, xs


@pytest.mark.parametrize("name", ["hollow", "cavity shell"])
def test_a_cavity_stays_a_cavity(runs, name):
    """A hollow box with a hole in each shell; an inward shell inside a box."""
    r = runs[name]
    assert r["result"] == r["path"], r
    # 0.2 mm layers: those whose middle lies within 5..15 mm hold the cavity.
    for k, area in enumerate(r["areas"][:100]):
        z = 0.1 + 0.2 * k
        assert area == pytest.approx(300.0 if 5 < z < 15 else 400.0, abs=1.0), (k, area)


@pytest.mark.parametrize("name", ["loose inside", "loose beside", "sheet and cube"])
def test_loose_triangles_and_open_sheets_change_nothing(runs, name):
    """A loose triangle inside or beside a box missing a face; an open
    L-shaped sheet far from a closed cube: the box alone is laid and
    measured."""
    r = runs[name]
    assert r["result"] == r["path"], r
    assert r["tight"] == pytest.approx([0, 0, 0, 20, 20, 20], abs=1e-3)
    for area in r["areas"][:100]:
        assert area == pytest.approx(400.0, abs=1.0)


def test_a_knob_a_hair_apart_is_closed_and_told_nothing(runs):
    r = runs["knob"]
    assert r["result"] == r["path"], r
    assert "not closed" not in r["sliced_log"] + r["run_log"], r
    # Laid as the knob written closed.
    assert r["areas"] == pytest.approx(runs["sound knob"]["areas"], abs=1e-6)


@pytest.mark.parametrize("name", ["apart 1 mm", "hollow"])
def test_a_broken_mesh_is_told_once_with_its_layers(runs, name):
    r = runs[name]
    for log in (r["sliced_log"], r["run_log"]):
        told = [line for line in log.splitlines() if "is not closed" in line]
        assert len(told) == 1, log
        assert f"case_{list(CASES).index(name)}.stl" in told[0] and " from layer " in told[0], told


@pytest.mark.parametrize("name", ["stray to 1 km", "stray to 1e7 mm", "fin to 1 km"])
def test_a_stray_triangle_leaves_the_cube_s_box(runs, name):
    r = runs[name]
    assert r["tight"] == pytest.approx([0, 0, 0, 10, 10, 10], abs=1e-3), r
    assert r["result"] == r["path"], r


def test_an_inside_out_box_prints_as_the_box(runs):
    r = runs["inside out"]
    assert r["result"] == r["path"], r
    for area in r["areas"][:100]:
        assert area == pytest.approx(400.0, abs=1.0)


@pytest.mark.parametrize("case", ["terrain", "box and the box reversed", "box and the box reversed, split the other way",
                                  "plate thinner than the grid", "plate thinner than the grid and a speck",
                                  "bracket thinner than the grid"])
def test_a_terrain_sheet_alone_is_refused_naming_it(runs, case):
    """Measuring or slicing it raises the refusal; the run returns it as its
    error and warns of it, as of any print that lays nothing. So is a box
    written with the same box turned inside out (every facet both ways, or
    its copy's faces split along the other diagonals), and a closed plate
    too thin to print, alone or with a speck of a cube."""
    r = runs[case]
    name = f"case_{list(CASES).index(case)}.stl"
    assert "error" in r, r
    assert r["error"].startswith(f"Nothing to print: the mesh '{name}' encloses no volume"), r
    assert r["slice_raised"] == r["error"], r
    assert "run_raised" not in r, r
    assert r["run"]["result"] == r["error"], r
    assert not r["run"]["written"], r
    assert r["run"]["warnings"] == [["UserWarning", r["error"]]], r


@pytest.mark.parametrize("case", ["folded sheet", "folded sheet placed"])
def test_a_plate_missing_three_sides_prints_as_the_plate(runs, case):
    """A plate missing three sides (a sheet folded over) has its hole capped
    along the missing sides, as a box missing faces round an edge: every
    layer lays the plate's section, told once by the notice."""
    r = runs[case]
    assert "error" not in r, r
    assert r["result"] == r["path"], r
    assert r["areas"] and all(a == pytest.approx(1600, abs=1) for a in r["areas"]), r["areas"]
    assert r["sliced_log"].count("is not closed") == 1, r["sliced_log"]


@pytest.mark.parametrize("case", ["folded sheet past capping", "folded sheet past capping placed"])
def test_a_folded_sheet_is_refused_once_naming_it(runs, case):
    """A sheet folded over whose rim has too many corners to cap: closing its
    hole across each layer lays a line. It is refused once, as a mesh that encloses
    no volume: slice raises the refusal and the run returns it, told by one
    UserWarning, nothing written; no notice of holes closed, no restart on
    the discrete slicer, no advice to choose the slicer already chosen."""
    r = runs[case]
    name = f"case_{list(CASES).index(case)}.stl"
    refusal = (f"Nothing to print: the mesh '{name}' encloses no volume (its pieces are loose triangles, open "
               "sheets or closed pieces too thin or too small to print, which lay nothing). Close or repair the "
               "mesh.")
    assert r.get("error") == refusal, r
    assert r["slice_raised"] == refusal, r
    assert r["run"]["result"] == refusal and not r["run"]["written"], r
    assert r["run"]["warnings"] == [["UserWarning", refusal]], r
    for log in (r["log"], r["run_log"]):
        for text in ("is not closed", "All slices are empty", "Restarting", "discrete slicer", "Choose the"):
            assert text not in log, log
    # Told once by the slice that raised it, and not by the run (its warning
    # tells it).
    assert r["log"].count(refusal) == 1 and refusal not in r["run_log"], (r["log"], r["run_log"])


@pytest.mark.parametrize("case", ["inward box on the walls", "inward box on the walls placed"])
def test_an_inward_box_on_a_box_s_walls_leaves_the_box_whole(runs, case):
    """An inward box whose sides lie on the box's sides (a mirrored copy of
    the part's walls) walls nothing round it: it is no cavity, and the box
    prints whole on every layer, moved and turned alike, instead of being
    cut into slabs whose upper one is left out."""
    r = runs[case]
    assert r["result"] == r["path"], r
    assert len(r["areas"]) == 100
    assert r["areas"] == pytest.approx([400.0] * 100, abs=1e-3), r["areas"]
    assert not [w for w in r["warnings"] if "not printed" in w[1]], r["warnings"]
    assert len(layers_of(r["path"])) == 100


# Meshes of their own, some written inside out, united in one brush. Each
# scene against its reference scene, layer by layer; and moved by
# (37.3, 11.1) and turned 90 degrees, alike.
MESHES = {
    "cube": box(0, 0, 0, 20, 20, 20),
    "upper cube": box(10, 10, 10, 30, 30, 30),
    "upper cube inside out": turned(box(10, 10, 10, 30, 30, 30)),
    "cube beside": box(25, 0, 0, 45, 20, 20),
    "cube beside inside out": turned(box(25, 0, 0, 45, 20, 20)),
    "hollow": box(0, 0, 0, 20, 20, 20) + turned(box(5, 5, 5, 15, 15, 15)),
    "hollow inside out": turned(box(0, 0, 0, 20, 20, 20)) + box(5, 5, 5, 15, 15, 15),
    "letter": box(0, 0, 0, 20, 20, 5),
    # A letter's counter written as a mesh of its own, its top and bottom on
    # the letter's (as text's letters are).
    "counter inside out": turned(box(5, 5, 0, 15, 15, 5)),
    # Its sides on the cube's sides (the cube's walls written again inside out).
    "on the walls inside out": turned(box(0, 0, 1, 20, 20, 19)),
}
SCENES = {
    "overlapping a cube": (["cube", "upper cube inside out"], ["cube", "upper cube"]),
    "beside a cube": (["cube", "cube beside inside out"], ["cube", "cube beside"]),
    "hollow wholly inside out": (["hollow inside out"], ["hollow"]),
    "a letter's counter": (["letter", "counter inside out"], None),
    "on a cube's walls": (["cube", "on the walls inside out"], ["cube"]),
}


def write_meshes(folder):
    """Each of MESHES as an STL file in 'folder': their names, by mesh."""
    for k, tris in enumerate(MESHES.values()):
        write_stl(folder / f"mesh_{k}.stl", tris)
    return {name: f"mesh_{k}.stl" for k, name in enumerate(MESHES)}


@pytest.fixture(scope="module")
def scenes(tmp_path_factory):
    folder = tmp_path_factory.mktemp("inside_out")
    files = write_meshes(folder)
    code = SHAPES + f"FILES = {files!r}\nSCENES = {SCENES!r}\n" + """
def signed(points):
    x, y = points[:, 0].astype(np.float64), points[:, 1].astype(np.float64)
    return 0.5 * (np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1)))

def areas(shape):
    (_, tight) = f.get_processing_and_tight_boxes([s.Brush(shape, 0)])
    plan = f.get_slicing_plan(tight)
    return [sum(signed(c.get_points()) for c in sl) for sl in f.slice([s.Brush(shape, 0)], plan)]

def scene(names):
    shapes = [m.load(FILES[n]) for n in names]
    return shapes[0] if len(shapes) == 1 else m.union(*shapes)

f = slicer('Generic')
f.set_setting_value('add_brim', False)
for name, (parts, reference) in SCENES.items():
    out = {'name': name, 'areas': areas(scene(parts)),
           'moved': areas(moved(37.3, 11.1, 0, turned(math.pi / 2, scene(parts))))}
    if reference:
        out['reference'] = areas(scene(reference))
    if name == 'beside a cube':
        for k, names in enumerate((parts, reference)):
            out[f'run_{k}'] = run(f, [scene(names)], f'beside_{k}.gcode')
    if name == "on a cube's walls":
        # Each mesh a brush of its own, of one number.
        brushes = [s.Brush(m.load(FILES[n]), 0) for n in parts]
        plan = f.get_slicing_plan(f.get_processing_and_tight_boxes(brushes)[1])
        out['brushes'] = [sum(signed(c.get_points()) for c in sl) for sl in f.slice(brushes, plan)]
    report(**out)
del f
s.Application.dispose()
"""
    return {r["name"]: r for r in run_case(folder, code)}


@pytest.mark.parametrize("name", list(SCENES))
def test_a_mesh_inside_out_prints_as_its_solid_unless_it_lies_inside_another(scenes, name):
    """Overlapping a cube or beside it, the pair prints as two cubes written
    facing out; a hollow box written wholly inside out keeps its cavity; a
    letter's counter stays a hole; a box whose sides lie on the cube's walls
    nothing and leaves the cube whole, also each mesh a brush of its own.
    Moved and turned, alike."""
    r = scenes[name]
    expected = r.get("reference") or [300.0] * 25
    assert len(r["areas"]) == len(expected), r
    assert r["areas"] == pytest.approx(expected, abs=0.05), r
    assert r["moved"] == pytest.approx(r["areas"], abs=0.05), r
    if "brushes" in r:
        assert r["brushes"] == pytest.approx(expected, abs=0.05), r


def test_a_mesh_inside_out_beside_a_cube_changes_nothing_of_it(scenes, tmp_path):
    """The print of a cube and an inside-out cube beside it is the print of
    the two cubes facing out (only the time line may differ)."""
    r = scenes["beside a cube"]
    texts = []
    for k in range(2):
        assert r[f"run_{k}"]["result"] == r[f"run_{k}"]["path"], r
        with open(r[f"run_{k}"]["path"]) as f:
            texts.append([line for line in f if "time" not in line.lower()])
    assert texts[0] == texts[1]


# Meshes written inside out in a difference or an intersection with the
# modeler's solids, each against the same scene with the meshes written
# facing out (a letter's counter as the letter less the counter); by the
# polygon slicer and by the discrete slicer, which draws the scene.
MESHES["cube inside out"] = turned(box(0, 0, 0, 20, 20, 20))
MESHES["letter inside out"] = turned(box(0, 0, 0, 20, 20, 5))
MESHES["counter"] = box(5, 5, 0, 15, 15, 5)
MESHES["pocket"] = box(5, 5, 5, 15, 15, 25)
MESHES["pocket inside out"] = turned(box(5, 5, 5, 15, 15, 25))
MESHES["through inside out"] = turned(box(5, 5, 0, 15, 15, 20))
MESHES["through"] = box(5, 5, 0, 15, 15, 20)
MESHES["middle"] = box(4, 4, 4, 16, 16, 16)
MESHES["middle inside out"] = turned(box(4, 4, 4, 16, 16, 16))
MESHES["inner"] = box(8, 8, 8, 12, 12, 12)
MESHES["inner inside out"] = turned(box(8, 8, 8, 12, 12, 12))
# (op, meshes, the same facing out): "difference" less a hole, "intersection"
# within a box, "cut" the first less the others, "within" inside a larger
# modeler cube, "pocketed" a modeler cube less the meshes; a name starting
# with "-" is taken from the others first.
CUT = {
    "a cube less a hole": ("difference", ["cube inside out"], ["cube"]),
    "a cube and one beside, less a hole": ("difference", ["cube", "cube beside inside out"], ["cube", "cube beside"]),
    "hollow wholly inside out, less a hole": ("difference", ["hollow inside out"], ["hollow"]),
    "a letter's counter, less a hole": ("difference", ["letter", "counter inside out"], ["letter", "-counter"]),
    "a letter inside out, its counter facing out, less a hole": ("difference", ["letter inside out", "counter"],
                                                                 ["letter", "-counter"]),
    "a cube within a box": ("intersection", ["cube inside out"], ["cube"]),
    # Operands apart are not each other's cavities, whatever their boxes.
    "a cube less a pocket, both inside out": ("cut", ["cube inside out", "pocket inside out"], ["cube", "pocket"]),
    "a cube less a hole flush with it, both inside out": ("cut", ["cube inside out", "through inside out"],
                                                          ["cube", "through"]),
    "a cube inside out within a larger modeler cube": ("within", ["cube inside out"], ["cube"]),
    "a modeler cube less a pocket inside out": ("pocketed", ["pocket inside out"], ["pocket"]),
    # Three nested, the outer and the inner inside out: a box, its cavity and
    # an island in it, as written the other way round.
    "three nested, the outer and the inner inside out": ("difference", ["cube inside out", "middle", "inner inside out"],
                                                         ["cube", "middle inside out", "inner"]),
}


@pytest.fixture(scope="module")
def cut_scenes(tmp_path_factory):
    folder = tmp_path_factory.mktemp("inside_out_cut")
    files = write_meshes(folder)
    code = SHAPES + f"FILES = {files!r}\nCUT = {CUT!r}\n" + """
def scene(op, names):
    if op == 'cut':
        return m.difference(m.load(FILES[names[0]]), *[m.load(FILES[n]) for n in names[1:]])
    if op == 'pocketed':
        return m.difference(moved(1, 1, 0, m.cube(18, 18, 20)), *[m.load(FILES[n]) for n in names])
    solids = m.union(*[m.load(FILES[n]) for n in names if not n.startswith('-')])
    for n in names:
        if n.startswith('-'):
            solids = m.difference(solids, m.load(FILES[n[1:]]))
    if op == 'difference':
        return m.difference(solids, moved(3, 3, -1, m.cube(2, 2, 30)))
    if op == 'within':
        return m.intersection(solids, moved(-1, -1, -1, m.cube(22, 22, 22)))
    return m.intersection(solids, moved(-5, 2, 2, m.cube(40, 14, 14)))

f = slicer('Generic')
f.set_setting_value('add_brim', False)
for algorithm in (0, 1):
    f.set_setting_value('slicing_algorithm', algorithm)
    for k, (name, (op, parts, reference)) in enumerate(CUT.items()):
        report(name=name, algorithm=algorithm,
               runs=[run(f, [scene(op, names)], f'cut_{algorithm}_{k}_{j}.gcode')
                     for j, names in enumerate((parts, reference))])
del f
s.Application.dispose()
"""
    return {(r["name"], r["algorithm"]): r for r in run_case(folder, code)}


@pytest.mark.parametrize("algorithm", [0, 1], ids=["polygon", "discrete"])
@pytest.mark.parametrize("name", list(CUT))
def test_a_mesh_inside_out_in_a_difference_prints_as_written_out(cut_scenes, name, algorithm):
    """A cube written inside out less a hole, or within a box, and the
    scenes above less a hole (a cube inside out beside one facing out, a
    hollow box wholly inside out, a letter's counter inside out, a letter
    inside out with its counter facing out), a cube less a pocket or a hole
    flush with it both inside out, within a larger modeler cube, a modeler
    cube less a pocket inside out, and three boxes nested print as written
    facing out, the same G-code but for the time line, by either slicer
    (the difference was refused as an empty scene, the discrete slicer
    printed the cube beside the inside-out one alone)."""
    texts = []
    for r in cut_scenes[(name, algorithm)]["runs"]:
        assert r["result"] == r["path"], r
        with open(r["path"]) as f:
            texts.append([line for line in f if "time" not in line.lower()])
    assert texts[0] == texts[1]


def layers_of(path):
    """Per layer: its extruding moves (end point and filament, rounded), the
    filament it feeds and the box of the points it lays."""
    moves = {}
    for mv in GCodeFile(path).moves:
        if mv.extruding:
            moves.setdefault(mv.layer, []).append((*(round(v, 3) for v in mv.end), round(mv.extruded, 5)))
    return {k: {"moves": v, "fed": sum(m[3] for m in v),
                "box": [min(m[0] for m in v), min(m[1] for m in v), max(m[0] for m in v), max(m[1] for m in v)]}
            for k, v in moves.items()}


def told_layers(r):
    """The notice of the run, the mesh's name left out."""
    return [line.split("' is not closed")[1] for line in r["run_log"].splitlines() if "is not closed" in line]


@pytest.mark.parametrize("name", list(FINS))
def test_fins_on_a_hole_s_rim_print_nothing_and_change_nothing(runs, name):
    """Each fin case against the cube with the hole alone (which prints as
    the closed cube would): the same moves on every layer, the same box, the
    same notice; moved by (37.3, 11.1) and turned a quarter (two of them),
    the same plastic on every layer and the same box moved."""
    ref, r = runs["holed cube"], runs[name]
    assert r["result"] == r["path"], r
    assert r["tight"] == pytest.approx(ref["tight"], abs=1e-4) == [0, 0, 0, 20, 20, 20]
    assert layers_of(r["path"]) == layers_of(ref["path"])
    assert r["areas"] == pytest.approx(ref["areas"], abs=1e-6)
    assert len(told_layers(r)) == 1 and told_layers(r) == told_layers(ref), (r["run_log"], ref["run_log"])
    assert "from layer 0 to 99 (z 0.2 to 20 mm)" in told_layers(r)[0]
    if name not in PLACED:
        return
    turned_ref, turned = runs["holed cube placed"], runs[name + " placed"]
    assert turned["tight"] == pytest.approx([37.3 - 20, 11.1, 0, 37.3, 11.1 + 20, 20], abs=1e-4)
    assert turned["tight"] == pytest.approx(turned_ref["tight"], abs=1e-6)
    assert told_layers(turned) == told_layers(ref)
    placed, plain = layers_of(turned["path"]), layers_of(ref["path"])
    assert sorted(placed) == sorted(plain)
    for k in plain:
        assert placed[k]["fed"] == pytest.approx(plain[k]["fed"], rel=1e-4, abs=1e-4), k
        assert placed[k]["box"] == pytest.approx(plain[k]["box"], abs=1e-3), k


@pytest.mark.parametrize("name", ["open side and corner", "open top and corner", "open top and upper corner"])
def test_what_is_left_of_a_face_beside_a_missing_one_is_laid(runs, name):
    """A 20 x 20 x 10 box missing a face and a triangle of the face beside it:
    the triangles left stay (one meets the rest at its far corner, or lies in
    the solid's surface, where a fin stands out on one edge alone), and every
    layer is the box's whole section."""
    r = runs[name]
    assert r["result"] == r["path"], r
    assert r["tight"] == pytest.approx([0, 0, 0, 20, 20, 10], abs=1e-3)
    assert len(r["areas"]) == 50
    for area in r["areas"]:
        assert area == pytest.approx(400.0, abs=1e-3), r["areas"]


@pytest.mark.parametrize("name", sorted(BENT))
def test_a_hole_bent_round_an_edge_closes_along_the_missing_faces(runs, name):
    """Each layer of a box whose hole bends round one of its edges is the
    box's whole section, its corner kept (a closing straight across the
    layer would cut it off), and the run prints it, told once."""
    r = runs[name]
    assert r["result"] == r["path"], r
    lo = [37.3 - 20, 11.1, 0] if name.endswith("placed") else [0, 0, 0]
    assert r["tight"] == pytest.approx(lo + [lo[0] + 20, lo[1] + 20, 10], abs=1e-3)
    assert len(r["areas"]) == 50
    for area in r["areas"]:
        assert area == pytest.approx(400.0, abs=1e-2), r["areas"]
    assert told_layers(r)


@pytest.mark.parametrize("name", sorted(TALL))
def test_a_tall_part_s_bent_hole_closes_along_the_missing_faces(runs, name):
    """Each layer of a tall part whose hole bends round it is the closed
    part's, however much less area a cut through the part would have; the
    run prints it, told once."""
    r, closed = runs[name], runs[name + " closed"]
    assert r["result"] == r["path"], r
    assert r["tight"] == pytest.approx(closed["tight"], abs=1e-3)
    assert len(r["areas"]) == len(closed["areas"]) > 0
    for area, whole in zip(r["areas"], closed["areas"]):
        assert area == pytest.approx(whole, abs=1e-2), (r["areas"], closed["areas"])
    assert told_layers(r)


def test_the_notice_names_the_heights_the_layers_print_at(runs):
    """The holed cube raised 300 mm in its file prints as the cube (the same
    section and box on every layer), and is told at the heights its layers
    print at, those of the G-code."""
    ref, r = runs["holed cube"], runs["holed cube raised"]
    assert r["result"] == r["path"], r
    raised, plain = layers_of(r["path"]), layers_of(ref["path"])
    assert sorted(raised) == sorted(plain)
    for k in plain:
        # (At 300 mm the corners round to 3e-5 mm, which may move the infill.)
        assert raised[k]["box"] == pytest.approx(plain[k]["box"], abs=1e-3), k
    assert r["areas"] == pytest.approx(ref["areas"], abs=1e-2)
    assert told_layers(r) == told_layers(ref)
    told = told_layers(r)[0]
    assert "from layer 0 to 99 (z 0.2 to 20 mm)" in told, told
    heights = {}
    for mv in GCodeFile(r["path"]).moves:
        if mv.extruding:
            heights.setdefault(mv.layer, set()).add(round(mv.end[2], 3))
    first, last = min(heights), max(heights)
    assert heights[first] == {0.2} and heights[last] == {20.0}, (heights[first], heights[last])
    # Numbered as the G-code numbers its layers ("; layer 0, z = 0.200").
    assert f"from layer {first} to {last} (" in told, (first, last, told)
    with open(r["path"]) as gcode:
        comments = [line.strip() for line in gcode if line.startswith("; layer ")]
    assert comments[0] == "; layer 0, z = 0.200" and comments[-1] == "; layer 99, z = 20.000", comments[::99]


@pytest.mark.parametrize("name", list(SHARING))
def test_closed_cubes_sharing_faces_print_as_their_union(runs, name):
    """Closed cubes sharing a face written once each way, or each with its
    own copy of it split along the other diagonal, an L of three, a cube
    written twice, 24 wedges round one edge, a cube against a larger box
    whose face is written round the cube's; moved and turned a quarter or
    30 degrees, and with a cube 0.3 mm beside: the polygon slicer takes them
    (no restart, nothing told), and every layer feeds the filament of their
    union's clean mesh, over the same box."""
    r, ref = runs[name], runs[name + " union"]
    assert r["result"] == r["path"], r
    assert r["tight"] == pytest.approx(ref["tight"], abs=1e-4)
    assert r["areas"] == pytest.approx(ref["areas"], abs=1e-3)
    for log in (r["sliced_log"], r["run_log"]):
        assert "open contour" not in log and "Polygonal slicer failed" not in log, log
        assert "is not closed" not in log and "WARNING" not in log, log
    mine, clean = layers_of(r["path"]), layers_of(ref["path"])
    assert sorted(mine) == sorted(clean)
    for k in clean:
        assert mine[k]["fed"] == pytest.approx(clean[k]["fed"], rel=1e-4, abs=1e-4), k
        assert mine[k]["box"] == pytest.approx(clean[k]["box"], abs=1e-3), k
