"""Layers that would be printed over a layer that lays nothing are left out,
with every layer above them, and a warning names them: a layer lays something
when its plastic is more than a dab (half a line as long as it is wide,
print_figures.dab), whatever moves it holds (Generic printer, 0.2 mm layers, 2 shells, no brim).

- A 10 mm cube minus a sphere of radius 6.5 mm, made into a mesh by a scene
  (to_mesh at 0.5 mm) and printed in service mode: the corners the sphere
  leaves at mid-height are pins under two lines across, each laid as a short
  line with its section's plastic, so that the corners above them stand on
  them: every layer is printed.
- A plate on posts too thin to print, standing on a base: the posts are
  named as walls too thin, and the plate is not printed in the air."""
import re
import subprocess
import sys

import pytest

from gcode_safety import GCodeFile, check
from print_figures import dab, plastic_per_layer
from test_application import run_case, scratch_env

CUBE_MINUS_SPHERE = """\
set_service("FilamentSlicer")
set_setting_value("printer", "Generic")
set_setting_value("z_layer_height_mm", 0.2)
set_setting_value("num_shells_0", 2)
set_setting_value("add_brim", false)
emit(to_mesh(difference{cube(v(10, 10, 10, 0)), sphere(6.5)}, 0.5), 0)
run_service("print.gcode")
"""


def gaps(path):
    """The layers that lay plastic over a layer that lays none, and the layers
    that lay plastic (by index)."""
    g = GCodeFile(path)
    laid = plastic_per_layer(g)
    least = dab(g)
    printed = sorted(k for k, v in laid.items() if v > least)
    over = [k for k in printed if k > printed[0] and laid.get(k - 1, 0.0) <= least]
    return over, printed, check(g)


def test_a_mesh_whose_corners_thin_out_to_pins_prints_them_and_what_stands_on_them(tmp_path):
    (tmp_path / "scene.lua").write_text(CUBE_MINUS_SPHERE)
    r = subprocess.run([sys.executable, "-m", "zizadovi", "--service", "scene.lua"], cwd=tmp_path,
                       env=scratch_env(tmp_path), capture_output=True, text=True, timeout=600)
    out = re.sub(r"\x1b\[[0-9;]*m", "", r.stdout + r.stderr)
    assert r.returncode == 0, out[-3000:]
    over, printed, problems = gaps(tmp_path / "print.gcode")
    assert over == [] and problems == [], (over, printed, problems)
    # The narrowest corners (from z 3.2, layer 15, to z 6.8) lay four pins'
    # plastic (more than two lines as long as they are wide): before, the print stopped below them.
    laid = plastic_per_layer(GCodeFile(tmp_path / "print.gcode"))
    assert printed == list(range(50)), printed
    assert min(laid[k] for k in range(15, 35)) > 4 * dab(GCodeFile(tmp_path / "print.gcode")), laid
    assert "would be printed over the empty layer" not in out, out[-3000:]


def test_a_plate_on_posts_too_thin_to_print_is_not_printed_in_the_air(tmp_path):
    [got] = run_case(
        tmp_path,
        """
        import os, warnings
        import numpy as np
        import zizadovi.modeler as m
        from thin_shapes import generic_slicer

        def moved(x, y, z, shape):
            return np.array([[1, 0, 0, x], [0, 1, 0, y], [0, 0, 1, z], [0, 0, 0, 1]], np.float32) @ shape

        f = generic_slicer(s)
        posts = [moved(x, y, 1, m.cube(0.3, 0.3, 3)) for x in (2, 17.7) for y in (2, 17.7)]
        part = m.union(m.cube(20, 20, 1), *posts, moved(0, 0, 4, m.cube(20, 20, 1)))
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter('always')
            written = f.run([s.Brush(part, 0)], 'posts.gcode')
        report(written=written, path=os.path.abspath('posts.gcode'),
               told=[str(w.message) for w in caught if issubclass(w.category, UserWarning)])
        del f
        s.Application.dispose()
        """,
    )
    assert got["written"] == got["path"], got
    over, printed, problems = gaps(got["path"])
    assert over == [] and problems == [], (over, printed, problems)
    assert printed == list(range(0, 5)), printed
    [told] = got["told"]
    assert told.startswith("Walls narrower than 0.36 mm (0.9 of the 0.40 mm line) are not printed: the narrowest is "
                           "0.30 mm wide, on layers 5-19."), told
    assert "Layer 20 would be printed over the empty layer 19: layers 20 to 24 (5) are not printed." in told, told
