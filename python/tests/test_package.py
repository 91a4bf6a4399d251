import importlib
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))


def test_package_imports():
    pkg = importlib.import_module("zizadovi")
    assert pkg.__doc__.startswith("zizadovi")


def test_interpreter_is_python_3_12():
    assert sys.version_info[:2] == (3, 12)
