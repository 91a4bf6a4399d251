"""A run whose flow lays nothing of what it prints is refused before any
toolpath is made, told as a part with nothing to print is: a brush whose flow
multiplier is 0 (its plain value, or per-layer values at 0 on some of its
layers), a raft whose flow is 0, and supports or a brush's bridges at a flow
of 0 under a part with overhangs (without overhangs there is nothing for
them to hold up, and the part prints). The run returns the cause and warns of
it once, processing in stages raises it, and the Lua service fails with it;
the output file in place is kept. Setting a flow of 0 says so at once, and a
settings file holding one still loads.

Each source runs in one fresh process with a scratch HOME."""
import re

import pytest

from test_application import run_case
from test_settings_file_values import run_service

EARLIER = "; the earlier print\n"
NOTICE = "lays no plastic: a run that prints with it is refused"
# A per-layer 0 holds at its height: a layer whose middle lies between it and
# a value above 0 lays plastic.
PER_LAYER_NOTICE = "lays no plastic: a run that prints a layer whose middle gets a flow of 0 is refused"
FLOW_0 = "Nothing to print: brush 0's flow multiplier 'flow_multiplier_0' is 0, so its lines would lay no plastic."
BRUSH_1 = ("Brush 1 would not be printed: its flow multiplier 'flow_multiplier_1' is 0, so its lines would lay no "
           "plastic.")
RAFT = ("The raft would not be printed: its flow multiplier 'raft_flow_multiplier' is 0, so it would lay no plastic "
        "and the part would be printed over nothing.")
SUPPORTS = ("The supports would not be printed: their flow multiplier 'support_flow_multiplier' is 0, so they would "
            "lay no plastic and the part's overhangs would be printed over nothing.")
BRIDGES = ("Brush 0's bridges would not be printed: its bridging flow multiplier 'bridging_flow_multiplier_0' is 0, "
           "so they would lay no plastic and the part's overhangs would be printed over nothing.")
# Two posts and a slab across them, 9 mm over nothing: boxes (x, y, w, d, h, z).
TABLE = [(0, 0, 3, 10, 2), (12, 0, 3, 10, 2), (0, 0, 15, 10, 0.6, 2)]
# 0 from z 1.01 to 1.6 mm: the layers whose middles lie there.
LAYERS = re.compile(r"Brush 0 would not be printed on (\d+) layers, from z ([\d.]+) to ([\d.]+) mm: its flow "
                    r"multiplier 'flow_multiplier_0' is 0 there \(its per-layer values\), so its lines would lay no "
                    r"plastic\.")

# (case, settings as (name, value) pairs, brushes as boxes (x, y, w, d, h[,
# z]) or lists of boxes).
CASES = [
    ("flow 0", [("flow_multiplier_0", 0.0)], [(0, 0, 10, 10, 2)]),
    ("flow 0 per layer", [("flow_multiplier_0", {0.0: 1.0, 1.0: 1.0, 1.01: 0.0, 1.6: 0.0, 1.61: 1.0})],
     [(0, 0, 10, 10, 3)]),
    ("second brush at flow 0", [("flow_multiplier_1", 0.0)], [(0, 0, 10, 10, 2), (20, 0, 10, 10, 2)]),
    ("raft at flow 0", [("add_raft", True), ("raft_flow_multiplier", 0.0)], [(0, 0, 10, 10, 2)]),
    ("supports at flow 0", [("gen_supports", True), ("support_flow_multiplier", 0.0)], [TABLE]),
    ("bridges at flow 0", [("bridging_flow_multiplier_0", 0.0)], [TABLE]),
    # Nothing to hold up: the part prints.
    ("supports at flow 0 without overhangs", [("gen_supports", True), ("support_flow_multiplier", 0.0)],
     [(0, 0, 10, 10, 2)]),
    ("bridges at flow 0 without overhangs", [("bridging_flow_multiplier_0", 0.0)], [(0, 0, 10, 10, 2)]),
    # 0 at 0 mm only: the first layer's middle gets a flow above 0.
    ("flow 0 at 0 mm", [("flow_multiplier_0", {0.0: 0.0, 5.0: 1.0})], [(0, 0, 10, 10, 2)]),
    # A flow that is small but not 0 prints.
    ("flow 0.05", [("flow_multiplier_0", 0.05)], [(0, 0, 10, 10, 2)]),
]

PYTHON = """
import warnings
import numpy as np
import zizadovi.modeler as m

def box(x, y, w, d, h, z=0):
    return np.array([[1, 0, 0, x], [0, 1, 0, y], [0, 0, 1, z], [0, 0, 0, 1]], np.float32) @ m.cube(w, d, h)

def shape(b):
    return m.union(*[box(*part) for part in b]) if isinstance(b, list) else box(*b)

app = s.Application()
for i, (case, settings, boxes) in enumerate(CASES):
    f = s.FilamentSlicer(app)
    f.set_setting_value('printer', 'Generic')
    # (Kept in the printer's custom profile: set again for each case.)
    for name in ('flow_multiplier_0', 'flow_multiplier_1'):
        f.set_setting_value(name, {})
        f.set_setting_value(name, 1.0)
    f.set_setting_value('add_raft', False)
    f.set_setting_value('raft_flow_multiplier', 1.0)
    f.set_setting_value('gen_supports', False)
    f.set_setting_value('support_flow_multiplier', 1.0)
    f.set_setting_value('bridging_flow_multiplier_0', 1.2)
    file = f'case_{i}.gcode'
    with open(file, 'w') as out:
        out.write(EARLIER)
    brushes = [s.Brush(shape(b), k) for k, b in enumerate(boxes)]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter('always')
        for name, value in settings:
            f.set_setting_value(name, value)
        told = [str(w.message) for w in caught]
        caught.clear()
        result = f.run(brushes, file)
        warned = [str(w.message) for w in caught]
        caught.clear()
        # In stages: slicing gives the contours, processing refuses them.
        plan = f.get_slicing_plan(f.get_processing_and_tight_boxes(brushes)[1])
        contours = f.slice(brushes, plan)
        try:
            f.process(contours, plan)
            raised = None
        except s.Fatal as e:
            raised = str(e)
    report(case=case, told=told, result=result, path=os.path.abspath(file), warned=warned, raised=raised,
           kept=open(file).read(), **take())
    del f
s.Application.dispose()
"""


@pytest.fixture(scope="module")
def python_runs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("flows")
    code = f"CASES = {CASES!r}\nEARLIER = {EARLIER!r}\n" + PYTHON
    return {r["case"]: r for r in run_case(folder, code)}


# The refusals whose text is known whole (per-layer zeros are matched).
EXPECTED = {"flow 0": FLOW_0, "second brush at flow 0": BRUSH_1, "raft at flow 0": RAFT, "supports at flow 0": SUPPORTS,
            "bridges at flow 0": BRIDGES}
# The cases whose runs print.
PRINTED = ["flow 0.05", "supports at flow 0 without overhangs", "bridges at flow 0 without overhangs", "flow 0 at 0 mm"]


@pytest.mark.parametrize("case", [c[0] for c in CASES if c[0] not in PRINTED])
def test_a_run_at_a_flow_of_0_is_refused_naming_the_flow_and_keeps_the_file_in_place(python_runs, case):
    r = python_runs[case]
    if case == "flow 0 per layer":
        found = LAYERS.fullmatch(r["result"])
        assert found, r
        # Layers 0.2 mm high whose middles lie from 1.01 to 1.6 mm.
        assert int(found.group(1)) == 3 and 0.9 <= float(found.group(2)) < float(found.group(3)) <= 1.8, r
    else:
        assert r["result"] == EXPECTED[case], r
    # Returned and warned once, as a part with nothing to print is, not
    # printed as well; the earlier file stands.
    assert r["warned"] == [r["result"]], r
    assert r["result"] not in r["out"] + r["err"], r
    assert r["kept"] == EARLIER, r
    # Before any toolpath is made.
    assert "complete slicing done in" not in r["out"] + r["err"], r
    # Processing in stages raises it.
    assert r["raised"] == r["result"], r


@pytest.mark.parametrize("case", PRINTED)
def test_a_run_whose_flows_lay_what_it_needs_prints(python_runs, case):
    r = python_runs[case]
    assert r["result"] == r["path"] and r["raised"] is None, r
    assert r["kept"] != EARLIER, r
    if case == "flow 0 at 0 mm":
        # Told as what it is, not as a refusal of every run.
        assert [t for t in r["told"] if "lays no plastic" in t] == [
            "[set_setting_value] setting 'flow_multiplier_0': the per-layer value at 0 mm, 0, " + PER_LAYER_NOTICE], r


@pytest.mark.parametrize("case", [c[0] for c in CASES if c[0] not in PRINTED[1:] and "supports" not in c[0]
                                  and "bridges" not in c[0]])
def test_setting_a_flow_of_0_says_so_at_once(python_runs, case):
    r = python_runs[case]
    zero = [t for t in r["told"] if "lays no plastic" in t]
    if case == "flow 0.05":
        assert zero == [] and r["result"] == r["path"] and r["raised"] is None, r
        return
    setting = "raft_flow_multiplier" if case.startswith("raft") else "flow_multiplier_1" if "second" in case \
        else "flow_multiplier_0"
    assert zero and all(t.startswith(f"[set_setting_value] setting '{setting}': ") for t in zero), r
    if case != "flow 0 per layer":
        assert zero == [f"[set_setting_value] setting '{setting}': 0 {NOTICE}"], r
    else:
        # Not told that every run with it is refused: one that prints no
        # layer at a flow of 0 prints.
        assert all(PER_LAYER_NOTICE in t for t in zero), r


def test_the_lua_service_refuses_a_flow_of_0_from_a_scene_or_a_settings_file(tmp_path):
    (tmp_path / "flow.lua").write_text("flow_multiplier_0 = 0\n")
    for name in ("scene.gcode", "file.gcode"):
        (tmp_path / name).write_text(EARLIER)
    r, out = run_service(
        tmp_path,
        "set_service('FilamentSlicer')\nset_setting_value('printer', 'Generic')\n"
        "emit(cube(v(10, 10, 2, 0)), 0)\n"
        "set_setting_value('flow_multiplier_0', 0)\n"
        "local ok, e = pcall(run_service, 'scene.gcode')\nprint('scene: ' .. tostring(ok) .. ' ' .. tostring(e))\n"
        "set_setting_value('flow_multiplier_0', 1)\n"
        "local loaded, why = pcall(load_settings, 'flow.lua')\nprint('loaded: ' .. tostring(loaded) .. ' ' .. tostring(why))\n"
        "run_service('file.gcode')\n")
    # The file loads (with the notice) and the run fails with the cause.
    assert "loaded: true" in out, out[-5000:]
    assert f"setting 'flow_multiplier_0': 0 {NOTICE}" in out, out[-5000:]
    assert r.returncode == 1, out[-5000:]
    assert f"scene: false [run_service] {FLOW_0}" in out, out[-5000:]
    assert "[run_service] " + FLOW_0 in r.stderr.replace(f"scene: false [run_service] {FLOW_0}", ""), out[-5000:]
    for name in ("scene.gcode", "file.gcode"):
        assert (tmp_path / name).read_text() == EARLIER, name
