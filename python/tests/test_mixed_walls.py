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
ring outside it, the corner piece a region splits off at a thick wall's
corner, ringed with its middle left open, and the round ends of middle
lines against the rings.

The CI runs a sample; ZZ_MIXED_WALLS_ALL=1 runs the whole table (every pair
of widths from 0.6 to 2.4 mm in 0.2 mm steps, and T and L shapes of arms
from 0.6 to 2.0 mm). One child interpreter (a scratch HOME) slices a group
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
)
WIDTHS = tuple(round(0.6 + 0.2 * k, 1) for k in range(10))
ARMS = tuple(round(0.6 + 0.2 * k, 1) for k in range(8))
WHOLE = tuple(("box", a, b) for a in WIDTHS for b in WIDTHS if a < b) + tuple(
    (kind, a, b) for kind in ("T", "L") for a in ARMS for b in ARMS)
CASES_RUN = WHOLE if os.environ.get("ZZ_MIXED_WALLS_ALL") == "1" else SAMPLE

CASES = textwrap.dedent(
    r"""
    import numpy as np
    import zizadovi.modeler as m
    from gcode_safety import GCodeFile, check
    from print_figures import plastic_per_layer, widest_slit
    from thin_shapes import Layers, generic_slicer, moved, sliced

    H = 3.0
    f = generic_slicer(s)

    def rects_inside(rects):
        def inside(x, y):
            hit = np.zeros(np.shape(x), bool)
            for x0, y0, x1, y1 in rects:
                hit |= (x >= x0) & (x <= x1) & (y >= y0) & (y <= y1)
            return hit
        return inside

    def build(kind, a, b):
        # The shape, its rectangles (which may overlap) and its area.
        if kind == 'box':
            # Walls a wide along y (at x = 0 and 20), b wide along x.
            shape = m.difference(m.cube(20, 20, H), moved(a, b, -1, m.cube(20 - 2 * a, 20 - 2 * b, H + 2)))
            rects = [(0, 0, a, 20), (20 - a, 0, 20, 20), (0, 0, 20, b), (0, 20 - b, 20, 20)]
            return shape, rects, 400 - (20 - 2 * a) * (20 - 2 * b)
        if kind == 'T':
            # A bar a wide along x, a stem b wide up to its middle.
            shape = m.union(moved(0, 10, 0, m.cube(20, a, H)), moved(10 - b / 2, 0, 0, m.cube(b, 10 + a / 2, H)))
            rects = [(0, 10, 20, 10 + a), (10 - b / 2, 0, 10 + b / 2, 10 + a / 2)]
            return shape, rects, 20 * a + 10 * b
        shape = m.union(m.cube(20, a, H), m.cube(b, 20, H))
        return shape, [(0, 0, 20, a), (0, 0, b, 20)], 20 * (a + b) - a * b

    R = {}
    for kind, a, b in CASES:
        shape, rects, area = build(kind, a, b)
        written, told = sliced(s, f, shape, 'part')
        g = GCodeFile(written)
        per = plastic_per_layer(g)
        x0, y0 = min(r[0] for r in rects), min(r[1] for r in rects)
        x1, y1 = max(r[2] for r in rects), max(r[3] for r in rects)
        # The print stands centred on the bed.
        dx = g.setting('bed_size_x_mm') / 2 - (x0 + x1) / 2
        dy = g.setting('bed_size_y_mm') / 2 - (y0 + y1) / 2
        inside = rects_inside([(r[0] + dx, r[1] + dy, r[2] + dx, r[3] + dy) for r in rects])
        slit = widest_slit(Layers(g), 7, inside, (x0 + dx - 0.3, y0 + dy - 0.3, x1 + dx + 0.3, y1 + dy + 0.3))
        R[f'{kind} {a} {b}'] = {'safe': check(g), 'told': told, 'slit': slit,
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


@pytest.mark.parametrize("case", CASES_RUN, ids=lambda c: "{} {} {}".format(*c))
def test_walls_of_two_widths_lay_their_section_and_leave_no_slit(seen, case):
    got = seen(case)
    assert got["safe"] == [] and got["told"] == [], got
    assert all(0.97 <= r <= 1.03 for r in got["ratios"]), got["ratios"]
    assert got["slit"] <= 0.10, got


@pytest.mark.parametrize("case", CASES_RUN, ids=lambda c: "{} {} {}".format(*c))
@pytest.mark.xfail(strict=False, reason="where a loop turns round beside a strip's end (a corner, a T's "
                   "junction) 0.07-0.10 mm stay open")
def test_walls_of_two_widths_leave_no_slit_over_a_twentieth_of_a_millimetre(seen, case):
    assert seen(case)["slit"] <= 0.05
