"""Values from settings files pass the checks every value passes: a Lua or XML
file loaded by a script's load_settings and your settings file for a printer
(settings_<printer>.lua) refuse a number that is not finite, a value of the
wrong kind and a choice that is none, naming the file and line, and change
nothing (the printer included); a number beyond a setting's bounds is clamped
with a warning. A file that names no printer loads over the printer in use;
a stored infiller that this run does not offer falls back without locking the
printer; the settings saved as XML read back whole on every bundled printer.

Each group of cases runs in a fresh process with a scratch HOME."""
import pathlib
import subprocess

import pytest

from conftest import VENV_PYTHON
from test_application import run_case, scratch_env
from test_per_user_files import user_folder

# (case, setting, Lua value, XML value, text of the refusal after the
# setting's name; or ("clamped", the warning's text)).
CASES = [
    ("nan", "extruder_temp_degree_c_0", "0/0", "nan", "must be a finite number, not nan"),
    ("inf", "print_speed_mm_per_sec", "1/0", "inf", "must be a finite number, not inf"),
    ("-inf", "bed_temp_degree_c", "-1/0", "-inf", "must be a finite number, not -inf"),
    ("2^40 for an integer", "num_shells_0", "2^40", "1099511627776",
     ("clamped", "is above the maximum 65536, which is used")),
    ("a text for a number", "print_speed_mm_per_sec", '"fast"', "fast", "must be a number, not "),
    ("a number with a unit", "z_layer_height_mm", '"0.2mm"', "0.2mm", "must be a number, not "),
    ("a table for a number", "infill_percentage_0", "{}", "{}", "must be a number, not "),
    ("true for an integer", "brim_num_contours", "true", "true", "must be a"),
    ("not whole for an integer", "brim_num_contours", "2.5", "2.5", "takes whole numbers, not 2.5"),
    ("a word for a bool", "add_brim", '"maybe"', "maybe", "must be "),
    ("a number for a bool", "add_brim", "1", "7", "must be "),
    ("an invalid choice", "slicing_algorithm", '"nope"', "nope", "string 'nope' is not a valid value"),
]

SPEED = 33


def valid_line(setting):
    """A valid setting and value to stand before the case's own: the speed
    (whose 49 must not be applied), or the layer height where the case is the
    speed's (a file giving a setting twice is refused as such)."""
    return ("z_layer_height_mm", "0.3") if setting == "print_speed_mm_per_sec" else ("print_speed_mm_per_sec", "49")


def settings_file(folder, case, kind, lines_before=("printer",)):
    """The file of one case: the printer Generic and a speed, then the case's
    value on line 3 (2 without the printer line)."""
    name, setting, lua, xml = case[:4]
    stem = name.replace(" ", "_").replace("^", "").replace("-", "minus_")
    path = folder / f"{stem}.{kind}"
    valid, value = valid_line(setting)
    if kind == "lua":
        lines = (['printer = "Generic"'] if "printer" in lines_before else []) + [
            f"{valid} = {value}", f"{setting} = {lua}"]
        path.write_text("\n".join(lines) + "\n")
    else:
        lines = (['<printer value="Generic"/>'] if "printer" in lines_before else []) + [
            f'<{valid} value="{value}"/>', f'<{setting} value="{xml}"/>']
        path.write_text("\n".join(lines) + "\n")
    return path


def run_service(tmp_path, script_text):
    script = tmp_path / "job.lua"
    script.write_text(script_text)
    r = subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", "--service", str(script)], cwd=tmp_path,
                       env=scratch_env(tmp_path), capture_output=True, text=True, timeout=300)
    return r, r.stdout + r.stderr


@pytest.mark.parametrize("kind", ["lua", "xml"])
def test_load_settings_refuses_or_clamps_each_bad_value_and_changes_nothing(tmp_path, kind):
    files = [settings_file(tmp_path, case, kind) for case in CASES]
    before = [f.read_bytes() for f in files]
    calls = "".join(f"local ok, e = pcall(load_settings, '{f.name}')\nprint('case {i}: ' .. tostring(ok) .. ' ' .. tostring(e))\n"
                    for i, f in enumerate(files) if not isinstance(CASES[i][4], tuple))
    r, out = run_service(
        tmp_path,
        "set_service('FilamentSlicer')\n"
        f"set_setting_value('print_speed_mm_per_sec', {SPEED})\n" + calls +
        "emit(cube(v(10, 10, 10, 0)), 0)\nrun_service('out.gcode')\n")
    assert r.returncode == 0, out
    printed = [line.removeprefix("[lua] ") for line in out.splitlines()]
    lines = {line.split(":", 1)[0]: line for line in printed if line.startswith("case ")}
    for i, case in enumerate(CASES):
        expected = case[4]
        if isinstance(expected, tuple):
            continue
        line = lines[f"case {i}"]
        line_no = 3
        assert line.startswith(f"case {i}: false "), (case, line)
        assert f"{files[i].name}:{line_no}: [settings] " in line and f"setting '{case[1]}'" in line, (case, line)
        assert expected in line, (case, line)
        assert files[i].read_bytes() == before[i]
    # Neither the printer nor the speed of any refused file.
    gcode = (tmp_path / "out.gcode").read_text()
    assert gcode.startswith("; Ultimaker2,"), gcode[:200]
    assert f"\n; print_speed_mm_per_sec : \t{SPEED}\n" in gcode

    # The clamped cases load, with the warning naming the file and line.
    for i, case in enumerate(CASES):
        if not isinstance(case[4], tuple):
            continue
        r, out = run_service(tmp_path, f"set_service('FilamentSlicer')\nload_settings('{files[i].name}')\n"
                                       "emit(cube(v(10, 10, 10, 0)), 0)\nrun_service('clamped.gcode')\n")
        assert r.returncode == 0, out
        assert f"{files[i].name}:3: setting '{case[1]}': " in out and case[4][1] in out, out
        assert files[i].read_bytes() == before[i]


def test_your_settings_file_refuses_each_bad_value_and_is_kept(tmp_path):
    kept = user_folder(tmp_path) / "settings_Generic.lua"
    texts = []
    for case in CASES:
        name, setting, lua = case[:3]
        valid, value = valid_line(setting)
        texts.append(f"{valid} = {value}\n{setting} = {lua}\n")
    seen = run_case(
        tmp_path,
        f"""
        import warnings
        app = s.Application()
        f = s.FilamentSlicer(app)
        f.set_setting_value('printer', 'GenericDual')
        for text in {texts!r}:
            with open({str(kept)!r}, 'w') as out:
                out.write(text)
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter('always')
                try:
                    f.set_setting_value('printer', 'Generic')
                    error = None
                except Exception as e:
                    error = str(e)
            take()
            report(error=error, warnings=[str(w.message) for w in caught],
                   same=open({str(kept)!r}).read() == text)
            f.set_setting_value('printer', 'GenericDual')
        del f
        s.Application.dispose()
        """,
    )
    assert len(seen) == len(CASES)
    for case, got in zip(CASES, seen):
        assert got["same"], (case, got)
        if isinstance(case[4], tuple):
            assert got["error"] is None, (case, got)
            assert any(f"{kept}:2: setting '{case[1]}': " in w and case[4][1] in w for w in got["warnings"]), got
        else:
            assert f"{kept}:2: [settings] " in got["error"] and f"setting '{case[1]}'" in got["error"], (case, got)
            assert case[4] in got["error"] and "mend or delete it" in got["error"], (case, got)


def test_a_brim_of_two_billion_contours_is_clamped_at_once(tmp_path):
    (tmp_path / "brim.lua").write_text('printer = "Generic"\nadd_brim = true\nbrim_num_contours = 2^31\n')
    r, out = run_service(tmp_path, "set_service('FilamentSlicer')\nload_settings('brim.lua')\n"
                                   "emit(cube(v(10, 10, 2, 0)), 0)\nrun_service('out.gcode')\n")
    assert r.returncode == 0, out
    assert "brim.lua:3: setting 'brim_num_contours': 2.14748e+09 is above the maximum 100, which is used" in out
    assert "\n; brim_num_contours : \t100\n" in (tmp_path / "out.gcode").read_text()


def test_a_file_naming_no_printer_loads_over_the_printer_in_use(tmp_path):
    (tmp_path / "ultimaker.lua").write_text('printer = "Ultimaker2"\n')
    (tmp_path / "speed.lua").write_text("print_speed_mm_per_sec = 41\n")
    (tmp_path / "empty.lua").write_text("")
    r, out = run_service(
        tmp_path,
        "set_service('FilamentSlicer')\nset_setting_value('printer', 'Generic')\nload_settings('ultimaker.lua')\n"
        "load_settings('speed.lua')\nemit(cube(v(10, 10, 10, 0)), 0)\nrun_service('speed.gcode')\n"
        "load_settings('empty.lua')\nrun_service('empty.gcode')\n")
    assert r.returncode == 0, out
    speed = (tmp_path / "speed.gcode").read_text()
    assert speed.startswith("; Ultimaker2,"), speed[:200]
    assert "\n; print_speed_mm_per_sec : \t41\n" in speed
    assert "\n; filament_diameter_mm_0 : \t2.85\n" in speed
    assert (tmp_path / "empty.gcode").read_text().startswith("; Ultimaker2,")


def test_a_stored_infiller_that_this_run_does_not_offer_falls_back(tmp_path):
    assets = tmp_path / "assets"
    folder = assets / "korvan-infillers" / "flat"
    folder.mkdir(parents=True)
    (folder / "shader.glsl").write_text("vec4 cellular(vec3 p){ return vec4(1.0, 0.0, 0.0, 1.0); }\n")
    kept = user_folder(tmp_path) / "settings_Generic.lua"
    job = """
        import warnings
        app = s.Application({assets})
        f = s.FilamentSlicer(app)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter('always')
            f.set_setting_value('printer', 'Generic')
            {change}
            result = f.run([s.Brush(t.sphere(5), 0)], 'out.gcode')
        state = t.setting_state(f, 'infill_type_0')['value']
        del f
        s.Application.dispose()
        report(result=result, state=state, warnings=[str(w.message) for w in caught])
        """
    with_folder = f"root_asset_dir={str(assets)!r}"
    [first] = run_case(tmp_path, job.format(assets=with_folder, change="f.set_setting_value('infill_type_0', 'flat')"))
    assert first["result"].endswith("out.gcode"), first
    assert 'infill_type_0 = "flat"' in kept.read_text()
    flat = first["state"]

    [second] = run_case(tmp_path, job.format(assets="", change="pass"))
    assert second["result"].endswith("out.gcode"), second
    assert any(f"{kept}:" in w and "'flat'" in w and "infill_type_fallback_0" in w for w in second["warnings"]), second
    assert second["state"] != flat
    assert 'infill_type_0 = "flat"' in kept.read_text()

    [third] = run_case(tmp_path, job.format(assets=with_folder, change="pass"))
    assert third["state"] == flat and not any("'flat'" in w for w in third["warnings"]), third


def test_settings_saved_read_back_whole_on_every_bundled_printer(tmp_path):
    """Every setting's value, saved as XML and as Lua and loaded back, on each
    bundled printer: the same text (the files keep six significant digits)."""
    [seen] = run_case(
        tmp_path,
        """
        app = s.Application()
        f = s.FilamentSlicer(app)
        differ = {}
        counts = {}
        for printer in ('Generic', 'GenericDual', 'Ultimaker2'):
            f.set_setting_value('printer', printer)
            before = t.settings_states(f)
            counts[printer] = len(before)
            for kind in ('xml', 'lua'):
                assert t.save_settings(f, printer + '.' + kind)
                t.load_settings(f, printer + '.' + kind)
                after = t.settings_states(f)
                differ[printer + '.' + kind] = [k for k in before if before[k] != after[k]][:10]
        take()
        del f
        s.Application.dispose()
        report(differ=differ, counts=counts)
        """,
    )
    assert all(count > 16000 for count in seen["counts"].values()), seen["counts"]
    assert all(names == [] for names in seen["differ"].values()), seen["differ"]


def test_a_profile_formatting_a_number_that_is_not_finite_fails_the_run(tmp_path):
    """The number functions the writer gives printer.lua (f, ff, fff) refuse
    0/0: the run fails naming the callback, writes no file and keeps an
    earlier output."""
    from test_gcode_safety import bundled_assets, printer_copy
    assets = bundled_assets(tmp_path)
    names = []
    for function in ("f", "ff", "fff"):
        name = f"NanIn{function.title()}"
        printer_copy(assets, "Generic", name,
                     lambda text, fn=function: text.replace("function header()\n",
                                                            f"function header()\n  output('; ' .. {fn}(0/0))\n", 1))
        (tmp_path / f"{name}.gcode").write_text("earlier output\n")
        names.append(name)
    seen = run_case(
        tmp_path,
        f"""
        app = s.Application(root_asset_dir={str(assets)!r})
        for name in {names!r}:
            f = s.FilamentSlicer(app)
            f.set_setting_value('printer', name)
            try:
                result = f.run([s.Brush(t.sphere(5), 0)], name + '.gcode')
            except Exception as e:
                result = str(e)
            take()
            report(name=name, result=result)
            del f
        s.Application.dispose()
        """,
    )
    assert len(seen) == 3
    for r in seen:
        assert r["result"].startswith("[GCode] error in function 'header' on file 'printer.lua': "), r
        assert "cannot write nan: not a finite number" in r["result"], r
        assert (tmp_path / f"{r['name']}.gcode").read_text() == "earlier output\n", r
        assert not list(tmp_path.glob(f"{r['name']}.gcode?*")), r


def test_a_per_layer_temperature_beyond_its_settings_range_is_clamped(tmp_path):
    """Per-layer values pass the gate of plain values: a temperature rising to
    1000 per layer is clamped to the setting's maximum 600 with a warning
    naming the setting, and no G-code line sets a temperature beyond it (the
    writer's own bound stays as the last guard: GCodeFileTest)."""
    [seen] = run_case(
        tmp_path,
        """
        import warnings
        app = s.Application()
        f = s.FilamentSlicer(app)
        f.set_setting_value('printer', 'Generic')
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter('always')
            f.set_setting_value('extruder_temp_degree_c_0', {0.0: 210.0, 1.0: 1000.0})
        result = f.run([s.Brush(t.sphere(5), 0)], 'hot.gcode')
        take()
        del f
        s.Application.dispose()
        report(result=result, warnings=[str(w.message) for w in caught])
        """,
    )
    assert seen["result"].endswith("hot.gcode"), seen
    assert seen["warnings"] == ["[set_setting_value] setting 'extruder_temp_degree_c_0': the per-layer value at 1 mm, "
                                "1000 is above the maximum 600, which is used"], seen
    temperatures = [float(word[1:]) for line in (tmp_path / "hot.gcode").read_text().splitlines()
                    if line.startswith(("M104", "M109")) for word in line.split() if word.startswith("S")]
    assert temperatures and max(temperatures) == 600, temperatures


GROUP_FILE = 'printer = "Generic"\ninfill_type = "OtherPlugin"\ninfill_type_0 = "Cubic"\n'


def test_a_members_own_value_holds_over_its_groups_unknown_one_told_once(tmp_path):
    """A group line naming an infill type this run does not offer, a member
    line after it and a value set after the file: the member's values are
    printed, the others fall back, the unknown type is told once; your
    settings saved by the run read back the same in the next process."""
    (tmp_path / "group.lua").write_text(GROUP_FILE)
    job = """
        import warnings
        import numpy as np
        import zizadovi.modeler as m
        app = s.Application()
        f = s.FilamentSlicer(app)
        f.set_setting_value('printer', 'Generic')

        def cube(k):
            # Three cubes side by side, one a brush.
            return np.array([[1, 0, 0, 12 * k], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]], np.float32) @ m.cube(8, 8, 2)

        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter('always')
            {load}
            f.set_setting_value('infill_type_1', 'Progressive')
            result = f.run([s.Brush(cube(k), k) for k in range(3)], 'out.gcode')
        told = [str(w.message) for w in caught] + (take()['err'] + take()['out']).splitlines()
        states = [t.setting_state(f, f'infill_type_{{k}}')['value'] for k in range(4)]
        del f
        s.Application.dispose()
        report(result=result, states=states, told=[x for x in told if 'OtherPlugin' in x])
        """
    [first] = run_case(tmp_path, job.format(load="t.load_settings(f, 'group.lua')"))
    assert first["result"].endswith("out.gcode"), first
    # Cubic 2, Progressive 1, the fallback Automatic 0 for the others.
    assert first["states"] == [2, 1, 0, 0], first
    assert len(first["told"]) == 1 and "infill_type_fallback_" in first["told"][0], first
    assert "and so for the 254 other settings of the group 'infill_type'" in first["told"][0], first
    gcode = (tmp_path / "out.gcode").read_text()
    for k, name in enumerate(["Cubic", "Progressive", "Automatic"]):
        assert f"; infill_type_{k} : \t{name}\n" in gcode, k

    # Your settings, saved by the run, in the next process.
    kept = user_folder(tmp_path) / "settings_Generic.lua"
    text = kept.read_text()
    assert 'infill_type = "OtherPlugin"' in text and 'infill_type_0 = "Cubic"' in text, text
    [second] = run_case(tmp_path, job.format(load="pass"))
    assert second["states"] == [2, 1, 0, 0], second
    assert len(second["told"]) == 1, second
