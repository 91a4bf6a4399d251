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

One child interpreter (a scratch HOME) slices them all and reports as JSON."""
import textwrap

import pytest

from test_application import run_cases
from test_thin_wall_networks import printed_cleanly as printed_without_a_word

TUBES = tuple(round(0.74 + 0.002 * k, 3) for k in range(21))
CROSSING_WALLS = (0.55, 0.6, 0.65)
ANGLES = (10, 15, 17, 20, 23, 25, 30, 45)

CASES = textwrap.dedent(
    r"""
    import os
    import zizadovi.modeler as m
    from gcode_safety import GCodeFile, check, retractions_per_layer
    from thin_shapes import Layers, Part, crossing, generic_slicer, sliced, tube, widest_gap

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
    del f
    s.Application.dispose()
    report(**R)
    """
).replace("CROSSING_WALLS", repr(CROSSING_WALLS)).replace("TUBES", repr(TUBES)).replace("ANGLES", repr(ANGLES))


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
