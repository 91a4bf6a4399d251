"""help() of both modules: every public class, function, method and property
says what it does; every function and method names each of its arguments
and what it raises; no text is left to do."""
import inspect
import re
import textwrap

import pytest

import zizadovi.modeler as m
import zizadovi.slicer as s

# A line of pybind11's signatures ("name(a: int, b: str = 'x') -> T", or
# "2. name(...) -> T" for one form of several), or its overload heading.
SIGNATURE = re.compile(r"^(?:\d+\. )?[A-Za-z_][A-Za-z0-9_]*\((.*)\)(?: -> .*)?$")


def split_arguments(text):
    """The arguments of a signature, split at the commas outside brackets."""
    parts, depth, current = [], 0, ""
    for c in text:
        if c in "[(":
            depth += 1
        elif c in "])":
            depth -= 1
        if c == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += c
    if current.strip():
        parts.append(current.strip())
    return parts


def forms(doc):
    """(argument names, text) per form of a native function's docstring."""
    result, names, text = [], None, []
    lines = doc.splitlines()
    if lines[1:2] == ["Overloaded function."]:
        lines = lines[2:]  # the heading of the forms
    for line in lines:
        found = SIGNATURE.match(line)
        if found and not line.startswith(" "):
            if names is not None:
                result.append((names, "\n".join(text).strip()))
            names = []
            for argument in split_arguments(found.group(1)):
                name = argument.split(":")[0].split("=")[0].strip()
                if name not in ("self", "/", "*") and not name.startswith("arg"):
                    names.append(name)
            text = []
        else:
            text.append(line)
    if names is not None:
        result.append((names, "\n".join(text).strip()))
    return result


def native_function(obj):
    return type(obj).__name__ in ("builtin_function_or_method", "instancemethod")


def public_entries():
    """(qualified name, kind, object) of every public entry of both modules."""
    entries = []
    for module in (s, m):
        for name, obj in vars(module).items():
            if name.startswith("_"):
                continue
            qualified = f"{module.__name__}.{name}"
            if inspect.isclass(obj):
                entries += class_entries(qualified, obj)
            else:
                entries.append((qualified, "function", obj))
    return entries


def class_entries(qualified, cls):
    entries = [(qualified, "class", cls)]
    enumeration = hasattr(cls, "__members__")
    for name, member in vars(cls).items():
        dunder = name.startswith("__")
        if name.startswith("_") and not (dunder and not enumeration and native_function(member)):
            continue
        if isinstance(member, cls):
            continue  # a member of an enumeration
        if inspect.isclass(member):
            entries += class_entries(f"{qualified}.{name}", member)
        elif isinstance(member, property):
            entries.append((f"{qualified}.{name}", "property", member))
        else:
            entries.append((f"{qualified}.{name}", "function", getattr(cls, name)))
    return entries


ENTRIES = public_entries()


def test_the_walk_reaches_every_kind_of_entry():
    names = {name for name, _, _ in ENTRIES}
    for expected in ("zizadovi.slicer.Fatal", "zizadovi.slicer.FilamentSlicer.run", "zizadovi.slicer.Path.Type",
                     "zizadovi.slicer.Path.Type.value", "zizadovi.slicer.Shape.__rmatmul__",
                     "zizadovi.slicer.Application.dispose", "zizadovi.slicer.Contour.__init__",
                     "zizadovi.modeler.Tex3D.__init__", "zizadovi.modeler.Implicit.set_uniforms",
                     "zizadovi.modeler.implicit_solid", "zizadovi.modeler.cube"):
        assert expected in names, expected
    assert len(ENTRIES) > 70


@pytest.mark.parametrize("name, kind, obj", ENTRIES, ids=[e[0] for e in ENTRIES])
def test_every_public_entry_says_what_it_does_its_arguments_and_what_it_raises(name, kind, obj):
    doc = obj.__doc__ or ""
    assert "TODO" not in doc, name
    if kind != "function":
        # A class or a property: what it is, in a sentence at least.
        assert len(doc.strip()) > 20, (name, doc)
        return
    assert native_function(obj), name
    described = forms(doc)
    assert described, (name, doc)
    # Each form says what it does, each of its arguments and what it raises,
    # itself or in the first form's text (to which the others may refer).
    first = described[0][1]
    for arguments, text in described:
        assert len(text) > 20, (name, doc)
        told = text if "Raises:" in text else first
        assert "Raises:" in told, (name, doc)
        for argument in arguments:
            assert re.search(r"^\s+" + re.escape(argument) + r":", told, re.M) or re.search(
                r"^\s+" + re.escape(argument) + r":", first, re.M), (name, argument, doc)
        if arguments:
            assert "Args:" in told, (name, doc)


def test_the_summaries_keep_their_first_words():
    """The short texts the functions had stay their first lines."""
    for name, summary in {"union": "Union of N shapes.", "load": "Load a mesh", "sphere": "Creates a sphere",
                          "cube": "Creates a cube", "polyhedron": "Creates a polyhedron"}.items():
        for _, text in forms(getattr(m, name).__doc__):
            assert text.startswith(summary), name
    assert forms(m.Implicit.set_uniforms.__doc__)[0][1].startswith("Set uniforms.")


# ---- What the docstrings promise, call by call ----------------------------------


def docstring_says(obj, *texts):
    doc = " ".join(obj.__doc__.split())
    for text in texts:
        assert " ".join(text.split()) in doc, (text, obj.__doc__)


def a_path():
    import numpy as np

    return s.Path(np.float32([[0, 0], [1, 0], [1, 1]]), False, 0.001)


@pytest.mark.parametrize("kind", ["path", "per_vertex"])
def test_adding_an_attribute_again_keeps_its_index_and_value(kind):
    add = f"add_{kind}_attribute"
    docstring_says(getattr(s.Path, add), "the same index again for a name added before")
    p = a_path()
    names = (lambda: p.path_attributes) if kind == "path" else (lambda: p.per_vertex_attributes)
    assert [getattr(p, add)(n) for n in ("a", "b", "a", b"b", bytearray(b"a"))] == [0, 1, 0, 1, 0]
    assert names() == ["a", "b"]
    if kind == "path":
        p.set_path_attribute_value("a", 2.5)
        assert p.add_path_attribute("a") == 0 and p.get_path_attribute_value("a") == 2.5
    else:
        p.set_per_vertex_attribute_values("a", [1, 2, 3])
        assert p.add_per_vertex_attribute("a") == 0
        assert p.get_per_vertex_attribute_values("a").tolist() == [1, 2, 3]
    assert names() == ["a", "b"]


@pytest.mark.parametrize("kind", ["path", "per_vertex"])
def test_an_attribute_name_is_a_str_or_utf8_bytes(kind):
    add = getattr(a_path(), f"add_{kind}_attribute")
    docstring_says(getattr(s.Path, f"add_{kind}_attribute"), "TypeError: name is not a str or bytes.",
                   "ValueError: name is bytes that are not UTF-8.")
    for bad in (5, None, 1.5, ["a"]):
        with pytest.raises(TypeError, match="the attribute's name must be a str or bytes, not "):
            add(bad)
    with pytest.raises(ValueError, match=r"the attribute's name must be UTF-8: b'\\xff'"):
        add(b"\xff")
    # A name in UTF-8 bytes is the str's name.
    p = a_path()
    getattr(p, f"add_{kind}_attribute")("d\u00e9".encode())
    assert getattr(p, f"{kind}_attributes") == ["d\u00e9"]


def test_a_plans_slice_range_is_not_clamped_and_its_docstring_says_so():
    docstring_says(s.SlicingPlan.get_slice_range, "Nothing is clamped to the plan's",
                   "heights below the base give negative indices",
                   "and heights above the last slice N or more: UniformSlicingPlan(0, 1,\n    0.25) gives (4, 7) "
                   "from 1 to 2 and (-2, -1) from -0.5 to 0",
                   "AdaptiveSlicingPlan([[0, 0.5], [0.5, 1]])\n    gives (2, 1) from 2 to 3")
    # The docstring's examples.
    example = s.UniformSlicingPlan(0, 1, 0.25)
    assert example.get_slice_range(1, 2) == (4, 7) and example.get_slice_range(-0.5, 0) == (-2, -1)
    assert s.AdaptiveSlicingPlan([[0, 0.5], [0.5, 1]]).get_slice_range(2, 3) == (2, 1)
    plan = s.UniformSlicingPlan(0, 1, 0.1)
    assert len(plan.slices) == 10
    assert plan.get_slice_range(0, 1) == (0, 9)
    assert plan.get_slice_range(5, 6) == (50, 59)  # above the plan: counted on
    assert plan.get_slice_range(-6, -5) == (-60, -51)  # below it: negative
    assert plan.get_slice_range(-6, 0.5) == (-60, 4)
    assert plan.get_slice_range(0.5, 60) == (5, 599)
    shifted = s.UniformSlicingPlan(5, 6, 0.1)
    assert shifted.get_slice_range(5, 6) == (0, 9) and shifted.get_slice_range(0, 1) == (-50, -41)
    adaptive = s.AdaptiveSlicingPlan([[0, 0.25], [0.25, 0.5], [0.5, 1]])
    assert adaptive.get_slice_range(2, 3) == (3, 2) and adaptive.get_slice_range(-1, 0.1) == (0, -1)


def test_a_uniform_plans_docstring_gives_its_single_precision_count():
    docstring_says(s.UniformSlicingPlan.__init__, "UniformSlicingPlan(0, 0.4, 0.2) holds 3 slices reaching 0.6 mm",
                   "UniformSlicingPlan(0, 1, 0.25) 4 reaching 1 mm")
    assert s.UniformSlicingPlan(0, 0.4, 0.2).slices[:, 1].tolist() == [0.2, 0.4, 0.6000000000000001]
    assert s.UniformSlicingPlan(0, 1, 0.25).slices[-1, 1] == 1.0


def test_a_plan_of_given_slices_asks_for_its_rule():
    docstring_says(s.SlicingPlan.get_slice_range, "NotImplementedError: the plan was made by the SlicingPlan "
                   "constructor and its class does not define get_slice_range")
    with pytest.raises(NotImplementedError) as info:
        s.SlicingPlan([[0, 1], [1, 2]]).get_slice_range(0, 1)
    message = str(info.value)
    assert message.startswith("[SlicingPlan] get_slice_range: ") and "Invalid pointer" not in message
    assert "define get_slice_range in a subclass of SlicingPlan" in message

    class Mine(s.SlicingPlan):
        def get_slice_range(self, from_mm, to_mm):
            return (7, 8)  # its own rule, as it answers

    assert Mine([[0, 1]]).get_slice_range(0, 1) == (7, 8)


def test_a_uniforms_name_that_is_not_a_str_raises_type_error():
    import numpy as np

    docstring_says(m.Implicit.set_uniforms, "TypeError: uniforms is not a dict, or a name is not a str.",
                   "ValueError: a value of none of these kinds or shapes")
    shape = m.implicit_distance_field("float distance(vec3 p) { return length(p) - 1.0; }",
                                      (np.float32([-1, -1, -1]), np.float32([1, 1, 1])))
    for name in (5, 1.5, None, ("a",)):
        with pytest.raises(TypeError, match=r"^\[implicit\] a uniform's name must be a str, not "):
            shape.set_uniforms({name: 1.0})
    for value in ([1, "a", 2], [1, None, 2], (np.zeros((2, 2, 2), np.float32), "x", 0.5)):
        with pytest.raises(ValueError, match=r"^\[implicit\] "):
            shape.set_uniforms({"u": value})
    shape.set_uniforms({"u": [np.float32(1), 2, 3.5]})


def heading(text, name):
    """The line help() heads an entry with."""
    [line] = [line.strip(" |") for line in text.splitlines()
              if re.match(r"^\s*(\|\s+)?" + re.escape(name) + r"\(", line)][:1]
    return line


def test_help_heads_functions_and_static_methods_by_their_own_signature():
    import pydoc

    texts = {module: pydoc.render_doc(module, renderer=pydoc.plaintext) for module in (s, m)}
    for text in texts.values():
        assert "pybind11_detail" not in text and "pybind11_builtins.pybind11_detail" not in text
    expected = {
        "cone": "cone(radius_bottom=1.0, radius_top=0.0, height=1.0, centered=False)",
        "sphere": "sphere(radius=1.0)",
        "union": "union(*args)",
        "load": "load(mesh_file)",
        "polyhedron": "polyhedron(points, triangles)",
        "implicit_solid": "implicit_solid(glsl_runtime, implicit_bbox, voxel_size, solid_threshold=0.0, **kwargs)",
        "cube": "cube(*args, **kwargs)",
    }
    for name, line in expected.items():
        assert heading(texts[m], name) == line, name
        assert str(inspect.signature(getattr(m, name))) == line[len(name):]
    assert heading(texts[s], "dispose") == "dispose()"
    assert heading(texts[s], "get_assets_dir") == "get_assets_dir()"
    # Still the natives they were, with their docstrings, and they still work.
    for function in (m.cone, m.cube, s.Application.dispose):
        assert native_function(function)
    assert m.cone.__doc__.startswith("cone(radius_bottom: ")
    assert m.cube.__module__ == "zizadovi.modeler" and m.cube.__self__ is m
    assert m.cube(1, 2, 3).bbox[1].tolist() == [1, 2, 3]
    assert s.Application.get_assets_dir() == ""
    with pytest.raises(TypeError, match="incompatible function arguments"):
        m.sphere("big")


def test_save_takes_an_entry_per_slice_from_the_first_up_and_raises_the_kinds_it_documents(tmp_path):
    from test_application import ERR_HELPER, run_case

    docstring_says(s.FilamentSlicer.save, "one (paths, spiral) entry per slice of the plan, from the first slice up",
                   "There may be fewer entries than slices (process leaves out the empty slices above the print), "
                   "never more.",
                   "ValueError: the plan has no slices, input holds no entry or more entries than the plan has slices",
                   "RuntimeError: an entry is not a (paths, spiral) pair (a number, say)",
                   "IndexError: an entry lacks its paths or its spiral flag.", "TypeError: input is not iterable")
    [seen] = run_case(tmp_path, ERR_HELPER + textwrap.dedent("""
        import numpy as np
        import zizadovi.modeler as m
        app = s.Application()
        f = s.FilamentSlicer(app)
        f.set_setting_value("printer", "Generic")
        plan = s.UniformSlicingPlan(0, 1, 0.2)
        layers = f.process(f.slice([s.Brush(m.cube(10, 10, 1), 0)], plan), plan)
        def kind(*args):
            e = _err(lambda: f.save(*args))
            return None if e is None else [type(e).__name__, str(e)]
        cases = {
            "fewer": kind(layers[:2], plan, "d.gcode"),
            "more": kind(layers + layers[:1], plan, "a.gcode"),
            "none": kind([], plan, "a.gcode"),
            "empty plan": kind(layers, s.SlicingPlan(np.zeros((0, 2))), "a.gcode"),
            "int entry": kind(layers[:2] + [5] + layers[3:], plan, "a.gcode"),
            "text entry": kind(["ab"] + layers[1:], plan, "a.gcode"),
            "int paths": kind([(5, False)] + layers[1:], plan, "a.gcode"),
            "not a path": kind([([5], False)] + layers[1:], plan, "a.gcode"),
            "short entry": kind([(layers[0][0],)] + layers[1:], plan, "a.gcode"),
            "bad flag": kind([(layers[0][0], "yes")] + layers[1:], plan, "a.gcode"),
            "all layers empty": kind([([], False)] * 5, plan, "a.gcode"),
            "not iterable": kind(5, plan, "a.gcode"),
            "empty first layer": kind([([], False)] + layers[1:], plan, "b.gcode"),
            "whole": kind(layers, plan, "c.gcode"),
        }
        written = {name: os.path.exists(name) for name in ("a.gcode", "b.gcode", "c.gcode", "d.gcode")}
        # process leaves out the empty slices above the print: a ball in a
        # plan twice its height gives fewer layers than slices, which save
        # takes.
        tall = s.UniformSlicingPlan(0, 2, 0.2)
        ball = f.process(f.slice([s.Brush(m.cube(10, 10, 1), 0)], tall), tall)
        cases["process's own"] = [len(ball), len(tall.slices), kind(ball, tall, "e.gcode")]
        del f
        s.Application.dispose()
        report(layers=len(layers), cases=cases, written=written)
        """))
    assert seen["layers"] == 5
    cases = seen["cases"]
    assert cases["fewer"] is None  # the lower two slices
    assert cases["more"] == ["ValueError", "[save] 6 layers for a slicing plan of 5 slices"]
    assert cases["none"] == ["ValueError", "[save] input holds no layer: give one (paths, spiral) entry per slice "
                                           "from the first up"]
    assert cases["empty plan"] == ["ValueError", "[save] the slicing plan has no slices"]
    assert cases["int entry"] == ["RuntimeError", "[save] layer 2 must be a (paths, spiral) pair, not int"]
    assert cases["text entry"] == ["RuntimeError", "[save] layer 0 must be a (paths, spiral) pair, not str"]
    assert cases["int paths"] == ["RuntimeError", "[save] the paths of layer 0 must be a list of Path objects, not int"]
    assert cases["not a path"] == ["RuntimeError", "[save] every element of a layer's paths must be a Path"]
    assert cases["short entry"] == ["IndexError", "[save] a layer entry needs its paths and its spiral flag"]
    assert cases["bad flag"] == ["RuntimeError", "[save] the spiral flag of layer 0 must be a bool"]
    assert cases["all layers empty"] == ["ValueError", "[save] the paths hold no point"]
    assert cases["not iterable"][0] == "TypeError"
    # A layer may hold no path, the first one too.
    assert cases["empty first layer"] is None and cases["whole"] is None
    assert seen["written"] == {"a.gcode": False, "b.gcode": True, "c.gcode": True, "d.gcode": True}
    count, slices, outcome = cases["process's own"]
    assert count < slices and outcome is None, cases["process's own"]


def test_load_names_the_formats_it_reads_and_those_it_does_not(tmp_path):
    docstring_says(m.load, "STL (binary and ASCII), OBJ (with its .mtl beside it), OFF, 3DS, DAE, and the native "
                   ".mesh, .proc and .map. PLY and WRL are written, not read: loading one raises Fatal.")
    doc = " ".join(m.load.__doc__.split())
    listed = doc.split("Reads a mesh file by its extension: ", 1)[1].split(" PLY and WRL", 1)[0]
    for extension in ("stl", "obj", "off", "3ds", "dae", "mesh", "proc", "map"):
        assert extension.upper() in listed.upper()
        # A file of that extension that is not there: refused as missing, not
        # as a format that is not read.
        with pytest.raises(s.Fatal) as info:
            m.load(str(tmp_path / f"missing.{extension}"))
        assert "is written, not read" not in str(info.value) and "no mesh format reads" not in str(info.value)
    for extension in ("ply", "wrl"):
        (tmp_path / f"part.{extension}").write_text("solid\n")
        with pytest.raises(s.Fatal, match=f"the format of the extension '{extension}' is written, not read"):
            m.load(str(tmp_path / f"part.{extension}"))


def test_the_boxes_are_the_shapes_own_coordinates_as_the_docstring_says(tmp_path):
    from test_application import run_case

    docstring_says(s.FilamentSlicer.get_processing_and_tight_boxes,
                   "The boxes are in the shapes' own coordinates, as the modeler or a mesh file gives them")
    [seen] = run_case(tmp_path, """
        import numpy as np
        import zizadovi.modeler as m
        app = s.Application()
        f = s.FilamentSlicer(app)
        f.set_setting_value("printer", "Generic")
        moved = np.eye(4)
        moved[:3, 3] = (300, -40, 7)
        _, tight = f.get_processing_and_tight_boxes([s.Brush(moved @ m.cube(10, 10, 2), 0)])
        del f
        s.Application.dispose()
        report(tight=[[float(v) for v in corner] for corner in tight])
        """)
    # Off the bed and above it, where the shape stands.
    assert seen["tight"][0] == pytest.approx([300, -40, 7], abs=1e-3), seen
    assert seen["tight"][1] == pytest.approx([310, -30, 9], abs=1e-3), seen
