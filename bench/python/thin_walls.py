"""Whole processes of thin-walled parts beside a plain 20 mm cube and a solid
block: a fresh interpreter per round imports both modules, starts the
application, slices the part for the Generic printer (0.2 mm layers, 2
shells, no brim) to G-code and disposes. The figures are the fastest of
ROUNDS rounds, with the ratio to the cube's time (to the block's for the
honeycomb) and each child's peak resident memory.

  cube       a 20 mm cube;
  ring       a ring of radius 15 mm with a 0.4 mm wall, 5 mm tall;
  wall       a straight wall 30 x 0.4 x 5 mm;
  fin        a 20 x 20 x 5 mm block with a 15 mm fin 0.45 mm thick;
  wedge      a 30 mm wall 5 mm tall tapering from 0.45 to 1.2 mm;
  T, L, X    two 20 mm walls of 0.6 mm meeting (a 10 mm stem for the T), 5 mm tall;
  zigzag     a 0.45 mm wall bending by 90 degrees every 7 mm, 5 mm tall;
  rib        a 10 mm rib of 0.45 mm between two 10 mm blocks, 5 mm tall;
  grille     six 0.5 mm bars across a 20 mm frame 3 mm wide, 5 mm tall;
  taper      a lone wall tapering from 0.40 to 0.80 mm over 30 mm, 5 mm tall;
  tip        a triangle prism 30 mm long with a 16.7 degree tip, 5 mm tall;
  lattice    walls of 0.6 mm along a lattice of triangles of 5 mm sides, three
             crossing at each node, 20 x 17 mm, 5 mm tall (modeler);
  grid       walls of 0.6 mm at 45 degrees, 5 mm apart, in a 20 mm frame 2 mm
             wide, 5 mm tall (modeler);
  star       eight 8 mm walls of 0.45 mm from one point, 5 mm tall (modeler);
  gear       a 40-tooth star gear with tips of 34 degrees (radii 20 and 16 mm),
             5 mm tall;
  block      a solid block 100 x 100 x 5 mm (STL);
  honeycomb  100 x 100 mm of hexagonal cells of 3 mm sides with walls of
             0.5 mm, 5 mm tall (STL).

The shapes other than the cube are closed meshes made by
python/tests/thin_shapes.py. ZZ_BENCH_PYTHON names the python/ folder whose
modules the children import (this checkout's by default), to measure another
build with the same shapes.
Run with .venv/bin/python after building: `thin_walls.py [rounds] [shape...]`."""
import json
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
TESTS = ROOT / "python" / "tests"
MODULES = os.environ.get("ZZ_BENCH_PYTHON", str(ROOT / "python"))
ARGS = [a for a in sys.argv[1:] if not a.isdigit()]
ROUNDS = next((int(a) for a in sys.argv[1:] if a.isdigit()), 5)
SHAPES = ("cube", "ring", "wall", "fin", "wedge", "T", "L", "X", "zigzag", "rib", "grille", "taper", "tip", "lattice",
          "grid", "star", "gear", "block", "honeycomb")

CHILD = r"""
import json, math, resource, sys, time
t0 = time.perf_counter()
import numpy as np
import zizadovi.slicer as s
import zizadovi.modeler as m
from thin_shapes import Part, diagonal_grid, generic_slicer, polyline_wall, rects, star, star_gear, triangle_lattice

H = 5.0

def prism(points):
    return Part([points], H).mesh(m)

def moved(z, shape):
    return np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, z], [0, 0, 0, 1]], np.float32) @ shape

name, folder = sys.argv[1], sys.argv[2]
if name == 'cube':
    shape = m.cube(20, 20, 20)
elif name == 'ring':
    shape = m.difference(m.cylinder(15, 5), moved(-1, m.cylinder(14.6, 7)))
elif name == 'wall':
    shape = prism([(0, 0), (30, 0), (30, 0.4), (0, 0.4)])
elif name == 'fin':
    shape = rects([(0, 0, 20, 20), (20, 9.775, 35, 10.225)], H).mesh(m)
elif name == 'wedge':
    shape = prism([(0, 0), (30, 0), (30, 1.2), (0, 0.45)])
elif name == 'T':
    shape = rects([(0, 0, 20, 0.6), (9.7, 0, 10.3, 10)], H).mesh(m)
elif name == 'L':
    shape = rects([(0, 0, 20, 0.6), (0, 0, 0.6, 20)], H).mesh(m)
elif name == 'X':
    shape = rects([(0, 9.7, 20, 10.3), (9.7, 0, 10.3, 20)], H).mesh(m)
elif name == 'zigzag':
    shape = Part(polyline_wall([(0, 0)] + [(5.0 * i, 5.0 if i % 2 else 0.0) for i in range(1, 7)], 0.45), H).mesh(m)
elif name == 'rib':
    shape = rects([(0, 0, 10, 10), (10, 4.775, 20, 5.225), (20, 0, 30, 10)], H).mesh(m)
elif name == 'grille':
    shape = rects([(0, 0, 20, 3), (0, 17, 20, 20), (0, 0, 3, 20), (17, 0, 20, 20)]
                  + [(3 + 2 * i - 0.25, 3, 3 + 2 * i + 0.25, 17) for i in range(1, 7)], H).mesh(m)
elif name == 'taper':
    shape = prism([(0, -0.2), (30, -0.4), (30, 0.4), (0, 0.2)])
elif name == 'tip':
    half = math.tan(math.radians(16.7 / 2))
    shape = prism([(0, -30 * half), (30, 0), (0, 30 * half)])
elif name == 'lattice':
    shape = triangle_lattice(5.0, 0.6, 4, 4, H)[0].modeler(m)
elif name == 'grid':
    shape = diagonal_grid(20.0, 5.0, 0.6, 2.0, H)[0].modeler(m)
elif name == 'star':
    shape = star(8, 8.0, 0.45, H).modeler(m)
elif name == 'gear':
    shape = star_gear(40, 20.0, 16.0, H).mesh(m)
else:
    shape = m.load(folder + '/' + name + '.stl')
f = generic_slicer(s)
result = f.run([s.Brush(shape, 0)], 'out.gcode')
del f
s.Application.dispose()
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(json.dumps({'seconds': time.perf_counter() - t0, 'peak': peak, 'ok': result.endswith('out.gcode')}))
"""


def one(name, folder):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        env["PYTHONPATH"] = os.pathsep.join([MODULES, str(TESTS)])
        out = subprocess.run([sys.executable, "-c", CHILD, name, folder], cwd=home, env=env, capture_output=True,
                             text=True, check=True).stdout
        return json.loads(out.strip().splitlines()[-1])


def main():
    sys.path.insert(0, str(TESTS))
    from thin_shapes import honeycomb, rects

    shapes = [s for s in SHAPES if not ARGS or s in ARGS or s in ("cube", "block")]
    with tempfile.TemporaryDirectory() as folder:
        honeycomb(100, 100, 3.0, 0.5, 5.0).stl(os.path.join(folder, "honeycomb.stl"))
        rects([(0, 0, 100, 100)], 5.0).stl(os.path.join(folder, "block.stl"))
        one("cube", folder)  # warm-up
        best = {}
        for _ in range(ROUNDS):
            for name in shapes:
                r = one(name, folder)
                if name not in best or r["seconds"] < best[name]["seconds"]:
                    best[name] = r
    print(f"{'shape':10} {'whole s':>8} {'x cube':>7} {'x block':>8} {'peak MB':>8}  written")
    for name in shapes:
        r = best[name]
        cube, block = best["cube"]["seconds"], best["block"]["seconds"]
        print(f"{name:10} {r['seconds']:8.3f} {r['seconds'] / cube:7.2f} {r['seconds'] / block:8.2f} "
              f"{r['peak']:8.0f}  {r['ok']}")


if __name__ == "__main__":
    main()
