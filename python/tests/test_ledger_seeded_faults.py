"""Faults seeded into the print ledger's own G-code (tools/ledger.py --keep),
each an edited copy of a reference print's file, measured as the ledger
measures it and set against the committed table (tools/ledger.txt): each
fails, naming the print and the figure, and leaves the figure's bound where
it has one. The faults: the plate's 5 mm hole filled on every layer, ten
1 mm blobs fed standing still on the cube's wall, the cube scaled by 1.01 and
by 0.99 in x and y, the first layer laid at z 0.1, the cone on its tip laid
0.4 mm lower.

Then the faults of plastic laid over its place, seeded alike into the
ledger's prints and into the sweep's (tools/sweep.py --keep), each failing
the ledger and the sweep by a bound, naming print and figure: the outer wall
laid twice on 10 layers, 10 % more plastic on 10 layers of a ring, the top
skin left out on the last 3 layers, a 5 mm band without infill, one layer
laid 0.5 mm aside. And a print beside a second part whose wall facing it the
second part moved by 0.5 mm fails the sweep's setting of a print against its
reference print."""
import math
import os
import re
import subprocess

import pytest

import model_solids as ms
import print_figures as pf
from conftest import REPO, VENV_PYTHON
from gcode_safety import GCodeFile

CUBE, PLATE, CONE, RING = "cube 20", "plate 40x40x3 holes 1-5", "cone on its tip r10 h20", "ring wall 0.84"
WORD = re.compile(r"([XYZEF])(-?\d+(?:\.\d*)?)")


@pytest.fixture(scope="module")
def kept(tmp_path_factory):
    """The G-code of the three prints as the ledger writes them."""
    folder = tmp_path_factory.mktemp("kept")
    scratch = tmp_path_factory.mktemp("scratch")
    env = dict(os.environ, TMPDIR=str(scratch))
    r = subprocess.run([str(VENV_PYTHON), str(REPO / "tools" / "ledger.py"), "--keep", str(folder), CUBE, PLATE, CONE,
                        RING], env=env, capture_output=True, text=True, timeout=900)
    files = {name: folder / (name.replace(" ", "_") + ".gcode") for name in (CUBE, PLATE, CONE, RING)}
    assert all(f.exists() for f in files.values()), (r.stdout + r.stderr)[-3000:]
    texts = {name: f.read_text() for name, f in files.items()}
    KEPT.update({texts[name]: f for name, f in files.items()})
    return texts


def body_start(lines):
    return next(k for k, line in enumerate(lines) if line.startswith("; layer "))


def absolute_e(lines):
    """The filament count after each line (the body counts absolutely)."""
    e, out, relative = 0.0, [], False
    for line in lines:
        code = line.split(";")[0].split()
        if code and code[0] == "M83":
            relative = True
        elif code and code[0] == "M82":
            relative = False
        elif code and code[0] in ("G0", "G1", "G92"):
            for w in code[1:]:
                if w.startswith("E"):
                    e = e + float(w[1:]) if relative and code[0] != "G92" else float(w[1:])
        out.append(e)
    return out


def layer_ends(lines):
    """The index of the last line of each layer of the body."""
    starts = [k for k, line in enumerate(lines) if line.startswith("; layer ")]
    return [b - 1 for b in starts[1:]] + [next(k for k in range(len(lines) - 1, 0, -1)
                                               if lines[k].startswith("G1") and "E" in lines[k])]


def measured(ledger, text, name, tmp_path):
    """The figures of an edited file, as the ledger's table writes them."""
    import ledger_prints

    job = ledger_prints.prints()[name]
    path = tmp_path / "edited.gcode"
    path.write_text(text)
    figures = ledger.measure(str(path), job.volume, [], job.model(), job.parts() if job.parts else None)
    return {k: ledger.formatted(v) for k, v in figures.items()}


def failures(ledger, name, figures):
    committed = {name: {k: v for k, v in ledger.read_table()[name].items() if k != "notices"}}
    figures = {k: v for k, v in figures.items() if k != "notices"}
    return ledger.compare(committed, {name: figures}, [name])[1]


def assert_named(ledger, name, figures, named):
    found = failures(ledger, name, figures)
    for figure in named:
        assert any(t.startswith(f"{name}: {figure}: ") for t in found), (figure, found)
        bound = ledger.read_table()[name][figure].bound
        if bound != "-":
            assert not ledger.within_bound(figures[figure], bound), (figure, figures[figure], bound)


# ---- the edits ---------------------------------------------------------------

def hole_filled(text):
    """The plate's 5 mm hole (radius 2.5 at x 34, y 20 of the model) filled
    on every layer with lines 0.4 mm apart, fed as wide, up to 0.2 mm from its
    edge, after the layer's own lines."""
    g = GCodeFile_from(text)
    area = pf.filament_area(g)
    placement = pf.Placement(g, _plate_model())
    cx, cy, r = 34 + placement.dx, 20 + placement.dy, 2.3
    per_mm = 0.4 * g.setting("z_layer_height_mm") / area
    lines = text.split("\n")
    e = absolute_e(lines)
    out = list(lines)
    for end in reversed(layer_ends(lines)[:]):
        block = []
        y, flip = cy - r + 0.2, False
        while y < cy + r:
            half = math.sqrt(max(r * r - (y - cy) ** 2, 0.0))
            a, b = (cx - half, cx + half) if not flip else (cx + half, cx - half)
            block += [f"G0 F9000 X{a:.3f} Y{y:.3f}", "M83", f"G1 F1200 X{b:.3f} Y{y:.3f} E{abs(b - a) * per_mm:.5f}",
                      "M82"]
            y, flip = y + 0.4, not flip
        block.append(f"G92 E{e[end]:.6f}")
        out[end + 1:end + 1] = block
    return "\n".join(out)


def zits(text, layer=50, count=10):
    """Ten blobs of 1 mm of filament each fed standing still along one side
    of the cube's outer wall on one layer: the side's move split in ten, a
    blob after each piece."""
    g = GCodeFile_from(text)
    lines = text.split("\n")
    e = absolute_e(lines)
    moves = [mv for mv in g.moves if mv.layer == layer and mv.extruding]
    xs = [c for mv in moves for c in (mv.start[0], mv.end[0])]
    ys = [c for mv in moves for c in (mv.start[1], mv.end[1])]
    # The first long move along the box of the layer's lines: the outer wall.
    side = next(mv for mv in moves if mv.xy_length > 10 and
                min(abs(mv.end[0] - min(xs)), abs(mv.end[0] - max(xs)),
                    abs(mv.end[1] - min(ys)), abs(mv.end[1] - max(ys))) < 0.3)
    k = side.line - 1
    e0, e1 = e[k - 1], e[k]
    block = []
    for i in range(1, count + 1):
        t = i / count
        x = side.start[0] + (side.end[0] - side.start[0]) * t
        y = side.start[1] + (side.end[1] - side.start[1]) * t
        fed = e0 + (e1 - e0) * t
        block += [f"G1 F1200 X{x:.3f} Y{y:.3f} E{fed:.6f}", f"G1 F100 E{fed + 1.0:.6f}", f"G92 E{fed:.6f}"]
    lines[k:k + 1] = block
    return "\n".join(lines)


def scaled(text, factor):
    """Every x and y of the body scaled by 'factor' about the bed's middle."""
    g = GCodeFile_from(text)
    cx, cy = g.setting("bed_size_x_mm") / 2, g.setting("bed_size_y_mm") / 2
    lines = text.split("\n")
    first = body_start(lines)

    def move(line):
        def word(m):
            w, v = m.group(1), float(m.group(2))
            if w == "X":
                return f"X{cx + (v - cx) * factor:.3f}"
            if w == "Y":
                return f"Y{cy + (v - cy) * factor:.3f}"
            return m.group(0)
        code, _, comment = line.partition(";")
        return WORD.sub(word, code) + (";" + comment if comment else "")
    return "\n".join(lines[:first] + [move(line) if line.startswith(("G0", "G1")) else line
                                      for line in lines[first:]])


def first_layer_at(text, z):
    """The first layer's moves laid at height z."""
    lines = text.split("\n")
    first = body_start(lines)
    stop = next(k for k in range(first + 1, len(lines)) if lines[k].startswith("; layer "))
    for k in range(first, stop):
        lines[k] = re.sub(r"Z\d+(?:\.\d*)?", f"Z{z:.3f}", lines[k])
    return "\n".join(lines)


def lowered(text, mm):
    """The print laid 'mm' lower: the layers that would go to the bed or under
    it left out (the filament's count kept), every z of the rest 'mm' less."""
    lines = text.split("\n")
    e = absolute_e(lines)
    starts = [k for k, line in enumerate(lines) if line.startswith("; layer ")]
    zs = [float(re.search(r"z = (-?[\d.]+)", lines[k]).group(1)) for k in starts]
    keep_from, z_from = next((s, z) for s, z in zip(starts, zs) if z - mm > 1e-6)
    body = starts[0]
    # Where the first kept layer starts, the count is what the layers left
    # out ended with, and the nozzle where they left it, lowered.
    g = GCodeFile_from(text)
    last = [mv for mv in g.moves if mv.line - 1 < keep_from][-1]
    out = lines[:body] + [f"G92 E{e[keep_from - 1]:.6f}",
                          f"G0 F9000 X{last.end[0]:.3f} Y{last.end[1]:.3f} Z{z_from - mm:.3f}"]
    for line in lines[keep_from:]:
        if line.startswith(("G0", "G1")) and "Z" in line:
            line = re.sub(r"Z(-?\d+(?:\.\d*)?)", lambda m: f"Z{float(m.group(1)) - mm:.3f}", line)
        out.append(line)
    return "\n".join(out)


# The kept files by their text: the edits read the file they start from.
KEPT = {}


def GCodeFile_from(text):
    if text not in KEPT:
        raise KeyError("an edit starts from a kept file")
    if not isinstance(KEPT[text], GCodeFile):
        KEPT[text] = GCodeFile(str(KEPT[text]))
    return KEPT[text]


def _plate_model():
    import ledger_prints
    return ledger_prints.plate_with_holes_model()


# ---- the tests ---------------------------------------------------------------

def test_the_kept_prints_keep_within_the_committed_table(ledger, kept, tmp_path):
    """The files edited below, unedited, keep within the committed figures
    the faults are named by."""
    for name in (CUBE, PLATE, CONE):
        assert failures(ledger, name, measured(ledger, kept[name], name, tmp_path)) == []


def test_the_plates_hole_filled_fails(ledger, kept, tmp_path):
    figures = measured(ledger, hole_filled(kept[PLATE]), PLATE, tmp_path)
    assert_named(ledger, PLATE, figures, ["plastic outside the model, worst layer",
                                          "plastic outside the model, whole print"])


def test_ten_blobs_on_the_cubes_wall_fail(ledger, kept, tmp_path):
    figures = measured(ledger, zits(kept[CUBE]), CUBE, tmp_path)
    assert float(figures["plastic fed standing still mm^3"]) == pytest.approx(10 * math.pi * 1.75 ** 2 / 4, rel=0.01)
    assert_named(ledger, CUBE, figures, ["plastic fed standing still mm^3"])


@pytest.mark.parametrize("factor, named", [
    (1.01, ["outline extent over the model's, largest mm"]),
    (0.99, ["outline extent over the model's, smallest mm"]),
])
def test_the_cube_scaled_in_x_and_y_fails(ledger, kept, tmp_path, factor, named):
    figures = measured(ledger, scaled(kept[CUBE], factor), CUBE, tmp_path)
    assert_named(ledger, CUBE, figures, named)


def test_the_first_layer_at_z_0_1_fails(ledger, kept, tmp_path):
    figures = measured(ledger, first_layer_at(kept[CUBE], 0.1), CUBE, tmp_path)
    assert float(figures["bottom z against the model mm"]) == pytest.approx(-0.1, abs=0.002)
    assert_named(ledger, CUBE, figures, ["bottom z against the model mm", "safety check"])


def test_the_cone_on_its_tip_lowered_fails(ledger, kept, tmp_path):
    figures = measured(ledger, lowered(kept[CONE], 0.4), CONE, tmp_path)
    assert_named(ledger, CONE, figures, ["top z against the model mm", "layers printed"])
    # The tip's allowance says how far it took the model down: no further
    # than two layers, however far the print sank.
    assert figures["model lowered for a tip mm"] == "0.400"


# ---- plastic over its place ------------------------------------------------------

# The sweep's rows the faults are seeded into: a ring, a T of 4 mm arms (walls,
# covers and infill), two 8 mm cubes (a wide infill), a box alone and beside
# a second part.
S_RING, S_T, S_CUBES = "ring; wall 0.94; solid", "T shape; arm 4.0; solid", "two cubes with holes facing; gap 1.5; solid"
S_BOX, S_BESIDE = "box; wall 0.8; solid", "box; wall 0.8; beside a block 0.3 mm away"


@pytest.fixture(scope="module")
def sweep():
    from conftest import tools_module
    with tools_module("sweep") as module:
        yield module


@pytest.fixture(scope="module")
def swept(tmp_path_factory, sweep):
    """The G-code of the sweep's rows above, as the sweep writes them."""
    folder = tmp_path_factory.mktemp("swept")
    scratch = tmp_path_factory.mktemp("scratch")
    env = dict(os.environ, TMPDIR=str(scratch))
    rows = (S_RING, S_T, S_CUBES, S_BOX, S_BESIDE)
    r = subprocess.run([str(VENV_PYTHON), str(REPO / "tools" / "sweep.py"), "--keep", str(folder), "--jobs", "2",
                        *rows], env=env, capture_output=True, text=True, timeout=900)
    files = {name: folder / (sweep.ledger.file_name(name) + ".gcode") for name in rows}
    assert all(f.exists() for f in files.values()), (r.stdout + r.stderr)[-3000:]
    texts = {name: f.read_text() for name, f in files.items()}
    KEPT.update({texts[name]: f for name, f in files.items()})
    return texts


def sweep_failures(sweep, name, text, tmp_path):
    """The sweep's failures of an edited file of row 'name': by its bounds,
    and against its committed values."""
    import sweep_shapes

    shape, parameters, tessellation, job = sweep_shapes.rows()[name]
    path = tmp_path / "edited.gcode"
    path.write_text(text)
    figures = sweep.ledger.measure(str(path), job.volume, [], job.model(), job.parts() if job.parts else None)
    figures = {k: sweep.ledger.formatted(v) for k, v in figures.items()}
    return (sweep.failures_of(shape, parameters, tessellation, job, figures),
            sweep.against_committed(shape, parameters, tessellation, sweep.read_values().get(name, {}), figures))


def assert_by_bound(ledger, sweep, name, row, figures, sweep_found, named, committed=()):
    """The ledger's print 'name' and the sweep's row fail each named figure
    by its bound (the ledger naming print and figure); the sweep's also
    against its committed value for the figures 'committed'."""
    found = failures(ledger, name, figures)
    by_bound, by_value = sweep_found
    for figure in named:
        assert any(t.startswith(f"{name}: {figure}: measured ") and "out of its bound" in t for t in found), \
            (figure, found)
        assert any(f[3] == figure for f in by_bound), (row, figure, by_bound)
    for figure in committed:
        assert any(t.startswith(f"{name}: {figure}: committed ") for t in found), (figure, found)
        assert any(f[3] == figure for f in by_value), (row, figure, by_value)


def edited(text, factor):
    """The file with each extruding move's plastic times factor(move) (0
    leaves the move as a travel), the filament's count kept after it."""
    g = GCodeFile_from(text)
    factors = {mv.line - 1: factor(mv) for mv in g.moves if mv.extruding}
    out, offset, last, relative = [], 0.0, 0.0, False
    for k, line in enumerate(text.split("\n")):
        code = line.split(";")[0].split()
        if code and code[0] in ("M82", "M83"):
            relative = code[0] == "M83"
        words = [w for w in code[1:] if w.startswith("E")]
        if code and code[0] in ("G0", "G1", "G92") and words:
            e = float(words[0][1:])
            if code[0] == "G92":
                new, last = e + offset, e
            elif relative:
                new = e * factors.get(k, 1.0) if e > 0 else e
            else:
                f = factors.get(k, 1.0) if e > last else 1.0
                offset += (e - last) * (f - 1.0)
                new, last = e + offset, e
            line = line.replace(words[0], f"E{new:.6f}", 1)
        out.append(line)
    return "\n".join(out)


def layer_z(g):
    """The height each layer of the file lays at (its highest extrusion)."""
    out = {}
    for mv in g.moves:
        if mv.extruding:
            out[mv.layer] = max(out.get(mv.layer, 0.0), mv.end[2])
    return out


def deep(g, model, depth=0.9):
    """Whether a move lies deeper than 'depth' in its layer's section of the
    model (both ends and the middle): the infill and covers, not the walls."""
    placement = pf.Placement(g, model)
    h = g.setting("z_layer_height_mm")
    kept = {}

    def inside(mv):
        k = max(1, int(math.ceil(mv.end[2] / h - 1e-3)))
        if k not in kept:
            shape = model.section(model.box[2] + (k - 0.5) * h)
            if shape is None:
                kept[k] = None
            else:
                cell = 0.02
                x0, y0, x1, y1 = shape.box
                grid = ms.Grid(int(x0 / cell) - 10, int(y0 / cell) - 10, int((x1 - x0) / cell) + 20,
                               int((y1 - y0) / cell) + 20, cell)
                kept[k] = (grid, shape.distance(grid, 2 * depth))
        if kept[k] is None:
            return False
        grid, d = kept[k]
        for t in (0.0, 0.5, 1.0):
            x = mv.start[0] + (mv.end[0] - mv.start[0]) * t - placement.dx
            y = mv.start[1] + (mv.end[1] - mv.start[1]) * t - placement.dy
            i, j = int(math.floor(x / grid.cell)) - grid.i0, int(math.floor(y / grid.cell)) - grid.j0
            if not (0 <= i < grid.ni and 0 <= j < grid.nj) or d[j, i] > -depth:
                return False
        return True
    return inside


def wall_twice(text, first=30, count=10):
    """The outer wall (the widest closed fed line) of 'count' layers from
    'first' laid once more right after it."""
    g = GCodeFile_from(text)
    lines = text.split("\n")
    e = absolute_e(lines)
    area = pf.filament_area(g)
    inserts = []
    for layer in range(first, first + count):
        runs, current = [], []
        for mv in g.moves:
            if mv.layer != layer:
                continue
            if mv.extruding and current and math.dist(current[-1].end[:2], mv.start[:2]) < 1e-6:
                current.append(mv)
            elif mv.extruding:
                current = [mv]
                runs.append(current)
        closed = [r for r in runs if math.dist(r[0].start[:2], r[-1].end[:2]) < 0.4 and len(r) > 3]

        def size(r):
            xs = [mv.end[0] for mv in r]
            ys = [mv.end[1] for mv in r]
            return (max(xs) - min(xs)) * (max(ys) - min(ys))
        loop = max(closed, key=size)
        block = [f"G0 F9000 X{loop[0].start[0]:.3f} Y{loop[0].start[1]:.3f}", "M83"]
        block += [f"G1 F1800 X{mv.end[0]:.3f} Y{mv.end[1]:.3f} E{mv.extruded:.6f}" for mv in loop]
        block += ["M82", f"G92 E{e[loop[-1].line - 1]:.6f}"]
        inserts.append((loop[-1].line, block))
        assert sum(mv.extruded for mv in loop) * area > 0
    for at, block in sorted(inserts, reverse=True):
        lines[at:at] = block
    return "\n".join(lines)


def more_plastic(text, factor=1.1, first=5, count=10):
    """Every extrusion of 'count' layers from 'first' fed 'factor' times."""
    layers = range(first, first + count)
    return edited(text, lambda mv: factor if mv.layer in layers else 1.0)


def without_deep_lines(text, model, layers):
    """The lines deeper than the walls' band (infill and covers) of the
    layers left out."""
    g = GCodeFile_from(text)
    inside = deep(g, model)
    return edited(text, lambda mv: 0.0 if mv.layer in layers and inside(mv) else 1.0)


def top_skin_left_out(text, model, count=3):
    g = GCodeFile_from(text)
    last = max(mv.layer for mv in g.moves if mv.extruding)
    return without_deep_lines(text, model, set(range(last - count + 1, last + 1)))


def infill_band_left_out(text, model, z0=5.0, z1=10.0):
    g = GCodeFile_from(text)
    return without_deep_lines(text, model, {k for k, z in layer_z(g).items() if z0 < z <= z1 + 1e-6})


def layer_aside(text, layer=20, dx=0.5):
    """One layer's moves laid dx mm aside along x."""
    lines = text.split("\n")
    starts = [k for k, line in enumerate(lines) if line.startswith("; layer ")]
    a, b = starts[layer], starts[layer + 1]
    for k in range(a, b):
        if lines[k].startswith(("G0", "G1")):
            lines[k] = re.sub(r"X(-?\d+(?:\.\d*)?)", lambda m: f"X{float(m.group(1)) + dx:.3f}", lines[k])
    return "\n".join(lines)


PLASTIC = "layer plastic / expected share, "


def _model(name):
    import ledger_prints
    return ledger_prints.prints()[name].model()


def _sweep_model(name):
    import sweep_shapes
    return sweep_shapes.rows()[name][3].model()


def test_the_sweeps_kept_prints_keep_within_their_bounds(sweep, swept, tmp_path):
    """The sweep's files edited below, unedited, keep within the bounds and
    committed values the faults are named by."""
    for name in (S_RING, S_T, S_CUBES, S_BOX):
        by_bound, by_value = sweep_failures(sweep, name, swept[name], tmp_path)
        assert [f for f in by_bound if f[3].startswith(PLASTIC) or f[3].startswith("outline middle")] == []
        assert by_value == []


def test_a_wall_laid_twice_on_10_layers_fails(ledger, sweep, kept, swept, tmp_path):
    """The ring's and the box's outer wall laid twice (layers of walls alone:
    their expected share is exact)."""
    figures = measured(ledger, wall_twice(kept[RING], first=5), RING, tmp_path)
    found = sweep_failures(sweep, S_BOX, wall_twice(swept[S_BOX], first=8), tmp_path)
    assert_by_bound(ledger, sweep, RING, S_BOX, figures, found, [PLASTIC + "highest"])


def test_ten_percent_more_plastic_on_10_layers_of_a_ring_fails(ledger, sweep, kept, swept, tmp_path):
    figures = measured(ledger, more_plastic(kept[RING]), RING, tmp_path)
    found = sweep_failures(sweep, S_RING, more_plastic(swept[S_RING]), tmp_path)
    assert_by_bound(ledger, sweep, RING, S_RING, figures, found, [PLASTIC + "highest"])


def test_the_top_skin_left_out_on_the_last_3_layers_fails(ledger, sweep, kept, swept, tmp_path):
    figures = measured(ledger, top_skin_left_out(kept[CUBE], _model(CUBE)), CUBE, tmp_path)
    found = sweep_failures(sweep, S_T, top_skin_left_out(swept[S_T], _sweep_model(S_T)), tmp_path)
    assert_by_bound(ledger, sweep, CUBE, S_T, figures, found, [PLASTIC + "lowest"], [PLASTIC + "lowest"])


def test_a_5_mm_band_without_infill_fails(ledger, sweep, kept, swept, tmp_path):
    figures = measured(ledger, infill_band_left_out(kept[CUBE], _model(CUBE)), CUBE, tmp_path)
    # The cubes are 8 mm tall: their infill runs from 1.2 mm to 6.8 mm.
    found = sweep_failures(sweep, S_CUBES, infill_band_left_out(swept[S_CUBES], _sweep_model(S_CUBES), 1.4, 6.4),
                           tmp_path)
    assert_by_bound(ledger, sweep, CUBE, S_CUBES, figures, found, [PLASTIC + "lowest"], [PLASTIC + "lowest"])


def test_one_layer_laid_half_a_millimetre_aside_fails(ledger, sweep, kept, swept, tmp_path):
    figures = measured(ledger, layer_aside(kept[CUBE]), CUBE, tmp_path)
    found = sweep_failures(sweep, S_T, layer_aside(swept[S_T]), tmp_path)
    assert_by_bound(ledger, sweep, CUBE, S_T, figures, found, ["outline middle off the model's, worst layer mm"])


def test_a_second_part_that_moves_the_firsts_plastic_fails_the_sweeps_reference(sweep, swept, tmp_path):
    """The box beside a block 0.3 mm away prints as the box alone;
    with the box's lines moved 0.7 mm towards the second part on 10 layers,
    it does not, and the sweep names the layer."""
    import sweep_shapes

    rows = sweep_shapes.rows()

    def footprint_of(name, text):
        path = tmp_path / (sweep.ledger.file_name(name) + ".gcode")
        path.write_text(text)
        placed, model, undo, others = rows[name][3].footprint()
        return pf.footprint(sweep.ledger.gcode_file(str(path)), placed, model, undo, others)

    reference = footprint_of(S_BOX, swept[S_BOX])
    fine, _ = pf.footprint_change(reference, footprint_of(S_BESIDE, swept[S_BESIDE]))
    assert fine <= 0.4

    g = GCodeFile_from(swept[S_BESIDE])
    placement = pf.Placement(g, rows[S_BESIDE][3].model())
    # The box's own lines (the second part stands from x 20.3 on).
    pulled = {mv.line - 1 for mv in g.moves if 10 <= mv.layer < 20 and
              all(x - placement.dx < 20.15 for x in (mv.start[0], mv.end[0]))}
    lines = swept[S_BESIDE].split("\n")
    for k in pulled:
        lines[k] = re.sub(r"X(-?\d+(?:\.\d*)?)", lambda m: f"X{float(m.group(1)) + 0.7:.3f}", lines[k])
    broken, layer = pf.footprint_change(reference, footprint_of(S_BESIDE, "\n".join(lines)))
    assert broken > 0.4 and 11 <= layer <= 20, (broken, layer)
