"""Walls that hold one line but not two, on the Generic printer (0.4 mm
nozzle) at 0.2 mm layers, 2 shells, no brim: cups (radius 15 mm, 20 mm tall,
1 mm floor), rings (radius 15 mm, 10 mm tall) and bars (30 mm long, 10 mm
tall) with walls of 0.45, 0.6 and 0.7 mm get one path along the middle of the
wall with the flow of its width, never two loops closer than a line width;
the plastic they get matches their volume. Walls of two widths (0.8 mm) keep
their two loops.

One child interpreter (a scratch HOME) slices them all and reports as JSON;
a second one slices the table of thin shapes below."""
import textwrap

import pytest

from test_application import run_cases

WALLS = (0.45, 0.6, 0.7, 0.8)

# The slicer of both children: Generic printer, 0.2 mm layers, 2 shells, no brim.
SLICER = textwrap.dedent(
    """
    app = s.Application()
    f = s.FilamentSlicer(app)
    f.set_setting_value('printer', 'Generic')
    f.set_setting_value('z_layer_height_mm', 0.2)
    f.set_setting_value('num_shells_0', 2)
    f.set_setting_value('add_brim', False)
    """
)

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

    SLICER_SETUP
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
).replace("WALLS", repr(WALLS)).replace("SLICER_SETUP", SLICER)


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


# The table of thin shapes, 5 mm tall: rings (radius 15 mm) and straight
# 30 mm walls from a mesh and from the modeler, a 20 x 20 mm block with a
# 15 mm fin, and a 30 mm wedge from 0.45 to 1.2 mm. Per shape the child
# reports the plastic over the volume (of the fin alone for the fins), the
# number of layers that extrude, the least share of the wall's length a layer
# covers, how far the fin's paths reach and the warnings or the refusal.
TABLE_WALLS = (0.4, 0.401, 0.405, 0.45, 0.6, 0.8, 1.2)
FINS = (0.4, 0.45)

TABLE = textwrap.dedent(
    r"""
    import math
    import numpy as np
    import zizadovi.modeler as m
    from gcode_safety import GCodeFile, check
    from thin_shapes import ring_mesh, sliced

    H = 5.0

    def placed(x, y, shape):
        return np.array([[1, 0, 0, x], [0, 1, 0, y], [0, 0, 1, 0], [0, 0, 0, 1]], np.float32) @ shape

    def prism(outline):
        # A prism of height H over a convex counter-clockwise outline.
        n = len(outline)
        v = [[x, y, z] for z in (0.0, H) for x, y in outline]
        t = [[0, j + 1, j] for j in range(1, n - 1)] + [[n, n + j, n + j + 1] for j in range(1, n - 1)]
        for i in range(n):
            j = (i + 1) % n
            t += [[i, j, n + j], [i, n + j, n + i]]
        return m.polyhedron(np.float32(v), np.uint32(t))

    SLICER_SETUP

    def beyond(x0):
        # The share of a move beyond x0 (the fin's root).
        def share(mv):
            a, b = mv.start[0] - x0, mv.end[0] - x0
            if a <= 0 and b <= 0:
                return 0.0
            return 1.0 if a >= 0 and b >= 0 else max(a, b) / abs(b - a)
        return share

    def measure(name, shape, volume, length, fin=False):
        written, told = sliced(s, f, shape, name)
        if not os.path.exists(written):
            return {'refused': written, 'warnings': told}
        g = GCodeFile(written)
        moves = [mv for mv in g.moves if mv.extruding]
        x0 = min(min(mv.start[0], mv.end[0]) for mv in moves)
        share = beyond(x0 + 20.0) if fin else (lambda mv: 1.0)
        area = math.pi * (g.setting('filament_diameter_mm_0') / 2) ** 2
        layers = {}
        for mv in moves:
            layers[mv.layer] = layers.get(mv.layer, 0.0) + mv.xy_length * share(mv)
        got = {'ratio': sum(mv.extruded * share(mv) for mv in moves) * area / volume,
               'layers': sum(1 for v in layers.values() if v > 0), 'cover': min(layers.values()) / length,
               'safe': check(g), 'warnings': told}
        if fin:
            got["reach"] = max((max(mv.start[0], mv.end[0]) - x0 for mv in moves if share(mv) > 0), default=0.0)
        return got

    R = {}
    for t in TABLE_WALLS:
        ring = math.pi * (15 ** 2 - (15 - t) ** 2) * H
        middle = 2 * math.pi * (15 - t / 2)
        polygon = 256 * math.sin(2 * math.pi / 256) / (2 * math.pi)
        R[f'ring mesh {t}'] = measure('ring_mesh', ring_mesh(m, 15, t, H), ring * polygon, middle)
        R[f'ring modeler {t}'] = measure(
            'ring_modeler', m.difference(m.cylinder(15, H), m.cylinder(15 - t, 3 * H, True)), ring, middle)
        R[f'wall mesh {t}'] = measure('wall_mesh', prism([(0, 0), (30, 0), (30, t), (0, t)]), 30 * t * H, 30)
        R[f'wall modeler {t}'] = measure('wall_modeler', m.cube(30, t, H), 30 * t * H, 30)
    for t in FINS + (0.3,):
        R[f'fin {t}'] = measure('fin', m.union(m.cube(20, 20, H), placed(19, 10 - t / 2, m.cube(16, t, H))),
                                15 * t * H, 15, fin=True)
    R['lone 0.3'] = measure('lone', m.difference(m.cylinder(15, H), m.cylinder(14.7, 3 * H, True)), 1, 1)
    R['wedge'] = measure('wedge', prism([(0, -0.225), (30, -0.6), (30, 0.6), (0, 0.225)]), 30 * 0.825 * H, 30)
    # Without the single-path fill of gaps thin walls keep their one path.
    f.set_setting_value('enable_fit_single_path', False)
    R['ring mesh 0.45 without single paths'] = measure(
        'ring_mesh', ring_mesh(m, 15, 0.45, H), math.pi * (15 ** 2 - 14.55 ** 2) * H * polygon, 2 * math.pi * 14.775)
    R['fin 0.45 without single paths'] = measure(
        'fin', m.union(m.cube(20, 20, H), placed(19, 9.775, m.cube(16, 0.45, H))), 15 * 0.45 * H, 15, fin=True)
    f.set_setting_value('enable_fit_single_path', True)
    f.set_setting_value('process_thin_features', True)
    R['fin 0.3 thickened'] = measure('fin', m.union(m.cube(20, 20, H), placed(19, 9.85, m.cube(16, 0.3, H))),
                                     15 * 0.3 * H, 15, fin=True)
    R['lone 0.3 thickened'] = measure(
        'lone', m.difference(m.cylinder(15, H), m.cylinder(14.7, 3 * H, True)), 1, 1)
    del f
    s.Application.dispose()
    report(**R)
    """
).replace("TABLE_WALLS", repr(TABLE_WALLS)).replace("FINS", repr(FINS)).replace("SLICER_SETUP", SLICER)

SETTING = '"Thicken thin features" (process_thin_features)'


@pytest.fixture(scope="module")
def table(tmp_path_factory):
    return run_cases(tmp_path_factory.mktemp("thin_table"), TABLE)


@pytest.mark.parametrize("shape", ["ring mesh", "ring modeler", "wall mesh", "wall modeler"])
@pytest.mark.parametrize("wall", TABLE_WALLS)
def test_a_wall_from_one_line_wide_up_is_printed_whole_on_every_layer(table, shape, wall):
    got = table[f"{shape} {wall}"]
    assert got["safe"] == [] and got["warnings"] == [], got
    assert got["layers"] >= 25, got
    assert 0.9 <= got["ratio"] <= 1.1, got
    # Every layer's paths run along at least 95 % of the wall's length.
    assert got["cover"] >= 0.95, got


@pytest.mark.parametrize("fin", [f"fin {t}" for t in FINS] + ["fin 0.45 without single paths"])
def test_a_fin_of_a_block_gets_its_plastic_once_up_to_its_tip(table, fin):
    got = table[fin]
    assert got["safe"] == [] and got["warnings"] == [], got
    assert 0.9 <= got["ratio"] <= 1.15, got
    assert got["reach"] >= 35.0 - 0.5, got


@pytest.mark.parametrize("shape", ["wedge", "ring mesh 0.45 without single paths"])
def test_a_wedge_and_a_ring_without_single_paths_get_the_plastic_they_hold(table, shape):
    got = table[shape]
    assert got["safe"] == [] and got["warnings"] == [], got
    assert 0.9 <= got["ratio"] <= 1.1, got


def test_walls_narrower_than_a_line_are_named_unless_thickened(table):
    fin = table["fin 0.3"]
    assert fin["ratio"] == 0.0, fin
    assert fin["warnings"] == [
        "Walls narrower than 0.36 mm (0.9 of the 0.40 mm line) are not printed: the narrowest is 0.30 mm wide, on "
        "layers 0-24. " + SETTING + " prints them."
    ]
    # A part that holds nothing else is refused with the walls' width, not
    # as smaller than the nozzle (it is 30 mm wide).
    lone = table["lone 0.3"]
    assert lone["refused"] == (
        "Nothing to print: the part's walls are 0.30 mm wide or less, narrower than 0.36 mm (0.9 of the 0.40 mm "
        "line). " + SETTING + " prints them."
    )
    for name in ("fin 0.3 thickened", "lone 0.3 thickened"):
        got = table[name]
        assert got["safe"] == [] and got["warnings"] == [], (name, got)
        assert got["layers"] >= 25 and got["ratio"] > 1.0, (name, got)
