"""Whole processes of thin-walled parts beside a plain 20 mm cube: a fresh
interpreter per round imports both modules, starts the application, slices the
part for the Generic printer (0.2 mm layers, 2 shells, no brim) to G-code and
disposes. The figures are the fastest of ROUNDS rounds, with the ratio to the
cube's time and each child's peak resident memory.

  cube     a 20 mm cube;
  ring     a ring of radius 15 mm with a 0.4 mm wall, 5 mm tall;
  wall     a straight wall 30 x 0.4 x 5 mm;
  fin      a 20 x 20 x 5 mm block with a 15 mm fin 0.45 mm thick;
  wedge    a 30 mm wall 5 mm tall tapering from 0.45 to 1.2 mm.

Run with .venv/bin/python after building: `thin_walls.py [rounds]`."""
import json
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
SHAPES = ("cube", "ring", "wall", "fin", "wedge")

CHILD = r"""
import json, resource, sys, time
t0 = time.perf_counter()
import numpy as np
import zizadovi.slicer as s
import zizadovi.modeler as m

def prism(points, z0, z1):
    # A convex prism over the polygon 'points' (counter-clockwise).
    n = len(points)
    v = [[x, y, z0] for x, y in points] + [[x, y, z1] for x, y in points]
    t = []
    for i in range(1, n - 1):
        t += [[0, i + 1, i], [n, n + i, n + i + 1]]
    for i in range(n):
        j = (i + 1) % n
        t += [[i, j, n + j], [i, n + j, n + i]]
    return m.polyhedron(np.float32(v), np.uint32(t))

def moved(z, shape):
    return np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, z], [0, 0, 0, 1]], np.float32) @ shape

name = sys.argv[1]
if name == 'cube':
    shape = m.cube(20, 20, 20)
elif name == 'ring':
    shape = m.difference(m.cylinder(15, 5), moved(-1, m.cylinder(14.6, 7)))
elif name == 'wall':
    shape = prism([(0, 0), (30, 0), (30, 0.4), (0, 0.4)], 0, 5)
elif name == 'fin':
    shape = m.union(m.cube(20, 20, 5), prism([(20, 9.775), (35, 9.775), (35, 10.225), (20, 10.225)], 0, 5))
else:
    shape = prism([(0, 0), (30, 0), (30, 1.2), (0, 0.45)], 0, 5)
app = s.Application()
f = s.FilamentSlicer(app)
f.set_setting_value('printer', 'Generic')
f.set_setting_value('z_layer_height_mm', 0.2)
f.set_setting_value('num_shells_0', 2)
f.set_setting_value('add_brim', False)
result = f.run([s.Brush(shape, 0)], 'out.gcode')
del f
s.Application.dispose()
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(json.dumps({'seconds': time.perf_counter() - t0, 'peak': peak, 'ok': result.endswith('out.gcode')}))
"""


def one(name):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        env["PYTHONPATH"] = str(ROOT / "python")
        out = subprocess.run([sys.executable, "-c", CHILD, name], cwd=home, env=env, capture_output=True,
                             text=True, check=True).stdout
        return json.loads(out.strip().splitlines()[-1])


def main():
    one("cube")  # warm-up
    best = {}
    for _ in range(ROUNDS):
        for name in SHAPES:
            r = one(name)
            if name not in best or r["seconds"] < best[name]["seconds"]:
                best[name] = r
    cube = best["cube"]["seconds"]
    print(f"{'shape':8} {'whole s':>8} {'x cube':>7} {'peak MB':>8}  written")
    for name in SHAPES:
        r = best[name]
        print(f"{name:8} {r['seconds']:8.3f} {r['seconds'] / cube:7.2f} {r['peak']:8.0f}  {r['ok']}")


if __name__ == "__main__":
    main()
