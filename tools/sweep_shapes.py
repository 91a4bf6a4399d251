"""The shapes of the sweep (tools/sweep.py): families of parts over their
parameters, each printed from the modeler's own solid and from STL files the
way CAD programs write them (python/tests/cad_meshes.py), each set against
its model (python/tests/model_solids.py) with the print ledger's figures and
bounds.

A family's part knows its modeler solid, its model (round sections as discs,
or as the polygons a mesh of so many sides writes), one closed shell of it at
a number of sides, and the same part as several closed shells. A row is a
part in one writing: the modeler's solid; one shell at 24, 48, 96 or 192
sides (a part without round sections is written once, "mesh"); several
shells in one STL; or one shell (at 48 sides) with a triangle missing, a
triangle flipped, a facet written twice or a T-junction (a family may name
writings of its own: the two cubes "holes facing"). Each family's sample
member (`SAMPLE_PARAMETERS`) is also written in the `INVARIANTS`' writings:
moved, turned by 90 degrees, beside a second part, with loose triangles
round it, and turned inside out. A print that should print as another
writing of its part names that writing (`Job.reference`) and how to set its
footprint in that print's place (`Job.footprint`). The last family puts a
closed part and a broken one side by side in one file.

`rows()` names every row of the whole sweep, `SAMPLE` the rows CI runs: of
each family's sample member the solid, the mesh at 48 sides, the shells, one
defect and one of the INVARIANTS' writings (each taken in turn over the
families); and the closed part beside each broken one.
"""
import math

import numpy as np

import cad_meshes as cm
import model_solids as ms
from ledger_prints import ON_POSTS_TOO_THIN, Print, moved
from thin_shapes import rects

# Walls narrower than this (0.9 of the 0.4 mm line) are left out.
THINNEST_WALL = 0.36

ROUND = ("solid", "mesh 24", "mesh 48", "mesh 96", "mesh 192", "shells", "missing triangle", "flipped triangle",
         "facet twice", "T-junction")
FLAT = ("solid", "mesh", "shells", "missing triangle", "flipped triangle", "facet twice", "T-junction")
# The sides a defect's mesh and the shells are written at.
DEFECT_SIDES = 48
DEFECTS = {"missing triangle": cm.Mesh.without_a_triangle, "flipped triangle": cm.Mesh.with_a_triangle_flipped,
           "facet twice": cm.Mesh.with_a_facet_twice, "T-junction": cm.Mesh.with_a_t_junction}
SPIRAL = {"num_shells_0": 1, "infill_percentage_0": 0, "cover_thickness_top_mm_0": 0.0,
          "cover_thickness_bottom_mm_0": 0.0, "auto_spiralize": True}


class Part:
    """modeler(m): the modeler's solid; model(sides): the model_solids solid
    (sides None: round sections as discs); mesh(sides): one closed shell
    (cad_meshes.Mesh) per piece that stands apart, as a list; shells(sides):
    the part as several closed shells; parts(sides): the model's pieces that
    stand apart (measured each on its own), or None."""

    round = True
    settings = {}
    bounds = {}
    # The start of the refusal a sound slicer gives the part (nothing is
    # left to print), or None.
    refusal = None

    def parts(self, sides):
        return None


# ---- the families ---------------------------------------------------------------

class Pegs(Part):
    """Four round pegs of diameter d, 5 mm tall, on a 12 x 12 x 1 mm pad,
    carrying a disc of radius 6, 1 mm thick."""
    SPOTS = ((3, 3), (9, 3), (3, 9), (9, 9))

    def __init__(self, d):
        self.d = d
        if d < THINNEST_WALL:
            # Pegs too thin to print: the disc above them is left out.
            self.bounds = ON_POSTS_TOO_THIN

    def modeler(self, m):
        return m.union(m.cube(12, 12, 1), *[moved(x, y, 1, m.cylinder(self.d / 2, 5)) for x, y in self.SPOTS],
                       moved(6, 6, 6, m.cylinder(6, 1)))

    def model(self, sides):
        return ms.Union(ms.Box(0, 0, 0, 12, 12, 1), *[ms.cylinder(x, y, self.d / 2, 1, 6, sides) for x, y in self.SPOTS],
                        ms.cylinder(6, 6, 6, 6, 7, sides))

    def _outlines(self, sides):
        return [cm.polygon(x, y, self.d / 2, sides) for x, y in self.SPOTS], cm.polygon(6, 6, 6, sides)

    def mesh(self, sides):
        pegs, disc = self._outlines(sides)
        pad = cm.square(0, 0, 12, 12)
        m = cm.Mesh()
        m.cap(pad, [], 0, False)
        m.wall(pad, 0, pad, 1)
        m.cap(pad, pegs, 1, True)
        for p in pegs:
            m.wall(p, 1, p, 6)
        m.cap(disc, pegs, 6, False)
        m.wall(disc, 6, disc, 7)
        m.cap(disc, [], 7, True)
        return [m]

    def shells(self, sides):
        # The pegs reach half a millimetre into the pad and the disc.
        pegs, disc = self._outlines(sides)
        out = [_prism(cm.square(0, 0, 12, 12), [], 0, 1), _prism(disc, [], 6, 7)]
        return out + [_prism(p, [], 0.5, 6.5) for p in pegs]


class Hourglass(Part):
    """Two cones of radius 5 meeting at a waist of 'waist' mm, each 'half' mm
    tall."""

    def __init__(self, waist, half):
        self.waist, self.half = waist, half

    def modeler(self, m):
        return m.union(m.cone(5, self.waist / 2, self.half), moved(0, 0, self.half, m.cone(self.waist / 2, 5, self.half)))

    def model(self, sides):
        return ms.Revolved(0, 0, [(0, 5), (self.half, self.waist / 2), (2 * self.half, 5)], sides)

    def mesh(self, sides):
        base, waist = cm.polygon(0, 0, 5, sides), cm.polygon(0, 0, self.waist / 2, sides)
        m = cm.Mesh()
        m.cap(base, [], 0, False)
        m.wall(base, 0, waist, self.half)
        m.wall(waist, self.half, base, 2 * self.half)
        m.cap(base, [], 2 * self.half, True)
        return [m]

    def shells(self, sides):
        base, waist = cm.polygon(0, 0, 5, sides), cm.polygon(0, 0, self.waist / 2, sides)
        out = []
        for z0, a, z1, b in ((0, base, self.half, waist), (self.half, waist, 2 * self.half, base)):
            m = cm.Mesh()
            m.cap(a, [], z0, False)
            m.wall(a, z0, b, z1)
            m.cap(b, [], z1, True)
            out.append(m)
        return out


class ConeOnTip(Part):
    """A cone of radius r, h mm tall, standing on its tip."""

    def __init__(self, r, h):
        self.r, self.h = r, h
        if r / h < 0.5:
            # Steep and narrow: its first layers are narrower than the
            # thinnest printable wall and left out, and the layer above them
            # would be laid in the air; a sound slicer refuses it.
            self.refusal = "Nothing to print: layer 3 would be printed over the empty layer"

    def modeler(self, m):
        return m.cone(0, self.r, self.h)

    def model(self, sides):
        return ms.Cone(0, 0, 0, 0, self.h, self.r, sides)

    def mesh(self, sides):
        top = cm.polygon(0, 0, self.r, sides)
        m = cm.Mesh()
        m.apex(top, self.h, (0, 0, 0), False)
        m.cap(top, [], self.h, True)
        return [m]

    def shells(self, sides):
        # The tip and the rest, meeting at half height.
        mid, top = cm.polygon(0, 0, self.r / 2, sides), cm.polygon(0, 0, self.r, sides)
        tip = cm.Mesh()
        tip.apex(mid, self.h / 2, (0, 0, 0), False)
        tip.cap(mid, [], self.h / 2, True)
        rest = cm.Mesh()
        rest.cap(mid, [], self.h / 2, False)
        rest.wall(mid, self.h / 2, top, self.h)
        rest.cap(top, [], self.h, True)
        return [tip, rest]


BOSS_R, BOSS_HOLE = 1.5, 0.75


class Ring(Part):
    """A ring of radius 10 whose wall is w, 3 mm tall, open at both ends;
    with 'bosses', four screw bosses (tubes of radius 1.5 round a 1.5 mm
    hole) stand free inside it."""
    R, H = 10.0, 3.0

    def __init__(self, w, bosses=False):
        self.w, self.bosses = w, bosses

    def _spots(self):
        a = self.R / 2
        return [(a * math.cos(math.pi / 4 + k * math.pi / 2), a * math.sin(math.pi / 4 + k * math.pi / 2))
                for k in range(4)] if self.bosses else []

    def modeler(self, m):
        ring = m.difference(m.cylinder(self.R, self.H), m.cylinder(self.R - self.w, 3 * self.H, True))
        bosses = [moved(x, y, 0, m.difference(m.cylinder(BOSS_R, self.H), m.cylinder(BOSS_HOLE, 3 * self.H, True)))
                  for x, y in self._spots()]
        return m.union(ring, *bosses) if bosses else ring

    def model(self, sides):
        return ms.Union(*self._tubes(sides)) if self.bosses else self._tubes(sides)[0]

    def _tubes(self, sides):
        tubes = [(0, 0, self.R, self.R - self.w)] + [(x, y, BOSS_R, BOSS_HOLE) for x, y in self._spots()]
        return [ms.Difference(ms.cylinder(x, y, r, 0, self.H, sides), ms.cylinder(x, y, hole, -1, self.H + 1, sides))
                for x, y, r, hole in tubes]

    def parts(self, sides):
        return self._tubes(sides) if self.bosses else None

    def _outlines(self, sides):
        tubes = [(0, 0, self.R, self.R - self.w)] + [(x, y, BOSS_R, BOSS_HOLE) for x, y in self._spots()]
        return [(cm.polygon(x, y, r, sides), cm.polygon(x, y, hole, sides)) for x, y, r, hole in tubes]

    def mesh(self, sides):
        return [_prism(outer, [hole], 0, self.H) for outer, hole in self._outlines(sides)]

    def shells(self, sides):
        # Each tube as two halves meeting at half height.
        return [_prism(outer, [hole], z0, z1) for outer, hole in self._outlines(sides)
                for z0, z1 in ((0, self.H / 2), (self.H / 2, self.H))]


class EccentricRing(Ring):
    """A ring of radius 10 whose hole (radius 9.6 - (w0 + w1) / 2) sits off
    its middle, so that its wall runs from w0 to w1 round the turn; 3 mm
    tall, open at both ends."""

    def __init__(self, w0, w1):
        super().__init__(w1)
        self.w0, self.w1 = w0, w1
        self.e = (w1 - w0) / 2
        self.hole = self.R - (w0 + w1) / 2

    def modeler(self, m):
        return m.difference(m.cylinder(self.R, self.H), moved(-self.e, 0, 0, m.cylinder(self.hole, 3 * self.H, True)))

    def model(self, sides):
        return ms.Difference(ms.cylinder(0, 0, self.R, 0, self.H, sides),
                             ms.cylinder(-self.e, 0, self.hole, -1, self.H + 1, sides))

    def _outlines(self, sides):
        return [(cm.polygon(0, 0, self.R, sides), cm.polygon(-self.e, 0, self.hole, sides))]


class SteppedRing(Ring):
    """A ring of radius 10 whose wall is w, and w + extra over an eighth of
    its turn (from angle 0), the hole's outline stepping in at both ends of
    that stretch; 3 mm tall, open at both ends."""
    STRETCH = math.pi / 4

    def __init__(self, w, extra):
        super().__init__(w)
        self.extra = extra

    def _hole(self, sides):
        # The hole's outline at the ring's sides (as round as the ring), with
        # a vertex at each end of the stretch on both radii.
        thin, thick = self.R - self.w, self.R - self.w - self.extra
        n = sides or 720
        points, stepped = [(thick, 0.0)], False
        for k in range(1, n):
            a = 2 * math.pi * k / n
            if a >= self.STRETCH - 1e-12 and not stepped:
                points += [(thick, self.STRETCH), (thin, self.STRETCH)]
                stepped = True
                if a <= self.STRETCH + 1e-12:
                    continue
            points.append((thick if a < self.STRETCH else thin, a))
        points.append((thin, 0.0))
        return [(r * math.cos(a), r * math.sin(a)) for r, a in points]

    def modeler(self, m):
        # Without a stepped solid of its own: the closed mesh at 720 sides.
        v, t = self.mesh(None)[0].arrays()
        return m.polyhedron(np.float32(v), np.uint32(t))

    def model(self, sides):
        hole = self._hole(sides)
        # The hole as triangles fanned from its middle (convex, edge to edge).
        fan = [[(0.0, 0.0), a, b] for a, b in zip(hole, hole[1:] + hole[:1])]
        return ms.Difference(ms.cylinder(0, 0, self.R, 0, self.H, sides), ms.Prism(fan, -1, self.H + 1))

    def _outlines(self, sides):
        return [(cm.polygon(0, 0, self.R, sides or 720), self._hole(sides))]


class Box(Part):
    """An open box 20 x 20 mm, 4 mm tall, its floor 1 mm and its walls w;
    with 'post', a round post of radius 1.2 in one inner corner, reaching
    0.6 mm into each wall; with 'bosses', four screw bosses (tubes of radius
    1.5 round a 1.5 mm hole) standing free on the floor."""
    S, H, FLOOR = 20.0, 4.0, 1.0
    POST_R, POST_IN = 1.2, 0.6

    def __init__(self, w, extra=""):
        self.w, self.extra = w, extra
        if abs(w - 0.94) < 1e-9:
            # Sound, its corners reach past this bound: where the strips (0.14
            # mm) of two 0.94 mm walls meet at the box's outer corner, the
            # loops widened to lay their plastic reach 0.13-0.14 mm past the
            # outline (a mitre of a line up to 0.57 mm wide).
            self.bounds = {"outline extent over the model's, largest mm": "<= 0.15"}

    def _post(self):
        c = self.w + self.POST_R - self.POST_IN
        return c, c

    def _spots(self):
        a = self.w + 1.0 + BOSS_R
        return [(a, a), (self.S - a, a), (self.S - a, self.S - a), (a, self.S - a)]

    def modeler(self, m):
        S, H, F, w = self.S, self.H, self.FLOOR, self.w
        box = m.difference(m.cube(S, S, H), moved(w, w, F, m.cube(S - 2 * w, S - 2 * w, H)))
        if self.extra == "post":
            x, y = self._post()
            return m.union(box, moved(x, y, F, m.cylinder(self.POST_R, H - F)))
        if self.extra == "bosses":
            return m.union(box, *[moved(x, y, F, m.difference(m.cylinder(BOSS_R, H - F),
                                                              m.cylinder(BOSS_HOLE, 3 * H, True)))
                                  for x, y in self._spots()])
        return box

    def model(self, sides):
        S, H, F, w = self.S, self.H, self.FLOOR, self.w
        box = ms.Difference(ms.Box(0, 0, 0, S, S, H), ms.Box(w, w, F, S - w, S - w, H + 1))
        if self.extra == "post":
            x, y = self._post()
            return ms.Union(box, ms.cylinder(x, y, self.POST_R, F, H, sides))
        if self.extra == "bosses":
            return ms.Union(box, *[ms.Difference(ms.cylinder(x, y, BOSS_R, F, H, sides),
                                                 ms.cylinder(x, y, BOSS_HOLE, F - 1, H + 1, sides))
                                   for x, y in self._spots()])
        return box

    def mesh(self, sides):
        S, H, F, w = self.S, self.H, self.FLOOR, self.w
        outer = cm.square(0, 0, S, S)
        if self.extra == "post":
            x, y = self._post()
            cavity = cm.corner_cut(w, w, S - w, S - w, cm.polygon(x, y, self.POST_R, sides))
        else:
            cavity = cm.square(w, w, S - w, S - w)
        bosses = [(cm.polygon(x, y, BOSS_R, sides), cm.polygon(x, y, BOSS_HOLE, sides))
                  for x, y in self._spots()] if self.extra == "bosses" else []
        m = cm.Mesh()
        m.cap(outer, [], 0, False)
        m.wall(outer, 0, outer, H)
        m.cap(cavity, [b for b, _ in bosses], F, True)
        m.wall(cm.cw(cavity), F, cm.cw(cavity), H)
        m.cap(outer, [cavity], H, True)
        out = [m]
        for b, hole in bosses:
            m.cap(hole, [], F, True)
            m.wall(b, F, b, H)
            m.wall(cm.cw(hole), F, cm.cw(hole), H)
            m.cap(b, [hole], H, True)
        return out

    def shells(self, sides):
        # The floor, four walls overlapping at the corners and standing on
        # the floor's ground, the post or the bosses standing in the floor.
        S, H, F, w = self.S, self.H, self.FLOOR, self.w
        out = [_prism(cm.square(0, 0, S, S), [], 0, F)]
        out += [_prism(cm.square(*r), [], 0, H) for r in ((0, 0, S, w), (0, S - w, S, S), (0, 0, w, S),
                                                         (S - w, 0, S, S))]
        if self.extra == "post":
            x, y = self._post()
            out.append(_prism(cm.polygon(x, y, self.POST_R, sides), [], F / 2, H))
        if self.extra == "bosses":
            out += [_prism(cm.polygon(x, y, BOSS_R, sides), [cm.polygon(x, y, BOSS_HOLE, sides)], F, H)
                    for x, y in self._spots()]
        return out


class LoneWall(Part):
    """A short wall standing alone: w wide, 'length' long, 3 mm tall."""
    round = False
    # Sound, they leave these bounds: a wall 0.5-0.8 mm wide and 1-3 widths
    # long holds its section's volume in one stroke (0.5-0.7 mm) or in one
    # loop round a 0.4 mm square (0.8 mm square); a flat-ended stroke leaves
    # up to 0.23 of the band open (a 0.5 mm square), the loop's corners 0.10
    # on average, and the loop's sides, a line wide each, overlap at its
    # corners (0.3 of its area under two lines).
    bounds = {"wall band uncovered, worst layer": "<= 0.25", "wall band uncovered, mean": "<= 0.25",
              "share under two lines": "<= 0.3"}

    def __init__(self, w, length):
        self.w, self.length = w, length

    def modeler(self, m):
        return m.cube(self.length, self.w, 3)

    def model(self, sides):
        return ms.Box(0, 0, 0, self.length, self.w, 3)

    def mesh(self, sides):
        return [_prism(cm.square(0, 0, self.length, self.w), [], 0, 3)]

    def shells(self, sides):
        # Two halves overlapping along the wall's length.
        a, b = self.length * 0.6, self.length * 0.4
        return [_prism(cm.square(0, 0, a, self.w), [], 0, 3), _prism(cm.square(b, 0, self.length, self.w), [], 0, 3)]


class SpiralTube(Part):
    """A tube of radius 8 whose wall is w, 5 mm tall, printed as a spiral
    (one shell, no infill, no covers)."""
    R, H = 8.0, 5.0
    settings = SPIRAL

    def __init__(self, w):
        self.w = w
        if w < THINNEST_WALL:
            # A spiral of one wall too thin to print lays nothing.
            self.refusal = "Nothing to print"

    def modeler(self, m):
        return m.difference(m.cylinder(self.R, self.H), m.cylinder(self.R - self.w, 3 * self.H, True))

    def model(self, sides):
        return ms.Difference(ms.cylinder(0, 0, self.R, 0, self.H, sides),
                             ms.cylinder(0, 0, self.R - self.w, -1, self.H + 1, sides))

    def _outlines(self, sides):
        return cm.polygon(0, 0, self.R, sides), cm.polygon(0, 0, self.R - self.w, sides)

    def mesh(self, sides):
        outer, hole = self._outlines(sides)
        return [_prism(outer, [hole], 0, self.H)]

    def shells(self, sides):
        outer, hole = self._outlines(sides)
        return [_prism(outer, [hole], 0, self.H / 2), _prism(outer, [hole], self.H / 2, self.H)]


class BesideABroken(Part):
    """Two blocks 10 x 10 x 20 mm, 5 mm apart, in one file: the first closed,
    the second broken as the row says."""
    round = False

    def modeler(self, m):
        return m.union(m.cube(10, 10, 20), moved(15, 0, 0, m.cube(10, 10, 20)))

    def model(self, sides):
        return ms.Union(*self.parts(sides))

    def parts(self, sides):
        return [ms.Box(0, 0, 0, 10, 10, 20), ms.Box(15, 0, 0, 25, 10, 20)]

    def mesh(self, sides):
        return [_prism(cm.square(0, 0, 10, 10), [], 0, 20), _prism(cm.square(15, 0, 25, 10), [], 0, 20)]

    def shells(self, sides):
        return self.mesh(sides)


class Bars(Part):
    """A T or an L of bars 'arm' mm wide, 8 mm tall: the T's bar 16 mm long
    with a stem 12 mm from its far side, the L's legs 16 mm from the corner
    out."""
    round = False
    L, H = 16.0, 8.0

    def __init__(self, kind, arm):
        self.kind, self.arm = kind, arm

    def _boxes(self):
        L, w = self.L, self.arm
        if self.kind == "T":
            return [(0, 12 - w, L, 12), (L / 2 - w / 2, 0, L / 2 + w / 2, 12 - w)]
        return [(0, 0, L, w), (0, w, w, L)]

    def _outline(self):
        L, w = self.L, self.arm
        if self.kind == "T":
            a, b = L / 2 - w / 2, L / 2 + w / 2
            return [(a, 0), (b, 0), (b, 12 - w), (L, 12 - w), (L, 12), (0, 12), (0, 12 - w), (a, 12 - w)]
        return [(0, 0), (L, 0), (L, w), (w, w), (w, L), (0, L)]

    def modeler(self, m):
        return m.union(*[moved(x0, y0, 0, m.cube(x1 - x0, y1 - y0, self.H)) for x0, y0, x1, y1 in self._boxes()])

    def model(self, sides):
        return ms.Prism(rects(self._boxes(), self.H).outlines, 0, self.H)

    def mesh(self, sides):
        return [_prism(self._outline(), [], 0, self.H)]

    def shells(self, sides):
        # The bars overlapping by half an arm where they meet.
        (x0, y0, x1, y1), (u0, v0, u1, v1) = self._boxes()
        if self.kind == "T":
            v1 += self.arm / 2
        else:
            v0 -= self.arm / 2
        return [_prism(cm.square(x0, y0, x1, y1), [], 0, self.H), _prism(cm.square(u0, v0, u1, v1), [], 0, self.H)]


class MixedBox(Box):
    """An open box 20 x 20 mm, 4 mm tall, its floor 1 mm and each wall of its
    own width (left, right, front, back)."""

    def __init__(self, walls):
        super().__init__(min(walls))
        self.walls = walls

    def _cavity(self):
        left, right, front, back = self.walls
        return left, front, self.S - right, self.S - back

    def modeler(self, m):
        x0, y0, x1, y1 = self._cavity()
        return m.difference(m.cube(self.S, self.S, self.H),
                            moved(x0, y0, self.FLOOR, m.cube(x1 - x0, y1 - y0, self.H)))

    def model(self, sides):
        return ms.Difference(ms.Box(0, 0, 0, self.S, self.S, self.H), ms.Box(*self._cavity()[:2], self.FLOOR,
                                                                            *self._cavity()[2:], self.H + 1))

    def mesh(self, sides):
        S, H, F = self.S, self.H, self.FLOOR
        outer, cavity = cm.square(0, 0, S, S), cm.square(*self._cavity())
        m = cm.Mesh()
        m.cap(outer, [], 0, False)
        m.wall(outer, 0, outer, H)
        m.cap(cavity, [], F, True)
        m.wall(cm.cw(cavity), F, cm.cw(cavity), H)
        m.cap(outer, [cavity], H, True)
        return [m]

    def shells(self, sides):
        S, H, F = self.S, self.H, self.FLOOR
        left, right, front, back = self.walls
        return [_prism(cm.square(0, 0, S, S), [], 0, F)] + [
            _prism(cm.square(*r), [], 0, H) for r in ((0, 0, left, S), (S - right, 0, S, S), (0, 0, S, front),
                                                      (0, S - back, S, S))]


class Column(Part):
    """A round column of diameter d standing alone, 5 mm tall."""
    H = 5.0

    def __init__(self, d):
        self.d = d

    def modeler(self, m):
        return m.cylinder(self.d / 2, self.H)

    def model(self, sides):
        return ms.cylinder(0, 0, self.d / 2, 0, self.H, sides)

    def mesh(self, sides):
        return [_prism(cm.polygon(0, 0, self.d / 2, sides), [], 0, self.H)]

    def shells(self, sides):
        # Two pieces overlapping over a fifth of the height.
        c = cm.polygon(0, 0, self.d / 2, sides)
        return [_prism(c, [], 0, 0.6 * self.H), _prism(c, [], 0.4 * self.H, self.H)]


class Revolution(Part):
    """A solid of revolution round the z axis written as CAD programs write
    it: rings of 'sides' corners at the profile's points (z, r), a point
    where r is 0; the model the same polygons (the disc where no sides are
    given)."""

    def profile(self, sides):
        raise NotImplementedError

    def model(self, sides):
        return ms.Revolved(0, 0, self.profile(sides or 192), sides)

    def _rings(self, profile, sides):
        m = cm.Mesh()
        for (z0, r0), (z1, r1) in zip(profile, profile[1:]):
            if r0 <= 0.0:
                m.apex(cm.polygon(0, 0, r1, sides), z1, (0, 0, z0), False)
            elif r1 <= 0.0:
                m.apex(cm.polygon(0, 0, r0, sides), z0, (0, 0, z1), True)
            else:
                m.wall(cm.polygon(0, 0, r0, sides), z0, cm.polygon(0, 0, r1, sides), z1)
        return m

    def mesh(self, sides):
        return [self._rings(self.profile(sides), sides)]

    def shells(self, sides):
        # The lower and the upper part, overlapping over two rings about the
        # middle, each closed by a flat face.
        profile = self.profile(sides)
        mid = len(profile) // 2
        lower, upper = profile[:mid + 2], profile[mid - 1:]
        out = []
        for part, z, up in ((lower, lower[-1], True), (upper, upper[0], False)):
            m = self._rings(part, sides)
            m.cap(cm.polygon(0, 0, z[1], sides), [], z[0], up)
            out.append(m)
        return out


class Sphere(Revolution):
    """A sphere of radius r standing on the bed; as a mesh, rings at equal
    steps of latitude, half as many as its sides."""

    def __init__(self, r):
        self.r = r

    def modeler(self, m):
        return moved(0, 0, self.r, m.sphere(self.r))

    def model(self, sides):
        if sides is None:
            return ms.Sphere(0, 0, self.r, self.r)
        return super().model(sides)

    def profile(self, sides):
        n = max(4, sides // 2)
        return [(self.r - self.r * math.cos(math.pi * i / n), self.r * math.sin(math.pi * i / n) if 0 < i < n else 0.0)
                for i in range(n + 1)]


class Torus(Part):
    """A torus round the z axis: its tube of radius r round a circle of
    radius R, lying on the bed; as a mesh, rings of 'sides' corners, the tube
    cut in half as many. The modeler has no torus: its solid is the mesh at
    192 sides."""
    R = 8.0

    def __init__(self, r):
        self.r = r

    def _tube(self, sides):
        n = max(8, sides // 2)
        return [(self.R + self.r * math.cos(-math.pi / 2 + 2 * math.pi * j / n),
                 self.r + self.r * math.sin(-math.pi / 2 + 2 * math.pi * j / n)) for j in range(n)]

    def modeler(self, m):
        v, t = self.mesh(192)[0].arrays()
        return m.polyhedron(np.float32(v), np.uint32(t))

    def model(self, sides):
        sides = sides or 192
        tube = self._tube(sides)
        half = len(tube) // 2
        outer = [(z, r) for r, z in tube[:half + 1]]
        inner = [(z, r) for r, z in reversed(tube[half:] + tube[:1])]
        return ms.Difference(ms.Revolved(0, 0, outer, sides), ms.Revolved(0, 0, inner, sides))

    def mesh(self, sides):
        tube = self._tube(sides)
        half = len(tube) // 2
        m = cm.Mesh()
        for j, (r0, z0) in enumerate(tube):
            r1, z1 = tube[(j + 1) % len(tube)]
            if j < half:
                m.wall(cm.polygon(0, 0, r0, sides), z0, cm.polygon(0, 0, r1, sides), z1)
            else:
                m.wall(cm.cw(cm.polygon(0, 0, r1, sides)), z1, cm.cw(cm.polygon(0, 0, r0, sides)), z0)
        return [m]

    def shells(self, sides):
        # The lower and the upper half, each reaching a ring of the tube past
        # its middle height and closed there by a flat ring.
        tube = self._tube(sides)
        n = len(tube)
        out = []
        for first, last, up in ((3 * n // 4 - 1, n + n // 4 + 1, True), (n // 4 - 1, 3 * n // 4 + 1, False)):
            part = [tube[j % n] for j in range(first, last + 1)]
            m = cm.Mesh()
            for (r0, z0), (r1, z1) in zip(part, part[1:]):
                if z1 >= z0:
                    m.wall(cm.polygon(0, 0, r0, sides), z0, cm.polygon(0, 0, r1, sides), z1)
                else:
                    m.wall(cm.cw(cm.polygon(0, 0, r1, sides)), z1, cm.cw(cm.polygon(0, 0, r0, sides)), z0)
            (ra, za), (rb, _) = part[0], part[-1]
            m.cap(cm.polygon(0, 0, max(ra, rb), sides), [cm.polygon(0, 0, min(ra, rb), sides)], za, up)
            out.append(m)
        return out


class HolesFacing(Part):
    """Two cubes of 8 mm, 'gap' apart along x; written "holes facing", each
    cube's face towards the other is left out (two holes facing each
    other)."""
    round = False
    S = 8.0
    WRITINGS = ("solid", "mesh", "shells", "holes facing")

    def __init__(self, gap):
        self.gap = gap

    def _xs(self):
        return (0.0, self.S), (self.S + self.gap, 2 * self.S + self.gap)

    def modeler(self, m):
        return m.union(*[moved(x0, 0, 0, m.cube(self.S, self.S, self.S)) for x0, _ in self._xs()])

    def model(self, sides):
        return ms.Union(*self.parts(sides))

    def parts(self, sides):
        return [ms.Box(x0, 0, 0, x1, self.S, self.S) for x0, x1 in self._xs()]

    def shells(self, sides):
        return [_prism(cm.square(x0, 0, x1, self.S), [], 0, self.S) for x0, x1 in self._xs()]

    def mesh(self, sides):
        return self.shells(sides)

    def holed(self):
        out = []
        for m, face in zip(self.mesh(None), (self.S, self.S + self.gap)):
            m.triangles = [t for t in m.triangles if any(abs(m.vertices[i][0] - face) > 1e-9 for i in t)]
            out.append(m)
        return out


def _prism(outer, holes, z0, z1):
    m = cm.Mesh()
    m.prism(outer, holes, z0, z1)
    return m


# ---- what should not change a print ------------------------------------------

# A part moved in the scene (mm; whole cells of the measures' rasters), and
# how far the second part stands from it.
MOVE = (60.0, 35.0)
BESIDE_GAP = 0.3
# The writings of a part that should print as another writing of it: the
# part moved, turned by 90 degrees about the z axis, with loose triangles
# round it (2 mm out, one on each side), beside a second part (a block 4 mm
# wide, BESIDE_GAP away), and its mesh turned inside out.
INVARIANTS = ("moved", "turned", "loose triangles", f"beside a block {BESIDE_GAP} mm away", "inside out")


def _mapped(meshes, point=None, flip=False):
    """The meshes with every corner mapped by 'point' ((x, y, z) to (x, y,
    z)), each triangle turned the other way with 'flip'."""
    out = []
    for m in meshes:
        n = cm.Mesh()
        for t in m.triangles:
            corners = tuple(n.vertex(*(point(*m.vertices[i]) if point else m.vertices[i])) for i in t)
            n.triangles.append((corners[0], corners[2], corners[1]) if flip else corners)
        out.append(n)
    return out


def _loose_triangles(box, out=2.0):
    """Four triangles standing on their own round a box (x0, y0, z0, x1, y1,
    z1), 'out' mm from each side, in its middle half of height: they enclose
    nothing, and the box of the whole keeps its middle."""
    x0, y0, z0, x1, y1, z1 = box
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    za, zb = z0 + 0.25 * (z1 - z0), z0 + 0.75 * (z1 - z0)
    out_triangles = []
    for x, y, along_x in ((x0 - out, cy, False), (x1 + out, cy, False), (cx, y0 - out, True), (cx, y1 + out, True)):
        m = cm.Mesh()
        ends = [(x - 1.5, y), (x + 1.5, y)] if along_x else [(x, y - 1.5), (x, y + 1.5)]
        m.triangles.append((m.vertex(*ends[0], za), m.vertex(*ends[1], za), m.vertex(x, y, zb)))
        out_triangles.append(m)
    return out_triangles


class Shifted2D:
    """A section moved by (dx, dy) mm, whole cells of any grid it is measured
    on."""

    def __init__(self, shape, dx, dy):
        self.shape, self.dx, self.dy = shape, dx, dy
        b = shape.box
        self.box = (b[0] + dx, b[1] + dy, b[2] + dx, b[3] + dy)
        self.key = ("shifted", dx, dy, shape.key)

    def distance(self, grid, reach):
        di, dj = round(self.dx / grid.cell), round(self.dy / grid.cell)
        assert abs(di * grid.cell - self.dx) < 1e-9 and abs(dj * grid.cell - self.dy) < 1e-9
        return self.shape.distance(ms.Grid(grid.i0 - di, grid.j0 - dj, grid.ni, grid.nj, grid.cell), reach)


class Turned2D:
    """A section turned by 90 degrees about the origin: (x, y) to (-y, x)."""

    def __init__(self, shape):
        self.shape = shape
        x0, y0, x1, y1 = shape.box
        self.box = (-y1, x0, -y0, x1)
        self.key = ("turned", shape.key)

    def distance(self, grid, reach):
        # The cell (i, j) is the turned shape's where the cell (j, -i - 1) is
        # the shape's.
        turned = ms.Grid(grid.j0, -(grid.i0 + grid.ni), grid.nj, grid.ni, grid.cell)
        return self.shape.distance(turned, reach)[::-1, :].T


class Placed(ms.Solid):
    """A solid turned by 90 degrees about the z axis ('turned'), then moved
    by (dx, dy)."""

    def __init__(self, solid, dx=0.0, dy=0.0, turned=False):
        self.solid, self.dx, self.dy, self.turned = solid, dx, dy, turned
        x0, y0, z0, x1, y1, z1 = solid.box
        if turned:
            x0, y0, x1, y1 = -y1, x0, -y0, x1
        self.box = (x0 + dx, y0 + dy, z0, x1 + dx, y1 + dy, z1)

    def section(self, z):
        shape = self.solid.section(z)
        if shape is None:
            return None
        if self.turned:
            shape = Turned2D(shape)
        return Shifted2D(shape, self.dx, self.dy) if self.dx or self.dy else shape


TURN = np.array([[0, -1, 0, 0], [1, 0, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]], np.float32)


# ---- the rows -------------------------------------------------------------------

def families():
    """{family: [(parameters, Part)]} of the whole sweep."""
    F = {
        "pegs on a pad with a disc": [(f"d {d}", Pegs(d)) for d in (0.3, 0.5, 0.7, 1.0, 1.2, 1.5)],
        "hourglass": [(f"waist {waist} half {half}", Hourglass(waist, half)) for half in (10, 4)
                      for waist in (0.3, 0.6, 0.9, 1.2)],
        "cone on its tip": [(f"r {r} h {h}", ConeOnTip(r, h)) for r, h in ((10, 20), (5, 5), (2, 6))],
        "ring": [(f"wall {w}", Ring(w)) for w in (0.8, 0.94, 1.2, 1.5, 1.8)],
        "ring with bosses": [(f"wall {w}", Ring(w, True)) for w in (0.8, 0.94, 1.2, 1.5, 1.8)],
        "eccentric ring": [(f"wall {w0}-{w1}", EccentricRing(w0, w1)) for w0, w1 in ((0.8, 1.2), (0.8, 1.6))],
        "ring with a thick stretch": [(f"wall {w} and {round(w + extra, 2)}", SteppedRing(w, extra))
                                      for w, extra in ((0.9, 0.9), (0.9, 0.5))],
        "box": [(f"wall {w}", Box(w)) for w in (0.8, 0.94, 1.2, 1.5, 1.8)],
        "box with a corner post": [(f"wall {w}", Box(w, "post")) for w in (0.8, 0.94, 1.2, 1.5, 1.8)],
        "box with screw bosses": [(f"wall {w}", Box(w, "bosses")) for w in (0.8, 0.94, 1.2, 1.5, 1.8)],
        "box with mixed walls": [("walls " + "/".join(str(w) for w in walls), MixedBox(walls))
                                 for walls in ((0.6, 0.9, 1.2, 1.8), (0.8, 1.0, 1.6, 2.4))],
        "short lone wall": [(f"w {w} length {k} w", LoneWall(w, round(k * w, 3))) for w in (0.4, 0.5, 0.6, 0.7, 0.8)
                            for k in (1, 2, 3)],
        "T shape": [(f"arm {w}", Bars("T", w)) for w in (0.6, 1.0, 2.0, 4.0)],
        "L shape": [(f"arm {w}", Bars("L", w)) for w in (0.6, 1.0, 2.0, 4.0)],
        "lone column": [(f"d {d}", Column(d)) for d in (0.4, 0.6, 0.8, 1.2, 2.0, 4.0)],
        "spiral tube": [(f"wall {w}", SpiralTube(w)) for w in (0.34, 0.44, 0.54, 0.64, 0.74, 0.84)],
        "sphere": [(f"r {r}", Sphere(r)) for r in (3, 8)],
        "torus": [(f"tube {r}", Torus(r)) for r in (1.5, 3)],
        "two cubes with holes facing": [(f"gap {g}", HolesFacing(g)) for g in (0.3, 0.5, 0.6, 1, 1.5, 5, 8)],
    }
    return F


BROKEN = ("missing triangle", "flipped triangle", "facet twice", "T-junction")


def row_name(shape, parameters, tessellation):
    return f"{shape}; {parameters}; {tessellation}"


def writings(shape, parameters, part):
    """The writings a family's member is printed in."""
    out = getattr(part, "WRITINGS", None) or (ROUND if part.round else FLAT)
    if SAMPLE_PARAMETERS.get(shape) == parameters:
        out = out + INVARIANTS
    return out


def rows():
    """{name: (shape, parameters, tessellation, Print)} of the whole sweep, in
    order."""
    out = {}
    for shape, members in families().items():
        for parameters, part in members:
            for tessellation in writings(shape, parameters, part):
                out[row_name(shape, parameters, tessellation)] = (shape, parameters, tessellation,
                                                                  job(part, tessellation))
    beside = BesideABroken()
    for defect in BROKEN:
        out[row_name("closed block beside a broken one", "10 x 10 x 20", defect)] = (
            "closed block beside a broken one", "10 x 10 x 20", defect, job(beside, defect, only_last=True))
    return out


# One parameter of each family for CI: where a rule changes kind or a
# fault was seen. These members are also printed in the INVARIANTS' writings.
SAMPLE_PARAMETERS = {
    "pegs on a pad with a disc": "d 1.0", "hourglass": "waist 0.6 half 10", "cone on its tip": "r 5 h 5",
    "ring": "wall 0.94", "ring with bosses": "wall 1.2", "eccentric ring": "wall 0.8-1.6",
    "ring with a thick stretch": "wall 0.9 and 1.8", "box": "wall 0.8", "box with a corner post": "wall 0.94",
    "box with screw bosses": "wall 1.2", "box with mixed walls": "walls 0.6/0.9/1.2/1.8",
    "short lone wall": "w 0.5 length 2 w", "T shape": "arm 0.6", "L shape": "arm 0.6", "lone column": "d 1.2",
    "spiral tube": "wall 0.44", "sphere": "r 8", "torus": "tube 3", "two cubes with holes facing": "gap 0.3",
}


def _sample():
    """The rows CI runs: of each family's sample member, the solid, the mesh
    (at 48 sides), the shells, one defect and one of the INVARIANTS' writings
    (taken in turn, family by family), and the closed block beside each
    broken one."""
    every = rows()
    out = []
    for n, (shape, parameters) in enumerate(SAMPLE_PARAMETERS.items()):
        round_part = row_name(shape, parameters, "mesh 48") in every
        picks = ["solid", "mesh 48" if round_part else "mesh", "shells", BROKEN[n % len(BROKEN)],
                 INVARIANTS[n % len(INVARIANTS)]]
        out += [row_name(shape, parameters, t) for t in picks if row_name(shape, parameters, t) in every]
    return out + [row_name("closed block beside a broken one", "10 x 10 x 20", defect) for defect in BROKEN]


def job(part, tessellation, only_last=False):
    """The print of a part in one writing. A broken writing breaks the one
    shell (or with 'only_last', the last of the pieces). The print knows the
    writing it should print as ('reference', None for none) and how to set
    its footprint in that writing's place ('footprint': the solid it was
    placed by, the part's model, the way back to it, the solids beside it)."""
    invariant = tessellation in INVARIANTS
    if tessellation == "solid" or tessellation in ("moved", "turned", f"beside a block {BESIDE_GAP} mm away"):
        sides = None
    elif tessellation.startswith("mesh "):
        sides = int(tessellation.split()[1])
    else:
        sides = DEFECT_SIDES
    model_sides = sides if part.round else None
    flat_mesh = "mesh 48" if part.round else "mesh"

    def base_parts():
        return part.parts(model_sides)

    def meshes():
        if tessellation == "shells":
            return part.shells(sides)
        if tessellation == "holes facing":
            return part.holed()
        pieces = part.mesh(sides)
        if tessellation in DEFECTS:
            k = len(pieces) - 1 if only_last else 0
            pieces[k] = DEFECTS[tessellation](pieces[k])
        if tessellation == "inside out":
            pieces = _mapped(pieces, flip=True)
        if tessellation == "loose triangles":
            pieces = pieces + _loose_triangles(part.model(model_sides).box)
        return pieces

    def neighbour():
        x0, y0, z0, x1, y1, z1 = part.model(None).box
        return ms.Box(x1 + BESIDE_GAP, y0, z0, x1 + BESIDE_GAP + 4.0, y1, z1)

    def build(m):
        if tessellation == "moved":
            return moved(*MOVE, 0, part.modeler(m))
        if tessellation == "turned":
            return TURN @ part.modeler(m)
        if tessellation.startswith("beside a block"):
            b = neighbour().box
            return m.union(part.modeler(m), moved(b[0], b[1], b[2], m.cube(b[3] - b[0], b[4] - b[1], b[5] - b[2])))
        if sides is None:
            return part.modeler(m)
        cm.write_stl("part.stl", meshes())
        return m.load("part.stl")

    def placed():
        """The solid the print is made of, and its pieces that stand apart
        (or None)."""
        model, pieces = part.model(model_sides), base_parts()
        if tessellation in ("moved", "turned"):
            dx, dy = MOVE if tessellation == "moved" else (0.0, 0.0)
            turned = tessellation == "turned"
            return (Placed(model, dx, dy, turned),
                    [Placed(p, dx, dy, turned) for p in pieces] if pieces else None)
        if tessellation.startswith("beside a block"):
            return ms.Union(model, neighbour()), (pieces or [model]) + [neighbour()]
        return model, pieces

    def footprint():
        undo = None
        if tessellation == "moved":
            undo = lambda x, y: (x - MOVE[0], y - MOVE[1])  # noqa: E731
        elif tessellation == "turned":
            undo = lambda x, y: (y, -x)  # noqa: E731
        others = [neighbour()] if tessellation.startswith("beside a block") else []
        return placed()[0], part.model(model_sides), undo, others

    made = Job(build, lambda: sum(p.volume() for p in part.mesh(192 if part.round else DEFECT_SIDES)),
               part.settings, model=lambda: placed()[0],
               parts=(lambda: placed()[1]) if placed()[1] else None, bounds=part.bounds)
    made.refusal = part.refusal
    made.footprint = footprint
    if tessellation == "solid" or tessellation in DEFECTS:
        made.reference = None
    elif tessellation in ("loose triangles", "inside out"):
        made.reference = flat_mesh
    else:
        made.reference = "solid"
    if invariant and tessellation.startswith("beside a block"):
        # The block beside adds its own volume.
        volume = made._volume
        made._volume = lambda: volume() + 4.0 * (neighbour().box[4] - neighbour().box[1]) * (
            neighbour().box[5] - neighbour().box[2])
    return made


class Job(Print):
    """A print whose volume is worked out when asked (from the part's mesh
    at 192 sides); 'refusal' the start of the refusal it should get, if
    any."""
    refusal = None
    reference = None
    footprint = None

    def __init__(self, build, volume, *args, **kwargs):
        super().__init__(build, 0.0, *args, **kwargs)
        self._volume = volume

    @property
    def volume(self):
        return self._volume()

    @volume.setter
    def volume(self, value):
        pass


SAMPLE = _sample()
