"""Columns standing alone, 3 mm tall at 100 % infill, on the Generic printer
(0.4 mm nozzle) at 0.2 mm layers, 2 shells, no brim, across the widths where
a section changes kind: one short line, one loop (a small section), rings
round a speck, rings round a middle too small for a line. Every layer lays
the plastic of its section, and a column 0.1 mm wider lays nearly the same
share.

The kinds: discs and squares of the modeler, triangles and hexagons as
meshes, discs as meshes of 48 and 192 sides, and stadiums (bars d wide and
2 d long with round ends) as meshes; a column's size is its
least width across (a disc's diameter, a square's side, a triangle's
height, a hexagon's width across its flats), 0.4-4 mm.

Every layer lays 0.97-1.03 of the section, and no two neighbours 0.1 mm
apart differ by more than 3 % (before: discs 1.6 and 1.7 mm 3.1 % apart,
pegs of 1.3-1.5 mm one loop 0.7-0.8 mm wide, triangles of 1.4-1.6 mm
0.35-0.70 on some layers and of 2.5-3.3 mm 0.947-0.97, stadiums of 2.3-2.4
mm 1.022-1.024 and of 2.6-3.3 mm 0.95-0.99: the two lines in the middle
stopped where the middle's round ends begin). Inside the shells too a
line's end runs on to the loops where its strip ends at the region's
outline, and lines side by side end there where their share of a round
end ends. A small section's
one loop is at most 1.5 lines wide, past it rings go round the peg; a lone
column's ring lays the band it stands for where its corners are cut short,
and lines that lap each other in its middle lay no more than the middle
holds; the ring round a middle narrow both ways lays what its lines leave
of it, no more (before: squares and hexagons of 2.7 mm laid 1.038 and 1.045
on their infill layers, the chords across the middle widening the ring on
every side). Past a lone column's size (an outline within 10 lines both ways)
an island gets less and less of what a column's loops are given over 4
lines more: no step where a section stops being a column (before: a
hexagon of 3.9 mm, the first past the bound, laid 3.3 % less than one of
3.8 mm; now 1.2 %); what such an island's ring leaves that is larger than
a round corner's pocket goes to the loops beside it by the share its ring
is not widened by (before: not at all, triangles of 4.3-5.4 mm laid
0.949-0.999 and one of 5.5 mm 5.6 % more than one of 5.4 mm). A small
outline keeps its area: mesh discs of 0.4-0.5 mm at 192 sides lost up to
4 % on some layers (their outline, cleaned point by point and simplified
to 0.005 mm, cut chords into so small a circle; now 0.994-1.000).

The CI runs a sample; ZZ_LONE_COLUMNS_ALL=1 runs every width from 0.4 to 4
mm in 0.1 mm steps, and on to 6 mm for the steps between neighbours (past
4 mm a column is no longer held to its section: a triangle's sharp corners
leave 5 % open once its rings are round). One child interpreter (a scratch
HOME) per kind slices them and reports as JSON."""
import os
import textwrap

import pytest

from test_application import run_cases

ALL = os.environ.get("ZZ_LONE_COLUMNS_ALL") == "1"
SWEEP = tuple(round(0.4 + 0.1 * k, 1) for k in range(37))
# Past the sweep, where an island stops being a column by degrees.
PAST = tuple(round(4.1 + 0.1 * k, 1) for k in range(20))
# Per kind: the widths either side of where its section changes kind.
SAMPLE = {
    "disc": (0.8, 1.2, 1.3, 1.5, 1.6, 1.7, 1.8, 2.0, 2.6, 3.0),
    "square": (1.2, 1.3, 1.5, 1.6, 1.7, 1.9, 2.2, 2.7),
    "triangle": (1.3, 1.4, 1.6, 1.9, 2.5, 3.0),
    "hexagon": (1.1, 1.2, 1.5, 1.6, 2.7, 3.8, 3.9),
    "disc48": (1.5, 1.6, 1.7),
    "disc192": (0.4, 0.5, 1.2, 1.3, 1.6, 1.7),
    "stadium": (2.3, 2.4, 2.5, 2.6, 2.9, 3.1, 3.2),
}
KINDS = tuple(SAMPLE)
# Columns that still leave the bounds, with their figure and its cause.
KNOWN = {
    ("stadium", 0.9): "one loop printed as a spiral: its first turn rises from the flat layer below (0.54)",
}
CASES_RUN = tuple((kind, d) for kind in KINDS for d in (SWEEP if ALL else SAMPLE[kind]))
CASES_CHECKED = tuple(pytest.param(kind, d, marks=pytest.mark.xfail(strict=True, reason=KNOWN[(kind, d)]))
                      if (kind, d) in KNOWN else (kind, d) for kind, d in CASES_RUN)
CASES_PAST = tuple((kind, d) for kind in KINDS for d in PAST) if ALL else ()

CASES = textwrap.dedent(
    r"""
    import math
    import zizadovi.modeler as m
    from gcode_safety import GCodeFile, check
    from print_figures import plastic_per_layer
    from thin_shapes import Layers, Part, generic_slicer, polygon, sliced

    H = 3.0
    f = generic_slicer(s)
    f.set_setting_value("infill_percentage_0", 100)
    SIDES = {'triangle': 3, 'hexagon': 6, 'disc48': 48, 'disc192': 192}
    from thin_shapes import stadium
    R = {}
    for d in WIDTHS:
        if KIND == 'disc':
            shape, area = m.cylinder(d / 2, H), math.pi * d * d / 4
        elif KIND == 'square':
            shape, area = m.cube(d, d, H), d * d
        elif KIND == 'stadium':
            # A bar d wide and 2 d long, its ends half discs of 48 sides.
            p = Part([stadium((0, 0), (d, 0), d, 48)], H)
            shape, area = p.mesh(m), p.area
        else:
            # A regular polygon d across: its corners on the circle whose
            # diameter is d over its width across that circle's diameter.
            n = SIDES[KIND]
            across = 1 + math.cos(math.pi / n) if n % 2 else 2 * math.cos(math.pi / n)
            p = Part([polygon(0, 0, 2 * d / across, n)], H)
            shape, area = p.mesh(m), p.area
        written, told = sliced(s, f, shape, 'column')
        g = GCodeFile(written)
        per = plastic_per_layer(g)
        L = Layers(g)
        R[str(d)] = {'safe': check(g), 'told': told,
                     'ratios': [per.get(k, 0.0) / (area * 0.2) for k in range(1, int(H / 0.2))],
                     'wide': sum(float(L.layers[k]['v'][L.layers[k]['w'] > 0.68].sum()) for k in L.layers if k >= 1)
                             / sum(float(L.layers[k]['v'].sum()) for k in L.layers if k >= 1)}
    del f
    s.Application.dispose()
    report(**R)
    """
)


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    kept = {}

    def get(kind):
        if kind not in kept:
            widths = tuple(d for k, d in CASES_RUN + CASES_PAST if k == kind)
            code = CASES.replace("WIDTHS", repr(widths)).replace("KIND", repr(kind))
            kept[kind] = run_cases(tmp_path_factory.mktemp(f"columns_{kind}"), code)
        return kept[kind]

    return get


def spread(got):
    return min(got["ratios"]), max(got["ratios"])


@pytest.mark.parametrize("kind,d", CASES_CHECKED, ids=lambda c: str(c))
def test_a_lone_column_lays_its_section_on_every_layer(seen, kind, d):
    got = seen(kind)[str(d)]
    assert got["safe"] == [] and got["told"] == [], got
    low, high = spread(got)
    assert 0.97 <= low and high <= 1.03, got["ratios"]


@pytest.mark.parametrize("kind,d", [c for c in CASES_RUN if c[1] >= 1.0], ids=lambda c: str(c))
def test_a_pegs_loop_is_at_most_one_and_a_half_lines_wide(seen, kind, d):
    # Past 1.5 lines (0.60 mm; fed over the gap where it meets its start, a
    # little more) rings go round the peg: before, pegs of 1.3-1.5 mm were
    # one loop 0.67-0.82 mm wide. Under 5 % of the plastic goes into lines
    # over 0.68 mm (a mesh's short segment may be fed a little more).
    assert seen(kind)[str(d)]["wide"] <= 0.05, seen(kind)[str(d)]


def steps_over(kind, got, bound):
    widths = tuple(d for k, d in CASES_RUN + CASES_PAST if k == kind)
    means = [sum(got[str(d)]["ratios"]) / len(got[str(d)]["ratios"]) for d in widths]
    return [(a, b, round(mb - ma, 3)) for a, b, ma, mb in zip(widths, widths[1:], means, means[1:])
            if round(b - a, 1) == 0.1 and abs(mb - ma) > bound]


@pytest.mark.parametrize("kind", KINDS)
def test_columns_a_tenth_of_a_millimetre_apart_lay_within_three_percent(seen, kind):
    assert steps_over(kind, seen(kind), 0.03) == []


# What the scripts below open with: the modules, a slicer at 100 % infill
# and a quarter turn about the vertical.
SCRIPT_START = textwrap.dedent(
    r"""
    import math
    import numpy as np
    import zizadovi.modeler as m
    from gcode_safety import GCodeFile, check
    from print_figures import plastic_per_layer
    from thin_shapes import Layers, Part, box, generic_slicer, moved, polygon, sliced, stadium

    f = generic_slicer(s)
    f.set_setting_value("infill_percentage_0", 100)
    turn = np.array([[0, -1, 0, 0], [1, 0, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]], np.float32)
    R = {}
    """
)


NEIGHBOURS = textwrap.dedent(
    r"""
    for name, outline in (('triangle 2.5', polygon(0, 0, 2 * 2.5 / 1.5, 3)), ('disc 1.4', polygon(0, 0, 1.4, 96)),
                          ('square 1.3', box(-0.65, -0.65, 0.65, 0.65)),
                          ('stadium 2.9', stadium((-1.45, 0), (1.45, 0), 2.9, 48)),
                          ('stadium 3.2', stadium((-1.6, 0), (1.6, 0), 3.2, 48)),
                          ('oval 3.0', [(3.0 * math.cos(2 * math.pi * k / 96), 1.5 * math.sin(2 * math.pi * k / 96))
                                        for k in range(96)])):
        p = Part([outline], 3.0)
        x1 = p.box[2]
        wall = Part([box(x1 + 0.3, -2.5, x1 + 0.8, 2.5)], 3.0)
        # A block whose hole leaves a thin wall on the column's side.
        block = m.difference(Part([box(x1 + 0.3, -2.5, x1 + 4.3, 2.5)], 3.0).mesh(m),
                             moved(0, 0, -1, Part([polygon(x1 + 1.6, 0, 1.6, 48)], 5.0).mesh(m)))
        got = {}
        for how in ('alone', 'moved', 'turned', 'wall beside', 'holed block beside'):
            shape = p.mesh(m)
            if how == 'moved':
                shape = moved(37.3, 11.1, 0, shape)
            elif how == 'turned':
                shape = turn @ shape
            elif how == 'wall beside':
                shape = m.union(shape, wall.mesh(m))
            elif how == 'holed block beside':
                shape = m.union(shape, block)
            g = GCodeFile(sliced(s, f, shape, 'column')[0])
            L = Layers(g)
            # The print stands centred on the bed: the column's lines lie
            # left of the wall's (the block's).
            x0 = p.box[0]
            right = {'wall beside': x1 + 0.8, 'holed block beside': x1 + 4.3}.get(how, x1)
            cx = g.setting('bed_size_x_mm') / 2 - (x0 + right) / 2
            got[how] = [L.volume_in(k, lambda x, y: x - cx < x1 + 0.15) if right != x1
                        else float(L.layers[k]['v'].sum()) for k in range(1, 14)]
        R[name] = got
    del f
    s.Application.dispose()
    report(**R)
    """
)


def test_a_column_is_laid_alike_moved_turned_or_beside_a_thin_wall(tmp_path):
    # Whether an island is a lone column, and the rest its rings go round,
    # are its own: a thin wall 0.3 mm beside it (before: its corners cut, a
    # triangle 17 % short, a disc 6 %), a block whose hole leaves a thin wall
    # (before: the thin part's split moved the oval's outline by a hair, its
    # lens's tip miter was no longer squared and its ring left the tips'
    # pockets open, 1.4 % short), a move or a quarter turn change nothing of
    # its plastic per layer.
    got = run_cases(tmp_path, SCRIPT_START + NEIGHBOURS)
    for name, per in got.items():
        for how in ('moved', 'turned', 'wall beside', 'holed block beside'):
            assert all(abs(a / b - 1.0) <= 0.003 for a, b in zip(per[how], per['alone'])), (name, how, per)


# Columns with a thin wall (a fin 4 mm long) running on from the middle of a
# side: squares of 2.0-3.0 mm with fins of 0.4 and 0.6 mm, a triangle of 6 mm
# side with a 0.6 mm fin (past a column's size, where its ring lays what its
# cover's lines leave open), each placed and turned by 90 degrees.
FINS = textwrap.dedent(
    r"""
    outlines = {}
    for a in (2.0, 2.4, 3.0):
        for t in (0.4, 0.6):
            lo, hi = a / 2 - t / 2, a / 2 + t / 2
            outlines[f'square {a} fin {t}'] = [(0, 0), (a, 0), (a, lo), (a + 4, lo), (a + 4, hi), (a, hi), (a, a), (0, a)]
    h = 6 * math.sqrt(3) / 2
    outlines['triangle 6 fin 0.6'] = [(0, 0), (2.7, 0), (2.7, -4), (3.3, -4), (3.3, 0), (6, 0), (3, h)]
    for name, outline in outlines.items():
        p = Part([outline], 3.0)
        got = {}
        for how in ('placed', 'turned'):
            shape = p.mesh(m)
            if how == 'turned':
                shape = turn @ shape
            written, told = sliced(s, f, shape, 'finned')
            g = GCodeFile(written)
            per = plastic_per_layer(g)
            got[how] = {'safe': check(g), 'told': told, 'ratios': [per.get(k, 0.0) / (p.area * 0.2) for k in range(1, 14)]}
        R[name] = got
    del f
    s.Application.dispose()
    report(**R)
    """
)


def test_a_column_with_a_thin_wall_running_on_from_it_lays_its_section(tmp_path):
    # A thin wall is printed along its middle, outside the column it runs on
    # from: the column stays one, its rings keep its corners and lay what
    # they leave. Before, a column that a thin wall met was laid as a plain
    # island, its corners left open: the squares laid 0.950-0.965 of their
    # section (0.999 without the fin), the triangle 0.976 placed and 0.950
    # turned (1.007 without it).
    got = run_cases(tmp_path, SCRIPT_START + FINS)
    for name, per in got.items():
        for how, seen in per.items():
            assert seen['safe'] == [] and seen['told'] == [], (name, how, seen)
            assert 0.97 <= min(seen['ratios']) and max(seen['ratios']) <= 1.03, (name, how, seen['ratios'])
        assert abs(sum(per['turned']['ratios']) / sum(per['placed']['ratios']) - 1.0) <= 0.005, (name, per)


TURNED = textwrap.dedent(
    r"""
    for d in TRIANGLES:
        p = Part([polygon(0, 0, 2 * d / 1.5, 3)], 3.0)
        got = {}
        for how in ('placed', 'turned', 'moved'):
            shape = p.mesh(m)
            if how == 'turned':
                shape = turn @ shape
            elif how == 'moved':
                shape = moved(0.0005, 0.0005, 0, shape)
            per = plastic_per_layer(GCodeFile(sliced(s, f, shape, 'triangle')[0]))
            got[how] = [per.get(k, 0.0) / (p.area * 0.2) for k in range(1, 14)]
        R[str(d)] = got
    del f
    s.Application.dispose()
    report(**R)
    """
)


def test_a_triangle_past_a_columns_size_is_laid_alike_turned_or_moved(tmp_path):
    # What an island's ring leaves in pieces larger than a round corner's
    # pocket (an equilateral triangle's corners) is laid by the loops beside
    # them as its area, not as the loops' vertices happen to fall beside the
    # chords across it; a column's ring keeps its 60 degree corners (the
    # plain miter limit cut them off or not by the rounding of the outline).
    # Before, triangles of 5.35 mm (just past a column's size) and 5.8 mm
    # laid 1.7 and 1.3 % less turned by 90 degrees. (Layer by layer the
    # cover's lines still differ: a quarter turn lays them from the other
    # side of the middle, as the next layer lays them.)
    got = run_cases(tmp_path, SCRIPT_START + TURNED.replace("TRIANGLES", "(5.35, 5.8)"))
    for d, per in got.items():
        assert 0.97 <= min(per['placed']) and max(per['placed']) <= 1.03, (d, per)
        for how in ('turned', 'moved'):
            assert abs(sum(per[how]) / sum(per['placed']) - 1.0) <= 0.003, (d, how, per)


# Ovals twice as long as they are wide, as meshes: rows of (width, sides,
# placed, turned or moved by half a micrometre, shells).
OVALS = textwrap.dedent(
    r"""
    for d, sides, how, shells in ROWS:
        p = Part([[(d * math.cos(2 * math.pi * k / sides), d / 2 * math.sin(2 * math.pi * k / sides))
                   for k in range(sides)]], 3.0)
        shape = p.mesh(m)
        if how == 'turned':
            shape = turn @ shape
        elif how == 'moved':
            shape = moved(0.0005, 0.0005, 0, shape)
        f.set_setting_value("num_shells_0", shells)
        written, told = sliced(s, f, shape, 'oval')
        g = GCodeFile(written)
        per = plastic_per_layer(g)
        R[f'{d} {sides} {how} {shells}'] = {
            'safe': check(g), 'told': told, 'ratios': [per.get(k, 0.0) / (p.area * 0.2) for k in range(1, 15)]}
    del f
    s.Application.dispose()
    report(**R)
    """
)


def ovals(tmp_path, rows):
    got = run_cases(tmp_path, SCRIPT_START + OVALS.replace("ROWS", repr(rows)))
    for name, case in got.items():
        assert case["safe"] == [] and case["told"] == [], (name, case)
        assert 0.97 <= min(case["ratios"]) and max(case["ratios"]) <= 1.03, (name, case["ratios"])
    return got


def test_an_ovals_middle_too_narrow_for_a_line_is_laid_by_the_ring_round_it(tmp_path):
    # An oval 2.6 mm wide and twice as long: its third loop leaves a lens in
    # its middle, under 0.3 mm wide, that no cover line can lay. The loop is
    # widened over it (before: 0.950-0.958 of the section on every layer).
    # Wider ovals (2.8-3.0 mm), just past a column's size: the loop is
    # widened over its share of what it leaves at the tips, the loops beside
    # them lay the rest (before: 0.958-0.968, the rest left open). Ovals of
    # 2.25-2.3 mm: the middle's lines lap each other where they meet; they
    # lay no more than the middle holds but for the share the weight leaves
    # (before: up to 1.051-1.053 on every other layer). Ovals of 3.0-3.4
    # mm, past a column's size: their covers and solid infill have few
    # lines, and what those lay swung by a line as they fell on the middle
    # layer by layer; the last ring lays what they leave open, they lay no
    # more than the middle holds (before: 0.954-0.993 and 0.966-0.988 per
    # layer, placed and turned up to 2 % apart).
    rows = tuple((d, sides, 'turned' if turned else 'placed', 2)
                 for d, sides, turned in ((2.6, 96, False), (2.6, 96, True), (2.6, 192, False), (2.8, 96, False),
                                          (3.0, 96, True), (2.9, 24, False), (2.3, 96, False), (2.25, 192, False),
                                          (3.0, 96, False), (3.2, 96, False), (3.2, 96, True), (3.4, 96, False),
                                          (3.4, 96, True), (3.4, 192, False)))
    got = ovals(tmp_path, rows)
    for d in (2.6, 3.0, 3.2, 3.4):
        placed, turned = got[f'{d} 96 placed 2']['ratios'], got[f'{d} 96 turned 2']['ratios']
        assert all(abs(a / b - 1.0) <= 0.01 for a, b in zip(turned, placed)), (d, placed, turned)


def test_an_oval_whose_middle_is_a_thin_lens_is_laid_by_its_area(tmp_path):
    # Ovals 1.6-1.7 mm wide (twice as long): the ring inside the perimeter
    # goes round a lens in the middle, at most a fifth of a line wide, its
    # tips cut short; the pockets it leaves there get lines that run on over
    # the ring and the perimeter. They lay no more than the band holds
    # (before: 1.002-1.039 of the section on every other layer, the lines
    # turning by a quarter from layer to layer). Where the shrink leaves the
    # middle a contour without points, there is no ring round it (before: a
    # 1.605 mm oval laid 0.936 on some layers, the band's lines alone); a
    # lens laid by its strip alone widens the loops by its area, no more
    # (before: a 1.68 mm oval turned by 90 degrees laid 1.20 on one layer).
    # Narrower ovals (1.35-1.45 mm) turned by 90 degrees: the core the thin
    # parts are found by kept, on some layers, a spur a few micrometres long
    # at a tip, and grown back it left the tip out, a thin part: the island
    # was no lone column there (before: 1.07-1.13 of the section on that
    # layer).
    got = ovals(tmp_path, ((1.6, 96, 'placed', 2), (1.605, 96, 'placed', 2), (1.645, 96, 'placed', 2),
                           (1.65, 96, 'turned', 2), (1.68, 96, 'turned', 2), (1.7, 96, 'placed', 2),
                           (1.62, 192, 'moved', 2), (1.605, 192, 'placed', 1), (1.645, 96, 'placed', 1),
                           (1.65, 24, 'moved', 1), (1.35, 96, 'turned', 2), (1.4, 96, 'turned', 2),
                           (1.4, 192, 'turned', 2), (1.45, 96, 'turned', 1)))
    means = [sum(got[f'{d} 96 placed 2']['ratios']) / 14 for d in (1.6, 1.645, 1.7)]
    assert max(means) - min(means) <= 0.01, means


RHOMBS = textwrap.dedent(
    r"""
    for angle, dx in ((55.5, 0.0), (56.5, 0.0), (56.87, 0.0), (56.87, 0.0005), (57.0, 0.0), (58.0, 0.0)):
        a = math.radians(angle) / 2
        p = Part([[(3 * math.cos(a), 0), (0, 3 * math.sin(a)), (-3 * math.cos(a), 0), (0, -3 * math.sin(a))]], 3.0)
        g = GCodeFile(sliced(s, f, moved(dx, dx, 0, p.mesh(m)), 'rhombus')[0])
        per = plastic_per_layer(g)
        R[f'{angle} {dx}'] = [per.get(k, 0.0) / (p.area * 0.2) for k in range(1, 14)]
    del f
    s.Application.dispose()
    report(**R)
    """
)


def test_a_columns_corners_reach_as_far_whatever_side_of_the_miter_limit_their_angle_is(tmp_path):
    # Rhombi of 3 mm sides whose sharp corners' miters reach just under or
    # over the limit the column's rings keep them to (2.1 half widths, an
    # angle of 56.87 degrees). Past the limit a corner is cut where the
    # limit reaches and comes back to a square cut by degrees: no step in
    # what the ring lays. Before, the corners were squared at once: 56.5
    # degrees laid 1.001 of the section, 57 degrees 1.010, and a rhombus
    # right at the limit one or the other as it was moved by half a
    # micrometre.
    got = run_cases(tmp_path, SCRIPT_START + RHOMBS)
    mean = {name: sum(per) / len(per) for name, per in got.items()}
    for name, per in got.items():
        assert 0.97 <= min(per) and max(per) <= 1.03, (name, per)
    assert max(mean.values()) - min(mean.values()) <= 0.004, mean
    assert all(abs(a / b - 1.0) <= 0.003 for a, b in zip(got['56.87 0.0005'], got['56.87 0.0'])), got
