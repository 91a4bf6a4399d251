"""Slices a 20 x 20 x 10 mm cube for the default printer into G-code.

    python python/examples/cube.py [output]      (default: cube.gcode)

The application's own report goes to the standard error stream; the standard
output gets one line, the absolute path of the written file. Exits non-zero
when the slicer reports an error."""
import os
import pathlib
import sys

# This checkout's package first, whichever one the interpreter knows of.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))

from zizadovi.modeler import cube  # noqa: E402
from zizadovi.slicer import Application, Brush, FilamentSlicer  # noqa: E402


def slice_cube(output):
    """Returns what FilamentSlicer.run returns: the absolute path of the
    written file, or the slicer's error text."""
    app = Application()
    try:
        f = FilamentSlicer(app)
        f.set_setting_value('z_layer_height_mm', 0.2)
        result = f.run([Brush(cube(20, 20, 10), 0)], output)
        del f
    finally:
        Application.dispose()
    return result


def main(argv):
    output = argv[1] if len(argv) > 1 else "cube.gcode"
    sys.stdout.flush()
    saved = os.dup(1)
    # The application's report goes through sys.stdout and sys.stderr; the few
    # native texts that pass Python by ("Console output" in the README) go to
    # file descriptors 1 and 2. While the job runs all of it goes to the error
    # stream, so that the standard output holds the path alone.
    os.dup2(2, 1)
    real_stdout, sys.stdout = sys.stdout, sys.stderr
    try:
        result = slice_cube(output)
    finally:
        sys.stdout.flush()
        sys.stdout = real_stdout
        os.dup2(saved, 1)
        os.close(saved)
    if result != os.path.abspath(output):
        print(f"cube.py: {result}", file=sys.stderr)
        return 1
    print(result)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
