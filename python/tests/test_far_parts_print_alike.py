"""A part far from the origin prints as it does near it: a cube and a
48-sided cylinder at x 0, moved to x 3000 mm by their placement, and written
at x 3000 mm in their own coordinates, on a bed 4 m wide, lay the same
plastic per layer within 1e-6 of each other; only the cylinder written there,
its corners rounded in single precision at 3000 mm (a quarter of a
micrometre), within 2.5e-5. (Cut at 3000 mm in single precision, the cube
differed by 1.5e-5 and the cylinder by 5.8e-5.)

Nor does a part written higher in its file print otherwise: it is set down
on the bed, and every height the print reads (infill lines, per-layer
settings) is measured from its bottom. A 20 mm cube, the cylinder and a
sphere written at z 0 and again 0.1, 7.5 and 300 mm higher in their own
coordinates print the same G-code but its time line, except for the sphere
at 300 mm, whose rings single precision rounds by up to 3e-5 mm there:
every layer of it lays the same plastic within 1e-4 and starts within
0.01 mm of the same point. (Before, the cube raised 7.5 mm laid up to 35 %
more or less on single layers: the infill lines moved with the file's z.)"""
import pytest

from gcode_safety import GCodeFile
from print_figures import plastic_per_layer
from test_application import run_case
from test_gcode_safety import SHAPES

RAISED = (0.1, 7.5, 300.0)

CHILD = SHAPES + f"RAISED = {RAISED!r}\n" + """
def cylinder(cx, cy, r, h, n=48, z=0.0):
    v = [[cx, cy, z], [cx, cy, z + h]]
    for k in range(n):
        a = 2 * math.pi * k / n
        v += [[cx + r * math.cos(a), cy + r * math.sin(a), z], [cx + r * math.cos(a), cy + r * math.sin(a), z + h]]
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

def sphere(z, rings=24, sectors=48, r=10.0):
    v = [[0, 0, z], [0, 0, z + 2 * r]]
    for i in range(1, rings):
        p = math.pi * i / rings - math.pi / 2
        for k in range(sectors):
            a = 2 * math.pi * k / sectors
            v.append([r * math.cos(p) * math.cos(a), r * math.cos(p) * math.sin(a), z + r + r * math.sin(p)])
    at = lambda i, k: 2 + (i - 1) * sectors + k % sectors
    t = []
    for k in range(sectors):
        t += [[0, at(1, k + 1), at(1, k)], [1, at(rings - 1, k), at(rings - 1, k + 1)]]
        for i in range(1, rings - 1):
            t += [[at(i, k), at(i, k + 1), at(i + 1, k + 1)], [at(i, k), at(i + 1, k + 1), at(i + 1, k)]]
    return m.polyhedron(np.float32(v), np.uint32(t))

f = slicer('Generic')
raised = {'cube': (lambda z: box(0, 0, z, 20, 20, z + 20)), 'cylinder': (lambda z: cylinder(10, 10, 10, 20, z=z)),
          'sphere': sphere}
for name, make in raised.items():
    for z in (0.0,) + RAISED:
        report(name=name, where=z, **run(f, [make(z)], f'{name} raised {z}.gcode'))
del f
s.Application.dispose()
"""


@pytest.fixture(scope="module")
def prints(tmp_path_factory):
    folder = tmp_path_factory.mktemp("far")
    out = {}
    for r in run_case(folder, CHILD):
        assert r["result"] == r["path"] and not r["warnings"], r
        out[(r["name"], r["where"])] = r["path"] if isinstance(r["where"], float) else GCodeFile(r["path"])
    return out


@pytest.mark.parametrize("name, where, bound", [("cube", "moved", 1e-6), ("cylinder", "moved", 1e-6),
                                                 ("cube", "written", 1e-6), ("cylinder", "written", 2.5e-5)])
def test_a_part_far_from_the_origin_lays_the_plastic_it_lays_near_it(prints, name, where, bound):
    near = plastic_per_layer(prints[(name, "at 0")])
    far = plastic_per_layer(prints[(name, where)])
    assert sorted(far) == sorted(near)
    worst = max(abs(far[k] - near[k]) / near[k] for k in near)
    assert worst <= bound, worst


def body(path):
    """The G-code but its time line."""
    with open(path) as f:
        return [line for line in f if not line.startswith("; estimated print time")]


def starts(gcode):
    """Per layer, where its first extruding move starts (x, y)."""
    first = {}
    for mv in gcode.moves:
        if mv.extruding:
            first.setdefault(mv.layer, mv.start[:2])
    return first


@pytest.mark.parametrize("name, z", [(n, z) for n in ("cube", "cylinder", "sphere") for z in RAISED])
def test_a_part_written_higher_in_its_file_prints_as_at_z_0(prints, name, z):
    low, high = prints[(name, 0.0)], prints[(name, z)]
    if (name, z) != ("sphere", 300.0):
        assert body(high) == body(low)
        return
    low, high = GCodeFile(low), GCodeFile(high)
    near, far = plastic_per_layer(low), plastic_per_layer(high)
    assert sorted(far) == sorted(near)
    worst = max(abs(far[k] - near[k]) / near[k] for k in near)
    assert worst <= 1e-4, worst
    a, b = starts(low), starts(high)
    assert sorted(a) == sorted(b)
    assert max(max(abs(a[k][0] - b[k][0]), abs(a[k][1] - b[k][1])) for k in a) <= 0.01
