"""The reference prints of the print ledger (tools/ledger.py): how each is
built, on which printer and with which settings, and the volume of its model
(mm^3).

Every print starts from the Generic printer (0.4 mm nozzle), 0.2 mm layers, 2
shells and no brim (thin_shapes.generic_slicer) in a fresh per-user folder.
A `Print` is built in Python (zizadovi.modeler, or meshes of thin_shapes) and
run with FilamentSlicer.run; a `Scene` is a Lua scene run by the command line
in service mode (`python -m zizadovi --service`), which prints the volume of
what it emits ("ledger volume <mm^3>") as the application measures it."""
import math

import numpy as np

from thin_shapes import Part, polyline_wall, rects

HEIGHT = 3.0  # the height of the thin-walled parts (mm)


class Print:
    def __init__(self, build, volume, settings=(), printer="Generic"):
        self.build, self.volume, self.settings, self.printer = build, volume, dict(settings), printer


class Scene:
    def __init__(self, body, settings=()):
        self.body, self.settings = body, dict(settings)

    def script(self, gcode):
        lines = ['set_service("FilamentSlicer")', 'set_setting_value("printer", "Generic")',
                 'set_setting_value("z_layer_height_mm", 0.2)', 'set_setting_value("num_shells_0", 2)',
                 'set_setting_value("add_brim", false)']
        for name, value in self.settings.items():
            lines.append(f'set_setting_value("{name}", {lua(value)})')
        lines += [self.body, 'print("ledger volume " .. volume_and_com(shape)[1])', "emit(shape, 0)",
                  f'run_service("{gcode}")']
        return "\n".join(lines) + "\n"


def lua(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    return repr(value)


def moved(x, y, z, shape):
    return np.array([[1, 0, 0, x], [0, 1, 0, y], [0, 0, 1, z], [0, 0, 0, 1]], np.float32) @ shape


def union_area(outlines, step=0.01):
    """The area (mm^2) of the union of convex outlines (counter-clockwise),
    sampled on a grid of 'step'."""
    xs = [p[0] for o in outlines for p in o]
    ys = [p[1] for o in outlines for p in o]
    x0, y0 = min(xs), min(ys)
    grid = np.zeros((int((max(ys) - y0) / step) + 2, int((max(xs) - x0) / step) + 2), bool)
    for o in outlines:
        i0, i1 = int((min(p[0] for p in o) - x0) / step), int((max(p[0] for p in o) - x0) / step) + 2
        j0, j1 = int((min(p[1] for p in o) - y0) / step), int((max(p[1] for p in o) - y0) / step) + 2
        gx, gy = np.meshgrid(x0 + (np.arange(i0, i1) + 0.5) * step, y0 + (np.arange(j0, j1) + 0.5) * step)
        inside = np.ones(gx.shape, bool)
        for (ax, ay), (bx, by) in zip(o, o[1:] + o[:1]):
            inside &= (bx - ax) * (gy - ay) - (by - ay) * (gx - ax) >= 0
        grid[j0:j1, i0:i1] |= inside
    return float(grid.sum()) * step * step


def strip(a, b, w):
    """A wall of width w from point a to point b (a convex outline)."""
    return polyline_wall([a, b], w)[0]


def gear(teeth, root, depth, tip):
    """A gear of 'teeth' teeth on a root circle of radius 'root', each tooth
    'depth' tall, half the pitch wide at its foot and 'tip' wide at its tip:
    the root polygon and one piece per tooth, meeting edge to edge."""
    pitch = 2 * math.pi / teeth
    disc, pieces = [], []
    for k in range(teeth):
        a = k * pitch
        foot = pitch / 4
        base = [(root * math.cos(a - foot), root * math.sin(a - foot)),
                (root * math.cos(a + foot), root * math.sin(a + foot))]
        r = root + depth
        half = math.asin(tip / 2 / r)
        top = [(r * math.cos(a + half), r * math.sin(a + half)), (r * math.cos(a - half), r * math.sin(a - half))]
        disc += base
        pieces.append([base[0], base[1], top[0], top[1]])
    return Part([disc] + pieces, 8.0)


def tube(wall):
    return Print(lambda m: m.difference(m.cylinder(15, 5), m.cylinder(15 - wall, 15, True)),
                 math.pi * (15 ** 2 - (15 - wall) ** 2) * 5)


def thin(part, union=False):
    """A thin-walled part: a closed mesh of pieces meeting edge to edge, or
    the modeler's union of overlapping prisms."""
    volume = (union_area(part.outlines) if union else part.area) * part.height
    return Print(lambda m: part.modeler(m) if union else part.mesh(m), volume)


def walls(w):
    H = HEIGHT
    return {
        "L walls 0.6": rects([(0, 0, 20, w), (0, 0, w, 20)], H),
        "T walls 0.6": rects([(0, 0, 20, w), (10 - w / 2, 0, 10 + w / 2, 10)], H),
        "X walls 0.6": rects([(0, 10 - w / 2, 20, 10 + w / 2), (10 - w / 2, 0, 10 + w / 2, 20)], H),
    }


def crossing(w, degrees, length=20.0):
    a = math.radians(degrees)
    d = (length / 2 * math.cos(a), length / 2 * math.sin(a))
    return Part([strip((-length / 2, 0), (length / 2, 0), w), strip((-d[0], -d[1]), d, w)], HEIGHT)


def triangle_lattice(w, side=5.0, rings=2):
    """Walls along the edges of equilateral triangles of 'side' within
    'rings' rings of a hexagonal patch."""
    points = {}
    for i in range(-rings, rings + 1):
        for j in range(-rings, rings + 1):
            if abs(i + j) <= rings:
                points[(i, j)] = (side * (i + j / 2), side * j * math.sqrt(3) / 2)
    outlines = []
    for (i, j), p in points.items():
        for di, dj in ((1, 0), (0, 1), (-1, 1)):
            q = points.get((i + di, j + dj))
            if q is not None:
                u = ((q[0] - p[0]) / side * w / 2, (q[1] - p[1]) / side * w / 2)
                outlines.append(strip((p[0] - u[0], p[1] - u[1]), (q[0] + u[0], q[1] + u[1]), w))
    return Part(outlines, HEIGHT)


def star(arms, w, length=10.0):
    return Part([strip((0, 0), (length * math.cos(2 * math.pi * k / arms), length * math.sin(2 * math.pi * k / arms)),
                       w) for k in range(arms)], HEIGHT)


def t_with_supports(m):
    stem = m.cube(5, 5, 17)
    bar = moved(-12.5, 0, 17, m.cube(30, 5, 3))
    return m.union(stem, bar)


def plate_with_holes(m):
    plate = m.cube(40, 40, 3)
    holes = [moved(6 + 7 * k, 20, 0, m.cylinder((k + 1) / 2, 9, True)) for k in range(5)]
    return m.difference(plate, *holes)


def plate_on_posts():
    """A 20 x 20 x 1 mm base, four posts of 0.3 x 0.3 mm 3 mm tall (too thin
    to print) and a 20 x 20 x 1 mm plate on them."""
    def build(m):
        base = m.cube(20, 20, 1)
        posts = [moved(x, y, 1, m.cube(0.3, 0.3, 3)) for x in (2, 17.7) for y in (2, 17.7)]
        top = moved(0, 0, 4, m.cube(20, 20, 1))
        return m.union(base, *posts, top)
    return Print(build, 2 * 400 + 4 * 0.09 * 3)


def two_cubes():
    def build(m):
        return [(m.cube(20), 0), (moved(205, 40, 0, m.cube(20)), 1)]
    return Print(build, 2 * 8000, {"gen_tower": True, "extruder_1": 1}, printer="GenericDual")


def prints():
    """The reference prints by name, in the table's order."""
    P = {
        "cube 20": Print(lambda m: m.cube(20), 8000.0),
        "cylinder r10 h10": Print(lambda m: m.cylinder(10, 10), math.pi * 100 * 10),
        "half sphere r12": Print(lambda m: m.intersection(m.sphere(12), moved(-15, -15, 0, m.cube(30, 30, 15))),
                                 2 / 3 * math.pi * 12 ** 3),
        "gear 64 teeth": thin(gear(64, 15.0, 1.2, 0.5)),
        "gear 40 teeth fine tips": thin(gear(40, 10.0, 1.5, 0.15)),
        "plate 40x40x3 holes 1-5": Print(plate_with_holes,
                                          40 * 40 * 3 - sum(math.pi * ((k + 1) / 2) ** 2 * 3 for k in range(5))),
        "text 8 mm": Scene('local t = font():str("Ledger", 0)\n'
                           'local b = bbox(t)\n'
                           'local k = 8 / (b:max_corner().y - b:min_corner().y)\n'
                           'shape = scale(v(k, k, 2, 0)) * t'),
        "bar with hole": Print(lambda m: m.difference(m.cube(30, 10, 5), moved(15, 5, 0, m.cylinder(2.5, 15, True))),
                               30 * 10 * 5 - math.pi * 2.5 ** 2 * 5),
        "T with supports": Print(t_with_supports, 5 * 5 * 17 + 30 * 5 * 3, {"gen_supports": True}),
        "tube wall 0.45": tube(0.45),
        "tube wall 0.76": tube(0.76),
        "tube wall 0.9": tube(0.9),
    }
    for name, part in walls(0.6).items():
        P[name] = thin(part)
    P["X walls 0.6 at 20 degrees"] = thin(crossing(0.6, 20), union=True)
    P["triangle lattice 0.6"] = thin(triangle_lattice(0.6), union=True)
    P["star 8 arms 0.45"] = thin(star(8, 0.45), union=True)
    P["cube minus sphere mesh"] = Scene("shape = to_mesh(difference{cube(v(10, 10, 10, 0)), sphere(6.5)}, 0.5)")
    P["plate on thin posts"] = plate_on_posts()
    P["spiral vase"] = Print(lambda m: m.cylinder(15, 15), math.pi * 15 ** 2 * 15,
                             {"num_shells_0": 1, "infill_percentage_0": 0, "cover_thickness_top_mm_0": 0.0,
                              "auto_spiralize": True})
    P["two cubes GenericDual tower"] = two_cubes()
    return P
