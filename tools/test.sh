#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: C++ units under
# CTest and the Python package under pytest. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash tools/setup.sh

build=${ZZ_BUILD_DIR:-build}
jobs=${ZZ_JOBS:-$(nproc)}
generator=()
if command -v ninja >/dev/null 2>&1 && [ ! -f "$build/Makefile" ]; then generator=(-G Ninja); fi

cmake -S . -B "$build" "${generator[@]}" -DPython_EXECUTABLE="$root/.venv/bin/python" >/dev/null
cmake --build "$build" -j "$jobs"

status=0
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600) || status=1

# Python tests: exit 5 means there were none to run.
set +e
.venv/bin/python -m pytest -q python/tests
rc=$?
set -e
if [ $rc != 0 ] && [ $rc != 5 ]; then status=1; fi

exit $status
