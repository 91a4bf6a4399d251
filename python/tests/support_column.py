"""A 10 x 10 x 12 mm column carrying a 40 x 10 x 2 mm arm on its top, sliced
and processed with gen_supports on for a given support algorithm, in a child
process. Shared by the support structure tests."""
import numpy as np

from test_application import run_case

SUPPORT = 0x40


def slice_column_with_arm(tmp_path, algorithm):
    """Runs the job and returns what it reported: the native streams ('err',
    'out'), the part's outline, the slices' bounds and each layer's support
    paths as [closed, points]."""
    [seen] = run_case(
        tmp_path,
        f"""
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
        f.set_setting_value('support_algorithm', {algorithm})
        take()
        p = s.UniformSlicingPlan(0, 14, 0.25)
        c = f.slice([b], p)
        points = np.concatenate([x.get_points() for sl in c for x in sl])
        layers = f.process(c, p)
        streams = take()
        supports = [[[x.closed, x.get_points().tolist()] for x in paths if x.path_type & {SUPPORT}] for paths, _ in layers]
        report(err=streams['err'], out=streams['out'], outline=[points.min(axis=0).tolist(), points.max(axis=0).tolist()],
               slices=[list(map(float, sl)) for sl in p.slices], supports=supports)
        """,
    )
    return seen


def column_frame(seen):
    """The part's outline (x0, y0, x1, y1) and the column's x range in the
    paths' frame, which is the processing box's: the outline locates it."""
    (x0, y0), (x1, y1) = seen["outline"]
    assert abs(x1 - x0 - 40) < 0.05 and abs(y1 - y0 - 10) < 0.05, seen["outline"]
    return x0, y0, x1, y1, x0 + 15, x0 + 25


def points_inside_column(seen, closed, pts, samples=41):
    """The points along a path's edges that lie inside the column (x 15 to 25
    over its whole depth), 0.05 mm in from its sides."""
    x0, y0, _, _, cx0, cx1 = column_frame(seen)
    pts = np.array(pts)[:, :2]
    ends = np.vstack([pts, pts[:1]]) if closed else pts
    t = np.linspace(0.0, 1.0, samples)[:, None, None]
    along = (ends[:-1] + (ends[1:] - ends[:-1]) * t).reshape(-1, 2)
    inside = ((along[:, 0] > cx0 + 0.05) & (along[:, 0] < cx1 - 0.05) & (along[:, 1] > y0 + 0.05)
              & (along[:, 1] < y0 + 10 - 0.05))
    return along[inside]


def assert_supports_on_both_sides(seen):
    _, _, _, _, cx0, cx1 = column_frame(seen)
    xs = np.concatenate([np.array(pts)[:, 0] for paths in seen["supports"] for _, pts in paths])
    assert xs.min() < cx0 and xs.max() > cx1
