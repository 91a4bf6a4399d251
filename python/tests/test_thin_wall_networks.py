"""Thin walls that meet, ribs between thicker parts, tapers and sharp tips, on
the Generic printer (0.4 mm nozzle) at 0.2 mm layers, 2 shells, no brim: the
parts of a layer too thin for two lines are printed along their middle lines
as one connected network.

- Walls that meet (L, T and X of 0.45, 0.6 and 0.7 mm walls, zigzags of 0.45
  and 0.6 mm walls bending by 90 and 120 degrees, lattices of them crossing
  every 2 mm): on every layer at least 90 %
  of the part within a square of 1.2 wall widths around each meeting point is
  covered by extrusion (each line taken as wide as its flow, its ends round),
  no stretch of a wall's middle line longer than 0.1 mm is left uncovered, and
  the plastic is 0.95 to 1.05 of the part's volume.
- Ribs of 0.4, 0.45 and 0.6 mm between two blocks, and the 0.5 mm bars of a
  grille in a frame (modeler and STL): both ends of every bar reach the centre
  line of the thicker part's perimeter (0.2 mm inside its face) on every layer.
- A fin on a 2 mm wall and the grille cost few retractions and short moves
  between their lines on every layer.
- Lone walls tapering from 0.40 to 0.80 mm and from 0.36 to 0.72 mm over 30 mm,
  and a fin tapering from 0.70 mm at a block to 0.36 mm at its tip: every 5 mm
  of them gets 0.85 to 1.15 of its volume on every layer, and every layer the
  same (the flow does not depend on the way a line is laid). No line of the
  two walls, nor of a fin tapering from 0.90 mm at a block to 0.80 mm (a ring
  round it and a strip inside the ring up to 0.1 mm wide), nor of tubes of
  0.45, 0.76 and 0.9 mm walls (as the print ledger measures it), is narrower
  than 0.1 mm, a quarter of the nozzle.
- Triangle prisms with tips of 5, 8.5 and 16.7 degrees: the last 3 mm before
  the tip get at most 1.2 of their volume on every layer; of the 5 degree
  tip, each 1 mm of the last 5 mm at most 1.15.
- One narrowest width, 0.36 mm, for every shape: lone walls, rings (mesh and
  modeler), fins and ribs of 0.36 mm are printed on every layer without a
  word; of 0.35 mm, a part of them alone is refused naming the rule, and a fin
  or rib is left out on every layer with the warning.

One child interpreter (a scratch HOME) slices them all and reports as JSON."""
import textwrap

import pytest

from test_application import run_cases

WALLS = (0.45, 0.6, 0.7)
ZIGZAG_WALLS = (0.45, 0.6)
RIBS = (0.4, 0.45, 0.6)
TIPS = (5, 8.5, 16.7)
TUBES = (0.45, 0.76, 0.9)

CASES = textwrap.dedent(
    r"""
    import math
    import os
    import numpy as np
    import zizadovi.modeler as m
    from gcode_safety import GCodeFile, check, retractions_per_layer
    from print_figures import line_widths
    from thin_shapes import (Layers, Part, generic_slicer, polyline_wall, rects, ring_mesh, sliced,
                             square_coverage, widest_gap)

    H = 1.0
    f = generic_slicer(s)

    def run(name, part, kind='mesh'):
        if kind == 'stl':
            shape = m.load(part.stl(name + '.stl'))
        else:
            shape = part.mesh(m) if kind == 'mesh' else part.modeler(m)
        written, told = sliced(s, f, shape, name)
        if not os.path.exists(written):
            return None, {'refused': written, 'told': told}
        g = GCodeFile(written)
        return Layers(g, part), {'safe': check(g), 'told': told, 'between': between(g)}

    def between(g):
        # Per layer but the first and the last: the retractions, and the
        # length of the moves that feed nothing (mm).
        pulled = retractions_per_layer(g)
        travel = {}
        for mv in g.moves:
            if not mv.extruding and mv.xy_length > 0.0:
                travel[mv.layer] = travel.get(mv.layer, 0.0) + mv.xy_length
        layers = sorted({mv.layer for mv in g.moves})[1:-1]
        return [[pulled.get(k, 0), travel.get(k, 0.0)] for k in layers]

    def volume(part):
        x0, y0, x1, y1 = part.box
        return part.area_in(x0, y0, x1, y1, step=0.01) * H

    def meetings(w):
        zig90 = [(0, 0)] + [(5.0 * i, 5.0 if i % 2 else 0.0) for i in range(1, 5)]
        d = 5.0 * math.tan(math.radians(30))
        zig120 = [(0, 0)] + [(d * i, 5.0 if i % 2 else 0.0) for i in range(1, 5)]
        return {
            'L': (rects([(0, 0, 20, w), (0, 0, w, 20)], H), [(w / 2, w / 2)],
                  [[(0, w / 2), (20, w / 2)], [(w / 2, 0), (w / 2, 20)]]),
            'T': (rects([(0, 0, 20, w), (10 - w / 2, 0, 10 + w / 2, 10)], H), [(10, w / 2)],
                  [[(0, w / 2), (20, w / 2)], [(10, w / 2), (10, 10)]]),
            'X': (rects([(0, 10 - w / 2, 20, 10 + w / 2), (10 - w / 2, 0, 10 + w / 2, 20)], H), [(10, 10)],
                  [[(0, 10), (20, 10)], [(10, 0), (10, 20)]]),
            # Six walls each way, 2 mm apart: a frame with T junctions round
            # crossings.
            'lattice': (rects([(2 * i, 0, 2 * i + w, 10 + w) for i in range(6)]
                              + [(0, 2 * j, 10 + w, 2 * j + w) for j in range(6)], H),
                        [(2 + w / 2, 2 + w / 2), (4 + w / 2, 6 + w / 2), (0 + w / 2, 4 + w / 2)],
                        [[(w / 2, 4 + w / 2), (10 + w / 2, 4 + w / 2)], [(6 + w / 2, 0), (6 + w / 2, 10 + w)]]),
            'zigzag 90': (Part(polyline_wall(zig90, w), H), zig90[1:-1], [zig90]),
            'zigzag 120': (Part(polyline_wall(zig120, w), H), zig120[1:-1], [zig120]),
        }

    R = {}
    for w in WALLS:
        for name, (part, meets, lines) in meetings(w).items():
            if (name.startswith('zigzag') or name == 'lattice') and w not in ZIGZAG_WALLS:
                continue
            L, got = run(f'meet{len(R)}', part)
            got['cover'] = min(square_coverage(L, part, layer, x, y, 1.2 * w, step=0.01)
                               for layer in L.layers for x, y in meets)
            got['gap'] = max(widest_gap(L, layer, line, step=0.01) for layer in L.layers for line in lines)
            got['ratio'] = sum(float(d['v'].sum()) for d in L.layers.values()) / volume(part)
            R[f'{name} {w}'] = got

    def ends(L, axis, at):
        # Per layer, the least and the largest coordinate along a bar lying
        # on the line 'axis' = 'at' of the lines that run along it (within
        # 0.05 mm of its middle line).
        out = []
        for d in L.layers.values():
            a0, a1 = (d['y0'], d['y1']) if axis == 'y' else (d['x0'], d['x1'])
            b0, b1 = (d['x0'], d['x1']) if axis == 'y' else (d['y0'], d['y1'])
            on = (np.abs(a0 - at) < 0.05) & (np.abs(a1 - at) < 0.05)
            along = np.concatenate([b0[on], b1[on]])
            out.append([float(along.min()), float(along.max())] if len(along) else [None, None])
        return out

    for t in RIBS:
        part = rects([(0, 0, 10, 10), (10, 5 - t / 2, 20, 5 + t / 2), (20, 0, 30, 10)], H)
        L, got = run(f'rib{t}', part)
        got['ends'] = ends(L, 'y', 5.0)
        R[f'rib {t}'] = got
    bars = [3 + 2 * i for i in range(1, 7)]
    grille = rects([(0, 0, 20, 3), (0, 17, 20, 20), (0, 0, 3, 20), (17, 0, 20, 20)]
                   + [(x - 0.25, 3, x + 0.25, 17) for x in bars], H)
    for kind in ('modeler', 'stl'):
        L, got = run(f'grille_{kind}', grille, kind)
        got['ends'] = [e for x in bars for e in ends(L, 'x', x)]
        R[f'grille {kind}'] = got

    # A fin on a wall 2 mm thick, either way round.
    for name, boxes in (('fin on a wall', [(0, 0, 20, 2), (9.775, 2, 10.225, 17)]),
                        ('fin on a wall turned', [(0, 0, 2, 20), (2, 9.775, 17, 10.225)])):
        L, got = run(name.replace(' ', '_'), rects(boxes, H))
        R[name] = got

    def stretches(L, part, x0, x1):
        rows = []
        for layer in sorted(L.layers):
            row = []
            for a in np.arange(x0, x1 - 1e-9, 5.0):
                got = L.volume_in(layer, lambda X, Y, a=a: (X >= a) & (X < a + 5.0))
                row.append(got / (part.area_in(a, -1, a + 5.0, 1, step=0.005) * 0.2))
            rows.append(row)
        return rows

    tapers = {
        'taper 0.40-0.80': (Part([[(0, -0.2), (30, -0.4), (30, 0.4), (0, 0.2)]], H), 0, 30),
        'taper 0.36-0.72': (Part([[(0, -0.18), (30, -0.36), (30, 0.36), (0, 0.18)]], H), 0, 30),
        'fin 0.70-0.36': (Part([[(0, -10), (20, -10), (20, -0.35), (20, 0.35), (20, 10), (0, 10)],
                                [(20, -0.35), (35, -0.18), (35, 0.18), (20, 0.35)]], H), 20, 35),
        # A ring round it and a strip inside the ring 0.1 to 0 mm wide.
        'fin 0.90-0.80': (Part([[(0, -10), (20, -10), (20, -0.45), (20, 0.45), (20, 10), (0, 10)],
                                [(20, -0.45), (50, -0.4), (50, 0.4), (20, 0.45)]], H), 20, 50),
    }
    for name, (part, x0, x1) in tapers.items():
        L, got = run(name.replace(' ', '_'), part)
        got['stretches'] = stretches(L, part, x0, x1)
        # The narrowest line (mm) of a layer, of those at least 0.05 mm long.
        got['narrowest'] = min(float(d['w'][np.hypot(d['x1'] - d['x0'], d['y1'] - d['y0']) >= 0.05].min())
                               for d in L.layers.values())
        R[name] = got

    for wall in TUBES:
        # Of 0.45 and 0.76 mm, one line spiralled up.
        tube = m.difference(m.cylinder(15, H), m.cylinder(15 - wall, 3 * H, True))
        written, told = sliced(s, f, tube, 'tube')
        g = GCodeFile(written)
        R[f'tube {wall}'] = {'safe': check(g), 'narrowest': line_widths(g)[0], 'told': told}

    for angle in TIPS:
        half = math.tan(math.radians(angle / 2))
        part = Part([[(0, -30 * half), (30, 0), (0, 30 * half)]], H)
        L, got = run(f'tip{angle}', part)
        last = part.area_in(27, -1, 30, 1, step=0.002) * 0.2
        got['last'] = max(L.volume_in(layer, lambda X, Y: X >= 27) / last for layer in L.layers)
        # Each 1 mm of the last 5 mm, at most.
        got['each'] = [max(L.volume_in(layer, lambda X, Y, a=a: (X >= a) & (X < a + 1)) for layer in L.layers)
                       / (part.area_in(a, -1, a + 1, 1, step=0.002) * 0.2) for a in range(25, 30)]
        R[f'tip {angle}'] = got

    for w in (0.35, 0.36):
        ring = Part([[(-15, -15), (15, -15), (15, 15), (-15, 15)]], H)  # its box, to place it
        shapes = {
            # name: (shape, part placed as it is, the wall's window)
            'wall': (rects([(0, 0, 30, w)], H), None, lambda X, Y: X > -1),
            'ring mesh': (ring, ring_mesh(m, 15, w, H), lambda X, Y: X > -99),
            'ring modeler': (ring, m.difference(m.cylinder(15, H), m.cylinder(15 - w, 3 * H, True)),
                             lambda X, Y: X > -99),
            'fin': (rects([(0, 0, 20, 20), (20, 10 - w / 2, 35, 10 + w / 2)], H), None, lambda X, Y: X > 20.5),
            'rib': (rects([(0, 0, 10, 10), (10, 5 - w / 2, 20, 5 + w / 2), (20, 0, 30, 10)], H), None,
                    lambda X, Y: (X > 10.5) & (X < 19.5)),
        }
        for name, (part, shape, window) in shapes.items():
            written, told = sliced(s, f, shape if shape is not None else part.mesh(m), 'edge')
            got = {'told': told}
            if os.path.exists(written):
                g = GCodeFile(written)
                L = Layers(g, part)
                # Per layer, the length of the lines in the wall's window.
                got['layers'] = sorted(
                    float((np.hypot(d['x1'] - d['x0'], d['y1'] - d['y0'])
                           * window((d['x0'] + d['x1']) / 2, (d['y0'] + d['y1']) / 2)).sum())
                    for d in L.layers.values())
                got['safe'] = check(g)
            else:
                got['refused'] = written
            R[f'{name} {w}'] = got
    del f
    s.Application.dispose()
    report(**R)
    """
).replace("ZIGZAG_WALLS", repr(ZIGZAG_WALLS)).replace("WALLS", repr(WALLS)).replace(
    "RIBS", repr(RIBS)).replace("TIPS", repr(TIPS)).replace("TUBES", repr(TUBES))

RULE = "0.36 mm (0.9 of the 0.40 mm line)"
SETTING = '"Thicken thin features" (process_thin_features)'


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    return run_cases(tmp_path_factory.mktemp("thin_networks"), CASES)


def printed_cleanly(got):
    assert "refused" not in got, got
    assert got["safe"] == [] and got["told"] == [], got


MEETINGS = [f"{shape} {w}" for w in WALLS for shape in ("L", "T", "X")]
MEETINGS += [f"{shape} {w}" for w in ZIGZAG_WALLS for shape in ("zigzag 90", "zigzag 120", "lattice")]


@pytest.mark.parametrize("shape", MEETINGS)
def test_walls_that_meet_are_one_wall_with_their_junction_filled(seen, shape):
    got = seen[shape]
    printed_cleanly(got)
    assert got["cover"] >= 0.9, got
    assert got["gap"] <= 0.1, got
    assert 0.95 <= got["ratio"] <= 1.05, got


@pytest.mark.parametrize("shape", [f"rib {t}" for t in RIBS] + ["grille modeler", "grille stl"])
def test_a_bar_between_thicker_parts_reaches_into_both(seen, shape):
    got = seen[shape]
    printed_cleanly(got)
    # The faces are at 10 and 20 (ribs), 3 and 17 (grille): the perimeter's
    # centre line 0.2 mm inside them.
    low, high = (9.8, 20.2) if shape.startswith("rib") else (2.8, 17.2)
    for a, b in got["ends"]:
        assert a is not None and a <= low + 0.02 and b >= high - 0.02, got["ends"]


@pytest.mark.parametrize("shape", ["taper 0.40-0.80", "taper 0.36-0.72", "fin 0.70-0.36"])
def test_the_flow_follows_a_taper_the_same_on_every_layer(seen, shape):
    got = seen[shape]
    printed_cleanly(got)
    rows = got["stretches"]
    for row in rows:
        assert all(0.85 <= v <= 1.15 for v in row), rows
    # Consecutive layers lay their lines the other way round: the same flow.
    for row in rows[1:]:
        assert row == pytest.approx(rows[0], abs=0.01), rows


@pytest.mark.parametrize("shape", ["taper 0.40-0.80", "taper 0.36-0.72", "fin 0.90-0.80"]
                         + [f"tube {w}" for w in TUBES])
def test_no_line_is_narrower_than_a_quarter_of_the_nozzle(seen, shape):
    got = seen[shape]
    printed_cleanly(got)
    # Widths from the plastic written with 6 decimals.
    assert round(got["narrowest"], 3) >= 0.1, got


@pytest.mark.parametrize("angle", TIPS)
def test_a_sharp_tip_gets_no_blob(seen, angle):
    got = seen[f"tip {angle}"]
    printed_cleanly(got)
    assert got["last"] <= 1.2, got
    if angle == 5:
        assert max(got["each"]) <= 1.15, got


# Per layer, the retractions and the length of the moves that feed nothing
# (mm) a part with thin walls costs at most: a fin's line starts where the
# wall's perimeter does, the bars of a grille go from one to the next over
# the frame.
BETWEEN = {"fin on a wall": (2, 55.0), "fin on a wall turned": (2, 55.0), "grille modeler": (2, 120.0),
           "grille stl": (2, 120.0)}


@pytest.mark.parametrize("shape", BETWEEN)
def test_a_thin_walls_line_starts_where_the_nozzle_is(seen, shape):
    got = seen[shape]
    printed_cleanly(got)
    retractions, travel = BETWEEN[shape]
    assert len(got["between"]) >= 3, got
    for pulled, moved in got["between"]:
        assert pulled <= retractions and moved <= travel, got["between"]


# The length of line (mm) every layer of each wall gets, at least.
LENGTHS = {"wall": 29.0, "ring mesh": 90.0, "ring modeler": 90.0, "fin": 14.0, "rib": 9.0}


@pytest.mark.parametrize("shape", LENGTHS)
def test_one_narrowest_width_for_every_shape_on_every_layer(seen, shape):
    wide = seen[f"{shape} 0.36"]
    printed_cleanly(wide)
    # Every layer prints it (a ring spiralled up ends with a layer of its own).
    assert len(wide["layers"]) >= 5 and min(wide["layers"]) > LENGTHS[shape], wide
    narrow = seen[f"{shape} 0.35"]
    if shape in ("fin", "rib"):
        # The block's rings print; the wall is left out on every layer, told.
        assert narrow["told"] == [
            f"Walls narrower than {RULE} are not printed: the narrowest is 0.35 mm wide, on layers 0-4. "
            f"{SETTING} prints them."
        ], narrow
        assert max(narrow["layers"]) == 0.0, narrow
    else:
        assert narrow.get("refused") == (
            f"Nothing to print: the part's walls are 0.35 mm wide or less, narrower than {RULE}. "
            f"{SETTING} prints them."
        ), narrow
