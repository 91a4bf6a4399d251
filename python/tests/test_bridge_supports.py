"""Bridge supports from Python: a 10 x 10 x 12 mm column carrying a 40 x 10 x 2 mm
arm on its top, sliced and processed with gen_supports on and the "Bridges"
algorithm (0). The optimiser reports its elements and statistics and the
structure's length; anchor rings lie on the first layer only, pillar lines
stand in every layer under the arm, on both sides of the column and never
inside its outline, and nothing lies above the arm's underside."""
import re

import numpy as np

from test_application import run_case


def test_bridges_hold_the_arm_of_a_column(tmp_path):
    [seen] = run_case(
        tmp_path,
        """
        import numpy as np
        import zizadovi.modeler as m

        def box(x0, y0, z0, x1, y1, z1):
            v = np.float32([[x, y, z] for z in (z0, z1) for y in (y0, y1) for x in (x0, x1)])
            t = np.uint32([[0, 2, 1], [1, 2, 3], [4, 5, 6], [5, 7, 6], [0, 1, 4], [1, 5, 4],
                           [2, 6, 3], [3, 6, 7], [0, 4, 2], [2, 4, 6], [1, 3, 5], [3, 7, 5]])
            return m.polyhedron(v, t)

        app = s.Application()
        f = s.FilamentSlicer(app)
        shape = m.union(box(15, 0, 0, 25, 10, 12.5), box(0, 0, 12, 40, 10, 14))
        b = s.Brush(shape, 0)
        f.set_setting_value('z_layer_height_mm', 0.25)
        f.set_setting_value('gen_supports', True)
        f.set_setting_value('support_algorithm', 0)
        take()
        p = s.UniformSlicingPlan(0, 14, 0.25)
        c = f.slice([b], p)
        points = np.concatenate([x.get_points() for sl in c for x in sl])
        layers = f.process(c, p)
        streams = take()
        supports = [[[x.closed, x.get_points().tolist()] for x in paths if x.path_type & 0x40] for paths, _ in layers]
        report(err=streams['err'], out=streams['out'], outline=[points.min(axis=0).tolist(), points.max(axis=0).tolist()],
               slices=[list(map(float, sl)) for sl in p.slices], supports=supports)
        """,
    )
    # The native streams reach Python's while a stage runs: look at both.
    text = seen["err"] + seen["out"]
    for line in ("Building geometry elements", "Statistics", "#newbridges : ", " bridge structure length: "):
        assert line in text, line
    assert int(re.search(r"#newbridges : (\d+)", text).group(1)) >= 1, text
    assert float(re.search(r" bridge structure length: ([\d.]+) mm", text).group(1)) > 12.0, text

    (x0, y0), (x1, y1) = seen["outline"]
    # The paths' frame is the processing box's: the part's outline locates it.
    assert abs(x1 - x0 - 40) < 0.05 and abs(y1 - y0 - 10) < 0.05, seen["outline"]
    cx0, cx1 = x0 + 15, x0 + 25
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
            # Nothing inside the column (x 15 to 25 over its whole depth), along every edge.
            ends = np.vstack([pts, pts[:1]]) if closed else pts
            t = np.linspace(0.0, 1.0, 41)[:, None, None]
            along = (ends[:-1] + (ends[1:] - ends[:-1]) * t).reshape(-1, 2)
            inside = ((along[:, 0] > cx0 + 0.05) & (along[:, 0] < cx1 - 0.05) & (along[:, 1] > y0 + 0.05)
                      & (along[:, 1] < y1 - 0.05))
            assert not inside.any(), (k, closed, along[inside][:3])
    # Supports on both sides of the column.
    xs = np.concatenate([np.array(pts)[:, 0] for paths in supports for _, pts in paths])
    assert xs.min() < cx0 and xs.max() > cx1
