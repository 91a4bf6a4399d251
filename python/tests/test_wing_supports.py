"""Wing supports from Python: a 10 x 10 x 12 mm column carrying a 40 x 10 x 2 mm
arm on its top, sliced and processed with gen_supports on and the "Wings"
algorithm. The first layer and the layers under the arm get closed support
areas (wings and anchors), pillar cross lines appear only in the 8 mm under
the arm, and no support lies inside the column's outline."""
import numpy as np

from support_column import assert_supports_on_both_sides, column_frame, points_inside_column, slice_column_with_arm


def test_wings_hold_the_arm_of_a_column(tmp_path):
    seen = slice_column_with_arm(tmp_path, 1)
    column_frame(seen)
    text = seen["err"] + seen["out"]
    assert "overhang points" in text
    slices = seen["slices"]
    supports = seen["supports"]
    under_arm = [k for k, (bottom, top) in enumerate(slices) if top <= 12 + 1e-6 and k < len(supports)]
    # Closed areas on the first layer (anchors) and in most layers under the arm.
    assert any(closed for closed, _ in supports[0]), supports[0]
    with_areas = [k for k in under_arm if any(closed for closed, _ in supports[k])]
    assert len(with_areas) >= len(under_arm) // 2, with_areas
    for k, paths in enumerate(supports):
        bottom, top = slices[k]
        for closed, pts in paths:
            pts = np.array(pts)
            if not closed:
                # Pillar crosses hang at most the largest connector (8 mm) under the arm.
                assert top >= 12 - 8 - 1e-6 and bottom < 12 + 1e-6, (k, pts)
            # Nothing inside the column, along every edge.
            inside = points_inside_column(seen, closed, pts)
            assert not len(inside), (k, closed, inside[:3])
    # Supports exist on both sides of the column.
    assert_supports_on_both_sides(seen)
