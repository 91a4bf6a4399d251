"""The messages of a whole small job, in order: a fresh interpreter imports both
modules, starts the application, makes a FilamentSlicer, loads a 20 mm cube
STL, slices it to G-code and disposes. What it writes through Python's
streams and what the C library writes past them are compared with the
transcript in cube_job_messages.txt, once times, the build stamp, the
driver's texts and the scratch folder are masked: start-up, run and disposal keep their messages,
the GL loader's lines included, where they are written."""
import os
import re
import subprocess
import textwrap

from conftest import PYTHON_DIR, TESTS, VENV_PYTHON, write_cube_stl

EXPECTED = TESTS / "cube_job_messages.txt"

CHILD = textwrap.dedent(
    """
    import os, sys
    class Recorder:
        def __init__(self):
            self.parts = []
        def write(self, text):
            self.parts.append(text)
            return len(text)
        def flush(self):
            pass
    recorder, real = Recorder(), sys.stdout
    sys.stdout = sys.stderr = recorder
    import zizadovi.slicer as s
    import zizadovi.modeler as m
    app = s.Application()
    slicer = s.FilamentSlicer(app)
    shape = m.load(sys.argv[1])
    slicer.set_setting_value("z_layer_height_mm", 0.2)
    slicer.set_setting_value("infill_percentage_0", 20.0)
    result = slicer.run([s.Brush(shape, 0)], os.path.abspath("cube.gcode"))
    del slicer
    s.Application.dispose()
    real.flush()
    with open("python-streams.txt", "w") as f:
        f.write("".join(recorder.parts))
    assert result == os.path.abspath("cube.gcode")
    """
)

MASKS = [
    # The progress bar writes an update only when a step outlasts its interval,
    # so whether one appears depends on the machine's speed and load.
    (re.compile(r"(?:\x1b8\x1b\[K)?\d+\.\d\d%\t \([^)]*? left\)"), ""),
    (re.compile(r"\( Korvan '[^']*'\)"), "( Korvan '<build>')"),
    # The driver's own texts change with the system's release.
    (re.compile(r"^(Vendor   string|Renderer string|Version  string): .*$", re.M), r"\1: <driver>"),
    (re.compile(r"\d+ hours\s+\d+ min\s+\d+s\s+\d+ ms"), "<time>"),
    (re.compile(r"\] +\d+ msec\."), "] <time>"),
    (re.compile(r"done in \d+h \d+m \d+s \d+ms"), "done in <time>"),
    (re.compile(r"done in \d\d:\d\d:\d\d\."), "done in <time>"),
]


def masked(text, folder):
    text = text.replace(str(folder), "<scratch>")
    for pattern, replacement in MASKS:
        text = pattern.sub(replacement, text)
    return text


def test_a_small_job_writes_the_messages_of_the_transcript(tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    stl = tmp_path / "cube20.stl"
    write_cube_stl(stl)
    env = dict(os.environ)
    for name in ("PYTHONPATH", "XDG_CONFIG_HOME", "ZIZADOVI_WEB_HOST", "LC_ALL", "LC_MESSAGES", "LANG"):
        env.pop(name, None)
    env["HOME"] = str(home)
    env["PYTHONPATH"] = str(PYTHON_DIR)
    r = subprocess.run([str(VENV_PYTHON), "-c", CHILD, str(stl)], cwd=tmp_path, env=env, capture_output=True,
                       text=True, timeout=300)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]
    streams = (tmp_path / "python-streams.txt").read_text()
    got = ("== Python's streams\n" + masked(streams, tmp_path) + "== standard output\n" + masked(r.stdout, tmp_path)
           + "== standard error\n" + masked(r.stderr, tmp_path))
    assert got == EXPECTED.read_text()
