"""Rounded parts laid with lines a 0.4 mm nozzle lays well, on the Generic
printer at 0.2 mm layers, 2 shells, no brim: a torus lying on the bed (ring
radius 11.4 mm, tube radius 2.85 mm) and a sphere of radius 6 mm, as meshes
(the torus of 60 x 24 quads, 2,880 facets; the sphere of 36 sides by 18
rings, 1,224 facets) and as modeler solids (the modeler's sphere; the torus,
which the modeler has no primitive for, as a stack of rings one layer tall,
each the difference of two of its cylinders).

The cover of a sloping side is a narrow band along the walls. Laid as one
line along its middle it made whole rings of lines twice and half the
nozzle's width on some layers (before: the torus mesh 1.29 % of its line
length under 0.3 mm and 2.26 % over 0.6 mm at 100 % infill; the sphere 0.23
% and 0.37 %). A ring too wide for one line is laid as lines side by side,
one too narrow goes to the loops beside it where it lies between loops (a
thin torus's cover), else to the infill beside it.

- Of the line length, no more than 0.5 % under 0.3 mm and no more than 0.5 %
  over 0.6 mm.
- At 100 % infill every layer lays its section (0.9-1.1 of the section's
  area times the layer height): what goes to the infill is laid.

The same holds for the part moved by (37.3, 11.1) mm and turned by 90
degrees, which lays the same plastic on every layer, and for meshes of 24 to
192 sides. The CI runs the four parts at
100 % infill, the torus mesh at 20 % infill (the printer's own) and one moved, turned and
retessellated sample, and a thin torus at 24 sides and 20 % infill;
ZZ_ROUND_PARTS_ALL=1 runs every part at both infills, moved and turned, and
at 24, 48, 96 and 192 sides, the thin torus at 24, 48 and 96. One child interpreter (a
scratch HOME) slices them and reports as JSON."""
import os
import textwrap

import pytest

from test_application import run_cases

ALL = os.environ.get("ZZ_ROUND_PARTS_ALL") == "1"
PARTS = ("torus mesh", "sphere mesh", "torus solid", "sphere solid")
MESHES = ("torus mesh", "sphere mesh")
SIDES = (24, 48, 96, 192)

if ALL:
    CASES = tuple((part, infill, "as built", None) for part in PARTS for infill in (20, 100))
    CASES += tuple((part, infill, "moved and turned", None) for part in PARTS for infill in (20, 100))
    CASES += tuple((part, infill, "as built", sides) for part in MESHES for infill in (20, 100)
                   for sides in SIDES)
else:
    CASES = tuple((part, 100, "as built", None) for part in PARTS)
    CASES += (("torus mesh", 20, "as built", None), ("sphere mesh", 100, "moved and turned", None),
              ("torus mesh", 100, "as built", 48), ("torus mesh", 100, "moved and turned", 48))

# A thin torus lying on the bed (ring radius 8 mm, tube radius 1.5 mm, as a
# mesh of 'sides' x sides / 2 quads), at 20 % infill: between its inner and
# outer loops a ring of cover narrower than 0.75 lines is left on many
# layers.
THIN = (("thin torus mesh", 20, "as built", 24),)
if ALL:
    THIN = tuple(("thin torus mesh", infill, "as built", sides) for infill in (20, 100) for sides in (24, 48, 96))
CASES += THIN

CHILD = textwrap.dedent(
    r"""
    import math
    import numpy as np
    import zizadovi.modeler as m
    from gcode_safety import GCodeFile, check
    from print_figures import fed_widths, plastic_per_layer
    from thin_shapes import generic_slicer, moved, sliced

    R_RING, R_TUBE, R_SPHERE, H = 11.4, 2.85, 6.0, 0.2
    THIN_RING, THIN_TUBE = 8.0, 1.5

    def torus_mesh(sides, tube, ring=R_RING, radius=R_TUBE):
        v, t = [], []
        for i in range(sides):
            a = 2 * math.pi * i / sides
            for j in range(tube):
                b = 2 * math.pi * j / tube
                r = ring + radius * math.cos(b)
                v.append([r * math.cos(a), r * math.sin(a), radius + radius * math.sin(b)])
        for i in range(sides):
            for j in range(tube):
                a, b = i * tube + j, ((i + 1) % sides) * tube + j
                c, d = ((i + 1) % sides) * tube + (j + 1) % tube, i * tube + (j + 1) % tube
                t += [[a, b, c], [a, c, d]]
        return np.float32(v), np.uint32(t)

    def sphere_mesh(sides, rings):
        r = R_SPHERE
        v = [[0.0, 0.0, 0.0]]
        for k in range(1, rings):
            p = math.pi * k / rings
            v += [[r * math.sin(p) * math.cos(2 * math.pi * i / sides), r * math.sin(p) * math.sin(2 * math.pi * i / sides),
                   r - r * math.cos(p)] for i in range(sides)]
        v.append([0.0, 0.0, 2 * r])
        at = lambda k, i: 1 + (k - 1) * sides + i % sides
        t = [[0, at(1, i + 1), at(1, i)] for i in range(sides)]
        for k in range(1, rings - 1):
            for i in range(sides):
                t += [[at(k, i), at(k, i + 1), at(k + 1, i + 1)], [at(k, i), at(k + 1, i + 1), at(k + 1, i)]]
        t += [[len(v) - 1, at(rings - 1, i), at(rings - 1, i + 1)] for i in range(sides)]
        return np.float32(v), np.uint32(t)

    def mesh_section(v, t, z):
        # The area of the mesh's section at height z: each facet the plane
        # crosses gives a segment, oriented by the facet's normal.
        p = v[t].astype(float)
        d = p[:, :, 2] - z
        n = np.cross(p[:, 1] - p[:, 0], p[:, 2] - p[:, 0])
        hits, points = [], []
        for a, b in ((0, 1), (1, 2), (2, 0)):
            cut = (d[:, a] < 0) != (d[:, b] < 0)
            s = np.where(cut, d[:, a] / np.where(cut, d[:, a] - d[:, b], 1.0), 0.0)
            hits.append(cut)
            points.append(p[:, a] + s[:, None] * (p[:, b] - p[:, a]))
        hits, points = np.stack(hits, 1), np.stack(points, 1)
        two = hits.sum(1) == 2
        pick = np.argsort(~hits[two], axis=1, kind='stable')[:, :2]
        rows = np.arange(int(two.sum()))
        a, b = points[two][rows, pick[:, 0]], points[two][rows, pick[:, 1]]
        flip = (b - a)[:, 1] * n[two][:, 0] - (b - a)[:, 0] * n[two][:, 1] < 0
        a, b = np.where(flip[:, None], b, a), np.where(flip[:, None], a, b)
        return float(((a[:, 0] * b[:, 1] - b[:, 0] * a[:, 1]) / 2).sum())

    def torus_section(z):
        a = math.sqrt(max(R_TUBE ** 2 - (z - R_TUBE) ** 2, 0.0))
        return 4 * math.pi * R_RING * a

    def sphere_section(z):
        return math.pi * max(R_SPHERE ** 2 - (z - R_SPHERE) ** 2, 0.0)

    def turned(shape):
        # Moved by (37.3, 11.1) mm and turned by 90 degrees about z.
        return np.array([[0, -1, 0, 37.3], [1, 0, 0, 11.1], [0, 0, 1, 0], [0, 0, 0, 1]], np.float32) @ shape

    def build(part, sides):
        if part == 'thin torus mesh':
            v, t = torus_mesh(sides, sides // 2, THIN_RING, THIN_TUBE)
            return m.polyhedron(v, t), lambda z: mesh_section(v, t, z), len(t)
        if part == 'torus mesh':
            v, t = torus_mesh(sides or 60, max(8, sides // 2) if sides else 24)
            return m.polyhedron(v, t), lambda z: mesh_section(v, t, z), len(t)
        if part == 'sphere mesh':
            v, t = sphere_mesh(sides or 36, max(4, sides // 2) if sides else 18)
            return m.polyhedron(v, t), lambda z: mesh_section(v, t, z), len(t)
        if part == 'sphere solid':
            return moved(0, 0, R_SPHERE, m.sphere(R_SPHERE)), sphere_section, 0
        rings = []
        for j in range(int(round(2 * R_TUBE / H))):
            a = math.sqrt(max(R_TUBE ** 2 - ((j + 0.5) * H - R_TUBE) ** 2, 0.0))
            rings.append(moved(0, 0, j * H, m.difference(m.cylinder(R_RING + a, H), m.cylinder(R_RING - a, 1.0, True))))
        return m.union(*rings), torus_section, 0

    R = {}
    f = generic_slicer(s)
    for part, infill, placing, sides in CASES:
        f.set_setting_value("infill_percentage_0", infill)
        shape, section, facets = build(part, sides)
        if placing != 'as built':
            shape = turned(shape)
        name = '; '.join(map(str, (part, infill, placing, sides)))
        written, told = sliced(s, f, shape, 'part_%d' % len(R))
        g = GCodeFile(written)
        _, w, n, _ = fed_widths(g)
        per = plastic_per_layer(g)
        ratios = {}
        for layer, laid in per.items():
            area = section((layer + 0.5) * H)
            if area > 1.0:
                ratios[str(layer)] = laid / (area * H)
        R[name] = {'safe': check(g), 'told': told, 'facets': facets,
                   'under': float(n[w < 0.3].sum() / n.sum()), 'over': float(n[w > 0.6].sum() / n.sum()),
                   'under_clearly': float(n[w < 0.295].sum() / n.sum()),
                   'ratios': ratios}
    del f
    s.Application.dispose()
    report(**R)
    """
)


def case_name(case):
    return "; ".join(map(str, case))


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    return run_cases(tmp_path_factory.mktemp("round_parts"), CHILD.replace("CASES", repr(CASES), 1))


@pytest.mark.parametrize("case", [c for c in CASES if c not in THIN], ids=case_name)
def test_a_round_part_gets_no_whole_ring_of_lines_far_from_the_nozzle_width(seen, case):
    got = seen[case_name(case)]
    assert got["safe"] == [] and got["told"] == [], got
    if case[3] is None and case[0].endswith("mesh"):
        assert 1000 <= got["facets"] <= 3000, got["facets"]
    assert got["under"] <= 0.005, got["under"]
    assert got["over"] <= 0.005, got["over"]


@pytest.mark.parametrize("case", [c for c in CASES if c[1] == 100 and c not in THIN], ids=case_name)
def test_a_round_part_lays_its_section_on_every_layer(seen, case):
    ratios = seen[case_name(case)]["ratios"]
    assert len(ratios) >= 25, ratios
    off = {layer: round(r, 3) for layer, r in ratios.items() if not 0.9 <= r <= 1.1}
    assert off == {}, off


MOVED = [c for c in CASES if c[2] == "moved and turned" and (c[0], c[1], "as built", c[3]) in CASES]


@pytest.mark.parametrize("case", MOVED, ids=case_name)
def test_a_round_part_moved_and_turned_is_laid_alike(seen, case):
    # The same layers with the same plastic (within 1 %) and the same share
    # of lines far from the nozzle's width (within 0.1 % of the length).
    moved, built = seen[case_name(case)], seen[case_name((case[0], case[1], "as built", case[3]))]
    assert sorted(moved["ratios"]) == sorted(built["ratios"])
    off = {layer: (round(r, 3), round(built["ratios"][layer], 3)) for layer, r in moved["ratios"].items()
           if abs(r - built["ratios"][layer]) > 0.01}
    assert off == {}, off
    assert abs(moved["under"] - built["under"]) <= 0.001 and abs(moved["over"] - built["over"]) <= 0.001


@pytest.mark.parametrize("case", THIN, ids=case_name)
def test_a_ring_of_cover_too_narrow_for_a_line_between_loops_goes_to_them(seen, case):
    # The thin torus's layers within a cover thickness (1.2 mm, 6 layers) of
    # its bottom or its top are cover whole: between its loops a ring of
    # cover 0.2-0.3 mm wide, which the loops beside it take, each widened by
    # half its width. Those layers lay their section, at 20 % infill too
    # (before: the ring went to the sparse infill, layers 0.918-0.967 of
    # it), with no line under 0.3 mm. (Its top, a ring 0.75 mm wide at 24
    # sides, is one line along its middle: lines over 0.6 mm are not held
    # here; nor lines of 0.3 mm less a rounding, two sharing a ring 0.6 mm
    # wide in its middle layer at 100 % infill.)
    got = seen[case_name(case)]
    assert got["safe"] == [] and got["told"] == [], got
    assert got["under_clearly"] <= 0.005, got["under_clearly"]
    cover = {layer: round(r, 3) for layer, r in got["ratios"].items() if int(layer) <= 5 or 9 <= int(layer) <= 13}
    assert len(cover) == 11, got["ratios"]
    assert all(0.97 <= r <= 1.03 for r in cover.values()), cover
