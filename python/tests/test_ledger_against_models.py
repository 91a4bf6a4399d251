"""The print ledger's figures against the model (python/tests/print_figures.py,
model_figures and line_extremes), over G-code written here: a sound print of
a model, line by line as a slicer would lay it, then the same with one fault
seeded. Each fault fails the ledger's check (tools/ledger.py compare) naming
the print and the figure, against the sound print's figures as the committed
ones with the ledger's tolerances and bounds; the sound print keeps within
every bound."""
import math

import numpy as np
import pytest

import model_solids as ms
import print_figures as pf
from gcode_safety import GCodeFile

H, W = 0.2, 0.4
FILAMENT = 1.75
BED = 220.0


class Writer:
    """G-code of a print of a model placed as the ledger places it (its box
    centred on the bed): layers of lines given in the model's coordinates,
    each line fed as wide as asked, travels between them retracted when
    asked."""

    def __init__(self, model):
        b = model.box
        self.dx, self.dy = BED / 2 - (b[0] + b[3]) / 2, BED / 2 - (b[1] + b[4]) / 2
        settings = {"filament_diameter_mm_0": FILAMENT, "nozzle_diameter_mm_0": W, "z_layer_height_mm": H,
                    "num_shells_0": 2, "bed_size_x_mm": BED, "bed_size_y_mm": BED, "print_speed_mm_per_sec": 50,
                    "travel_speed_mm_per_sec": 150}
        self.out = [f"; {k} : \t{v}" for k, v in settings.items()] + ["M82", "G92 E0"]
        # per layer: [z, [("line", points, width) or ("travel", (x, y), retracted)]]
        self.layers = []
        self.e = 0.0

    def layer(self, z):
        self.layers.append([z, []])

    def line(self, points, w=W):
        self.layers[-1][1].append(("line", [tuple(p) for p in points], w))

    def loop(self, cx, cy, r, w=W, sides=128):
        pts = [(cx + r * math.cos(2 * math.pi * k / sides), cy + r * math.sin(2 * math.pi * k / sides))
               for k in range(sides + 1)]
        self.line(pts, w)

    def square(self, x0, y0, x1, y1, w=W):
        self.line([(x0, y0), (x1, y0), (x1, y1), (x0, y1), (x0, y0)], w)

    def travel(self, x, y, retract=False):
        self.layers[-1][1].append(("travel", (x, y), retract))

    def text(self):
        out = list(self.out)
        area = math.pi * (FILAMENT / 2) ** 2
        # Where the start code leaves the nozzle; the first travel is retracted.
        pos = (-self.dx, -self.dy)
        first = True
        for k, (z, items) in enumerate(self.layers):
            out.append(f"; layer {k}")
            out.append(f"G1 Z{z:.3f} F9000")
            for item in items:
                if item[0] == "travel":
                    (x, y), retract = item[1], item[2]
                    if retract:
                        out.append(f"G1 E{self.e - 1:.5f} F2400")
                    out.append(f"G1 X{x + self.dx:.3f} Y{y + self.dy:.3f} F9000")
                    if retract:
                        out.append(f"G1 E{self.e:.5f} F2400")
                    pos, first = (x, y), False
                    continue
                points, w = item[1], item[2]
                if math.dist(pos, points[0]) > 1e-9:
                    # A travel within the part, unretracted but the first.
                    if first:
                        out.append(f"G1 E{self.e - 1:.5f} F2400")
                    out.append(f"G1 X{points[0][0] + self.dx:.3f} Y{points[0][1] + self.dy:.3f} F9000")
                    if first:
                        out.append(f"G1 E{self.e:.5f} F2400")
                first = False
                for a, b in zip(points, points[1:]):
                    self.e += math.dist(a, b) * w * H / area
                    out.append(f"G1 X{b[0] + self.dx:.3f} Y{b[1] + self.dy:.3f} E{self.e:.5f} F3000")
                pos = points[-1]
        self.e = 0.0
        return "\n".join(out) + "\n"


def solid_rows(y0, y1, x_intervals):
    """Fill lines across y from y0 to y1, W apart, each split into the x
    intervals the callable gives for its y; zigzag order."""
    lines = []
    y = y0 + W / 2
    flip = False
    while y < y1 - W / 2 + 1e-9:
        for a, b in x_intervals(y):
            lines.append([(b, y), (a, y)] if flip else [(a, y), (b, y)])
        flip = not flip
        y += W
    return lines


def cube_print(size=20.0, outer_gap=(), layers=None):
    """A cube 'size' mm: two loops and solid fill on every layer; the layers
    in 'outer_gap' lose their outer loop."""
    model = ms.Box(0, 0, 0, size, size, size)
    w = Writer(model)
    for k in range(1, int(round(size / H)) + 1 if layers is None else layers + 1):
        w.layer(k * H)
        if k not in outer_gap:
            w.square(W / 2, W / 2, size - W / 2, size - W / 2)
        w.square(1.5 * W, 1.5 * W, size - 1.5 * W, size - 1.5 * W)
        for line in solid_rows(2 * W, size - 2 * W, lambda y: [(2 * W, size - 2 * W)]):
            w.line(line)
    return model, w


def ring_print(slit):
    """A ring of r 15 with a 1.70 mm wall, 5 mm tall: two loops on each side,
    the inner two widened over the 0.10 mm strip between them, or with
    'slit' not."""
    model = ms.Difference(ms.cylinder(0, 0, 15, 0, 5), ms.cylinder(0, 0, 13.3, -1, 6))
    w = Writer(model)
    for k in range(1, 26):
        w.layer(k * H)
        w.loop(0, 0, 14.8)
        w.loop(0, 0, 13.5)
        if slit:
            w.loop(0, 0, 14.4)
            w.loop(0, 0, 13.9)
        else:
            w.loop(0, 0, 14.375, 0.45)
            w.loop(0, 0, 13.925, 0.45)
    return model, w


def cone_print(cut_mm=0.0):
    """A cone cut short: radius 5 at its base, 1 at its top, 10 mm tall. On
    each layer, loops from the outline in to the middle, about a line wide;
    the top 'cut_mm' left out."""
    model = ms.Cone(0, 0, 0, 5, 10, 1)
    w = Writer(model)
    for k in range(1, 51):
        z = k * H
        if z > 10 - cut_mm + 1e-9:
            continue
        r = 5 - 4 * (z - H / 2) / 10
        w.layer(z)
        # n loops of one width fill the disc, the last round its middle.
        n = max(1, round(r / W))
        for j in range(n):
            w.loop(0, 0, r - r / n * (j + 0.5), r / n, sides=96)
    return model, w


HOLES = [(6 + 7 * k, 20, (k + 1) / 2) for k in range(5)]


def plate_print(thin_line=False, travel_over_hole=False):
    """The ledger's 40 x 40 x 3 mm plate with holes of 1-5 mm: loops round
    the plate and each hole, solid fill between them (retracted over the
    holes)."""
    model = ms.Difference(ms.Box(0, 0, 0, 40, 40, 3), *[ms.cylinder(x, y, r, -1, 4) for x, y, r in HOLES])
    w = Writer(model)

    def intervals(y):
        cuts = sorted((x - math.sqrt((r + 2 * W) ** 2 - (y - cy) ** 2), x + math.sqrt((r + 2 * W) ** 2 - (y - cy) ** 2))
                      for x, cy, r in HOLES if abs(y - cy) < r + 2 * W)
        out, a = [], 2 * W
        for c0, c1 in cuts:
            if c0 > a:
                out.append((a, c0))
            a = max(a, c1)
        if a < 40 - 2 * W:
            out.append((a, 40 - 2 * W))
        return out
    for k in range(1, 16):
        w.layer(k * H)
        w.square(W / 2, W / 2, 40 - W / 2, 40 - W / 2)
        w.square(1.5 * W, 1.5 * W, 40 - 1.5 * W, 40 - 1.5 * W)
        for x, y, r in HOLES:
            w.travel(x + r + W / 2, y, retract=True)
            w.loop(x, y, r + W / 2)
            w.loop(x, y, r + 1.5 * W)
        w.travel(2 * W, 2 * W, retract=True)
        for line in solid_rows(2 * W, 40 - 2 * W, intervals):
            w.travel(*line[0], retract=True)
            w.line(line)
        if thin_line and k == 8:
            w.travel(10, 5, retract=True)
            w.line([(10, 5), (13, 5)], 0.08)
        if travel_over_hole and k == 8:
            x, y, r = HOLES[2]
            w.travel(x - r - 1.6, y, retract=True)
            w.line([(x - r - 1.6, y), (x - r - 1.5, y)])
            w.travel(x + r + 1.5, y, retract=False)
            w.line([(x + r + 1.5, y), (x + r + 1.6, y)])
    return model, w


def shifted_down(writer, mm):
    """The print lowered by 'mm': the layers that would go under the bed left
    out, the rest printed that much lower."""
    skip = int(round(mm / H))
    writer.layers = [[z - mm, items] for z, items in writer.layers[skip:]]
    return writer


def shifted_aside(writer, mm):
    """The print placed 'mm' further along x than the model stands."""
    writer.dx += mm
    return writer


def figures(ledger, tmp_path, name, model, writer):
    """The figures of the file that the model and the lines' widths give, as
    the ledger writes them."""
    path = tmp_path / (name.replace(" ", "_") + ".gcode")
    path.write_text(writer.text())
    g = GCodeFile(str(path))
    measured = dict(zip(("narrowest line over 0.5 mm", "widest line over 0.5 mm"), pf.line_extremes(g)))
    measured.update(pf.model_figures(g, model))
    return {k: ledger.formatted(v) for k, v in measured.items()}


def committed_as(ledger, sound):
    """The sound print's figures as committed, with the ledger's tolerances
    and bounds."""
    return {figure: ledger.Row(value, *ledger.FIGURES[figure]) for figure, value in sound.items()}


SOUND = {
    "cube 20": lambda: cube_print(),
    "ring wall 1.70": lambda: ring_print(slit=False),
    "cone r5 h10": lambda: cone_print(),
    "plate 40x40x3 holes 1-5": lambda: plate_print(),
}

FAULTS = [
    ("cube 20", lambda: cube_print(outer_gap=range(40, 60)),
     ["wall band uncovered, worst layer", "wall band uncovered, mean"]),
    ("ring wall 1.70", lambda: ring_print(slit=True), ["wall band uncovered, mean"]),
    ("cone r5 h10", lambda: cone_print(cut_mm=0.6), ["top z against the model mm"]),
    ("cube 20", lambda: (lambda m, w: (m, shifted_down(w, 3.0)))(*cube_print()),
     ["top z against the model mm", "wall band uncovered, worst layer", "layer plastic / section, lowest"]),
    ("cube 20", lambda: (lambda m, w: (m, shifted_aside(w, 3.0)))(*cube_print()),
     ["footprint centre off the model mm", "wall band uncovered, worst layer"]),
    ("plate 40x40x3 holes 1-5", lambda: plate_print(thin_line=True), ["narrowest line over 0.5 mm"]),
    ("plate 40x40x3 holes 1-5", lambda: plate_print(travel_over_hole=True),
     ["unretracted travels out of the model"]),
]


@pytest.fixture(scope="module")
def sound(ledger, tmp_path_factory):
    folder = tmp_path_factory.mktemp("sound")
    return {name: figures(ledger, folder, name, *make()) for name, make in SOUND.items()}


@pytest.mark.parametrize("name", list(SOUND))
def test_a_sound_print_keeps_within_every_bound(ledger, sound, name):
    rows, failures, known = ledger.compare({name: committed_as(ledger, sound[name])}, {name: sound[name]}, [name])
    assert failures == [] and known == []
    assert float(sound[name]["wall band uncovered, worst layer"]) <= 0.02
    assert float(sound[name]["unretracted travels out of the model"]) == 0


@pytest.mark.parametrize("name, make, named", FAULTS, ids=[f"{f[0]}: {f[2][0]}" for f in FAULTS])
def test_a_seeded_fault_fails_naming_print_and_figure(ledger, sound, tmp_path, name, make, named):
    measured = figures(ledger, tmp_path, name, *make())
    _, failures, _ = ledger.compare({name: committed_as(ledger, sound[name])}, {name: measured}, [name])
    for figure in named:
        assert any(text.startswith(f"{name}: {figure}: ") for text in failures), (figure, failures)
    # The fault leaves its bound where the figure has one, whatever the
    # committed value.
    for figure in named:
        bound = ledger.FIGURES[figure][1]
        if bound != "-":
            assert not ledger.within_bound(measured[figure], bound), (figure, measured[figure])


def without_outer_walls(g, text, layers):
    """The G-code text with the outer wall (the widest closed extrusion, from
    its start to the next travel) of the given layers turned into travels, the
    filament's count kept so that every other line feeds as before."""
    starts = {layer: (x, y) for layer, x, y in pf.outer_loops(g)}
    absolute = "M83" not in text[:text.find("; layer ")]
    lines = text.split("\n")
    on, done, layer = False, set(), None
    for mv in g.moves:
        if not mv.extruding or mv.layer != layer:
            on, layer = on and mv.xy_length == 0.0 and mv.layer == layer, mv.layer
        if not mv.extruding:
            continue
        if mv.layer in layers and mv.layer not in done and math.dist(mv.start[:2], starts[mv.layer]) < 1e-6:
            on = True
            done.add(mv.layer)
        if on:
            raw = lines[mv.line - 1].split(";")[0].split()
            fed = next(float(w[1:]) for w in raw if w.upper().startswith("E"))
            travel = " ".join(w for w in raw if not w.upper().startswith("E"))
            lines[mv.line - 1] = travel + (f"\nG92 E{fed}" if absolute else "")
    return "\n".join(lines)


def test_the_ledgers_cube_without_its_outer_wall_on_20_layers_fails(ledger, tmp_path, monkeypatch):
    """The slicer's own 20 mm cube, its outer wall taken out of the G-code on
    layers 40-59 (a band 4 mm tall, 0.8 mm under size): the wall band figures
    fail, naming the print."""
    import thin_shapes
    import zizadovi.modeler as m
    import zizadovi.slicer as s

    monkeypatch.chdir(tmp_path)
    f = thin_shapes.generic_slicer(s)
    try:
        written, _ = thin_shapes.sliced(s, f, m.cube(20), "cube")
    finally:
        # This process's one application goes with the slicer: the tests run
        # after this one in the same process (a worker runs several files)
        # start without one.
        del f
        s.Application.dispose()
    assert written == str(tmp_path / "cube.gcode")
    model = ms.Box(0, 0, 0, 20, 20, 20)
    g = GCodeFile(written)
    sound = {k: ledger.formatted(v) for k, v in pf.model_figures(g, model).items()}
    doctored = tmp_path / "doctored.gcode"
    doctored.write_text(without_outer_walls(g, (tmp_path / "cube.gcode").read_text(), set(range(40, 60))))
    h = GCodeFile(str(doctored))
    # Only the outer walls went: the plastic of the rest is the same.
    assert pf.plastic(g) - pf.plastic(h) == pytest.approx(20 * 4 * 19.6 * 0.4 * 0.2, rel=0.05)
    measured = {k: ledger.formatted(v) for k, v in pf.model_figures(h, model).items()}
    committed = {"cube 20": {k: ledger.Row(v, *ledger.FIGURES[k]) for k, v in sound.items()}}
    _, failures, _ = ledger.compare(committed, {"cube 20": measured}, ["cube 20"])
    assert float(sound["wall band uncovered, worst layer"]) <= 0.1
    assert float(measured["wall band uncovered, worst layer"]) > 0.4
    for text in ("cube 20: wall band uncovered, worst layer: measured",
                 "cube 20: wall band uncovered, mean: committed"):
        assert any(t.startswith(text) for t in failures), failures


@pytest.mark.parametrize("width, band_width", [
    (0.3, 0.3), (1.0, 1.0), (1.65, 1.65), (1.8, 1.8),   # too narrow to hold more than the band: all of it
    (2.2, 1.6), (4.0, 1.6), (10.0, 1.6),                # the band: two lines from either side
])
def test_the_wall_band_is_two_lines_or_the_whole_of_a_narrow_section(width, band_width):
    """A wall's band across its width, where the rule changes kind: a wall
    that cannot hold the band and half a line more is band through."""
    s = pf.Section(ms.Rect(0, 0, width, 20), 2 * W, W)
    rows = s.band[:, s.inside.any(axis=0)]
    middle = rows[rows.shape[0] // 2]
    assert middle.sum() * pf.MODEL_CELL_MM == pytest.approx(band_width, abs=0.05)


def test_pieces_meeting_edge_to_edge_are_measured_from_their_outer_edges():
    """A square made of two halves, and a ring of a disc less a disc, give
    the distances of the shapes they make."""
    halves = ms.Outlines([[(0, 0), (5, 0), (5, 10), (0, 10)],
                          [(5, 0), (10, 0), (10, 10), (5, 10)]])
    whole = ms.Rect(0, 0, 10, 10)
    grid = ms.Grid(-25, -25, 300, 300, 0.04)
    assert np.allclose(halves.distance(grid, 1.5), whole.distance(grid, 1.5), atol=1e-9)
    ring = ms.Difference2(ms.Disc(0, 0, 5), [ms.Disc(0, 0, 4)])
    grid = ms.Grid(-150, -150, 300, 300, 0.04)
    r = np.hypot(grid.xs[None, :], grid.ys[:, None])
    assert np.allclose(ring.distance(grid, 1.5), np.clip(np.maximum(r - 5, 4 - r), -1.5, 1.5), atol=1e-9)


def test_a_print_of_short_strokes_has_no_extreme_line_and_keeps_within_the_bound(ledger, tmp_path):
    """A short wall laid as one stroke under 0.5 mm a layer has no fed line
    long enough to be judged too thin or too wide: the extremes read
    "none", which lies in every bound, while a refused print's "-" lies in
    none; its lines by length are measured all the same."""
    model = ms.Box(0, 0, 0, 0.9, 0.5, 3)
    w = Writer(model)
    for k in range(1, 16):
        w.layer(k * H)
        w.line([(0.25, 0.25), (0.65, 0.25)], 0.5)
    measured = figures(ledger, tmp_path, "short wall", model, w)
    assert measured["narrowest line over 0.5 mm"] == measured["widest line over 0.5 mm"] == ledger.NONE
    for figure in ("narrowest line over 0.5 mm", "widest line over 0.5 mm"):
        assert ledger.within_bound(measured[figure], ">= 0.15") and ledger.within_bound(measured[figure], "<= 0.1")
    assert not ledger.within_bound("-", ">= 0.15")
    path = tmp_path / "short_wall.gcode"
    assert pf.line_widths(GCodeFile(str(path)))[0] == pytest.approx(0.5, abs=0.01)
    # No line at all: nothing to measure either.
    empty = Writer(model)
    empty.layer(H)
    (tmp_path / "empty.gcode").write_text(empty.text())
    assert pf.line_widths(GCodeFile(str(tmp_path / "empty.gcode"))) == (None, None)
