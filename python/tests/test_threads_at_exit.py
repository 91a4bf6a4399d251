"""A program whose main thread returns while daemon threads are still inside
the modules' calls (loading meshes, making brushes, run, slice, the boxes)
ends cleanly with its own status: the threads that come back from native work
or call back into Python once the interpreter exits park there for good.

Each case runs in twenty children at once (each child exits once), started
with SIGINT at its default; the main thread returns once its worker is known
to be inside its calls, not after a time."""
import struct
import subprocess
import textwrap

import numpy as np
import pytest

from conftest import VENV_PYTHON, sigint_at_default, write_cube_stl
from test_application import scratch_env

CHILDREN = 20

PRELUDE = textwrap.dedent(
    """
    import sys, threading
    import zizadovi.slicer as s, zizadovi.modeler as m
    started = threading.Event()

    def worker(work):
        threading.Thread(target=work, daemon=True).start()
        started.wait()
    """
)

CASES = {
    # Small loads in a loop; the main thread returns after the first.
    "small loads": """
        def work():
            while True:
                m.load('cube.stl')
                started.set()
        worker(work)
        """,
    # One load of a large file, still reading its triangles when the main
    # thread returns (once the load has told their number).
    "large load": """
        class Watch:
            def write(self, text):
                if 'number of triangles' in text:
                    started.set()
                return sys.__stdout__.write(text)
            def flush(self):
                sys.__stdout__.flush()
        def work():
            sys.stdout = Watch()
            m.load('large.stl')
        worker(work)
        """,
    # Shapes moved by NumPy matrices, brushes and their values (a per-layer
    # dict runs Python code inside the call).
    "brushes": """
        import numpy as np
        def work():
            while True:
                t = np.eye(4)
                t[:3, 3] = (1, 2, 3)
                b = s.Brush(t @ m.union(m.sphere(3), m.cube(4, 4, 4)), 0)
                b.emit(m.cylinder(2, 5))
                b.set_setting_value('infill_percentage', 20)
                b.set_setting_value('z_layer_height_mm', {0.0: 0.2, 5.0: 0.1})
                started.set()
        worker(work)
        """,
    # The slicer's calls draw with the application's context: the worker
    # makes the application.
    "run": """
        def work():
            app = s.Application()
            f = s.FilamentSlicer(app)
            f.set_setting_value('printer', 'Generic')
            b = s.Brush(m.sphere(8), 0)
            started.set()
            while True:
                f.run([b], 'out.gcode')
        worker(work)
        """,
    "slice": """
        def work():
            app = s.Application()
            f = s.FilamentSlicer(app)
            b = s.Brush(m.sphere(8), 0)
            plan = f.get_slicing_plan(f.get_processing_and_tight_boxes([b])[1])
            started.set()
            while True:
                f.slice([b], plan)
        worker(work)
        """,
    # A plan of Python's: the slicing calls its get_slice_range.
    "slice with a plan of Python's": """
        import numpy as np
        class Plan(s.SlicingPlan):
            def get_slice_range(self, low, high):
                middles = self.slices.mean(axis=1)
                inside = np.nonzero((middles > low) & (middles <= high))[0]
                return (int(inside[0]), int(inside[-1])) if len(inside) else (0, -1)
        def work():
            app = s.Application()
            f = s.FilamentSlicer(app)
            b = s.Brush(m.sphere(8), 0)
            plan = Plan(np.array([[0.2 * i, 0.2 * (i + 1)] for i in range(80)]))
            started.set()
            while True:
                f.process(f.slice([b], plan), plan)
        worker(work)
        """,
    "boxes": """
        def work():
            app = s.Application()
            f = s.FilamentSlicer(app)
            b = s.Brush(m.union(*[m.sphere(1 + k) for k in range(20)]), 0)
            started.set()
            while True:
                f.get_processing_and_tight_boxes([b])
        worker(work)
        """,
}


def write_large_stl(path, facets):
    """A binary STL of 'facets' small triangles in rows (a mesh that takes a
    while to read, made quickly)."""
    k = np.arange(facets)
    x = (k % 1000) * 0.01
    y = (k // 1000) * 0.01
    records = np.zeros(facets, dtype=[("normal", "<f4", 3), ("corners", "<f4", 9), ("attribute", "<u2")])
    records["normal"][:, 2] = 1
    records["corners"] = np.stack([x, y, 0 * x, x + 0.01, y, 0 * x, x, y + 0.01, 0 * x], axis=1)
    with open(path, "wb") as f:
        f.write(b"large".ljust(80, b" "))
        f.write(struct.pack("<I", facets))
        records.tofile(f)


@pytest.mark.parametrize("case", list(CASES))
def test_the_program_ends_with_its_status_while_daemon_threads_are_inside_calls(tmp_path, case):
    write_cube_stl(tmp_path / "cube.stl")
    if case == "large load":
        write_large_stl(tmp_path / "large.stl", 1_000_000)
    code = PRELUDE + textwrap.dedent(CASES[case]) + "print('main returns', flush=True)\n"
    children = []
    for k in range(CHILDREN):
        folder = tmp_path / f"child{k}"
        folder.mkdir()
        for name in ("cube.stl", "large.stl"):
            if (tmp_path / name).exists():
                (folder / name).symlink_to(tmp_path / name)
        children.append((folder, subprocess.Popen(
            [str(VENV_PYTHON), "-c", code], cwd=folder, env=scratch_env(folder), stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, text=True, preexec_fn=sigint_at_default)))
    for folder, child in children:
        out, _ = child.communicate(timeout=300)
        assert child.returncode == 0, out[-3000:]
        assert "main returns" in out, out[-3000:]
        # No temporary of the run is left behind.
        assert [p.name for p in folder.iterdir() if p.name.startswith(".")] == [], out[-3000:]
