"""The phasor plate infill from Python: a 10 x 10 x 2 mm cube with
"infill_type_0" 4 writes its G-code and its mid layers hold infill paths; at
0 % the run completes with no infill path; an 8 x 8 x 2 mm cube at 30 % writes
the same G-code byte for byte (the time of writing apart) twice in one
process, from a second slicer, and in another process whose renderer works on
another number of threads. Each case runs in a child interpreter."""
import concurrent.futures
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


# Writes the job's G-code twice with one slicer, then once with a second, and
# reports the lines of each but the time of writing.
SAME_JOB = """
import re
import zizadovi.modeler as m
STAMP = re.compile(r"^; <Korvan [A-Z][a-z][a-z] [ 0-9][0-9] [0-9]{4} [0-9:]{8}>$")
app = s.Application()

def job(f, path):
    f.set_setting_value('infill_type_0', 4)
    f.set_setting_value('infill_percentage_0', 30.0)
    f.run([s.Brush(m.cube(8, 8, 2), 0)], path)
    with open(path) as written:
        return [line for line in written.read().splitlines() if not STAMP.match(line)]

f = s.FilamentSlicer(app)
report(runs=[job(f, 'a.gcode'), job(f, 'b.gcode'), job(s.FilamentSlicer(app), 'c.gcode')])
"""


def test_the_same_job_writes_the_same_gcode_every_time(tmp_path):
    def child(threads):
        folder = tmp_path / threads
        folder.mkdir()
        [seen] = run_case(folder, SAME_JOB, LP_NUM_THREADS=threads)
        return seen["runs"]

    # Two processes at once, their renderers on one thread and on eight.
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        runs = [run for runs in pool.map(child, ["1", "8"]) for run in runs]
    first = runs[0]
    assert sum(1 for line in first if line.startswith("G1")) > 500
    for i, other in enumerate(runs[1:], 1):
        assert other == first, "run %d differs from the first at line %d" % (
            i, next(k for k, (a, b) in enumerate(zip(first + [None], other + [None])) if a != b))
