"""The module zizadovi.modeler as a whole: its import brings the slicer's
classes, its Fatal derives from the slicer's and is raised for the native
errors of either module."""
import shutil
import textwrap

import pytest

import zizadovi.modeler as m
import zizadovi.slicer as s
from conftest import PYTHON_DIR
from test_slicer_module import other_python

DOC = "\n    This module contains the functions to create primitive shapes and the functions to build your CSG Tree.\n  "
FUNCTIONS = ["union", "intersection", "difference", "load", "sphere", "cube", "cone", "cylinder", "polyhedron",
             "implicit_distance_field", "implicit_solid"]
# The first line of each function's text (after its signature).
DOCSTRINGS = {
    "union": "Union of N shapes.",
    "intersection": "Intersection of N shapes.",
    "difference": "Difference of N shapes.",
    "load": "Load a mesh",
    "sphere": "Creates a sphere",
    "cube": "Creates a cube",
    "cone": "Creates a cone",
    "cylinder": "Creates a cylinder",
    "polyhedron": "Creates a polyhedron",
    "implicit_distance_field": "Creates an implicit shape from a distance field.",
    "implicit_solid": "Creates an implicit shape from a solid function.",
}


def test_import_loads_the_slicer_first(python_in):
    r = python_in(
        textwrap.dedent(
            """
            import sys
            assert "zizadovi.slicer" not in sys.modules
            import zizadovi.modeler as m
            import zizadovi.slicer as s
            print(type(m.sphere()) is s.Shape, list(sys.modules).index("zizadovi.slicer")
                  < list(sys.modules).index("zizadovi.modeler"))
            print(m.Fatal.__module__, m.Fatal.__name__, m.Fatal.__bases__ == (s.Fatal,))
            """
        )
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["True True", "zizadovi.modeler Fatal True"]


def test_module_attributes():
    assert m.__doc__ == DOC
    assert len(m.__doc__) == 111
    assert m.__name__ == "zizadovi.modeler"
    assert issubclass(m.Fatal, s.Fatal) and issubclass(m.Fatal, Exception)
    assert (m.Fatal.__module__, m.Fatal.__name__) == ("zizadovi.modeler", "Fatal")
    names = [n for n in vars(m) if not n.startswith("__")]
    assert names == ["Fatal", "Tex3D", "Implicit"] + FUNCTIONS
    assert issubclass(m.Implicit, s.Shape)
    assert "-> None\n\nSet uniforms.\n" in m.Implicit.set_uniforms.__doc__
    for name, doc in DOCSTRINGS.items():
        assert f"\n\n{doc}\n" in getattr(m, name).__doc__, name


def test_shapes_are_the_slicers():
    for shape in (m.sphere(), m.cube(), m.union(m.cube(), m.sphere()), m.cylinder()):
        assert type(shape) is s.Shape


def test_native_fatal_of_the_slicer_is_caught_as_either_fatal():
    import slicer_testing as t

    # A plan of given slices has no planner to share (as get_slicing_plan
    # shares its slicer's).
    plan = s.SlicingPlan([[0, 1], [1, 2]])
    with pytest.raises(m.Fatal) as info:
        t.plan_of_planner(plan)
    assert "Invalid pointer !" in str(info.value)
    try:
        t.plan_of_planner(plan)
    except s.Fatal as e:
        # The newest translator, the modeler's, raised it.
        assert type(e) is m.Fatal
    else:
        pytest.fail("no Fatal")


def test_fatal_is_the_slicers_until_the_modeler_is_imported(python_in):
    r = python_in(
        textwrap.dedent(
            """
            import zizadovi.slicer as s
            import slicer_testing as t

            def kind():
                try:
                    t.throw_error("fatal")
                except s.Fatal as e:
                    return type(e).__module__

            print(kind())
            import zizadovi.modeler as m
            print(kind())
            """
        )
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["zizadovi.slicer", "zizadovi.modeler"]


def test_failed_slicer_import_fails_the_modeler(python_in):
    r = python_in(
        textwrap.dedent(
            """
            import sys

            class RefuseSlicer:
                def find_spec(self, name, path=None, target=None):
                    if name == "zizadovi.slicer":
                        raise ModuleNotFoundError("no slicer here", name=name)
                    return None

            sys.meta_path.insert(0, RefuseSlicer())
            try:
                import zizadovi.modeler
            except ImportError as e:
                print(type(e).__name__, type(e.__cause__).__name__)
                print(e)
            """
        )
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["ImportError ModuleNotFoundError", "initialization failed"]


def test_another_python_version_is_refused(tmp_path, python_in):
    built = list((PYTHON_DIR / "zizadovi").glob("modeler.*.so"))
    assert len(built) == 1, built
    shutil.copy(built[0], tmp_path / "modeler.so")
    r = python_in(
        textwrap.dedent(
            """
            import os, sys
            sys.setdlopenflags(os.RTLD_LAZY)
            sys.path.insert(0, os.getcwd())
            try:
                import modeler
            except ImportError as e:
                print(e)
                print(sys.version)
            """
        ),
        python=other_python(),
        this_checkout=False,
    )
    assert r.returncode == 0, r.stderr
    message, version = r.stdout.splitlines()[:2]
    assert message == (
        "Python version mismatch: module was compiled for Python 3.12, but the interpreter version is incompatible: "
        + version + "."
    )
