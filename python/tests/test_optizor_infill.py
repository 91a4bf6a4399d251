"""The orientation-field infill from Python: a 10 x 10 x 2 mm cube with
"infill_type_0" 5 at 50 % runs, reports its frequency and resolution, and its
infill paths carry per-vertex flow ratios; a missing image field ends the run
with the infiller's message. Each case runs in a child interpreter."""
import pytest

from test_application import run_case

@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("optizor")
    [report] = run_case(
        tmp,
        """
        import zizadovi.modeler as m
        app = s.Application()
        f = s.FilamentSlicer(app)
        f.set_setting_value('infill_type_0', 5)
        f.set_setting_value('infill_percentage_0', 50.0)
        take()
        b = s.Brush(m.cube(10, 10, 2), 0)
        p = s.UniformSlicingPlan(0, 2, 0.2)
        layers = f.process(f.slice([b], p), p)
        streams = take()
        flows, infill = [], 0
        for e in layers:
            for x in e[0]:
                if int(x.path_type) == 8:  # infill, not covers
                    infill += 1
                    values = x.get_per_vertex_attribute_values('flow_multiplier')
                    flows.extend(float(v) for v in values)
        f.set_setting_value('optizor_image_field_0', '/nonexistent/f.png')
        failed = f.run([b], 'out.gcode')
        report(out=streams['out'], err=streams['err'], flows=flows, infill=infill, failed=failed)
        """,
    )
    return report


def test_the_run_reports_frequency_and_resolution(seen):
    assert "[optizor frequency ] " in seen["out"], seen["out"] + seen["err"]
    assert "[optizor resolution] " in seen["out"]


def test_infill_paths_carry_flow_ratios(seen):
    assert seen["infill"] > 0
    assert seen["flows"]
    assert all(0.01 <= v <= 2.0 for v in seen["flows"])


def test_a_missing_image_ends_the_run_with_its_message(seen):
    assert "[OptizorInfiller::prepareInfill] image '/nonexistent/f.png' does not exist!" in seen["failed"]
