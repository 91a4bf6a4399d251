"""`python -m zizadovi`: what it refuses before a scene runs (no scene, a mesh
file, limits it cannot hold), and the scene's memory limit, which counts the
memory that scene functions make in native code (3D textures, voxel volumes,
meshes and the working memory of the calls that make them).

Each case runs in a fresh interpreter with a scratch HOME."""
import re
import subprocess
import textwrap
from pathlib import Path

import pytest

from conftest import VENV_PYTHON, write_cube_stl
from test_application import scratch_env


def run_module(tmp_path, *args):
    return subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", *args], cwd=tmp_path, env=scratch_env(tmp_path),
                          capture_output=True, text=True, timeout=300)


def test_without_a_scene_the_usage_and_status_2(tmp_path):
    for args in ([], ["--io_os"], ["-c", "hello"]):
        r = run_module(tmp_path, *args)
        assert r.returncode == 2, (args, r.stdout + r.stderr)
        assert "USAGE: " in r.stderr and "<filename>" in r.stderr, r.stderr
        assert "For complete USAGE and HELP type: \n   python -m zizadovi --help" in r.stderr, r.stderr
        # Refused before the application starts: no OpenGL, no scene.
        assert "[Application::load]" not in r.stderr and "OpenGL" not in r.stderr, r.stderr


def test_a_mesh_file_is_not_run_as_a_scene(tmp_path):
    write_cube_stl(tmp_path / "part.stl")
    for mode in ([], ["--service"]):
        r = run_module(tmp_path, *mode, "part.stl")
        assert r.returncode == 1, (mode, r.stdout + r.stderr)
        assert ("[FATAL] cannot run 'part.stl': it is a mesh file, not a Lua scene script "
                "(a scene reads a mesh with load)") in r.stderr.splitlines(), r.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["home", "part.stl"]


def test_a_mesh_file_a_scene_loads_that_does_not_read_is_its_error_once_with_the_file_and_cause(tmp_path):
    (tmp_path / "bad.obj").write_text("v 0 0 0\nv 1 0 0\nf 1 2 9\n")
    (tmp_path / "scene.lua").write_text("local part = load('bad.obj')\nemit(part, 0)\n")
    r = run_module(tmp_path, "scene.lua")
    assert r.returncode == 1, r.stdout + r.stderr
    error = "[load] cannot read the mesh file 'bad.obj': position index 9 out of range (2 read), line 3"
    assert f"scene.lua, line 1:\n{error}\n" in r.stderr, r.stderr
    assert (r.stdout + r.stderr).count("position index 9") == 1, r.stdout + r.stderr
    assert ".cpp" not in r.stdout + r.stderr


@pytest.mark.parametrize("mode", [[], ["--service"]])
def test_a_scene_that_never_emits_names_its_last_line(tmp_path, mode):
    (tmp_path / "scene.lua").write_text("local part = sphere(5)\nlocal other = cube(v(1, 1, 1, 0))\n-- no emit\n")
    r = run_module(tmp_path, *mode, "scene.lua")
    assert r.returncode == 1, r.stdout + r.stderr
    assert "scene.lua, line 2:\nNo emitted primitive! Scene is empty.\n" in r.stderr, r.stderr
    assert "[Application::load] file scene.lua not loaded: its script failed at line 2" in r.stderr, r.stderr


@pytest.mark.parametrize("option, value, cause", [
    ("--time_limit", "1e-9", "too small to hold (0 means no limit); it takes 0 or 0.001 to 1e9 seconds"),
    ("--time_limit", "0.0004", "too small to hold (0 means no limit); it takes 0 or 0.001 to 1e9 seconds"),
    ("--time_limit", "", "not a number; it takes 0 or 0.001 to 1e9 seconds"),
    ("--time_limit", "5s", "not a number; it takes 0 or 0.001 to 1e9 seconds"),
    ("--time_limit", "nan", "out of range; it takes 0 or 0.001 to 1e9 seconds"),
    ("--memory_limit", "0.5", "too small to hold (0 means no limit); it takes 0 or 1 to 1e12 MB"),
    ("--memory_limit", "1e-9", "too small to hold (0 means no limit); it takes 0 or 1 to 1e12 MB"),
    ("--memory_limit", "", "not a number; it takes 0 or 1 to 1e12 MB"),
    ("--memory_limit", "-3", "out of range; it takes 0 or 1 to 1e12 MB"),
])
def test_a_limit_it_cannot_hold_is_refused_at_once(tmp_path, option, value, cause):
    (tmp_path / "endless.lua").write_text("emit(sphere(1), 0)\nprint('started')\nwhile true do end\n")
    r = run_module(tmp_path, option, value, "endless.lua")
    assert r.returncode == 1, r.stdout + r.stderr
    expected = (f"[FATAL] --time_limit and --memory_limit take a number from 0 on: {option} '{value}' is {cause}")
    assert expected in r.stderr.splitlines(), r.stderr
    assert "[lua] started" not in r.stdout + r.stderr


# Arguments that are not UTF-8 (the byte 0xE9 of a Latin-1 "é"), as the
# system passes them: (arguments, the position and text of the one refused).
NOT_UTF8 = [
    ([b"sc\xe9ne.lua"], "argument 1 'sc\\xe9ne.lua'"),
    ([b"--service", b"sc\xe9ne.lua"], "argument 2 'sc\\xe9ne.lua'"),
    ([b"-c", b"caf\xe9", b"scene.lua"], "argument 2 'caf\\xe9'"),
    ([b"scene.lua", b"--control=\xe9"], "argument 2 '--control=\\xe9'"),
]


@pytest.mark.parametrize("args, named", NOT_UTF8)
def test_an_argument_that_is_not_utf8_is_one_line_and_status_2(tmp_path, args, named):
    (tmp_path / "scene.lua").write_text("emit(sphere(1), 0)\n")
    (tmp_path / "sc\udce9ne.lua").write_text("emit(sphere(1), 0)\n")
    r = subprocess.run([str(VENV_PYTHON).encode(), b"-m", b"zizadovi", *args], cwd=tmp_path,
                       env=scratch_env(tmp_path), capture_output=True, timeout=300)
    assert r.returncode == 2, r.stdout + r.stderr
    assert r.stdout == b""
    assert r.stderr.decode("utf-8").splitlines() == [
        f"[FATAL] {named} is not UTF-8: the command line takes scene names and texts in UTF-8"], r.stderr


def test_the_smallest_limits_hold(tmp_path):
    (tmp_path / "endless.lua").write_text("emit(sphere(1), 0)\nprint('started')\nwhile true do end\n")
    r = run_module(tmp_path, "--time_limit", "0.001", "--memory_limit", "1", "endless.lua")
    # Held, not lifted: the endless scene stops.
    assert r.returncode == 1, r.stdout + r.stderr
    assert "script runs too long (more than 0.001 s)" in r.stderr or "not enough memory" in r.stderr, r.stderr


# Runs the command line in a child of its own and reports the child's status,
# what it wrote and its peak resident memory in kB (getrusage of the children
# of this one process only).
PEAK = textwrap.dedent(
    """
    import json, resource, subprocess, sys
    r = subprocess.run([sys.executable, "-m", "zizadovi", *sys.argv[1:]], capture_output=True, text=True)
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    print(json.dumps({"status": r.returncode, "out": r.stdout + r.stderr, "peak_kb": peak}))
    """
)


def run_with_peak(tmp_path, *args):
    import json
    r = subprocess.run([str(VENV_PYTHON), "-c", PEAK, *args], cwd=tmp_path, env=scratch_env(tmp_path),
                       capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def test_3d_textures_count_in_the_scenes_memory(tmp_path):
    # Forty textures of 32 MB kept in a table, under a limit of 256 MB.
    (tmp_path / "textures.lua").write_text(
        "emit(sphere(1), 0)\n"
        "local kept = {}\n"
        "for i = 1, 40 do\n"
        "  kept[i] = tex3d_r32f(200, 200, 200)\n"
        "end\n"
    )
    outcome = run_with_peak(tmp_path, "--memory_limit", "256", "textures.lua")
    assert outcome["status"] == 1, outcome["out"]
    assert "textures.lua, line 4:" in outcome["out"], outcome["out"]
    assert "[tex3d] could not create 3d texture: not enough memory: a 3D texture of 200 x 200 x 200 needs" \
        in outcome["out"], outcome["out"]
    assert outcome["peak_kb"] < 600 * 1024, outcome

    # Textures the scene drops give their memory back: made one at a time, a
    # hundred of them fit in the same limit.
    (tmp_path / "dropped.lua").write_text(
        "emit(sphere(1), 0)\n"
        "for i = 1, 100 do\n"
        "  local t = tex3d_r32f(200, 200, 200)\n"
        "end\n"
        "print('made them all')\n"
    )
    outcome = run_with_peak(tmp_path, "--memory_limit", "256", "dropped.lua")
    assert outcome["status"] == 0, outcome["out"]
    assert "[lua] made them all" in outcome["out"], outcome["out"]
    assert outcome["peak_kb"] < 600 * 1024, outcome


# What a process of the command line holds at most with --memory_limit: its
# start-up footprint, the limit and the margin, read where the README states
# them.
def stated_bound_mb(limit_mb):
    text = " ".join((Path(__file__).resolve().parents[2] / "README.md").read_text().split())
    found = re.search(r"start-up footprint \(about (\d+) MB\) plus the limit plus a margin of (\d+) MB", text)
    assert found, "the README states no footprint and margin beside --memory_limit"
    return int(found.group(1)) + limit_mb + int(found.group(2))


# Scenes whose calls make far more than they keep: voxel volumes, meshes and
# merged meshes kept in a table, and meshes too large to make at all. Each is
# refused at the line of the call that would pass the limit of 256 MB.
@pytest.mark.parametrize("first_line, call, refused", [
    ("emit(sphere(1), 0)", "to_voxel_solid(sphere(20), 0.1)",
     "not enough memory: voxelizing a box of 400 x 400 x 400 voxels needs "),
    ("emit(sphere(1), 0)", "to_mesh(sphere(10), 0.1)", "not enough memory: meshing at a resolution of 202 needs "),
    ("emit(sphere(1), 0)", "merge_vertices(to_mesh(sphere(10), 0.1))", "not enough memory: "),
    ("emit(sphere(1), 0)", "merge_vertices(to_mesh(sphere(50), 0.05))", "not enough memory: "),
    ("emit(sphere(1), 0) set_tesselation_factor(1e9)", "to_mesh(sphere(50), 0.05)", "not enough memory: "),
])
def test_a_scenes_calls_are_charged_before_they_allocate(tmp_path, first_line, call, refused):
    (tmp_path / "greedy.lua").write_text(
        f"{first_line}\nlocal kept = {{}}\nfor i = 1, 40 do\n  kept[i] = {call}\nend\n")
    outcome = run_with_peak(tmp_path, "--memory_limit", "256", "greedy.lua")
    assert outcome["status"] == 1, outcome["out"]
    assert "greedy.lua, line 4:\n" + refused in outcome["out"], outcome["out"]
    assert outcome["peak_kb"] < stated_bound_mb(256) * 1024, outcome


# A shape made of others shares their voxel grids: it keeps their charges once
# their own values are collected (the grids stayed, uncharged: a scene passed
# its limit several times over).
@pytest.mark.parametrize("combine", [
    "union{v, sphere(1)}",
    "intersection{v, sphere(30)}",
    "difference{v, sphere(1)}",
    "(function() local s = implicit(Vector(-1, -1, -1, 0), Vector(1, 1, 1, 0), 'float distance(vec3 p) { return "
    "length(p) - 1.0; }', 0.1, false) set_uniform_texture3d(s, 'grid', v) return s end)()",
], ids=["union", "intersection", "difference", "implicit"])
def test_shapes_made_of_voxel_volumes_keep_their_charges(tmp_path, combine):
    (tmp_path / "combined.lua").write_text(
        "emit(sphere(1), 0)\nlocal kept = {}\nfor i = 1, 30 do\n"
        f"  local v = to_voxel_solid(sphere(16), 0.1)\n  kept[i] = {combine}\n  v = nil\n  collectgarbage()\nend\n")
    outcome = run_with_peak(tmp_path, "--memory_limit", "256", "combined.lua")
    assert outcome["status"] == 1, outcome["out"]
    assert "combined.lua, line 4:\nnot enough memory: voxelizing a box of 320 x 320 x 320 voxels needs " \
        in outcome["out"], outcome["out"]
    assert outcome["peak_kb"] < stated_bound_mb(256) * 1024, outcome

def test_calls_that_fit_the_limit_still_run(tmp_path):
    (tmp_path / "modest.lua").write_text(
        "emit(sphere(1), 0)\n"
        "for i = 1, 3 do\n"
        "  local v = to_voxel_solid(sphere(4), 0.1)\n"
        "  local m = merge_vertices(to_mesh(sphere(5), 0.1))\n"
        "  local d = to_mesh_dual(sphere(5), 0.1)\n"
        "end\n"
        "print('made them all')\n")
    outcome = run_with_peak(tmp_path, "--memory_limit", "256", "modest.lua")
    assert outcome["status"] == 0, outcome["out"]
    assert "[lua] made them all" in outcome["out"], outcome["out"]
    assert outcome["peak_kb"] < stated_bound_mb(256) * 1024, outcome


def write_gray_png(path, width, height):
    """A gray image of width x height pixels."""
    import struct
    import zlib
    raw = b"".join(b"\0" + bytes((x * 7 + y * 3) % 256 for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


# Six rounds that each make more than half the limit of 64 MB and drop it:
# the garbage is collected before anything is refused (a Vector keeps a
# native object beside its Lua value; an image's table is 144,400 of them; a
# mesh is charged natively), so every round fits.
@pytest.mark.parametrize("making", [
    "local t = {}\n  for i = 1, 150000 do t[i] = Vector(i, 0, 0, 0) end",
    "local t = load_image('picture.png')",
    "local t = {}\n  for i = 1, 4 do t[i] = rotate_extrude(profile, 60000) end",
    "local t = {}\n  for i = 1, 150000 do t[i] = string.rep('x', 100) .. i end",
], ids=["vectors", "images", "meshes", "strings"])
def test_what_a_scene_drops_is_collected_before_anything_is_refused(tmp_path, making):
    write_gray_png(tmp_path / "picture.png", 380, 380)
    (tmp_path / "rounds.lua").write_text(
        "emit(sphere(1), 0)\n"
        "local profile = {Vector(5, 0, 0, 0), Vector(6, 0, 0, 0), Vector(6, 1, 0, 0), Vector(5, 1, 0, 0)}\n"
        "for round = 1, 6 do\n"
        f"  {making}\n"
        "  t = nil\n"
        "  print('round ' .. round)\n"
        "end\n")
    outcome = run_with_peak(tmp_path, "--memory_limit", "64", "rounds.lua")
    assert outcome["status"] == 0, outcome["out"]
    assert "[lua] round 6" in outcome["out"], outcome["out"]
    assert outcome["peak_kb"] < stated_bound_mb(64) * 1024, outcome


# A refusal that pcall or xpcall catches leaves the room the dropped values
# held: the values the failed function made (each Vector keeps a native object
# beside its Lua value) are collected, finalisers included, before the scene
# goes on; xpcall's handler is called with the refusal (a handler that
# allocates included).
@pytest.mark.parametrize("catch", [
    "pcall(function()\n{body}end)",
    "xpcall(function()\n{body}end, function(e) return 'handled: ' .. tostring(e) end)",
    "xpcall(function()\n{body}end, function(e) return string.rep('-', 1000) .. tostring(e) end)",
], ids=["pcall", "xpcall", "xpcall allocating"])
def test_a_caught_memory_refusal_leaves_the_room_it_freed(tmp_path, catch):
    body = "  local kept = {}\n  for i = 1, 1000000 do kept[i] = Vector(i, 0, 0, 0) end\n"
    (tmp_path / "caught.lua").write_text(
        "emit(sphere(1), 0)\n"
        f"local ok, err = {catch.format(body=body)}\n"
        "print('caught: ' .. tostring(ok) .. ', ' .. tostring(err):sub(-17))\n"
        "local more = {}\n"
        "for i = 1, 150000 do more[i] = Vector(i, 0, 0, 0) end\n"
        "print('went on with ' .. #more)\n")
    outcome = run_with_peak(tmp_path, "--memory_limit", "64", "caught.lua")
    assert outcome["status"] == 0, outcome["out"]
    assert "[lua] caught: false, not enough memory" in outcome["out"], outcome["out"]
    assert "[lua] went on with 150000" in outcome["out"], outcome["out"]
    assert outcome["peak_kb"] < stated_bound_mb(64) * 1024, outcome


# A scene that keeps what it makes is refused at the line that passes the
# limit.
def test_a_scene_that_keeps_what_it_makes_is_still_refused(tmp_path):
    (tmp_path / "keeps.lua").write_text(
        "emit(sphere(1), 0)\n"
        "local kept = {}\n"
        "for round = 1, 6 do\n"
        "  local t = {}\n"
        "  for i = 1, 150000 do t[i] = Vector(i, 0, 0, 0) end\n"
        "  kept[round] = t\n"
        "  print('round ' .. round)\n"
        "end\n")
    outcome = run_with_peak(tmp_path, "--memory_limit", "64", "keeps.lua")
    assert outcome["status"] == 1, outcome["out"]
    assert "[lua] round 1" in outcome["out"] and "[lua] round 2" not in outcome["out"], outcome["out"]
    assert "keeps.lua, line 5:\nnot enough memory" in outcome["out"], outcome["out"]
    assert outcome["peak_kb"] < stated_bound_mb(64) * 1024, outcome


# Under a limit of 16 MB, code that grows until it is refused, by many small
# values (refused once the garbage is collected) or by one string of 100 MB
# (refused at once): the refusal is an ordinary error wherever the scene
# catches errors. Three coroutines kept after their refusal, a resume under
# pcall, a wrapped coroutine under pcall, and a top-level xpcall whose handler
# builds its message and prints it: each returns false with the refusal (the
# handler's text for xpcall), and the scene goes on.
GROWTHS = {
    "small values": "local t = {}\n  for i = 1, 1e9 do t[i] = string.rep('x', 100) .. i end",
    "one large string": "local s = string.rep('x', 100 * 2^20)\n  return #s",
}


@pytest.mark.parametrize("growth", list(GROWTHS), ids=["small", "large"])
def test_a_memory_refusal_is_caught_where_lua_catches_errors(tmp_path, growth):
    (tmp_path / "refusals.lua").write_text(
        "emit(sphere(1), 0)\n"
        f"local function grow()\n  {GROWTHS[growth]}\nend\n"
        "local kept = {}\n"
        "for i = 1, 3 do\n"
        "  kept[i] = coroutine.create(grow)\n"
        "  local ok, err = coroutine.resume(kept[i])\n"
        "  print('resume ' .. i .. ': ' .. tostring(ok) .. ', ' .. tostring(err))\n"
        "end\n"
        "local ok, resumed, err = pcall(coroutine.resume, coroutine.create(grow))\n"
        "print('pcall resume: ' .. tostring(ok) .. ' ' .. tostring(resumed) .. ', ' .. tostring(err))\n"
        "local wrapped = coroutine.wrap(grow)\n"
        "ok, err = pcall(wrapped)\n"
        "print('pcall wrap: ' .. tostring(ok) .. ', ' .. tostring(err))\n"
        "ok, err = xpcall(grow, function(m)\n"
        "  local text = 'handled: ' .. tostring(m)\n"
        "  print(text)\n"
        "  return text\n"
        "end)\n"
        "print('xpcall: ' .. tostring(ok) .. ', ' .. tostring(err))\n"
        "print('went on')\n")
    outcome = run_with_peak(tmp_path, "--memory_limit", "16", "refusals.lua")
    out = outcome["out"]
    assert outcome["status"] == 0, out
    refused = "not enough memory"
    for i in (1, 2, 3):
        assert f"[lua] resume {i}: false, {refused}" in out, out
    assert f"[lua] pcall resume: true false, {refused}" in out, out
    # (Raised again in pcall, a C function: no position goes first.)
    assert f"[lua] pcall wrap: false, {refused}" in out, out
    assert f"[lua] handled: {refused}" in out, out
    assert f"[lua] xpcall: false, handled: {refused}" in out, out
    assert "[lua] went on" in out, out
    assert outcome["peak_kb"] < stated_bound_mb(16) * 1024, outcome


# The garbage is collected before anything is refused: a kept string of 16 MB
# leaves room for one of 8 MB made of two of 4 MB under 50 MB, though making
# each string leaves more garbage than the string holds.
def test_an_allocation_that_fits_once_the_garbage_is_collected_is_made(tmp_path):
    (tmp_path / "fits.lua").write_text(
        "emit(sphere(1), 0)\n"
        "local kept = string.rep('k', 16 * 2^20)\n"
        "local a = string.rep('m', 4 * 2^20)\n"
        "local b = string.rep('n', 4 * 2^20)\n"
        "local more = table.concat({a, b})\n"
        "print('made ' .. (#kept + #more))\n")
    outcome = run_with_peak(tmp_path, "--memory_limit", "50", "fits.lua")
    assert outcome["status"] == 0, outcome["out"]
    assert f"[lua] made {24 * 2**20}" in outcome["out"], outcome["out"]
    assert outcome["peak_kb"] < stated_bound_mb(50) * 1024, outcome


# Finalisers that allocate count against the limit, those of values the scene
# dropped, run while it runs, and those of values it kept, run when its state
# is closed: the process keeps under the stated bound (a finaliser refused
# ends with "not enough memory", as its error would).
@pytest.mark.parametrize("keep", ["", "  kept[i] = p\n"], ids=["dropped", "kept"])
def test_finalisers_that_allocate_keep_the_process_under_the_bound(tmp_path, keep):
    (tmp_path / "finalisers.lua").write_text(
        "emit(sphere(1), 0)\n"
        "kept = {}\n"
        "for i = 1, 200 do\n"
        "  local p = newproxy(true)\n"
        "  getmetatable(p).__gc = function() local s = string.rep('f', 4 * 2^20) .. i end\n"
        f"{keep}"
        "end\n"
        "print('made them all')\n")
    outcome = run_with_peak(tmp_path, "--memory_limit", "16", "finalisers.lua")
    assert outcome["status"] == 0 or "not enough memory" in outcome["out"], outcome["out"]
    assert outcome["peak_kb"] < stated_bound_mb(16) * 1024, outcome
