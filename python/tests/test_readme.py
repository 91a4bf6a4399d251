"""The README's examples and tables, so that they cannot drift from what the
system does: every Python block runs (in a scratch home, beside a small STL
named part.stl) and prints what the text after it says; the Lua scene runs in
service mode and writes its G-code; the settings and printers tables agree with
the settings reference the build writes and with the bundled printers."""
import os
import pathlib
import re
import subprocess
import sys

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
    for folder, targets, _ in rows:
        named.setdefault(folder.strip("`").rstrip("/"), set()).update(re.findall(r"`([^`]+)`", targets))
    assert sorted(named) == sorted(folders)
    # The libraries each folder defines (not the plugin libraries its tests
    # build).
    definition = re.compile(r"^(?:zz_library|zz_python_module|add_library)\((\w+)(?: (\w+))?", re.M)
    for folder in folders:
        defined = {name for name, kind in definition.findall((ROOT / folder / "CMakeLists.txt").read_text())
                   if kind != "MODULE"}
        assert defined <= named[folder], (folder, defined - named[folder])
