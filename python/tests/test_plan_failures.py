"""Why a print could not be planned reaches the caller: a pixel crossed by
more surfaces than a fragment list links, more fragments than the GPU's table
holds, parts farther apart than a print may span or than the bed holds, also
parts small enough to fall between the box fit's pixels (through `run`,
`slice` and `get_processing_and_tight_boxes` alike), a scene without solid;
and a run's error is printed once.

One child interpreter (a scratch HOME: the application opens the process's
one OpenGL context) runs the cases and reports what it saw as JSON."""
import re

import pytest

from test_application import run_case

CASES = """
import warnings
from gcode_safety import GCodeFile
import numpy as np
import zizadovi.modeler as m

def moved(x, y, z, shape):
    return np.array([[1, 0, 0, x], [0, 1, 0, y], [0, 0, 1, z], [0, 0, 0, 1]], np.float32) @ shape

def outcome(call):
    try:
        return ['returned', call()]
    except BaseException as e:
        return [type(e).__name__, str(e)]

app = s.Application()
f = s.FilamentSlicer(app)
f.set_setting_value('printer', 'Generic')
R = {}

# A union of meshes alone is measured without drawing: the two scenes below
# lose a 0.01 mm hollow inside them so that the box fit draws them.
def drawn(shape, x, y, z):
    return m.difference(shape, moved(x, y, z, m.cube(0.01, 0.01, 0.01)))

# 520 nested cubes around one point, beside a larger cube: the few pixels
# over the stack are crossed by 1,040 surfaces, more than a list links.
stack = drawn(m.union(*[m.cube(1 + 0.002 * k, 1 + 0.002 * k, 1 + 0.002 * k, centered=True) for k in range(520)],
                      moved(40, 40, -0.5, m.cube(10, 10, 1))), 0.1, 0.1, 0.1)
take()
R['nested'] = outcome(lambda: f.run([s.Brush(stack, 0)], 'nested.gcode'))
R['nested_streams'] = take()

# 400 overlapping cubes over the whole view: 2 x 400 fragments at each of the
# 256 x 256 pixels of the box fit, more records than its table holds.
pile = drawn(m.union(*[moved(0.001 * k, 0, 0, m.cube(10, 10, 10)) for k in range(400)]), 5, 5, 5)
R['pile'] = outcome(lambda: f.get_processing_and_tight_boxes([s.Brush(pile, 0)]))
R['pile_streams'] = take()

# Two parts 100 m apart: each falls between the box fit's pixels. Every way
# in names the span, at the finest and at a coarse integer grid.
far = m.union(m.cube(2, 2, 2), moved(100000, 0, 0, m.cube(2, 2, 2)))
plan = s.UniformSlicingPlan(0, 2, 0.25)
for unit in (0.001, 1.0):
    f.set_setting_value('xy_mm_per_int', unit)
    for way, call in (('run', lambda: f.run([s.Brush(far, 0)], 'far.gcode')),
                      ('slice', lambda: f.slice([s.Brush(far, 0)], plan)),
                      ('boxes', lambda: f.get_processing_and_tight_boxes([s.Brush(far, 0)]))):
        R['far_%s_%g' % (way, unit)] = outcome(call)
        R['far_%s_%g_streams' % (way, unit)] = take()
f.set_setting_value('xy_mm_per_int', 0.001)
R['far'] = R['far_run_0.001']

def boxes(b):
    return [[[float(x) for x in corner] for corner in pair] for pair in b]

# Two 2 mm cubes 1500 and 2100 mm apart, each between the box fit's pixels:
# named by the bed they exceed, or, on a bed of 200 mm (at most 2000 mm a
# print), by their span; the boxes are the parts' own.
for apart in (1500, 2100):
    pair = m.union(m.cube(2, 2, 2), moved(apart, 0, 0, m.cube(2, 2, 2)))
    for bed in (220, 200):
        f.set_setting_value('bed_size_x_mm', bed)
        for way, call in (('run', lambda: f.run([s.Brush(pair, 0)], 'pair.gcode')),
                          ('slice', lambda: f.slice([s.Brush(pair, 0)], plan)),
                          ('boxes', lambda: boxes(f.get_processing_and_tight_boxes([s.Brush(pair, 0)])))):
            key = 'pair_%d_%d_%s' % (apart, bed, way)
            R[key] = outcome(call)
            R[key + '_streams'] = take()
f.set_setting_value('bed_size_x_mm', 220)

# A 5 mm cube the fit sees and a 2 x 2 x 20 mm pillar 1500 mm from it, between
# its pixels: the boxes hold the pillar; on a bed of 220 mm the bed is named,
# on one of 2000 mm the pillar prints to its top.
tall = m.union(m.cube(5, 5, 5), moved(1500, 0, 0, m.cube(2, 2, 20)))
R['pillar_boxes'] = outcome(lambda: boxes(f.get_processing_and_tight_boxes([s.Brush(tall, 0)])))
R['pillar_run_220'] = outcome(lambda: f.run([s.Brush(tall, 0)], 'pillar.gcode'))
f.set_setting_value('bed_size_x_mm', 2000)
f.set_setting_value('bed_size_y_mm', 2000)
R['pillar_run_2000'] = outcome(lambda: f.run([s.Brush(tall, 0)], 'pillar.gcode'))
R['pillar_top'] = max(mv.end[2] for mv in GCodeFile('pillar.gcode').moves if mv.extruding)
f.set_setting_value('bed_size_x_mm', 220)
f.set_setting_value('bed_size_y_mm', 220)
take()

# Scenes without solid: a cube less itself, and shapes of zero size.
for name, shape in (('hollow', m.difference(m.cube(5, 5, 5), m.cube(5, 5, 5))), ('sphere0', m.sphere(0)),
                    ('cube0', m.cube(0, 0, 0))):
    R[name + '_boxes'] = outcome(lambda: boxes(f.get_processing_and_tight_boxes([s.Brush(shape, 0)])))
    R[name + '_run'] = outcome(lambda: f.run([s.Brush(shape, 0)], name + '.gcode'))
    R[name + '_slice'] = outcome(lambda: f.slice([s.Brush(shape, 0)], plan))
    R[name + '_streams'] = take()

# A part larger than the bed: refused, with the error printed once.
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter('always')
    R['large'] = outcome(lambda: f.run([s.Brush(m.cube(300, 300, 10), 0)], 'large.gcode'))
R['large_warnings'] = [str(w.message) for w in caught]
R['large_streams'] = take()

report(**R)
"""


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    [report] = run_case(tmp_path_factory.mktemp("plan_failures"), CASES)
    return report


def test_too_many_surfaces_at_one_pixel_are_named(seen):
    kind, text = seen["nested"]
    assert "too many overlapping surfaces at one pixel: more than 1,024" in text, seen["nested"]
    assert "Planner failed" not in text
    streams = seen["nested_streams"]
    assert "bug report" not in streams["out"] + streams["err"]


def test_a_box_fit_beyond_the_record_table_raises_with_the_budget(seen):
    kind, text = seen["pile"]
    assert kind == "Fatal", seen["pile"]
    # About 2 x 400 records a pixel: beyond the 44,695,552 records the table holds.
    needed = re.search(r"not enough GPU memory for the scene's fragments: (\d+) records", text)
    assert needed and 44695552 < int(needed.group(1)) <= 2 * 400 * 256 * 256, text
    assert "bug report" not in seen["pile_streams"]["out"] + seen["pile_streams"]["err"]


def test_parts_too_far_apart_are_refused_with_their_span(seen):
    kind, text = seen["far"]
    assert "the part spans" in text and "more than a print may span" in text, seen["far"]
    assert "Planner failed" not in text


def test_a_refused_run_tells_its_error_once(seen):
    refusal = ("Geometry exceeds bed size! The part needs 300 mm along x, 80 mm more than the bed's 220 mm. "
               "The part needs 300 mm along y, 80 mm more than the bed's 220 mm.")
    assert seen["large"] == ["returned", refusal]
    # Told by its warning alone, not printed as well.
    streams = seen["large_streams"]
    assert (streams["out"] + streams["err"]).count("Geometry exceeds bed size!") == 0, streams
    assert seen["large_warnings"] == [refusal]


@pytest.mark.parametrize("way", ("run", "slice", "boxes"))
@pytest.mark.parametrize("unit", ("0.001", "1"))
def test_parts_too_far_apart_are_named_by_every_way_in(seen, way, unit):
    kind, text = seen["far_%s_%s" % (way, unit)]
    # run raises what its launch throws, like slice and the boxes.
    assert kind == "Fatal", seen["far_%s_%s" % (way, unit)]
    assert "the part spans 100002 mm in x, more than a print may span" in text, text
    streams = seen["far_%s_%s_streams" % (way, unit)]
    printed = streams["out"] + streams["err"]
    assert "scene is empty" not in printed and "xy_mm_per_int" not in printed, printed


@pytest.mark.parametrize("apart", (1500, 2100))
@pytest.mark.parametrize("way", ("run", "slice", "boxes"))
def test_small_parts_far_apart_are_named_by_the_bed_or_the_span(seen, apart, way):
    kind, text = seen["pair_%d_220_%s" % (apart, way)]
    if way == "boxes":
        # The parts' own box: the two cubes and the distance between them.
        assert kind == "returned", seen["pair_%d_220_%s" % (apart, way)]
        (_, _), (lo, hi) = text
        assert lo == [0, 0, 0] and hi == [apart + 2, 2, 2], text
    else:
        assert text.startswith("Geometry exceeds bed size! The part needs %d mm along x" % (apart + 2)), text
    kind, text = seen["pair_%d_200_%s" % (apart, way)]
    if apart == 1500 and way == "boxes":
        assert kind == "returned", text
    elif apart == 1500:
        assert text.startswith("Geometry exceeds bed size! The part needs 1502 mm along x"), text
    else:
        assert kind == "Fatal" and "the part spans 2102 mm in x, more than a print may span: 2000 mm" in text, text
    for bed in (220, 200):
        streams = seen["pair_%d_%d_%s_streams" % (apart, bed, way)]
        assert "scene is empty" not in streams["out"] + streams["err"], streams


def test_a_small_part_far_from_one_the_fit_sees_keeps_its_box_and_its_height(seen):
    kind, (processing, tight) = seen["pillar_boxes"]
    assert kind == "returned" and tight == [pytest.approx([0, 0, 0], abs=1e-4), pytest.approx([1502, 5, 20])], \
        seen["pillar_boxes"]
    assert processing[0][0] <= 0 and processing[1][0] >= 1502, processing
    kind, text = seen["pillar_run_220"]
    assert text.startswith("Geometry exceeds bed size! The part needs 1502 mm along x"), seen["pillar_run_220"]
    kind, text = seen["pillar_run_2000"]
    assert kind == "returned" and text.endswith("pillar.gcode"), seen["pillar_run_2000"]
    assert abs(seen["pillar_top"] - 20) < 0.01, seen["pillar_top"]


@pytest.mark.parametrize("name", ("hollow", "sphere0", "cube0"))
def test_a_scene_without_solid_is_named_empty(seen, name):
    # The boxes of a scene without solid are refused as slice refuses it.
    assert seen[name + "_boxes"] == ["Fatal", seen[name + "_slice"][1]], seen[name + "_boxes"]
    # The run returns its error; slice raises it.
    kind, text = seen[name + "_run"]
    assert kind == "returned" and text.startswith("Nothing to slice!"), seen[name + "_run"]
    kind, text = seen[name + "_slice"]
    assert kind == "Fatal" and text.startswith("Nothing to slice!"), seen[name + "_slice"]
    streams = seen[name + "_streams"]
    assert "scene is empty" in streams["out"] + streams["err"]
    assert "Planner failed" not in streams["out"] + streams["err"]


def test_the_empty_scene_of_a_cut_names_itself(seen):
    # A flat tree stays "Nothing to slice!"; a cut that leaves nothing says why.
    assert seen["hollow_run"] == ["returned", "Nothing to slice! (scene is empty)"]
    assert seen["hollow_slice"] == ["Fatal", "Nothing to slice! (scene is empty)"]
