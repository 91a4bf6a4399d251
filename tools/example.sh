#!/usr/bin/env bash
# The main job: sets the machine up and builds the Python package as
# tools/test.sh does (no tests), then slices a 20 x 20 x 10 mm cube for the
# default printer into G-code and prints the file's absolute path.
#   bash tools/example.sh [output]      (default: cube.gcode, in the current folder)
set -euo pipefail
here=$PWD
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

source tools/build-steps.sh
# The two modules and the package data they carry.
zz_setup_and_build pyslicer pymodeler >&2

cd "$here"
exec "$root/.venv/bin/python" "$root/python/examples/cube.py" "$@"
