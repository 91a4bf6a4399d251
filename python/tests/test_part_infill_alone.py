"""A part's sparse infill does not move when other parts join the scene: each
part (a brush of the scene) is filled from the corner a print of that part
alone has, so that its infill lines are those it lays alone, moved with it.

A 12 mm cube and a 21.2 mm lattice of crossed bars 3.2 mm wide (4 mm tall, 20 % infill,
Generic printer, 0.2 mm layers), printed alone and beside a 4 mm block 0.3 mm
or 30 mm away (of the same brush number or of another), and moved by (13.7,
-5.3) or (0.37, 0.11) mm with or without the block: the part (picked out by
its place) lays the plastic it lays alone, per layer, within 0.1 %, and its
infill lines (diagonal moves at the print speed, joined per line) are its
lines alone moved with the part on the bed: within 1.5 micrometres across
(the grid's micrometre and the G-code's three decimals) and 0.05 mm in
length (their ends follow the walls' rounding to the grid), every line longer
than a millimetre matched either way. Before, the block moved the lines by
up to 5.6 mm and changed the plastic of a layer by up to 2.2 %.

The same in a scene (Lua), its two brushes emitted apart, and for slices
processed apart (slice, process and save: the G-code of the whole run)."""
import statistics
import subprocess
import sys

import pytest

from gcode_safety import GCodeFile
from print_figures import filament_area
from test_application import run_case, scratch_env
from test_gcode_safety import SHAPES

WIDTHS = {"cube": 12.0, "lattice": 21.2}
CASES = ("beside", "beside other", "far", "far other", "moved", "moved little", "moved far")

CHILD = SHAPES + """
def lattice(h):
    return m.union(*([box(0, k * 6, 0, 21.2, k * 6 + 3.2, h) for k in range(4)] +
                     [box(k * 6, 0, 0, k * 6 + 3.2, 21.2, h) for k in range(4)]))

f = s.FilamentSlicer(app)
for name, value in (('printer', 'Generic'), ('z_layer_height_mm', 0.2), ('add_brim', False)):
    f.set_setting_value(name, value)
for b in (0, 1):
    f.set_setting_value(f'infill_percentage_{b}', 20.0)
    f.set_setting_value(f'num_shells_{b}', 2)
H = 4.0
for name, make, w in (('cube', lambda: box(0, 0, 0, 12, 12, H), 12.0), ('lattice', lambda: lattice(H), 21.2)):
    block = lambda gap: box(w + gap, 2, 0, w + gap + 4, 6, H)
    cases = {'alone': [(make(), 0)],
             'beside': [(make(), 0), (block(0.3), 0)], 'beside other': [(make(), 0), (block(0.3), 1)],
             'far': [(make(), 0), (block(30), 0)], 'far other': [(make(), 0), (block(30), 1)],
             'moved': [(moved(13.7, -5.3, 0, make()), 0)], 'moved little': [(moved(0.37, 0.11, 0, make()), 0)],
             'moved far': [(moved(13.7, -5.3, 0, make()), 0), (moved(13.7, -5.3, 0, block(30)), 0)]}
    for case, shapes in cases.items():
        path = os.path.abspath(f'{name} {case}.gcode')
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter('always')
            result = f.run([s.Brush(shape, b) for shape, b in shapes], path)
        report(name=name, case=case, path=path, result=result, warnings=[str(x.message) for x in caught])
# In stages: the parts' frames go from the slices to their processing.
brushes = [s.Brush(box(0, 0, 0, 12, 12, H), 0), s.Brush(box(42, 2, 0, 46, 6, H), 1)]
plan = f.get_slicing_plan(f.get_processing_and_tight_boxes(brushes)[1])
path = os.path.abspath('cube staged.gcode')
f.save(f.process(f.slice(brushes, plan), plan), plan, path)
report(name='cube', case='staged', path=path, result=path, warnings=[])
del f
s.Application.dispose()
"""

SCENE = """\
set_service("FilamentSlicer")
set_setting_value("printer", "Generic")
set_setting_value("z_layer_height_mm", 0.2)
set_setting_value("add_brim", false)
for b = 0, 1 do
  set_setting_value("num_shells_" .. b, 2)
  set_setting_value("infill_percentage_" .. b, 20)
end
emit(difference{cube(v(12, 12, 4, 0)), translate(v(4, 4, -1, 0)) * cube(v(4, 4, 6, 0))}, 0)
"""


@pytest.fixture(scope="module")
def prints(tmp_path_factory):
    folder = tmp_path_factory.mktemp("parts")
    out = {}
    for r in run_case(folder, CHILD):
        assert r["result"] == r["path"] and not r["warnings"], r
        out[(r["name"], r["case"])] = g = GCodeFile(r["path"])
        g.path = r["path"]
    return out


def part_moves(g, width):
    """The extruding moves of the part: the other parts lie beyond x + width
    of its leftmost line."""
    laid = [mv for mv in g.moves if mv.extruding]
    x0 = min(min(mv.start[0], mv.end[0]) for mv in laid)
    return [mv for mv in laid if max(mv.start[0], mv.end[0]) <= x0 + width]


def plastic(g, moves):
    area = filament_area(g)
    out = {}
    for mv in moves:
        out[mv.layer] = out.get(mv.layer, 0.0) + mv.extruded * area
    return out


def infill_lines(g, moves):
    """The sparse infill's lines (diagonal moves at the print speed), by layer
    and direction: {(layer, rising): [[c, length], ...]}, c being x - y of a
    rising line and x + y of a falling one; the moves on one line are joined
    (a line may be laid in one move or in several)."""
    feed = 60.0 * g.setting("print_speed_mm_per_sec")
    pieces = {}
    for mv in moves:
        dx, dy = mv.end[0] - mv.start[0], mv.end[1] - mv.start[1]
        if mv.feed == feed and abs(dx) > 0.2 and abs(abs(dx) - abs(dy)) < 0.005:
            rising = dx * dy > 0
            c = (mv.start[0] + mv.end[0] - (1 if rising else -1) * (mv.start[1] + mv.end[1])) / 2
            pieces.setdefault((mv.layer, rising), []).append((c, abs(dx) * 2 ** 0.5))
    lines = {}
    for key, found in pieces.items():
        joined = lines.setdefault(key, [])
        for c, length in sorted(found):
            if joined and c - joined[-1][0] < 0.01:
                joined[-1][1] += length
            else:
                joined.append([c, length])
    return lines


def compare_lines(alone, other):
    """How far the other print's lines lie from the lines alone moved with the
    part: (largest distance across, largest difference of a line's length),
    mm, over the lines of either print longer than a millimetre (each must
    have its counterpart: the region's corners, rounded to the grid, may make
    or drop a short piece as a move of the scene does). The part's move on
    the bed shifts c of each direction by one amount, taken as the median
    shift of the lines to their nearest."""
    assert alone and sorted(alone) == sorted(other)
    across = length = 0.0
    for rising in (True, False):
        keys = [key for key in alone if key[1] == rising]
        if not keys:
            continue
        rough = statistics.median(min(b[0] for b in other[k]) - min(a[0] for a in alone[k]) for k in keys)
        nearest = lambda a, lines, shift: min(lines, key=lambda b: abs(b[0] - a[0] - shift))
        shift = statistics.median(nearest(a, other[k], rough)[0] - a[0] for k in keys for a in alone[k])
        for key in keys:
            for a, lines, sign in [(a, other[key], 1.0) for a in alone[key]] + [(b, alone[key], -1.0) for b in other[key]]:
                if a[1] < 1.0:
                    continue
                b = nearest(a, lines, sign * shift)
                across = max(across, abs(b[0] - a[0] - sign * shift) / 2 ** 0.5)
                length = max(length, abs(b[1] - a[1]))
    return across, length


@pytest.mark.parametrize("name", sorted(WIDTHS))
@pytest.mark.parametrize("case", CASES)
def test_a_part_lays_per_layer_the_plastic_it_lays_alone(prints, name, case):
    alone, other = prints[(name, "alone")], prints[(name, case)]
    a = plastic(alone, part_moves(alone, WIDTHS[name]))
    b = plastic(other, part_moves(other, WIDTHS[name]))
    assert sorted(a) == sorted(b)
    worst = max(abs(b[k] - a[k]) / a[k] for k in a)
    assert worst <= 1e-3, worst


@pytest.mark.parametrize("name", sorted(WIDTHS))
@pytest.mark.parametrize("case", CASES)
def test_a_parts_infill_lines_are_those_it_lays_alone_moved_with_it(prints, name, case):
    alone, other = prints[(name, "alone")], prints[(name, case)]
    across, length = compare_lines(infill_lines(alone, part_moves(alone, WIDTHS[name])),
                                 infill_lines(other, part_moves(other, WIDTHS[name])))
    # A micrometre of the grid and the G-code's rounding to three decimals
    # across; the ends follow the walls' rounding to the grid.
    assert across <= 0.0015, across
    assert length <= 0.05, length


def test_slices_processed_apart_fill_each_part_as_the_whole_run_does(prints):
    def body(g):
        with open(g.path) as f:
            return [line for line in f if not line.startswith(("; <Korvan", "; estimated print time"))]
    assert body(prints[("cube", "staged")]) == body(prints[("cube", "far other")])


def test_a_scenes_brush_is_filled_as_alone_beside_another_brush(tmp_path):
    lines = {}
    for name, extra in (("alone", ""), ("far", 'emit(translate(v(42, 2, 0, 0)) * cube(v(4, 4, 4, 0)), 1)\n')):
        folder = tmp_path / name
        folder.mkdir()
        (folder / "scene.lua").write_text(SCENE + extra + 'run_service("print.gcode")\n')
        r = subprocess.run([sys.executable, "-m", "zizadovi", "--service", "scene.lua"], cwd=folder,
                           env=scratch_env(folder), capture_output=True, text=True, timeout=300)
        assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]
        g = GCodeFile(str(folder / "print.gcode"))
        moves = part_moves(g, 12.0)
        lines[name] = (plastic(g, moves), infill_lines(g, moves))
    (a, alone), (b, far) = lines["alone"], lines["far"]
    assert sorted(a) == sorted(b)
    assert max(abs(b[k] - a[k]) / a[k] for k in a) <= 1e-3
    across, length = compare_lines(alone, far)
    assert across <= 0.0015 and length <= 0.05, (across, length)
