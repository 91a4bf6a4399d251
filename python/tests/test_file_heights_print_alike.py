"""A part prints as it does at z 0 wherever its file places it in z: it is
set down on the bed, and every height the print reads (infill lines,
per-layer settings) is measured from its bottom. A cube, a 48-sided cylinder
and a sphere written at z 0 and again 0.1, 7.5 and 300 mm higher in their
own coordinates: the G-code is the same file but its time line, except for
the sphere at 300 mm, whose rings single precision rounds by up to 3e-5 mm
there: every layer of it lays the same plastic within 1e-4 and starts
within 0.01 mm of the same point.
(Before, the cube raised 7.5 mm laid 35 % more or less on single layers:
the infill lines moved with the file's z.)"""
import pytest

from gcode_safety import GCodeFile
from print_figures import plastic_per_layer
from test_application import run_case
from test_gcode_safety import SHAPES

OFFSETS = (0.1, 7.5, 300.0)

CHILD = SHAPES + """
def solid(v, t, dz):
    v = np.asarray(v, np.float64)
    v[:, 2] += dz
    return m.polyhedron(np.float32(v), np.uint32(t))

def cube(dz):
    v = [[x, y, z] for z in (0, 20) for y in (0, 20) for x in (0, 20)]
    t = [[0, 2, 1], [1, 2, 3], [4, 5, 6], [5, 7, 6], [0, 1, 4], [1, 5, 4],
         [2, 6, 3], [3, 6, 7], [0, 4, 2], [2, 4, 6], [1, 3, 5], [3, 7, 5]]
    return solid(v, t, dz)

def cylinder(dz, n=48):
    v = [[10, 10, 0], [10, 10, 20]]
    for k in range(n):
        a = 2 * math.pi * k / n
        v += [[10 + 10 * math.cos(a), 10 + 10 * math.sin(a), 0], [10 + 10 * math.cos(a), 10 + 10 * math.sin(a), 20]]
    t = []
    for k in range(n):
        j = (k + 1) % n
        b0, t0, b1, t1 = 2 + 2 * k, 3 + 2 * k, 2 + 2 * j, 3 + 2 * j
        t += [[0, b1, b0], [1, t0, t1], [b0, b1, t1], [b0, t1, t0]]
    return solid(v, t, dz)

def sphere(dz, rings=24, sectors=48, r=10.0):
    v = [[0, 0, -r], [0, 0, r]]
    for i in range(1, rings):
        p = math.pi * i / rings - math.pi / 2
        for k in range(sectors):
            a = 2 * math.pi * k / sectors
            v.append([r * math.cos(p) * math.cos(a), r * math.cos(p) * math.sin(a), r * math.sin(p)])
    at = lambda i, k: 2 + (i - 1) * sectors + k % sectors
    t = []
    for k in range(sectors):
        t.append([0, at(1, k + 1), at(1, k)])
        t.append([1, at(rings - 1, k), at(rings - 1, k + 1)])
        for i in range(1, rings - 1):
            t += [[at(i, k), at(i, k + 1), at(i + 1, k + 1)], [at(i, k), at(i + 1, k + 1), at(i + 1, k)]]
    return solid(v, t, dz + r)

f = slicer('Generic')
for name, make in (('cube', cube), ('cylinder', cylinder), ('sphere', sphere)):
    for dz in (0.0,) + OFFSETS:
        report(name=name, dz=dz, **run(f, [make(dz)], f'{name} {dz}.gcode'))
del f
s.Application.dispose()
""".replace("OFFSETS", repr(OFFSETS))


@pytest.fixture(scope="module")
def prints(tmp_path_factory):
    folder = tmp_path_factory.mktemp("heights")
    out = {}
    for r in run_case(folder, CHILD):
        assert r["result"] == r["path"] and not r["warnings"], r
        out[(r["name"], r["dz"])] = r["path"]
    return out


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


# Single precision holds the raised corners of these well enough that no cut
# moves by a grid unit; at 300 mm the sphere's rings round by up to 3e-5 mm.
EXACT = [(n, dz) for n in ("cube", "cylinder", "sphere") for dz in OFFSETS if (n, dz) != ("sphere", 300.0)]


@pytest.mark.parametrize("name, dz", EXACT)
def test_a_part_raised_exactly_prints_the_same_file(prints, name, dz):
    assert body(prints[(name, dz)]) == body(prints[(name, 0.0)])


@pytest.mark.parametrize("name, dz", [(n, dz) for n in ("cube", "cylinder", "sphere") for dz in OFFSETS
                                      if (n, dz) not in EXACT])
def test_a_part_raised_lays_the_same_plastic_on_every_layer(prints, name, dz):
    low, high = GCodeFile(prints[(name, 0.0)]), GCodeFile(prints[(name, dz)])
    near, far = plastic_per_layer(low), plastic_per_layer(high)
    assert sorted(far) == sorted(near)
    worst = max(abs(far[k] - near[k]) / near[k] for k in near)
    assert worst <= 1e-4, worst
    a, b = starts(low), starts(high)
    assert sorted(a) == sorted(b)
    assert max(max(abs(a[k][0] - b[k][0]), abs(a[k][1] - b[k][1])) for k in a) <= 0.01
