"""A brush's values, plain and per-layer, hold for the call they are given to
(run, slice, get_processing_and_tight_boxes) and leave the slicer as it was:
a plain run after a brush with per-layer infill and flow tables, and after a
brush whose per-layer flow of 0 was refused, writes the G-code of a new
slicer byte for byte (the time of writing apart), and your settings for the
printer, saved by the runs, hold none of the brushes' values.

One child interpreter with a scratch HOME runs every case."""
import re

import pytest

from test_application import run_case
from test_per_user_files import user_folder

STAMP = re.compile(r"^; <Korvan [A-Z][a-z][a-z] [ 0-9][0-9] [0-9]{4} [0-9:]{8}>$")

JOB = """
import warnings
import zizadovi.modeler as m

def gcode(path):
    with open(path) as f:
        return [line for line in f.read().splitlines() if not STAMP.match(line)]

def settings(f, names):
    return {n: [t.setting_state(f, n)['value'], t.setting_state(f, n)['key_values']] for n in names}

NAMES = ['infill_percentage_0', 'flow_multiplier_0', 'num_shells_0', 'speed_multiplier_0']
part = m.cube(12, 12, 3)
app = s.Application()
f = s.FilamentSlicer(app)
f.set_setting_value('printer', 'Generic')
R = {}
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter('always')
    R['new'] = f.run([s.Brush(part, 0)], 'new.gcode')
    before = settings(f, NAMES)

    tables = s.Brush(part, 0)
    tables.set_setting_value('infill_percentage', {0.0: 10.0, 1.5: 60.0, 3.0: 90.0})
    tables.set_setting_value('flow_multiplier', {0.0: 1.0, 3.0: 0.8})
    tables.set_setting_value('num_shells', 3)
    R['tables'] = f.run([tables], 'tables.gcode')
    R['after_tables'] = settings(f, NAMES) == before

    refused = s.Brush(part, 0)
    refused.set_setting_value('flow_multiplier', {0.0: 1.0, 1.0: 0.0})
    R['refused'] = f.run([refused], 'refused.gcode')
    R['after_refused'] = settings(f, NAMES) == before

    # The staged calls too.
    boxes = f.get_processing_and_tight_boxes([tables])
    plan = f.get_slicing_plan(boxes[1])
    f.slice([tables], plan)
    R['after_stages'] = settings(f, NAMES) == before

    R['plain'] = f.run([s.Brush(part, 0)], 'plain.gcode')
    with open(USER + '/settings_Generic.lua') as kept:
        R['your_settings'] = kept.read()
    # A new slicer reads your settings the runs saved.
    del f
    f = s.FilamentSlicer(app)
    f.set_setting_value('printer', 'Generic')
    R['again'] = f.run([s.Brush(part, 0)], 'again.gcode')
    # A value set on the slicer after them holds.
    f.set_setting_value('speed_multiplier_0', 0.5)
    R['own'] = f.run([s.Brush(part, 0)], 'own.gcode')
R['same_as_new'] = {name: gcode(name + '.gcode') == gcode('new.gcode') for name in ('plain', 'again', 'own', 'tables')}
R['warnings'] = [str(w.message) for w in caught]
del f
s.Application.dispose()
report(**R)
"""


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    folder = tmp_path_factory.mktemp("brush_values")
    user = user_folder(folder)
    code = f"STAMP = __import__('re').compile({STAMP.pattern!r})\nUSER = {str(user)!r}\n" + JOB
    [r] = run_case(folder, code)
    return r


def test_a_plain_run_after_brushes_with_tables_writes_what_a_new_slicer_writes(seen):
    assert seen["new"].endswith("new.gcode") and seen["tables"].endswith("tables.gcode"), seen
    # The tables printed (their own G-code), then left nothing behind.
    assert seen["same_as_new"] == {"plain": True, "again": True, "own": False, "tables": False}, seen
    assert seen["after_tables"] and seen["after_stages"], seen


def test_a_brush_whose_flow_is_refused_leaves_the_next_runs_alone(seen):
    assert seen["refused"].startswith("Brush 0 would not be printed on "), seen
    assert seen["after_refused"], seen
    assert seen["plain"].endswith("plain.gcode"), seen


def test_your_settings_hold_none_of_a_brushs_values(seen):
    text = seen["your_settings"]
    assert "key_values" not in text, text
    assert "num_shells_0 = 3" not in text and "num_shells = 3" not in text, text
