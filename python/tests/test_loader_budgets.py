"""Files that once took gigabytes or were refused for the wrong cause, read
as a user reads them: a settings file through a service script's
`load_settings`, a damaged STL through `zizadovi.modeler.load`."""
import gzip
import pathlib
import shutil

import pytest

import zizadovi.modeler as zm
from conftest import REPO, write_cube_stl
from test_command_line import run_with_peak

FIXTURES = REPO / "libcore" / "tests" / "fixtures"


def test_an_overhang_count_beyond_its_payload_takes_no_gigabyte(tmp_path):
    # 40,000,000 overhang records (1.1 GB) announced beside 1.36 MB of payload.
    with gzip.open(FIXTURES / "xml-overhang-count-1g.xml.gz") as packed, open(tmp_path / "count1g.xml", "wb") as out:
        shutil.copyfileobj(packed, out)
    (tmp_path / "plain.xml").write_text('<?xml version="1.0" ?>\n<printer value="Generic" />\n')
    peaks = {}
    for name in ("plain.xml", "count1g.xml"):
        (tmp_path / "job.lua").write_text(
            "emit(cube(v(1, 1, 1, 0)), 0)\nset_service('FilamentSlicer')\n"
            f"local ok, e = pcall(load_settings, '{name}')\nprint('{name}: ' .. tostring(ok))\n")
        outcome = run_with_peak(tmp_path, "--service", "job.lua")
        assert outcome["status"] == 0, outcome["out"]
        assert f"[lua] {name}: true" in outcome["out"], outcome["out"]
        peaks[name] = outcome["peak_kb"]
    assert ("[settings] overhang points of 'overhang_points': payload does not match its size; ignored"
            in outcome["out"]), outcome["out"]
    # What the file adds to the run's peak.
    assert peaks["count1g.xml"] - peaks["plain.xml"] < 100 * 1024, peaks


@pytest.mark.parametrize("size, message", [
    (300, "binary STL '{path}' announces 12 triangles but holds 300 bytes"),
    (50, "binary STL '{path}' holds 50 bytes, fewer than the 84 of its header"),
])
def test_a_cut_binary_stl_is_refused_naming_its_count(tmp_path, size, message):
    whole = tmp_path / "whole.stl"
    write_cube_stl(whole)
    cut = tmp_path / "cut.stl"
    cut.write_bytes(whole.read_bytes()[:size] if size > 84 else bytes(size))
    with pytest.raises(zm.Fatal) as caught:
        zm.load(str(cut))
    # The file and the cause alone: no source file or line.
    assert str(caught.value) == f"[load] cannot read the mesh file '{cut}': " + message.format(path=cut)
