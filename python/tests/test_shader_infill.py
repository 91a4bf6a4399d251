"""A shader infiller end to end from Python: an asset folder whose only
infiller is "stripes" (borders at every 2 mm of x), a 20 x 20 x 2 mm cube
with infill type 6 ("stripes"), sliced and processed into paths and run into
a G-code file, in a child interpreter."""
import textwrap

from test_application import run_case

STRIPES = "vec4 cellular(vec3 p){ return vec4(mod(floor(p.x / 2.0), 2.0), 0.0, 0.0, 1.0); }\n"


def test_stripes_shader_fills_the_cube_with_lines_along_y_every_two_millimetres(tmp_path):
    folder = tmp_path / "assets" / "korvan-infillers" / "stripes"
    folder.mkdir(parents=True)
    (folder / "shader.glsl").write_text(STRIPES)
    [seen] = run_case(
        tmp_path,
        textwrap.dedent(
            f"""
            import numpy as np
            import zizadovi.modeler as m
            app = s.Application(root_asset_dir={str(tmp_path / "assets")!r})
            f = s.FilamentSlicer(app)
            f.set_setting_value('infill_type_0', 6)
            b = s.Brush(m.cube(20, 20, 2), 0)
            (_, _), (tmin, tmax) = f.get_processing_and_tight_boxes([b])
            plan = s.UniformSlicingPlan(float(tmin[2]), float(tmax[2]), 0.2)
            layers = f.process(f.slice([b], plan), plan)
            paths, _ = layers[len(layers) // 2]
            segments = []
            for path in paths:
                if int(path.path_type) & int(s.Path.Type.Infill) == 0:
                    continue
                points = path.get_points().astype(np.float64)
                for a, c in zip(points[:-1], points[1:]):
                    if np.hypot(*(c - a)) > 1.0:
                        segments.append([a.tolist(), c.tolist()])
            written = f.run([b], 'stripes.gcode')
            take()
            del f
            s.Application.dispose()
            report(segments=segments, layers=len(layers), written=written)
            """
        ),
    )
    assert seen["layers"] == 10
    assert seen["written"].endswith("stripes.gcode")
    segments = seen["segments"]
    assert segments
    columns = set()
    for (ax, ay), (bx, by) in segments:
        assert abs(ax - bx) <= 0.1, (ax, bx)
        nearest = 2.0 * round(ax / 2.0)
        assert abs(ax - nearest) <= 0.1, ax
        columns.add(nearest)
    # Inside the cube's walls: the borders at 2, 4 ... 18 mm.
    assert len(columns) >= 7
