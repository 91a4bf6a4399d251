"""Native get_slice_range queries, as the FDM pipeline makes them, on a
Python override, a uniform plan and an adaptive plan of 10^4 slices.
Run with .venv/bin/python after building (needs the test-only module)."""
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "python" / "tests"))

import numpy as np  # noqa: E402

import zizadovi.slicer as s  # noqa: E402
import slicer_testing as t  # noqa: E402

COUNT = 10**5


class Override(s.SlicingPlan):
    def get_slice_range(self, from_mm, to_mm):
        return (1, 2)


def adaptive(n):
    edges = np.arange(n + 1, dtype=np.float64) * 0.25
    return s.AdaptiveSlicingPlan(np.stack([edges[:-1], edges[1:]], axis=1))


def main():
    plans = {
        "override": Override([[0, 1]]),
        "uniform": s.UniformSlicingPlan(0, 2500, 0.25),
        "adaptive 10^4 slices": adaptive(10**4),
    }
    for name, plan in plans.items():
        start = time.perf_counter()
        t.slice_range_repeat(plan, 1234.5, 1300.25, COUNT)
        elapsed = time.perf_counter() - start
        print(f"{name:22s} {COUNT} native queries: {elapsed * 1e3:8.2f} ms ({elapsed / COUNT * 1e9:7.1f} ns each)")


if __name__ == "__main__":
    main()
