"""The phasor plate infill from Python: a 10 x 10 x 2 mm cube with
"infill_type_0" 4 writes its G-code and its mid layers hold infill paths; at
0 % the run completes with no infill path. Each case runs in a child
interpreter."""
import os

import pytest

from test_application import run_case


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("phasor")
    [report] = run_case(
        tmp,
        """
        import os
        import zizadovi.modeler as m
        app = s.Application()
        f = s.FilamentSlicer(app)
        f.set_setting_value('infill_type_0', 4)
        f.set_setting_value('infill_percentage_0', 20.0)
        b = s.Brush(m.cube(10, 10, 2), 0)
        p = s.UniformSlicingPlan(0, 2, 0.2)

        def infill_per_layer():
            layers = f.process(f.slice([b], p), p)
            return [sum(1 for x in e[0] if int(x.path_type) == 8) for e in layers]

        dense = infill_per_layer()
        written_to = f.run([b], 'out.gcode')
        written = os.path.exists('out.gcode') and os.path.getsize('out.gcode') > 0
        f.set_setting_value('infill_percentage_0', 0.0)
        empty = infill_per_layer()
        written_to_empty = f.run([b], 'empty.gcode')
        report(dense=dense, written_to=written_to, written=written, empty=empty, written_to_empty=written_to_empty,
               written_empty=os.path.exists('empty.gcode'))
        """,
    )
    return report


def test_the_run_writes_its_file_and_mid_layers_hold_infill(seen):
    assert seen["written_to"].endswith("out.gcode"), seen["written_to"]
    assert seen["written"]
    layers = seen["dense"]
    assert len(layers) >= 5
    # The bottom and top covers hold no infill; the layers between them do.
    assert layers[len(layers) // 2] > 0, layers
    assert layers[0] == 0 and layers[-1] == 0, layers


def test_no_density_completes_without_infill(seen):
    assert seen["written_to_empty"].endswith("empty.gcode"), seen["written_to_empty"]
    assert seen["written_empty"]
    assert sum(seen["empty"]) == 0, seen["empty"]
