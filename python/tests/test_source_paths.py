"""Messages name the source files they come from relative to the repository's
root, whichever folder the build ran in."""
import os
import pathlib

import numpy as np
import pytest

import zizadovi.modeler as zm
import zizadovi.slicer as zs


def test_a_native_error_names_its_source_relative_to_the_repository():
    import slicer_testing as t

    plan = zs.SlicingPlan(np.array([[0.0, 1.0]]))  # made from an array: no planner to share
    with pytest.raises(zs.Fatal) as caught:
        t.plan_of_planner(plan)
    message = str(caught.value)
    assert message.startswith("Invalid pointer !, file Cadmo/src/Cadmo/Memory/Pointer.h, line "), message
    assert "/work" not in message and "../" not in message


def test_a_mesh_loader_error_names_the_file_and_the_cause_without_a_source(tmp_path):
    bad = tmp_path / "bad.obj"
    bad.write_text("v 0 0 0\nv 1 0 0\nf 1 2 7\n")
    with pytest.raises(zm.Fatal) as caught:
        zm.load(str(bad))
    assert str(caught.value) == f"[load] cannot read the mesh file '{bad}': position index 7 out of range (2 read), line 3"


# The functions that name a source file in a message and make it relative to
# the repository themselves; anywhere else a message takes CADMO_SOURCE_FILE.
RELATIVE_BY_ITSELF = ("withCaller(", "assertFailed(", "checkAssert(", "checkGLError(", "#define CADMO_SOURCE_FILE")


def test_every_source_file_name_in_a_message_is_made_relative():
    root = pathlib.Path(__file__).resolve().parents[2]
    skipped = {"third_party", "build", "bench", ".deps", ".venv", ".git", "python", "testing", "testsupport"}
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in skipped and not d.startswith("tests") and not d.startswith("build")]
        for name in files:
            if not name.endswith((".cpp", ".h", ".hpp")):
                continue
            path = pathlib.Path(folder) / name
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                code = line.split("//", 1)[0]
                if "__FILE__" in code and not any(f in code for f in RELATIVE_BY_ITSELF):
                    found.append(f"{path.relative_to(root)}:{number}: {line.strip()}")
    assert found == []
