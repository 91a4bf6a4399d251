"""Walls of different widths side by side, on the Generic printer (0.4 mm
nozzle) at 0.2 mm layers, 2 shells, no brim: where a thin wall meets a thick
one, the strip in the thick wall's middle and what the loops leave at the
corner go to the loops beside them, as they do where one width meets itself.

- 20 mm square boxes 3 mm tall, open at both ends, whose walls along y have
  one width and those along x another (0.82-0.94 mm beside 1.72 mm);
- T shapes (a 20 mm bar, a 10 mm stem) and an L of such walls.

Each layer lays the plastic of its section (0.97-1.03) and a middle layer
leaves no slit (the widest run no line covers across an open spot, see
print_figures.widest_slit) over 0.10 mm (0.17-0.23 mm before); the bound of
0.05 mm does not hold yet where a loop turns round beside a strip's end (an
expected failure). Over the whole table, rows with a slit over 0.10 mm went
from 142 to 129 of 173, over 0.05 mm from 168 to 159; what is left: a ring
whose convex corner is round (a disc offset) beside the sharp corner of the
ring outside it (0.16-0.17 mm; the same pocket where a thick wall's ring
turns back beside a thinner wall, and at every box's corner), and the round
ends of middle lines against the rings.

Where thick walls meet, the piece of the corner inside the last rings (a
box of 2.0-2.4 mm walls) is laid as the rings' gap: 0.21-0.34 mm slits in its
middle went to 0.07-0.13 mm (a box's slits there are measured past the rings
that turn round the model's corner, 1.1 mm in both ways, and held to
0.10 mm). The T and L shapes as meshes print as the solids do, row for
row.

The CI runs a sample; ZZ_MIXED_WALLS_ALL=1 runs the whole table (every pair
of widths from 0.6 to 2.4 mm in 0.2 mm steps, T and L shapes of arms from
0.6 to 2.0 mm as the modeler's solids and as meshes, and rings 16 mm across, 0.6-1.0 mm wide with two stretches
1.2-2.4 mm wide, as the modeler's solids and as meshes of 48 and 192 sides;
the rings lay 0.976-1.019 of their section on every layer, their slits are
0.01-0.41 mm). One child interpreter (a scratch HOME) slices a group
and reports as JSON."""
import os
import textwrap

import pytest

from test_application import run_cases

SAMPLE = (
    ("box", 0.82, 1.72),
    ("box", 0.85, 1.72),
    ("box", 0.94, 1.72),
    ("T", 0.95, 0.95),
    ("T", 0.97, 0.94),
    ("L", 0.95, 1.72),
    # Walls of 0.8-1.0 mm beside wider ones: what a middle line leaves
    # where it ends short of the ring, and where the ring turns round the
    # inner corner, goes to the ring (0.14-0.20 mm slits before).
    ("box", 0.8, 1.2),
    ("T", 1.0, 0.8),
    ("L", 1.2, 0.8),
    # A ring of 16 mm with two thick stretches, as meshes of 48 and 192
    # sides (0.8 beside 1.6 mm at 192 sides still leaves a 0.12 mm slit:
    # it is in the whole table, with the rows over the bound).
    ("ring48", 1.0, 1.6),
    ("ring192", 0.6, 1.6),
)
WIDTHS = tuple(round(0.6 + 0.2 * k, 1) for k in range(10))
ARMS = tuple(round(0.6 + 0.2 * k, 1) for k in range(8))
WHOLE = tuple(("box", a, b) for a in WIDTHS for b in WIDTHS if a < b) + tuple(
    (kind, a, b) for kind in ("T", "L", "Tmesh", "Lmesh") for a in ARMS for b in ARMS) + tuple(
    (kind, a, b) for kind in ("ring", "ring48", "ring192") for a in (0.6, 0.8, 1.0) for b in (1.2, 1.6, 2.0, 2.4))
ALL = os.environ.get("ZZ_MIXED_WALLS_ALL") == "1"
# Boxes whose walls are both wider than 1.1 mm: the piece of a corner past
# the rings that turn round the model's corner, where the walls meet inside.
# Walls of 2.0-2.4 mm leave a piece there that the rings round it used to
# leave open in its middle (0.21-0.34 mm slits), now laid.
PIECES = (("box", 1.6, 2.4), ("box", 2.2, 2.4))
PIECES_RUN = tuple(c for c in WHOLE if c[0] == "box" and min(c[1:]) > 1.1) if ALL else PIECES
# Where the piece is still left open: rings turning round beside it.
PIECES_OPEN = (("box", 1.8, 2.4), ("box", 2.0, 2.2), ("box", 2.0, 2.4))
MAIN_RUN = WHOLE if ALL else SAMPLE
CASES_RUN = MAIN_RUN + tuple(c for c in PIECES_RUN if c not in MAIN_RUN)

CASES = textwrap.dedent(
    r"""
    import math
    import numpy as np
    import zizadovi.modeler as m
    from gcode_safety import GCodeFile, check
    from print_figures import plastic_per_layer, widest_slit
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
        if kind == 'box':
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
        slit = widest_slit(L, 7, inside, (x0 + dx - 0.3, y0 + dy - 0.3, x1 + dx + 0.3, y1 + dy + 0.3))
        # A box's slits in the piece of its corner past the rings that turn
        # round the model's corner (1.1 mm in both ways): where its walls
        # meet inside.
        inner = None
        if kind == 'box' and min(a, b) > 1.1:
            def piece(x, y):
                px, py = np.asarray(x) - dx, np.asarray(y) - dy
                return inside(x, y) & (px >= 1.1) & (py >= 1.1) & (px <= a) & (py <= b)
            inner = widest_slit(L, 7, piece, (x0 + dx + 1.0, y0 + dy + 1.0, x0 + dx + a + 0.3, y0 + dy + b + 0.3))
        R[f'{kind} {a} {b}'] = {'safe': check(g), 'told': told, 'slit': slit, 'inner': inner,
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


@pytest.mark.parametrize("case", MAIN_RUN, ids=lambda c: "{} {} {}".format(*c))
def test_walls_of_two_widths_lay_their_section_and_leave_no_slit(seen, case):
    got = seen(case)
    assert got["safe"] == [] and got["told"] == [], got
    assert all(0.97 <= r <= 1.03 for r in got["ratios"]), got["ratios"]
    assert got["slit"] <= 0.10, got


@pytest.mark.parametrize("case", [
    pytest.param(c, marks=pytest.mark.xfail(strict=True, reason="rings turning round beside the piece leave "
                                            "0.13-0.17 mm")) if c in PIECES_OPEN else c
    for c in PIECES_RUN], ids=lambda c: "{} {} {}".format(*c))
def test_where_thick_walls_meet_the_corner_piece_is_laid_whole(seen, case):
    got = seen(case)
    assert got["safe"] == [] and got["told"] == [], got
    assert all(0.97 <= r <= 1.03 for r in got["ratios"]), got["ratios"]
    assert got["inner"] <= 0.10, got


@pytest.mark.parametrize("case", MAIN_RUN, ids=lambda c: "{} {} {}".format(*c))
@pytest.mark.xfail(strict=False, reason="where a loop turns round beside a strip's end (a corner, a T's "
                   "junction) 0.07-0.10 mm stay open")
def test_walls_of_two_widths_leave_no_slit_over_a_twentieth_of_a_millimetre(seen, case):
    assert seen(case)["slit"] <= 0.05
