"""Shapes and brushes from Python: 10^4 shapes emitted one by one into a brush
(a chain of 10^4 unions) against one union of 10^4 shapes (a balanced tree),
each built, measured (bbox) and released; and a matrix product on a shape of
10^6 triangles, whose mesh the product shares.
Run with .venv/bin/python after building (needs the test-only module)."""
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "python" / "tests"))

import numpy as np  # noqa: E402

import zizadovi.modeler as m  # noqa: E402
import zizadovi.slicer as s  # noqa: E402
import slicer_testing as t  # noqa: E402


def timed(f):
    start = time.perf_counter()
    result = f()
    return time.perf_counter() - start, result


def emits(shapes):
    brush = s.Brush(id_brush=0)
    for shape in shapes:
        brush.emit(shape)
    return brush


def chain_vs_balanced(count):
    shapes = [np.eye(4) @ m.cube(1) for _ in range(count)]
    rows = []
    for name, build, measure in (
        ("emit chain ", lambda: emits(shapes), lambda b: t.brush_shape(b).bbox),
        ("union tree ", lambda: m.union(*shapes), lambda u: u.bbox),
    ):
        t_build, built = timed(build)
        t_bbox, _ = timed(lambda: measure(built))
        start = time.perf_counter()
        del built
        t_release = time.perf_counter() - start
        rows.append((name, t_build, t_bbox, t_release))
    return rows


def big_polyhedron(triangles):
    n = triangles + 2
    points = np.random.default_rng(1).random((n, 3), dtype=np.float32)
    tri = np.stack([np.arange(triangles), np.arange(triangles) + 1, np.arange(triangles) + 2], axis=1)
    return m.polyhedron(points, tri.astype(np.uint32))


def main():
    for count in (10**4, 10**5):
        for name, t_build, t_bbox, t_release in chain_vs_balanced(count):
            print(f"{name} {count:>6} shapes: build {t_build * 1e3:8.2f} ms, bbox {t_bbox * 1e3:8.2f} ms, "
                  f"release {t_release * 1e3:8.2f} ms")
    T = np.eye(4)
    T[:3, 3] = (1, 2, 3)
    for triangles in (1, 10**6):
        shape = big_polyhedron(triangles)
        reps = 10**4
        start = time.perf_counter()
        for _ in range(reps):
            T @ shape
        per = (time.perf_counter() - start) / reps
        print(f"matrix product on {triangles:>7} triangles: {per * 1e6:7.2f} us")


if __name__ == "__main__":
    main()
