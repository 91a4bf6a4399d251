"""Thin-walled test parts and what their G-code puts where.

A part is a list of convex outlines (counter-clockwise, mm) extruded from z 0
to its height: walls that meet (L, T, X, zigzags, grilles, honeycombs), ribs
between blocks, tapers, fins and wedge tips. The outlines meet edge to edge:
`mesh` makes one closed polyhedron of them, `stl` writes it as a binary STL,
`modeler` unites their prisms through the modeler.

`generic_slicer` is the slicer they are measured with: the Generic printer
(0.4 mm nozzle; or another printer), 0.2 mm layers, 2 shells, no brim. `ring_mesh` is a ring of a
polygon of 256 sides.

The G-code is read with gcode_safety.GCodeFile. The print stands centred on
the bed: `Layers` moves its extrusions back to the part's coordinates and
takes each as a line as wide as its flow (the filament it feeds over its
length and the layer's height), ends rounded; `covered` tells which points
such lines cover and `volume_in` how much plastic lies in a region."""
import math
import os
import struct
import warnings

import numpy as np


class Part:
    def __init__(self, outlines, height):
        self.outlines = [list(map(tuple, o)) for o in outlines]
        self.height = height

    @property
    def box(self):
        xs = [p[0] for o in self.outlines for p in o]
        ys = [p[1] for o in self.outlines for p in o]
        return min(xs), min(ys), max(xs), max(ys)

    def triangles(self):
        """Vertices and triangles of one closed surface around the part: its
        outlines must meet edge to edge (an edge of one is an edge of the
        next, the other way round), so that their top and bottom faces join
        and only the outer edges get side walls."""
        index, v, t = {}, [], []

        def vertex(x, y, z):
            key = (round(x, 9), round(y, 9), z)
            if key not in index:
                index[key] = len(v)
                v.append([x, y, z])
            return index[key]

        edges = {}
        for o in self.outlines:
            for a, b in zip(o, o[1:] + o[:1]):
                key = ((round(a[0], 9), round(a[1], 9)), (round(b[0], 9), round(b[1], 9)))
                edges[key] = edges.get(key, 0) + 1
        for o in self.outlines:
            low = [vertex(x, y, 0.0) for x, y in o]
            high = [vertex(x, y, self.height) for x, y in o]
            t += [[low[0], low[j + 1], low[j]] for j in range(1, len(o) - 1)]
            t += [[high[0], high[j], high[j + 1]] for j in range(1, len(o) - 1)]
            for i in range(len(o)):
                j = (i + 1) % len(o)
                a, b = o[i], o[j]
                back = ((round(b[0], 9), round(b[1], 9)), (round(a[0], 9), round(a[1], 9)))
                if back not in edges:
                    t += [[low[i], low[j], high[j]], [low[i], high[j], high[i]]]
        return np.float32(v), np.uint32(t)

    def mesh(self, m):
        v, t = self.triangles()
        return m.polyhedron(v, t)

    def modeler(self, m):
        prisms = [m.polyhedron(*Part([o], self.height).triangles()) for o in self.outlines]
        return prisms[0] if len(prisms) == 1 else m.union(*prisms)

    def stl(self, path):
        v, t = self.triangles()
        with open(path, "wb") as f:
            f.write(b"\0" * 80 + struct.pack("<I", len(t)))
            for a, b, c in t:
                f.write(struct.pack("<12fH", 0, 0, 0, *v[a], *v[b], *v[c], 0))
        return path

    def inside(self, x, y):
        """Which of the points (arrays) lie in the part."""
        x, y = np.asarray(x, float), np.asarray(y, float)
        hit = np.zeros(np.broadcast(x, y).shape, bool)
        for o in self.outlines:
            inner = np.ones_like(hit)
            for (ax, ay), (bx, by) in zip(o, o[1:] + o[:1]):
                inner &= (bx - ax) * (y - ay) - (by - ay) * (x - ax) >= -1e-9
            hit |= inner
        return hit

    @property
    def area(self):
        """The part's area (mm^2): its outlines meet edge to edge, so their
        areas add up."""
        return sum(abs(sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(o, o[1:] + o[:1]))) / 2 for o in self.outlines)

    def area_in(self, x0, y0, x1, y1, step=0.005):
        """The part's area in a box (mm^2, sampled)."""
        xs = np.arange(x0 + step / 2, x1, step)
        ys = np.arange(y0 + step / 2, y1, step)
        gx, gy = np.meshgrid(xs, ys)
        return float(self.inside(gx, gy).sum()) * step * step


def sliced(s, f, shape, name):
    """Slices 'shape' as brush 0 with the FilamentSlicer 'f' (zizadovi.slicer
    as 's') to '<name>.gcode': what `run` returns (the file's path, or the
    refusal's text) and the texts of the UserWarnings it gave."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter('always')
        written = f.run([s.Brush(shape, 0)], name + '.gcode')
    return written, [str(w.message) for w in caught if issubclass(w.category, UserWarning)]


def moved(x, y, z, shape):
    """The modeler's 'shape' moved by (x, y, z) mm."""
    return np.array([[1, 0, 0, x], [0, 1, 0, y], [0, 0, 1, z], [0, 0, 0, 1]], np.float32) @ shape


def sliced_figures(s, f, shape, name):
    """Slices 'shape' as `sliced` does and reads what it laid: the G-code (None
    when refused) and its figures: the checker's problems ('safe'), the
    warnings ('told'), the heights layers lay plastic at and the plastic of
    each layer; a refusal gives its text ('refused') and the warnings."""
    # Imported here: print_figures itself reads this module.
    from gcode_safety import GCodeFile, check
    from print_figures import plastic_per_layer
    written, told = sliced(s, f, shape, name)
    if not os.path.exists(str(written)):
        return None, {'refused': written, 'told': told}
    g = GCodeFile(written)
    tops = {}
    for mv in g.moves:
        if mv.extruding:
            tops[mv.layer] = max(tops.get(mv.layer, 0.0), mv.end[2])
    return g, {'safe': check(g), 'told': told, 'heights': sorted(set(round(z, 3) for z in tops.values())),
               'plastic': plastic_per_layer(g)}


def generic_slicer(s, printer="Generic"):
    """A FilamentSlicer of a new Application (zizadovi.slicer as 's')."""
    f = s.FilamentSlicer(s.Application())
    f.set_setting_value("printer", printer)
    f.set_setting_value("z_layer_height_mm", 0.2)
    f.set_setting_value("num_shells_0", 2)
    f.set_setting_value("add_brim", False)
    return f


def ring_mesh(m, r, w, height, segments=256):
    """A ring of outer radius r and wall w, 'height' tall, round the z axis
    (zizadovi.modeler as 'm')."""
    v, t = [], []
    for k in range(segments):
        a = 2 * math.pi * k / segments
        v += [[rr * math.cos(a), rr * math.sin(a), z] for rr in (r, r - w) for z in (0.0, height)]
    for k in range(segments):
        a, b = 4 * k, 4 * ((k + 1) % segments)
        t += [[a, b, b + 1], [a, b + 1, a + 1], [a + 2, a + 3, b + 3], [a + 2, b + 3, b + 2],
              [a + 1, b + 1, b + 3], [a + 1, b + 3, a + 3], [a, a + 2, b + 2], [a, b + 2, b]]
    return m.polyhedron(np.float32(v), np.uint32(t))


def polygon(cx, cy, d, sides):
    """A regular polygon of 'sides' round (cx, cy), its corners on the circle
    of diameter d (counter-clockwise)."""
    return [(cx + d / 2 * math.cos(2 * math.pi * k / sides), cy + d / 2 * math.sin(2 * math.pi * k / sides))
            for k in range(sides)]


def shells(m, *prisms):
    """One mesh of several closed shells, each a prism (outline, bottom z,
    height): a post standing on a pad as a mesh file writes it (zizadovi.modeler
    as 'm')."""
    vs, ts, count = [], [], 0
    for outline, z0, height in prisms:
        v, t = Part([outline], height).triangles()
        v = v.copy()
        v[:, 2] += z0
        vs.append(v)
        ts.append(t + count)
        count += len(v)
    return m.polyhedron(np.float32(np.vstack(vs)), np.uint32(np.vstack(ts)))


def cone_ring(r0, r1, z0, height, sides):
    """The points (vertices, triangles) of a frustum of 'sides' from radius r0
    at z0 to r1 'height' above, closed at both ends."""
    v = [[r * math.cos(2 * math.pi * k / sides), r * math.sin(2 * math.pi * k / sides), z]
         for r, z in ((r0, z0), (r1, z0 + height)) for k in range(sides)]
    v += [[0.0, 0.0, z0], [0.0, 0.0, z0 + height]]
    t = []
    for k in range(sides):
        j = (k + 1) % sides
        t += [[k, j, sides + j], [k, sides + j, sides + k], [2 * sides, j, k], [2 * sides + 1, sides + k, sides + j]]
    return v, t


def hourglass_mesh(m, waist, sides, r=8.0, height=8.0):
    """Two cones of radius r and 'height', tip to tip with a waist of 'waist'
    across, as rings of 'sides' (one mesh of two shells)."""
    v0, t0 = cone_ring(r, waist / 2, 0.0, height, sides)
    v1, t1 = cone_ring(waist / 2, r, height, height, sides)
    t1 = [[a + len(v0), b + len(v0), c + len(v0)] for a, b, c in t1]
    return m.polyhedron(np.float32(v0 + v1), np.uint32(t0 + t1))


def box(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def rects(boxes, height):
    """The union of axis-parallel boxes (x0, y0, x1, y1) as the cells of the
    grid of their coordinates, which meet edge to edge."""
    xs = sorted({b[k] for b in boxes for k in (0, 2)})
    ys = sorted({b[k] for b in boxes for k in (1, 3)})
    cells = []
    for x0, x1 in zip(xs, xs[1:]):
        for y0, y1 in zip(ys, ys[1:]):
            cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
            if any(b[0] < cx < b[2] and b[1] < cy < b[3] for b in boxes):
                cells.append(box(x0, y0, x1, y1))
    return Part(cells, height)


def _unit(dx, dy):
    n = math.hypot(dx, dy)
    return dx / n, dy / n


def _meet(p, u, q, v):
    """Where the line p + s u meets the line q + r v."""
    det = u[0] * v[1] - u[1] * v[0]
    s = ((q[0] - p[0]) * v[1] - (q[1] - p[1]) * v[0]) / det
    return p[0] + s * u[0], p[1] + s * u[1]


def _side(point, direction, w):
    """The points w / 2 to the left and to the right of 'point' across
    'direction'."""
    n = (-direction[1] * w / 2, direction[0] * w / 2)
    return (point[0] + n[0], point[1] + n[1]), (point[0] - n[0], point[1] - n[1])


def polyline_wall(points, w):
    """A wall of width w along a polyline: one piece per segment, the pieces
    meeting on the mitre lines of the bends."""
    dirs = [_unit(b[0] - a[0], b[1] - a[1]) for a, b in zip(points, points[1:])]
    ends = []  # per point: (left, right) corner of the wall there
    for i, p in enumerate(points):
        if i == 0 or i == len(points) - 1:
            ends.append(_side(p, dirs[0] if i == 0 else dirs[-1], w))
            continue
        (l0, r0), (l1, r1) = _side(p, dirs[i - 1], w), _side(p, dirs[i], w)
        ends.append((_meet(l0, dirs[i - 1], l1, dirs[i]), _meet(r0, dirs[i - 1], r1, dirs[i])))
    return [[ends[i][1], ends[i + 1][1], ends[i + 1][0], ends[i][0]] for i in range(len(points) - 1)]


def honeycomb(width, depth, side, w, height):
    """Hexagonal cells of 'side' with walls of width w, as many as fit in
    width x depth: every wall a piece, every meeting of three walls a
    triangle, two walls meeting on the outside on their mitre line."""
    dx, dy = 1.5 * side, math.sqrt(3) * side
    corners = {}
    edges = set()
    i = 0
    while i * dx + 2 * side <= width:
        j = 0
        while j * dy + dy + (dy / 2 if i % 2 else 0) <= depth:
            cx, cy = side + i * dx, dy / 2 + j * dy + (dy / 2 if i % 2 else 0)
            hexagon = [(round(cx + side * math.cos(math.pi / 3 * k), 9), round(cy + side * math.sin(math.pi / 3 * k), 9))
                       for k in range(6)]
            for k in range(6):
                a, b = hexagon[k], hexagon[(k + 1) % 6]
                edges.add((min(a, b), max(a, b)))
            j += 1
        i += 1
    walls = {}
    for a, b in edges:
        walls.setdefault(a, []).append(b)
        walls.setdefault(b, []).append(a)
    offset = w / (2 * math.sqrt(3))  # a junction's side from its centre
    pieces = []

    def end(at, towards):
        """The wall's two corners at the vertex 'at' (left and right looking
        from 'at' towards 'towards')."""
        u = _unit(towards[0] - at[0], towards[1] - at[1])
        others = [q for q in walls[at] if q != towards]
        if len(others) == 2:  # a junction: a square end off its triangle
            return _side((at[0] + u[0] * offset, at[1] + u[1] * offset), u, w)
        q = others[0]  # a bend: the mitre line
        v = _unit(at[0] - q[0], at[1] - q[1])
        (l0, r0), (l1, r1) = _side(at, v, w), _side(at, u, w)
        return _meet(l0, v, l1, u), _meet(r0, v, r1, u)

    for a, b in edges:
        la, ra = end(a, b)
        lb, rb = end(b, a)
        pieces.append([ra, lb, rb, la])
    for p, ends in walls.items():
        if len(ends) == 3:
            corners = [end(p, q)[0] for q in ends]
            corners.sort(key=lambda c: math.atan2(c[1] - p[1], c[0] - p[0]))
            pieces.append(corners)
    return Part(pieces, height)


def _clip(outline, x0, y0, x1, y1):
    """A convex outline cut to a box (Sutherland-Hodgman)."""
    pts = outline
    for axis, bound, keep_low in ((0, x0, False), (0, x1, True), (1, y0, False), (1, y1, True)):
        out = []
        for a, b in zip(pts, pts[1:] + pts[:1]):
            ina = a[axis] <= bound if keep_low else a[axis] >= bound
            inb = b[axis] <= bound if keep_low else b[axis] >= bound
            if ina:
                out.append(a)
            if ina != inb:
                t = (bound - a[axis]) / (b[axis] - a[axis])
                out.append((a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])))
        pts = out
        if not pts:
            return []
    return pts


def strip(a, b, w):
    """The rectangle of width w along the segment a-b (counter-clockwise)."""
    u = _unit(b[0] - a[0], b[1] - a[1])
    (al, ar), (bl, br) = _side(a, u, w), _side(b, u, w)
    return [ar, br, bl, al]


def stadium(a, b, w, sides):
    """The outline of a bar w wide from a to b with round ends (counter-
    clockwise): half polygons of 'sides' (even) round a and b, their corners
    on the circles of diameter w."""
    t0 = math.atan2(b[1] - a[1], b[0] - a[0])
    half = sides // 2
    out = []
    for centre, start in ((b, t0 - math.pi / 2), (a, t0 + math.pi / 2)):
        out += [(centre[0] + w / 2 * math.cos(start + math.pi * k / half),
                 centre[1] + w / 2 * math.sin(start + math.pi * k / half)) for k in range(half + 1)]
    return out


def triangle_lattice(pitch, w, rows, cols, height):
    """Walls of width w along the three directions of a lattice of equilateral
    triangles of side 'pitch', three walls crossing at every node, cut to the
    box of 'cols' x 'rows' triangles, whose edges no wall runs along
    (overlapping outlines: for the modeler).
    Returns the part and its nodes inside the box."""
    h = pitch * math.sqrt(3) / 2
    x1, y1 = cols * pitch, rows * h
    pieces, nodes = [], []
    for j in range(1, rows):
        pieces.append(strip((0, j * h), (x1, j * h), w))
    for k in range(-rows, cols + rows + 1):
        for d in (1, -1):
            x = k * pitch
            pieces.append(strip((x - d * rows * pitch, -2 * rows * h), (x + d * rows * pitch, 2 * rows * h), w))
    for j in range(1, rows):
        for i in range(cols + 1):
            x = i * pitch + (pitch / 2 if j % 2 else 0.0)
            if 0 < x < x1:
                nodes.append((x, j * h))
    pieces = [c for c in (_clip(p, 0, 0, x1, y1) for p in pieces) if len(c) >= 3]
    return Part(pieces, height), nodes


def diagonal_grid(size, pitch, w, frame, height):
    """A square frame 'frame' wide round a grid of walls of width w at 45
    degrees, 'pitch' apart across them (overlapping outlines). Returns the
    part and the crossings inside the frame."""
    pieces = [box(0, 0, size, frame), box(0, size - frame, size, size), box(0, 0, frame, size),
              box(size - frame, 0, size, size)]
    step = pitch * math.sqrt(2)
    nodes = []
    k = -size
    while k <= 2 * size:
        pieces.append(strip((k - size, -size), (k + 2 * size, 2 * size), w))
        pieces.append(strip((k + size, -size), (k - 2 * size, 2 * size), w))
        k += step
    ks = [-size + i * step for i in range(int(3 * size / step) + 2)]
    for a in ks:
        for b in ks:
            # x - y = a and x + y = b
            x, y = (a + b) / 2, (b - a) / 2
            if frame + w < x < size - frame - w and frame + w < y < size - frame - w:
                nodes.append((x, y))
    pieces = [c for c in (_clip(p, 0, 0, size, size) for p in pieces) if len(c) >= 3]
    return Part(pieces, height), nodes


def star(arms, length, w, height):
    """Walls of width w from a common centre (0, 0), 'arms' of them evenly
    round it, each 'length' long (overlapping outlines)."""
    pieces = []
    for k in range(arms):
        a = 2 * math.pi * k / arms
        pieces.append(strip((0.0, 0.0), (length * math.cos(a), length * math.sin(a)), w))
    return Part(pieces, height)


def star_gear(teeth, outer, inner, height):
    """A star polygon of 2 'teeth' corners alternating between the outer and
    the inner radius: the convex polygon of the inner corners and a triangle
    per tooth on its edges (they meet edge to edge)."""
    n = teeth
    inner_pts = [(inner * math.cos(2 * math.pi * (k + 0.5) / n), inner * math.sin(2 * math.pi * (k + 0.5) / n))
                 for k in range(n)]
    pieces = [inner_pts]
    for k in range(n):
        tip = (outer * math.cos(2 * math.pi * (k + 1) / n), outer * math.sin(2 * math.pi * (k + 1) / n))
        pieces.append([inner_pts[(k + 1) % n], inner_pts[k], tip])
    return Part(pieces, height)


class Layers:
    """The extrusions of a G-code file per layer, in the part's coordinates
    (the bed's without a part):
    arrays x0, y0, x1, y1 (mm), the width of each line (mm, over the layer
    height), the plastic it lays (mm^3), the fed line it belongs to ('run':
    extrusions that follow each other without a move between them) and
    where along that line it starts ('s', mm)."""

    def __init__(self, g, part=None):
        dx = dy = 0.0
        if part is not None:
            dx = g.setting("bed_size_x_mm") / 2 - (part.box[0] + part.box[2]) / 2
            dy = g.setting("bed_size_y_mm") / 2 - (part.box[1] + part.box[3]) / 2
        area = math.pi * (g.setting("filament_diameter_mm_0") / 2) ** 2
        self.layers = {}
        h = g.setting("z_layer_height_mm")
        rows = {}
        run, along, last = 0, 0.0, None
        for mv in g.moves:
            if not mv.extruding:
                if mv.xy_length > 0.0 or mv.end[2] != mv.start[2]:
                    last = None
                continue
            if last is None or math.dist(last, mv.start[:2]) > 1e-6:
                run, along = run + 1, 0.0
            volume = mv.extruded * area
            rows.setdefault(mv.layer, []).append(
                (mv.start[0] - dx, mv.start[1] - dy, mv.end[0] - dx, mv.end[1] - dy,
                 volume / (mv.xy_length * h), volume, run, along))
            along += mv.xy_length
            last = mv.end[:2]
        for layer, r in rows.items():
            a = np.array(r, float)
            self.layers[layer] = {"x0": a[:, 0], "y0": a[:, 1], "x1": a[:, 2], "y1": a[:, 3], "w": a[:, 4],
                                  "v": a[:, 5], "run": a[:, 6], "s": a[:, 7]}

    def covered(self, layer, x, y):
        """Which of the points lie within half its width of a line."""
        L = self.layers[layer]
        x, y = np.asarray(x, float)[..., None], np.asarray(y, float)[..., None]
        ax, ay, bx, by, w = L["x0"], L["y0"], L["x1"], L["y1"], L["w"]
        if x.size:
            # Only a line whose box, widened by its half width, meets the
            # points' box can cover one of them: the same answer, sooner.
            reach = w / 2 + 1e-3
            near = ((np.minimum(ax, bx) - reach <= x.max()) & (np.maximum(ax, bx) + reach >= x.min())
                    & (np.minimum(ay, by) - reach <= y.max()) & (np.maximum(ay, by) + reach >= y.min()))
            ax, ay, bx, by, w = ax[near], ay[near], bx[near], by[near], w[near]
        ux, uy = bx - ax, by - ay
        t = np.clip(((x - ax) * ux + (y - ay) * uy) / np.maximum(ux * ux + uy * uy, 1e-12), 0.0, 1.0)
        d = np.hypot(x - ax - t * ux, y - ay - t * uy)
        return (d <= w / 2 + 1e-6).any(axis=-1)

    def volume_in(self, layer, keep):
        """The plastic of the layer whose lines lie in the region: 'keep' takes
        arrays x, y and tells which points are in; each line is cut in 64."""
        L = self.layers[layer]
        t = (np.arange(64) + 0.5) / 64
        x = L["x0"][:, None] + (L["x1"] - L["x0"])[:, None] * t
        y = L["y0"][:, None] + (L["y1"] - L["y0"])[:, None] * t
        return float((keep(x, y).mean(axis=1) * L["v"]).sum())


def doubly_fed(layers, part, layer, cx, cy, side, step=0.01):
    """The share of the part within the square of 'side' around (cx, cy) that
    two or more fed lines of the layer cover. Each extrusion is taken as wide
    as its flow and as long as its move, ends cut square (the plastic it
    lays); extrusions of one line count once where they follow each other
    within a line width along it (a bend's inner corner)."""
    L = layers.layers[layer]
    xs = np.arange(cx - side / 2 + step / 2, cx + side / 2, step)
    gx, gy = np.meshgrid(xs, np.arange(cy - side / 2 + step / 2, cy + side / 2, step))
    inside = part.inside(gx, gy)
    x, y = gx[inside][:, None], gy[inside][:, None]
    reach = side + L["w"].max()
    near = (np.minimum(L["x0"], L["x1"]) < cx + reach) & (np.maximum(L["x0"], L["x1"]) > cx - reach) & \
        (np.minimum(L["y0"], L["y1"]) < cy + reach) & (np.maximum(L["y0"], L["y1"]) > cy - reach)
    ax, ay, bx, by = L["x0"][near], L["y0"][near], L["x1"][near], L["y1"][near]
    w, run, s = L["w"][near], L["run"][near], L["s"][near]
    ux, uy = bx - ax, by - ay
    length = np.hypot(ux, uy)
    t = ((x - ax) * ux + (y - ay) * uy) / np.maximum(length * length, 1e-12)
    across = np.abs((x - ax) * uy - (y - ay) * ux) / np.maximum(length, 1e-12)
    hit = (t >= 0.0) & (t <= 1.0) & (across <= w / 2)
    order = np.lexsort((s, run))
    hit, run, s, length, w = hit[:, order], run[order], s[order], length[order], w[order]
    twice = 0
    for row in hit[hit.sum(axis=1) >= 2]:
        k = np.flatnonzero(row)
        lines = 1
        for a, b in zip(k, k[1:]):
            if run[a] != run[b] or s[b] - (s[a] + length[a]) > w[a]:
                lines += 1
        twice += lines >= 2
    return twice / max(1, int(inside.sum()))


def square_coverage(layers, part, layer, cx, cy, side, step=0.005):
    """The share of the part within the square of 'side' around (cx, cy)
    that the layer's lines cover."""
    xs = np.arange(cx - side / 2 + step / 2, cx + side / 2, step)
    gx, gy = np.meshgrid(xs, np.arange(cy - side / 2 + step / 2, cy + side / 2, step))
    inside = part.inside(gx, gy)
    return float(layers.covered(layer, gx[inside], gy[inside]).mean())


def widest_gap(layers, layer, points, step=0.005):
    """The longest run (mm) of the polyline 'points' that no line covers."""
    worst = run = 0.0
    for (ax, ay), (bx, by) in zip(points, points[1:]):
        n = max(1, int(math.hypot(bx - ax, by - ay) / step))
        t = (np.arange(n) + 0.5) / n
        hit = layers.covered(layer, ax + (bx - ax) * t, ay + (by - ay) * t)
        for h in hit:
            run = 0.0 if h else run + math.hypot(bx - ax, by - ay) / n
            worst = max(worst, run)
    return worst


def crossing(w, angle, length=20.0, height=1.0):
    """Two walls of width w and 'length' crossing at their middles at 'angle'
    degrees about the origin, the x axis halving the angle between them: the
    part (its two boxes overlap: for the modeler, `Part.modeler`) and the
    walls' middle lines."""
    outlines, lines = [], []
    for turn in (angle / 2, -angle / 2):
        c, s = math.cos(math.radians(turn)), math.sin(math.radians(turn))
        corners = [(-length / 2, -w / 2), (length / 2, -w / 2), (length / 2, w / 2), (-length / 2, w / 2)]
        outlines.append([(x * c - y * s, x * s + y * c) for x, y in corners])
        lines.append([(-length / 2 * c, -length / 2 * s), (length / 2 * c, length / 2 * s)])
    return Part(outlines, height), lines


def tube(m, r, w, height):
    """A tube of outer radius r and wall w, 'height' tall, round the z axis,
    as the difference of two of the modeler's cylinders (zizadovi.modeler as
    'm'), and its volume."""
    shape = m.difference(m.cylinder(r, height), m.cylinder(r - w, 3 * height, True))
    return shape, math.pi * (r * r - (r - w) ** 2) * height
