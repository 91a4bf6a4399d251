"""Bridge supports from Python: a 10 x 10 x 12 mm column carrying a 40 x 10 x 2 mm
arm on its top, sliced and processed with gen_supports on and the "Bridges"
algorithm (0). The optimiser reports its elements and statistics and the
structure's length; anchor rings lie on the first layer only, pillar lines
stand in every layer under the arm, on both sides of the column and never
inside its outline, and nothing lies above the arm's underside."""
import re

import numpy as np

from support_column import assert_supports_on_both_sides, column_frame, points_inside_column, slice_column_with_arm


def test_bridges_hold_the_arm_of_a_column(tmp_path):
    seen = slice_column_with_arm(tmp_path, 0)
    # The native streams reach Python's while a stage runs: look at both.
    text = seen["err"] + seen["out"]
    for line in ("Building geometry elements", "Statistics", "#newbridges : ", " bridge structure length: "):
        assert line in text, line
    assert int(re.search(r"#newbridges : (\d+)", text).group(1)) >= 1, text
    assert float(re.search(r" bridge structure length: ([\d.]+) mm", text).group(1)) > 12.0, text

    x0, y0, x1, y1, cx0, cx1 = column_frame(seen)
    slices = seen["slices"]
    supports = seen["supports"]
    under_arm = [k for k, (bottom, top) in enumerate(slices) if top <= 12 + 1e-6 and k < len(supports)]
    assert len(under_arm) == 48, under_arm
    # Anchor rings on the plate only; lines in every layer under the arm.
    assert any(closed for closed, _ in supports[0]), supports[0]
    for k in range(1, len(supports)):
        assert not any(closed for closed, _ in supports[k]), k
    for k in under_arm[1:]:
        assert any(not closed for closed, _ in supports[k]), k
    margin = 10.0
    for k, paths in enumerate(supports):
        if not paths:
            continue
        bottom, top = slices[k]
        # Nothing above the arm's underside (the points' tips start in its first slice).
        assert bottom <= 12 + 1e-6, k
        for closed, pts in paths:
            pts = np.array(pts)[:, :2]
            # Under the arm's footprint, give or take the bridges' reach.
            assert (pts[:, 0] > x0 - margin).all() and (pts[:, 0] < x1 + margin).all(), (k, pts)
            assert (pts[:, 1] > y0 - margin).all() and (pts[:, 1] < y1 + margin).all(), (k, pts)
            # Nothing inside the column, along every edge.
            inside = points_inside_column(seen, closed, pts)
            assert not len(inside), (k, closed, inside[:3])
    # Supports on both sides of the column.
    assert_supports_on_both_sides(seen)
