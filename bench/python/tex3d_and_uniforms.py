"""3D textures and implicit uniforms from Python: a 256^3 float32 Tex3D upload
(one packed copy, one call), against a strided view of the same array, and
set_uniforms with a float32 voxel volume tuple at 64^3 and 128^3 (linear in
voxels). Median of five runs each.
Run with .venv/bin/python after building; a scratch HOME is made here (the
application writes the user's preferences)."""
import gc
import io
import os
import pathlib
import statistics
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))
os.environ["HOME"] = tempfile.mkdtemp(prefix="zz_bench_home_")

import numpy as np  # noqa: E402

import zizadovi.modeler as m  # noqa: E402
import zizadovi.slicer as s  # noqa: E402

RUNS = 5
CODE = "uniform sampler3D v; float distance(vec3 p){ return length(p) - 1.0; }"


def median_ms(f):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1e3


def main():
    out = sys.stdout
    sys.stdout = io.StringIO()
    app = s.Application()
    a = np.random.default_rng(1).random((256, 256, 256), dtype=np.float32)
    m.Tex3D(np.zeros((1, 1, 1), np.float32), app)  # loads the entry point
    upload = median_ms(lambda: m.Tex3D(a, app))
    strided = np.ascontiguousarray(a.transpose(2, 1, 0)).transpose(2, 1, 0)
    upload_strided = median_ms(lambda: m.Tex3D(strided, app))
    i = m.implicit_distance_field(CODE, ((-1, -1, -1), (1, 1, 1)))
    volumes = {}
    for n in (64, 128):
        v = np.random.default_rng(2).random((n, n, n), dtype=np.float32)
        volumes[n] = median_ms(lambda: i.set_uniforms({"v": (v, 0.1, 0.5)}))
    gc.collect()
    s.Application.dispose()
    sys.stdout = out
    print(f"Tex3D 256^3 float32 upload:          {upload:8.1f} ms")
    print(f"Tex3D 256^3 float32 upload, strided: {upload_strided:8.1f} ms")
    for n, ms in volumes.items():
        print(f"set_uniforms {n:>3}^3 float32 volume:  {ms:8.2f} ms ({ms * 1e6 / n**3:.2f} ns/voxel)")


if __name__ == "__main__":
    main()
