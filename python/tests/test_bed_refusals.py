"""The bed check of FilamentSlicer.run on the bundled printers: each declares
the areas its start code draws on ("bed_start_code_areas"); a first layer
(brim, shield and tower included) reaching one is refused, the same part elsewhere
along the front edge prints. A refusal keeps "Geometry exceeds bed size!" as
its first words and names its cause, and the UserWarning carries the same
text.

The runs of one case share a child interpreter with a scratch HOME, which
reports JSON."""
import re

import pytest

from gcode_safety import GCodeFile, check, reaches, start_code_areas
from test_application import run_case
from test_gcode_safety import SHAPES

REFUSED = "Geometry exceeds bed size! "

# A placement helper for the children: a w x d x 1 mm box whose corner is at
# (x, y) on the bed of the selected printer (machine mm from the front-left
# corner), through the part offsets.
PLACE = """
BEDS = {'Generic': (220, 220), 'GenericDual': (230, 200), 'Ultimaker2': (223, 223)}

def placed(f, printer, x, y, w, d):
    bx, by = BEDS[printer]
    f.set_setting_value('bed_part_offset_x_mm', x + w / 2 - bx / 2)
    f.set_setting_value('bed_part_offset_y_mm', y + d / 2 - by / 2)
    return box(0, 0, 0, w, d, 1)
"""

# Per printer: the declared areas (as the G-code lists them), a 10 x 10 part's
# corner over the purge and one along the front edge away from it. The brim
# (4 contours, 1 mm off the part) stays on the bed in both.
PRINTERS = {
    "Generic": ("4 4 106 6 0.3", (45, 4), (150, 4)),
    "GenericDual": ("4 4 86 9 0.3", (45, 4), (150, 4)),
    "Ultimaker2": ("0 0 7 7 3.6; 0 0 31 4 0.3", (4, 4), (100, 4)),
}


def area_texts(declared):
    """How a refusal names each area of 'declared'."""
    def mm(v):
        return f"{float(v):g}"
    out = []
    for piece in declared.split(";"):
        x0, y0, x1, y1, z = piece.split()
        out.append(f"the start code's area x {mm(x0)}-{mm(x1)} mm, y {mm(y0)}-{mm(y1)} mm, drawn at z {mm(z)} mm.")
    return out


@pytest.fixture(scope="module")
def front_edge(tmp_path_factory):
    folder = tmp_path_factory.mktemp("bed_refusals")
    return run_case(
        folder,
        SHAPES
        + PLACE
        + f"""
for printer, (declared, over, away) in {PRINTERS!r}.items():
    f = slicer(printer)
    f.set_setting_value('gen_tower', False)
    report(printer=printer, case='over', **run(f, [placed(f, printer, *over, 10, 10)], printer + '_over.gcode'))
    report(printer=printer, case='away', **run(f, [placed(f, printer, *away, 10, 10)], printer + '_away.gcode'))
    del f
f = slicer('Generic')
# A bar far from Generic's purge line, at the front edge: without a brim it
# fits; its brim would leave the bed.
f.set_setting_value('add_brim', False)
report(printer='Generic', case='bar', **run(f, [placed(f, 'Generic', 170, 1, 40, 10)], 'bar.gcode'))
f.set_setting_value('add_brim', True)
report(printer='Generic', case='bar with brim', **run(f, [placed(f, 'Generic', 170, 1, 40, 10)], 'bar_brim.gcode'))
# A profile that declares only the strip along the front edge keeps it.
f.set_setting_value('add_brim', False)
f.set_setting_value('bed_start_code_areas', '')
f.set_setting_value('bed_start_code_front_mm', 6.0)
report(printer='Generic', case='strip', **run(f, [placed(f, 'Generic', 170, 1, 40, 10)], 'strip.gcode'))
f.set_setting_value('bed_start_code_front_mm', 0.0)
# Areas that do not read fail the run with their own text.
f.set_setting_value('bed_start_code_areas', '4 4 106 6')
report(printer='Generic', case='unreadable', **run(f, [placed(f, 'Generic', 170, 20, 10, 10)], 'unreadable.gcode'))
del f
# Three refusals on Generic (220 x 220 x 250 mm), each for its own cause (the
# settings changed above are kept in the printer's custom profile: set again).
f = slicer('Generic')
f.set_setting_value('bed_start_code_areas', '4 4 106 6 0.3')
f.set_setting_value('bed_part_offset_x_mm', 0.0)
f.set_setting_value('bed_part_offset_y_mm', 0.0)
f.set_setting_value('add_brim', True)
report(printer='Generic', case='300 mm bar', **run(f, [box(0, 0, 0, 300, 10, 1)], 'long.gcode'))
report(printer='Generic', case='216 mm part', **run(f, [box(0, 0, 0, 216, 10, 1)], 'wide.gcode'))
report(printer='Generic', case='plate', **run(f, [box(0, 0, 0, 20, 212, 1)], 'plate.gcode'))
del f
# The shield around a part clear of the purge line reaches it; so does the
# tower beside two parts on GenericDual's two extruders.
f = slicer('Generic')
f.set_setting_value('add_brim', False)
f.set_setting_value('gen_shield', True)
report(printer='Generic', case='shield', **run(f, [placed(f, 'Generic', 45, 7.5, 10, 10)], 'shield.gcode'))
del f
f = slicer('GenericDual')
f.set_setting_value('add_brim', False)
f.set_setting_value('gen_tower', True)
f.set_setting_value('extruder_1', 1)
two = [placed(f, 'GenericDual', 100, 30, 10, 10), moved(12, 0, 0, box(0, 0, 0, 10, 10, 1))]
report(printer='GenericDual', case='tower', **run(f, two, 'tower.gcode'))
del f
s.Application.dispose()
""",
    )


def find(reports, printer, case):
    [r] = [r for r in reports if r["printer"] == printer and r["case"] == case]
    return r


def refusal(r):
    """The run was refused with one UserWarning of the same text; returns the
    cause (what follows the first words)."""
    assert r["result"].startswith(REFUSED) and not r["written"], r
    assert r["warnings"] == [["UserWarning", r["result"]]], r
    return r["result"][len(REFUSED):]


@pytest.mark.parametrize("printer", sorted(PRINTERS))
def test_a_part_over_the_purge_is_refused_naming_the_area_and_the_same_part_away_from_it_prints(front_edge,
                                                                                               printer):
    declared = PRINTERS[printer][0]
    cause = refusal(find(front_edge, printer, "over"))
    assert re.fullmatch(r"The first layer's (part|brim) reaches (.*)", cause), cause
    assert any(cause.endswith(text) for text in area_texts(declared)), cause

    away = find(front_edge, printer, "away")
    assert away["result"] == away["path"] and away["warnings"] == [], away
    g = GCodeFile(away["path"])
    assert g.settings["bed_start_code_areas"] == declared
    first = min(m.layer for m in g.moves if m.extruding)
    assert min(m.end[1] for m in g.moves if m.extruding and m.layer == first) < 4.0
    assert not any(reaches(a, m.start, m.end, 0.2) for a in start_code_areas(g)
                   for m in g.moves if m.extruding and m.layer == first)
    assert check(g) == []


def test_generics_bar_far_from_its_purge_line_prints_and_its_brim_off_the_bed_is_named(front_edge):
    bar = find(front_edge, "Generic", "bar")
    assert bar["result"] == bar["path"] and bar["warnings"] == [], bar
    assert check(bar["path"]) == []
    cause = refusal(find(front_edge, "Generic", "bar with brim"))
    assert re.fullmatch(r"The brim reaches \d+(\.\d+)? mm beyond the bed's front edge \(y 0\)\.", cause), cause


def test_a_profile_with_only_the_front_strip_keeps_it_and_unreadable_areas_fail_the_run(front_edge):
    cause = refusal(find(front_edge, "Generic", "strip"))
    assert re.fullmatch(r"The first layer's part reaches \d+(\.\d+)? mm into the start code's strip along the front "
                        r"edge \(bed_start_code_front_mm = 6 mm\)\.", cause), cause
    unreadable = find(front_edge, "Generic", "unreadable")
    assert unreadable["result"].startswith("The setting 'bed_start_code_areas' holds '4 4 106 6': each area is five "
                                           "numbers"), unreadable
    assert not unreadable["written"]


def test_three_refusals_each_name_their_cause(front_edge):
    assert refusal(find(front_edge, "Generic", "300 mm bar")) == (
        "The part needs 300 mm along x, 80 mm more than the bed's 220 mm.")
    wide = refusal(find(front_edge, "Generic", "216 mm part"))
    edges = r"(left edge \(x 0\)|right edge \(x 220 mm\))"
    assert re.fullmatch(r"The brim reaches \d+(\.\d+)? mm beyond the bed's " + edges + r"\.", wide), wide
    plate = refusal(find(front_edge, "Generic", "plate"))
    assert re.fullmatch(r"The first layer's (part|brim) reaches the start code's area x 4-106 mm, y 4-6 mm, drawn at "
                        r"z 0\.3 mm\.", plate), plate


@pytest.mark.parametrize("printer, kind", [("Generic", "shield (skirt)"), ("GenericDual", "tower")])
def test_the_shield_and_the_tower_keep_off_the_purge_too(front_edge, printer, kind):
    cause = refusal(find(front_edge, printer, kind.split()[0]))
    assert cause == f"The first layer's {kind} reaches " + area_texts(PRINTERS[printer][0])[0], cause
