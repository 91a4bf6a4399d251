"""The module zizadovi.slicer as a whole: import from anywhere, docstring,
the interpreter check and the failure of its initialisation."""
import pathlib
import shutil
import subprocess
import textwrap

import pytest

import zizadovi.slicer as s
from conftest import PYTHON_DIR

DOC = "This module contains the class and the functions needed to create your slicer object and to slice with it."


def test_imports_from_any_folder_through_the_venv(python_in):
    r = python_in(
        textwrap.dedent(
            """
            import zizadovi.slicer as s
            print(s.__doc__)
            print(issubclass(s.Fatal, Exception), s.Fatal.__module__, s.Fatal.__name__)
            """
        ),
        this_checkout=False,
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [DOC, "True zizadovi.slicer Fatal"]


def test_module_attributes():
    assert s.__doc__ == DOC
    assert s.__name__ == "zizadovi.slicer"
    assert issubclass(s.Fatal, Exception)
    assert (s.Fatal.__module__, s.Fatal.__name__) == ("zizadovi.slicer", "Fatal")
    for name in ("SlicingPlan", "UniformSlicingPlan", "AdaptiveSlicingPlan"):
        cls = getattr(s, name)
        assert cls.__module__ == "zizadovi.slicer"
        assert "slices" in cls.__doc__
    assert issubclass(s.UniformSlicingPlan, s.SlicingPlan)
    assert issubclass(s.AdaptiveSlicingPlan, s.SlicingPlan)


def test_package_data_is_in_place():
    data = PYTHON_DIR / "zizadovi" / "data"
    assert (data / "assets" / "Cousine-Regular.ttf").stat().st_size > 0
    assert (data / "korvan-printers" / "fff").is_dir()


def other_python():
    """An interpreter other than 3.12 (Debian's own python3 is never 3.12)."""
    for candidate in ("/usr/bin/python3", shutil.which("python3")):
        if not candidate or not pathlib.Path(candidate).exists():
            continue
        r = subprocess.run([candidate, "-c", "import sys; print(sys.version_info[:2] != (3, 12))"],
                           capture_output=True, text=True)
        if r.returncode == 0 and r.stdout.strip() == "True":
            return candidate
    pytest.skip("no Python other than 3.12 on this machine")


def test_another_python_version_is_refused(tmp_path, python_in):
    built = list((PYTHON_DIR / "zizadovi").glob("slicer.*.so"))
    assert len(built) == 1, built
    shutil.copy(built[0], tmp_path / "slicer.so")
    r = python_in(
        textwrap.dedent(
            """
            import os, sys
            sys.setdlopenflags(os.RTLD_LAZY)
            sys.path.insert(0, os.getcwd())
            try:
                import slicer
            except ImportError as e:
                print(type(e).__name__)
                print(e)
                print(sys.version)
            """
        ),
        python=other_python(),
        this_checkout=False,
    )
    assert r.returncode == 0, r.stderr
    kind, message, version = r.stdout.splitlines()[:3]
    assert kind == "ImportError"
    assert message == (
        "Python version mismatch: module was compiled for Python 3.12, but the interpreter version is incompatible: "
        + version + "."
    )


# How a script can leave NumPy out: a finder that refuses it, None in its place
# among the imported modules (the import system's "refused"), or no folder of
# the path holding it (every finder answers None).
NUMPY_LEFT_OUT = {
    "a finder refuses it": """
        class RefuseNumpy:
            def find_spec(self, name, path=None, target=None):
                if name == "numpy" or name.startswith("numpy."):
                    raise ModuleNotFoundError(f"No module named {name!r}", name=name)
                return None

        sys.meta_path.insert(0, RefuseNumpy())
        """,
    "None among the modules": """
        sys.modules["numpy"] = None
        """,
    "not on the path": """
        sys.path[:] = [p for p in sys.path if not (pathlib.Path(p) / "numpy").exists()]
        """,
}


@pytest.mark.parametrize("how", NUMPY_LEFT_OUT)
def test_import_without_numpy_fails_with_its_cause(python_in, how):
    r = python_in(
        "import pathlib, sys\n"
        + textwrap.dedent(NUMPY_LEFT_OUT[how])
        + textwrap.dedent(
            """
            try:
                import zizadovi.slicer
            except ImportError as e:
                print(type(e).__name__, type(e.__cause__).__name__)
                print(e)
            print("numpy" in sys.modules and sys.modules["numpy"] is not None)
            """
        )
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["ImportError ModuleNotFoundError", "initialization failed", "False"]
