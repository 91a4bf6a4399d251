"""The G-code's 400 x 300 thumbnail frames the part wherever the part lies in
its own coordinates: a cube with its corner at the origin and one moved up
7 mm show whole, with a margin on every side."""
import pytest

from test_application import run_case
from test_gcode_safety import thumbnail

CASES = """
import numpy as np
import zizadovi.modeler as m

app = s.Application()
f = s.FilamentSlicer(app)
f.set_setting_value('printer', 'Generic')
f.set_setting_value('export_gcode_thumbnails', True)
up = np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 7], [0, 0, 0, 1]], np.float32)
R = {}
for name, shape in (('corner', m.cube(10, 10, 10)), ('raised', up @ m.cube(10, 10, 10))):
    R[name] = [f.run([s.Brush(shape, 0)], name + '.gcode'), os.path.abspath(name + '.gcode')]
take()
report(**R)
"""


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    [report] = run_case(tmp_path_factory.mktemp("thumbnails"), CASES)
    return report


@pytest.mark.parametrize("name", ["corner", "raised"])
def test_the_large_thumbnail_frames_the_whole_part(seen, name):
    result, path = seen[name]
    assert result == path
    rows = thumbnail(path, "400x300")
    background = rows[0][0]
    part = [(x, y) for y, row in enumerate(rows) for x, p in enumerate(row)
            if sum(abs(a - b) for a, b in zip(p, background)) >= 12]
    xs, ys = [x for x, _ in part], [y for _, y in part]
    assert part
    box = (min(xs), max(xs), min(ys), max(ys))
    assert box[0] >= 8 and box[1] < 400 - 8 and box[2] >= 6 and box[3] < 300 - 6, box
    # Not a speck: the part fills most of the picture's height.
    assert max(ys) - min(ys) > 200
