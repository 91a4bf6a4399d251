"""Where many thin walls meet in one node, and teeth that end in fine tips,
on the Generic printer (0.4 mm nozzle) at 0.2 mm layers, 2 shells, no brim.

- Nodes (triangle lattices of 0.45 and 0.6 mm walls 5 mm apart, three walls
  crossing at every node; a grid of 0.6 mm walls at 45 degrees in a 2 mm
  frame; stars of 5, 6 and 8 arms of 0.45 and 0.6 mm): each node is fed
  once, so at most 5 % of the part within the 0.72 mm square round each node
  lies under two fed lines on any layer (each line as wide as its flow, its
  ends cut square: the plastic it lays), the plastic is 0.95 to 1.05 of the
  part's volume, and the lines of a layer are joined with fewer retractions.
- A 40-tooth star gear 3 mm tall whose teeth end in tips of 34 degrees
  (radii 20 and 16 mm): the tips' lines are one, joined back over each tooth
  and along the middle of the gear's outer perimeter, the travels between
  the teeth stay inside it: at most 4 retractions a layer, the plastic as
  before.

One child interpreter (a scratch HOME) slices them all and reports as JSON."""
import textwrap

import pytest

from test_application import run_cases

CASES = textwrap.dedent(
    r"""
    import math
    import os
    from gcode_safety import GCodeFile, check, retractions_per_layer
    import zizadovi.modeler as m
    from thin_shapes import (Layers, diagonal_grid, doubly_fed, generic_slicer, sliced, star, star_gear,
                             triangle_lattice)

    H = 1.0
    f = generic_slicer(s)

    def shapes():
        out = {}
        for w in (0.45, 0.6):
            out[f'lattice {w}'] = triangle_lattice(5.0, w, 4, 4, H)
            for arms in (5, 6, 8):
                out[f'star {arms} {w}'] = (star(arms, 8.0, w, H), [(0.0, 0.0)])
        out['diagonal grid 0.6'] = diagonal_grid(20.0, 5.0, 0.6, 2.0, H)
        out['fine gear'] = (star_gear(40, 20.0, 16.0, 3.0), [])
        return out

    def area(part, name):
        if name == 'fine gear':  # its outlines meet edge to edge
            return sum(abs(sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(o, o[1:] + o[:1]))) / 2
                       for o in part.outlines)
        x0, y0, x1, y1 = part.box
        return part.area_in(x0, y0, x1, y1, step=0.01)

    R = {}
    for name, (part, nodes) in shapes().items():
        shape = part.mesh(m) if name == 'fine gear' else part.modeler(m)
        written, told = sliced(s, f, shape, name.replace(' ', '_'))
        g = GCodeFile(written)
        L = Layers(g, part)
        layers = sorted(L.layers)
        pulled = retractions_per_layer(g)
        got = {'safe': check(g), 'told': told}
        got['pulled'] = [pulled.get(k, 0) for k in layers[1:-1]]
        got['ratio'] = sum(float(d['v'].sum()) for d in L.layers.values()) / (area(part, name) * part.height)
        got['twice'] = max([doubly_fed(L, part, layer, x, y, 0.72) for layer in layers[1:3] for x, y in nodes],
                           default=0.0)
        R[name] = got
    del f
    s.Application.dispose()
    report(**R)
    """
)

# Per shape, the retractions a layer (but the first and last) at most: the
# lines joined through the nodes and along the part (before: 4, 13, 3, 1, 2,
# 5, 1, 2, 5 and 55 at most, 649 in all for the gear, whose plastic was
# 0.875). The 8-arm star of 0.6 mm walls keeps its hub's loop (wider than
# 3.5 lines), its arms joined round it; the detours between the gear's teeth
# go round the corners of the notches, inside the part, without retracting.
RETRACTIONS = {"lattice 0.45": 2, "lattice 0.6": 2, "diagonal grid 0.6": 1, "star 5 0.45": 0, "star 6 0.45": 0,
               "star 8 0.45": 0, "star 5 0.6": 0, "star 6 0.6": 0, "star 8 0.6": 1, "fine gear": 4}

NODES = ["lattice 0.45", "lattice 0.6", "diagonal grid 0.6"] + [
    f"star {arms} {w}" for w in (0.45, 0.6) for arms in (5, 6, 8)]


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    return run_cases(tmp_path_factory.mktemp("thin_nodes"), CASES)


@pytest.mark.parametrize("shape", NODES)
def test_a_node_where_walls_meet_is_fed_once(seen, shape):
    got = seen[shape]
    assert got["safe"] == [] and got["told"] == [], got
    assert got["twice"] <= 0.05, got
    assert 0.95 <= got["ratio"] <= 1.05, got
    assert max(got["pulled"]) <= RETRACTIONS[shape], got


def test_teeth_that_end_in_fine_tips_are_joined_along_the_gear(seen):
    got = seen["fine gear"]
    assert got["safe"] == [] and got["told"] == [], got
    assert max(got["pulled"]) <= RETRACTIONS["fine gear"] and sum(got["pulled"]) <= 40, got
    assert got["ratio"] == pytest.approx(0.875, abs=0.0175), got
