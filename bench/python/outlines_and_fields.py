"""Contours, paths and fields from Python: Contour and Path round trips of
10^6 points, a 10^5-point Path with 3 per-vertex attributes, and a 256^3
field given as a float32 array and as packed text (time and the process's
peak memory growth against the field's float32 size).
Run with .venv/bin/python after building, from a scratch HOME (the slicer
needs the application, which opens an OpenGL context)."""
import base64
import pathlib
import sys
import time
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "python"))

import numpy as np  # noqa: E402

import zizadovi.slicer as s  # noqa: E402


def timed(f):
    start = time.perf_counter()
    result = f()
    return time.perf_counter() - start, result


def peak_mb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def reset_peak():
    # Linux: the peak resident size restarts from the current one.
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")


def round_trips():
    pts = np.random.default_rng(1).uniform(-100, 100, (10**6, 2)).astype(np.float32)
    for name, make in (("Contour", lambda: s.Contour(pts, 0, 0.001)), ("Path", lambda: s.Path(pts, True, 0.001))):
        t_make, o = timed(make)
        t_get, _ = timed(o.get_points)
        t_set, _ = timed(lambda: o.set_points(pts, True))
        print(f"{name} 1e6 points: construct {t_make * 1e3:.1f} ms, get {t_get * 1e3:.1f} ms, "
              f"set {t_set * 1e3:.1f} ms")


def per_vertex():
    pts = np.random.default_rng(2).uniform(-100, 100, (10**5, 2)).astype(np.float32)
    p = s.Path(pts, True, 0.001)
    values = np.arange(10**5, dtype=np.float64)

    def run():
        for name in ("a", "b", "c"):
            p.add_per_vertex_attribute(name)
            p.set_per_vertex_attribute_values(name, values)
        return [p.get_per_vertex_attribute_values(name) for name in ("a", "b", "c")]

    t, _ = timed(run)
    print(f"Path 1e5 points, 3 per-vertex attributes added, set and read: {t * 1e3:.1f} ms")


def fields():
    app = s.Application()
    f = s.FilamentSlicer(app)
    box = ((0, 0, 0), (100, 100, 100))
    n = 256
    field = np.random.default_rng(3).random((n, n, n), dtype=np.float32)
    field_mb = field.nbytes / 2**20
    raw = (field * 255).astype(np.uint8).repeat(4).tobytes()
    packed = base64.b64encode(zlib.compress(raw, 1)).decode()
    del raw
    reset_peak()
    before = peak_mb()
    t7, _ = timed(lambda: f.set_setting_value("infill_percentage_0", field, box))
    after7 = peak_mb()
    f.set_setting_value("infill_percentage_0", {0.0: 20.0})
    reset_peak()
    mid = peak_mb()
    t8, _ = timed(lambda: f.set_setting_value("infill_percentage_0", packed, [n, n, n], box))
    after8 = peak_mb()
    print(f"form 7, 256^3 float32 ({field_mb:.0f} MB): {t7 * 1e3:.0f} ms, peak growth {after7 - before:.0f} MB")
    print(f"form 8, 256^3 packed ({len(packed) / 2**20:.0f} MB text): {t8 * 1e3:.0f} ms, "
          f"peak growth {after8 - mid:.0f} MB")


if __name__ == "__main__":
    fields()
    round_trips()
    per_vertex()
