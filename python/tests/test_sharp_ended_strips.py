"""Parts whose middle, inside their loop, is a strip about two lines wide that
ends in a sharp tip, 3 mm tall at 100 % infill, on the Generic printer
(0.4 mm nozzle) at 0.2 mm layers, 2 shells, no brim:

- a trapezium 1.6 mm tall with a 45-degree and a 53-degree tip;
- a 1.6 mm block with a 30-degree step down to a 0.5 mm fin, and one with a
  40-degree step down to a 0.7 mm fin;
- a parallelogram 1.6 mm wide with 30-degree tips;
- a teardrop 6.8 mm long: a sharp tip and a round end 1.6 mm across (48
  sides), so that its middle widens to the round end;
- trapezia 1.6 and 2.4 mm tall with a 50-degree and a 40-degree tip.

What a part lays does not follow how it is turned or where its outline
happens to start: placed, turned by 90, 180 and 270 degrees and moved half a
micrometre, every layer lays 0.97-1.03 of the section and the mean of each
placement lies within 0.5 % of the placed part's. Before, the middle of a
strip was traced by where its outline happened to start (a tip where it
starts was traced from its other side, and the strip with it): the
trapezium laid 1.008 placed and 1.045 turned (two lines side by side and
the tip's own line, both running on into the other's stretch), the
30-degree step 1.002 and 1.024, the 40-degree step 1.002 and 0.990. The
teardrop's middle line ran on to its round end only where its last samples
fell near the end's centre: 0.992 placed, 0.952 turned.

A child interpreter (a scratch HOME) per test slices its parts and reports
as JSON."""
import textwrap

from test_application import run_cases

CASES = textwrap.dedent(
    r"""
    import math
    import numpy as np
    import zizadovi.modeler as m
    from thin_shapes import Part, generic_slicer, moved, sliced_figures

    f = generic_slicer(s)
    f.set_setting_value("infill_percentage_0", 100)
    turn = np.array([[0, -1, 0, 0], [1, 0, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]], np.float32)

    def step(fin, tip):
        # A block 1.6 mm wide whose end steps down at 'tip' degrees to a fin.
        dx = (1.6 - fin) / math.tan(math.radians(tip))
        fx = 1.6 / math.tan(math.radians(53.1))
        return [(0, 0), (6, 0), (6 - dx, 1.6 - fin), (12, 1.6 - fin), (12, 1.6), (-fx, 1.6)]

    def trapezium(w, left, right):
        # 8 mm along its base, w tall, its ends leaning at 'left' and 'right'
        # degrees.
        return [(0, 0), (8, 0), (8 - w / math.tan(math.radians(right)), w), (w / math.tan(math.radians(left)), w)]

    dx30 = 1.6 / math.tan(math.radians(30))
    # A disc of radius 0.8 at (6, 0) and the tangents to it from the tip (0, 0).
    bend = math.asin(0.8 / 6)
    drop = [(0, 0)] + [(6 + 0.8 * math.cos(a), 0.8 * math.sin(a))
                       for a in (-math.pi / 2 - bend + (math.pi + 2 * bend) * k / 48 for k in range(49))]
    outlines = {
        'trapezium': [(0, 0), (8, 0), (6.4, 1.6), (-1.2, 1.6)],
        'step 30 fin 0.5': step(0.5, 30),
        'step 40 fin 0.7': step(0.7, 40),
        'parallelogram 30': [(0, 0), (8, 0), (8 + dx30, 1.6), (dx30, 1.6)],
        'teardrop': drop,
        'trapezium 1.6 50/40': trapezium(1.6, 50, 40),
        'trapezium 2.4 50/40': trapezium(2.4, 50, 40),
    }
    R = {}
    for name in NAMES:
        outline = outlines[name]
        p = Part([outline], 3.0)
        got = {}
        for how in ('placed', 'turned 90', 'turned 180', 'turned 270', 'moved'):
            shape = p.mesh(m)
            for _ in range({'turned 90': 1, 'turned 180': 2, 'turned 270': 3}.get(how, 0)):
                shape = turn @ shape
            if how == 'moved':
                shape = moved(0.0005, 0.0005, 0, shape)
            _, seen = sliced_figures(s, f, shape, 'strip')
            per = seen.pop('plastic', {})
            got[how] = dict(seen, ratios=[per.get(k, 0.0) / (p.area * 0.2) for k in range(1, 14)])
        R[name] = got
    del f
    s.Application.dispose()
    report(**R)
    """
)


def test_a_strip_ending_in_a_tip_is_laid_alike_however_the_part_is_turned(tmp_path):
    names = ['trapezium', 'step 30 fin 0.5', 'step 40 fin 0.7', 'parallelogram 30', 'teardrop']
    got = run_cases(tmp_path, CASES.replace("NAMES", repr(names), 1))
    for name, per in got.items():
        placed = sum(per['placed']['ratios'])
        for how, seen in per.items():
            assert seen.get('safe') == [] and seen['told'] == [], (name, how, seen)
            assert 0.97 <= min(seen['ratios']) and max(seen['ratios']) <= 1.03, (name, how, seen['ratios'])
            assert abs(sum(seen['ratios']) / placed - 1.0) <= 0.005, (name, how, per)


def test_two_stretches_of_a_strip_that_overlap_meet_halfway(tmp_path):
    # Trapezia 1.6 and 2.4 mm tall with a 40-degree tip: the strip is traced
    # in two stretches, the tip's and the rest, whose ends overlap by about a
    # third of a width. Before, each ran on past the other's end: 1.075 (1.6
    # mm) and 1.059 (2.4 mm) of the section placed, 1.005 turned.
    names = ['trapezium 1.6 50/40', 'trapezium 2.4 50/40']
    got = run_cases(tmp_path, CASES.replace("NAMES", repr(names), 1))
    for name, per in got.items():
        means = [sum(seen['ratios']) / len(seen['ratios']) for seen in per.values()]
        for how, seen in per.items():
            assert seen.get('safe') == [] and seen['told'] == [], (name, how, seen)
            assert 0.97 <= min(seen['ratios']) and max(seen['ratios']) <= 1.03, (name, how, seen['ratios'])
        assert max(means) / min(means) <= 1.01, (name, per)
