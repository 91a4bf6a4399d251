"""Cavities from Python: a 40 x 40 x 20 mm cube hollowed with "gen_cavity"
on, "cavity_brush" 0 and "cavity_num_iterations" 2, run to G-code and
processed into layers in one child interpreter, then processed again with
"cavity_tearing_method" 1 (cuts along the medial axis)."""
import pytest

from test_application import run_case


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("cavities")
    [report] = run_case(
        tmp,
        """
        import os
        import zizadovi.modeler as m
        app = s.Application()
        f = s.FilamentSlicer(app)
        f.set_setting_value('gen_cavity', True)
        f.set_setting_value('cavity_brush', 0)
        f.set_setting_value('cavity_num_iterations', 2)
        take()
        b = s.Brush(m.cube(40, 40, 20), 0)
        result = f.run([b], 'out.gcode')
        out = take()['out']
        p = s.UniformSlicingPlan(0, 20, 0.2)
        layers = f.process(f.slice([b], p), p)
        per_layer = [sorted({int(x.path_type) for x in e[0]}) for e in layers]
        f.set_setting_value('cavity_tearing_method', 1)
        layers = f.process(f.slice([b], p), p)
        skeletal = [sorted({int(x.path_type) for x in e[0]}) for e in layers]
        report(result=result, expected=os.path.abspath('out.gcode'), out=out, per_layer=per_layer,
               written=os.path.getsize('out.gcode'), skeletal=skeletal)
        """,
    )
    return report


def test_the_run_reports_the_cavity_bounds_and_writes(seen):
    assert seen["result"] == seen["expected"]
    assert seen["written"] > 0
    assert "Lower bound on Erosion Thickness: 1000um (used for medial-axis filtering).\n" in seen["out"]
    assert "Lower bound on  Shape Tubularity: 0 (used for medial-axis filtering).\n" in seen["out"]
    assert len(seen["per_layer"]) == 100


def test_some_layers_hold_cavity_walls(seen):
    assert any(65544 in types for types in seen["per_layer"])


def test_skeletal_cavities_give_walls_too(seen):
    assert len(seen["skeletal"]) == 100
    assert any(65544 in types for types in seen["skeletal"])
