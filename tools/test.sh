#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: C++ units under
# CTest and the Python package under pytest. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

source tools/build-steps.sh
zz_setup_and_build

status=0
(cd "$zz_build" && ctest --output-on-failure -j "$zz_jobs" --timeout 600) || status=1

# Python tests: exit 5 means there were none to run.
set +e
.venv/bin/python -m pytest -q python/tests
rc=$?
set -e
if [ $rc != 0 ] && [ $rc != 5 ]; then status=1; fi

# The print ledger: the reference prints' figures beside the committed table;
# then the sweep's sample: families of shapes as solids and meshes against
# their models (tools/sweep_known.txt names the failures known today).
.venv/bin/python tools/ledger.py || status=1
.venv/bin/python tools/sweep.py --sample || status=1

exit $status
