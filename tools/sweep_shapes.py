"""The shapes of the sweep (tools/sweep.py): families of parts over their
parameters, each printed from the modeler's own solid and from STL files the
way CAD programs write them (python/tests/cad_meshes.py), each set against
its model (python/tests/model_solids.py) with the print ledger's figures and
bounds.

A family's part knows its modeler solid, its model (round sections as discs,
or as the polygons a mesh of so many sides writes), one closed shell of it at
a number of sides, and the same part as several closed shells. A row is a
part in one writing (`TESSELLATIONS`): the modeler's solid; one shell at 24,
48, 96 or 192 sides (a part without round sections is written once, "mesh");
several shells in one STL; or one shell (at 48 sides) with a triangle
missing, a triangle flipped, a facet written twice or a T-junction. The last
family puts a closed part and a broken one side by side in one file.

`rows()` names every row of the whole sweep, `SAMPLE` the rows CI runs: one
member of every family as the modeler's solid, at 48 and 96 sides (the parts
without round sections as the solid and the mesh), as several shells and with
each defect; and the closed part beside a broken one.
"""
import math

import numpy as np

import cad_meshes as cm
import model_solids as ms
from ledger_prints import ON_POSTS_TOO_THIN, Print, moved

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


def _prism(outer, holes, z0, z1):
    m = cm.Mesh()
    m.prism(outer, holes, z0, z1)
    return m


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
        "short lone wall": [(f"w {w} length {k} w", LoneWall(w, round(k * w, 3))) for w in (0.4, 0.5, 0.6, 0.7, 0.8)
                            for k in (1, 2, 3)],
        "spiral tube": [(f"wall {w}", SpiralTube(w)) for w in (0.34, 0.44, 0.54, 0.64, 0.74, 0.84)],
    }
    return F


BROKEN = ("missing triangle", "flipped triangle", "facet twice", "T-junction")


def row_name(shape, parameters, tessellation):
    return f"{shape}; {parameters}; {tessellation}"


def rows():
    """{name: (shape, parameters, tessellation, Print)} of the whole sweep, in
    order."""
    out = {}
    for shape, members in families().items():
        for parameters, part in members:
            for tessellation in (ROUND if part.round else FLAT):
                out[row_name(shape, parameters, tessellation)] = (shape, parameters, tessellation,
                                                                  job(part, tessellation))
    beside = BesideABroken()
    for defect in BROKEN:
        out[row_name("closed block beside a broken one", "10 x 10 x 20", defect)] = (
            "closed block beside a broken one", "10 x 10 x 20", defect, job(beside, defect, only_last=True))
    return out


# One parameter of each family for CI: where a rule changes kind or a
# fault was seen.
SAMPLE_PARAMETERS = {
    "pegs on a pad with a disc": "d 1.0", "hourglass": "waist 0.6 half 10", "cone on its tip": "r 5 h 5",
    "ring": "wall 0.94", "ring with bosses": "wall 1.2", "eccentric ring": "wall 0.8-1.6",
    "ring with a thick stretch": "wall 0.9 and 1.8", "box": "wall 0.8", "box with a corner post": "wall 0.94",
    "box with screw bosses": "wall 1.2", "short lone wall": "w 0.5 length 2 w", "spiral tube": "wall 0.44",
}
SAMPLE = [row_name(shape, parameters, t) for shape, parameters in SAMPLE_PARAMETERS.items()
          for t in (("solid", "mesh 48", "mesh 96") if shape != "short lone wall" else ("solid", "mesh")) +
          ("shells",) + BROKEN] + \
         [row_name("closed block beside a broken one", "10 x 10 x 20", defect) for defect in BROKEN]


def job(part, tessellation, only_last=False):
    """The print of a part in one writing. A broken writing breaks the one
    shell (or with 'only_last', the last of the pieces)."""
    if tessellation == "solid":
        sides = None
    elif tessellation == "mesh":
        sides = DEFECT_SIDES
    elif tessellation.startswith("mesh "):
        sides = int(tessellation.split()[1])
    else:
        sides = DEFECT_SIDES
    model_sides = sides if part.round else None

    def meshes():
        if tessellation == "shells":
            return part.shells(sides)
        pieces = part.mesh(sides)
        if tessellation in DEFECTS:
            k = len(pieces) - 1 if only_last else 0
            pieces[k] = DEFECTS[tessellation](pieces[k])
        return pieces

    def build(m):
        if sides is None:
            return part.modeler(m)
        cm.write_stl("part.stl", meshes())
        return m.load("part.stl")

    made = Job(build, lambda: sum(p.volume() for p in part.mesh(192 if part.round else DEFECT_SIDES)),
               part.settings, model=lambda: part.model(model_sides),
               parts=(lambda: part.parts(model_sides)) if part.parts(model_sides) else None, bounds=part.bounds)
    made.refusal = part.refusal
    return made


class Job(Print):
    """A print whose volume is worked out when asked (from the part's mesh
    at 192 sides); 'refusal' the start of the refusal it should get, if
    any."""
    refusal = None

    def __init__(self, build, volume, *args, **kwargs):
        super().__init__(build, 0.0, *args, **kwargs)
        self._volume = volume

    @property
    def volume(self):
        return self._volume()

    @volume.setter
    def volume(self, value):
        pass
