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
import struct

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


class Layers:
    """The extrusions of a G-code file per layer, in the part's coordinates
    (the bed's without a part):
    arrays x0, y0, x1, y1 (mm), the width of each line (mm, over the layer
    height) and the plastic it lays (mm^3)."""

    def __init__(self, g, part=None):
        dx = dy = 0.0
        if part is not None:
            dx = g.setting("bed_size_x_mm") / 2 - (part.box[0] + part.box[2]) / 2
            dy = g.setting("bed_size_y_mm") / 2 - (part.box[1] + part.box[3]) / 2
        area = math.pi * (g.setting("filament_diameter_mm_0") / 2) ** 2
        self.layers = {}
        h = g.setting("z_layer_height_mm")
        rows = {}
        for mv in g.moves:
            if not mv.extruding:
                continue
            volume = mv.extruded * area
            rows.setdefault(mv.layer, []).append(
                (mv.start[0] - dx, mv.start[1] - dy, mv.end[0] - dx, mv.end[1] - dy,
                 volume / (mv.xy_length * h), volume))
        for layer, r in rows.items():
            a = np.array(r, float)
            self.layers[layer] = {"x0": a[:, 0], "y0": a[:, 1], "x1": a[:, 2], "y1": a[:, 3], "w": a[:, 4],
                                  "v": a[:, 5]}

    def covered(self, layer, x, y):
        """Which of the points lie within half its width of a line."""
        L = self.layers[layer]
        x, y = np.asarray(x, float)[..., None], np.asarray(y, float)[..., None]
        ax, ay, bx, by = L["x0"], L["y0"], L["x1"], L["y1"]
        ux, uy = bx - ax, by - ay
        t = np.clip(((x - ax) * ux + (y - ay) * uy) / np.maximum(ux * ux + uy * uy, 1e-12), 0.0, 1.0)
        d = np.hypot(x - ax - t * ux, y - ay - t * uy)
        return (d <= L["w"] / 2 + 1e-6).any(axis=-1)

    def volume_in(self, layer, keep):
        """The plastic of the layer whose lines lie in the region: 'keep' takes
        arrays x, y and tells which points are in; each line is cut in 64."""
        L = self.layers[layer]
        t = (np.arange(64) + 0.5) / 64
        x = L["x0"][:, None] + (L["x1"] - L["x0"])[:, None] * t
        y = L["y0"][:, None] + (L["y1"] - L["y0"])[:, None] * t
        return float((keep(x, y).mean(axis=1) * L["v"]).sum())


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
