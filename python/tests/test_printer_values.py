"""Values that reach the settings from outside Python's own calls: a printer's
features.lua (refused with the file and line when the printer is selected,
bed sizes held to the largest bed), names that no setting has in settings
files (one warning with the file, the line and the nearest names; your
settings file keeps such lines when it is written again), and the coordinates
the G-code writer emits.

Each group of cases runs in a fresh process with a scratch HOME."""
import pytest

from test_application import run_case
from test_gcode_safety import bundled_assets, printer_copy
from test_per_user_files import selection_error, user_folder
from test_settings_file_values import run_service

# (case, line appended to Generic's features.lua, the refusal after
# "[settings] ").
FEATURES = [
    ("nan bed", "bed_size_x_mm = 0/0", "setting 'bed_size_x_mm' must be a finite number, not nan"),
    ("nozzle -1", "nozzle_diameter_mm = -1",
     "setting 'nozzle_diameter_mm_0' must be above 0, not -1 (its minimum is 0.001)"),
    ("layer 1e999", "z_layer_height_mm = 1e999", "setting 'z_layer_height_mm' must be a finite number, not inf"),
    ("nan temperature", "extruder_temp_degree_c = 0/0",
     "setting 'extruder_temp_degree_c_0' must be a finite number, not nan"),
    ("-inf speed", "print_speed_mm_per_sec = -1/0",
     "setting 'print_speed_mm_per_sec' must be a finite number, not -inf"),
    ("a word for the bed", "bed_size_x_mm = 'wide'",
     "setting 'bed_size_x_mm' must be a number, not the string 'wide'"),
    ("a number for true or false", "enable_fan = 1", "setting 'enable_fan' must be true or false, not the number 1"),
    # Texts and choices by the text rule, the character named.
    ("U+0085 in a text", r"bed_start_code_areas = 'y\194\133M104'",
     r"setting 'bed_start_code_areas' takes no control character but the line feed, not 'y\u0085M104' "
     r"(a U+0085 at byte 1)"),
    ("no UTF-8 in a text", r"bed_start_code_areas = 'y\255'",
     r"setting 'bed_start_code_areas' takes valid UTF-8 only, not 'y\xff' (an invalid UTF-8 byte \xff at byte 1)"),
    ("DEL in a choice", r"infill_type = 'Grid\127'",
     r"setting 'infill_type_0' takes no control character, not 'Grid\x7f' (a \x7f at byte 4)"),
]


def test_a_printer_whose_features_give_a_refused_value_is_not_selected(tmp_path):
    """Selecting the printer raises Fatal naming features.lua and the line;
    a run is refused with the same message and writes nothing; the bundled
    printer next to it is selected and runs."""
    assets = bundled_assets(tmp_path)
    cases = []
    for k, (_, line, refusal) in enumerate(FEATURES):
        folder = printer_copy(assets, "Generic", f"Mine{k}", features=f"\n{line}\n")
        number = folder.joinpath("features.lua").read_text().splitlines().index(line) + 1
        cases.append((f"Mine{k}", f"{folder / 'features.lua'}:{number}: [settings] {refusal}"))
    reports = run_case(
        tmp_path,
        f"""
        app = s.Application(root_asset_dir={str(assets)!r})
        f = s.FilamentSlicer(app)
        brushes = [s.Brush(t.sphere(5), 0)]
        for name, _ in {cases!r}:
            try:
                f.set_setting_value('printer', name)
                error = None
            except s.Fatal as e:
                error = str(e)
            try:
                result = f.run(brushes, name + '.gcode')
            except s.Fatal as e:
                result = 'Fatal: ' + str(e)
            report(name=name, error=error, result=result, written=os.path.exists(name + '.gcode'))
        f.set_setting_value('printer', 'Generic')
        report(name='Generic', result=f.run(brushes, 'generic.gcode'))
        del f
        s.Application.dispose()
        """,
    )
    assert len(reports) == len(cases) + 1
    for (name, expected), got in zip(cases, reports):
        assert got["error"] == f"error loading printer profile {name}: {expected}", got
        assert expected in got["result"] and not got["written"], got
    assert reports[-1]["result"].endswith("generic.gcode"), reports[-1]


def test_a_bed_beyond_the_largest_is_held_to_it_from_every_source(tmp_path):
    """10000 mm on each side: features.lua, Python and a settings file clamp a
    bed of 1e30 mm with a warning; the G-code stays within the bound."""
    assets = bundled_assets(tmp_path)
    printer_copy(assets, "Generic", "Huge", features="\nbed_size_x_mm = 1e30\nbed_size_y_mm_max = 1e30\n")
    (tmp_path / "bed.lua").write_text('printer = "Generic"\nbed_size_y_mm = 1e30\n')
    [seen] = run_case(
        tmp_path,
        f"""
        import warnings
        app = s.Application(root_asset_dir={str(assets)!r})
        f = s.FilamentSlicer(app)
        f.set_setting_value('printer', 'Huge')
        features = take()
        huge = t.setting_state(f, 'bed_size_x_mm')['value']
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter('always')
            f.set_setting_value('bed_size_y_mm', 1e30)
            python = t.setting_state(f, 'bed_size_y_mm')['value']
            t.load_settings(f, 'bed.lua')
            loaded = t.setting_state(f, 'bed_size_y_mm')['value']
            result = f.run([s.Brush(t.sphere(5), 0)], 'huge.gcode')
        del f
        s.Application.dispose()
        report(features=features, huge=huge, python=python, loaded=loaded, result=result,
               warnings=[str(w.message) for w in caught])
        """,
    )
    features = assets / "korvan-printers" / "fff" / "Huge" / "features.lua"
    line = features.read_text().splitlines().index("bed_size_x_mm = 1e30") + 1
    said = seen["features"]["out"] + seen["features"]["err"]
    assert f"[settings] {features}:{line}: setting 'bed_size_x_mm': 1e+30 is above the maximum 10000" in said, said
    assert "'bed_size_y_mm_max' ignored: beds are at most 10000 mm on each side." in said, said
    assert seen["huge"] == seen["python"] == seen["loaded"] == 10000, seen
    assert any("setting 'bed_size_y_mm': 1e+30 is above the maximum 10000" in w for w in seen["warnings"]), seen
    assert any("bed.lua:2: setting 'bed_size_y_mm': 1e+30 is above the maximum 10000" in w
               for w in seen["warnings"]), seen
    assert seen["result"].endswith("huge.gcode"), seen
    for text in (tmp_path / "huge.gcode").read_text().splitlines():
        for word in text.split(";")[0].split():
            if word[0] in "XY" and len(word) > 1:
                assert abs(float(word[1:])) <= 10000, text


def test_a_move_beyond_the_coordinate_bound_fails_the_run(tmp_path):
    """A printer that widens the part's offset from the bed's centre, and a
    print placed 20 m off it (allowed beyond the bed): the run fails naming
    the bound, and writes no file."""
    assets = bundled_assets(tmp_path)
    printer_copy(assets, "Generic", "Wide", features="\nbed_part_offset_x_mm_max = 1e6\n")
    [seen] = run_case(
        tmp_path,
        f"""
        import warnings
        import zizadovi.modeler as m
        app = s.Application(root_asset_dir={str(assets)!r})
        f = s.FilamentSlicer(app)
        f.set_setting_value('printer', 'Wide')
        f.set_setting_value('allow_print_beyond_bed', True)
        f.set_setting_value('bed_part_offset_x_mm', 20000)
        with warnings.catch_warnings(record=True):
            warnings.simplefilter('always')
            result = f.run([s.Brush(m.cube(10, 10, 1), 0)], 'far.gcode')
        del f
        s.Application.dispose()
        report(result=result, written=os.path.exists('far.gcode'))
        """,
    )
    assert seen["result"].startswith("[GCode] function 'move_xyz"), seen
    assert "beyond 10000 mm from the origin (the largest bed's size)" in seen["result"], seen
    assert not seen["written"], seen


MISSPELT = {
    "lua": ("misspelt.lua", 'printer = "Generic"\nprint_speed_mm_per_sec = 49\nz_layer_hieght_mm = 0.3\n'),
    "xml": ("misspelt.xml", '<printer value="Generic"/>\n<print_speed_mm_per_sec value="49"/>\n'
                            '<z_layer_hieght_mm value="0.3"/>\n'),
}
NEAREST = "unknown setting 'z_layer_hieght_mm'; did you mean 'z_layer_height_mm'"


@pytest.mark.parametrize("kind", sorted(MISSPELT))
def test_a_misspelt_name_in_a_loaded_settings_file_is_one_warning(tmp_path, kind):
    name, text = MISSPELT[kind]
    (tmp_path / name).write_text(text)
    r, out = run_service(tmp_path, f"set_service('FilamentSlicer')\nload_settings('{name}')\n"
                                   "emit(cube(v(10, 10, 10, 0)), 0)\nrun_service('out.gcode')\n")
    assert r.returncode == 0, out
    assert out.count(f"[settings] {name}:3: {NEAREST}") == 1, out
    assert "\n; print_speed_mm_per_sec : \t49\n" in (tmp_path / "out.gcode").read_text()


def test_a_misspelt_name_in_your_settings_file_is_one_warning_and_kept(tmp_path):
    """A UserWarning naming the file, line and nearest name at each selection;
    the line is still in the file after it is written again, in a new
    process too."""
    kept = user_folder(tmp_path) / "settings_Generic.lua"
    kept.write_text('printer = "Generic"\nprint_speed_mm_per_sec = 49\nz_layer_hieght_mm = 0.3\n')
    job = """
        import warnings
        app = s.Application()
        f = s.FilamentSlicer(app)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter('always')
            f.set_setting_value('printer', 'Generic')
            speed = t.setting_state(f, 'print_speed_mm_per_sec')['value']
            f.set_setting_value('print_speed_mm_per_sec', {speed})
            f.set_setting_value('printer', 'GenericDual')
        del f
        s.Application.dispose()
        report(speed=speed, warnings=[str(w.message) for w in caught])
        """
    for round, speed in enumerate((41, 42)):
        [seen] = run_case(tmp_path, job.format(speed=speed))
        assert seen["speed"] == (49 if round == 0 else 41), seen
        assert sum(f"{kept}:" in w and NEAREST in w for w in seen["warnings"]) == 1, seen
        text = kept.read_text()
        assert f"print_speed_mm_per_sec = {speed}\n" in text, text
        assert "\nz_layer_hieght_mm = 0.3\n" in text, text


def test_the_lines_kept_of_your_settings_and_of_files_loaded_over_them_read_back_whole(tmp_path):
    """Your settings file keeps the lines of names no setting has, its own and
    those of the files loaded over it, as long as they hold at most as many
    values in all as one file may (each is a constant of the chunk that reads
    the file again, beside the settings' own): with two files of 50000 such
    values loaded over settings that differ everywhere, the file written reads
    back in a new process (it once held both files' lines and locked the
    printer: "constant table overflow"), and every line kept comes back."""
    for name, fraction in (("A", 0.25), ("B", 0.75)):
        (tmp_path / f"{name}.lua").write_text("".join(f"plug_{name}_{i} = {i + fraction}\n" for i in range(50000)))
    lists = "".join(
        f"local t = {{}} for i = 0, 9999 do t[i * 0.01 + {k / 1000}] = {low} + i * {step} end "
        f"set_setting_value('{setting}', t)\n"
        for k, (setting, low, step) in enumerate([("z_layer_height_mm", 0.1, 1e-5), ("flow_multiplier_0", 0.5, 1e-5),
                                                  ("print_speed_mm_per_sec", 20, 1e-3)], start=1))
    brushes = "".join(f"  set_setting_value('{setting}' .. k, {low} + k * {step})\n" for setting, low, step in [
        ("speed_multiplier_", 1, 0.001), ("shell_flow_multiplier_", 1, 0.0011), ("infill_angle_", 10, 0.13),
        ("cover_flow_multiplier_", 1, 0.0013), ("infill_percentage_", 10, 0.17), ("ironing_flow_", 0.5, 0.0017),
        ("phasor_infill_phi_", 10, 0.19), ("phasor_infill_theta_", 10, 0.23), ("kgon_min_angle_", 30, 0.029),
        ("cover_thickness_mm_", 1, 0.0031), ("cover_thickness_top_mm_", 1, 0.0037),
        ("cover_thickness_bottom_mm_", 1, 0.0041), ("zigzag_cover_strict_ordering_angle_", 1, 0.043)])
    r, out = run_service(tmp_path, "set_service('FilamentSlicer')\nset_setting_value('printer', 'Generic')\n"
                                   "load_settings('A.lua')\nload_settings('B.lua')\n" + lists +
                                   "for k = 1, 255 do\n" + brushes + "end\n"
                                   "set_setting_value('printer', 'GenericDual')\nemit(cube(v(4, 4, 1, 0)), 0)\n")
    assert r.returncode == 0, out[-3000:]
    kept = user_folder(tmp_path) / "settings_Generic.lua"

    def lines():
        return [line for line in kept.read_text().splitlines() if line.startswith("plug_")]

    written = lines()
    # A new process selects the printer, then another (which writes the file again).
    error = selection_error(tmp_path, then="f.set_setting_value('printer', 'GenericDual')")
    assert error is None, error[:2000]
    assert lines() == written
    # The first file loaded gave all its lines; the values of all stay within
    # what one file may hold.
    assert set(f"plug_A_{i} = {i + 0.25}" for i in range(50000)) <= set(written)
    assert len(written) <= 50000


# (key, hostile value, why it is ignored).
PREFERENCES = [
    ("selected_profile", "99", "outside 0 to 3"),
    ("selected_material", "nan", "not a finite number"),
    ("sync_tooltips", "1e400", "not a finite number"),
    ("use_plugins", "2.5", "not a whole number"),
    ("allow_io_os", "yes", "not a number"),
    ("ui_font_size", "99999", "outside 6 to 96"),
]


def test_hostile_preferences_are_ignored_and_said_once_with_the_file(tmp_path):
    """Two slicers of one application: each value is said to be ignored once,
    naming the file and the value; the defaults stay."""
    path = user_folder(tmp_path) / "korvan_settings.txt"
    path.write_text("last_used_printers Generic\n" + "".join(f"{k} {v}\n" for k, v, _ in PREFERENCES))
    [seen] = run_case(
        tmp_path,
        """
        app = s.Application()
        first = s.FilamentSlicer(app)
        second = s.FilamentSlicer(app)
        said = take()
        state = t.application_state(app)
        del first, second
        s.Application.dispose()
        report(said=said, state=state)
        """,
    )
    said = seen["said"]["out"] + seen["said"]["err"]
    for key, value, why in PREFERENCES:
        line = f"[preferences] {key} '{value}' of '{path}' ignored: {why}"
        assert said.count(line) == 1, (line, said[-3000:])
    assert seen["state"]["use_plugins"] is False, seen
