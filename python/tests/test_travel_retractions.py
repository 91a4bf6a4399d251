"""Travels and retractions of whole prints, on the Generic printer at 0.2 mm
layers, 20 % infill and 2 shells:

  gear     a 64-tooth star prism (radii 20 and 18 mm, 10 mm tall, 512
           facets): the nozzle goes from tooth to tooth over the part without
           retracting, and no dab shorter than the nozzle is primed for;
           its sparse infill lies on the two line grids of the layer, one
           spacing apart each, however the region is clipped;
  T-shape  a stem 10 x 10 x 10 mm under a bar 40 x 10 x 5 mm, with supports:
           every travel that crosses open air (neither part, support nor
           the area under the part that the supports stand in) for more
           than 2 mm retracts, while hops between support pieces in that
           area follow the travel settings: at most 10 retractions a layer;
  cube     20 mm: every move that feeds no filament is written as a travel.

One child interpreter (a scratch HOME) slices both and reports as JSON."""
import textwrap

import pytest

from test_application import run_cases

CASES = textwrap.dedent(
    r"""
    import math, os
    import numpy as np
    import zizadovi.modeler as m
    from gcode_safety import GCodeFile, moves_without_filament, retractions_per_layer
    R = {}

    def write_stl(path, tris):
        tris = np.asarray(tris, np.float32)
        n = np.cross(tris[:, 1] - tris[:, 0], tris[:, 2] - tris[:, 0])
        n /= np.maximum(np.linalg.norm(n, axis=1, keepdims=True), 1e-30)
        rec = np.zeros(len(tris), np.dtype([('n', '<f4', 3), ('v', '<f4', (3, 3)), ('a', '<u2')]))
        rec['n'], rec['v'] = n, tris
        with open(path, 'wb') as f:
            f.write(b'fixture'.ljust(80, b' '))
            f.write(np.uint32(len(tris)).tobytes())
            f.write(rec.tobytes())
        return len(tris)

    def prism(poly, z0, z1):
        # A star-shaped counter-clockwise polygon extruded: 4 facets an edge.
        c = np.mean(poly, axis=0)
        tris = []
        for i in range(len(poly)):
            a, b = poly[i], poly[(i + 1) % len(poly)]
            tris += [[[c[0], c[1], z0], [b[0], b[1], z0], [a[0], a[1], z0]],
                     [[c[0], c[1], z1], [a[0], a[1], z1], [b[0], b[1], z1]],
                     [[a[0], a[1], z0], [b[0], b[1], z0], [b[0], b[1], z1]],
                     [[a[0], a[1], z0], [b[0], b[1], z1], [a[0], a[1], z1]]]
        return tris

    def box(x0, y0, z0, x1, y1, z1):
        return prism([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], z0, z1)

    gear = [((20.0 if i % 2 == 0 else 18.0) * math.cos(math.pi * i / 64),
             (20.0 if i % 2 == 0 else 18.0) * math.sin(math.pi * i / 64)) for i in range(128)]
    R['gear_facets'] = write_stl('gear.stl', prism(gear, 0.0, 10.0))
    write_stl('tshape.stl', box(-5, -5, 0, 5, 5, 10) + box(-20, -5, 10, 20, 5, 15))
    write_stl('cube.stl', box(0, 0, 0, 20, 20, 20))

    T = s.Path.Type
    TRAVEL, KEEP = int(T.Travel), int(T.NoRetract) | int(T.PrimeAtStart)

    def retracting(p):
        t = int(p.path_type)
        return (t & TRAVEL) != 0 and (t & KEEP) == 0

    def points(p):
        return np.asarray(p.get_points(), np.float64)[:, :2]

    def length(p):
        q = points(p)
        return float(np.sum(np.hypot(*(q[1:] - q[:-1]).T)))

    def retractions(name):
        # E-only moves that lower the absolute E (the header's purge aside,
        # which comes before the first layer).
        count, e, started = 0, 0.0, False
        with open(name) as f:
            for line in f:
                if line.startswith('; layer '):
                    started = True
                if not line.startswith(('G0', 'G1')):
                    continue
                words = {w[0]: float(w[1:]) for w in line.split(';')[0].split()[1:] if w[0] in 'XYE'}
                if 'E' in words and 'X' not in words and 'Y' not in words:
                    count += started and words['E'] < e - 1e-6
                if 'E' in words:
                    e = words['E']
        return count

    app = s.Application()
    f = s.FilamentSlicer(app)
    f.set_setting_value('printer', 'Generic')
    f.set_setting_value('z_layer_height_mm', 0.2)
    f.set_setting_value('infill_percentage_0', 20.0)
    f.set_setting_value('num_shells_0', 2.0)

    def stages(name):
        b = s.Brush(m.load(name), 0)
        (_, _), tight = f.get_processing_and_tight_boxes([b])
        plan = f.get_slicing_plan(tight)
        contours = f.slice([b], plan)
        return b, plan, contours, f.process(contours, plan)

    # ---- gear ----
    b, plan, contours, layers = stages('gear.stl')
    R['gear_layers'] = len(layers)
    R['gear_retractions'] = retractions(f.run([b], 'gear.gcode'))
    nozzle = 0.4
    dabs, retracted_short = [], 0
    for L, (paths, _) in enumerate(layers):
        reached_retracted = False
        for p in paths:
            if int(p.path_type) & TRAVEL:
                reached_retracted = reached_retracted or retracting(p)
                continue
            if reached_retracted and not p.closed and length(p) < nozzle:
                retracted_short += 1
                if len(dabs) < 5:
                    dabs.append([L, int(p.path_type), length(p)])
            reached_retracted = False
    R['gear_retracted_short'] = retracted_short
    R['gear_dabs'] = dabs
    # Sparse infill of layer 25 (bottom at 5 mm): the offsets across the
    # lines of each of the two directions.
    offsets = {}
    for p in layers[25][0]:
        t = int(p.path_type)
        q = points(p)
        if t & int(T.Infill) and not t & (int(T.Cover) | TRAVEL) and len(q) == 2 and length(p) > 1.0:
            angle = round(math.degrees(math.atan2(q[1, 1] - q[0, 1], q[1, 0] - q[0, 0])) % 180.0, 1)
            normal = np.array([-math.sin(math.radians(angle)), math.cos(math.radians(angle))])
            offsets.setdefault(str(angle), set()).add(round(float(q[0] @ normal), 3))
    R['gear_infill_offsets'] = {a: sorted(v) for a, v in offsets.items()}

    # ---- T-shape with supports ----
    f.set_setting_value('gen_supports', True)
    b, plan, contours, layers = stages('tshape.stl')
    f.set_setting_value('gen_supports', False)

    def inside(q, polys):
        # Even-odd crossings of the rays to +x, for many points at once.
        count = np.zeros(len(q), np.int64)
        for P in polys:
            Q = np.roll(P, -1, axis=0)
            for (ax, ay), (bx, by) in zip(P, Q):
                if ay == by:
                    continue
                hit = (ay <= q[:, 1]) != (by <= q[:, 1])
                x = ax + (q[:, 1] - ay) * (bx - ax) / (by - ay)
                count += hit & (x > q[:, 0])
        return count % 2 == 1

    def near(q, segs, r):
        if len(segs) == 0:
            return np.zeros(len(q), bool)
        A, B = segs[:, 0], segs[:, 1]
        d = B - A
        dd = np.maximum(np.sum(d * d, axis=1), 1e-12)
        t = np.clip(((q[:, None, :] - A[None]) * d[None]).sum(2) / dd[None], 0.0, 1.0)
        c = A[None] + d[None] * t[..., None]
        return np.min(np.hypot(*(c - q[:, None, :]).transpose(2, 0, 1)), axis=1) <= r

    # The area the supports of a layer stand under: the slices above it
    # (each distinct slice once).
    slices = [[np.asarray(c.get_points(), np.float64)[:, :2] for c in contours[L]] for L in range(len(contours))]
    keys = [tuple(np.round(P, 4).tobytes() for P in polys) for polys in slices]
    above = [[] for _ in range(len(layers))]
    seen_above = {}
    for L in range(min(len(layers), len(slices)) - 2, -1, -1):
        seen_above.setdefault(keys[L + 1], slices[L + 1])
        above[L] = list(seen_above.values())

    support_layers, air = 0, []
    for L, (paths, _) in enumerate(layers):
        polys = slices[L] if L < len(slices) else []
        segs = [(q[i], q[i + 1]) for p in paths
                if int(p.path_type) & int(T.Support) and not int(p.path_type) & TRAVEL
                for q in [points(p)] for i in range(len(q) - 1)]
        support_layers += bool(segs)
        segs = np.asarray(segs).reshape(-1, 2, 2)
        for p in paths:
            if not int(p.path_type) & TRAVEL or retracting(p) or int(p.path_type) & int(T.PrimeAtStart):
                continue
            q = points(p)
            over = 0.0
            for a, c in zip(q[:-1], q[1:]):
                n = max(1, int(math.dist(a, c) / 0.05))
                samples = a + (c - a) * ((np.arange(n) + 0.5) / n)[:, None]
                out = ~inside(samples, polys) & ~near(samples, segs, nozzle / 2)
                for P in above[L]:
                    out &= ~inside(samples, P)
                over += math.dist(a, c) * np.count_nonzero(out) / n
            if over > 2.0:
                air.append([L, round(over, 2), q[:3].tolist()])
    R['tshape_support_layers'] = support_layers
    # Hops between two support pieces, in print order, whose whole route is
    # shorter than 1 mm (so that at most 1 mm of it lies over open air).
    short_hops, short_retracted = 0, []
    for L, (paths, _) in enumerate(layers):
        for a, p, c in zip(paths, paths[1:], paths[2:]):
            kinds = [int(x.path_type) for x in (a, p, c)]
            if (kinds[1] & TRAVEL and not kinds[0] & TRAVEL and not kinds[2] & TRAVEL
                    and kinds[0] & int(T.Support) and kinds[2] & int(T.Support) and length(p) < 1.0):
                short_hops += 1
                if retracting(p):
                    short_retracted.append([L, round(length(p), 2)])
    R['tshape_short_hops'] = short_hops
    R['tshape_short_hops_retracted'] = short_retracted[:5]
    f.set_setting_value('gen_supports', True)
    per_layer = retractions_per_layer(GCodeFile(f.run([b], 'tshape.gcode')))
    f.set_setting_value('gen_supports', False)
    R['tshape_retractions'] = sum(per_layer.values())
    R['tshape_most_retractions_a_layer'] = max(per_layer.values())

    # ---- 20 mm cube ----
    cube = GCodeFile(f.run([s.Brush(m.load('cube.stl'), 0)], 'cube.gcode'))
    R['cube_moves_without_filament'] = [m_.line for m_ in moves_without_filament(cube)][:5]
    R['cube_travels'] = sum(1 for m_ in cube.moves if m_.command == 'G0' and m_.xy_length > 0.0)
    R['tshape_air_travels'] = air[:5]
    R['tshape_air_count'] = len(air)

    del f
    s.Application.dispose()
    report(**R)
    """
)


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    return run_cases(tmp_path_factory.mktemp("travel_retractions"), CASES)


def test_the_gear_retracts_at_most_four_times_a_layer(seen):
    assert seen["gear_facets"] == 512
    assert seen["gear_layers"] == 50
    assert seen["gear_retractions"] <= 4 * seen["gear_layers"]


def test_no_path_shorter_than_the_nozzle_is_reached_by_a_retracting_travel(seen):
    assert seen["gear_retracted_short"] == 0, seen["gear_dabs"]


def test_travels_over_open_air_between_supports_retract(seen):
    assert seen["tshape_support_layers"] > 10
    assert seen["tshape_air_count"] == 0, seen["tshape_air_travels"]


def test_sparse_infill_lines_keep_their_spacing_across_the_layer(seen):
    # 20 % with a 0.4 mm nozzle: each family's lines are K = 8 mm apart, once
    # shifted by +z and once by -z (z = 5 mm), so that neighbours alternate
    # 2 * z mod K = 2 mm and K - 2 mm apart: never a line missing or moved.
    offsets = seen["gear_infill_offsets"]
    assert sorted(offsets) == ["135.0", "45.0"]
    for angle, values in offsets.items():
        gaps = [b - a for a, b in zip(values, values[1:])]
        assert len(gaps) >= 6, (angle, values)
        for gap in gaps:
            assert min(abs(gap - 2.0), abs(gap - 6.0)) < 0.01, (angle, values)
        assert all(abs(g1 + g2 - 8.0) < 0.01 for g1, g2 in zip(gaps, gaps[1:])), (angle, values)


def test_hops_between_support_pieces_over_short_gaps_do_not_retract(seen):
    # The pillar tips under the bar are short lines a few millimetres apart:
    # each used to be reached by its own retraction (787 in all, 48 on one
    # layer). Between them, under the bar, the nozzle travels as over the
    # supports: only the moves longer than the longest travel without
    # retraction, and those leaving the area under the part, retract.
    assert seen["tshape_short_hops"] > 10
    assert seen["tshape_short_hops_retracted"] == []
    assert seen["tshape_retractions"] < 250
    assert seen["tshape_most_retractions_a_layer"] <= 10


def test_moves_that_feed_no_filament_are_written_as_travels(seen):
    assert seen["cube_moves_without_filament"] == []
    assert seen["cube_travels"] > 100
