"""Messages name the source files they come from relative to the repository's
root, whichever folder the build ran in."""
import zizadovi.modeler as zm
import pytest


def test_a_mesh_loader_error_names_its_source_relative_to_the_repository(tmp_path):
    bad = tmp_path / "bad.stl"
    bad.write_text("solid x\n facet normal 0 0 0\n  outer loop\n   vertex 0 0 0\n   vortex 1 0 0\n")
    with pytest.raises(zm.Fatal) as caught:
        zm.load(str(bad))
    message = str(caught.value)
    assert "[caller] file Cadmo/src/Cadmo/Mesh/MeshFormat_stl.cpp, line " in message
    assert "/work" not in message and "../" not in message
