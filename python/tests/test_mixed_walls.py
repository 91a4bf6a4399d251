"""Walls of different widths side by side, on the Generic printer (0.4 mm
nozzle) at 0.2 mm layers, 2 shells, no brim: where a thin wall meets a thick
one, the strip in the thick wall's middle and what the loops leave at the
corner go to the loops beside them, as they do where one width meets itself.

- 20 mm square boxes 3 mm tall, open at both ends, whose walls along y have
  one width and those along x another;
- T shapes (a 20 mm bar, a 10 mm stem) and L shapes of such walls, as the
  modeler's solids and as meshes;
- rings 16 mm across, 0.6-1.0 mm wide with two stretches 1.2-2.4 mm wide, as
  the modeler's solids and as meshes of 48 and 192 sides;
- a plain 20 mm cube, whose walls (the band 0.8 mm inside its outline) set
  the measure of what every print leaves open.

Each layer lays the plastic of its section (0.97-1.03). What a middle layer
leaves open (print_figures.open_regions) is told apart by its length:
- a slit is an open run along a wall, longer than it is wide: a region of
  open points longer than two lines (0.8 mm); its width (the least run of
  open points through it, the largest along it) is at most 0.05 mm;
- a pocket is a region no longer than that: where a loop's round convex
  corner turns inside the sharp corner of the loop outside it (0.033 mm2 at
  each corner of the cube's first shell, in every print) and where a line's
  round end meets a loop. A pocket is bounded by its area, at most 0.04 mm2,
  and the pockets of a layer together by their share of the section: at
  most 0.6 %. The cube's walls leave 0.23 % in pockets; the rows of the whole
  table that hold the other bounds leave at most 0.52 % (a T's inner corners
  and the round ends of its middle lines).
The old figure (the widest least run over all open points, pockets and
slits alike) is kept in the report as 'least_run': by it 309 of the whole
table's 337 rows and the cube leave more than 0.05 mm (0.06-0.41 mm; the
cube 0.17 mm, its corner pockets), and no mend here changes that.

Where a thin wall's middle line ends against the ring of a thicker wall (a
box's inner corner, an L's, a T's junction), what the line and the ring
leave there goes to the loops beside it; elsewhere, where the region before
a ring reaches past it, what the ring leaves in pieces larger than a round
corner's pocket (a thicker wall's ring turning round beside a thinner wall,
a ring's thick stretch ending) goes to them too; and where a region splits
into pieces, the pieces' first rings take their half of the strips and
leftovers beside them. What a thicker wall's last ring rings where it dips
into a thinner wall (a T's junction, an L's corner), too short for a middle
line of its own, goes to that ring as well. By the bounds above, 113 of the
337 rows failed; 24 do now (boxes 13 -> 4 of 45; T and L shapes 27 -> 6
and 13 -> 2 of 64 each, as solids and as meshes alike; rings 8 -> 0 of 12 as
solids, and 1 and 2 as meshes of 48 and 192 sides). A box of 1.0 mm walls
beside 1.8 mm ones: 0.067 mm2 open at each inner corner before, 0.035 now;
an L of 0.8 and 1.6 mm arms 0.069 -> 0.033; a ring of 0.8 mm with 2.0 mm
stretches 0.126 -> 0.029; a T of a 1.6 mm bar and a 1.2 mm stem a slit
0.25 mm wide -> a pocket of 0.025 mm2. Where a ring's stretch ends, its
inner edge meets the step at a sharp corner (51 degrees with 1.6 mm
stretches, 44 with 2.4 mm ones): beside a ring 0.6 mm thin (a thin wall)
the rings went round the corner cut off, as round an opening of the region,
and nothing laid the tip (0.075-0.107 mm2 open at each); they go round the
corner as drawn now, as beside a ring 0.8 mm wide (0.019-0.030 mm2).

Rows that still fail are strict expected failures with their figure and its
cause (KNOWN): pockets of 0.04-0.13 mm2 where walls of other widths meet (a
few of them just over two lines long count as slits of 0.13-0.27 mm), and
the second layer of a T or an L of 0.8 mm arms, one loop printed as a spiral
whose first turn rises from the flat layer below. Where thick walls meet,
the piece of a box's corner past the rings that turn round the model's
corner (1.1 mm in both ways) is measured on its own too. The T and L meshes
print as the solids do, row for row.

The CI runs a sample; ZZ_MIXED_WALLS_ALL=1 runs the whole table (every pair
of box walls from 0.6 to 2.4 mm in 0.2 mm steps, T and L arms from 0.6 to
2.0 mm, the rings' widths 0.6-1.0 beside 1.2-2.4 mm). One child interpreter
(a scratch HOME) slices a group and reports as JSON."""
import os
import textwrap

import numpy as np
import pytest

from print_figures import open_regions
from test_application import run_cases

SAMPLE = (
    ("cube", 20.0, 0.8),
    # Two thin walls beside two thick ones (a 0.12 mm slit along the thick
    # walls once).
    ("box", 0.82, 1.72),
    ("T", 0.95, 0.95),
    ("Lmesh", 1.2, 0.8),
    ("ring", 0.8, 1.2),
    ("ring48", 1.0, 1.6),
    ("ring192", 0.6, 1.6),
    # A thin wall's middle line ending against a thicker wall's ring (0.067
    # mm2 open at each inner corner before), a thicker arm's ring turning
    # round beside a thinner arm (0.069 mm2), a ring's thick stretches
    # ending (0.126 mm2).
    ("box", 1.0, 1.8),
    ("Lmesh", 0.8, 1.6),
    ("ring", 0.8, 2.0),
    # At a T's junction the bar's second ring dips into the stem round a
    # piece too short for a middle line (a slit 0.25 mm wide before).
    ("Tmesh", 1.6, 1.2),
    # The sharp corners where a ring's stretches end, beside a thin ring: one
    # by the thin ring's line, one far from it (each 0.08-0.11 mm2 open
    # before).
    ("ring", 0.6, 1.6),
    ("ring", 0.6, 2.4),
)
WIDTHS = tuple(round(0.6 + 0.2 * k, 1) for k in range(10))
ARMS = tuple(round(0.6 + 0.2 * k, 1) for k in range(8))
WHOLE = (("cube", 20.0, 0.8),) + tuple(("box", a, b) for a in WIDTHS for b in WIDTHS if a < b) + tuple(
    (kind, a, b) for kind in ("T", "L", "Tmesh", "Lmesh") for a in ARMS for b in ARMS) + tuple(
    (kind, a, b) for kind in ("ring", "ring48", "ring192") for a in (0.6, 0.8, 1.0) for b in (1.2, 1.6, 2.0, 2.4))
ALL = os.environ.get("ZZ_MIXED_WALLS_ALL") == "1"
# Boxes whose walls are both wider than 1.1 mm: the piece of a corner past
# the rings that turn round the model's corner, where the walls meet inside.
PIECES = (("box", 2.2, 2.4),)
PIECES_RUN = tuple(c for c in WHOLE if c[0] == "box" and min(c[1:]) > 1.1) if ALL else PIECES
MAIN_RUN = WHOLE if ALL else SAMPLE
CASES_RUN = MAIN_RUN + tuple(c for c in PIECES_RUN if c not in MAIN_RUN)

# Bounds of what a middle layer leaves open.
SLIT_MM = 0.05
POCKET_MM2 = 0.04
POCKETS_SHARE = 0.006

# Rows that leave a slit, a pocket or pockets over the bounds, by cause (the
# figures over the bounds: a slit's width, the largest pocket, the share; a
# pocket 0.8-1.1 mm long counts as a slit). A mesh T or L as its solid.
OPEN_KNOWN = {
    ("at a box's inner corner a thicker wall's loops turn round beside a thinner wall "
     'and what they leave there is not handed on'): {
        ('box', 1.2, 2.4): '0.048 mm2',
        ('box', 1.4, 1.6): '0.041 mm2',
        ('box', 2.0, 2.2): '0.074 mm2',
    },
    "at a T's junction what the bar's and the stem's loops and middle lines leave is not handed on": {
        ('T', 0.8, 1.4): '0.053 mm2',
        ('T', 1.0, 1.2): '0.050 mm2',
        ('T', 1.0, 1.4): '0.27 mm wide',
        ('T', 1.2, 1.2): '0.052 mm2',
        # A middle line's end is looked for half the strip's width further
        # (round ends) and the stem's lines end a little otherwise at the
        # junction: the pocket beside them grew from 0.039 mm2.
        ('T', 1.2, 2.0): '0.041 mm2',
    },
    ("at an L's inner corner a thicker arm's loops turn round beside a thinner arm and "
     'what they leave is not handed on'): {
        ('L', 1.8, 2.0): '0.041 mm2',
    },
    ("where a ring's thick stretch ends its loops turn back beside the thin ring and "
     'leave the step between them open'): {
        ('ring192', 0.6, 2.0): '0.055 mm2',
        # The strip inside a thick stretch ends at the step in a sharp
        # corner; where its outline starts at that corner it is traced from
        # past it, and the strip's middle line stops 0.5 mm short of the step
        # (one of the four steps; 0.018 mm2 traced from the corner).
        ('ring48', 0.8, 2.4): '0.046 mm2',
        ('ring192', 0.6, 2.4): '0.049 mm2',
        ('ring48', 0.6, 2.4): '0.13 mm wide',
    },
}

# Rows whose plastic on some layer is outside 0.97-1.03 of the section. A T
# or an L of 0.8 mm arms is one loop, so it prints as a spiral: the spiral's
# first turn rises from the flat layer below it, laying from nothing to a
# whole layer's height as it goes (0.58 of a layer on average), which the
# measure, a whole layer's section, does not allow for.
PLASTIC_KNOWN = {
    "the spiral's first turn rises from the flat layer below it": {
        ('L', 0.8, 0.8): 'layer 1 0.618',
        ('T', 0.8, 0.8): 'layer 1 0.576',
    },
}

# Boxes whose corner piece (past the rings round the model's corner) leaves
# more than the bounds.
PIECE_KNOWN = {}

# The shapes of the table (build) and a slicer (f) in a child.
SHAPES = textwrap.dedent(
    r"""
    import math
    import numpy as np
    import zizadovi.modeler as m
    from gcode_safety import GCodeFile, check
    from print_figures import open_regions, plastic_per_layer
    from thin_shapes import Layers, Part, generic_slicer, moved, sliced
    from thin_shapes import rects as cells_part

    H = 3.0
    f = generic_slicer(s)

    def rects_inside(rects):
        def inside(x, y):
            hit = np.zeros(np.shape(x), bool)
            for x0, y0, x1, y1 in rects:
                hit |= (x >= x0) & (x <= x1) & (y >= y0) & (y <= y1)
            return hit
        return inside

    def ring_inside(R0, a, b, x, y):
        # A ring R0 in radius round (10, 10), a wide, b wide where
        # |y - 10| <= 4 (two thick stretches, left and right).
        r = np.hypot(x - 10, y - 10)
        return (r <= R0) & ((r >= R0 - a) | ((r >= R0 - b) & (np.abs(y - 10) <= 4)))

    def ring_mesh(R0, a, b, sides):
        # The ring as quads between its outer and inner polygons (they meet
        # edge to edge): the inner corner at angle t is R0 - b in from the
        # outer one where it lies within the thick stretches, else R0 - a.
        quads, inner, outer = [], [], []
        for k in range(sides):
            t = 2 * math.pi * k / sides
            ri = R0 - b if abs((R0 - b) * math.sin(t)) <= 4 else R0 - a
            outer.append((10 + R0 * math.cos(t), 10 + R0 * math.sin(t)))
            inner.append((10 + ri * math.cos(t), 10 + ri * math.sin(t)))
        for k in range(sides):
            j = (k + 1) % sides
            quads.append([inner[k], outer[k], outer[j], inner[j]])
        corners = np.array(quads)

        def inside(x, y):
            # In the quad of the point's sector (all at once: a Part tests
            # every quad).
            x, y = np.asarray(x, float), np.asarray(y, float)
            k = np.floor(np.mod(np.arctan2(y - 10, x - 10), 2 * math.pi) / (2 * math.pi / sides)).astype(int) % sides
            q = corners[k]
            hit = np.ones(x.shape, bool)
            for e in range(4):
                a, b = q[..., e, :], q[..., (e + 1) % 4, :]
                hit &= (b[..., 0] - a[..., 0]) * (y - a[..., 1]) - (b[..., 1] - a[..., 1]) * (x - a[..., 0]) >= -1e-9
            return hit
        return Part(quads, H), inside

    def build(kind, a, b):
        # The shape, which points lie in it (the part's coordinates), its box
        # and its area.
        if kind.endswith('mesh'):
            # The T or L as a mesh: the cells of its boxes, edge to edge.
            shape, inside, box, area = build(kind[0], a, b)
            cells = {'T': [(0, 10, 20, 10 + a), (10 - b / 2, 0, 10 + b / 2, 10 + a / 2)],
                     'L': [(0, 0, 20, a), (0, 0, b, 20)]}[kind[0]]
            return cells_part(cells, H).mesh(m), inside, box, area
        if kind == 'cube':
            # A plain cube a mm wide: its walls, the band b mm wide inside
            # its outline.
            shape = m.cube(a, a, H)
            rects = [(0, 0, b, a), (a - b, 0, a, a), (0, 0, a, b), (0, a - b, a, a)]
            area = a * a - (a - 2 * b) ** 2
        elif kind == 'box':
            # Walls a wide along y (at x = 0 and 20), b wide along x.
            shape = m.difference(m.cube(20, 20, H), moved(a, b, -1, m.cube(20 - 2 * a, 20 - 2 * b, H + 2)))
            rects = [(0, 0, a, 20), (20 - a, 0, 20, 20), (0, 0, 20, b), (0, 20 - b, 20, 20)]
            area = 400 - (20 - 2 * a) * (20 - 2 * b)
        elif kind == 'T':
            # A bar a wide along x, a stem b wide up to its middle.
            shape = m.union(moved(0, 10, 0, m.cube(20, a, H)), moved(10 - b / 2, 0, 0, m.cube(b, 10 + a / 2, H)))
            rects = [(0, 10, 20, 10 + a), (10 - b / 2, 0, 10 + b / 2, 10 + a / 2)]
            area = 20 * a + 10 * b
        elif kind == 'L':
            shape = m.union(m.cube(20, a, H), m.cube(b, 20, H))
            rects = [(0, 0, 20, a), (0, 0, b, 20)]
            area = 20 * (a + b) - a * b
        elif kind == 'ring':
            # The modeler's: a tube and a thicker one cut to the stretches.
            def tube(w):
                return moved(10, 10, 0, m.difference(m.cylinder(8, H), moved(0, 0, -1, m.cylinder(8 - w, H + 2))))
            shape = m.union(tube(a), m.intersection(tube(b), moved(0, 6, -1, m.cube(20, 8, H + 2))))
            inside = lambda x, y: ring_inside(8, a, b, x, y)
            step = 0.01
            gx, gy = np.meshgrid(np.arange(2 + step / 2, 18, step), np.arange(2 + step / 2, 18, step))
            return shape, inside, (2, 2, 18, 18), float(inside(gx, gy).sum()) * step * step
        else:
            p, inside = ring_mesh(8, a, b, int(kind[4:]))
            return p.mesh(m), inside, p.box, p.area
        return shape, rects_inside(rects), (min(r[0] for r in rects), min(r[1] for r in rects),
                                            max(r[2] for r in rects), max(r[3] for r in rects)), area
    """
)

CASES = SHAPES + textwrap.dedent(
    r"""
    R = {}
    for kind, a, b in CASES:
        shape, inside_part, (x0, y0, x1, y1), area = build(kind, a, b)
        written, told = sliced(s, f, shape, 'part')
        g = GCodeFile(written)
        per = plastic_per_layer(g)
        # The print stands centred on the bed.
        dx = g.setting('bed_size_x_mm') / 2 - (x0 + x1) / 2
        dy = g.setting('bed_size_y_mm') / 2 - (y0 + y1) / 2
        inside = lambda x, y: inside_part(np.asarray(x) - dx, np.asarray(y) - dy)
        L = Layers(g)
        slit = open_regions(L, 7, inside, (x0 + dx - 0.3, y0 + dy - 0.3, x1 + dx + 0.3, y1 + dy + 0.3))
        # A box's slits in the piece of its corner past the rings that turn
        # round the model's corner (1.1 mm in both ways): where its walls
        # meet inside.
        inner = None
        if kind == 'box' and min(a, b) > 1.1:
            def piece(x, y):
                px, py = np.asarray(x) - dx, np.asarray(y) - dy
                return inside(x, y) & (px >= 1.1) & (py >= 1.1) & (px <= a) & (py <= b)
            inner = open_regions(L, 7, piece, (x0 + dx + 1.0, y0 + dy + 1.0, x0 + dx + a + 0.3, y0 + dy + b + 0.3))
        R[f'{kind} {a} {b}'] = {'safe': check(g), 'told': told, 'area': area, 'open': slit, 'inner': inner,
                                 'ratios': [per.get(k, 0.0) / (area * 0.2) for k in range(1, int(H / 0.2))]}
    del f
    s.Application.dispose()
    report(**R)
    """
)

# A child per group of six shapes.
GROUPS = tuple(CASES_RUN[k:k + 6] for k in range(0, len(CASES_RUN), 6))


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    kept = {}

    def get(case):
        group = next(i for i, g in enumerate(GROUPS) if case in g)
        if group not in kept:
            code = CASES.replace("CASES", repr(GROUPS[group]), 1)
            kept[group] = run_cases(tmp_path_factory.mktemp(f"mixed_walls_{group}"), code)
        return kept[group]["{} {} {}".format(*case)]

    return get


def known(case, table):
    """The case's figure and cause when it is known to fail (a mesh's row as
    its solid's)."""
    kind, a, b = case
    for cause, rows in table.items():
        if (kind.replace("mesh", ""), a, b) in rows:
            return "{}: {}".format(rows[(kind.replace("mesh", ""), a, b)], cause)
    return None


def marked(cases, table):
    return [pytest.param(c, marks=pytest.mark.xfail(strict=True, reason=known(c, table))) if known(c, table) else c
            for c in cases]


def name(c):
    return "{} {} {}".format(*c)


@pytest.mark.parametrize("case", marked(MAIN_RUN, PLASTIC_KNOWN), ids=name)
def test_walls_of_two_widths_lay_their_section_on_every_layer(seen, case):
    got = seen(case)
    assert got["safe"] == [] and got["told"] == [], got
    if case[0] != "cube":
        # (A cube's inside is sparse infill.)
        assert all(0.97 <= r <= 1.03 for r in got["ratios"]), got["ratios"]


@pytest.mark.parametrize("case", marked(MAIN_RUN, OPEN_KNOWN), ids=name)
def test_walls_of_two_widths_leave_no_slit_and_pockets_no_larger_than_a_corners(seen, case):
    got = seen(case)["open"]
    assert got["slit"] <= SLIT_MM, got
    assert got["pocket"] <= POCKET_MM2, got
    assert got["pockets"] <= POCKETS_SHARE * seen(case)["area"], got


@pytest.mark.parametrize("case", marked(PIECES_RUN, PIECE_KNOWN), ids=name)
def test_where_thick_walls_meet_the_corner_piece_is_laid_whole(seen, case):
    got = seen(case)["inner"]
    assert got["slit"] <= SLIT_MM and got["pocket"] <= POCKET_MM2, got


# Slices each shape of CASES in turn with the one slicer; reports a digest of
# each print's G-code.
DIGESTS = textwrap.dedent(
    r"""
    import hashlib
    R = []
    for kind, a, b in CASES:
        written, told = sliced(s, f, build(kind, a, b)[0], 'part')
        with open(written, 'rb') as g:
            R.append(hashlib.sha256(g.read()).hexdigest())
    del f
    s.Application.dispose()
    report(prints=R)
    """
)


def test_a_print_is_the_same_whatever_the_process_sliced_before(tmp_path):
    # The table's children slice several shapes each: a box with a pocket
    # near the bound, then a mesh ring and the cube, the box again; the ring
    # alone in a child of its own.
    box, ring = ("box", 1.4, 1.6), ("ring48", 1.0, 1.6)
    prints = {}
    for name, cases in (("after", (box, ring, SAMPLE[0], box)), ("alone", (ring,))):
        (tmp_path / name).mkdir()
        prints[name] = run_cases(tmp_path / name, (SHAPES + DIGESTS).replace("CASES", repr(cases), 1))["prints"]
    after, alone = prints["after"], prints["alone"]
    assert after[3] == after[0] and after[1] == alone[0]
    assert len(set(after)) == 3


# Rings (r 5 mm, walls a wide, b sides), 10 mm boxes (walls a wide along y,
# b along x) and walls (a wide, b long) as meshes, each alone and with a
# block 0.3 mm beside its
# right side whose hole leaves a wall 0.5 mm thin (a thin part on the
# layer): what each lays left of the gap per layer.
BESIDE = textwrap.dedent(
    r"""
    from thin_shapes import box, polygon
    R = {}
    for kind, a, b in CASES:
        if kind == 'wall':
            outer = box(-a / 2, -b / 2, a / 2, b / 2)
            shape = Part([outer], H).mesh(m)
        else:
            if kind == 'ring':
                outer, inner = polygon(0, 0, 10.0, b), polygon(0, 0, 2 * (5.0 - a), b)
            else:
                outer, inner = box(-5, -5, 5, 5), box(-5 + a, -5 + b, 5 - a, 5 - b)
            shape = m.difference(Part([outer], H).mesh(m), moved(0, 0, -1, Part([inner], H + 2).mesh(m)))
        x0, x1 = min(x for x, y in outer), max(x for x, y in outer)
        block = m.difference(Part([box(x1 + 0.3, -2.5, x1 + 4.3, 2.5)], H).mesh(m),
                             moved(0, 0, -1, Part([polygon(x1 + 1.6, 0, 1.6, 48)], H + 2).mesh(m)))
        got = {}
        if kind == 'wall':
            # And a plain block 1.0 mm beside it (two and a half lines: how
            # far a wall's line looks for the thick part it runs on into).
            far = Part([box(x1 + 1.0, -b / 2, x1 + 5.0, b / 2)], H).mesh(m)
            g = GCodeFile(sliced(s, f, m.union(shape, far), 'part')[0])
            L = Layers(g)
            cx = g.setting('bed_size_x_mm') / 2 - (x0 + x1 + 5.0) / 2
            got['block 1.0 mm away'] = [L.volume_in(k, lambda x, y: x - cx < x1 + 0.5) for k in range(1, int(H / 0.2))]
        for how, right in (('alone', x1), ('beside', x1 + 4.3)):
            g = GCodeFile(sliced(s, f, shape if how == 'alone' else m.union(shape, block), 'part')[0])
            L = Layers(g)
            # The print stands centred on the bed.
            cx = g.setting('bed_size_x_mm') / 2 - (x0 + right) / 2
            got[how] = [L.volume_in(k, lambda x, y: x - cx < x1 + 0.15) for k in range(1, int(H / 0.2))]
        if kind == 'wall' and b <= 2.0:
            # And round it, 0.2-0.3 mm from its right side: a ring whose hole
            # holds it (the wall measured in its box).
            ring = m.difference(Part([polygon(x1 + 0.3 - 4.0, 0, 10.0, 96)], H).mesh(m),
                                moved(0, 0, -1, Part([polygon(x1 + 0.3 - 4.0, 0, 8.0, 96)], H + 2).mesh(m)))
            g = GCodeFile(sliced(s, f, m.union(shape, ring), 'part')[0])
            L = Layers(g)
            cx = g.setting('bed_size_x_mm') / 2 - (x1 + 0.3 - 4.0)
            cy = g.setting('bed_size_y_mm') / 2
            got['round'] = [L.volume_in(k, lambda x, y: (np.abs(x - cx) <= x1 + 0.15) & (np.abs(y - cy) <= b / 2 + 0.15))
                            for k in range(1, int(H / 0.2))]
        R[f'{kind} {a} {b}'] = got
    del f
    s.Application.dispose()
    report(**R)
    """
)


def test_a_part_is_laid_alike_with_a_thin_walled_block_beside_it(tmp_path):
    # What a part lays is its own: a block 0.3 mm beside it whose hole
    # leaves a thin wall changes nothing of it. Before, where the block's
    # thin wall met thicker parts, the core was cut back round it by two
    # lines, into the part beside it: a ring's and a box's walls of two
    # lines' width became a thin part there (1.2-1.4 and 0.6 % more plastic);
    # and a thin wall's line took the block's thick part for its own (or a
    # ring's round it) and stopped short of the wall's ends (7.5 % less; 30 %
    # for a wall 2 mm long in a ring's hole; 8 % with a block 1.0 mm beside
    # it, the hair of the block's thick part in the gap).
    cases = (("ring", 0.8, 48), ("ring", 0.8, 192), ("ring", 1.2, 48), ("box", 0.8, 1.72), ("box", 1.2, 1.2),
             ("wall", 0.6, 8.0), ("wall", 1.0, 8.0), ("wall", 0.6, 2.0))
    got = run_cases(tmp_path, (SHAPES + BESIDE).replace("CASES", repr(cases), 1))
    for name, per in got.items():
        for how in set(per) - {'alone'}:
            assert all(abs(b / a - 1.0) <= 0.003 for a, b in zip(per['alone'], per[how])), (name, how, per)


class _Lines:
    """Lines of one layer (7) as print_figures reads them from a file."""

    def __init__(self, *lines):
        a = np.array(lines, float).reshape(-1, 5)
        self.layers = {7: {k: a[:, i] for i, k in enumerate(("x0", "y0", "x1", "y1", "w"))}}


def _rect(x0, y0, x1, y1):
    return lambda x, y: (np.asarray(x) >= x0) & (np.asarray(x) <= x1) & (np.asarray(y) >= y0) & (np.asarray(y) <= y1)


@pytest.mark.parametrize("gap, long, slit, pocket", [
    # A run 0.1 mm wide along a 5 mm wall: a slit.
    (0.1, True, 0.1, 0.0),
    # The same 0.56 mm long: a pocket of its area.
    (0.1, False, 0.0, 0.056),
    # Lines edge to edge: a seam of the raster, neither.
    (0.0, True, 0.0, 0.0),
])
def test_open_points_group_into_slits_along_a_wall_and_short_pockets(gap, long, slit, pocket):
    length = 5.0 if long else 0.6
    # Two lines 0.4 mm wide along x, 'gap' apart, past both ends of the
    # section, which holds them.
    lines = _Lines((-1, 0.2, length + 1, 0.2, 0.4), (-1, 0.6 + gap, length + 1, 0.6 + gap, 0.4))
    got = open_regions(lines, 7, _rect(0, 0, length, 0.8 + gap), (-0.1, -0.1, length + 0.1, 1.0))
    assert got["slit"] == pytest.approx(slit, abs=0.015)
    assert got["slits"] == (1 if slit else 0)
    assert got["pocket"] == pytest.approx(pocket, abs=0.006) and got["pockets"] == pytest.approx(got["pocket"])
    # The old figure takes pockets and slits alike.
    assert got["least_run"] == pytest.approx(gap, abs=0.021)
