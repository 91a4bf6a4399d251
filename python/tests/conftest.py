"""Shared helpers of the Python tests: this checkout's package first on the
import path, and child interpreters for what must run in a fresh process."""
import contextlib
import os
import pathlib
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

import pytest

TESTS = pathlib.Path(__file__).resolve().parent
PYTHON_DIR = TESTS.parent
REPO = PYTHON_DIR.parent
VENV_PYTHON = REPO / ".venv" / "bin" / "python"

sys.path.insert(0, str(PYTHON_DIR))

# Heavy property runs (many children racing a call, many random cases) run a
# sample in CI; ZZ_HEAVY_TESTS=1 runs them whole.
HEAVY = os.environ.get("ZZ_HEAVY_TESTS", "") not in ("", "0")


def whole_or_sample(whole, sample):
    """How many cases a heavy property run makes: all of them with
    ZZ_HEAVY_TESTS=1, else the sample CI runs."""
    return whole if HEAVY else sample


_KEPT_ENV = {}


def pytest_configure(config):
    """Each process of the run (the only one, or each worker of a parallel
    run under pytest-xdist) gets a scratch HOME of its own, which the child
    interpreters it starts inherit: the preferences and per-user files that
    an application writes never reach the real home, and two workers never
    share them. Tests that need a fresh HOME per case still make their own."""
    home = tempfile.mkdtemp(prefix="zz-tests-home-")
    _KEPT_ENV.update({name: os.environ.get(name) for name in ("HOME", "XDG_CONFIG_HOME")})
    _KEPT_ENV["scratch"] = home
    os.environ["HOME"] = home
    os.environ.pop("XDG_CONFIG_HOME", None)


def pytest_unconfigure(config):
    home = _KEPT_ENV.pop("scratch", None)
    for name, value in _KEPT_ENV.items():
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value
    _KEPT_ENV.clear()
    if home:
        shutil.rmtree(home, ignore_errors=True)


def run_python(code, cwd, python=VENV_PYTHON, this_checkout=True):
    """Runs code in a fresh interpreter from cwd. With this_checkout, this
    checkout's package and test modules come first on the import path;
    without, the interpreter finds the package by itself (the .venv's .pth)."""
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    if this_checkout:
        env["PYTHONPATH"] = os.pathsep.join([str(PYTHON_DIR), str(TESTS)])
    return subprocess.run([str(python), "-c", code], cwd=cwd, env=env, capture_output=True, text=True, timeout=120)


def sigint_at_default():
    """Popen's preexec_fn for a child that a test interrupts: the child starts
    with SIGINT at its default disposition, whatever this run inherited (a
    background job of a shell without job control starts with it ignored)."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def interrupt_until_it_ends(child, tries=60):
    """Sends SIGINT to the child once a second until it ends (signals sent
    close together may arrive as one) and returns its status, or None when it
    still runs after 'tries' (a hang guard)."""
    for _ in range(tries):
        child.send_signal(signal.SIGINT)
        try:
            return child.wait(timeout=1)
        except subprocess.TimeoutExpired:
            pass
    return None


@contextlib.contextmanager
def tools_module(name):
    """A script of tools/ as a module (tools/ keeps no cache of its scripts)."""
    import importlib
    kept = sys.dont_write_bytecode
    sys.dont_write_bytecode = True
    sys.path.insert(0, str(REPO / "tools"))
    try:
        yield importlib.import_module(name)
    finally:
        sys.path.remove(str(REPO / "tools"))
        sys.dont_write_bytecode = kept


@pytest.fixture(scope="module")
def ledger():
    """tools/ledger.py as a module."""
    with tools_module("ledger") as module:
        yield module


@pytest.fixture
def python_in(tmp_path):
    """run_python from a temporary folder."""
    return lambda code, **kw: run_python(code, tmp_path, **kw)


def write_cube_stl(path, size=20.0, header=b"cube"):
    """A binary STL of an axis-aligned cube of edge 'size' mm with a corner at
    the origin: 12 facets, outward winding, zero normals."""
    corners = [(x, y, z) for z in (0, size) for y in (0, size) for x in (0, size)]
    faces = [(0, 2, 3), (0, 3, 1), (4, 5, 7), (4, 7, 6), (0, 1, 5), (0, 5, 4),
             (1, 3, 7), (1, 7, 5), (3, 2, 6), (3, 6, 7), (2, 0, 4), (2, 4, 6)]
    with open(path, "wb") as f:
        f.write(header.ljust(80, b" "))
        f.write(struct.pack("<I", len(faces)))
        for face in faces:
            f.write(struct.pack("<3f", 0.0, 0.0, 0.0))
            for i in face:
                f.write(struct.pack("<3f", *corners[i]))
            f.write(b"\0\0")
