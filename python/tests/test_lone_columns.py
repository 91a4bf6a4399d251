"""Columns standing alone, round and square, 3 mm tall at 100 % infill, on
the Generic printer (0.4 mm nozzle) at 0.2 mm layers, 2 shells, no brim,
across the widths where a section changes kind: one short line, one loop (a
small section), rings round a speck, rings round a middle too small for a
line. Every layer lays the plastic of its section, and a column 0.1 mm
wider lays nearly the same share.

- Discs 0.4-4 mm across: 0.97-1.03 of the section on every layer, and no
  two neighbours 0.1 mm apart more than 3 % apart. Their short loops are fed
  over the gap the writer leaves where a loop meets its start, and the
  middle their rings leave goes to the loops beside it.
- Squares: between 1.6 and 4 mm their rings' round corners leave the
  square's corners open: 0.94-1.03 of the section, the bound of 0.97 and
  the 3 % between neighbours not yet held (expected failures).

The CI runs a sample; ZZ_LONE_COLUMNS_ALL=1 runs every width from 0.4 to 4
mm in 0.1 mm steps. One child interpreter (a scratch HOME) per kind slices
them and reports as JSON."""
import math
import os
import textwrap

import pytest

from test_application import run_cases

ALL = os.environ.get("ZZ_LONE_COLUMNS_ALL") == "1"
SWEEP = tuple(round(0.4 + 0.1 * k, 1) for k in range(37))
SAMPLE = (0.8, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2.0, 2.2, 2.6, 3.0)
WIDTHS = SWEEP if ALL else SAMPLE
KINDS = ("disc", "square")

CASES = textwrap.dedent(
    r"""
    import math
    import zizadovi.modeler as m
    from gcode_safety import GCodeFile, check
    from print_figures import plastic_per_layer
    from thin_shapes import generic_slicer, sliced

    H = 3.0
    f = generic_slicer(s)
    f.set_setting_value("infill_percentage_0", 100)
    R = {}
    for d in WIDTHS:
        if KIND == 'disc':
            shape, area = m.cylinder(d / 2, H), math.pi * d * d / 4
        else:
            shape, area = m.cube(d, d, H), d * d
        written, told = sliced(s, f, shape, 'column')
        g = GCodeFile(written)
        per = plastic_per_layer(g)
        R[str(d)] = {'safe': check(g), 'told': told,
                     'ratios': [per.get(k, 0.0) / (area * 0.2) for k in range(1, int(H / 0.2))]}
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
            code = CASES.replace("WIDTHS", repr(WIDTHS)).replace("KIND", repr(kind))
            kept[kind] = run_cases(tmp_path_factory.mktemp(f"columns_{kind}"), code)
        return kept[kind]

    return get


def spread(got):
    return min(got["ratios"]), max(got["ratios"])


@pytest.mark.parametrize("d", WIDTHS)
def test_a_disc_lays_its_section_on_every_layer(seen, d):
    got = seen("disc")[str(d)]
    assert got["safe"] == [] and got["told"] == [], got
    low, high = spread(got)
    assert 0.97 <= low and high <= 1.03, got["ratios"]


def test_discs_a_tenth_of_a_millimetre_apart_lay_nearly_the_same_share(seen):
    got = seen("disc")
    means = [sum(got[str(d)]["ratios"]) / len(got[str(d)]["ratios"]) for d in WIDTHS]
    steps = [(a, b) for a, b, ma, mb in zip(WIDTHS, WIDTHS[1:], means, means[1:])
             if round(b - a, 1) == 0.1 and abs(mb - ma) > 0.03]
    assert steps == [], list(zip(WIDTHS, means))


@pytest.mark.parametrize("d", WIDTHS)
def test_a_square_column_lays_most_of_its_section(seen, d):
    got = seen("square")[str(d)]
    assert got["safe"] == [] and got["told"] == [], got
    low, high = spread(got)
    assert 0.94 <= low and high <= 1.03, got["ratios"]


@pytest.mark.parametrize("d", [d for d in WIDTHS if 1.6 < d < 4.0])
@pytest.mark.xfail(strict=False, reason="a square's rings round their corners and leave its corners open "
                   "(0.95-0.98 of the section between 1.7 and 4 mm)")
def test_a_square_column_lays_its_section_on_every_layer(seen, d):
    low, high = spread(seen("square")[str(d)])
    assert 0.97 <= low and high <= 1.03
