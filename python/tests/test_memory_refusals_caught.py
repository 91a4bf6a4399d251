"""A scene's memory refusal is an error that Lua catches wherever Lua catches
errors: xpcall with any handler that fits the overdraft (one that returns the
message, builds on it or allocates the overdraft), the protected function made
inline, earlier or as a global, at limits of 16, 64 and 256 MB; pcall, a
coroutine's resume and a wrapped coroutine; a finaliser refused while the
collection it runs in is under pcall. Each returns false with the refusal and
the scene goes on within its bound. dofile reads past a byte-order mark as a
scene's own file does.

ZZ_FULL_PROPERTY_RUNS=1 runs every xpcall variant at 256 MB too (CI runs one
per handler there)."""
import os

import pytest

from test_command_line import run_with_peak, stated_bound_mb

FILL = "local function fill(n) local t = {} for i = 1, n do t[i] = v(i, 0, 0, 0) end return #t end"
FORMS = {"inline": "function() return fill(1e8) end", "earlier": "earlier", "global": "global_fill"}


def overdraft_bytes(limit_mb):
    return min(limit_mb * 2**20 // 8, 16 * 2**20)


def handlers(limit_mb):
    return {
        "returns": ("function(m) return m end", "not enough memory"),
        "concatenates": ("function(m) return 'handled: ' .. tostring(m) end", "handled: not enough memory"),
        "allocates": (f"function(m) local s = string.rep('-', {overdraft_bytes(limit_mb)}) "
                      "return #s .. ' ' .. tostring(m) end", f"{overdraft_bytes(limit_mb)} not enough memory"),
    }


def variants(limit_mb):
    names = [(form, handler) for handler in handlers(limit_mb) for form in FORMS]
    if limit_mb < 256 or os.environ.get("ZZ_FULL_PROPERTY_RUNS"):
        return names
    # One form per handler, each form once.
    return [("inline", "returns"), ("earlier", "concatenates"), ("global", "allocates")]


@pytest.mark.parametrize("limit_mb", [16, 64, 256])
def test_xpcall_returns_a_refusal_and_the_scene_goes_on(tmp_path, limit_mb):
    lines = ["emit(sphere(1), 0)", FILL, "local earlier = function() return fill(1e8) end",
             "function global_fill() return fill(1e8) end"]
    expected = []
    for form, handler in variants(limit_mb):
        code, said = handlers(limit_mb)[handler]
        lines.append(f"local ok, e = xpcall({FORMS[form]}, {code})")
        lines.append(f"print('{form} {handler}: ' .. tostring(ok) .. ', ' .. tostring(e))")
        expected.append(f"[lua] {form} {handler}: false, {said}")
    lines.append("print('went on')")
    (tmp_path / "caught.lua").write_text("\n".join(lines) + "\n")
    outcome = run_with_peak(tmp_path, "--memory_limit", str(limit_mb), "caught.lua")
    out = outcome["out"]
    assert outcome["status"] == 0, out[-3000:]
    for line in expected:
        assert line in out.splitlines(), (line, out[-3000:])
    assert "[lua] went on" in out, out[-3000:]
    assert outcome["peak_kb"] < stated_bound_mb(limit_mb) * 1024, outcome


def test_pcall_coroutines_and_a_finaliser_return_the_refusal_and_the_scene_goes_on(tmp_path):
    (tmp_path / "caught.lua").write_text("\n".join([
        "emit(sphere(1), 0)", FILL,
        "local earlier = function() return fill(1e8) end",
        "function global_fill() return fill(1e8) end",
        "local ok, e = pcall(function() return fill(1e8) end)",
        "print('pcall inline: ' .. tostring(ok) .. ', ' .. tostring(e))",
        "ok, e = pcall(earlier)",
        "print('pcall earlier: ' .. tostring(ok) .. ', ' .. tostring(e))",
        "ok, e = pcall(global_fill)",
        "print('pcall global: ' .. tostring(ok) .. ', ' .. tostring(e))",
        "ok, e = coroutine.resume(coroutine.create(earlier))",
        "print('resume: ' .. tostring(ok) .. ', ' .. tostring(e))",
        "ok, e = pcall(coroutine.wrap(global_fill))",
        "print('wrap: ' .. tostring(ok) .. ', ' .. tostring(e))",
        # A finaliser that keeps what it makes, run by a collection under
        # pcall: it ends without a hook, and the pcall returns its refusal.
        "kept = {}",
        "ok, e = pcall(function()",
        "  local p = newproxy(true)",
        "  getmetatable(p).__gc = function() for i = 1, 200000 do kept[i] = string.rep('x', 100) .. i end end",
        "  p = nil",
        "  collectgarbage()",
        "end)",
        "kept = nil",
        "print('finaliser: ' .. tostring(ok) .. ', ' .. tostring(e))",
        # A native function that returns past the limit (string.rep).
        "ok, e = pcall(string.rep, 'x', 15 * 2^20)",
        "print('native: ' .. tostring(ok) .. ', ' .. tostring(e))",
        "local more = {} for i = 1, 50000 do more[i] = string.rep('y', 100) .. i end",
        "print('went on with ' .. #more)",
    ]) + "\n")
    outcome = run_with_peak(tmp_path, "--memory_limit", "16", "caught.lua")
    out = outcome["out"]
    assert outcome["status"] == 0, out[-3000:]
    for name in ("pcall inline", "pcall earlier", "pcall global", "resume", "finaliser", "native"):
        assert f"[lua] {name}: false, not enough memory" in out.splitlines(), (name, out[-3000:])
    # (Raised again by the wrapped coroutine in pcall, a C function: no position.)
    assert "[lua] wrap: false, not enough memory" in out.splitlines(), out[-3000:]
    assert "[lua] went on with 50000" in out, out[-3000:]
    assert outcome["peak_kb"] < stated_bound_mb(16) * 1024, outcome


def test_dofile_reads_past_a_byte_order_mark(tmp_path):
    (tmp_path / "helper.lua").write_bytes(b"\xef\xbb\xbfhelped = 42\n")
    (tmp_path / "shebang.lua").write_bytes(b"\xef\xbb\xbf#!/usr/bin/env lua\nshebang = 7\n")
    (tmp_path / "broken.lua").write_bytes(b"\xef\xbb\xbf\nlocal x = \n")
    (tmp_path / "scene.lua").write_bytes(
        b"\xef\xbb\xbfemit(sphere(1), 0)\ndofile('helper.lua')\ndofile('shebang.lua')\n"
        b"print('dofile: ' .. helped .. ' ' .. shebang)\n"
        b"local ok, e = pcall(dofile, 'broken.lua')\nprint('broken: ' .. tostring(e))\n")
    outcome = run_with_peak(tmp_path, "scene.lua")
    out = outcome["out"]
    assert outcome["status"] == 0, out[-3000:]
    assert "[lua] dofile: 42 7" in out, out[-3000:]
    # The broken file's line counts from its first line, the mark before it.
    assert "broken.lua, line 3:" in out, out[-3000:]
