"""Five cycles of Application() and Application.dispose(), with 50 plugins in
the per-user plugin folder (use_plugins=True) and a scratch HOME. Each start-up
is split at the lines it writes on the way: the context report ends the window
and context (with the environment, script host and preferences before it), the
two description lines frame the interface descriptions, the first plugin path
ends the view (mostly the ImGui font atlas with its Chinese glyph ranges) and
the end of the call ends the plugin loading.
Run with .venv/bin/python after building; ZZ_BUILD_DIR names the build folder
(default build/), whose benchmark plugin is copied."""
import os
import pathlib
import shutil
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
PLUGIN = ROOT / os.environ.get("ZZ_BUILD_DIR", "build") / "derirevuz" / "test_plugins" / "plugin_bench.so"
sys.path.insert(0, str(ROOT / "python"))
CYCLES = 5
PLUGINS = 50


class Stamps:
    """A stream that records when each marker first arrives."""

    def __init__(self, marks, markers):
        self.marks = marks
        self.markers = markers

    def write(self, text):
        now = time.perf_counter()
        for name, marker in self.markers:
            if name not in self.marks and marker in text:
                self.marks[name] = now
        return len(text)

    def flush(self):
        pass


def main():
    home = tempfile.mkdtemp(prefix="zz_bench_app_")
    os.environ["HOME"] = home
    os.environ.pop("XDG_CONFIG_HOME", None)
    os.environ.pop("ZIZADOVI_WEB_HOST", None)
    folder = pathlib.Path(home) / ".config" / "Korvan" / "korvan-plugins"
    folder.mkdir(parents=True)
    for i in range(PLUGINS):
        shutil.copy(PLUGIN, folder / f"bench_{i:02d}.so")

    import zizadovi.slicer as s

    rows = []
    real = sys.stdout, sys.stderr
    for _ in range(CYCLES):
        marks = {}
        sys.stdout = Stamps(marks, [("context", "OpenGL version"), ("view", str(folder))])
        sys.stderr = Stamps(marks, [("descriptions_start", "loading local"),
                                    ("descriptions_end", "descriptions loaded successfully")])
        try:
            start = time.perf_counter()
            s.Application(use_plugins=True)
            started = time.perf_counter()
            s.Application.dispose()
            disposed = time.perf_counter()
        finally:
            sys.stdout, sys.stderr = real
        rows.append({
            "context": marks["context"] - start,
            "descriptions": marks["descriptions_end"] - marks["descriptions_start"],
            "view and atlas": marks["view"] - marks["descriptions_end"],
            "plugins": started - marks["view"],
            "start-up": started - start,
            "dispose": disposed - started,
        })
    shutil.rmtree(home)

    for name in rows[0]:
        values = [row[name] * 1e3 for row in rows]
        print(f"{name:15s} mean {sum(values) / len(values):8.2f} ms  min {min(values):8.2f} ms  "
              f"max {max(values):8.2f} ms")


if __name__ == "__main__":
    main()
