"""Small sections and narrow strips printed as the model asks, on the Generic
printer (0.4 mm nozzle) at 0.2 mm layers, 2 shells, no brim.

- Round and square pins 5 mm tall on a 6 x 6 x 1 mm pad, with and without a
  disc on top, across the thin-wall threshold (0.36 mm) and the width that
  holds rings (0.76-0.8 mm): from the threshold on each pin layer lays its
  section's volume and the disc stands at its modelled height; narrower pins
  are left out, the warning names them and the disc is not printed in the air.
- Two cones tip to tip (an hourglass) with waists of 0.4, 0.6 and 0.8 mm:
  every layer printed, no notice.
- A cone standing on its tip: the part comes down by at most two layers, and
  its first printed layer lies on the model's section. A plate on posts too
  thin to print is refused with the notice naming the layers.
- Rings of outer radius 15 mm with walls of 0.80-0.96 and 1.60-1.76 mm: the
  plastic is the wall's, no fed line under 0.15 mm wide longer than 0.5 mm,
  no slit over 0.05 mm open across the wall. Cups of 0.9 and 0.95 mm walls
  whose lip flares at 45 degrees: no such line (before, 5.6 m of them), and
  at most twice the retractions of a straight cup.

- The same from mesh files: round pegs of 0.5-1.5 mm drawn with 24 to 192
  sides (and the modeler's cylinders) lay their section on every layer and
  carry the disc; hourglasses of 48 and 96 sides print every layer; short
  walls standing alone lay their section, also as overlapping shells and as
  a broken shell; a cone's tip layers lay theirs; a tube of 0.36 mm walls is
  one spiral, at 24 to 192 sides too.

One child interpreter (a scratch HOME) slices them all and reports as JSON."""
import textwrap

import pytest

from test_application import run_cases

PIN_WIDTHS = (0.34, 0.36, 0.38, 0.4, 0.5, 0.6, 0.7, 0.76, 0.78)
WAISTS = (0.4, 0.6, 0.8)
RING_WALLS = tuple(round(0.80 + 0.02 * k, 2) for k in range(9)) + tuple(round(1.60 + 0.02 * k, 2) for k in range(9))
THRESHOLD = 0.36
# Cup walls whose loops leave a strip of 0.1 and 0.15 mm: a line of its own
# before, the loops widened now.
CUP_WALLS = (0.9, 0.95)

CASES = textwrap.dedent(
    r"""
    import math, os
    import numpy as np
    import zizadovi.modeler as m
    from gcode_safety import GCodeFile, check, retractions_per_layer
    from print_figures import plastic_per_layer
    from thin_shapes import Layers, generic_slicer, moved, ring_mesh, sliced, sliced_figures

    f = generic_slicer(s)

    def run(name, shape):
        return sliced_figures(s, f, shape, name)

    def thin_runs(L, below=0.15):
        # The longest fed line (run of extrusions) narrower than 'below'.
        longest = 0.0
        for d in L.layers.values():
            lengths = np.hypot(d['x1'] - d['x0'], d['y1'] - d['y0'])
            for r in np.unique(d['run'][d['w'] < below]):
                pick = (d['run'] == r) & (d['w'] < below)
                longest = max(longest, float(lengths[pick].sum()))
        return longest

    R = {}
    for w in PIN_WIDTHS:
        for square in (False, True):
            for disc in (False, True):
                pin = moved(3 - w / 2, 3 - w / 2, 1, m.cube(w, w, 5)) if square else moved(3, 3, 1, m.cylinder(w / 2, 5))
                parts = [m.cube(6, 6, 1), pin] + ([moved(3, 3, 6, m.cylinder(3, 1))] if disc else [])
                g, got = run('pin', m.union(*parts))
                if g is not None:
                    section = (w * w if square else math.pi * w * w / 4) * 0.2
                    # Layers 5 to 29 lie in the pin (the pad's five below it).
                    got['ratios'] = [got['plastic'].get(k, 0.0) / section for k in range(5, 30)]
                    del got['plastic']
                R[f'pin {w} {"square" if square else "round"}{" disc" if disc else ""}'] = got

    for w in WAISTS:
        g, got = run('hourglass', m.union(m.cone(8, w / 2, 8), moved(0, 0, 8, m.cone(w / 2, 8, 8))))
        got.pop('plastic', None)
        R[f'hourglass {w}'] = got

    flip = np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, -1, 0], [0, 0, 0, 1]], np.float32)
    for r, h in ((10, 20), (10, 15)):
        g, got = run('tip', moved(0, 0, h, flip @ m.cone(r, 0, h)))
        got.pop('plastic', None)
        if g is not None:
            # The first layer's extrusions, by their distance from the axis.
            first = min(mv.layer for mv in g.moves if mv.extruding)
            cx, cy = g.setting('bed_size_x_mm') / 2, g.setting('bed_size_y_mm') / 2
            got['first reach'] = max(math.hypot(p[0] - cx, p[1] - cy) for mv in g.moves
                                     if mv.extruding and mv.layer == first for p in (mv.start, mv.end))
        R[f'tip {r} {h}'] = got

    posts = [moved(x, y, 0, m.cube(0.3, 0.3, 3)) for x in (2, 17.7) for y in (2, 17.7)]
    g, got = run('posts', m.union(*posts, moved(0, 0, 3, m.cube(20, 20, 1))))
    got.pop('plastic', None)
    R['plate on posts'] = got

    for w in RING_WALLS:
        g, got = run('ring', ring_mesh(m, 15, w, 1.0))
        L = Layers(g)
        volume = math.pi * (15 ** 2 - (15 - w) ** 2) * 1.0
        got['ratio'] = sum(got.pop('plastic').values()) / volume
        got['thin'] = thin_runs(L)
        # Across the wall at 90 angles on a middle layer: the widest stretch
        # no line covers (the ring stands on the bed's centre).
        cx, cy = g.setting('bed_size_x_mm') / 2, g.setting('bed_size_y_mm') / 2
        radii = np.arange(15 - w + 0.01, 15 - 0.01, 0.0025)
        slit = 0.0
        for a in np.radians(np.arange(0, 360, 4)):
            hit = L.covered(2, cx + radii * math.cos(a), cy + radii * math.sin(a))
            run_ = best = 0
            for h in hit:
                run_ = 0 if h else run_ + 1
                best = max(best, run_)
            slit = max(slit, best * 0.0025)
        got['slit'] = slit
        R[f'ring {w}'] = got

    def cup(gap, flare):
        # A cup whose wall is 'gap' across (level), its lip flaring at 45
        # degrees over its top 3 mm.
        outer = m.cylinder(15, 10)
        inner = moved(0, 0, 1, m.cylinder(15 - gap, 12.5))
        if flare:
            outer = m.union(outer, moved(0, 0, 10, m.cone(15, 18, 3)))
            inner = m.union(moved(0, 0, 1, m.cylinder(15 - gap, 9.5)),
                            moved(0, 0, 10, m.cone(15 - gap, 18 - gap + 0.01, 3.01)))
        else:
            outer = m.cylinder(15, 13)
        return m.difference(outer, inner)

    for gap in CUP_WALLS:
        for flare in (False, True):
            g, got = run('cup', cup(gap, flare))
            got.pop('plastic', None)
            got['thin'] = thin_runs(Layers(g))
            got['retractions'] = sum(retractions_per_layer(g).values())
            R[f'cup {gap}{" flared" if flare else ""}'] = got
    del f
    s.Application.dispose()
    report(**R)
    """
).replace("PIN_WIDTHS", repr(PIN_WIDTHS)).replace("WAISTS", repr(WAISTS)).replace("RING_WALLS", repr(RING_WALLS)).replace("CUP_WALLS", repr(CUP_WALLS))


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    return run_cases(tmp_path_factory.mktemp("small_sections"), CASES)


@pytest.mark.parametrize("disc", ["", " disc"])
@pytest.mark.parametrize("shape", ["round", "square"])
@pytest.mark.parametrize("w", PIN_WIDTHS)
def test_a_pin_is_laid_with_its_volume_or_left_out_with_a_word(seen, w, shape, disc):
    got = seen[f"pin {w} {shape}{disc}"]
    assert got.get("safe") == [], got
    top = 7.0 if disc else 6.0
    # A round pin drawn 0.36 mm across measures a little less across its
    # facets: it is printed, or named as narrower.
    faceted = shape == "round" and w == THRESHOLD and got["told"]
    if w >= THRESHOLD and not faceted:
        assert got["told"] == [], got
        if w <= 0.76:
            # One line through each section.
            assert all(0.8 <= r <= 1.2 for r in got["ratios"]), got["ratios"]
        else:
            # Rings round it, one loop a layer: a spiral, whose first layer
            # ramps its flow up.
            assert 0.95 <= sum(got["ratios"]) / len(got["ratios"]) <= 1.05, got["ratios"]
        assert got["heights"][-1] == pytest.approx(top, abs=1e-3) and len(got["heights"]) == int(top / 0.2 + 0.5), got
    else:
        # Left out, and named; what stood on it is not printed in the air.
        [told] = got["told"]
        assert told.startswith("Walls narrower than 0.36 mm (0.9 of the 0.40 mm line) are not printed"), told
        assert "on layers 5-29" in told and "the narrowest is 0.3" in told, told
        assert max(got["ratios"]) == 0.0, got
        assert got["heights"][-1] == pytest.approx(1.0, abs=1e-3), got
        if disc:
            assert "Layer 30 would be printed over the empty layer 29: layers 30 to 34 (5) are not printed." in told


@pytest.mark.parametrize("w", WAISTS)
def test_an_hourglass_prints_every_layer_through_its_waist(seen, w):
    got = seen[f"hourglass {w}"]
    assert got["safe"] == [] and got["told"] == [], got
    assert len(got["heights"]) == 80 and got["heights"][-1] == pytest.approx(16.0, abs=1e-3), got


@pytest.mark.parametrize("r, h", [(10, 20), (10, 15)])
def test_a_cone_on_its_tip_comes_down_by_two_layers_at_most(seen, r, h):
    got = seen[f"tip {r} {h}"]
    assert got["safe"] == [], got
    assert got["heights"][-1] >= h - 0.4 - 1e-3, got
    lowered = h - got["heights"][-1]
    # The first printed layer is the model's layer 'lowered / 0.2': its
    # section's radius at its middle, and a 0.2 mm margin.
    middle = lowered + 0.1
    assert got["first reach"] <= r * middle / h + 0.2, got
    # Its first layers too narrow to lay are named.
    assert all(t.startswith("Walls narrower than 0.36 mm") for t in got["told"]), got


def test_a_plate_on_posts_too_thin_to_print_is_refused_naming_the_layers(seen):
    got = seen["plate on posts"]
    assert got["refused"].startswith("Nothing to print: layer 15 would be printed over the empty layer 14: "
                                     "layers 15 to 19 (5) are not printed."), got
    assert "Walls narrower than 0.36 mm" in got["refused"], got


@pytest.mark.parametrize("w", RING_WALLS)
def test_a_ring_gets_its_plastic_without_hair_lines_or_slits(seen, w):
    got = seen[f"ring {w}"]
    assert got["safe"] == [] and got["told"] == [], got
    assert 0.97 <= got["ratio"] <= 1.03, got
    assert got["thin"] <= 0.5, got
    assert got["slit"] <= 0.05, got


@pytest.mark.parametrize("gap", CUP_WALLS)
def test_a_flared_lip_lays_no_hair_line(seen, gap):
    flat, flared = seen[f"cup {gap}"], seen[f"cup {gap} flared"]
    assert flat["safe"] == [] and flared["safe"] == [], (flat, flared)
    assert flared["thin"] <= 0.5, flared
    assert flared["retractions"] <= 2 * max(flat["retractions"], 1), (flat, flared)


SPIRAL_WALLS = (0.36, 0.37, 0.38, 0.74, 0.755, 0.76)

SPIRALS = textwrap.dedent(
    r"""
    import math, os
    import numpy as np
    import zizadovi.modeler as m
    from gcode_safety import GCodeFile, check
    from thin_shapes import generic_slicer, sliced, tube

    f = generic_slicer(s)

    def moved(x, y, z, shape):
        return np.array([[1, 0, 0, x], [0, 1, 0, y], [0, 0, 1, z], [0, 0, 0, 1]], np.float32) @ shape

    R = {}
    for w in SPIRAL_WALLS:
        for bar in (False, True):
            shape, _ = tube(m, 15, w, 5.0)
            if bar:
                # A bar across the tube on one layer (z 2.0 to 2.2).
                shape = m.union(shape, moved(-14.8, -0.3, 2.0, m.cube(29.6, 0.6, 0.2)))
            written, told = sliced(s, f, shape, 'tube')
            g = GCodeFile(written)
            cx, cy = g.setting('bed_size_x_mm') / 2, g.setting('bed_size_y_mm') / 2
            inside = 15 - w - 0.5
            fed_across, unretracted = [], []
            retracted = False
            for mv in g.moves:
                if mv.xy_length == 0.0 and mv.end[2] == mv.start[2] and mv.extruded != 0.0:
                    retracted = mv.extruded < 0.0
                    continue
                mx, my = (mv.start[0] + mv.end[0]) / 2 - cx, (mv.start[1] + mv.end[1]) / 2 - cy
                over_bar = bar and abs(my) < 0.5 and 1.95 <= mv.end[2] <= 2.25
                if math.hypot(mx, my) >= inside or over_bar or mv.xy_length < 2.0:
                    continue
                if mv.extruding:
                    fed_across.append(mv.line)
                elif not retracted:
                    unretracted.append(mv.line)
            markers = [line.strip() for line in open(written) if line.startswith('; spiral')]
            R[f'{w} {"bar" if bar else "tube"}'] = {'safe': check(g), 'told': told, 'fed': fed_across[:5],
                                                   'unretracted': unretracted[:5],
                                                   'ends': markers.count('; spiral end'),
                                                   'starts': markers.count('; spiral start')}
    del f
    s.Application.dispose()
    report(**R)
    """
).replace("SPIRAL_WALLS", repr(SPIRAL_WALLS))


@pytest.fixture(scope="module")
def spirals(tmp_path_factory):
    return run_cases(tmp_path_factory.mktemp("spirals"), SPIRALS)


@pytest.mark.parametrize("bar", ["tube", "bar"])
@pytest.mark.parametrize("w", SPIRAL_WALLS)
def test_a_spiral_is_left_and_entered_by_travels_retracted_over_its_inside(spirals, w, bar):
    got = spirals[f"{w} {bar}"]
    assert got["safe"] == [] and got["told"] == [], got
    # No move longer than 2 mm across the open inside feeds, nor goes there
    # with the filament in the nozzle.
    assert got["fed"] == [] and got["unretracted"] == [], got
    if bar == "bar":
        # The bar's layer is flat: the spiral is left below it.
        assert got["ends"] >= 1, got
    else:
        # Every layer but the first one loop: one spiral up the tube (at 0.36
        # mm too, whose facets measure a little under the narrowest width
        # here and there).
        assert got["starts"] == 1 and got["ends"] == 1, got


def test_the_curved_slicing_notice_names_layers_of_the_print(tmp_path):
    # A 20 mm square block with a 0.3 mm fin, 4 mm tall: 20 layers, the fin
    # left out on every one of them, whatever slices the curved plan holds
    # below the part.
    got = run_cases(tmp_path, textwrap.dedent(
        r"""
        import os
        import zizadovi.modeler as m
        from thin_shapes import generic_slicer, rects, sliced

        f = generic_slicer(s)
        f.set_setting_value("curved_slicing", True)
        written, told = sliced(s, f, rects([(0, 0, 20, 20), (20, 9.85, 30, 10.15)], 4.0).mesh(m), 'curved')
        layers = sum(1 for line in open(written) if line.startswith('; layer ')) if os.path.exists(written) else None
        del f
        s.Application.dispose()
        report(written=os.path.exists(written), told=told, layers=layers)
        """))
    assert got["written"] and got["layers"] == 20, got
    [told] = got["told"]
    assert told.startswith("Walls narrower than 0.36 mm (0.9 of the 0.40 mm line) are not printed: the narrowest is "
                           "0.30 mm wide, on layers 0-19."), told


def test_thickening_thin_features_prints_a_pin_too_thin(tmp_path):
    # The warning of a pin too thin says "Thicken thin features" prints it:
    # a 0.3 mm round pin under a disc, with that setting, is printed and the
    # disc with it.
    got = run_cases(tmp_path, textwrap.dedent(
        r"""
        import numpy as np
        import zizadovi.modeler as m
        from print_figures import plastic_per_layer
        from gcode_safety import GCodeFile, check
        from thin_shapes import generic_slicer, sliced

        def moved(x, y, z, shape):
            return np.array([[1, 0, 0, x], [0, 1, 0, y], [0, 0, 1, z], [0, 0, 0, 1]], np.float32) @ shape

        f = generic_slicer(s)
        f.set_setting_value("process_thin_features", True)
        part = m.union(m.cube(6, 6, 1), moved(3, 3, 1, m.cylinder(0.15, 5)), moved(3, 3, 6, m.cylinder(3, 1)))
        written, told = sliced(s, f, part, 'thickened')
        g = GCodeFile(written)
        laid = plastic_per_layer(g)
        del f
        s.Application.dispose()
        report(told=told, safe=check(g), pin=min(laid.get(k, 0.0) for k in range(5, 30)),
               top=max(mv.end[2] for mv in g.moves if mv.extruding))
        """))
    assert got["told"] == [] and got["safe"] == [], got
    # At least the pin's own section a layer (0.014 mm^3).
    assert got["pin"] >= 3.14159 * 0.15 ** 2 * 0.2, got
    assert abs(got["top"] - 7.0) < 1e-3, got


# Round pegs 2 mm tall on a 10 x 10 x 1 mm pad under a 6 mm disc 1 mm thick,
# drawn with 24 to 192 sides (one mesh of three shells) or as the modeler's
# cylinders: a sample of 0.5-1.5 mm (the unit tests sweep every 0.05 mm).
PEG_WIDTHS = (0.5, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5)
PEG_SIDES = (24, 48, 96, 192, 0)
# Walls standing alone on a pad: w mm wide, k w long.
LONE_WALLS = tuple((w, k) for w in (0.4, 0.6, 0.8) for k in (1.0, 1.5, 2.0, 2.5, 3.0))

SHAPES = textwrap.dedent(
    r"""
    import math, os
    import numpy as np
    import zizadovi.modeler as m
    from gcode_safety import GCodeFile, check
    from print_figures import plastic_per_layer
    from thin_shapes import cone_ring, generic_slicer, hourglass_mesh, moved, polygon, shells, sliced, sliced_figures, tube

    f = generic_slicer(s)

    def run(name, shape):
        return sliced_figures(s, f, shape, name)

    pad = [(0, 0), (10, 0), (10, 10), (0, 10)]
    R = {}
    for d in PEG_WIDTHS:
        for sides in PEG_SIDES:
            if sides:
                shape = shells(m, (pad, 0, 1), (polygon(5, 5, d, sides), 1, 2), (polygon(5, 5, 6, 96), 3, 1))
            else:
                shape = m.union(shells(m, (pad, 0, 1)), moved(5, 5, 1, m.cylinder(d / 2, 2)),
                                moved(5, 5, 3, m.cylinder(3, 1)))
            g, got = run('peg', shape)
            if g is not None:
                # The section of the polygon drawn (of the circle for the
                # modeler's): layers 5 to 14 lie in the peg.
                n = sides or 100000
                section = n / 2 * (d / 2) ** 2 * math.sin(2 * math.pi / n) * 0.2
                got['ratios'] = [round(got['plastic'].get(k, 0.0) / section, 3) for k in range(5, 15)]
                del got['plastic']
            R[f'peg {d} {sides}'] = got

    for w in (0.4, 0.6, 0.8):
        for sides in (48, 96):
            g, got = run('hourglass', hourglass_mesh(m, w, sides))
            got.pop('plastic', None)
            R[f'hourglass {w} {sides}'] = got

    for w, k in LONE_WALLS:
        length = w * k
        wall = [(5 - length / 2, 5 - w / 2), (5 + length / 2, 5 - w / 2), (5 + length / 2, 5 + w / 2),
                (5 - length / 2, 5 + w / 2)]
        g, got = run('wall', shells(m, (pad, 0, 1), (wall, 1, 2)))
        if g is not None:
            got['ratios'] = [round(got['plastic'].get(j, 0.0) / (w * length * 0.2), 3) for j in range(5, 15)]
            del got['plastic']
        R[f'wall {w} {k}'] = got

    # Cones pointing up, as the modeler's and as a mesh of 96 sides: the
    # layers of their tips, by the section at each layer's middle.
    for sides in (0, 96):
        if sides:
            v, t = cone_ring(5.0, 0.0, 0.0, 10.0, sides)
            shape = m.polyhedron(np.float32(v), np.uint32(t))
        else:
            shape = m.cone(5.0, 0.0, 10.0)
        g, got = run('cone', shape)
        laid = got.pop('plastic')
        n = sides or 100000
        ratios = {}
        for k in range(50):
            r = 5.0 * (1 - (k + 0.5) * 0.2 / 10.0)
            if 2 * r >= 0.4:
                ratios[k] = round(laid.get(k, 0.0) / (n / 2 * r * r * math.sin(2 * math.pi / n) * 0.2), 3)
        got['ratios'] = ratios
        R[f'cone {sides}'] = got
    del f
    s.Application.dispose()
    report(**R)
    """
).replace("PEG_WIDTHS", repr(PEG_WIDTHS)).replace("PEG_SIDES", repr(PEG_SIDES)).replace(
    "LONE_WALLS", repr(LONE_WALLS))


@pytest.fixture(scope="module")
def shapes(tmp_path_factory):
    return run_cases(tmp_path_factory.mktemp("meshes"), SHAPES)


@pytest.mark.parametrize("sides", PEG_SIDES)
@pytest.mark.parametrize("d", PEG_WIDTHS)
def test_a_round_peg_lays_its_section_on_every_layer_whatever_its_sides(shapes, d, sides):
    got = shapes[f"peg {d} {sides}"]
    assert got.get("safe") == [] and got["told"] == [], got
    assert all(0.85 <= r <= 1.15 for r in got["ratios"]), got["ratios"]
    # The disc at its modelled height: 20 layers up to 4 mm.
    assert got["heights"][-1] == pytest.approx(4.0, abs=1e-3) and len(got["heights"]) == 20, got


@pytest.mark.parametrize("sides", [48, 96])
@pytest.mark.parametrize("w", WAISTS)
def test_a_mesh_hourglass_prints_every_layer_through_its_waist(shapes, w, sides):
    got = shapes[f"hourglass {w} {sides}"]
    assert got["safe"] == [] and got["told"] == [], got
    assert len(got["heights"]) == 80 and got["heights"][-1] == pytest.approx(16.0, abs=1e-3), got


@pytest.mark.parametrize("w, k", LONE_WALLS)
def test_a_short_wall_standing_alone_lays_its_section(shapes, w, k):
    got = shapes[f"wall {w} {k}"]
    assert got.get("safe") == [] and got["told"] == [], got
    assert all(0.85 <= r <= 1.15 for r in got["ratios"]), got["ratios"]


@pytest.mark.parametrize("sides", [0, 96])
def test_the_layers_of_a_tip_lay_their_section(shapes, sides):
    got = shapes[f"cone {sides}"]
    assert got["safe"] == [], got
    # The layers of the tip (2 mm across and less: solid, no infill) down to
    # the narrowest width printed, with a margin for the layer's taper.
    tip = {int(k): r for k, r in got["ratios"].items() if 0.4 <= 10.0 * (1 - (int(k) + 1) * 0.02)
           and 10.0 * (1 - int(k) * 0.02) <= 2.0}
    assert len(tip) >= 7, got["ratios"]
    bad = {k: r for k, r in tip.items() if not 0.7 <= r <= 1.3}
    assert bad == {}, tip


# Walls standing alone on a 10 x 10 x 1 mm pad, w mm wide, k w long and 2 mm
# tall, written four ways: the modeler's solids; one mesh of two shells (the
# pad, the wall on it); the wall as two halves overlapping over a fifth of
# its length and sunk half a millimetre into the pad, in one mesh with it;
# and the wall's shell with a triangle of its side missing.
LONE_WIDTHS = (0.4, 0.5, 0.6, 0.7, 0.8)
LONE_LENGTHS = (1.0, 1.25, 1.5, 2.0, 2.5, 3.0)
LONE_WRITINGS = ("solid", "mesh", "overlapping shells", "broken shell")

LONE = textwrap.dedent(
    r"""
    import os
    import numpy as np
    import zizadovi.modeler as m
    from gcode_safety import GCodeFile, check
    from print_figures import plastic_per_layer
    from thin_shapes import Part, generic_slicer, shells, sliced

    f = generic_slicer(s)

    def moved(x, y, z, shape):
        return np.array([[1, 0, 0, x], [0, 1, 0, y], [0, 0, 1, z], [0, 0, 0, 1]], np.float32) @ shape

    def box(x0, y0, x1, y1):
        return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]

    pad = box(0, 0, 10, 10)
    R = {}
    for w in LONE_WIDTHS:
        for k in LONE_LENGTHS:
            length = round(w * k, 4)
            x0, y0 = 5 - length / 2, 5 - w / 2
            if WRITING == 'solid':
                shape = m.union(m.cube(10, 10, 1), moved(x0, y0, 1, m.cube(length, w, 2)))
            elif WRITING == 'mesh':
                shape = shells(m, (pad, 0, 1), (box(x0, y0, x0 + length, y0 + w), 1, 2))
            elif WRITING == 'overlapping shells':
                shape = shells(m, (pad, 0, 1), (box(x0, y0, x0 + 0.6 * length, y0 + w), 0.5, 2.5),
                               (box(x0 + 0.4 * length, y0, x0 + length, y0 + w), 0.5, 2.5))
            else:
                vp, tp = Part([pad], 1).triangles()
                vw, tw = Part([box(x0, y0, x0 + length, y0 + w)], 2).triangles()
                vw = vw.copy()
                vw[:, 2] += 1
                # The last triangle is one of the side's.
                shape = m.polyhedron(np.float32(np.vstack([vp, vw])), np.uint32(np.vstack([tp, tw[:-1] + len(vp)])))
            written, told = sliced(s, f, shape, 'wall')
            if not os.path.exists(str(written)):
                R[f'{w} {k}'] = {'refused': written, 'told': told}
                continue
            g = GCodeFile(written)
            laid = plastic_per_layer(g)
            # Layers 5 to 14 lie in the wall.
            R[f'{w} {k}'] = {'safe': check(g), 'told': told,
                             'ratios': [round(laid.get(j, 0.0) / (w * length * 0.2), 3) for j in range(5, 15)],
                             'top': round(max(mv.end[2] for mv in g.moves if mv.extruding), 3)}
    del f
    s.Application.dispose()
    report(**R)
    """
).replace("LONE_WIDTHS", repr(LONE_WIDTHS)).replace("LONE_LENGTHS", repr(LONE_LENGTHS))


@pytest.fixture(scope="module", params=LONE_WRITINGS)
def lone_walls(request, tmp_path_factory):
    writing = request.param
    return writing, run_cases(tmp_path_factory.mktemp("lone_walls"), LONE.replace("WRITING", repr(writing)))


@pytest.mark.parametrize("k", LONE_LENGTHS)
@pytest.mark.parametrize("w", LONE_WIDTHS)
def test_a_short_wall_standing_alone_lays_its_section_however_written(lone_walls, w, k):
    # From a square column to a wall three times as long as it is wide, the
    # small-section rule and the wall rule alike: every layer its section's
    # plastic, the wall up to its height.
    writing, seen = lone_walls
    got = seen[f"{w} {k}"]
    assert got.get("safe") == [] and got["told"] == [], (writing, got)
    assert all(0.85 <= r <= 1.15 for r in got["ratios"]), (writing, got["ratios"])
    assert got["top"] == pytest.approx(3.0, abs=1e-3), (writing, got)


# Tubes of radius 8 with 0.36 mm walls (the narrowest printed), 5 mm tall,
# printed as a spiral, and cones of radius 5, 10 mm tall, pointing up: as
# the modeler's solids and as meshes of 24 to 192 sides.
ROUND_SIDES = (0, 24, 48, 96, 192)

ROUND = textwrap.dedent(
    r"""
    import math, os
    import numpy as np
    import zizadovi.modeler as m
    import cad_meshes as cm
    from gcode_safety import GCodeFile, check
    from print_figures import plastic_per_layer
    from thin_shapes import cone_ring, generic_slicer, sliced

    R = {}
    f = generic_slicer(s)
    for key, value in (("num_shells_0", 1), ("infill_percentage_0", 0), ("cover_thickness_top_mm_0", 0.0),
                       ("cover_thickness_bottom_mm_0", 0.0), ("auto_spiralize", True)):
        f.set_setting_value(key, value)
    for sides in ROUND_SIDES:
        if sides:
            mesh = cm.Mesh()
            mesh.prism(cm.polygon(0, 0, 8.0, sides), [cm.polygon(0, 0, 7.64, sides)], 0, 5.0)
            cm.write_stl('tube.stl', [mesh])
            shape = m.load('tube.stl')
        else:
            shape = m.difference(m.cylinder(8.0, 5.0), m.cylinder(7.64, 15.0, True))
        written, told = sliced(s, f, shape, 'tube')
        if not os.path.exists(str(written)):
            R[f'tube {sides}'] = {'refused': written, 'told': told}
            continue
        markers = [line.strip() for line in open(written) if line.startswith('; spiral')]
        R[f'tube {sides}'] = {'safe': check(GCodeFile(written)), 'told': told,
                              'starts': markers.count('; spiral start'), 'ends': markers.count('; spiral end')}
    del f

    f = generic_slicer(s)
    for sides in ROUND_SIDES:
        if sides:
            v, t = cone_ring(5.0, 0.0, 0.0, 10.0, sides)
            shape = m.polyhedron(np.float32(v), np.uint32(t))
        else:
            shape = m.cone(5.0, 0.0, 10.0)
        written, told = sliced(s, f, shape, 'cone')
        g = GCodeFile(written)
        laid = plastic_per_layer(g)
        n = sides or 100000
        ratios = {}
        for k in range(50):
            r = 5.0 * (1 - (k + 0.5) * 0.2 / 10.0)
            ratios[k] = round(laid.get(k, 0.0) / (n / 2 * r * r * math.sin(2 * math.pi / n) * 0.2), 3)
        R[f'cone {sides}'] = {'safe': check(g), 'ratios': ratios}
    del f
    s.Application.dispose()
    report(**R)
    """
).replace("ROUND_SIDES", repr(ROUND_SIDES))


@pytest.fixture(scope="module")
def round_parts(tmp_path_factory):
    return run_cases(tmp_path_factory.mktemp("round_parts"), ROUND)


@pytest.mark.parametrize("sides", ROUND_SIDES)
def test_a_spiral_tube_of_the_narrowest_wall_is_one_spiral_whatever_its_sides(round_parts, sides):
    got = round_parts[f"tube {sides}"]
    assert got.get("safe") == [] and got["told"] == [], got
    # Every layer but the first one loop of the one spiral: none laid flat
    # between spiral ones.
    assert got["starts"] == 1 and got["ends"] == 1, got


@pytest.mark.parametrize("sides", ROUND_SIDES)
def test_the_layers_of_a_tip_lay_their_section_whatever_its_sides(round_parts, sides):
    got = round_parts[f"cone {sides}"]
    assert got["safe"] == [], got
    # The layers 2 mm across and less down to the narrowest width printed,
    # with a margin for the layer's taper.
    tip = {int(k): r for k, r in got["ratios"].items() if 0.4 <= 10.0 * (1 - (int(k) + 1) * 0.02)
           and 10.0 * (1 - int(k) * 0.02) <= 2.0}
    assert len(tip) >= 7, got["ratios"]
    bad = {k: r for k, r in tip.items() if not 0.7 <= r <= 1.3}
    assert bad == {}, tip


# Round pegs at the widths where the rules change or meet (one line, a loop,
# rings past 1.54 mm) and at the ends of the range, drawn with 24 to 192
# sides, on the pad under the disc: one mesh of three shells standing on one
# another, or the peg sunk half a millimetre into the pad and the disc.
PEG_CORNERS = (0.5, 0.55, 0.75, 0.78, 0.8, 0.85, 1.45, 1.5)
PEG_WRITINGS = ("standing", "sunk")

CORNERS = textwrap.dedent(
    r"""
    import math, os
    import zizadovi.modeler as m
    from gcode_safety import GCodeFile, check
    from print_figures import plastic_per_layer
    from thin_shapes import generic_slicer, polygon, shells, sliced

    f = generic_slicer(s)
    pad = [(0, 0), (10, 0), (10, 10), (0, 10)]
    R = {}
    for d in PEG_CORNERS:
        for sides in (24, 48, 96, 192):
            for writing in PEG_WRITINGS:
                peg = polygon(5, 5, d, sides)
                if writing == 'standing':
                    shape = shells(m, (pad, 0, 1), (peg, 1, 2), (polygon(5, 5, 6, 96), 3, 1))
                else:
                    shape = shells(m, (pad, 0, 1), (peg, 0.5, 3), (polygon(5, 5, 6, 96), 3, 1))
                written, told = sliced(s, f, shape, 'peg')
                if not os.path.exists(str(written)):
                    R[f'{d} {sides} {writing}'] = {'refused': written, 'told': told}
                    continue
                g = GCodeFile(written)
                laid = plastic_per_layer(g)
                section = sides / 2 * (d / 2) ** 2 * math.sin(2 * math.pi / sides) * 0.2
                R[f'{d} {sides} {writing}'] = {
                    'safe': check(g), 'told': told,
                    'ratios': [round(laid.get(k, 0.0) / section, 3) for k in range(5, 15)],
                    'top': round(max(mv.end[2] for mv in g.moves if mv.extruding), 3),
                    'pad': sum(laid.get(k, 0.0) for k in range(5)), 'disc': sum(laid.get(k, 0.0) for k in range(15, 20))}
    del f
    s.Application.dispose()
    report(**R)
    """
).replace("PEG_CORNERS", repr(PEG_CORNERS)).replace("PEG_WRITINGS", repr(PEG_WRITINGS))


@pytest.fixture(scope="module")
def peg_corners(tmp_path_factory):
    return run_cases(tmp_path_factory.mktemp("peg_corners"), CORNERS)


@pytest.mark.parametrize("writing", PEG_WRITINGS)
@pytest.mark.parametrize("sides", [24, 48, 96, 192])
@pytest.mark.parametrize("d", PEG_CORNERS)
def test_a_mesh_peg_at_the_rules_corners_lays_its_section(peg_corners, d, sides, writing):
    got = peg_corners[f"{d} {sides} {writing}"]
    assert got.get("safe") == [] and got["told"] == [], got
    assert all(0.85 <= r <= 1.15 for r in got["ratios"]), got["ratios"]
    # The disc at its modelled height.
    assert got["top"] == pytest.approx(4.0, abs=1e-3), got
    # Sunk into the pad and the disc, the peg leaves no hole in either.
    standing = peg_corners[f"{d} {sides} standing"]
    assert got["pad"] == pytest.approx(standing["pad"], rel=1e-3), (got, standing)
    assert got["disc"] == pytest.approx(standing["disc"], rel=1e-3), (got, standing)
