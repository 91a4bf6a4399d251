"""How the modules are linked: each its own copy of our libraries, bound to
that copy, with one identity for the types that cross modules."""
import shutil
import subprocess

import pytest

from conftest import PYTHON_DIR, TESTS

MODULES = [
    next((PYTHON_DIR / "zizadovi").glob("slicer.*.so")),
    next((PYTHON_DIR / "zizadovi").glob("modeler.*.so")),
    next(TESTS.glob("slicer_testing.*.so")),
]
CROSSING = ["typeinfo for Cadmo::Errors::Fatal", "typeinfo for PyShape", "typeinfo for CSGTree",
            "typeinfo for CSGTree_mesh"]
# The modeler makes no plans.
PLANS = ["typeinfo for PySlicingPlan", "typeinfo for PyUserSlicingPlan"]


def tool(name):
    path = shutil.which(name)
    if path is None:
        pytest.skip(f"{name} is not installed")
    return path


@pytest.mark.parametrize("module", MODULES, ids=lambda p: p.name.split(".")[0])
def test_crossing_types_keep_default_visibility(module):
    symbols = subprocess.run([tool("nm"), "-DC", "--defined-only", str(module)], capture_output=True, text=True,
                             check=True).stdout
    names = {line.split(" ", 2)[2] for line in symbols.splitlines() if line.count(" ") >= 2}
    for name in CROSSING + ([] if module.name.startswith("modeler.") else PLANS):
        assert name in names, name
    # pybind11 and the module's own code stay hidden.
    assert not any(n.startswith("pybind11::") for n in names)


@pytest.mark.parametrize("module", MODULES, ids=lambda p: p.name.split(".")[0])
def test_modules_bind_to_their_own_copy(module):
    dynamic = subprocess.run([tool("readelf"), "-d", str(module)], capture_output=True, text=True, check=True).stdout
    assert "SYMBOLIC" in dynamic
    # No shared library of ours.
    needed = [line for line in dynamic.splitlines() if "(NEEDED)" in line]
    assert not any(("zizadovi" in line) or ("slicer" in line) or ("modeler" in line) for line in needed), needed


def test_modules_work_when_loaded_globally(python_in):
    r = python_in(
        "import os, sys\n"
        "sys.setdlopenflags(os.RTLD_NOW | os.RTLD_GLOBAL)\n"
        "import zizadovi.slicer as s, slicer_testing as t\n"
        "try:\n"
        "    t.throw_error('fatal')\n"
        "except s.Fatal as e:\n"
        "    print(e)\n"
        "print(t.slice_range(s.UniformSlicingPlan(0, 1, 0.25), 0, 1))\n"
        "import zizadovi.modeler as m\n"
        "print(t.mesh_hash(m.sphere()) != t.mesh_hash(t.sphere()), m.cube(2).bbox[1].tolist())\n"
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["x 3", "(0, 3)", "True [2.0, 2.0, 2.0]"]
