"""The foam infill from Python: a 10 mm cube with "infill_type_0" 3 at 20 %
writes its file, logs its cell size, cone and ordering, and its mid layers
hold infill paths. The case runs in a child interpreter."""
import os

import pytest

from test_application import run_case


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("polyfoam")
    [report] = run_case(
        tmp,
        """
        import os
        import zizadovi.modeler as m
        app = s.Application()
        f = s.FilamentSlicer(app)
        f.set_setting_value('infill_type_0', 3)
        f.set_setting_value('infill_percentage_0', 20.0)
        f.set_setting_value('kgon_min_angle_0', 45.0)
        f.set_setting_value('kgon_norm_alpha_0', 0.5)
        f.set_setting_value('kgon_x_shrink_0', 1.0)
        take()
        b = s.Brush(m.cube(10, 10, 10), 0)
        ran = f.run([b], 'out.gcode')
        streams = take()
        written = os.path.exists('out.gcode') and os.path.getsize('out.gcode') > 0
        p = s.UniformSlicingPlan(0, 10, 0.2)
        layers = f.process(f.slice([b], p), p)
        take()
        counts = []
        for e in layers:
            counts.append(sum(1 for x in e[0] if int(x.path_type) == 8))
        report(out=streams['out'], err=streams['err'], ran=ran, written=written, counts=counts)
        """,
    )
    return report


def test_the_run_writes_its_file_and_logs_the_foam(seen):
    assert seen["written"], seen["out"] + seen["err"]
    log = seen["out"] + seen["err"]
    for line in ("BASE CELL SIZE IS 5", "CREATE_CONE", "Lambda Max is 2.31705", "* Cell ordering size = 191"):
        assert line in log, line


def test_mid_layers_hold_infill(seen):
    counts = seen["counts"]
    assert len(counts) > 10
    mid = counts[len(counts) // 4 : 3 * len(counts) // 4]
    assert all(c > 0 for c in mid), counts
