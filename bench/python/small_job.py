"""The whole process of a small job, as a user runs it: a child interpreter
imports both modules, starts the application, makes a FilamentSlicer, loads a
20 mm cube STL and slices it to G-code (default printer, 0.2 mm layers, 20 %
infill), then disposes. Each round is a fresh process with a scratch HOME; the
figures are the median of ROUNDS rounds after one warm-up.

Printed per phase (wall and CPU seconds of the child's main thread and its
helpers, as process time): imports, the start-up split at the lines it writes
(environment and preferences, GL context and loader, interface descriptions,
view and plugins), slicer construction (printer listing, then the selected
printer's profile), the load, `run` split into launch (the box fit), slicing
and toolpaths, and writing, then disposal; the whole process's wall time and
peak resident memory, whole CPU time, and whether NumPy was imported; then
the ratio of each whole-process figure to the fastest peer's on the same job
(the figure measured beside it, 15 alternating pairs on a quiet 8-core
machine, stored here: no peer is installed on the build machines).

`--sphere` runs the same job on a sphere of radius 25 mm of 1,299,600 facets
(binary STL) instead of the cube.
Run with .venv/bin/python after building: `small_job.py [rounds] [--sphere]`."""
import json
import os
import pathlib
import resource
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
ARGS = [a for a in sys.argv[1:] if not a.startswith("--")]
ROUNDS = int(ARGS[0]) if ARGS else 5
SPHERE = "--sphere" in sys.argv[1:]

# The fastest peer's whole process on the same STL and settings: wall
# seconds, CPU seconds and peak resident MB (None where not measured).
PEER = {"cube": (0.123, 0.214, 81.0), "sphere": (3.07, None, None)}

# (phase, the text that ends it); the phases follow one another in this order.
MARKERS = [
    ("environment", "[Localization] language used"),
    ("GL context", "OpenGL version"),
    ("descriptions", "descriptions"),  # the last of the description lines
    ("printer listing", "Found printer"),
    ("launch", "slicing for printer"),
    ("slice and toolpaths", "complete slicing done"),
]

CHILD = r"""
import json, os, sys, time
t0 = time.perf_counter(); c0 = time.process_time()
marks = {}
markers = json.loads(sys.argv[2])
class Stamps:
    def write(self, text):
        now = (time.perf_counter() - t0, time.process_time() - c0)
        for name, marker in markers:
            if marker in text:
                if name == "descriptions" or name not in marks:
                    marks[name] = now
        return len(text)
    def flush(self):
        pass
def mark(name):
    marks[name] = (time.perf_counter() - t0, time.process_time() - c0)
real = sys.stdout
sys.stdout = sys.stderr = Stamps()
import zizadovi.slicer as zs
import zizadovi.modeler as zm
mark("imports")
app = zs.Application()
mark("start-up")
slicer = zs.FilamentSlicer(app)
mark("slicer")
shape = zm.load(sys.argv[1])
mark("load")
slicer.set_setting_value("z_layer_height_mm", 0.2)
slicer.set_setting_value("infill_percentage_0", 20.0)
result = slicer.run([zs.Brush(shape, 0)], os.path.abspath("cube.gcode"))
mark("run")
del slicer
zs.Application.dispose()
mark("dispose")
numpy = "numpy" in sys.modules
sys.stdout = real
print(json.dumps({"marks": marks, "numpy": numpy, "ok": result == os.path.abspath("cube.gcode")}))
"""


def write_cube_stl(path, size=20.0):
    corners = [(x, y, z) for z in (0, size) for y in (0, size) for x in (0, size)]
    faces = [(0, 2, 3), (0, 3, 1), (4, 5, 7), (4, 7, 6), (0, 1, 5), (0, 5, 4),
             (1, 3, 7), (1, 7, 5), (3, 2, 6), (3, 6, 7), (2, 0, 4), (2, 4, 6)]
    with open(path, "wb") as f:
        f.write(b"zizadovi benchmark cube".ljust(80, b" "))
        f.write(struct.pack("<I", len(faces)))
        for face in faces:
            f.write(struct.pack("<3f", 0.0, 0.0, 0.0))
            for i in face:
                f.write(struct.pack("<3f", *corners[i]))
            f.write(b"\0\0")


def one_round(stl, folder):
    env = dict(os.environ, HOME=folder)
    env.pop("XDG_CONFIG_HOME", None)
    env.pop("ZIZADOVI_WEB_HOST", None)
    env["PYTHONPATH"] = str(ROOT / "python")
    start = time.perf_counter()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    child = subprocess.Popen([sys.executable, "-c", CHILD, stl, json.dumps(MARKERS)], cwd=folder, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    out, err = child.communicate()
    wall = time.perf_counter() - start
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (usage.ru_utime - before.ru_utime) + (usage.ru_stime - before.ru_stime)
    if child.returncode != 0:
        raise SystemExit(f"child failed ({child.returncode}):\n{err}")
    data = json.loads(out.strip().splitlines()[-1])
    if not data["ok"]:
        raise SystemExit("run did not return the G-code's path")
    # RUSAGE_CHILDREN keeps the largest child's peak so far.
    return wall, usage.ru_maxrss / 1024.0, data, cpu


def phases(marks):
    order = ["imports", "environment", "GL context", "descriptions", "start-up", "printer listing", "slicer", "load",
             "launch", "slice and toolpaths", "run", "dispose"]
    names = {"start-up": "view and plugins", "slicer": "printer profile", "launch": "launch (box fit)",
             "run": "writing"}
    rows, previous = [], (0.0, 0.0)
    for key in order:
        if key not in marks:
            continue
        now = marks[key]
        rows.append((names.get(key, key), now[0] - previous[0], now[1] - previous[1]))
        previous = now
    return rows


def main():
    scratch = tempfile.mkdtemp(prefix="zz_bench_small_")
    job = "sphere" if SPHERE else "cube"
    stl = os.path.join(scratch, job + ".stl")
    if SPHERE:
        sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
        from filament_slicer import write_sphere_stl
        write_sphere_stl(stl, radius=25.0)
    else:
        write_cube_stl(stl)
    results = []
    for i in range(ROUNDS + 1):
        folder = tempfile.mkdtemp(dir=scratch)
        result = one_round(stl, folder)
        if i > 0:  # the first round warms the page cache
            results.append(result)
    walls = [r[0] for r in results]
    cpus = [r[3] for r in results]
    peak = max(r[1] for r in results)
    print(f"job            {job}, {ROUNDS} rounds, load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors")
    print(f"whole process  median {statistics.median(walls):6.3f} s  (min {min(walls):.3f}, max {max(walls):.3f})")
    print(f"whole CPU      median {statistics.median(cpus):6.3f} s  (min {min(cpus):.3f}, max {max(cpus):.3f})")
    print(f"peak resident  {peak:6.0f} MB")
    peer_wall, peer_cpu, peer_peak = PEER[job]
    ratios = [("wall", statistics.median(walls), peer_wall, "s"), ("CPU", statistics.median(cpus), peer_cpu, "s"),
              ("peak", peak, peer_peak, "MB")]
    for name, ours, theirs, unit in ratios:
        if theirs is not None:
            print(f"{name:5s} to the fastest peer's {theirs:g} {unit}: {ours / theirs:5.2f} times")
    print(f"NumPy imported {results[0][2]['numpy']}")
    table = [phases(r[2]["marks"]) for r in results]
    print(f"{'phase':22s} {'wall s':>8s} {'cpu s':>8s}")
    for j, (name, _, _) in enumerate(table[0]):
        wall = statistics.median(t[j][1] for t in table)
        cpu = statistics.median(t[j][2] for t in table)
        print(f"{name:22s} {wall:8.3f} {cpu:8.3f}")


if __name__ == "__main__":
    main()
