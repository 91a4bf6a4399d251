"""A shader infiller end to end from Python: an asset folder whose only
infiller is "stripes" (borders at every 2 mm of x), a 20 x 20 x 2 mm cube
with infill type 6 ("stripes"), sliced and processed into paths and run into
a G-code file, in a child interpreter."""
import re
import shutil
import textwrap

import pytest

from conftest import PYTHON_DIR
from test_application import run_case

STRIPES = "vec4 cellular(vec3 p){ return vec4(mod(floor(p.x / 2.0), 2.0), 0.0, 0.0, 1.0); }\n"


def stripes_job(tmp_path):
    """Makes an asset folder under tmp_path whose only infiller is "stripes";
    returns the child's opening code: a slicer `f` over those assets and `b`,
    a 20 x 20 x 2 mm cube brush filled with the stripes (infill type 6)."""
    folder = tmp_path / "assets" / "korvan-infillers" / "stripes"
    folder.mkdir(parents=True)
    (folder / "shader.glsl").write_text(STRIPES)
    return textwrap.dedent(
        f"""
        import numpy as np
        import zizadovi.modeler as m
        app = s.Application(root_asset_dir={str(tmp_path / "assets")!r})
        f = s.FilamentSlicer(app)
        f.set_setting_value('infill_type_0', 6)
        b = s.Brush(m.cube(20, 20, 2), 0)
        """
    )


def test_stripes_shader_fills_the_cube_with_lines_along_y_every_two_millimetres(tmp_path):
    opening = stripes_job(tmp_path)
    [seen] = run_case(
        tmp_path,
        opening
        + textwrap.dedent(
            """
            (pmin, _), (tmin, tmax) = f.get_processing_and_tight_boxes([b])
            plan = s.UniformSlicingPlan(float(tmin[2]), float(tmax[2]), 0.2)
            layers = f.process(f.slice([b], plan), plan)
            paths, _ = layers[len(layers) // 2]
            segments = []
            for path in paths:
                if int(path.path_type) & int(s.Path.Type.Infill) == 0:
                    continue
                # Model position: the processing box's corner plus the point.
                points = path.get_points().astype(np.float64) + pmin[:2]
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


def moves(text):
    """The (x, y) of every move that gives both, in file order."""
    out = []
    for line in text.splitlines():
        if line.startswith(("G0 ", "G1 ")):
            mx, my = re.search(r" X([-\d.]+)", line), re.search(r" Y([-\d.]+)", line)
            if mx and my:
                out.append((float(mx.group(1)), float(my.group(1))))
    return out


# Appended to every shipped printer: the header also gives the script's
# mapping from G-code to model coordinates.
TO_MODEL = """
local header_without_mapping = header
function header()
  header_without_mapping()
  output(string.format('; gcode_to_model %.4f %.4f', gcode_to_model_x, gcode_to_model_y))
end
"""


def to_model(text):
    """The G-code's extruding moves' smallest x and y in model coordinates."""
    dx, dy = map(float, re.search(r"^; gcode_to_model (\S+) (\S+)$", text, re.M).groups())
    extruding = []
    for line in text.splitlines():
        if line.startswith("G1 ") and " E" in line:
            mx, my = re.search(r" X([-\d.]+)", line), re.search(r" Y([-\d.]+)", line)
            if mx and my:
                extruding.append((float(mx.group(1)), float(my.group(1))))
    return min(x for x, _ in extruding) + dx, min(y for _, y in extruding) + dy


def test_staged_jobs_sample_the_shader_where_the_run_does(tmp_path):
    # process and save counted the points from their own extent's corner
    # while a run counts them from the processing box's corner: the stripes
    # were sampled about 0.08 mm off for contours from slice, and 1 mm off for
    # a square drawn from x = 1 mm; the script's model mapping was off alike.
    opening = stripes_job(tmp_path)
    printers = tmp_path / "assets" / "korvan-printers"
    shutil.copytree(PYTHON_DIR / "zizadovi" / "data" / "korvan-printers", printers)
    for script in printers.glob("fff/*/printer.lua"):
        script.write_text(script.read_text() + TO_MODEL)
    [seen] = run_case(
        tmp_path,
        opening
        + textwrap.dedent(
            """
            (_, _), tight = f.get_processing_and_tight_boxes([b])
            plan = f.get_slicing_plan(tight)
            f.run([b], 'run.gcode')
            f.save(f.process(f.slice([b], plan), plan), plan, 'staged.gcode')
            square = np.float32([[1, 0], [21, 0], [21, 20], [1, 20]])
            drawn = f.process([[s.Contour(square, 0, 0.001)] for _ in plan.slices], plan)
            f.save(drawn, plan, 'drawn.gcode')
            paths, _ = drawn[len(drawn) // 2]
            xs = []
            for path in paths:
                if int(path.path_type) & int(s.Path.Type.Infill) == 0:
                    continue
                points = path.get_points().astype(np.float64)
                for a, c in zip(points[:-1], points[1:]):
                    if np.hypot(*(c - a)) > 1.0 and abs(c[0] - a[0]) < 0.1:
                        xs.append(float(a[0]))
            take()
            del f
            s.Application.dispose()
            report(xs=xs)
            """
        ),
    )
    run = (tmp_path / "run.gcode").read_text()
    staged = (tmp_path / "staged.gcode").read_text()
    assert moves(run) and len(moves(staged)) == len(moves(run))
    for k, (a, b) in enumerate(zip(moves(run), moves(staged))):
        assert a == pytest.approx(b, abs=1e-3), (k, a, b)
    # The same file: the brushes' settings and the model mapping too.
    assert staged.splitlines() == run.splitlines()
    # The skirt's corner in the model, for the cube from 0 and for the square
    # drawn from (1, 0) mm.
    cube = to_model(run)
    assert -5.0 < cube[0] < 0.0 and cube[1] == pytest.approx(cube[0], abs=0.01)
    drawn = to_model((tmp_path / "drawn.gcode").read_text())
    assert drawn == pytest.approx((cube[0] + 1.0, cube[1]), abs=0.01)
    # A square drawn in Python is sampled where its points lie: the borders of
    # the stripes at even x, inside its walls from 1 to 21 mm.
    xs = seen["xs"]
    assert xs
    for x in xs:
        assert abs(x - 2.0 * round(x / 2.0)) <= 0.1, x
    assert len({round(x / 2.0) for x in xs}) >= 7
