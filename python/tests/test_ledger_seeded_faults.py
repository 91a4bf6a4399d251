"""Faults seeded into the print ledger's own G-code (tools/ledger.py --keep),
each an edited copy of a reference print's file, measured as the ledger
measures it and set against the committed table (tools/ledger.txt): each
fails, naming the print and the figure, and leaves the figure's bound where
it has one. The faults: the plate's 5 mm hole filled on every layer, ten
1 mm blobs fed standing still on the cube's wall, the cube scaled by 1.01 and
by 0.99 in x and y, the first layer laid at z 0.1, the cone on its tip laid
0.4 mm lower."""
import math
import os
import re
import subprocess

import pytest

import print_figures as pf
from conftest import REPO, VENV_PYTHON
from gcode_safety import GCodeFile

CUBE, PLATE, CONE = "cube 20", "plate 40x40x3 holes 1-5", "cone on its tip r10 h20"
WORD = re.compile(r"([XYZEF])(-?\d+(?:\.\d*)?)")


@pytest.fixture(scope="module")
def kept(tmp_path_factory):
    """The G-code of the three prints as the ledger writes them."""
    folder = tmp_path_factory.mktemp("kept")
    scratch = tmp_path_factory.mktemp("scratch")
    env = dict(os.environ, TMPDIR=str(scratch))
    r = subprocess.run([str(VENV_PYTHON), str(REPO / "tools" / "ledger.py"), "--keep", str(folder), CUBE, PLATE, CONE],
                       env=env, capture_output=True, text=True, timeout=900)
    files = {name: folder / (name.replace(" ", "_") + ".gcode") for name in (CUBE, PLATE, CONE)}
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
