"""A whole slicing process, file to G-code, phase by phase, on 1, 2 and 8
threads (the child process is limited to that many processors, which every
thread pool of the system follows), with the child's peak memory, for

  cube       a 20 mm cube of the modeler;
  gear       a 64-tooth star gear, outer radius 20 mm, inner radius 18 mm,
             10 mm tall, 512 facets, as a binary STL;
  sphere25   a sphere of radius 25 mm, 1,299,600 facets, as a binary STL;
  sphere50   the same sphere at radius 50 mm.

Each case runs in a fresh interpreter per thread count: import, Application(),
FilamentSlicer, load, box fit, plan, slice, process, save, dispose; "whole" is
the child's wall time from its start to its end (interpreter start-up
included; NumPy, in which the boxes come back, is imported with the modules).
0.2 mm layers, 20 % infill, the default printer. The G-code of each
case must be the same bytes (but the line holding the time of writing) on every
thread count; the script says when it is not.
Usage: .venv/bin/python bench/python/process_threads.py [cases...] [--threads 1,2,8] [--repeat N]
Times are the fastest of the repetitions."""
import json
import os
import pathlib
import re
import resource
import subprocess
import sys
import tempfile
import time

from filament_slicer import rss_mb, write_binary_stl

T0 = time.perf_counter()
ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
LAYER_MM = 0.2
INFILL_PERCENT = 20.0
CASES = ("cube", "gear", "sphere25", "sphere50")
PHASES = ("import", "application", "slicer", "load", "box_fit", "plan", "slice", "process", "save", "dispose")
STAMP = re.compile(rb"^; <Korvan [A-Z][a-z][a-z] [ 0-9][0-9] [0-9]{4} [0-9:]{8}>$", re.M)


def write_gear_stl(path, teeth=64, outer=20.0, inner=18.0, height=10.0):
    """A star polygon of 2 * teeth corners alternating between the outer and
    the inner radius, extruded by 'height': two facets per side and one fan
    facet per side on each cap, 8 * teeth facets (512 for 64 teeth)."""
    import numpy as np

    n = 2 * teeth
    angle = np.arange(n) * (2.0 * np.pi / n)
    radius = np.where(np.arange(n) % 2 == 0, outer, inner)
    ring = np.stack([radius * np.cos(angle), radius * np.sin(angle)], axis=-1)
    tris = []
    for k in range(n):
        a, b = ring[k], ring[(k + 1) % n]
        a0, b0 = (*a, 0.0), (*b, 0.0)
        a1, b1 = (*a, height), (*b, height)
        tris += [(a0, b0, b1), (a0, b1, a1), ((0.0, 0.0, height), a1, b1), ((0.0, 0.0, 0.0), b0, a0)]
    return write_binary_stl(path, np.array(tris, dtype=np.float32), b"zizadovi benchmark gear")


def child(case, folder, gcode):
    """One whole process of a case; prints its figures as JSON on stdout."""
    out = sys.stdout
    sys.stdout = sys.stderr
    row = {}
    start = time.perf_counter()

    def phase(name):
        nonlocal start
        now = time.perf_counter()
        row[name] = now - start
        row["rss_" + name] = rss_mb()
        start = now

    import zizadovi.modeler as m
    import zizadovi.slicer as s
    # The boxes come back as NumPy arrays: NumPy is imported here, so that
    # the box fit's phase is the fit alone.
    import numpy  # noqa: F401
    phase("import")
    app = s.Application()
    phase("application")
    f = s.FilamentSlicer(app)
    f.set_setting_value("z_layer_height_mm", LAYER_MM)
    f.set_setting_value("infill_percentage_0", INFILL_PERCENT)
    phase("slicer")
    shape = m.cube(20.0) if case == "cube" else m.load(os.path.join(folder, case + ".stl"))
    brush = s.Brush(shape, 0)
    phase("load")
    (_, _), tight = f.get_processing_and_tight_boxes([brush])
    phase("box_fit")
    plan = f.get_slicing_plan(tight)
    phase("plan")
    contours = f.slice([brush], plan)
    phase("slice")
    layers = f.process(contours, plan)
    phase("process")
    f.save(layers, plan, gcode)
    phase("save")
    row["layers"] = len(layers)
    del contours, layers, brush, shape, f
    s.Application.dispose()
    phase("dispose")
    row["whole"] = time.perf_counter() - T0
    row["peak_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    out.write(json.dumps(row) + "\n")


def run_case(case, threads, home, env, repeat):
    cpus = sorted(os.sched_getaffinity(0))[:threads]
    gcode = os.path.join(home, f"{case}_{threads}.gcode")
    rows = []
    for _ in range(repeat):
        start = time.perf_counter()
        r = subprocess.run([sys.executable, __file__, "--child", case, home, gcode], env=env, capture_output=True,
                           text=True, preexec_fn=lambda: os.sched_setaffinity(0, cpus))
        wall = time.perf_counter() - start
        if r.returncode != 0:
            print(f"{case} on {threads} threads: failed\n{r.stderr[-3000:]}")
            return None, None
        row = json.loads(r.stdout.strip().splitlines()[-1])
        row["wall"] = wall
        rows.append(row)
    best = {name: min(r[name] for r in rows) for name in rows[0]}
    best["cpus"] = len(cpus)
    with open(gcode, "rb") as g:
        body = STAMP.sub(b"", g.read())
    return best, body


def main():
    args = [a for a in sys.argv[1:]]
    threads = [1, 2, 8]
    repeat = 1
    if "--threads" in args:
        i = args.index("--threads")
        threads = [int(t) for t in args[i + 1].split(",")]
        del args[i:i + 2]
    if "--repeat" in args:
        i = args.index("--repeat")
        repeat = int(args[i + 1])
        del args[i:i + 2]
    cases = args or list(CASES)
    from filament_slicer import write_sphere_stl

    home = tempfile.mkdtemp(prefix="zz_bench_threads_")
    env = dict(os.environ, HOME=home)
    for name in ("XDG_CONFIG_HOME", "ZIZADOVI_WEB_HOST", "PYTHONPATH"):
        env.pop(name, None)
    if "gear" in cases:
        write_gear_stl(os.path.join(home, "gear.stl"))
    for radius in (25, 50):
        if f"sphere{radius}" in cases:
            write_sphere_stl(os.path.join(home, f"sphere{radius}.stl"), radius=float(radius))
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors; fastest of {repeat}")
    print(f"{'case':9s} {'thr':>3s} {'whole':>6s} " + " ".join(f"{p[:7]:>7s}" for p in PHASES) + "   peak MB")
    identical = True
    figures = {}
    for case in cases:
        reference = None
        for t in threads:
            best, body = run_case(case, t, home, env, repeat)
            if best is None:
                identical = False
                continue
            figures[(case, t)] = best
            print(f"{case:9s} {best['cpus']:3d} {best['whole']:6.2f} " +
                  " ".join(f"{best[p]:7.3f}" for p in PHASES) + f"   {best['peak_mb']:6.0f}")
            print(f"{'':9s} {'':3s} {'RSS MB':>6s} " + " ".join(f"{best['rss_' + p]:7.0f}" for p in PHASES))
            if reference is None:
                reference = body
            elif body != reference:
                identical = False
                print(f"{case}: the G-code on {t} threads differs from that on {threads[0]}")
    for case in cases:
        one, many = figures.get((case, threads[0])), figures.get((case, threads[-1]))
        if one and many:
            ps1, psn = one["process"] + one["save"], many["process"] + many["save"]
            print(f"{case}: process and save {ps1:.2f} s on {threads[0]}, {psn:.2f} s on {threads[-1]} "
                  f"({ps1 / psn:.2f}x)")
    for t in threads:
        a, b = figures.get(("sphere25", t)), figures.get(("sphere50", t))
        if a and b:
            print(f"sphere radius 50 against 25 on {t} threads: whole {b['whole'] / a['whole']:.2f}x, "
                  f"process {b['process'] / a['process']:.2f}x, save {b['save'] / a['save']:.2f}x")
    print("G-code identical on every thread count" if identical else "G-code NOT identical")
    subprocess.run(["rm", "-rf", home])
    return 0 if identical else 1


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(main())
