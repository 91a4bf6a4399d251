"""set_setting_value from Lua and from Python give the same stored values and
the same refusals: one table of cases, each form with valid and invalid
values, run through a FilamentSlicer from Python and through Lua scene scripts
that the application runs with its own FilamentSlicer selected.

Where the two languages report a case differently by design, the table says
so: a value of the wrong kind (or an unknown name) is a warning printed by a
Lua script but an error in Python, and a few refusals have each language's
own words.

One child interpreter (a scratch HOME: the application opens the process's
one OpenGL context) runs the cases and reports what it saw as JSON."""
import base64
import textwrap
import zlib

import pytest

from test_application import run_cases


def packed(raw):
    return base64.b64encode(zlib.compress(bytes(raw))).decode()


BOX_LUA = "v(0,0,0,0), v(10,10,10,0)"
BOX_PY = "((0, 0, 0), (10, 10, 10))"
FLAT_LUA = "v(0,0,0,0), v(10,10,0,0)"
FLAT_PY = "((0, 0, 0), (10, 10, 0))"
VOXEL = packed([9, 8, 7, 6])
NOTHING = packed([])

# (case, setting, Lua arguments after the name, Python arguments after the
# name, expected reaction, setting compared afterwards when not the same).
# Reactions: "stored"; ("refused", text in both errors, or {"lua": .., "py": ..});
# ("warned", text printed by both); ("kind", text printed by Lua, raised by
# Python: an unknown name). A value of the wrong kind is refused by both.
CASES = [
    ("integer", "phasor_seed_0", "7", "7", "stored"),
    ("integer clamped", "phasor_seed_0", "5000", "5000",
     ("warned", "setting 'phasor_seed_0': 5000 is above the maximum 1000, which is used")),
    # Lua truncates a number for an integer setting; Python takes whole ones only.
    ("float truncated into an integer", "phasor_seed_0", "-2.9", "-2.0",
     ("warned", "setting 'phasor_seed_0': -2 is below the minimum")),
    ("float", "z_layer_height_mm", "0.25", "0.25", "stored"),
    ("float not above 0", "z_layer_height_mm", "0", "0.0",
     ("refused", "[set_setting_value] setting 'z_layer_height_mm' must be above 0, not 0")),
    ("integer not above 0", "nozzle_diameter_mm_0", "-1", "-1",
     ("refused", "[set_setting_value] setting 'nozzle_diameter_mm_0' must be above 0, not -1")),
    ("not a number", "z_layer_height_mm", "0/0", "float('nan')",
     ("refused", "[set_setting_value] setting 'z_layer_height_mm' must be a finite number, not nan")),
    ("infinite", "infill_percentage_0", "1/0", "float('inf')",
     ("refused", "[set_setting_value] setting 'infill_percentage_0' must be a finite number, not inf")),
    ("bool", "gen_bridges", "true", "True", "stored"),
    ("bool into an integer", "phasor_seed_0", "true", "True",
     ("refused", "[set_setting_value] setting 'phasor_seed_0' must be a whole number, not true")),
    ("number into a bool", "add_brim", "1", "1",
     ("refused", "[set_setting_value] setting 'add_brim' must be true or false, not the number 1")),
    ("text into a number", "print_speed_mm_per_sec", "'fast'", "'fast'",
     ("refused", "[set_setting_value] setting 'print_speed_mm_per_sec' must be a number, not the string 'fast'")),
    ("text", "optizor_image_field_0", "'a b.png'", "'a b.png'", "stored"),
    ("choice by index", "slicing_algorithm", "1", "1", "stored"),
    ("choice below the first", "slicing_algorithm", "-1", "-1",
     ("refused", "[set_setting_value] -1 is not a valid value for setting 'slicing_algorithm': its choices are "
                 "numbered 0 to")),
    ("choice beyond the last", "slicing_algorithm", "999", "999",
     ("refused", "[set_setting_value] 999 is not a valid value for setting 'slicing_algorithm'")),
    ("text that is no choice", "slicing_algorithm", "'no such choice'", "'no such choice'",
     ("refused", "[set_setting_value] string 'no such choice' is not a valid value for setting "
                 "'slicing_algorithm'; valid values: ")),
    ("printer that is not installed", "printer", "'Generc'", "'Generc'",
     ("refused", "[set_setting_value] string 'Generc' is not a valid value for setting 'printer'; valid values: "
                 "'Generic', 'GenericDual' or 'Ultimaker2'")),
    ("printer by a path", "printer", "'../Generic'", "'../Generic'",
     ("refused", "[set_setting_value] string '../Generic' is not a valid value for setting 'printer'")),
    ("printer by a number that names none", "printer", "5", "5",
     ("refused", "[set_setting_value] 5 is not a valid value for setting 'printer'")),
    ("infill pattern that is no choice", "infill_type_0", "'NoSuchPattern'", "'NoSuchPattern'",
     ("refused", "[set_setting_value] string 'NoSuchPattern' is not a valid value for setting 'infill_type_0'")),
    ("unknown name", "nope", "1", "1", ("kind", "[set_setting_value] unknown setting 'nope'"), "phasor_seed_0"),
    ("misspelt name", "z_layer_heigth_mm", "0.2", "0.2",
     ("kind", "[set_setting_value] unknown setting 'z_layer_heigth_mm'; did you mean 'z_layer_height_mm'"),
     "z_layer_height_mm"),
    ("per-layer values", "infill_percentage_0", "{[10] = 0.3, [0] = 0.2, [5] = 0.25}",
     "{10.0: 0.3, 0.0: 0.2, 5.0: 0.25}", "stored"),
    ("per-layer value not finite", "infill_percentage_0", "{[0] = 0.2, [5] = 1/0}",
     "{0.0: 0.2, 5.0: float('inf')}",
     ("refused", "[set_setting_value] setting 'infill_percentage_0' must be a finite number, not inf")),
    ("per-layer height not finite", "infill_percentage_0", "{[1/0] = 0.2}", "{float('inf'): 0.2}",
     ("refused", "[set_setting_value] per-layer height of setting 'infill_percentage_0' must be a finite number")),
    ("per-layer value true or false", "infill_percentage_0", "{[0] = 0.2, [5] = true}", "{0.0: 0.2, 5.0: True}",
     ("refused", "[set_setting_value] per-layer values of setting 'infill_percentage_0' are numbers keyed by heights")),
    ("per-layer height true or false", "infill_percentage_0", "{[false] = 0.2}", "{False: 0.2}",
     ("refused", "[set_setting_value] per-layer values of setting 'infill_percentage_0' are numbers keyed by heights")),
    ("per-layer values for a setting without", "phasor_seed_0", "{[0] = 1}", "{0.0: 1.0}",
     ("refused", "[set_setting_value] setting 'phasor_seed_0' must be a whole number, not per-layer values")),
    # Tuples differ by design (Lua gives the components less one, Python five
    # ratios adding up to 1); a count that fits neither is refused by both.
    ("per-layer ratios of a wrong count", "extruder_mix_ratios_0", "{[5] = {0, 1, 0}, [0] = {1, 0, 0}}",
     "{5.0: [0, 1, 0], 0.0: [1, 0, 0]}",
     ("refused", {"lua": "[set_setting_value] incorrect number of channels for setting 'extruder_mix_ratios_0'.",
                  "py": "[set_setting_value_field] argument must be a NumPy 5-element vector"})),
    ("packed field", "infill_percentage_0", f"'{VOXEL}', v(1,1,1,0), {BOX_LUA}",
     f"'{VOXEL}', [1, 1, 1], {BOX_PY}", "stored"),
    ("packed field of size 0", "infill_percentage_0", f"'{NOTHING}', v(0,1,1,0), {BOX_LUA}",
     f"'{NOTHING}', [0, 1, 1], {BOX_PY}", "stored"),
    ("packed field again", "infill_percentage_0", f"'{VOXEL}', v(1,1,1,0), {BOX_LUA}",
     f"'{VOXEL}', [1, 1, 1], {BOX_PY}", "stored"),
    ("packed field of size 0 without packed data", "infill_percentage_0", f"'AAAA', v(0,1,1,0), {BOX_LUA}",
     f"'AAAA', [0, 1, 1], {BOX_PY}", ("refused", "[ArrayHelpers::unpack] error")),
    ("packed field shorter than its size", "infill_percentage_0", f"'{VOXEL}', v(2,1,1,0), {BOX_LUA}",
     f"'{VOXEL}', [2, 1, 1], {BOX_PY}", ("refused", "[ArrayHelpers::unpack] error")),
    ("packed field of a size not whole", "infill_percentage_0", f"'{VOXEL}', v(1.5,1,1,0), {BOX_LUA}",
     f"'{VOXEL}', [1.5, 1, 1], {BOX_PY}",
     ("refused", {"lua": "[bind_tex3d_to_setting] invalid field size 1.5 x 1 x 1",
                  "py": "[set_setting_value_field] field sizes must be whole numbers, not negative"})),
    ("packed field of a negative size", "infill_percentage_0", f"'{VOXEL}', v(-1,1,1,0), {BOX_LUA}",
     f"'{VOXEL}', [-1, 1, 1], {BOX_PY}",
     ("refused", {"lua": "[bind_tex3d_to_setting] invalid field size -1 x 1 x 1",
                  "py": "[set_setting_value_field] field sizes must be whole numbers, not negative"})),
    ("packed field too large", "infill_percentage_0", f"'{VOXEL}', v(65536,65536,1,0), {BOX_LUA}",
     f"'{VOXEL}', [65536, 65536, 1], {BOX_PY}",
     ("refused", {"lua": "[bind_tex3d_to_setting] invalid field size 65536 x 65536 x 1",
                  "py": "[set_setting_value_field] the field has more than 2^29 voxels"})),
    ("packed field over an empty box", "infill_percentage_0", f"'{VOXEL}', v(1,1,1,0), {FLAT_LUA}",
     f"'{VOXEL}', [1, 1, 1], {FLAT_PY}", ("refused", "_field]: empty field volume")),
    ("packed field of an unknown name", "nope", f"'{VOXEL}', v(1,1,1,0), {BOX_LUA}",
     f"'{VOXEL}', [1, 1, 1], {BOX_PY}", ("refused", "] unknown setting 'nope'"), "infill_percentage_0"),
    ("packed field for a setting that cannot be one", "phasor_seed_0", f"'{VOXEL}', v(1,1,1,0), {BOX_LUA}",
     f"'{VOXEL}', [1, 1, 1], {BOX_PY}", ("refused", "] setting 'phasor_seed_0' cannot be a field (?)")),
]

CHILD = textwrap.dedent(
    r"""
    import warnings
    app = s.Application()
    f = s.FilamentSlicer(app)
    take()

    def stored(state):
        return {k: (list(v) if isinstance(v, bytes) else v) for k, v in state.items() if k != 'modified'}

    seen = {}
    for i, (case, name, lua, py, expected, *probe) in enumerate(CASES):
        probe = probe[0] if probe else name
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter('always')
            try:
                eval(f"f.set_setting_value({name!r}, {py})")
                py_error = None
            except Exception as e:
                py_error = [type(e).__name__, str(e)]
        py_out = take()['out'] + ''.join(str(w.message) + '\n' for w in caught)
        path = f'case{i}.lua'
        with open(path, 'w') as script:
            script.write(f"set_setting_value('{name}', {lua})\nemit(sphere(1), 0)\n")
        failed, lua_error, log = t.run_lua_scene(app, path)
        take()
        seen[case] = {'py_error': py_error, 'py_out': py_out, 'py_state': stored(t.setting_state(f, probe)),
                      'lua_failed': failed, 'lua_error': lua_error,
                      'lua_log': ''.join(line for line in log if not line.startswith('Korvan version')),
                      'lua_state': stored(t.service_setting_state(app, probe))}
    del f
    s.Application.dispose()
    report(**seen)
    """
)


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    return run_cases(tmp_path_factory.mktemp("lua_and_python"), f"CASES = {CASES!r}\n" + CHILD)


@pytest.mark.parametrize("case", [c[0] for c in CASES])
def test_lua_and_python_store_and_refuse_alike(seen, case):
    expected = next(c[4] for c in CASES if c[0] == case)
    got = seen[case]
    assert got["lua_state"] == got["py_state"], got
    if expected == "stored":
        assert got["py_error"] is None and not got["lua_failed"], got
        assert got["py_out"] == "" and got["lua_log"] == "", got
        return
    reaction, text = expected
    lua_text, py_text = (text["lua"], text["py"]) if isinstance(text, dict) else (text, text)
    if reaction == "refused":
        assert got["lua_failed"] and lua_text in got["lua_error"], got
        assert got["py_error"] is not None and py_text in got["py_error"][1], got
    elif reaction == "warned":
        assert not got["lua_failed"] and lua_text in got["lua_log"], got
        assert got["py_error"] is None and py_text in got["py_out"], got
    else:
        assert reaction == "kind"
        assert not got["lua_failed"] and lua_text in got["lua_log"], got
        assert got["py_error"] is not None and py_text in got["py_error"][1], got


def test_the_cases_store_what_the_forms_say(seen):
    # The stored values themselves, where the table alone would not show them.
    assert seen["integer clamped"]["py_state"]["value"] == 1000
    assert seen["float truncated into an integer"]["py_state"]["value"] == 1
    # A refused choice leaves the one set by the case before it.
    assert seen["choice below the first"]["py_state"]["value"] == 1
    assert seen["text that is no choice"]["py_state"]["value"] == 1
    assert seen["per-layer values"]["py_state"]["key_values"] == [[0.0, 0.2], [5.0, 0.25], [10.0, 0.3]]
    assert seen["packed field"]["py_state"]["field"] == [9, 8, 7, 6]
    empty = seen["packed field of size 0"]["py_state"]
    assert empty["field_size"] == [0, 1, 1] and empty["field"] == []
    assert seen["packed field of size 0 without packed data"]["py_state"]["field"] == [9, 8, 7, 6]
    # The script's warning of an unknown name says where the script named it.
    index = [c[0] for c in CASES].index("misspelt name")
    assert f"case{index}.lua:1: [set_setting_value] unknown setting" in seen["misspelt name"]["lua_log"]
