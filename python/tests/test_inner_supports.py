"""Inner supports from Python: a 30 x 30 x 10 mm cube brush sliced and
processed with gen_inner_supports on regenerates its overhang points for the
internal structure, and the layers under its top covers carry support paths
that stay within half a nozzle width of the cube's outline."""
import numpy as np

from test_application import run_case

SUPPORT = 0x40


def test_inner_supports_fill_the_cube_under_its_top_covers(tmp_path):
    [seen] = run_case(
        tmp_path,
        """
        import numpy as np
        import zizadovi.modeler as m
        app = s.Application()
        f = s.FilamentSlicer(app)
        b = s.Brush(m.cube(30, 30, 10), 0)
        f.set_setting_value('z_layer_height_mm', 0.4)
        f.set_setting_value('cover_thickness_mm_0', 1.2)
        f.set_setting_value('gen_inner_supports', True)
        take()
        p = s.UniformSlicingPlan(0, 10, 0.4)
        c = f.slice([b], p)
        points = np.concatenate([x.get_points() for sl in c for x in sl])
        layers = f.process(c, p)
        streams = take()
        supports = [[x.get_points().tolist() for x in paths if x.path_type & 0x40] for paths, _ in layers]
        report(err=streams['err'], out=streams['out'], outline=[points.min(axis=0).tolist(), points.max(axis=0).tolist()],
               slices=[list(map(float, sl)) for sl in p.slices], supports=supports)
        """,
    )
    text = seen["err"] + seen["out"]
    assert "regenerating overhang points (internal support)" in text
    (x0, y0), (x1, y1) = seen["outline"]
    half_nozzle = 0.2
    under_covers = [k for k, (bottom, top) in enumerate(seen["slices"]) if top <= 10 - 1.2 + 1e-6]
    supported = [k for k in under_covers if k < len(seen["supports"]) and seen["supports"][k]]
    assert supported, seen["supports"]
    for paths in seen["supports"]:
        for path in paths:
            pts = np.array(path)
            assert pts[:, 0].min() >= x0 - half_nozzle - 1e-3 and pts[:, 0].max() <= x1 + half_nozzle + 1e-3
            assert pts[:, 1].min() >= y0 - half_nozzle - 1e-3 and pts[:, 1].max() <= y1 + half_nozzle + 1e-3
