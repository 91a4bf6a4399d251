"""The README's examples and tables, so that they cannot drift from what the
system does: every Python block runs (in a scratch home, beside a small STL
named part.stl) and prints what the text after it says; the Lua scene runs in
service mode and writes its G-code; the settings and printers tables agree with
the settings reference the build writes and with the bundled printers."""
import json
import os
import pathlib
import re
import select
import shutil
import subprocess
import sys
import textwrap

import pytest

from conftest import write_cube_stl

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()
PACKAGE = ROOT / "python" / "zizadovi"


def blocks(language):
    """(code, the text up to the next block) of every fenced block of 'language'."""
    found = []
    pattern = re.compile(r"^```" + language + r"\n(.*?)^```\n", re.S | re.M)
    for match in pattern.finditer(README):
        rest = README[match.end():]
        following = rest.split("```", 1)[0]
        found.append((match.group(1), following))
    return found




def scratch_env(tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    env = dict(os.environ, HOME=str(home), PYTHONPATH=str(ROOT / "python"))
    env.pop("XDG_CONFIG_HOME", None)
    env.pop("ZIZADOVI_WEB_HOST", None)
    return env, home


def gcode_setting(path, name):
    match = re.search(r"^; " + re.escape(name) + r" :\s*(.*)$", path.read_text(), re.M)
    return match.group(1).strip() if match else None


@pytest.mark.parametrize("index", range(len(blocks("python"))))
def test_python_block_runs_and_prints_what_the_readme_says(tmp_path, index):
    code, following = blocks("python")[index]
    env, home = scratch_env(tmp_path)
    write_cube_stl(tmp_path / "part.stl", header=b"readme part")
    r = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True,
                       timeout=600)
    assert r.returncode == 0, r.stderr[-3000:]
    said = re.search(r"It prints `([^`]*)`", following)
    if said:
        assert r.stdout.strip().splitlines()[-1] == said.group(1)
    # What the example writes and keeps, as the text says.
    if "part.gcode" in code:
        gcode = tmp_path / "part.gcode"
        assert gcode_setting(gcode, "printer") == "Generic"
        assert gcode_setting(gcode, "z_layer_height_mm") == "0.2"
        assert gcode_setting(gcode, "infill_percentage_0") == "15"
        kept = home / ".config" / "Korvan"
        assert (kept / "korvan_settings.txt").is_file()
        assert (kept / "settings_Generic.lua").is_file()


def test_lua_scene_writes_its_gcode_in_service_mode(tmp_path):
    [(code, _)] = blocks("lua")
    env, _ = scratch_env(tmp_path)
    (tmp_path / "scene.lua").write_text(code)
    r = subprocess.run([sys.executable, "-m", "zizadovi", "--service", "scene.lua"], cwd=tmp_path, env=env,
                       capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, (r.stdout + r.stderr)[-3000:]
    gcode = tmp_path / "scene.gcode"
    assert gcode_setting(gcode, "printer") == "Generic"
    assert gcode_setting(gcode, "z_layer_height_mm") == "0.2"
    # The 30 x 20 mm block is centred on the Generic printer's 220 mm bed.
    xs = [float(m) for m in re.findall(r"^G1 [^;\n]*X([-0-9.]+)", gcode.read_text(), re.M)]
    assert 90 < min(xs) < 96 and 124 < max(xs) < 130


def test_the_owner_example_slices_with_a_printer_of_the_source_data_folder(tmp_path):
    """The owner's example, run as the README gives it in a stand-in for the
    repository's root (its data/ copied, its .venv linked): the copy of
    Generic is read from data/, not from the build's copy in the package, and
    its bed is the one the example gives."""
    [(code, following)] = blocks("sh")
    shutil.copytree(ROOT / "data", tmp_path / "data")
    (tmp_path / ".venv").symlink_to(ROOT / ".venv")
    env, _ = scratch_env(tmp_path)
    r = subprocess.run(["bash", "-e", "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True,
                       timeout=600)
    assert r.returncode == 0, (r.stdout + r.stderr)[-3000:]
    assert r.stdout.strip().splitlines()[-1] == re.search(r"It prints `([^`]*)`", following).group(1)
    assert (tmp_path / "data" / "korvan-printers" / "fff" / "MyPrinter" / "features.lua").is_file()
    assert not (PACKAGE / "data" / "korvan-printers" / "fff" / "MyPrinter").exists()
    gcode = tmp_path / "mine.gcode"
    assert gcode_setting(gcode, "printer") == "MyPrinter"
    assert gcode_setting(gcode, "bed_size_x_mm") == "300" and gcode_setting(gcode, "bed_size_y_mm") == "300"
    # The cube (with its brim) in the middle of the larger bed, after the start code.
    layers = gcode.read_text().split("\n; layer ", 1)[1]
    xs = [float(m) for m in re.findall(r"^G1 [^;\n]*X([-0-9.]+)", layers, re.M)]
    assert abs((min(xs) + max(xs)) / 2 - 150) < 1 and max(xs) - min(xs) < 40, (min(xs), max(xs))


def table_after(heading):
    """The rows of the first table after 'heading', as lists of cells."""
    section = README.split(heading, 1)[1]
    rows = []
    for line in section.splitlines():
        if line.startswith("|"):
            rows.append([c.strip() for c in line.strip().strip("|").split("|")])
        elif rows:
            break
    return rows[2:]


def test_the_reference_the_readme_links_is_the_one_the_build_writes():
    linked = re.search(r"\]\((data/settings\.md)\)", README).group(1)
    built = (PACKAGE / "data" / "settings.md").read_text()
    assert (ROOT / linked).read_text() == built, (
        "data/settings.md is not the settings reference the build writes: copy python/zizadovi/data/settings.md "
        "over it")
    assert "| `xy_mm_per_int` | number | 0.001 | > 0, <= 1 |" in built


def test_settings_table_agrees_with_the_reference():
    reference = {}
    for line in (PACKAGE / "data" / "settings.md").read_text().splitlines():
        if line.startswith("| `"):
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            reference[cells[0].strip("`")] = cells
    rows = table_after("The ten most used")
    assert len(rows) == 10
    for name, _, _, default, limits in rows:
        name = name.strip("`")
        assert name in reference, name
        assert default.strip("`") == reference[name][2], name
        assert limits.replace("`", "") == reference[name][3], name


def test_printers_table_names_the_bundled_printers_profiles_and_materials():
    folder = PACKAGE / "data" / "korvan-printers" / "fff"
    rows = table_after("Three printers are bundled")
    assert sorted(r[0].split("`")[1] for r in rows) == sorted(p.name for p in folder.iterdir())
    for printer, _, _, profiles, materials in rows:
        name = printer.split("`")[1]
        assert profiles.count(",") + 1 == len(list((folder / name / "profiles").glob("*.lua"))), name
        assert materials.count(",") + 1 == len(list((folder / name / "materials").glob("*.lua"))), name


def test_layout_table_names_every_folder_and_library_target():
    top = (ROOT / "CMakeLists.txt").read_text()
    folders = re.search(r"set\(ZZ_FOLDERS\n(.*?)\)", top, re.S).group(1).split() + ["third_party"]
    rows = table_after("## Layout")
    named = {}
    others = []
    for folder, targets, _ in rows:
        if targets == "none":
            others.append(folder.strip("`").rstrip("/"))
            continue
        named.setdefault(folder.strip("`").rstrip("/"), set()).update(re.findall(r"`([^`]+)`", targets))
    assert sorted(named) == sorted(folders)
    # The folders without library targets, after the others: data, the
    # package and its example, benchmarks, tools (every script of which the
    # row names), the build's CMake code and the CI entry point.
    assert others == ["data", "python", "bench", "tools", "cmake", ".ci"]
    assert rows[-len(others) - 1][0].strip("`").rstrip("/") in folders
    described = {folder.strip("`").rstrip("/"): text for folder, _, text in rows}
    for script in sorted((ROOT / "tools").iterdir()):
        assert f"`{script.name}`" in described["tools"], script.name
    for script in sorted((ROOT / "cmake").glob("*.cmake")):
        assert f"`{script.name}`" in described["cmake"], script.name
    assert "`python/examples/cube.py`" in described["python"]
    # Every folder of the repository has its row (the build's, the set-up's
    # and version control's own aside).
    own = {"build", ".deps", ".venv", ".git", ".pytest_cache"}
    for entry in ROOT.iterdir():
        if entry.is_dir() and entry.name not in own and not entry.name.startswith("build"):
            assert any(f == entry.name or f.startswith(entry.name + "/") for f in described), entry.name
    # The libraries each folder defines (not the plugin libraries its tests
    # build).
    definition = re.compile(r"^(?:zz_library|zz_python_module|add_library)\((\w+)(?: (\w+))?", re.M)
    for folder in folders:
        defined = {name for name, kind in definition.findall((ROOT / folder / "CMakeLists.txt").read_text())
                   if kind != "MODULE"}
        assert defined <= named[folder], (folder, defined - named[folder])


# ---- "Console output" and the errors of "Slice your own model" ---------------

def console_section():
    return README.split("## Console output", 1)[1].split("\n## ", 1)[0]


# The README's example job with Python's two streams redirected as the README
# says: what each stream got during start-up and after it, and the file
# descriptors' own output (which must stay empty: nothing goes past Python).
STREAMS_JOB = textwrap.dedent(
    """
    import contextlib, io, json, os
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        import zizadovi.slicer as zs
        import zizadovi.modeler as zm
        app = zs.Application()
        start = [out.getvalue(), err.getvalue()]
        slicer = zs.FilamentSlicer(app)
        slicer.set_setting_value("printer", "Generic")
        slicer.set_setting_value("z_layer_height_mm", 0.2)
        part = zm.load("part.stl")
        result = slicer.run([zs.Brush(part, 0)], "part.gcode")
        del slicer
        zs.Application.dispose()
    with open("streams.json", "w") as f:
        json.dump({"start_out": start[0], "start_err": start[1], "out": out.getvalue()[len(start[0]):],
                   "err": err.getvalue()[len(start[1]):], "result": result}, f)
    """
)


def run_streams_job(tmp_path, prefs=None):
    tmp_path.mkdir(exist_ok=True)
    env, home = scratch_env(tmp_path)
    if prefs is not None:
        folder = home / ".config" / "Korvan"
        folder.mkdir(parents=True)
        (folder / "korvan_settings.txt").write_text(prefs)
    write_cube_stl(tmp_path / "part.stl")
    r = subprocess.run([sys.executable, "-c", STREAMS_JOB], cwd=tmp_path, env=env, capture_output=True, text=True,
                       timeout=600)
    assert r.returncode == 0, (r.stdout + r.stderr)[-3000:]
    return json.loads((tmp_path / "streams.json").read_text()), r


# Every line a normal run writes, each pattern under the README's words for it
# (which the test finds in the section): the list is complete and true.
NORMAL_LINES = [
    ("The banner", [r"\( Korvan '.*'\)", r"Korvan is highly experimental software\..*", r"We strongly recommend .*",
                    r"supervise the printing process .*", r"to improper z-levels .*", r""]),
    ("The OpenGL report", [r"-=(-=)+-?", r" *glimt v[0-9.]+", r"(Vendor   |Renderer |Version  )string: .*",
                           r"-> initializing extensions", r"\[( OK |FAIL)\] GL_\w+( \(required\))?"]),
    ('"glimt - loading extension ..."', [r"glimt - loading extension GL_\w+ \(triggered by \w+\)"]),
    ('the three lines on the context ("OpenGL version: 4.5", ...)',
     [r"OpenGL version: 4\.\d+", r"Core profile: true", r"Forward compatibility: true"]),
    ('"[Application] cannot load remote (en) descriptions"',
     [r"\[Application\] cannot load remote \(en\) descriptions", r"\[Application\] loading local \(en\) descriptions",
      r"\[Application\] \(en\) descriptions loaded successfully", r'\[Localization\] language used "en"']),
    ('"Cannot find path for /korvan-infillers" and "Cannot find directory korvan-infillers/"',
     [r"Cannot find path for /korvan-infillers", r"(MetricsAM::listInfillers\(\) )?Cannot find directory "
                                                 r"korvan-infillers/"]),
    ('"Did NOT find library .../korvan-stdlib_64.luac"',
     [r"Did NOT find library .*/korvan-(stdlib|deprecated)_\d+\.luac"]),
    ('"[warning] custom settings file not loaded"', [r"\[warning\] custom settings file not loaded"]),
    ("The progress of the job: the printers found and the one selected",
     [r"Found printer \w+", r"\[onSelectedPrinterChanged\] selected printer is \w+", r"\[set_service\] .*"]),
    ('the file loaded ("[loading] part.stl", "[Application::load] loading LUA file scene.lua")',
     [r"\[loading\] part\.stl", r"\.\.\.", r"\[stl\] number of triangles: \d+", r"\[stl done\]",
      r"\[Application::load\] (loading LUA file scene\.lua|file scene\.lua loaded)", r"\[script\] reloading scene\.lua"]),
    ('the steps of slicing and writing with their timings ("[toolpaths] 52 msec.", "complete slicing done in ...")',
     [r"\[[a-z ]+\] \d+ msec\.", r"complete slicing done in .*", r"[\w:]+:  \d+ hours .*", r"slicing for printer '\w+'",
      r"Polygonal slicer able to run, reported \d+ mesh primitives\.", r"slicing and tool paths: .*",
      r"Extruder list: [\d ]+", r"object uses \d+ extruder\(s\)", r"writing gcode \.\.\. <\w+>",
      r"(\d+\.\d\d%\t \(\d\d:\d\d:\d\d left\))*done in \d\d:\d\d:\d\d\. *",
      r"\[run_service\] output from service 'FilamentSlicer' in file 'scene\.gcode'"]),
    ('the totals ("Total filament length: ...", "Estimated print time : ...")',
     [r"Total filament length: .* meters\.", r"Total material volume: .* mm\^3\.", r"Estimated print time : .*"]),
]

def unlisted_lines(text):
    """The lines of 'text' that no pattern of NORMAL_LINES accounts for."""
    patterns = [re.compile(p) for _, group in NORMAL_LINES for p in group]
    return [line for line in text.splitlines()
            if not any(p.fullmatch(line) for p in patterns)]


def run_readme_scene(tmp_path):
    """The README's Lua scene through the command line: (stdout, stderr)."""
    [(code, _)] = blocks("lua")
    tmp_path.mkdir(exist_ok=True)
    env, _ = scratch_env(tmp_path)
    (tmp_path / "scene.lua").write_text(code)
    r = subprocess.run([sys.executable, "-m", "zizadovi", "--service", "scene.lua"], cwd=tmp_path, env=env,
                       capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, (r.stdout + r.stderr)[-3000:]
    return r.stdout, r.stderr


def test_the_report_goes_through_pythons_streams_as_the_readme_says(tmp_path):
    section = console_section()
    assert "`contextlib.redirect_stdout` and `contextlib.redirect_stderr`" in section
    got, r = run_streams_job(tmp_path)
    assert got["result"] == str(tmp_path / "part.gcode")
    # Nothing reaches the file descriptors past Python's streams.
    assert r.stdout == "" and r.stderr == "", (r.stdout + r.stderr)[-3000:]
    # Start-up: the report on sys.stderr, the three context lines on sys.stdout.
    context = got["start_out"].splitlines()
    assert [line.split(":")[0] for line in context] == ["OpenGL version", "Core profile", "Forward compatibility"]
    for line in context:
        assert '"' + line.split(":")[0] + ":" in " ".join(section.split()), line
    assert "Korvan is highly experimental software" in got["start_err"]
    assert "[ OK ] GL_" in got["start_err"]
    # Later calls: everything on sys.stdout, sys.stderr untouched.
    assert got["err"] == ""
    assert "[toolpaths       ] " in got["out"] and "complete slicing done in" in got["out"]


def test_the_normal_lines_are_what_a_normal_run_writes(tmp_path):
    section = " ".join(console_section().split())
    for words, _ in NORMAL_LINES:
        assert words in section, words
    count = int(re.search(r"A normal run writes about (\d+) lines", section).group(1))
    got, _ = run_streams_job(tmp_path / "python")
    job = got["start_out"] + got["start_err"] + got["out"] + got["err"]
    scene = "".join(run_readme_scene(tmp_path / "scene"))
    for text in (job, scene):
        assert unlisted_lines(text) == []
        assert 0.8 * count <= len(text.splitlines()) <= 1.2 * count
        # The [FAIL] lines are the ones the README names (and the GL_NV_ ones).
        failing = set(re.findall(r"^\[FAIL\] (GL_\w+)", text, re.M))
        named = set(re.findall(r"`(GL_(?!NV_`)\w+)`", section))
        assert {f for f in failing if not f.startswith("GL_NV_")} == named
    # Every line the README quotes is written by one of the two runs.
    both = job + scene
    for quoted in re.findall(r'"([^"]+)"', section):
        if quoted.startswith("[toolpaths]"):
            assert re.search(r"^\[toolpaths +\] \d+ msec\.$", both, re.M), quoted
            continue
        head = quoted.split("...")[0].split(": 4.")[0].strip()
        assert head in both, quoted


def test_the_luac_lines_are_written_by_a_lua_scene_and_by_no_python_job(tmp_path):
    section = " ".join(console_section().split())
    assert ('When a Lua scene runs, "Did NOT find library .../korvan-stdlib_64.luac" and three more such `.luac` '
            'lines' in section and "A Python job prints none of them." in section)
    got, _ = run_streams_job(tmp_path / "python")
    assert "Did NOT find library" not in got["start_out"] + got["start_err"] + got["out"] + got["err"]
    scene = "".join(run_readme_scene(tmp_path / "scene"))
    found = re.findall(r"^Did NOT find library .*/(korvan-\w+_\d+)\.luac$", scene, re.M)
    named = ["korvan-stdlib_64"] + re.findall(r"`(korvan-\w+_\d+)`", section)
    assert sorted(found) == sorted(named), scene


def test_a_lone_surrogate_in_a_text_is_refused_as_the_readme_says(tmp_path):
    words = " ".join(README.split())
    quoted = "(a lone surrogate U+D800, invalid in UTF-8 at byte 2)"
    assert f"a `str` holding a lone surrogate (which no UTF-8 holds) is refused the same way, naming it (`ValueError`: \"... {quoted}\")" in words
    env, _ = scratch_env(tmp_path)
    job = textwrap.dedent("""
        import zizadovi.slicer as s
        app = s.Application()
        f = s.FilamentSlicer(app)
        try:
            f.set_setting_value("optizor_image_field_0", "ab\\ud800c")
        except ValueError as e:
            print("REFUSED " + str(e))
        del f
        s.Application.dispose()
        """)
    r = subprocess.run([sys.executable, "-c", job], cwd=tmp_path, env=env, capture_output=True, text=True,
                       timeout=300)
    assert r.returncode == 0, r.stderr[-3000:]
    [refused] = [line for line in r.stdout.splitlines() if line.startswith("REFUSED ")]
    assert "setting 'optizor_image_field_0' takes valid UTF-8 only" in refused and refused.endswith(quoted), refused


def test_the_command_line_keeps_report_and_output_apart(tmp_path):
    section = " ".join(console_section().split())
    assert "The command line (`python -m zizadovi`) keeps the two apart for the whole run" in section
    out, err = run_readme_scene(tmp_path)
    assert "Korvan is highly experimental software" in err and "[warning] custom settings file not loaded" in err
    assert "Found printer Generic" in out and "[toolpaths       ] " in out and "Total filament length" in out
    assert "Korvan is highly experimental" not in out and "Found printer" not in err


def test_a_key_given_twice_keeps_its_first_value_and_a_warning_says_so_once(tmp_path):
    said = README.split("A key given twice keeps its first value", 1)[1][:200]
    assert "a warning says so once" in " ".join(said.split())
    # use_plugins is read while the application starts, last_used_printers
    # when the slicer is made: their warnings go where "Console output" says.
    prefs = "use_plugins 0\nuse_plugins 1\nlast_used_printers Generic\nlast_used_printers Ultimaker2\n"
    got, r = run_streams_job(tmp_path, prefs)
    assert r.stdout == "" and r.stderr == ""
    for key, stream in (("use_plugins", "start_err"), ("last_used_printers", "out")):
        told = f"[preferences] the key '{key}' is given more than once in "
        everything = got["start_out"] + got["start_err"] + got["out"] + got["err"]
        assert everything.count(told) == 1, key
        assert told in got[stream], key


ERRORS_JOB = textwrap.dedent(
    """
    import contextlib, io, json, os, sys
    import zizadovi.slicer as zs

    def kind(call):
        try:
            call()
        except Exception as e:
            return [type(e).__module__ + "." + type(e).__qualname__, str(e)]
        return None

    R = {}
    app = zs.Application()
    slicer = zs.FilamentSlicer(app)
    R["slicer_alone"] = kind(zs.Application.dispose)
    import zizadovi.modeler as zm
    R["after_modeler"] = kind(zs.Application.dispose)
    R["subclass"] = issubclass(zm.Fatal, zs.Fatal)
    R["caught_as_slicer_fatal"] = False
    try:
        zs.Application.dispose()
    except zs.Fatal:
        R["caught_as_slicer_fatal"] = True
    R["shape_for_brush"] = kind(lambda: slicer.run([zm.cube(1, 1, 1)], "x.gcode"))
    R["empty_path"] = kind(lambda: slicer.run([zs.Brush(zm.cube(1, 1, 1), 0)], ""))
    for name in ["part.xyz", ".", "folder.stl", "missing.stl", "noextension", "bad.stl"]:
        R["load " + name] = kind(lambda: zm.load(name))
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        R["big"] = slicer.run([zs.Brush(zm.cube(1000, 1000, 10), 0)], "big.gcode")
    del slicer
    zs.Application.dispose()
    with open("errors.json", "w") as f:
        json.dump(R, f)
    """
)


def test_errors_arrive_as_the_readme_says_without_the_build_machines_folders(tmp_path):
    env, _ = scratch_env(tmp_path)
    (tmp_path / "folder.stl").mkdir()
    (tmp_path / "bad.stl").write_text("solid x\n facet normal 0 0 0\n  outer loop\n   vortex 0 0 0\n")
    r = subprocess.run([sys.executable, "-c", ERRORS_JOB], cwd=tmp_path, env=env, capture_output=True, text=True,
                       timeout=600)
    assert r.returncode == 0, (r.stdout + r.stderr)[-3000:]
    got = json.loads((tmp_path / "errors.json").read_text())
    alive = "[Application] a slicer is still alive"
    assert got["slicer_alone"] == ["zizadovi.slicer.Fatal", alive]
    assert got["after_modeler"] == ["zizadovi.modeler.Fatal", alive]
    assert got["subclass"] and got["caught_as_slicer_fatal"]
    assert got["shape_for_brush"][0] == "builtins.TypeError"
    assert got["empty_path"][0] == "builtins.ValueError"
    for name in ["part.xyz", ".", "folder.stl", "missing.stl", "noextension", "bad.stl"]:
        assert got["load " + name][0] == "zizadovi.modeler.Fatal", name
    assert got["load part.xyz"][1] == ("[load] cannot read the mesh file 'part.xyz': no mesh format reads the "
                                       "extension 'xyz'; the extensions read are 3ds, dae, map, mesh, obj, off, proc "
                                       "and stl")
    assert "is a folder" in got["load ."][1] and "is a folder" in got["load folder.stl"][1]
    assert got["big"] == ("Geometry exceeds bed size! The part needs 1000 mm along x, 777 mm more than the bed's "
                          "223 mm. The part needs 1000 mm along y, 777 mm more than the bed's 223 mm.")
    # No error text names a folder of the machine that built the modules.
    texts = [v[1] for k, v in got.items() if isinstance(v, list)] + [got["big"]]
    for text in texts:
        assert str(ROOT) not in text, text
        assert "../" not in text, text
    # Nor does a loader's error name a source file of ours.
    for name in ["part.xyz", ".", "folder.stl", "missing.stl", "noextension", "bad.stl"]:
        assert ".cpp" not in got["load " + name][1] and "[caller]" not in got["load " + name][1], name


def test_a_scene_error_names_its_file_and_line_and_no_build_folder(tmp_path):
    env, _ = scratch_env(tmp_path)
    (tmp_path / "bad.lua").write_text("emit(sphere(1), 0)\nlocal x = nil\nx.y = 1\n")
    r = subprocess.run([sys.executable, "-m", "zizadovi", "bad.lua"], cwd=tmp_path, env=env, capture_output=True,
                       text=True, timeout=600)
    assert r.returncode != 0
    errors = [line for line in (r.stdout + r.stderr).splitlines() if "bad.lua" in line or "rror" in line]
    assert any("bad.lua, line 3:" in line for line in errors), errors
    for line in errors:
        assert str(ROOT) not in line, line


def read_pty(command, cwd, env):
    """Runs the command with its standard output and error on a new
    pseudo-terminal; returns everything it wrote (a hang guard of 5 minutes)."""
    master, slave = os.openpty()
    child = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
    os.close(slave)
    data = b""
    try:
        while True:
            ready, _, _ = select.select([master], [], [], 300)
            if not ready:
                break
            try:
                piece = os.read(master, 65536)
            except OSError:  # the terminal closed with the child
                break
            if not piece:
                break
            data += piece
    finally:
        os.close(master)
        if child.poll() is None:
            child.kill()
        child.wait()
    return data.decode("utf-8", "replace")


RED = "\x1b[1;31m"


@pytest.mark.parametrize("case", ["python", "command line"])
def test_errors_are_red_exactly_when_the_stream_is_a_terminal(tmp_path, case):
    section = " ".join(console_section().split())
    assert "Errors are in red and warnings in yellow when the stream is a terminal" in section
    env, _ = scratch_env(tmp_path)
    if case == "python":
        # Making a slicer writes "Cannot find path for ..." in red.
        code = ("import zizadovi.slicer as zs\napp = zs.Application()\nf = zs.FilamentSlicer(app)\ndel f\n"
                "zs.Application.dispose()\n")
        command = [sys.executable, "-c", code]
    else:
        (tmp_path / "bad.lua").write_text("emit(sphere(1), 0)\nlocal x = nil\nx.y = 1\n")
        command = [sys.executable, "-m", "zizadovi", "bad.lua"]
    on_terminal = read_pty(command, tmp_path, env)
    assert RED in on_terminal, on_terminal[-3000:]
    piped = subprocess.run(command, cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600)
    assert "\x1b[" not in piped.stdout + piped.stderr
    # Python's own objects are no terminal either, even when the process's are.
    redirected = ("import contextlib, io, sys\nbuf = io.StringIO()\nwith contextlib.redirect_stdout(buf), "
                  "contextlib.redirect_stderr(buf):\n    exec(open('job.py').read())\nsys.__stdout__.write("
                  "'ESCAPES' if '\\x1b[' in buf.getvalue() else 'PLAIN')\n")
    (tmp_path / "job.py").write_text(command[2] if case == "python" else
                                     "import zizadovi.slicer as zs\nzs._run_command_line(['bad.lua'])\n")
    assert read_pty([sys.executable, "-c", redirected], tmp_path, env).strip().endswith("PLAIN")


def readme_sentence(start):
    """The README's sentence from 'start' to its full stop, on one line."""
    text = " ".join(README.split())
    at = text.index(start)
    return text[at:text.index(". ", at) + 1]


def slicer_child(tmp_path, body):
    """Runs 'body' in a child with a slicer 'f' (numpy as np, the slicer module
    as s, the modeler as m, sys.stdout taken into a buffer) and returns the
    JSON of its 'got' and the completed process."""
    env, _ = scratch_env(tmp_path)
    code = textwrap.dedent(
        """
        import io, json, sys, warnings
        import numpy as np
        import zizadovi.slicer as s, zizadovi.modeler as m
        out = sys.stdout
        sys.stdout = io.StringIO()
        app = s.Application()
        f = s.FilamentSlicer(app)
        """
    ) + textwrap.dedent(body) + "\ndel f\ns.Application.dispose()\nout.write(json.dumps(got) + '\\n')\n"
    r = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True,
                       timeout=300)
    assert r.returncode == 0, r.stderr[-3000:]
    return json.loads(r.stdout.splitlines()[-1]), r


def test_numpy_values_are_taken_or_refused_as_the_readme_says(tmp_path):
    said = readme_sentence("numpy booleans, integers and floats of any width")
    assert "an array of numbers (numpy's, a list or a tuple) is a setting's mixing ratios" in said, said
    assert "a numpy value of any other kind (complex, a date) raises `TypeError`" in said, said
    got, _ = slicer_child(
        tmp_path,
        """
        def kind(name, value):
            try:
                f.set_setting_value(name, value)
                return 'taken'
            except Exception as e:
                return type(e).__name__ + ': ' + str(e)

        got = {
            'int16': kind('phasor_seed_0', np.int16(3)), 'uint8': kind('phasor_seed_0', np.uint8(4)),
            '0-d float': kind('z_layer_height_mm', np.array(0.25)), 'bool_': kind('gen_bridges', np.bool_(True)),
            'ratios': kind('extruder_mix_ratios_0', np.array([1, 0, 0, 0, 0], np.float64)),
            'array for an int': kind('phasor_seed_0', np.array([1, 2, 3])),
            'list for a number': kind('z_layer_height_mm', [0.2, 0.3]),
            'complex': kind('z_layer_height_mm', np.complex64(1)),
            'complex array': kind('extruder_mix_ratios_0', np.ones(5, np.complex128)),
            'date': kind('phasor_seed_0', np.datetime64('2020-01-01')),
        }
        """,
    )
    for case in ("int16", "uint8", "0-d float", "bool_", "ratios"):
        assert got[case] == "taken", (case, got[case])
    assert got["array for an int"] == ("ValueError: [set_setting_value] setting 'phasor_seed_0' must be a whole "
                                       "number, not 3 numbers")
    assert got["list for a number"].startswith("ValueError: [set_setting_value] setting 'z_layer_height_mm' must be "
                                               "a number"), got
    for case in ("complex", "complex array", "date"):
        assert got[case].startswith("TypeError: "), (case, got[case])


def test_walls_left_out_reach_pythons_warnings_only_as_the_readme_says(tmp_path):
    said = readme_sentence("the other warnings the caller must see")
    assert "reach Python's `warnings` as a `UserWarning` only (they are not printed as well)" in said, said
    got, r = slicer_child(
        tmp_path,
        """
        fin = np.array([[1, 0, 0, 19], [0, 1, 0, 9.85], [0, 0, 1, 0], [0, 0, 0, 1]], np.float32) @ m.cube(16, 0.3, 3)
        before = sys.stdout.getvalue()
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter('always')
            f.run([s.Brush(m.union(m.cube(20, 20, 3), fin), 0)], 'fin.gcode')
        got = {'warnings': [str(w.message) for w in caught if w.category is UserWarning],
               'printed': sys.stdout.getvalue()[len(before):]}
        """,
    )
    [walls] = [w for w in got["warnings"] if w.startswith("Walls narrower than")]
    assert walls not in got["printed"] and "Walls narrower" not in got["printed"] + r.stderr, got["printed"][-3000:]
