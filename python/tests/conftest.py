"""Shared helpers of the Python tests: this checkout's package first on the
import path, and child interpreters for what must run in a fresh process."""
import os
import pathlib
import subprocess
import sys

import pytest

TESTS = pathlib.Path(__file__).resolve().parent
PYTHON_DIR = TESTS.parent
REPO = PYTHON_DIR.parent
VENV_PYTHON = REPO / ".venv" / "bin" / "python"

sys.path.insert(0, str(PYTHON_DIR))


def run_python(code, cwd, python=VENV_PYTHON, this_checkout=True):
    """Runs code in a fresh interpreter from cwd. With this_checkout, this
    checkout's package and test modules come first on the import path;
    without, the interpreter finds the package by itself (the .venv's .pth)."""
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    if this_checkout:
        env["PYTHONPATH"] = os.pathsep.join([str(PYTHON_DIR), str(TESTS)])
    return subprocess.run([str(python), "-c", code], cwd=cwd, env=env, capture_output=True, text=True, timeout=120)


@pytest.fixture
def python_in(tmp_path):
    """run_python from a temporary folder."""
    return lambda code, **kw: run_python(code, tmp_path, **kw)
