"""Walls that hold one line but not two, on the Generic printer (0.4 mm
nozzle) at 0.2 mm layers, 2 shells, no brim: cups (radius 15 mm, 20 mm tall,
1 mm floor), rings (radius 15 mm, 10 mm tall) and bars (30 mm long, 10 mm
tall) with walls of 0.45, 0.6 and 0.7 mm get one path along the middle of the
wall with the flow of its width, never two loops closer than a line width;
the plastic they get matches their volume. Walls of two widths (0.8 mm) keep
their two loops.

One child interpreter (a scratch HOME) slices them all and reports as JSON."""
import textwrap

import pytest

from test_application import run_cases

WALLS = (0.45, 0.6, 0.7, 0.8)

CASES = textwrap.dedent(
    r"""
    import math
    import numpy as np
    import zizadovi.modeler as m
    from gcode_safety import GCodeFile, check

    def box(x0, y0, z0, x1, y1, z1):
        v = np.float32([[x, y, z] for z in (z0, z1) for y in (y0, y1) for x in (x0, x1)])
        t = np.uint32([[0, 2, 1], [1, 2, 3], [4, 5, 6], [5, 7, 6], [0, 1, 4], [1, 5, 4],
                       [2, 6, 3], [3, 6, 7], [0, 4, 2], [2, 4, 6], [1, 3, 5], [3, 7, 5]])
        return m.polyhedron(v, t)

    def moved(z, shape):
        return np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, z], [0, 0, 0, 1]], np.float32) @ shape

    def shapes(t):
        return {
            'cup': (m.difference(m.cylinder(15, 20), moved(1, m.cylinder(15 - t, 20))),
                    math.pi * 15 ** 2 + math.pi * (15 ** 2 - (15 - t) ** 2) * 19),
            'ring': (m.difference(m.cylinder(15, 10), moved(-1, m.cylinder(15 - t, 12))),
                     math.pi * (15 ** 2 - (15 - t) ** 2) * 10),
            'bar': (box(0, 0, 0, 30, t, 10), 30 * t * 10),
        }

    app = s.Application()
    f = s.FilamentSlicer(app)
    f.set_setting_value('printer', 'Generic')
    f.set_setting_value('z_layer_height_mm', 0.2)
    f.set_setting_value('num_shells_0', 2)
    f.set_setting_value('add_brim', False)
    T = s.Path.Type
    TRAVEL = int(T.Travel)
    R = {}
    for t in WALLS:
        for name, (shape, volume) in shapes(t).items():
            key = f'{name} {t}'
            b = s.Brush(shape, 0)
            g = GCodeFile(f.run([b], f'{name}{t}.gcode'))
            fed = sum(mv.extruded for mv in g.moves if mv.extruding)
            area = math.pi * (g.setting('filament_diameter_mm_0') / 2) ** 2
            # The printed paths of one layer of the wall (z 5.1 mm).
            (_, _), tight = f.get_processing_and_tight_boxes([b])
            plan = f.get_slicing_plan(tight)
            paths, _ = f.process(f.slice([b], plan), plan)[25]
            printed = []
            for p in paths:
                kind = int(p.path_type)
                if kind & TRAVEL:
                    continue
                printed.append({'perimeter': bool(kind & int(T.Perimeter)), 'closed': bool(p.closed),
                                'flow': round(float(p.get_path_attribute_value('flow_multiplier')), 3)})
            R[key] = {'ratio': fed * area / volume, 'safe': check(g), 'paths': printed}
    del f
    s.Application.dispose()
    report(**R)
    """
).replace("WALLS", repr(WALLS))


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    return run_cases(tmp_path_factory.mktemp("thin_walls"), CASES)


@pytest.mark.parametrize("shape", ["cup", "ring", "bar"])
@pytest.mark.parametrize("wall", WALLS)
def test_a_wall_gets_the_plastic_it_holds(seen, shape, wall):
    got = seen[f"{shape} {wall}"]
    assert got["safe"] == []
    assert 0.9 <= got["ratio"] <= 1.15, got["ratio"]


@pytest.mark.parametrize("wall", WALLS[:-1])
def test_a_wall_narrower_than_two_lines_is_one_path_along_its_middle(seen, wall):
    for shape, closed in (("cup", True), ("ring", True), ("bar", False)):
        paths = seen[f"{shape} {wall}"]["paths"]
        assert len(paths) == 1, (shape, paths)
        [path] = paths
        assert path["closed"] == closed and path["perimeter"] == closed, (shape, path)
        # The flow follows the wall's width in line widths (0.4 mm).
        assert path["flow"] == pytest.approx(wall / 0.4, rel=0.05), (shape, path)


def test_a_wall_two_lines_wide_keeps_its_two_loops(seen):
    for shape in ("cup", "ring"):
        paths = seen[f"{shape} 0.8"]["paths"]
        assert [p["perimeter"] and p["closed"] for p in paths] == [True, True], (shape, paths)
        assert all(p["flow"] == 1.0 for p in paths)
        assert seen[f"{shape} 0.8"]["ratio"] == pytest.approx(1.0, abs=0.02)
