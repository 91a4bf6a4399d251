"""FilamentSlicer from Python, brushes to G-code with the default printer at
0.2 mm layers and 20 % infill: `run` in one call against `slice`, `process`
and `save` one at a time, on

  cube20     a 20 mm cube of the modeler;
  cube100    cube(100, 100, 50) of the modeler;
  sphere     a sphere of radius 25 mm as a binary STL of 1,299,600 facets,
             written to a scratch folder first; its `run` includes `load`.

The G-code of `run` is then read back with the printer-safety checker of the
Python tests (python/tests/gcode_safety.py): the number of rules it breaks, the
fastest extruding move against the printer's fastest print speed, and the
writer's time estimate against the sum of length / feedrate of the written
moves (outside the timings).

Each case runs `run`, then the stages, REPEAT times each in a child
interpreter of its own (a scratch HOME), so that their peak memory (the child's
maximum resident size, the application's start-up and the shape included) is
their own; the resident size after the start-up is given as well. Times are the
fastest of the repetitions.
Run with .venv/bin/python after building."""
import json
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))
REPEAT = 3
LAYER_MM = 0.2
INFILL_PERCENT = 20.0
SPHERE_RADIUS = 25.0
SPHERE_RINGS = 570  # 2 * 570 * 1140 = 1,299,600 facets


def write_sphere_stl(path, radius=SPHERE_RADIUS, rings=SPHERE_RINGS):
    """A closed latitude-longitude sphere around (0, 0, radius): two facets per
    cell, 2 * rings * 2 * rings in all (the cells at the poles keep a facet
    whose two pole corners coincide, so every facet counts)."""
    import numpy as np

    segments = 2 * rings
    theta = np.linspace(0.0, np.pi, rings + 1)
    phi = np.linspace(0.0, 2.0 * np.pi, segments + 1)
    t, p = np.meshgrid(theta, phi, indexing="ij")
    points = np.stack([radius * np.sin(t) * np.cos(p), radius * np.sin(t) * np.sin(p),
                       radius + radius * np.cos(t)], axis=-1).astype(np.float32)
    # The sines of pi and 2 pi are not exactly zero: weld the seam and the poles
    # so that neighbouring facets share their vertices bit for bit.
    points[:, -1] = points[:, 0]
    points[0, :] = points[0, 0]
    points[-1, :] = points[-1, 0]
    a, b = points[:-1, :-1], points[:-1, 1:]
    c, d = points[1:, :-1], points[1:, 1:]
    tris = np.concatenate([np.stack([a, c, d], axis=-2).reshape(-1, 3, 3),
                           np.stack([a, d, b], axis=-2).reshape(-1, 3, 3)])
    return write_binary_stl(path, tris, b"zizadovi benchmark sphere")


def write_binary_stl(path, tris, title):
    """Writes the float32 triangles 'tris' (N x 3 x 3) as a binary STL with
    their unit normals (zero for degenerate facets); returns N."""
    import numpy as np

    normals = np.cross(tris[:, 1] - tris[:, 0], tris[:, 2] - tris[:, 0])
    length = np.linalg.norm(normals, axis=1, keepdims=True)
    normals = np.divide(normals, length, out=np.zeros_like(normals), where=length > 0)
    record = np.dtype([("n", "<f4", 3), ("v", "<f4", (3, 3)), ("a", "<u2")])
    data = np.zeros(len(tris), record)
    data["n"], data["v"] = normals, tris
    with open(path, "wb") as f:
        f.write(title.ljust(80, b" "))
        f.write(np.uint32(len(tris)).tobytes())
        f.write(data.tobytes())
    return len(tris)


def rss_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def child(case, mode, folder):
    """`run` (mode "run") or the stages (mode "stages") of one case, REPEAT
    times; prints the figures as JSON on stdout."""
    import zizadovi.modeler as m
    import zizadovi.slicer as s

    out = sys.stdout
    sys.stdout = sys.stderr
    app = s.Application()
    f = s.FilamentSlicer(app)
    f.set_setting_value("z_layer_height_mm", LAYER_MM)
    f.set_setting_value("infill_percentage_0", INFILL_PERCENT)
    started_mb = rss_mb()
    stl = os.path.join(folder, "sphere.stl")

    def shape():
        if case == "cube20":
            return m.cube(20.0)
        if case == "cube100":
            return m.cube(100, 100, 50)
        return m.load(stl)

    gcode = os.path.join(folder, f"{case}_{mode}.gcode")
    rows = []
    for _ in range(REPEAT):
        row = {}
        start = time.perf_counter()
        brush = s.Brush(shape(), 0)
        row["shape"] = time.perf_counter() - start
        if mode == "run":
            result = f.run([brush], gcode)
            row["run"] = time.perf_counter() - start
            assert result == os.path.abspath(gcode), result
        else:
            start = time.perf_counter()
            (_, _), tight = f.get_processing_and_tight_boxes([brush])
            plan = f.get_slicing_plan(tight)
            row["plan"] = time.perf_counter() - start
            start = time.perf_counter()
            contours = f.slice([brush], plan)
            row["slice"] = time.perf_counter() - start
            start = time.perf_counter()
            layers = f.process(contours, plan)
            row["process"] = time.perf_counter() - start
            start = time.perf_counter()
            f.save(layers, plan, gcode)
            row["save"] = time.perf_counter() - start
            row["contours"] = sum(len(c) for c in contours)
            row["paths"] = sum(len(p) for p, _ in layers)
            del contours, layers
        del brush
        rows.append(row)
    row = rows[-1]
    row["gcode_mb"] = os.path.getsize(gcode) / 1e6
    with open(gcode) as g:
        row["layers"] = sum(1 for line in g if line.startswith("; layer "))
    if mode == "run":
        sys.path.insert(0, str(ROOT / "python" / "tests"))
        import gcode_safety

        read = gcode_safety.GCodeFile(gcode)
        row["unsafe"] = len(gcode_safety.check(read))
        speeds = [read.setting(name) for name in gcode_safety.PRINT_SPEEDS]
        row["ceiling"] = max(v for v in speeds if v is not None)
        row["fastest"] = max(m.feed for m in read.moves if m.extruding) / 60.0
        written = gcode_safety.estimated_time(read)
        row["estimate_error"] = (read.header_time - written) / written if read.header_time else float("nan")
    del f
    s.Application.dispose()
    figures = {name: min(r.get(name, row[name]) for r in rows) for name in row}
    figures["started_mb"] = started_mb
    figures["peak_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    out.write(json.dumps(figures) + "\n")


def main():
    home = tempfile.mkdtemp(prefix="zz_bench_slicer_")
    env = dict(os.environ, HOME=home)
    for name in ("XDG_CONFIG_HOME", "ZIZADOVI_WEB_HOST", "PYTHONPATH"):
        env.pop(name, None)
    start = time.perf_counter()
    facets = write_sphere_stl(os.path.join(home, "sphere.stl"))
    print(f"sphere.stl: {facets} facets, {os.path.getsize(os.path.join(home, 'sphere.stl')) / 1e6:.1f} MB, "
          f"written in {time.perf_counter() - start:.2f} s")
    for case in ("cube20", "cube100", "sphere"):
        x = {}
        for mode in ("run", "stages"):
            r = subprocess.run([sys.executable, __file__, "--child", case, mode, home], env=env,
                               capture_output=True, text=True)
            if r.returncode != 0:
                print(f"{case} {mode}: failed\n{r.stderr[-3000:]}")
                break
            x[mode] = json.loads(r.stdout.strip().splitlines()[-1])
        if len(x) < 2:
            continue
        a, b = x["run"], x["stages"]
        stages = b["plan"] + b["slice"] + b["process"] + b["save"]
        print(f"{case:8s} run {a['run']:6.3f} s (shape {a['shape']:.3f} s), peak {a['peak_mb']:4.0f} MB "
              f"(after start-up {a['started_mb']:.0f} MB), {a['layers']} layers, {a['gcode_mb']:.1f} MB G-code")
        print(f"{'':8s} G-code: {a['unsafe']} safety problems, fastest extrusion {a['fastest']:.0f} mm/s "
              f"(printer {a['ceiling']:.0f} mm/s), time estimate {100 * a['estimate_error']:+.2f} % "
              f"against the written moves")
        print(f"{'':8s} stages {stages:6.3f} s: plan {b['plan']:.3f}, slice {b['slice']:.3f}, "
              f"process {b['process']:.3f}, save {b['save']:.3f}; peak {b['peak_mb']:4.0f} MB; "
              f"{b['contours']} contours, {b['paths']} paths")
    subprocess.run(["rm", "-rf", home])


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        main()
