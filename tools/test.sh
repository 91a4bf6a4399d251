#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: C++ units under
# CTest and the Python package under pytest. Exits non-zero on any failure.
# Each stage's time goes to standard error ("[test] ... took N s").
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

stage_start=$SECONDS
stage_done() { printf '[test] %s took %d s\n' "$1" $((SECONDS - stage_start)) >&2; stage_start=$SECONDS; }

source tools/build-steps.sh
zz_setup_and_build
stage_done "set-up and build"

status=0
(cd "$zz_build" && ctest --output-on-failure -j "$zz_jobs" --timeout 600) || status=1
stage_done "ctest"

# Python tests, one pytest-xdist worker per job; each test file stays whole on
# one worker, so its module fixtures run once. Exit 5 means there were none
# to run.
set +e
.venv/bin/python -m pytest -q -n "$zz_jobs" --dist loadfile python/tests
rc=$?
set -e
if [ $rc != 0 ] && [ $rc != 5 ]; then status=1; fi
stage_done "pytest"

# The print ledger: the reference prints' figures beside the committed table;
# then the sweep's sample: families of shapes as solids and meshes against
# their models (tools/sweep_known.txt names the failures known today).
.venv/bin/python tools/ledger.py --jobs "$zz_jobs" || status=1
stage_done "ledger"
.venv/bin/python tools/sweep.py --sample --jobs "$zz_jobs" || status=1
stage_done "sweep sample"

exit $status
