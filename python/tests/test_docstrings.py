"""help() of both modules: every public class, function, method and property
says what it does; every function and method names each of its arguments
and what it raises; no text is left to do."""
import inspect
import re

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
