"""Thin walls where the slicer decides between one middle line and rings, on
the Generic printer (0.4 mm nozzle) at 0.2 mm layers, 2 shells, no brim.

- Tubes of outer radius 15 mm (a difference of two of the modeler's
  cylinders) with walls of 0.74 to 0.78 mm, every 0.002 mm: their drawn
  outlines measure a little on either side of the width that holds two rings
  (0.76 mm), yet each prints as one line along its middle or as whole rings,
  never cut into pieces: 0.95 to 1.05 of its volume, at most 4 retractions a
  layer.
- Two walls of 0.55, 0.6 and 0.65 mm, 20 mm long, crossing at their middles
  at 10 to 45 degrees: at a shallow angle their union near the crossing is a
  neck hardly wider than one wall between two wedges wide enough for rings;
  on every layer the walls' middle lines are covered through the crossing
  (no stretch longer than 0.1 mm left out) and the plastic is 0.95 to 1.05 of
  the volume.
- Walls drawn two lines wide (0.8 mm): a bar 6 mm long (one middle line) and
  an L of arms 6 and 3 mm (its corner wider: one loop round it), turned 0 to
  137 degrees and moved off the grid: their slices come a micrometre or two
  wider or narrower as they lie, yet each is laid the same way however it is
  turned: line length and plastic per layer within 3 % of the unturned
  part's, and so with a boss 5 mm across 0.3 or 30 mm beside it (a wide
  island elsewhere on the layer once made the bar rings).

One child interpreter (a scratch HOME) slices them all and reports as JSON."""
import textwrap

import pytest

from test_application import run_cases
from test_thin_wall_networks import printed_cleanly as printed_without_a_word

TUBES = tuple(round(0.74 + 0.002 * k, 3) for k in range(21))
CROSSING_WALLS = (0.55, 0.6, 0.65)
ANGLES = (10, 15, 17, 20, 23, 25, 30, 45)
TWO_LINE_TURNS = (0, 15, 30, 45, 60, 90, 137)
TWO_LINE_WALLS = ("bar", "L")

CASES = textwrap.dedent(
    r"""
    import os
    import zizadovi.modeler as m
    from gcode_safety import GCodeFile, check, retractions_per_layer
    import math
    import numpy as np
    from thin_shapes import Layers, Part, crossing, generic_slicer, polygon, rects, sliced, tube, widest_gap

    H = 1.0
    f = generic_slicer(s)

    def run(name, shape, part):
        written, told = sliced(s, f, shape, name)
        if not os.path.exists(written):
            return None, {'refused': written, 'told': told}
        g = GCodeFile(written)
        L = Layers(g, part)
        pulled = retractions_per_layer(g)
        return L, {'safe': check(g), 'told': told, 'layers': len(L.layers),
                   'plastic': sum(float(d['v'].sum()) for d in L.layers.values()),
                   'retractions': max(pulled.values(), default=0)}

    R = {}
    ring = Part([[(-15, -15), (15, -15), (15, 15), (-15, 15)]], H)  # its box, to place it
    for w in TUBES:
        shape, volume = tube(m, 15, w, H)
        L, got = run('tube', shape, ring)
        got['ratio'] = got.pop('plastic') / volume
        R[f'tube {w}'] = got

    for w in CROSSING_WALLS:
        for angle in ANGLES:
            part, lines = crossing(w, angle, height=H)
            L, got = run('crossing', part.modeler(m), part)
            x0, y0, x1, y1 = part.box
            got['ratio'] = got.pop('plastic') / (part.area_in(x0, y0, x1, y1) * H)
            got['gap'] = max(widest_gap(L, layer, line) for layer in L.layers for line in lines)
            R[f'crossing {w} {angle}'] = got

    # (One loop round a part standing alone would print as a spiral.)
    f.set_setting_value("auto_spiralize", False)
    walls = {'bar': [(0, -3, 0.8, 3)], 'L': [(0, -3, 0.8, 3), (0, -3, 3, -2.2)]}
    for name, cells in walls.items():
        for turn in TWO_LINE_TURNS:
            c, sn = math.cos(math.radians(turn)), math.sin(math.radians(turn))
            dx, dy = 0.0123 * turn, -0.0071 * turn
            part = Part([[(x * c - y * sn + dx, x * sn + y * c + dy) for x, y in o]
                         for o in rects(cells, H).outlines], H)
            L, got = run('two lines', part.mesh(m), part)
            middle = [L.layers[k] for k in sorted(L.layers)[1:-1]]
            got['length'] = sum(float(np.hypot(d['x1'] - d['x0'], d['y1'] - d['y0']).sum()) for d in middle)
            got['plastic'] = sum(float(d['v'].sum()) for d in middle)
            R[f'two lines {name} {turn}'] = got
        # And beside a boss 5 mm across, 0.3 mm and 30 mm to its right.
        for gap in (0.3, 30.0):
            boss = polygon(3.0 + gap + 2.5, 0.0, 5.0, 64)
            part = Part(rects(cells, H).outlines + [boss], H)
            L, got = run('two lines', part.mesh(m), part)
            middle = [L.layers[k] for k in sorted(L.layers)[1:-1]]
            own = [(d['x0'] + d['x1']) / 2 < 3.15 for d in middle]
            got['length'] = sum(float((np.hypot(d['x1'] - d['x0'], d['y1'] - d['y0']) * k).sum())
                                for d, k in zip(middle, own))
            got['plastic'] = sum(float((d['v'] * k).sum()) for d, k in zip(middle, own))
            R[f'two lines {name} boss {gap}'] = got
    del f
    s.Application.dispose()
    report(**R)
    """
).replace("CROSSING_WALLS", repr(CROSSING_WALLS)).replace("TUBES", repr(TUBES)).replace("ANGLES", repr(ANGLES))
CASES = CASES.replace("TWO_LINE_TURNS", repr(TWO_LINE_TURNS))


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    return run_cases(tmp_path_factory.mktemp("thin_threshold"), CASES)


def printed_cleanly(got):
    printed_without_a_word(got)
    assert got["layers"] >= 5, got


@pytest.mark.parametrize("w", TUBES)
def test_a_tube_at_the_threshold_is_one_line_or_whole_rings(seen, w):
    got = seen[f"tube {w}"]
    printed_cleanly(got)
    assert 0.95 <= got["ratio"] <= 1.05, got
    assert got["retractions"] <= 4, got


@pytest.mark.parametrize("angle", ANGLES)
@pytest.mark.parametrize("w", CROSSING_WALLS)
def test_walls_crossing_at_a_shallow_angle_are_one_wall_through_the_crossing(seen, w, angle):
    got = seen[f"crossing {w} {angle}"]
    printed_cleanly(got)
    assert got["gap"] <= 0.1, got
    assert 0.95 <= got["ratio"] <= 1.05, got


@pytest.mark.parametrize("turn", TWO_LINE_TURNS[1:] + ("boss 0.3", "boss 30.0"))
@pytest.mark.parametrize("name", TWO_LINE_WALLS)
def test_a_wall_two_lines_wide_is_laid_alike_however_it_is_turned(seen, name, turn):
    got, unturned = seen[f"two lines {name} {turn}"], seen[f"two lines {name} 0"]
    printed_cleanly(got)
    assert got["length"] == pytest.approx(unturned["length"], rel=0.03), (got, unturned)
    assert got["plastic"] == pytest.approx(unturned["plastic"], rel=0.03), (got, unturned)
