"""Triangle meshes written the way CAD programs write them: round sections as
polygons of a given number of sides (their corners on the circle), flat
faces triangulated between the outlines' own corners (no point added, so that
every edge is shared by exactly two triangles), one closed shell per part;
or the same part as several closed shells that touch or overlap; and the
defects broken exports carry (a triangle missing, a triangle flipped, a
facet written twice, a T-junction).

A `Mesh` holds vertices (merged where they coincide) and triangles, each
counter-clockwise seen from outside. Outlines are lists of (x, y); an outer
outline runs counter-clockwise, a hole clockwise (`ccw` and `cw` turn any
outline so)."""
import math
import struct

import numpy as np


def polygon(cx, cy, r, sides, phase=0.0):
    """The corners of a polygon of 'sides' sides on the circle of radius r
    round (cx, cy), counter-clockwise from angle 'phase'."""
    return [(cx + r * math.cos(phase + 2 * math.pi * k / sides), cy + r * math.sin(phase + 2 * math.pi * k / sides))
            for k in range(sides)]


def square(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def area(outline):
    return sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(outline, outline[1:] + outline[:1])) / 2


def ccw(outline):
    return list(outline) if area(outline) > 0 else list(reversed(outline))


def cw(outline):
    return list(reversed(ccw(outline)))


def corner_cut(x0, y0, x1, y1, post):
    """The outline (counter-clockwise) of the rectangle x0..x1, y0..y1 less a
    convex polygon 'post' (counter-clockwise) that covers its corner (x0, y0)
    and crosses its sides x = x0 and y = y0 once each."""
    n = len(post)
    inside = [p[0] > x0 and p[1] > y0 for p in post]
    # The run of the post's corners within the rectangle, in the post's order.
    first = next(k for k in range(n) if inside[k] and not inside[k - 1])
    run = [first]
    while inside[(run[-1] + 1) % n]:
        run.append((run[-1] + 1) % n)

    def crossing(a, b):
        # Where the edge a-b leaves the quadrant x > x0, y > y0.
        tx = (x0 - a[0]) / (b[0] - a[0]) if b[0] != a[0] else 2.0
        ty = (y0 - a[1]) / (b[1] - a[1]) if b[1] != a[1] else 2.0
        t = min(v for v in (tx, ty) if 0.0 <= v <= 1.0)
        return a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t

    entry = crossing(post[run[0]], post[(run[0] - 1) % n])
    leave = crossing(post[run[-1]], post[(run[-1] + 1) % n])
    body = [(x1, y0), (x1, y1), (x0, y1)]
    out = [entry] + body + [leave] + [post[k] for k in reversed(run)]
    return ccw(out)


def triangulate(outer, holes=()):
    """Triangles (index triples into the returned points, counter-clockwise)
    of the region inside 'outer' and outside the 'holes': the holes are
    bridged into the outline, then ears are clipped. The points are the
    outlines' own corners."""
    outer = ccw(outer)
    holes = [cw(h) for h in holes]
    points = list(outer) + [p for h in holes for p in h]
    ring = list(range(len(outer)))
    start = len(outer)
    spans = []
    for h in holes:
        spans.append(list(range(start, start + len(h))))
        start += len(h)
    P = np.array(points, float)
    # The holes from the rightmost in: each bridged from its rightmost corner
    # to the nearest corner of the outline so far that it sees.
    spans.sort(key=lambda s: -max(P[s, 0]))
    for k, span in enumerate(spans):
        m = max(span, key=lambda i: (P[i, 0], P[i, 1]))
        edges = [(ring[i], ring[(i + 1) % len(ring)]) for i in range(len(ring))]
        for other in spans[k:]:
            edges += [(other[i], other[(i + 1) % len(other)]) for i in range(len(other))]
        E = np.array(edges)
        A, B = P[E[:, 0]], P[E[:, 1]]
        # A corner that a bridge visits twice is no place for another.
        once = [i for i in range(len(ring)) if ring.count(ring[i]) == 1]
        order = sorted(once, key=lambda i: np.hypot(*(P[ring[i]] - P[m])))
        for at in order:
            q = ring[at]
            along = [P[m] + (P[q] - P[m]) * f for f in (0.001, 0.5, 0.999)]
            if (_sees(P, A, B, E, m, q) and all(_inside_ring(P, ring, x) for x in along)
                    and not any(_inside_ring(P, other, x) for other in spans[k:] for x in along)
                    and not _passes_a_corner(P, m, q)):
                break
        else:
            raise ValueError("a hole sees no corner of the outline")
        hole = span[span.index(m):] + span[:span.index(m)]
        ring = ring[:at + 1] + hole + [m, q] + ring[at + 1:]
    return P, _ears(P, ring)


def _cross(o, a, b):
    return (a[..., 0] - o[..., 0]) * (b[..., 1] - o[..., 1]) - (a[..., 1] - o[..., 1]) * (b[..., 0] - o[..., 0])


def _sees(P, A, B, E, m, q):
    """Whether the segment m-q crosses no edge (edges that share a corner's
    position with it do not count)."""
    a, b = P[m], P[q]
    if np.allclose(a, b):
        return False
    touch = (np.all(np.isclose(A, a), axis=1) | np.all(np.isclose(A, b), axis=1) |
             np.all(np.isclose(B, a), axis=1) | np.all(np.isclose(B, b), axis=1))
    d1, d2 = _cross(A, B, a[None]), _cross(A, B, b[None])
    d3, d4 = _cross(a[None], b[None], A), _cross(a[None], b[None], B)
    crosses = (d1 * d2 < 0) & (d3 * d4 < 0)
    return not np.any(crosses & ~touch)


def _passes_a_corner(P, m, q):
    """Whether a corner lies on the segment m-q, between its ends."""
    a, b = P[m], P[q]
    ab = b - a
    t = ((P - a) @ ab) / (ab @ ab)
    off = np.abs(_cross(a[None], b[None], P)) / np.sqrt(ab @ ab)
    return bool(np.any((off < 1e-9) & (t > 1e-9) & (t < 1 - 1e-9)))


def _inside_ring(P, ring, point):
    x, y = point
    inside = False
    for i in range(len(ring)):
        a, b = P[ring[i]], P[ring[(i + 1) % len(ring)]]
        if (a[1] > y) != (b[1] > y) and x < a[0] + (y - a[1]) * (b[0] - a[0]) / (b[1] - a[1]):
            inside = not inside
    return inside


def _ears(P, ring):
    """Ear clipping of a simple ring (counter-clockwise; bridges appear as a
    corner visited twice)."""
    ring = np.array(ring, np.int64)
    out = []
    eps = 1e-12
    stall = 0
    i = 0
    while len(ring) > 3:
        n = len(ring)
        i %= n
        a, b, c = ring[i - 1], ring[i], ring[(i + 1) % n]
        pa, pb, pc = P[a], P[b], P[c]
        turn = _cross(pa, pb, pc)
        ear = turn > eps
        if ear:
            Q = P[ring]
            # The other corners, but those where the ear's own lie.
            other = ~(np.all(np.abs(Q - pa) < 1e-12, axis=1) | np.all(np.abs(Q - pb) < 1e-12, axis=1) |
                      np.all(np.abs(Q - pc) < 1e-12, axis=1))
            inside = (_cross(pa[None], pb[None], Q) >= -eps) & (_cross(pb[None], pc[None], Q) >= -eps) & \
                     (_cross(pc[None], pa[None], Q) >= -eps)
            ear = not np.any(inside & other)
        if ear:
            out.append((int(a), int(b), int(c)))
            ring = np.delete(ring, i)
            stall = 0
            continue
        if abs(turn) <= eps and np.allclose(pa, pc):
            # A spike (there and back along a bridge): no area to lay.
            ring = np.delete(ring, i)
            stall = 0
            continue
        i += 1
        stall += 1
        if stall > 2 * n:
            raise ValueError(f"the outline has no ear left: {[tuple(P[v]) for v in ring]}")
    if abs(_cross(P[ring[0]], P[ring[1]], P[ring[2]])) > eps:
        out.append(tuple(int(v) for v in ring))
    return out


class Mesh:
    def __init__(self):
        self.vertices, self.triangles, self.index = [], [], {}

    def vertex(self, x, y, z):
        key = (round(x, 9), round(y, 9), round(z, 9))
        if key not in self.index:
            self.index[key] = len(self.vertices)
            self.vertices.append((x, y, z))
        return self.index[key]

    def ring(self, outline, z):
        return [self.vertex(x, y, z) for x, y in outline]

    def wall(self, lower, z0, upper, z1):
        """The side between an outline at z0 and one of as many corners at
        z1 (counter-clockwise for an outer side, clockwise for a hole's)."""
        a, b = self.ring(lower, z0), self.ring(upper, z1)
        n = len(a)
        for i in range(n):
            j = (i + 1) % n
            for t in ((a[i], a[j], b[j]), (a[i], b[j], b[i])):
                if len(set(t)) == 3:
                    self.triangles.append(t)

    def apex(self, outline, z, tip, up):
        """A cone from an outline at z to the point 'tip' (x, y, z), below it
        when 'up' is False."""
        a, t = self.ring(outline, z), self.vertex(*tip)
        for i in range(len(a)):
            j = (i + 1) % len(a)
            self.triangles.append((a[i], a[j], t) if up else (a[j], a[i], t))

    def cap(self, outer, holes, z, up):
        """The flat face inside 'outer' and outside 'holes' at z, facing up
        or down."""
        P, triangles = triangulate(outer, holes)
        index = [self.vertex(x, y, z) for x, y in P]
        for a, b, c in triangles:
            t = (index[a], index[b], index[c])
            self.triangles.append(t if up else (t[0], t[2], t[1]))

    def prism(self, outer, holes, z0, z1):
        """A closed prism of an outline with holes."""
        self.cap(outer, holes, z0, False)
        self.cap(outer, holes, z1, True)
        self.wall(ccw(outer), z0, ccw(outer), z1)
        for h in holes:
            self.wall(cw(h), z0, cw(h), z1)

    def __iadd__(self, other):
        for t in other.triangles:
            self.triangles.append(tuple(self.vertex(*other.vertices[i]) for i in t))
        return self

    def arrays(self):
        return np.array(self.vertices, float).reshape(-1, 3), np.array(self.triangles, np.int64).reshape(-1, 3)

    def volume(self):
        v, t = self.arrays()
        a, b, c = v[t[:, 0]], v[t[:, 1]], v[t[:, 2]]
        return float(np.einsum("ij,ij->i", a, np.cross(b, c)).sum() / 6)

    def open_edges(self):
        """The directed edges without their way back (none for a closed,
        consistently turned shell)."""
        edges = {}
        for t in self.triangles:
            for k in range(3):
                e = (t[k], t[(k + 1) % 3])
                edges[e] = edges.get(e, 0) + 1
        return sorted(e for e, n in edges.items() if n != 1 or edges.get((e[1], e[0])) != 1)

    # ---- the defects of broken exports -------------------------------------

    def copy(self):
        m = Mesh()
        m.vertices, m.triangles, m.index = list(self.vertices), list(self.triangles), dict(self.index)
        return m

    def _side(self):
        """The triangle the defects change: a side's, half way through."""
        v = self.vertices
        sides = [k for k, t in enumerate(self.triangles) if len({round(v[i][2], 9) for i in t}) > 1]
        return sides[len(sides) // 2]

    def without_a_triangle(self):
        m = self.copy()
        del m.triangles[m._side()]
        return m

    def with_a_triangle_flipped(self):
        m = self.copy()
        k = m._side()
        a, b, c = m.triangles[k]
        m.triangles[k] = (a, c, b)
        return m

    def with_a_facet_twice(self):
        m = self.copy()
        m.triangles.append(m.triangles[m._side()])
        return m

    def with_a_t_junction(self):
        """One triangle split at the middle of an edge whose neighbour keeps
        the edge whole."""
        m = self.copy()
        k = m._side()
        a, b, c = m.triangles[k]
        pa, pb = m.vertices[a], m.vertices[b]
        mid = m.vertex(*((pa[i] + pb[i]) / 2 for i in range(3)))
        m.triangles[k] = (a, mid, c)
        m.triangles.append((mid, b, c))
        return m


def write_stl(path, meshes):
    """A binary STL of the meshes' triangles, each with the normal its
    corners' order gives."""
    rows = []
    for mesh in meshes:
        v, t = mesh.arrays()
        for a, b, c in t:
            n = np.cross(v[b] - v[a], v[c] - v[a])
            length = np.linalg.norm(n)
            rows.append(((n / length) if length > 0 else n, v[a], v[b], v[c]))
    with open(path, "wb") as f:
        f.write(b"cad mesh".ljust(80, b"\0") + struct.pack("<I", len(rows)))
        for n, a, b, c in rows:
            f.write(struct.pack("<12fH", *n, *a, *b, *c, 0))
    return path
