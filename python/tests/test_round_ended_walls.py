"""Thin bars with round ends (a rectangle with half discs at its ends, as
meshes) on the Generic printer (0.4 mm nozzle) at 0.2 mm layers, 2 shells, no
brim: such a bar, narrower than four lines, prints as its loops round one or
two middle lines whose ends reach into the round ends. What a layer lays does not
follow where the bar stands on the grid (steps under its unit, 0.001 mm), a
turn by 90 degrees or how finely its ends are divided (24 to 192 sides): the
spread of the plastic of each layer, (largest - least) / mean, stays under 1 %
(5-6 % before the midline's hooks at a round end were dropped and a line's
width taken without its ends).

- bars 10 mm between the centres of their ends, 1.5, 1.6 and 2.4 mm wide;
- a T (a 20 mm bar, a 10 mm stem from its middle) and an L (two 10 mm arms
  from a common end) of 1.5 mm bars;
- bars whose middle inside the loops is about two lines wide (1.605 and
  2.405 mm wide, 10 mm and as long as they are wide between their centres):
  a step under the unit switches that middle between a loop and two lines
  side by side, which end where their share of the round end ends (2-6 %
  before);
- two 1.6 mm bars crossing at 30 degrees, a Y of three 8 mm arms and a bar
  running into a 5 mm block: the two lines side by side in an arm end at its
  round end where their share ends, and where the arm meets what juts into
  it (the turn of the ring round the junction) they run on into it as a
  middle line does. Each layer above the first lays at least 0.978 of the
  section (the cross 0.974-0.976 when those ends too were cut to their
  share: the ring's turn holds less plastic than the outline it leaves).

The CI runs a sample; ZZ_ROUND_ENDS_ALL=1 runs the whole table (every shape
at eight steps under the unit, a larger move and turns by 90 and 180 degrees;
24, 48, 96 and 192 sides). One child interpreter (a scratch HOME) slices them
all and reports the plastic of each layer as JSON."""
import os
import textwrap

import pytest

from test_application import run_cases

ALL = os.environ.get("ZZ_ROUND_ENDS_ALL") == "1"
SPREAD = 0.01
UNIT = 0.001

# name: (kind, width mm, sides of its ends)
SHAPES = {
    "bar 1.5": ("bar", 1.5, 48),
    "bar 1.6": ("bar", 1.6, 48),
    "bar 1.6, 96 sides": ("bar", 1.6, 96),
    "bar 2.4": ("bar", 2.4, 48),
    "T 1.5": ("T", 1.5, 48),
    "L 1.5": ("L", 1.5, 48),
    "bar 1.605": ("bar", 1.605, 48),
    "bar 2.405": ("bar", 2.405, 48),
    "short 1.605": ("short", 1.605, 48),
    "short 2.4025": ("short", 2.4025, 48),
    "cross 1.6": ("cross", 1.6, 48),
    "Y 1.6": ("Y", 1.6, 48),
    "block 1.6": ("block", 1.6, 48),
}
# Shapes whose arms meet: the plastic of each layer against the section.
JUNCTIONS = ("cross 1.6", "Y 1.6", "block 1.6")
# The least share of the section a layer above the first lays there.
JUNCTION_LEAST = 0.978
# Where the bar stands: (dx, dy) mm and a turn in degrees.
MOVES_ALL = tuple((k * 0.13 * UNIT, k * 0.29 * UNIT, 0) for k in range(8)) + (
    (0.0123, 0.0371, 0), (0.0, 0.0, 90), (0.4 * UNIT, 0.7 * UNIT, 90), (0.0, 0.0, 180))
MOVES_SAMPLE = ((0.0, 0.0, 0), (0.37 * UNIT, 0.81 * UNIT, 0), (0.0, 0.0, 90))
# The bars whose middle switches, and a step that switches each of them.
SWITCHING = ("bar 1.605", "bar 2.405", "short 1.605", "short 2.4025")
STEPS = ((0.0, 0.0, 0), (0.13 * UNIT, 0.29 * UNIT, 0))
SIDES_ALL = (24, 48, 96, 192)
SIDES_SAMPLE = (24, 192)

if ALL:
    MOVED = tuple(SHAPES)
    DIVIDED = ("bar 1.5", "T 1.5", "L 1.5")
else:
    MOVED = ("bar 1.5", "T 1.5", "L 1.5")
    DIVIDED = ("bar 1.5", "T 1.5")
MOVES = MOVES_ALL if ALL else MOVES_SAMPLE
SIDES = SIDES_ALL if ALL else SIDES_SAMPLE

CASES = textwrap.dedent(
    r"""
    import math
    import zizadovi.modeler as m
    from gcode_safety import GCodeFile, check
    from print_figures import plastic_per_layer
    from thin_shapes import Part, generic_slicer, sliced, stadium

    H = 1.2
    f = generic_slicer(s)

    def outlines(kind, w, sides):
        if kind == 'bar':
            return [stadium((0, 0), (10, 0), w, sides)]
        if kind == 'short':
            return [stadium((0, 0), (w, 0), w, sides)]
        if kind == 'T':
            return [stadium((-10, 0), (10, 0), w, sides), stadium((0, 0), (0, -10), w, sides)]
        if kind == 'cross':
            a = math.radians(30)
            return [stadium((0, 0), (10, 0), w, sides),
                    stadium((5 - 5 * math.cos(a), -5 * math.sin(a)), (5 + 5 * math.cos(a), 5 * math.sin(a)), w, sides)]
        if kind == 'Y':
            return [stadium((0, 0), (8 * math.cos(math.radians(t)), 8 * math.sin(math.radians(t))), w, sides)
                    for t in (90, 210, 330)]
        if kind == 'block':
            return [stadium((0, 0), (10, 0), w, sides), [(9, -2.5), (14, -2.5), (14, 2.5), (9, 2.5)]]
        return [stadium((0, 0), (10, 0), w, sides), stadium((0, 0), (0, 10), w, sides)]

    def placed(outline, dx, dy, turn):
        c, s_ = round(math.cos(math.radians(turn)), 12), round(math.sin(math.radians(turn)), 12)
        return [(20 + x * c - y * s_ + dx, 20 + x * s_ + y * c + dy) for x, y in outline]

    R = {}
    for key, (kind, w, sides, dx, dy, turn) in CASES:
        p = Part([placed(o, dx, dy, turn) for o in outlines(kind, w, sides)], H)
        # Two bars overlap: their union through the modeler.
        written, told = sliced(s, f, p.mesh(m) if len(p.outlines) == 1 else p.modeler(m), 'bar')
        g = GCodeFile(written)
        per = plastic_per_layer(g)
        R[key] = {'safe': check(g), 'told': told, 'plastic': [per.get(k, 0.0) for k in range(round(H / 0.2))]}
        if key.endswith('|section'):
            # Overlapping outlines: the section's area sampled.
            R[key]['area'] = p.area_in(*p.box, step=0.004)
    del f
    s.Application.dispose()
    report(**R)
    """
)


def variants(name):
    """The shape's variants (key, (kind, w, sides, dx, dy, turn)): moved, at
    the sides of its own ends, and at each number of sides where it stands."""
    kind, w, sides = SHAPES[name]
    out = []
    moves = MOVES if name in MOVED else STEPS if name in SWITCHING else ()
    out += [(f"move {k}", (kind, w, sides, dx, dy, turn)) for k, (dx, dy, turn) in enumerate(moves)]
    if name in DIVIDED:
        out += [(f"sides {n}", (kind, w, n, 0.0, 0.0, 0)) for n in SIDES]
    if name in JUNCTIONS:
        out += [("section", (kind, w, sides, 0.0, 0.0, 0))]
    return out


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    """Every shape's variants, by shape: one child slices them all."""
    table = [(f"{name}|{key}", case) for name in SHAPES for key, case in variants(name)]
    got = run_cases(tmp_path_factory.mktemp("round_ends"), CASES.replace("CASES", repr(table), 1))
    by = {}
    for key, value in got.items():
        name, variant = key.split("|")
        by.setdefault(name, {})[variant] = value
    return by.get


def spread(got, keys):
    """The largest spread over the layers above the first of the variants'
    plastic (the first layer lays its own widths)."""
    rows = [got[k]["plastic"] for k in keys]
    worst = 0.0
    for layer in range(1, len(rows[0])):
        values = [r[layer] for r in rows]
        worst = max(worst, (max(values) - min(values)) / (sum(values) / len(values)))
    return worst


@pytest.mark.parametrize("name", MOVED + tuple(n for n in SWITCHING if n not in MOVED))
def test_a_round_ended_bar_lays_the_same_wherever_it_stands(seen, name):
    got = seen(name)
    assert all(v["safe"] == [] and v["told"] == [] for v in got.values()), got
    keys = [k for k in got if k.startswith("move ")]
    assert spread(got, keys) < SPREAD, {k: got[k]["plastic"] for k in keys}


@pytest.mark.parametrize("name", DIVIDED)
def test_a_round_ended_bar_lays_the_same_however_finely_its_ends_are_divided(seen, name):
    got = seen(name)
    assert all(v["safe"] == [] and v["told"] == [] for v in got.values()), got
    keys = [k for k in got if k.startswith("sides ")] + (["move 0"] if "move 0" in got else [])
    assert spread(got, keys) < SPREAD, {k: got[k]["plastic"] for k in keys}


@pytest.mark.parametrize("name", JUNCTIONS)
def test_lines_side_by_side_run_on_into_what_their_arm_meets(seen, name):
    got = seen(name)["section"]
    assert got["safe"] == [] and got["told"] == [], got
    ratios = [v / (got["area"] * 0.2) for v in got["plastic"][1:]]
    assert all(JUNCTION_LEAST <= r <= 1.03 for r in ratios), ratios
