"""The solids of the reference prints as the measuring code sees them: boxes,
cylinders, cones, spheres and prisms of convex outlines, united, cut and
intersected, each described here once more, independently of the modeler
and the slicer, so that a print can be set beside its model's own section at
every height.

A `Solid` has a box (x0, y0, z0, x1, y1, z1 in mm, the model's coordinates)
and a `section(z)`: the 2D shape it cuts at height z, or None where it has
none. A 2D shape has a box (x0, y0, x1, y1) and a signed distance on a grid
of cells: negative inside, the distance (mm) to its outline, clamped to a
reach (distances beyond the reach only tell the side). A union takes the
least of its members' distances, an intersection the largest, a difference
the larger of its first member's and the others' negated: exact outside a
union and at the edges, never deeper than the truth inside (overlapping
members are measured from their own outlines).

A 2D shape's `key` names it, so that equal sections (a prism's, a
cylinder's) are rastered once."""
import math

import numpy as np


# ---- 2D shapes -----------------------------------------------------------------

class Grid:
    """Cells of 'cell' mm: columns i0 .. i0 + ni - 1 and rows j0 .. j0 + nj - 1
    (cell i spans i * cell to (i + 1) * cell), sampled at their middles."""

    def __init__(self, i0, j0, ni, nj, cell):
        self.i0, self.j0, self.ni, self.nj, self.cell = i0, j0, ni, nj, cell

    @property
    def xs(self):
        return (self.i0 + np.arange(self.ni) + 0.5) * self.cell

    @property
    def ys(self):
        return (self.j0 + np.arange(self.nj) + 0.5) * self.cell


class Rect:
    def __init__(self, x0, y0, x1, y1):
        self.box = (x0, y0, x1, y1)
        self.key = ("rect",) + tuple(round(v, 6) for v in self.box)

    def distance(self, grid, reach):
        x0, y0, x1, y1 = self.box
        dx = np.maximum(x0 - grid.xs, grid.xs - x1)[None, :]
        dy = np.maximum(y0 - grid.ys, grid.ys - y1)[:, None]
        out = np.hypot(np.maximum(dx, 0.0), np.maximum(dy, 0.0))
        return np.clip(out + np.minimum(np.maximum(dx, dy), 0.0), -reach, reach)


class Disc:
    def __init__(self, cx, cy, r):
        self.centre, self.r = (cx, cy), r
        self.box = (cx - r, cy - r, cx + r, cy + r)
        self.key = ("disc", round(cx, 6), round(cy, 6), round(r, 6))

    def distance(self, grid, reach):
        d = np.hypot((grid.xs - self.centre[0])[None, :], (grid.ys - self.centre[1])[:, None]) - self.r
        return np.clip(d, -reach, reach)


class RegularPolygon:
    """A polygon of 'sides' equal sides whose corners lie on the circle of
    radius r round (cx, cy), the first at angle 'phase' (radians): a round
    section as a mesh writes it."""

    def __init__(self, cx, cy, r, sides, phase=0.0):
        self.centre, self.r, self.sides, self.phase = (cx, cy), r, int(sides), phase
        self.box = (cx - r, cy - r, cx + r, cy + r)
        self.key = ("polygon", round(cx, 6), round(cy, 6), round(r, 6), self.sides, round(phase, 9))

    def distance(self, grid, reach):
        x = (grid.xs - self.centre[0])[None, :]
        y = (grid.ys - self.centre[1])[:, None]
        rho = np.hypot(x, y)
        sector = 2 * math.pi / self.sides
        # Every point folded into the sector of the side from angle 0 to one
        # sector, turned so that the side stands upright at x = a.
        theta = np.mod(np.arctan2(y, x) - self.phase, sector) - sector / 2
        px, py = rho * np.cos(theta), np.abs(rho * np.sin(theta))
        a, b = self.r * math.cos(sector / 2), self.r * math.sin(sector / 2)
        d = np.where(px > a, np.hypot(px - a, np.maximum(py - b, 0.0)), px - a)
        return np.clip(d, -reach, reach)


class Outlines:
    """The union of convex outlines (counter-clockwise), meeting edge to edge
    or overlapping: measured from the edges that no other outline shares
    (the way back along an edge)."""

    def __init__(self, outlines):
        self.outlines = [list(map(tuple, o)) for o in outlines]
        xs = [p[0] for o in self.outlines for p in o]
        ys = [p[1] for o in self.outlines for p in o]
        self.box = (min(xs), min(ys), max(xs), max(ys))
        self.key = ("outlines", id(self))
        edges = [(a, b) for o in self.outlines for a, b in zip(o, o[1:] + o[:1])]
        rounded = {(self._r(a), self._r(b)) for a, b in edges}
        self.edges = [(a, b) for a, b in edges if (self._r(b), self._r(a)) not in rounded]

    @staticmethod
    def _r(p):
        return round(p[0], 9), round(p[1], 9)

    def distance(self, grid, reach):
        xs, ys = grid.xs, grid.ys
        gx, gy = np.meshgrid(xs, ys)
        inside = np.zeros(gx.shape, bool)
        for o in self.outlines:
            # Only the cells within the outline's box.
            i0, i1 = np.searchsorted(xs, [min(p[0] for p in o), max(p[0] for p in o)])
            j0, j1 = np.searchsorted(ys, [min(p[1] for p in o), max(p[1] for p in o)])
            px, py = gx[j0:j1, i0:i1], gy[j0:j1, i0:i1]
            inner = np.ones(px.shape, bool)
            for (ax, ay), (bx, by) in zip(o, o[1:] + o[:1]):
                inner &= (bx - ax) * (py - ay) - (by - ay) * (px - ax) >= -1e-9
            inside[j0:j1, i0:i1] |= inner
        d = np.full(gx.shape, reach)
        for (ax, ay), (bx, by) in self.edges:
            # Only the cells within the reach of the edge.
            i0, i1 = np.searchsorted(xs, [min(ax, bx) - reach, max(ax, bx) + reach])
            j0, j1 = np.searchsorted(ys, [min(ay, by) - reach, max(ay, by) + reach])
            if i0 >= i1 or j0 >= j1:
                continue
            px, py = gx[j0:j1, i0:i1], gy[j0:j1, i0:i1]
            ux, uy = bx - ax, by - ay
            t = np.clip(((px - ax) * ux + (py - ay) * uy) / max(ux * ux + uy * uy, 1e-18), 0.0, 1.0)
            np.minimum(d[j0:j1, i0:i1], np.hypot(px - ax - t * ux, py - ay - t * uy), out=d[j0:j1, i0:i1])
        return np.where(inside, -d, d)


class Union2:
    def __init__(self, shapes):
        self.shapes = shapes
        self.box = (min(s.box[0] for s in shapes), min(s.box[1] for s in shapes),
                    max(s.box[2] for s in shapes), max(s.box[3] for s in shapes))
        self.key = ("union",) + tuple(s.key for s in shapes)

    def distance(self, grid, reach):
        d = self.shapes[0].distance(grid, reach)
        for s in self.shapes[1:]:
            np.minimum(d, s.distance(grid, reach), out=d)
        return d


class Difference2:
    def __init__(self, shape, cuts):
        self.shape, self.cuts = shape, cuts
        self.box = shape.box
        self.key = ("difference", shape.key) + tuple(s.key for s in cuts)

    def distance(self, grid, reach):
        d = self.shape.distance(grid, reach)
        for s in self.cuts:
            np.maximum(d, -s.distance(grid, reach), out=d)
        return d


class Intersection2:
    def __init__(self, shapes):
        self.shapes = shapes
        self.box = (max(s.box[0] for s in shapes), max(s.box[1] for s in shapes),
                    min(s.box[2] for s in shapes), min(s.box[3] for s in shapes))
        self.key = ("intersection",) + tuple(s.key for s in shapes)

    def distance(self, grid, reach):
        d = self.shapes[0].distance(grid, reach)
        for s in self.shapes[1:]:
            np.maximum(d, s.distance(grid, reach), out=d)
        return d


# ---- solids --------------------------------------------------------------------

class Solid:
    box = (0.0, 0.0, 0.0, 0.0, 0.0, 0.0)

    def section(self, z):
        return None


class Box(Solid):
    """The box from corner (x0, y0, z0) to (x1, y1, z1)."""

    def __init__(self, x0, y0, z0, x1, y1, z1):
        self.box = (x0, y0, z0, x1, y1, z1)

    def section(self, z):
        x0, y0, z0, x1, y1, z1 = self.box
        return Rect(x0, y0, x1, y1) if z0 <= z <= z1 else None


class Cone(Solid):
    """A cone or cylinder round the vertical through (cx, cy): radius r0 at
    z0, r1 at z1."""

    def __init__(self, cx, cy, z0, r0, z1, r1, sides=None):
        self.cx, self.cy, self.z0, self.r0, self.z1, self.r1 = cx, cy, z0, r0, z1, r1
        self.sides = sides
        r = max(r0, r1)
        self.box = (cx - r, cy - r, z0, cx + r, cy + r, z1)

    def section(self, z):
        if not self.z0 <= z <= self.z1:
            return None
        r = self.r0 if self.z1 == self.z0 else self.r0 + (self.r1 - self.r0) * (z - self.z0) / (self.z1 - self.z0)
        return round_section(self.cx, self.cy, r, self.sides) if r > 0.0 else None


def round_section(cx, cy, r, sides=None):
    """A disc, or with 'sides' the polygon a mesh of that many sides writes."""
    return Disc(cx, cy, r) if not sides else RegularPolygon(cx, cy, r, sides)


def cylinder(cx, cy, r, z0, z1, sides=None):
    return Cone(cx, cy, z0, r, z1, r, sides)


class Revolved(Solid):
    """A solid of revolution round the vertical through (cx, cy): its radius
    runs linearly between the profile's points (z, r), z rising."""

    def __init__(self, cx, cy, profile, sides=None):
        self.cx, self.cy, self.profile, self.sides = cx, cy, list(profile), sides
        r = max(p[1] for p in self.profile)
        self.box = (cx - r, cy - r, self.profile[0][0], cx + r, cy + r, self.profile[-1][0])

    def section(self, z):
        zs = [p[0] for p in self.profile]
        if not zs[0] <= z <= zs[-1]:
            return None
        r = float(np.interp(z, zs, [p[1] for p in self.profile]))
        return round_section(self.cx, self.cy, r, self.sides) if r > 0.0 else None


class Sphere(Solid):
    def __init__(self, cx, cy, cz, r):
        self.c, self.r = (cx, cy, cz), r
        self.box = (cx - r, cy - r, cz - r, cx + r, cy + r, cz + r)

    def section(self, z):
        h = z - self.c[2]
        if abs(h) >= self.r:
            return None
        return Disc(self.c[0], self.c[1], math.sqrt(self.r ** 2 - h * h))


class Prism(Solid):
    """Convex outlines (counter-clockwise; meeting edge to edge or
    overlapping) from z0 to z1."""

    def __init__(self, outlines, z0, z1):
        self.shape = Outlines(outlines)
        self.box = self.shape.box[:2] + (z0,) + self.shape.box[2:] + (z1,)

    def section(self, z):
        return self.shape if self.box[2] <= z <= self.box[5] else None


class Extruded(Solid):
    """A 2D shape (of the shapes above) from z0 to z1."""

    def __init__(self, shape, z0, z1):
        self.shape = shape
        self.box = shape.box[:2] + (z0,) + shape.box[2:] + (z1,)

    def section(self, z):
        return self.shape if self.box[2] <= z <= self.box[5] else None


class Union(Solid):
    def __init__(self, *solids):
        self.solids = solids
        boxes = [s.box for s in solids]
        self.box = tuple(min(b[k] for b in boxes) for k in range(3)) + \
            tuple(max(b[k] for b in boxes) for k in range(3, 6))

    def section(self, z):
        shapes = [s for s in (solid.section(z) for solid in self.solids) if s is not None]
        if not shapes:
            return None
        return shapes[0] if len(shapes) == 1 else Union2(shapes)


class Difference(Solid):
    """The first solid less the others. Its box is the first's: what the cut
    leaves is within it."""

    def __init__(self, solid, *cuts):
        self.solid, self.cuts = solid, cuts
        self.box = solid.box

    def section(self, z):
        shape = self.solid.section(z)
        if shape is None:
            return None
        cuts = [s for s in (c.section(z) for c in self.cuts) if s is not None]
        return Difference2(shape, cuts) if cuts else shape


class Intersection(Solid):
    """What the solids share; its box is where their boxes meet."""

    def __init__(self, *solids):
        self.solids = solids
        boxes = [s.box for s in solids]
        self.box = tuple(max(b[k] for b in boxes) for k in range(3)) + \
            tuple(min(b[k] for b in boxes) for k in range(3, 6))

    def section(self, z):
        shapes = [solid.section(z) for solid in self.solids]
        if any(s is None for s in shapes):
            return None
        return Intersection2(shapes)
