"""A part far from the origin prints as it does near it: a cube and a
48-sided cylinder at x 0, moved to x 3000 mm by their placement, and written
at x 3000 mm in their own coordinates, on a bed 4 m wide, lay the same
plastic per layer within 1e-6 of each other; only the cylinder written there,
its corners rounded in single precision at 3000 mm (a quarter of a
micrometre), within 2.5e-5. (Cut at 3000 mm in single precision, the cube
differed by 1.5e-5 and the cylinder by 5.8e-5.)"""
import pytest

from gcode_safety import GCodeFile
from print_figures import plastic_per_layer
from test_application import run_case
from test_gcode_safety import SHAPES

CHILD = SHAPES + """
def cylinder(cx, cy, r, h, n=48):
    v = [[cx, cy, 0], [cx, cy, h]]
    for k in range(n):
        a = 2 * math.pi * k / n
        v += [[cx + r * math.cos(a), cy + r * math.sin(a), 0], [cx + r * math.cos(a), cy + r * math.sin(a), h]]
    t = []
    for k in range(n):
        j = (k + 1) % n
        b0, t0, b1, t1 = 2 + 2 * k, 3 + 2 * k, 2 + 2 * j, 3 + 2 * j
        t += [[0, b1, b0], [1, t0, t1], [b0, b1, t1], [b0, t1, t0]]
    return m.polyhedron(np.float32(v), np.uint32(t))

f = slicer('Generic')
f.set_setting_value('bed_size_x_mm', 4000.0)
parts = {
    'cube': (lambda x: box(x, 0, 0, x + 20, 20, 20)),
    'cylinder': (lambda x: cylinder(x + 10, 10, 10, 20)),
}
for name, make in parts.items():
    for where, shape in (('at 0', make(0)), ('moved', moved(3000, 0, 0, make(0))), ('written', make(3000))):
        report(name=name, where=where, **run(f, [shape], f'{name} {where}.gcode'))
del f
s.Application.dispose()
"""


@pytest.fixture(scope="module")
def prints(tmp_path_factory):
    folder = tmp_path_factory.mktemp("far")
    out = {}
    for r in run_case(folder, CHILD):
        assert r["result"] == r["path"] and not r["warnings"], r
        out[(r["name"], r["where"])] = GCodeFile(r["path"])
    return out


@pytest.mark.parametrize("name, where, bound", [("cube", "moved", 1e-6), ("cylinder", "moved", 1e-6),
                                                 ("cube", "written", 1e-6), ("cylinder", "written", 2.5e-5)])
def test_a_part_far_from_the_origin_lays_the_plastic_it_lays_near_it(prints, name, where, bound):
    near = plastic_per_layer(prints[(name, "at 0")])
    far = plastic_per_layer(prints[(name, where)])
    assert sorted(far) == sorted(near)
    worst = max(abs(far[k] - near[k]) / near[k] for k in near)
    assert worst <= bound, worst
