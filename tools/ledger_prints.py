"""The reference prints of the print ledger (tools/ledger.py): how each is
built, on which printer and with which settings, the volume of its model
(mm^3), and the model once more as the measuring code's own solids
(python/tests/model_solids.py, independent of the modeler and the slicer),
so that every layer is set against the model's section at its height; with
the bounds of the print's figures where they differ from the ledger's.

Every print starts from the Generic printer (0.4 mm nozzle), 0.2 mm layers, 2
shells and no brim (thin_shapes.generic_slicer) in a fresh per-user folder.
A `Print` is built in Python (zizadovi.modeler, or meshes of thin_shapes) and
run with FilamentSlicer.run; a `Scene` is a Lua scene run by the command line
in service mode (`python -m zizadovi --service`), which prints the volume of
what it emits ("ledger volume <mm^3>") as the application measures it."""
import math
import struct

import numpy as np

import model_solids as ms
from thin_shapes import Part, moved, polyline_wall, rects

HEIGHT = 3.0  # the height of the thin-walled parts (mm)


class Print:
    """'build' makes the print's shape (or a list of (shape, brush)) from
    zizadovi.modeler, in the print's folder; 'model' makes its solid and
    'parts' the solids of its parts where they stand apart (each measured on
    its own); 'bounds' are the print's own bounds of figures ({figure: bound})."""

    def __init__(self, build, volume, settings=(), printer="Generic", model=None, parts=None, bounds=()):
        self.build, self.volume, self.settings, self.printer = build, volume, dict(settings), printer
        self.model, self.parts, self.bounds = model, parts, dict(bounds)


class Scene:
    def __init__(self, body, settings=(), model=None, bounds=()):
        self.body, self.settings = body, dict(settings)
        self.model, self.parts, self.bounds = model, None, dict(bounds)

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
        # Counter-clockwise, its foot running against the root polygon's.
        pieces.append([base[0], top[1], top[0], base[1]])
    return Part([disc] + pieces, 8.0)


# The bounds of a print that lays plastic beside its model on purpose (a
# tower, supports): the figures of where its lines lie against the model's
# have none.
BESIDE_THE_MODEL = {figure: "-" for figure in (
    "footprint centre off the model mm", "plastic outside the model, worst layer",
    "plastic outside the model, whole print", "outline extent over the model's, largest mm",
    "outline middle off the model's, worst layer mm", "unretracted travels out of the model",
    "layer plastic / expected share, highest")}


def tube(wall, bounds=()):
    return Print(lambda m: m.difference(m.cylinder(15, 5), m.cylinder(15 - wall, 15, True)),
                 math.pi * (15 ** 2 - (15 - wall) ** 2) * 5,
                 model=lambda: ms.Difference(ms.cylinder(0, 0, 15, 0, 5), ms.cylinder(0, 0, 15 - wall, -7.5, 7.5)),
                 bounds=bounds)


def thin(part, union=False):
    """A thin-walled part: a closed mesh of pieces meeting edge to edge, or
    the modeler's union of overlapping prisms."""
    volume = (union_area(part.outlines) if union else part.area) * part.height
    return Print(lambda m: part.modeler(m) if union else part.mesh(m), volume,
                 model=lambda: ms.Prism(part.outlines, 0.0, part.height))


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


def plate_with_holes_model():
    return ms.Difference(ms.Box(0, 0, 0, 40, 40, 3),
                         *[ms.cylinder(6 + 7 * k, 20, (k + 1) / 2, -4.5, 4.5) for k in range(5)])


# The bounds of a part whose top stands on posts too thin to print: the top
# is left out (with a notice), and its layers are empty.
ON_POSTS_TOO_THIN = {figure: "-" for figure in ("top z against the model mm", "wall band uncovered, worst layer",
                                                "wall band uncovered, mean", "layer plastic / section, lowest",
                                                "layer plastic / expected share, lowest")}


def plate_on_posts():
    """A 20 x 20 x 1 mm base, four posts of 0.3 x 0.3 mm 3 mm tall (too thin
    to print) and a 20 x 20 x 1 mm plate on them."""
    def build(m):
        base = m.cube(20, 20, 1)
        posts = [moved(x, y, 1, m.cube(0.3, 0.3, 3)) for x in (2, 17.7) for y in (2, 17.7)]
        top = moved(0, 0, 4, m.cube(20, 20, 1))
        return m.union(base, *posts, top)

    def model():
        posts = [ms.Box(x, y, 1, x + 0.3, y + 0.3, 4) for x in (2, 17.7) for y in (2, 17.7)]
        return ms.Union(ms.Box(0, 0, 0, 20, 20, 1), *posts, ms.Box(0, 0, 4, 20, 20, 5))
    # The posts are too thin to print and the plate over them is left out,
    # with a notice: nothing is printed above the base, and the plate's
    # layers are empty.
    return Print(build, 2 * 400 + 4 * 0.09 * 3, model=model, bounds=ON_POSTS_TOO_THIN)


def two_cubes():
    def build(m):
        return [(m.cube(20), 0), (moved(205, 40, 0, m.cube(20)), 1)]

    def parts():
        return [ms.Box(0, 0, 0, 20, 20, 20), ms.Box(205, 40, 0, 225, 60, 20)]
    # The tower stands beside the cubes: the box of the print's lines is not
    # the cubes', and its plastic lies outside them.
    return Print(build, 2 * 8000, {"gen_tower": True, "extruder_1": 1}, printer="GenericDual",
                 model=lambda: ms.Union(*parts()), parts=parts, bounds=BESIDE_THE_MODEL)


def pins(d):
    """Four round pins of diameter d, 5 mm tall, on a 12 x 12 x 1 mm pad,
    carrying a disc of radius 6, 1 mm thick."""
    spots = [(x, y) for x in (3, 9) for y in (3, 9)]

    def build(m):
        return m.union(m.cube(12, 12, 1), *[moved(x, y, 1, m.cylinder(d / 2, 5)) for x, y in spots],
                       moved(6, 6, 6, m.cylinder(6, 1)))

    def model():
        return ms.Union(ms.Box(0, 0, 0, 12, 12, 1), *[ms.cylinder(x, y, d / 2, 1, 6) for x, y in spots],
                        ms.cylinder(6, 6, 6, 6, 7))
    return Print(build, 144 + 4 * math.pi * (d / 2) ** 2 * 5 + math.pi * 36, model=model)


def frustum(r0, r1, h):
    return math.pi * h / 3 * (r0 * r0 + r0 * r1 + r1 * r1)


def hourglass(waist):
    """Two cones of radius 5, 10 mm tall, meeting at a waist of 'waist'."""
    def build(m):
        return m.union(m.cone(5, waist / 2, 10), moved(0, 0, 10, m.cone(waist / 2, 5, 10)))
    return Print(build, 2 * frustum(5, waist / 2, 10),
                 model=lambda: ms.Revolved(0, 0, [(0, 5), (10, waist / 2), (20, 5)]))


def cone_on_tip():
    """A cone of radius 10, 20 mm tall, standing on its tip."""
    return Print(lambda m: m.cone(0, 10, 20), frustum(0, 10, 20), model=lambda: ms.Cone(0, 0, 0, 0, 20, 10))


def flared_vase():
    """A cup of radius 15, 10 mm tall, its wall 0.8 mm and its bottom 1 mm,
    whose lip flares out at 45 degrees for 5 mm more, its wall 0.9 mm across
    each layer there (two lines and a strip of a quarter of the nozzle)."""
    def build(m):
        outer = m.union(m.cylinder(15, 10), moved(0, 0, 10, m.cone(15, 20, 5)))
        inner = m.union(moved(0, 0, 1, m.cylinder(14.2, 9)), moved(0, 0, 10, m.cone(14.1, 20.1, 6)))
        return m.difference(outer, inner)

    def model():
        outer = ms.Union(ms.cylinder(0, 0, 15, 0, 10), ms.Cone(0, 0, 10, 15, 15, 20))
        inner = ms.Union(ms.cylinder(0, 0, 14.2, 1, 10), ms.Cone(0, 0, 10, 14.1, 16, 20.1))
        return ms.Difference(outer, inner)
    volume = math.pi * 15 ** 2 * 10 + frustum(15, 20, 5) - math.pi * 14.2 ** 2 * 9 - frustum(14.1, 19.1, 5)
    return Print(build, volume, model=model)


def stl_cube_with_a_stray_record(x=250.0):
    """A 10 mm cube modelled at x 'x' (y 100) in a binary STL that holds one
    more triangle record, all zero (as broken exports write): the record
    encloses nothing, so the cube is the part, placed as any other."""
    def build(m):
        c = [(x + 10 * (k & 1), 100 + 10 * (k >> 1 & 1), 10 * (k >> 2 & 1)) for k in range(8)]
        faces = [(0, 2, 1), (1, 2, 3), (4, 5, 6), (5, 7, 6), (0, 1, 4), (1, 5, 4),
                 (2, 6, 3), (3, 6, 7), (0, 4, 2), (2, 4, 6), (1, 3, 5), (3, 7, 5)]
        with open("cube.stl", "wb") as f:
            f.write(b"\0" * 80 + struct.pack("<I", len(faces) + 1))
            for a, b, d in faces:
                f.write(struct.pack("<12fH", 0, 0, 0, *c[a], *c[b], *c[d], 0))
            f.write(b"\0" * 50)
        return m.load("cube.stl")
    return Print(build, 1000.0, model=lambda: ms.Box(x, 100, 0, x + 10, 110, 10))


def prints():
    """The reference prints by name, in the table's order."""
    P = {
        "cube 20": Print(lambda m: m.cube(20), 8000.0, model=lambda: ms.Box(0, 0, 0, 20, 20, 20)),
        "cylinder r10 h10": Print(lambda m: m.cylinder(10, 10), math.pi * 100 * 10,
                                  model=lambda: ms.cylinder(0, 0, 10, 0, 10)),
        "half sphere r12": Print(lambda m: m.intersection(m.sphere(12), moved(-15, -15, 0, m.cube(30, 30, 15))),
                                 2 / 3 * math.pi * 12 ** 3,
                                 model=lambda: ms.Intersection(ms.Sphere(0, 0, 0, 12),
                                                               ms.Box(-15, -15, 0, 15, 15, 15))),
        "gear 64 teeth": thin(gear(64, 15.0, 1.2, 0.5)),
        "gear 40 teeth fine tips": thin(gear(40, 10.0, 1.5, 0.15)),
        "plate 40x40x3 holes 1-5": Print(plate_with_holes,
                                          40 * 40 * 3 - sum(math.pi * ((k + 1) / 2) ** 2 * 3 for k in range(5)),
                                          model=plate_with_holes_model),
        "text 8 mm": Scene('local t = font():str("Ledger", 0)\n'
                           'local b = bbox(t)\n'
                           'local k = 8 / (b:max_corner().y - b:min_corner().y)\n'
                           'shape = scale(v(k, k, 2, 0)) * t'),
        "bar with hole": Print(lambda m: m.difference(m.cube(30, 10, 5), moved(15, 5, 0, m.cylinder(2.5, 15, True))),
                               30 * 10 * 5 - math.pi * 2.5 ** 2 * 5,
                               model=lambda: ms.Difference(ms.Box(0, 0, 0, 30, 10, 5),
                                                           ms.cylinder(15, 5, 2.5, -7.5, 7.5))),
        # The supports stand under the bar, not always as far out as it, and
        # outside the model.
        "T with supports": Print(t_with_supports, 5 * 5 * 17 + 30 * 5 * 3, {"gen_supports": True},
                                 model=lambda: ms.Union(ms.Box(0, 0, 0, 5, 5, 17), ms.Box(-12.5, 0, 17, 17.5, 5, 20)),
                                 bounds=BESIDE_THE_MODEL),
        "tube wall 0.45": tube(0.45),
        "tube wall 0.76": tube(0.76),
        "tube wall 0.9": tube(0.9),
    }
    for name, part in walls(0.6).items():
        P[name] = thin(part)
    P["X walls 0.6 at 20 degrees"] = thin(crossing(0.6, 20), union=True)
    P["triangle lattice 0.6"] = thin(triangle_lattice(0.6), union=True)
    P["star 8 arms 0.45"] = thin(star(8, 0.45), union=True)
    P["cube minus sphere mesh"] = Scene("shape = to_mesh(difference{cube(v(10, 10, 10, 0)), sphere(6.5)}, 0.5)",
                                        model=lambda: ms.Difference(ms.Box(-5, -5, -5, 5, 5, 5),
                                                                    ms.Sphere(0, 0, 0, 6.5)))
    P["plate on thin posts"] = plate_on_posts()
    P["spiral vase"] = Print(lambda m: m.cylinder(15, 15), math.pi * 15 ** 2 * 15,
                             {"num_shells_0": 1, "infill_percentage_0": 0, "cover_thickness_top_mm_0": 0.0,
                              "auto_spiralize": True},
                             model=lambda: ms.cylinder(0, 0, 15, 0, 15),
                             # A shell without infill: a layer lays its wall only.
                             bounds={"layer plastic / section, lowest": "-"})
    P["two cubes GenericDual tower"] = two_cubes()
    # The prints at the edges of the rules: sections under two lines, a tip,
    # strips a hair wider than two or four lines, a flared wall, a stray
    # triangle record.
    P["pins 0.5 on a pad with a disc"] = pins(0.5)
    P["pins 0.7 on a pad with a disc"] = pins(0.7)
    P["hourglass waist 0.6"] = hourglass(0.6)
    P["cone on its tip r10 h20"] = cone_on_tip()
    ring = {"layer plastic / section, lowest": ">= 0.95", "layer plastic / section, highest": "<= 1.05"}
    for wall in (0.84, 0.88, 1.7):
        P[f"ring wall {wall:.2f}"] = tube(wall, ring)
    P["vase with a 45-degree flared lip"] = flared_vase()
    P["STL cube at x 250 with a zero-filled record"] = stl_cube_with_a_stray_record()
    P["STL cube at x 100 with a zero-filled record"] = stl_cube_with_a_stray_record(100.0)
    return P
