"""Files that once took gigabytes or were refused for the wrong cause, read
as a user reads them: a settings file through a service script's
`load_settings`, an image through a scene's `load_image`, a damaged STL
through `zizadovi.modeler.load`. Each scene runs in a child of its own, its
peak resident memory measured by the system."""
import base64
import gzip
import os
import pathlib
import shutil
import struct
import zlib

import pytest

import zizadovi.modeler as zm
from conftest import REPO, write_cube_stl
from test_command_line import run_with_peak, stated_bound_mb

FIXTURES = REPO / "libcore" / "tests" / "fixtures"


def zlib_zeros(count):
    """A zlib stream of 'count' zero bytes, made from one compressed megabyte
    repeated (deflate blocks after a full flush do not depend on what came
    before), so that gigabytes take milliseconds."""
    block = 1 << 20
    piece = zlib.compressobj(9, zlib.DEFLATED, -15)
    repeated = piece.compress(bytes(block)) + piece.flush(zlib.Z_FULL_FLUSH)
    last = zlib.compressobj(9, zlib.DEFLATED, -15)
    tail = last.compress(bytes(count % block)) + last.flush(zlib.Z_FINISH)
    adler = ((count % 65521) << 16) | 1
    return b"".join([b"\x78\xda", repeated * (count // block), tail, struct.pack(">I", adler)])


def write_zero_png(path, width, height, channels):
    """An 8-bit PNG of zero pixels: grey (1), RGB (3) or RGBA (4) channels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    color = {1: 0, 3: 2, 4: 6}[channels]
    data = zlib_zeros(height * (width * channels + 1))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, color, 0, 0, 0)))
        for at in range(0, len(data), 1 << 20):
            f.write(chunk(b"IDAT", data[at:at + (1 << 20)]))
        f.write(chunk(b"IEND", b""))


def seconds_taken(outcome):
    """The seconds a scene printed with print('took ' .. seconds)."""
    return float(outcome["out"].split("[lua] took ")[1].split()[0])


def quarter_of_machine_mb():
    return os.sysconf("SC_PHYS_PAGES") // 4 * os.sysconf("SC_PAGE_SIZE") // (1 << 20)


# A 16384 x 16384 image (2^28 pixels, the most an image may have) of a few
# hundred kB: its table of Vectors would take tens of gigabytes. Refused from
# the header, before a pixel is decoded, by the script's pcall at its line;
# the process stays within the README's bound.
@pytest.mark.parametrize("channels", [1, 4], ids=["grey", "rgba"])
@pytest.mark.parametrize("limit", [None, 256], ids=["default_limit", "limit_256"])
def test_an_image_at_the_pixel_budget_is_charged_before_it_is_decoded(tmp_path, channels, limit):
    write_zero_png(tmp_path / "big.png", 16384, 16384, channels)
    (tmp_path / "image.lua").write_text(
        "emit(sphere(1), 0)\nlocal t = os.clock()\nlocal ok, e = pcall(load_image, 'big.png')\n"
        "print('took ' .. (os.clock() - t))\nprint(tostring(ok) .. ': ' .. tostring(e))\n")
    options = ["--io_os"] + (["--memory_limit", str(limit)] if limit else [])
    outcome = run_with_peak(tmp_path, *options, "image.lua")
    assert outcome["status"] == 0, outcome["out"]
    assert seconds_taken(outcome) < 5, outcome["out"]
    assert ("[lua] false: not enough memory: load_image of the 16384 x 16384 image 'big.png' needs "
            in outcome["out"] or "[lua] true: " in outcome["out"]), outcome["out"]
    assert outcome["peak_kb"] < stated_bound_mb(limit or quarter_of_machine_mb()) * 1024, outcome


# Images kept in a table, under --memory_limit 256: each charged before it is
# decoded, the load past the limit refused at its line.
@pytest.mark.parametrize("side, fits", [(4096, 0), (512, None)])
def test_images_kept_in_a_table_are_refused_at_the_load_past_the_limit(tmp_path, side, fits):
    write_zero_png(tmp_path / "image.png", side, side, 4)
    (tmp_path / "kept.lua").write_text(
        "emit(sphere(1), 0)\nlocal kept = {}\nfor i = 1, 100 do\n  kept[i] = load_image('image.png')\n"
        "  print('loaded ' .. i)\nend\n")
    outcome = run_with_peak(tmp_path, "--memory_limit", "256", "kept.lua")
    assert outcome["status"] == 1, outcome["out"]
    assert (f"kept.lua, line 4:\nnot enough memory: load_image of the {side} x {side} image 'image.png' needs "
            in outcome["out"]), outcome["out"]
    loaded = outcome["out"].count("[lua] loaded ")
    if fits is None:
        # 73 MB each: a few fit.
        assert 1 <= loaded < 100, outcome["out"]
    else:
        assert loaded == fits, outcome["out"]
    assert outcome["peak_kb"] < stated_bound_mb(256) * 1024, outcome


# Stacks of images made into voxel volumes, each stack of its own files and
# its value collected at once: the volume stays for the scene's later calls
# to volume_stack, and its charge with it (its two grids, and what finding its
# regions takes), so that the stack past the limit is refused at its line.
def test_image_stacks_kept_for_later_calls_are_charged_while_they_are_kept(tmp_path):
    for i in range(40):
        write_zero_png(tmp_path / f"stack{i:02d}_a.png", 4096, 4096, 3)
    (tmp_path / "stacks.lua").write_text(
        "emit(sphere(1), 0)\nfor i = 0, 39 do\n"
        "  local v = volume_stack(string.format('stack%02d_', i), 1, 1, 1, 0.5)\n  v = nil\n  collectgarbage()\n"
        "  print('stack ' .. i)\nend\n")
    outcome = run_with_peak(tmp_path, "--io_os", "--memory_limit", "256", "stacks.lua")
    assert outcome["status"] == 1, outcome["out"]
    assert "stacks.lua, line 3:\nnot enough memory: " in outcome["out"], outcome["out"]
    assert 1 <= outcome["out"].count("[lua] stack ") < 40, outcome["out"]
    assert outcome["peak_kb"] < stated_bound_mb(256) * 1024, outcome

# A settings file of 1.9 MB whose overhang payload is a valid zlib stream of
# zeros, its count matching: 53.6 million records (1.5 GB), more than a job
# may have. Ignored from the count, with the file and line, before a record
# is made or the payload inflated.
def test_an_overhang_payload_beyond_a_jobs_records_is_ignored_with_file_and_line(tmp_path):
    count = 53_600_000
    payload = base64.b64encode(zlib_zeros(count * 28)).decode()
    (tmp_path / "zeros.xml").write_text(
        '<?xml version="1.0" ?>\n<overhang_points value="" overhang_points_num="%d" overhang_points="%s" '
        'overhang_points_slices_num="0" overhang_points_slices="" />\n' % (count, payload))
    assert 1.8e6 < (tmp_path / "zeros.xml").stat().st_size < 2e6
    (tmp_path / "job.lua").write_text(
        "emit(cube(v(1, 1, 1, 0)), 0)\nset_service('FilamentSlicer')\nlocal t = os.clock()\n"
        "local ok, e = pcall(load_settings, 'zeros.xml')\nprint('took ' .. (os.clock() - t))\n"
        "print('loaded: ' .. tostring(ok) .. ' ' .. tostring(e))\n")
    outcome = run_with_peak(tmp_path, "--io_os", "--service", "job.lua")
    assert outcome["status"] == 0, outcome["out"]
    assert "[lua] loaded: true nil" in outcome["out"], outcome["out"]
    assert ("[settings] zeros.xml:2: overhang points of 'overhang_points': 53600000 points are more than the "
            "4194304 a job may have; ignored" in outcome["out"]), outcome["out"]
    assert seconds_taken(outcome) < 2, outcome["out"]
    assert outcome["peak_kb"] < 300 * 1024, outcome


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
    assert ("[settings] count1g.xml:2: overhang points of 'overhang_points': 40000000 points are more than the "
            "4194304 a job may have; ignored" in outcome["out"]), outcome["out"]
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
