"""Walls whose loops leave a strip too narrow for a line of its own, next to a
spot thick enough for another ring, on the Generic printer (0.4 mm nozzle) at
0.2 mm layers, 2 shells, no brim; with scarf joints off and on.

- A 20 mm square box 3 mm tall, open at both ends, with walls of 0.82-0.96
  and 1.60-1.76 mm and a 3 x 3 mm post in one inner corner (the post takes
  the shells the walls have no room for);
- a ring of outer radius 10 mm with a 0.9 mm wall, 1.8 mm thick over an
  eighth of its turn; an eccentric ring with walls of 0.80-1.60 mm (both
  meshes of 256 sides);
- a tube of outer radius 5 mm with a 0.9 mm wall and a 20 mm square tube of
  0.9 mm walls.

Each lays the plastic of its model (0.97-1.03) and leaves no slit over
0.05 mm open across its walls on a middle layer. A scarf's ramp and its
overlap lie over the same stretch: their widths add up there.

One child interpreter per setting of the scarf joints (a scratch HOME)
slices them all and reports as JSON."""
import textwrap

import pytest

from conftest import REPO
from test_application import run_cases

BOX_WALLS = tuple(round(0.82 + 0.02 * k, 2) for k in range(8)) + tuple(round(1.60 + 0.02 * k, 2) for k in range(9))
SHAPES = tuple(f"box {w}" for w in BOX_WALLS) + ("ring with a thick stretch", "eccentric ring", "tube r5",
                                                   "square tube")

CASES = textwrap.dedent(
    r"""
    import math, os
    import numpy as np
    import zizadovi.modeler as m
    from gcode_safety import GCodeFile, check
    from print_figures import plastic
    from thin_shapes import Layers, Part, generic_slicer, sliced

    H, N = 3.0, 256
    f = generic_slicer(s)
    f.set_setting_value("gen_scarf_joints", SCARF)

    def moved(x, y, z, shape):
        return np.array([[1, 0, 0, x], [0, 1, 0, y], [0, 0, 1, z], [0, 0, 0, 1]], np.float32) @ shape

    def polar(r, a):
        return (r * math.cos(a), r * math.sin(a))

    def eccentric_inner(a):
        # Where the ray at angle a from the origin meets the inner circle,
        # of radius 8.8 round (0.4, 0): walls of 0.8 to 1.6 mm.
        b = 0.4 * math.cos(a)
        return b + math.sqrt(b * b - 0.16 + 8.8 ** 2)

    def stretch_inner(a):
        # A 0.9 mm wall, 1.8 mm over the first eighth of the turn.
        return 8.2 if a % (2 * math.pi) < 2 * math.pi / 8 else 9.1

    def ring(inner, steps=()):
        # Quads between the outer circle of radius 10 and the inner
        # boundary; where the inner radius steps, the thicker quad holds the
        # thinner one's corner too (they meet edge to edge).
        pieces = []
        for k in range(N):
            a0, a1 = 2 * math.pi * k / N, 2 * math.pi * (k + 1) / N
            r0, r1 = inner((a0 + a1) / 2), inner((a0 + a1) / 2)
            if inner is eccentric_inner:
                r0, r1 = inner(a0), inner(a1)
            q = [polar(10, a0), polar(10, a1), polar(r1, a1), polar(r0, a0)]
            if k == N // 8 - 1:
                q = [polar(10, a0), polar(10, a1), polar(9.1, a1), polar(r1, a1), polar(r0, a0)]
            if k == 0 and inner is stretch_inner:
                q = [polar(10, a0), polar(10, a1), polar(r1, a1), polar(r0, a0), polar(9.1, a0)]
            if inner is eccentric_inner:
                q = [polar(10, a0), polar(10, a1), polar(r1, a1), polar(r0, a0)]
            pieces.append(q)
        return Part(pieces, H)

    def square_tube(w):
        return m.difference(m.cube(20, 20, H), moved(w, w, -1, m.cube(20 - 2 * w, 20 - 2 * w, H + 2)))

    def covered_runs(L, layer, xs, ys):
        # The longest run (mm) of the points, 0.0025 mm apart, no line covers.
        run = best = 0
        for h in L.covered(layer, xs, ys):
            run = 0 if h else run + 1
            best = max(best, run)
        return best * 0.0025

    def merged(L):
        # Moves of a layer over the same stretch (a scarf's ramp and its
        # overlap) count as one line as wide as both.
        for d in L.layers.values():
            same = {}
            for i, key in enumerate(zip(*(np.round(d[k], 4) for k in ('x0', 'y0', 'x1', 'y1')))):
                same.setdefault(key, []).append(i)
            w = d['w'].copy()
            for picks in same.values():
                if len(picks) > 1:
                    w[picks] = d['w'][picks].sum()
            d['w'] = w
        return L

    def box_slit(L, layer, c, w, S=20.0, post=True):
        # Across each wall every 0.1 mm, clear of the box's corners and of
        # where the post stands on the walls.
        across = np.arange(0.01, w - 0.01, 0.0025)
        worst = 0.0
        for t in np.arange(w + 0.3, S - w - 0.3, 0.1):
            lines = [(np.full_like(across, t), S - across), (S - across, np.full_like(across, t))]
            if not (post and w <= t <= w + 3):
                lines += [(np.full_like(across, t), across), (across, np.full_like(across, t))]
            for xs, ys in lines:
                worst = max(worst, covered_runs(L, layer, xs + c[0] - S / 2, ys + c[1] - S / 2))
        return worst

    def ring_slit(L, layer, c, inner, R=10.0):
        worst = 0.0
        for a in np.radians(np.arange(0.5, 360, 2.0)):
            radii = np.arange(inner(a) + 0.01, R - 0.01, 0.0025)
            worst = max(worst, covered_runs(L, layer, c[0] + radii * math.cos(a), c[1] + radii * math.sin(a)))
        return worst

    R = {}
    for name in NAMES:
        if name.startswith('box '):
            w = float(name.split()[1])
            shape = m.union(square_tube(w), moved(w, w, 0, m.cube(3, 3, H)))
            volume = (400 - (20 - 2 * w) ** 2 + 9) * H
        elif name == 'square tube':
            shape, volume = square_tube(0.9), (400 - 18.2 ** 2) * H
        elif name == 'tube r5':
            shape = m.difference(m.cylinder(5, H), m.cylinder(4.1, 3 * H, True))
            volume = math.pi * (25 - 4.1 ** 2) * H
        else:
            part = ring(stretch_inner if name == 'ring with a thick stretch' else eccentric_inner)
            shape, volume = part.mesh(m), part.area * H
        written, told = sliced(s, f, shape, 'part')
        g = GCodeFile(written)
        L = merged(Layers(g))
        c = (g.setting('bed_size_x_mm') / 2, g.setting('bed_size_y_mm') / 2)
        if name.startswith('box '):
            slit = box_slit(L, 7, c, w)
        elif name == 'square tube':
            slit = box_slit(L, 7, c, 0.9, post=False)
        elif name == 'tube r5':
            slit = ring_slit(L, 7, c, lambda a: 4.1, R=5.0)
        else:
            slit = ring_slit(L, 7, c, stretch_inner if name == 'ring with a thick stretch' else eccentric_inner)
        R[name] = {'safe': check(g), 'told': told, 'ratio': plastic(g) / volume, 'slit': slit}
    del f
    s.Application.dispose()
    report(**R)
    """
).replace("NAMES", repr(SHAPES))


# Slices of the table in children of their own: the thin walls' boxes, the
# thick walls' boxes and the rings.
GROUPS = (SHAPES[:8], SHAPES[8:17], SHAPES[17:])


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    kept = {}

    def get(scarf, shape):
        group = next(i for i, g in enumerate(GROUPS) if shape in g)
        if (scarf, group) not in kept:
            code = CASES.replace(repr(SHAPES), repr(GROUPS[group])).replace("SCARF", "True" if scarf == "on" else "False")
            kept[(scarf, group)] = run_cases(tmp_path_factory.mktemp(f"strips_{scarf}_{group}"), code)
        return kept[(scarf, group)][shape]

    return get


@pytest.mark.parametrize("scarf", ["off", "on"])
@pytest.mark.parametrize("shape", SHAPES)
def test_a_strip_beside_a_thicker_spot_goes_to_the_loops_beside_it(seen, shape, scarf):
    got = seen(scarf, shape)
    assert got["safe"] == [] and got["told"] == [], got
    assert 0.97 <= got["ratio"] <= 1.03, got
    assert got["slit"] <= 0.05, got


# The rings as users write them (tools/sweep_shapes.py): one shell at 48 and
# 192 sides, two shells meeting at half height, one shell with a triangle
# missing; and at 48 sides with "fill tiny gaps" off (the strips still go to
# the loops beside them).
AS_WRITTEN = ("eccentric ring", "ring with a thick stretch")
WRITINGS = ("mesh 48", "mesh 192", "shells", "missing triangle", "mesh 48, gaps unfilled")

CASES_AS_WRITTEN = textwrap.dedent(
    r"""
    import math, sys
    sys.path.insert(0, TOOLS)
    import numpy as np
    import zizadovi.modeler as m
    import sweep_shapes as sw
    from gcode_safety import GCodeFile, check
    from print_figures import plastic
    from thin_shapes import Layers, generic_slicer, sliced

    f = generic_slicer(s)
    eccentric, stepped = sw.EccentricRing(0.8, 1.6), sw.SteppedRing(0.9, 0.9)

    def eccentric_inner(a):
        # Where the ray at angle a meets the hole's circle, round (-e, 0).
        b = -eccentric.e * math.cos(a)
        return b + math.sqrt(b * b - eccentric.e ** 2 + eccentric.hole ** 2)

    def stepped_inner(a):
        return stepped.R - stepped.w - (stepped.extra if a % (2 * math.pi) < stepped.STRETCH else 0.0)

    def ring_slit(L, layer, c, inner, R=10.0):
        # The longest run (mm) along rays every 2 degrees across the wall
        # that no line covers.
        worst = 0.0
        for a in np.radians(np.arange(0.5, 360, 2.0)):
            radii = np.arange(inner(a) + 0.03, R - 0.03, 0.0025)
            run = best = 0
            for h in L.covered(layer, c[0] + radii * math.cos(a), c[1] + radii * math.sin(a)):
                run = 0 if h else run + 1
                best = max(best, run)
            worst = max(worst, best * 0.0025)
        return worst

    R = {}
    for shape, writing in CASES:
        part, inner = (eccentric, eccentric_inner) if shape == 'eccentric ring' else (stepped, stepped_inner)
        job = sw.job(part, writing.split(',')[0])
        f.set_setting_value("fill_tiny_gaps_0", not writing.endswith('gaps unfilled'))
        written, told = sliced(s, f, job.build(m), 'part')
        g = GCodeFile(written)
        c = (g.setting('bed_size_x_mm') / 2, g.setting('bed_size_y_mm') / 2)
        R[shape + '; ' + writing] = {'safe': check(g), 'told': told, 'ratio': plastic(g) / job.volume,
                                     'slit': ring_slit(Layers(g), 7, c, inner)}
    del f
    s.Application.dispose()
    report(**R)
    """
)


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    cases = [(shape, writing) for shape in AS_WRITTEN for writing in WRITINGS]
    code = CASES_AS_WRITTEN.replace("TOOLS", repr(str(REPO / "tools"))).replace("CASES", repr(cases), 1)
    return run_cases(tmp_path_factory.mktemp("strips_as_written"), code)


@pytest.mark.parametrize("writing", WRITINGS)
@pytest.mark.parametrize("shape", AS_WRITTEN)
def test_the_same_walls_as_users_write_them(written, shape, writing):
    got = written[shape + "; " + writing]
    assert got["safe"] == [] and got["told"] == [], got
    assert 0.97 <= got["ratio"] <= 1.03, got
    assert got["slit"] <= 0.05, got
