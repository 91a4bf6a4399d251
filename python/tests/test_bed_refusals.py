"""The bed check of FilamentSlicer.run on the bundled printers: each declares
the areas its start code draws on ("bed_start_code_areas"); a first layer
(brim, shield and tower included) reaching one is refused, the same part elsewhere
along the front edge prints. A refusal keeps "Geometry exceeds bed size!" as
its first words and names its cause, and the UserWarning carries the same
text.

The runs of one case share a child interpreter with a scratch HOME, which
reports JSON."""
import random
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


def child_reports(tmp_path_factory, name, code):
    """The reports of 'code' (after the shapes' helpers) run in a child from a
    scratch folder of its own."""
    return run_case(tmp_path_factory.mktemp(name), SHAPES + code)


@pytest.fixture(scope="module")
def front_edge(tmp_path_factory):
    return child_reports(
        tmp_path_factory,
        "bed_refusals",
        PLACE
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
    cause (without the bed's words that head it)."""
    assert not r["written"], r
    assert r["warnings"] == [["UserWarning", r["result"]]], r
    cause = r["result"][len(REFUSED):] if r["result"].startswith(REFUSED) else r["result"]
    assert r["result"] == headed(cause), r
    return cause


def headed(cause):
    """The refusal of a cause: headed by the bed's words when a path leaves the
    bed or the part is larger than it, alone when the print only meets the
    start code's strip or areas or a tower finds no room."""
    off = " beyond the bed's " in cause or " more than the bed's " in cause
    return REFUSED + cause if off else cause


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


def test_the_shield_keeps_off_the_purge_too_and_the_tower_moves_off_it(front_edge):
    cause = refusal(find(front_edge, "Generic", "shield"))
    assert cause == "The first layer's shield (skirt) reaches " + area_texts(PRINTERS["Generic"][0])[0], cause
    # The tower, whose usual place beside the parts' front-left corner would
    # reach GenericDual's purge lines, stands where it fits.
    tower = find(front_edge, "GenericDual", "tower")
    assert tower["result"] == tower["path"] and tower["warnings"] == [], tower
    assert_tower_clear(GCodeFile(tower["path"]), [(100, 30, 122, 40)])


def tower_moves(g, parts, margin):
    """The extruding moves farther than 'margin' mm from every part
    (x_min, y_min, x_max, y_max on the bed): the tower's."""
    def near(p):
        return any(x0 - margin <= p[0] <= x1 + margin and y0 - margin <= p[1] <= y1 + margin
                   for x0, y0, x1, y1 in parts)
    return [m for m in g.moves if m.extruding and not near(m.start) and not near(m.end)]


def assert_tower_clear(g, parts, margin=1.0):
    """A tower was printed; every move of the file lies on the bed and no
    first-layer extrusion (the tower's and its brim's included) reaches an area
    of the start code."""
    assert check(g) == []
    tower = tower_moves(g, parts, margin)
    assert tower and {m.layer for m in tower} >= {min(m.layer for m in g.moves if m.extruding)}, len(tower)
    first = min(m.layer for m in g.moves if m.extruding)
    areas = start_code_areas(g)
    assert areas
    hits = [(a, m.line) for a in areas for m in g.moves
            if m.extruding and m.layer == first and reaches(a, m.start, m.end, 0.2)]
    assert hits == []
    return tower


# GenericDual's corners for a 30 x 30 mm part (230 x 200 mm bed, purge lines
# up to y 9 along the front).
CORNERS = [[4, 13], [196, 13], [4, 166], [196, 166]]


# The slicer's own additions on the printer's bed: where the tower stands, the
# supports and travels of a part at the bed's edge, and the height of the
# start code's blob.
@pytest.fixture(scope="module")
def additions(tmp_path_factory):
    return child_reports(
        tmp_path_factory,
        "bed_additions",
        PLACE
        + f"CORNERS = {CORNERS!r}\n"
        + """
def dual():
    f = slicer('GenericDual')
    f.set_setting_value('extruder_1', 1)
    return f

# Two bars 25 mm from GenericDual's front edge, one per extruder.
f = dual()
placed(f, 'GenericDual', 60, 25, 80, 25)
report(case='bars', **run(f, [box(0, 0, 0, 80, 10, 5), box(0, 15, 0, 80, 25, 5)], 'bars.gcode'))
del f
# A 30 x 30 mm part of two brushes in each corner of the bed in turn, its
# brim on the bed and off the purge lines.
for x, y in CORNERS:
    f = dual()
    placed(f, 'GenericDual', x, y, 30, 30)
    report(case='corner', corner=[x, y], **run(f, [box(0, 0, 0, 14, 30, 5), box(16, 0, 0, 30, 30, 5)],
                                               'corner.gcode'))
    del f
# A bed full of parts: no room left for the tower.
f = dual()
placed(f, 'GenericDual', 4, 13, 222, 183)
report(case='full', **run(f, [box(0, 0, 0, 110, 183, 1), box(112, 0, 0, 222, 183, 1)], 'full.gcode'))
# The same job in stages: save refuses the processed paths for the same cause.
brushes = [s.Brush(box(0, 0, 0, 110, 183, 1), 0), s.Brush(box(112, 0, 0, 222, 183, 1), 1)]
plan = f.get_slicing_plan(f.get_processing_and_tight_boxes(brushes)[1])
paths = f.process(f.slice(brushes, plan), plan)
try:
    f.save(paths, plan, 'full_staged.gcode')
    report(case='full staged', result='saved')
except s.Fatal as e:
    report(case='full staged', result=str(e), written=os.path.exists('full_staged.gcode'))
# The tower where it is asked for, whatever the part offsets.
f.set_setting_value('tower_at_location', True)
f.set_setting_value('tower_location_x_mm', 40.0)
f.set_setting_value('tower_location_y_mm', 150.0)
placed(f, 'GenericDual', 150, 40, 30, 20)
report(case='located', **run(f, [box(0, 0, 0, 14, 20, 1), box(16, 0, 0, 30, 20, 1)], 'located.gcode'))
del f
# A T whose arm overhangs towards the front, 1 mm from Generic's front edge
# and far from its purge line, with supports of either kind; with a brim, the
# brim would leave the bed.
def t_front():
    return m.union(box(0, 5, 0, 5, 10, 6), box(0, 0, 6, 5, 10, 7))
for algorithm in (0, 1):
    f = slicer('Generic')
    f.set_setting_value('add_brim', False)
    f.set_setting_value('gen_supports', True)
    f.set_setting_value('support_algorithm', algorithm)
    placed(f, 'Generic', 150, 1, 5, 10)
    report(case='T', algorithm=algorithm, **run(f, [t_front()], f'T{algorithm}.gcode'))
    del f
f = slicer('Generic')
f.set_setting_value('gen_supports', True)
f.set_setting_value('add_brim', True)
placed(f, 'Generic', 150, 1, 5, 10)
report(case='T with brim', **run(f, [t_front()], 'T_brim.gcode'))
del f
# Ultimaker2's purge blob stands 3.6 mm high in its corner: a shelf over it
# between z 1 and 3 reaches it; the same shelf at z 4 passes over it.
for low in (1, 4):
    f = slicer('Ultimaker2')
    f.set_setting_value('add_brim', False)
    placed(f, 'Ultimaker2', 1, 1, 24, 14)
    shape = m.union(box(16, 8, 0, 24, 14, low + 2), box(0, 0, low, 24, 14, low + 2))
    report(case='shelf', low=low, **run(f, [shape], f'shelf{low}.gcode'))
    del f
s.Application.dispose()
""",
    )


def additions_of(reports, case, **match):
    [r] = [r for r in reports if r["case"] == case and all(r.get(k) == v for k, v in match.items())]
    return r


def test_the_tower_beside_two_bars_near_the_front_edge_stands_on_the_bed_off_the_purge(additions):
    bars = additions_of(additions, "bars")
    assert bars["result"] == bars["path"] and bars["warnings"] == [], bars
    tower = assert_tower_clear(GCodeFile(bars["path"]), [(60, 25, 140, 50)], margin=4.0)
    # Beside the bars, not across the bed: their boxes (the tower's with its
    # brim) within a few millimetres.
    xs = [c for mv in tower for c in (mv.start[0], mv.end[0])]
    ys = [c for mv in tower for c in (mv.start[1], mv.end[1])]
    gap = max(60 - max(xs), min(xs) - 140, 25 - max(ys), min(ys) - 50)
    assert gap < 5, (min(xs), max(xs), min(ys), max(ys))


@pytest.mark.parametrize("corner", CORNERS)
def test_a_part_in_each_corner_gets_its_tower_on_the_bed(additions, corner):
    r = additions_of(additions, "corner", corner=corner)
    assert r["result"] == r["path"] and r["warnings"] == [], r
    x, y = corner
    assert_tower_clear(GCodeFile(r["path"]), [(x, y, x + 30, y + 30)], margin=4.0)


def test_a_bed_full_of_parts_is_refused_naming_the_towers_room_and_tower_at_location(additions):
    cause = refusal(additions_of(additions, "full"))
    # In stages, save raises the same refusal (not the brim that wraps the
    # tower where it could not stand).
    staged = additions_of(additions, "full staged")
    assert staged["result"] == headed(cause) and not staged["written"], staged
    assert re.fullmatch(r"The tower finds no free room on the bed: with its brim it needs \d+(\.\d+)? x \d+(\.\d+)? mm "
                        r"\(its sides 10(\.\d+)? x 15(\.\d+)? mm\) clear of the parts, their supports and the start code's "
                        r"areas\. Place it yourself with tower_at_location \(tower_location_x_mm, "
                        r"tower_location_y_mm\)\.", cause), cause


def test_a_tower_at_a_location_stands_there_whatever_the_part_offsets(additions):
    r = additions_of(additions, "located")
    assert r["result"] == r["path"], r
    g = GCodeFile(r["path"])
    tower = tower_moves(g, [(150, 40, 180, 60)], 4.0)
    assert tower
    xs = [c for mv in tower for c in (mv.start[0], mv.end[0])]
    ys = [c for mv in tower for c in (mv.start[1], mv.end[1])]
    assert abs((min(xs) + max(xs)) / 2 - 40) < 1 and abs((min(ys) + max(ys)) / 2 - 150) < 1, (xs, ys)


@pytest.mark.parametrize("algorithm", [0, 1])
def test_a_supported_t_at_the_front_edge_prints_every_move_on_the_bed(additions, algorithm):
    r = additions_of(additions, "T", algorithm=algorithm)
    assert r["result"] == r["path"] and r["warnings"] == [], r
    g = GCodeFile(r["path"])
    assert check(g) == []
    first = min(mv.layer for mv in g.moves if mv.extruding)
    # The supports' first layer stands beside the part and on the bed.
    support = [mv for mv in g.moves if mv.extruding and mv.layer == first and min(mv.start[1], mv.end[1]) < 5.9]
    assert support and min(c for mv in support for c in (mv.start[1], mv.end[1])) >= 0.0


def test_the_ts_brim_off_the_bed_is_named_never_a_travel(additions):
    cause = refusal(additions_of(additions, "T with brim"))
    # The brim round the supports' first layer, told once they are made.
    assert re.fullmatch(r"The supports' brim reaches \d+(\.\d+)? mm beyond the bed's front edge \(y 0\)\.", cause), cause


def test_ultimaker2s_blob_is_kept_clear_up_to_its_height(additions):
    low = additions_of(additions, "shelf", low=1)
    cause = refusal(low)
    assert re.fullmatch(r"Layer \d+'s part reaches the start code's area x 0-7 mm, y 0-7 mm, drawn at z 3\.6 mm\.",
                        cause), cause
    high = additions_of(additions, "shelf", low=4)
    assert high["result"] == high["path"] and high["warnings"] == [], high
    assert check(high["path"]) == []


# GenericDual with its tower, one table of layouts: parts as (x, y, w, d) mm on
# the bed, 1 mm high, all on the first extruder (the tower printed on every
# layer) or alternating between the two, and the tower's place when set with
# tower_at_location (None: placed by the slicer). Cubes at the corners of wide
# scenes, whose last travel from the tower once left the bed (the front-left
# cube of the 224.6 x 194.6 mm scene lies on the purge lines itself; the plastic
# of their brims, 2.6 mm wide, keeps 0.1 mm inside the bed); a frame of
# bars round a free 150 x 120 mm middle, which the tower finds; towers set by
# hand over a part, on its brim, with their brim over it and on the purge
# lines, refused naming the overlap and the nearest free room, and one set at
# a free spot.
def corners(width, depth, count):
    x0, y0 = (230 - width) / 2, (200 - depth) / 2
    spots = [(0, 0), (width - 20, depth - 20)] if count == 2 else [
        (0, 0), (width - 20, 0), (0, depth - 20), (width - 20, depth - 20)]
    return [(x0 + x, y0 + y, 20, 20) for x, y in spots]


CUBES = [(75, 80, 40, 40), (115, 80, 40, 40)]
TOWER_LAYOUTS = {
    "corners 224.6 x 60": (corners(224.6, 60, 2), None, 1),
    "corners 215 x 140": (corners(215, 140, 2), None, 1),
    "corners 224.6 x 160": (corners(224.6, 160, 2), None, 1),
    "corners 224.6 x 194.6": (corners(224.6, 194.6, 4), None, 1),
    "corners 224.6 x 60, two extruders": (corners(224.6, 60, 2), None, 2),
    "frame": ([(4, 13, 36, 183), (190, 13, 36, 183), (40, 13, 150, 31.5), (40, 164.5, 150, 31.5)], None, 2),
    "over a part": (CUBES, (100, 90), 2),
    "on a part's brim": (CUBES, (68.5, 100), 2),
    "its brim over a part": (CUBES, (66, 100), 2),
    "on the purge lines": (CUBES, (45, 20), 2),
    "free spot": (CUBES, (40, 150), 2),
}


@pytest.fixture(scope="module")
def tower_layouts(tmp_path_factory):
    return child_reports(
        tmp_path_factory,
        "tower_layouts",
        f"LAYOUTS = {TOWER_LAYOUTS!r}\n"
        + """
import random
import re

def dual_run(parts, at, extruders, file):
    f = slicer('GenericDual')
    # Every setting the runs change is set each time: they are kept in the
    # printer's custom profile.
    x0 = min(x for x, y, w, d in parts)
    y0 = min(y for x, y, w, d in parts)
    x1 = max(x + w for x, y, w, d in parts)
    y1 = max(y + d for x, y, w, d in parts)
    f.set_setting_value('bed_part_offset_x_mm', (x0 + x1) / 2 - 115)
    f.set_setting_value('bed_part_offset_y_mm', (y0 + y1) / 2 - 100)
    for k in range(1, len(parts)):
        f.set_setting_value(f'extruder_{k}', k % extruders)
    f.set_setting_value('tower_at_location', at is not None)
    if at is not None:
        f.set_setting_value('tower_location_x_mm', float(at[0]))
        f.set_setting_value('tower_location_y_mm', float(at[1]))
    shapes = [box(x - x0, y - y0, 0, x - x0 + w, y - y0 + d, 1) for x, y, w, d in parts]
    result = run(f, shapes, file)
    del f
    return result

for name, (parts, at, extruders) in LAYOUTS.items():
    r = dual_run(parts, at, extruders, name.replace(' ', '_').replace("'", '') + '.gcode')
    report(case=name, **r)
    found = re.search(r'is at \\(([-\\d.]+), ([-\\d.]+) mm\\)', r['result'])
    if found:
        # The free room the refusal names: the tower stands there.
        spot = (float(found.group(1)), float(found.group(2)))
        report(case=name, suggested=spot,
               **dual_run(parts, spot, extruders, name.replace(' ', '_').replace("'", '') + '_moved.gcode'))
s.Application.dispose()
""",
    )


def layout_of(reports, case, moved=False):
    [r] = [r for r in reports if r["case"] == case and ("suggested" in r) == moved]
    return r


def parts_box(parts):
    return [(x, y, x + w, y + d) for x, y, w, d in parts]


def tower_centre(tower):
    """The middle of the tower's lines above its brim's layer."""
    first = min(mv.layer for mv in tower)
    tower = [mv for mv in tower if mv.layer > first]
    xs = [c for mv in tower for c in (mv.start[0], mv.end[0])]
    ys = [c for mv in tower for c in (mv.start[1], mv.end[1])]
    return (min(xs) + max(xs)) / 2, (min(ys) + max(ys)) / 2


@pytest.mark.parametrize("case", [c for c, (_, at, _) in TOWER_LAYOUTS.items() if at is None])
def test_the_towers_travels_and_its_place_keep_on_the_bed(tower_layouts, case):
    r = layout_of(tower_layouts, case)
    if case == "corners 224.6 x 194.6":
        # Refused for what the print itself reaches, never for a travel.
        assert refusal(r) == ("The first layer's part reaches the start code's area x 4-86 mm, y 4-9 mm, drawn at "
                              "z 0.3 mm."), r
        return
    assert r["result"] == r["path"] and r["warnings"] == [], r
    parts = TOWER_LAYOUTS[case][0]
    g = GCodeFile(r["path"])
    tower = assert_tower_clear(g, parts_box(parts), margin=4.0)
    if case == "frame":
        # In the free middle the bars enclose.
        x, y = tower_centre(tower)
        assert 40 < x < 190 and 44.5 < y < 164.5, (x, y)


OVERLAPS = {"over a part": "stands over a part", "on a part's brim": "stands on the brim of a part",
            "its brim over a part": "has its brim over a part",
            "on the purge lines": "reaches the start code's area x 4-86 mm, y 4-9 mm, drawn at z 0.3 mm"}


@pytest.mark.parametrize("case", sorted(OVERLAPS))
def test_a_tower_set_over_what_is_printed_is_refused_naming_the_overlap_and_the_nearest_free_room(tower_layouts,
                                                                                                 case):
    parts, (x, y), _ = TOWER_LAYOUTS[case]
    cause = refusal(layout_of(tower_layouts, case))
    found = re.fullmatch(re.escape(f"The tower placed with tower_at_location at ({x:g}, {y:g} mm) {OVERLAPS[case]}. ")
                         + r"The nearest free room for it is at \((-?[\d.]+), (-?[\d.]+) mm\): set tower_location_x_mm "
                           r"and tower_location_y_mm to it\.", cause)
    assert found, cause
    # There it stands, clear of the parts and on the bed.
    moved = layout_of(tower_layouts, case, moved=True)
    assert moved["result"] == moved["path"] and moved["warnings"] == [], moved
    tower = assert_tower_clear(GCodeFile(moved["path"]), parts_box(parts), margin=0.5)
    cx, cy = tower_centre(tower)
    assert abs(cx - float(found.group(1))) < 1 and abs(cy - float(found.group(2))) < 1, (cx, cy, cause)


def test_a_tower_set_at_a_free_spot_stands_there(tower_layouts):
    r = layout_of(tower_layouts, "free spot")
    assert r["result"] == r["path"] and r["warnings"] == [], r
    tower = assert_tower_clear(GCodeFile(r["path"]), parts_box(CUBES), margin=4.0)
    cx, cy = tower_centre(tower)
    assert abs(cx - 40) < 1 and abs(cy - 150) < 1, (cx, cy)


# Ultimaker2 (223 mm bed): a table, a 210 mm plate 10 mm up on legs at its
# ends, with supports under it and a brim, its left edge at the bed's left
# edge. The brim that leaves the bed is known from the first layer's
# footprint: the run is refused before the supports and the toolpaths are
# made (they took half a minute).
@pytest.fixture(scope="module")
def table_at_the_edge(tmp_path_factory):
    return child_reports(
        tmp_path_factory,
        "table_at_the_edge",
        """
f = slicer('Ultimaker2')
f.set_setting_value('gen_supports', True)
f.set_setting_value('add_brim', True)
f.set_setting_value('bed_part_offset_x_mm', 210 / 2 - 223 / 2)
table = m.union(box(0, 0, 10, 210, 40, 12), box(0, 0, 0, 5, 40, 10), box(205, 0, 0, 210, 40, 10))
take()
r = run(f, [table], 'table.gcode')
report(**r, **take())
del f
s.Application.dispose()
""",
    )


def test_a_brim_off_the_bed_is_refused_from_the_first_layers_footprint_before_the_long_work(table_at_the_edge):
    [r] = table_at_the_edge
    assert refusal(r) == "The brim reaches 2.6 mm beyond the bed's left edge (x 0).", r
    # Neither the supports' overhangs were looked for nor the processing
    # finished.
    streams = r["out"] + r["err"]
    assert "slicing for printer 'Ultimaker2'" in streams, streams
    assert "detect_overhangs" not in streams and "complete slicing done in" not in streams, streams


# The same plate on one post in its middle, 40 mm deep and square (210 mm, a
# few thousand overhang points for the supports' search): the first layer
# holds the post and the supports under the plate's wings, and the brim round
# them leaves the bed.
# Known once the supports are made and their first layer is cut, before their
# other layers are cut ("support_paths" tells when all are) and before the
# layers are ordered and finished. A shorter plate on its post in the bed's
# middle prints, its supports' layers all cut.
@pytest.fixture(scope="module")
def plate_on_supports(tmp_path_factory):
    return child_reports(
        tmp_path_factory,
        "plate_on_supports",
        """
f = slicer('Ultimaker2')
f.set_setting_value('gen_supports', True)
f.set_setting_value('add_brim', True)
f.set_setting_value('bed_part_offset_x_mm', 210 / 2 - 223 / 2)
take()
for depth in (40, 210):
    post = (depth - 10) / 2
    r = run(f, [m.union(box(0, 0, 10, 210, depth, 12), box(100, post, 0, 110, post + 10, 10))], f'plate_{depth}.gcode')
    report(case=f'{depth} deep at the edge', **r, **take())
f.set_setting_value('bed_part_offset_x_mm', 0.0)
r = run(f, [m.union(box(0, 0, 10, 60, 40, 12), box(25, 0, 0, 35, 40, 10))], 'middle.gcode')
report(case='in the middle', **r, **take())
del f
s.Application.dispose()
""",
    )


@pytest.mark.parametrize("depth", [40, 210])
def test_the_supports_brim_off_the_bed_is_refused_once_their_first_layer_is_cut(plate_on_supports, depth):
    [r] = [r for r in plate_on_supports if r["case"] == f"{depth} deep at the edge"]
    # (The brim made round the first layer's supports by the bed's edges
    # alone reaches as far as the whole brim would.)
    assert refusal(r) == "The supports' brim reaches 2.6 mm beyond the bed's left edge (x 0).", r
    streams = r["out"] + r["err"]
    assert "detect_overhangs" in streams, streams
    assert "support_paths" not in streams and "complete slicing done in" not in streams, streams


def test_a_plate_on_supports_kept_on_the_bed_prints_with_supports_on_its_first_layer(plate_on_supports):
    [r] = [r for r in plate_on_supports if r["case"] == "in the middle"]
    assert r["result"] == r["path"] and r["written"] and r["warnings"] == [], r
    streams = r["out"] + r["err"]
    assert streams.index("detect_overhangs") < streams.index("support_paths") < streams.index(
        "complete slicing done in"), streams
    g = GCodeFile(r["path"])
    assert check(g) == []
    # The first layer holds the post (10 mm wide) and the supports under the
    # plate's wings (60 mm), with the brim round all.
    first = min(mv.layer for mv in g.moves if mv.extruding)
    xs = [x for mv in g.moves if mv.extruding and mv.layer == first for x in (mv.start[0], mv.end[0])]
    assert max(xs) - min(xs) > 50, (min(xs), max(xs))


# The same plate with a raft under its supports, or a shield round them (the
# brim on, as by default): the raft's lowest layer (made round the whole first
# layer and its brim as the raft stage makes it) and the shield's outermost
# ring are known once the supports' first layer is, and a print they show off
# the bed is refused then. A 60 x 40 mm plate at the edge, refused so, printed
# anyway (allow_print_beyond_bed) lays its raft or its shield at least as far
# as the refusal named; in the middle both print.
@pytest.fixture(scope="module")
def plate_round_supports(tmp_path_factory):
    return child_reports(
        tmp_path_factory,
        "plate_round_supports",
        """
f = slicer('Ultimaker2')
f.set_setting_value('gen_supports', True)
f.set_setting_value('add_brim', True)
take()

def plate(width, depth):
    post = (depth - 10) / 2
    return m.union(box(0, 0, 10, width, depth, 12), box(width / 2 - 5, post, 0, width / 2 + 5, post + 10, 10))

for kind in ('raft', 'shield'):
    f.set_setting_value('add_raft', kind == 'raft')
    f.set_setting_value('gen_shield', kind == 'shield')
    f.set_setting_value('bed_part_offset_x_mm', 210 / 2 - 223 / 2)
    report(case=kind + ' at the edge', **run(f, [plate(210, 210)], kind + '_edge.gcode'), **take())
    f.set_setting_value('bed_part_offset_x_mm', 60 / 2 - 223 / 2)
    report(case=kind + ' at the edge, 60 wide', **run(f, [plate(60, 40)], kind + '_60.gcode'), **take())
    f.set_setting_value('allow_print_beyond_bed', True)
    f.set_setting_value('bed_part_offset_x_mm', 60 / 2 - 223 / 2)
    report(case=kind + ' at the edge, allowed', **run(f, [plate(60, 40)], kind + '_allowed.gcode'), **take())
    f.set_setting_value('allow_print_beyond_bed', False)
    f.set_setting_value('bed_part_offset_x_mm', 0.0)
    report(case=kind + ' in the middle', **run(f, [plate(60, 40)], kind + '_middle.gcode'), **take())
f.set_setting_value('add_raft', False)
f.set_setting_value('gen_shield', False)
del f
s.Application.dispose()
""",
    )


ROUND_SUPPORTS = [("raft", "raft"), ("shield", "shield (skirt)")]


def reach_named(kind, what, text):
    found = re.search(rf"The {re.escape(what)} reaches (\d+(?:\.\d+)?) mm beyond the bed's left edge \(x 0\)\.",
                      text)
    assert found, (kind, text)
    return float(found.group(1))


@pytest.mark.parametrize("kind, what", ROUND_SUPPORTS)
@pytest.mark.parametrize("width", ["", ", 60 wide"])
def test_a_raft_or_a_shield_round_supports_off_the_bed_is_refused_once_their_first_layer_is_cut(
        plate_round_supports, kind, what, width):
    [r] = [r for r in plate_round_supports if r["case"] == kind + " at the edge" + width]
    cause = refusal(r)
    assert reach_named(kind, what, cause) > 0.0 and cause.startswith(f"The {what} reaches "), cause
    streams = r["out"] + r["err"]
    assert "detect_overhangs" in streams, streams
    assert "support_paths" not in streams and "complete slicing done in" not in streams, streams


@pytest.mark.parametrize("kind, what", ROUND_SUPPORTS)
def test_the_reach_named_early_is_laid_by_the_print(plate_round_supports, kind, what):
    [refused] = [r for r in plate_round_supports if r["case"] == kind + " at the edge, 60 wide"]
    named = reach_named(kind, what, refusal(refused))
    [r] = [r for r in plate_round_supports if r["case"] == kind + " at the edge, allowed"]
    assert r["written"] and r["result"] == r["path"], r
    g = GCodeFile(r["path"])
    nozzle = g.setting("nozzle_diameter_mm_0")
    first = min(mv.layer for mv in g.moves if mv.extruding)
    left = min(x for mv in g.moves if mv.extruding and mv.layer == first for x in (mv.start[0], mv.end[0]))
    # The raft's lowest layer lays lines at 1.2 times the raft's flow; the
    # shield goes round the layers above as well. The refusal named no more
    # than is laid, and the finished print's own check names what is.
    flow = 1.2 * g.setting("raft_flow_multiplier") if kind == "raft" else 1.0
    laid = nozzle / 2 * flow - left
    assert 0.0 < named <= laid + 0.015, (named, laid, left)
    [warning] = [w for _, w in r["warnings"] if w.startswith(REFUSED)]
    assert abs(reach_named(kind, what, warning) - laid) <= 0.015, (warning, laid)


@pytest.mark.parametrize("kind", ["raft", "shield"])
def test_a_plate_with_a_raft_or_a_shield_round_its_supports_prints_in_the_middle(plate_round_supports, kind):
    [r] = [r for r in plate_round_supports if r["case"] == kind + " in the middle"]
    assert r["result"] == r["path"] and r["written"] and r["warnings"] == [], r
    g = GCodeFile(r["path"])
    # A raft's lowest layer is as high as its own layers.
    assert check(g, first_layer_height=g.setting("raft_layer_height_mm") if kind == "raft" else None) == []


# GenericDual with its tower placed by hand at ten random spots over and
# around two T-shapes on two extruders whose arms need supports: a refusal
# names the nearest free room, found among the same obstacles the check
# refuses (the parts, their brim, the supports, the start code's areas); set
# there, the tower prints.
TOWER_SPOTS = [(round(random.Random(7 + k).uniform(90, 140), 1), round(random.Random(70 + k).uniform(88, 112), 1))
               for k in range(10)]


@pytest.fixture(scope="module")
def towers_over_supports(tmp_path_factory):
    return child_reports(
        tmp_path_factory,
        "towers_over_supports",
        f"SPOTS = {TOWER_SPOTS!r}\n"
        + """
import random
import re

def supported_run(at, file):
    f = slicer('GenericDual')
    f.set_setting_value('gen_supports', True)
    f.set_setting_value('gen_tower', True)
    f.set_setting_value('add_brim', True)
    f.set_setting_value('bed_part_offset_x_mm', 0.0)
    f.set_setting_value('bed_part_offset_y_mm', 0.0)
    f.set_setting_value('extruder_1', 1)
    f.set_setting_value('tower_at_location', True)
    f.set_setting_value('tower_location_x_mm', float(at[0]))
    f.set_setting_value('tower_location_y_mm', float(at[1]))
    result = run(f, [t_shape(), moved(20, 0, 0, t_shape())], file)
    del f
    return result

for k, spot in enumerate(SPOTS):
    r = supported_run(spot, f'spot_{k}.gcode')
    report(spot=k, **r)
    found = re.search(r'is at \\(([-\\d.]+), ([-\\d.]+) mm\\)', r['result'])
    if found:
        moved_to = (float(found.group(1)), float(found.group(2)))
        report(spot=k, suggested=moved_to, **supported_run(moved_to, f'spot_{k}_moved.gcode'))
s.Application.dispose()
""",
    )


def test_a_tower_set_at_random_over_a_supported_scene_prints_where_its_refusal_suggests(towers_over_supports):
    refused = 0
    for k in range(len(TOWER_SPOTS)):
        [r] = [r for r in towers_over_supports if r["spot"] == k and "suggested" not in r]
        if r["result"] == r["path"]:
            assert r["warnings"] == [] and check(r["path"]) == [], r
            continue
        cause = refusal(r)
        assert "The nearest free room for it is at (" in cause, cause
        refused += 1
        [moved] = [r for r in towers_over_supports if r["spot"] == k and "suggested" in r]
        assert moved["result"] == moved["path"] and moved["warnings"] == [], (cause, moved)
        assert check(moved["path"]) == []
    # Most spots lie over the parts, their brim or their supports.
    assert refused >= 5, refused
