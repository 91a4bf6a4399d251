"""Every value passes one gate, whatever its door: per-layer values (their
heights too) are clamped or refused as the plain value is, from Python, from
a Lua scene, from a Lua or an XML settings file and from your settings for a
printer (settings_<printer>.lua); a text holding a control character other
than the line feed (C0, DEL, C1, U+2028, U+2029) or bytes of no UTF-8 is
refused from each of them, naming the character and its byte, and so is such
a printer name; bytes from Python are no text; the largest per-layer table
the gate takes is saved and read back whole by a new process; numpy values
take the branch of their kind.

The G-code written after each accepted case is checked: no move at F0 and no
extrusion wider than three nozzles, and no byte that ends a line inside a
comment. Each source runs in one fresh process with a scratch HOME."""
import math
import textwrap
import time

import pytest

import gcode_safety
from test_application import run_case
from test_per_user_files import user_folder
from test_settings_file_values import run_service

CLAMP = "setting '{setting}': the per-layer value at {height} mm, {given} is {side}, which is used"

# (case, setting, height, value (as Python, Lua and XML write it), reaction,
# the text of the warning or of the refusal). A value clamped to nothing is
# taken, and the run that prints with it refused (NOTHING_LAID).
PER_LAYER = [
    # Clamped to a flow of 0, which lays nothing: the run is refused.
    ("flow -1", "flow_multiplier_0", "0", "-1", "clamped to nothing",
     CLAMP.format(setting="flow_multiplier_0", height=0, given="-1", side="below the minimum 0")),
    ("flow 1e6", "flow_multiplier_0", "0", "1e6", "clamped",
     CLAMP.format(setting="flow_multiplier_0", height=0, given="1e+06", side="above the maximum 2")),
    ("speed 1e-9", "print_speed_mm_per_sec", "0", "1e-9", "clamped",
     CLAMP.format(setting="print_speed_mm_per_sec", height=0, given="1e-09", side="below the minimum 1")),
    ("height 1e-30", "z_layer_height_mm", "0", "1e-30", "clamped",
     CLAMP.format(setting="z_layer_height_mm", height=0, given="1e-30", side="below the minimum 0.005")),
    ("height 0.001", "z_layer_height_mm", "0", "0.001", "clamped",
     CLAMP.format(setting="z_layer_height_mm", height=0, given="0.001", side="below the minimum 0.005")),
    ("key 1e39", "z_layer_height_mm", "1e39", "0.2", "refused",
     "per-layer height of setting 'z_layer_height_mm' must be a finite number, not 1e+39 (beyond the range of "
     "32-bit floats)"),
    ("value 1e39", "flow_multiplier_0", "0", "1e39", "refused",
     "setting 'flow_multiplier_0' must be a finite number, not 1e+39 (beyond the range of 32-bit floats)"),
]
SETTINGS = sorted({c[1] for c in PER_LAYER})
NOTHING_LAID = "Nothing to print: brush 0's flow multiplier 'flow_multiplier_0' is 0, so its lines would lay no plastic."

TEXT = "optizor_image_field_0"
TEXT_REFUSAL = "setting 'optizor_image_field_0' takes no control character but the line feed"
UTF8_REFUSAL = "setting 'optizor_image_field_0' takes valid UTF-8 only"
# (case, the text as Python writes it, as Lua writes it, as XML writes it, the
# character as the refusal names it at byte 1)
TEXTS = [
    ("carriage return", "y\rM104 S300", r"y\rM104 S300", "y&#13;M104 S300", r"a \r"),
    ("NUL", "y\0M104 S300", r"y\0M104 S300", None, r"a \x00"),  # XML holds no NUL (test_a_nul_in_an_xml_file)
    ("escape", "y\x1bM104", r"y\27M104", "y&#27;M104", r"a \x1b"),
    ("tab", "y\tM104", r"y\tM104", "y&#9;M104", r"a \t"),
    ("DEL", "y\x7f", r"y\127", "y&#127;", r"a \x7f"),
    # Past ASCII: C1 controls (a line end to some readers, a terminal's
    # escape) and the line and paragraph separators, raw (the XML files
    # declare no encoding: they are read as UTF-8).
    ("U+0085", "y\x85M104", r"y\194\133M104", "y\x85M104", "a U+0085"),
    ("U+009B", "y\x9b2J", r"y\194\1552J", "y\x9b2J", "a U+009B"),
    ("U+2028", "y\u2028M104", r"y\226\128\168M104", "y\u2028M104", "a U+2028"),
    ("U+2029", "y\u2029M104", r"y\226\128\169M104", "y\u2029M104", "a U+2029"),
    # Bytes of no UTF-8: from Lua, the byte in an XML file (a reference names
    # a character, "&#255;" is "ÿ"); a str holds none (its lone surrogate is
    # refused, named as one).
    ("invalid UTF-8", "y\udcffM104", r"y\255M104", "y\udcffM104", r"an invalid UTF-8 byte \xff"),
]
# Printer names that no printer's folder may have: (case, as Python writes
# it, as Lua, as XML, the refusal).
PRINTER_NAMES = [
    ("DEL", "Gen\x7f", r"Gen\127", "Gen&#127;",
     r"setting 'printer' takes no control character, not 'Gen\x7f' (a \x7f at byte 3)"),
    ("U+0085", "Gen\x85", r"Gen\194\133", "Gen\x85",
     r"setting 'printer' takes no control character, not 'Gen\u0085' (a U+0085 at byte 3)"),
]
# Accepted: a line feed starts a comment line of its own in the G-code.
TWO_LINES = "first\nM104 S300"

SOURCES = ["python", "scene", "lua file", "xml file", "your settings"]
# Bytes that end (or hide the end of) a line in a G-code sender or firmware
# (the settings listing separates a name from its value by a tab).
LINE_ENDS = (b"\r", b"\0", b"\x0b", b"\x0c", b"\x1b", b"\x7f", b"\xc2\x85", b"\xc2\x9b", b"\xe2\x80\xa8",
             b"\xe2\x80\xa9")


def lua_table_form(setting, height, value):
    return f"{setting} = {{ value = 1, key_values = {{ {{{height}, {value}}} }} }}\n"


def xml_element(setting, height, value):
    return (f'<{setting} value="1" num_key_values="1" key_values:000:key="{height}" '
            f'key_values:000:value="{value}"/>\n')


def resets_lua(case_setting):
    """The other settings of the table in plain form (a file describes them)."""
    plain = {"flow_multiplier_0": "1", "print_speed_mm_per_sec": "40", "z_layer_height_mm": "0.2"}
    return "".join(f"{name} = {plain[name]}\n" for name in SETTINGS if name != case_setting)


def gcode_problems(path):
    """A move at F0 or an extrusion wider than three nozzles in the file, as
    texts naming the line; the bytes of LINE_ENDS anywhere in it."""
    data = path.read_bytes()
    problems = [f"byte {b!r} in the file" for b in LINE_ENDS if b in data]
    g = gcode_safety.GCodeFile(path)
    nozzle = g.setting("nozzle_diameter_mm_0")
    area = math.pi * (g.setting("filament_diameter_mm_0") / 2.0) ** 2
    tops = {}
    for m in g.moves:
        if m.extruding:
            tops[m.layer] = max(tops.get(m.layer, -math.inf), m.end[2])
    below = {}
    previous = 0.0
    for layer in sorted(tops):
        below[layer] = previous
        previous = tops[layer]
    for m in g.moves:
        if m.xy_length > 0.0 and m.feed <= 0.0:
            problems.append(f"line {m.line}: a move at F{m.feed:g}")
        # Width from the plastic of moves long enough for the written decimals.
        if m.extruding and m.xy_length >= 0.5 and m.layer in tops:
            thickness = tops[m.layer] - below[m.layer]
            width = m.extruded * area / (m.xy_length * thickness)
            if width > 3.0 * nozzle:
                problems.append(f"line {m.line}: an extrusion {width:.2f} mm wide")
    return problems


def service_script(folder):
    """The scene, Lua file and XML file cases as one service script, each case
    followed by a run when it was accepted; the files of the cases in
    'folder'."""
    lines = ["set_service('FilamentSlicer')", "set_setting_value('printer', 'Generic')",
             "emit(cube(v(4, 4, 1, 0)), 0)",
             "local function reset()"] + [f"  set_setting_value('{s}', {{}})" for s in SETTINGS] + ["end"]

    def attempt(label, call, output):
        lines.extend([f"reset()", f"local ok, e = pcall({call})",
                      f"print('{label}: ' .. tostring(ok) .. ' ' .. tostring(e))",
                      f"if ok then local ran, why = pcall(run_service, '{output}') "
                      f"if not ran then print('{label} run: ' .. tostring(why)) end end"])

    for i, (case, setting, height, value, *_) in enumerate(PER_LAYER):
        attempt(f"scene {i}", f"set_setting_value, '{setting}', {{[{height}] = {value}}}", f"scene_{i}.gcode")
        (folder / f"layers_{i}.lua").write_text(resets_lua(setting) + lua_table_form(setting, height, value))
        attempt(f"lua file {i}", f"load_settings, 'layers_{i}.lua'", f"lua_file_{i}.gcode")
        (folder / f"layers_{i}.xml").write_text("<settings>\n" + xml_element(setting, height, value) + "</settings>\n")
        attempt(f"xml file {i}", f"load_settings, 'layers_{i}.xml'", f"xml_file_{i}.gcode")
    for i, (case, _, lua, xml, _) in enumerate(TEXTS):
        attempt(f"text scene {i}", f"set_setting_value, '{TEXT}', \"{lua}\"", f"text_scene_{i}.gcode")
        (folder / f"text_{i}.lua").write_text(f'{TEXT} = "{lua}"\n')
        attempt(f"text lua file {i}", f"load_settings, 'text_{i}.lua'", f"text_lua_file_{i}.gcode")
        if xml is not None:
            (folder / f"text_{i}.xml").write_text(f'<settings>\n<{TEXT} value="{xml}"/>\n</settings>\n',
                                                  encoding="utf-8", errors="surrogateescape")
            attempt(f"text xml file {i}", f"load_settings, 'text_{i}.xml'", f"text_xml_file_{i}.gcode")
    for i, (case, _, lua, xml, _) in enumerate(PRINTER_NAMES):
        attempt(f"printer scene {i}", f"set_setting_value, 'printer', \"{lua}\"", f"printer_scene_{i}.gcode")
        (folder / f"printer_{i}.lua").write_text(f'printer = "{lua}"\n')
        attempt(f"printer lua file {i}", f"load_settings, 'printer_{i}.lua'", f"printer_lua_file_{i}.gcode")
        (folder / f"printer_{i}.xml").write_text(f'<settings>\n<printer value="{xml}"/>\n</settings>\n',
                                                 encoding="utf-8")
        attempt(f"printer xml file {i}", f"load_settings, 'printer_{i}.xml'", f"printer_xml_file_{i}.gcode")
    return "\n".join(lines) + "\n"


@pytest.fixture(scope="module")
def service(tmp_path_factory):
    """The output of the service script and the folder of its files."""
    folder = tmp_path_factory.mktemp("gate_service")
    started = time.monotonic()
    r, out = run_service(folder, service_script(folder))
    elapsed = time.monotonic() - started
    assert r.returncode == 0, out[-5000:]
    results = {}
    for line in out.splitlines():
        line = line.removeprefix("[lua] ")
        head, sep, rest = line.partition(": ")
        if sep and (head.startswith(("scene ", "lua file ", "xml file ", "text ", "printer "))) and \
                rest.startswith(("true", "false")):
            results[head] = rest
    return folder, out, results, elapsed


PYTHON_CHILD = textwrap.dedent(
    r"""
    import time, warnings
    import zizadovi.modeler as m
    kept = KEPT
    app = s.Application()
    f = s.FilamentSlicer(app)
    f.set_setting_value('printer', 'Generic')

    def attempt(label, change, output):
        started = time.monotonic()
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter('always')
            try:
                change()
                error = None
            except Exception as e:
                error = [type(e).__name__, str(e)]
            if error is None:
                f.run([s.Brush(m.cube(4, 4, 1), 0)], output)
        take()
        report(label=label, error=error, warnings=[str(w.message) for w in caught],
               seconds=time.monotonic() - started)

    def reset():
        for name in SETTINGS:
            f.set_setting_value(name, {})

    def your_settings(text):
        def change():
            f.set_setting_value('printer', 'GenericDual')
            with open(kept, 'w') as out:
                out.write(text)
            f.set_setting_value('printer', 'Generic')
        return change

    def leave_your_settings(label, text):
        # Another printer: a file that did not load is kept as it is.
        f.set_setting_value('printer', 'GenericDual')
        report(label=label, same=open(kept).read() == text)
        os.remove(kept)
        f.set_setting_value('printer', 'Generic')

    for i, (case, setting, height, value, *_) in enumerate(PER_LAYER):
        reset()
        attempt(f'python {i}', lambda: f.set_setting_value(setting, {float(height): float(value)}), f'python_{i}.gcode')
        reset()
        attempt(f'your settings {i}', your_settings(RESETS[i] + TABLES[i]), f'your_settings_{i}.gcode')
        leave_your_settings(f'kept {i}', RESETS[i] + TABLES[i])
    for i, (case, text, lua, xml, _) in enumerate(TEXTS):
        attempt(f'text python {i}', lambda: f.set_setting_value(TEXT, text), f'text_python_{i}.gcode')
        attempt(f'text your settings {i}', your_settings(f'{TEXT} = "{lua}"\n'), f'text_your_settings_{i}.gcode')
        leave_your_settings(f'text kept {i}', f'{TEXT} = "{lua}"\n')
    for i, (case, name, *_) in enumerate(PRINTER_NAMES):
        attempt(f'printer python {i}', lambda: f.set_setting_value('printer', name), f'printer_python_{i}.gcode')
    # Accepted: a line feed, which the next process reads back.
    attempt('two lines', lambda: f.set_setting_value(TEXT, TWO_LINES), 'two_lines.gcode')
    del f
    s.Application.dispose()
    """
)


@pytest.fixture(scope="module")
def python_side(tmp_path_factory):
    """The reports of the Python and your-settings cases, and their folder."""
    folder = tmp_path_factory.mktemp("gate_python")
    kept = user_folder(folder) / "settings_Generic.lua"
    resets = [resets_lua(c[1]) for c in PER_LAYER]
    tables = [lua_table_form(c[1], c[2], c[3]) for c in PER_LAYER]
    code = (f"PER_LAYER = {PER_LAYER!r}\nSETTINGS = {SETTINGS!r}\nTEXTS = {TEXTS!r}\nTEXT = {TEXT!r}\n"
            f"PRINTER_NAMES = {PRINTER_NAMES!r}\nTWO_LINES = {TWO_LINES!r}\nKEPT = {str(kept)!r}\nRESETS = {resets!r}\nTABLES = {tables!r}\n")
    reports = run_case(folder, code + PYTHON_CHILD)
    return folder, {r["label"]: r for r in reports}, kept


def seen_per_layer(service, python_side, source, i):
    """(accepted, what was told: the warnings or the error, the G-code file)."""
    folder, out, results, _ = service
    pyfolder, reports, _ = python_side
    stem = source.replace(" ", "_")
    if source in ("python", "your settings"):
        r = reports[f"{source} {i}"]
        told = r["error"][1] if r["error"] else "\n".join(r["warnings"])
        return r["error"] is None, told, pyfolder / f"{stem}_{i}.gcode"
    result = results[f"{source} {i}"]
    return result.startswith("true"), result + "\n" + out, folder / f"{stem}_{i}.gcode"


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("case", [c[0] for c in PER_LAYER])
def test_per_layer_values_are_clamped_or_refused_from_every_source(service, python_side, source, case):
    i = [c[0] for c in PER_LAYER].index(case)
    _, setting, height, value, reaction, text = PER_LAYER[i]
    accepted, told, gcode = seen_per_layer(service, python_side, source, i)
    assert accepted == (reaction != "refused"), (told[:2000])
    assert text in told, told[:3000]
    if source in ("lua file", "xml file"):
        # The warning or refusal names the file and its line.
        extension = source.split()[0]
        assert f"layers_{i}.{extension}:" in told, told[:3000]
    if source == "your settings":
        kept = f"settings_Generic.lua:"
        assert kept in told, told
        if not accepted:
            assert "mend or delete it" in told and python_side[1][f"kept {i}"]["same"], told
    if reaction == "clamped":
        assert gcode.exists(), told[:2000]
        assert gcode_problems(gcode) == []
    else:
        assert not gcode.exists()
    if reaction == "clamped to nothing":
        assert NOTHING_LAID in told, told[:3000]


def test_each_case_is_quick(service, python_side):
    # A hang guard: a layer height of 1e-30 once took 27 s and 8 GB.
    assert all(r.get("seconds", 0.0) < 10.0 for r in python_side[1].values()), python_side[1]
    cases = len(PER_LAYER) * 3 + len(TEXTS) * 3
    assert service[3] < 10.0 * cases


@pytest.mark.parametrize("case, source", [(c[0], source) for c in TEXTS for source in SOURCES
                                          if c[3] is not None or source != "xml file"])
def test_a_text_with_a_control_character_is_refused_from_every_source(service, python_side, source, case):
    i = [c[0] for c in TEXTS].index(case)
    # The refusal names the rule, the character and its byte.
    rule = UTF8_REFUSAL if case == "invalid UTF-8" else TEXT_REFUSAL
    named = f"({TEXTS[i][4]} at byte 1)"
    if source == "python":
        folder, reports, _ = python_side
        r = reports[f"text {source} {i}"]
        assert r["error"] is not None, r
        told = r["error"][1]
        assert not (folder / f"text_python_{i}.gcode").exists()
        if case == "invalid UTF-8":
            # A str has no bytes of no UTF-8: its lone surrogate, which has
            # none either, is refused by the same rule, named as what it is.
            assert r["error"][0] == "ValueError" and rule in told, r
            assert "(a lone surrogate U+DCFF, invalid in UTF-8 at byte 1)" in told, r
            return
    elif source == "your settings":
        # Your settings are written by the system itself, and earlier versions
        # saved such texts: the text is left out with a warning naming the
        # file and line, and the printer is yours to use. The next save of
        # your settings holds no control character.
        folder, reports, kept = python_side
        r = reports[f"text {source} {i}"]
        assert r["error"] is None, r
        [told] = [w for w in r["warnings"] if rule in w]
        assert f"{kept}:1: " in told and "an earlier version saved; it is left out" in told, told
        gcode = (folder / f"text_your_settings_{i}.gcode").read_bytes()
        assert not any(b in gcode for b in LINE_ENDS)
        assert "M104 S300" not in gcode.decode(errors="replace")
        assert not reports[f"text kept {i}"]["same"], reports
    else:
        folder, out, results, _ = service
        result = results[f"text {source} {i}"]
        assert result.startswith("false"), result
        told = result
        if source != "scene":
            assert f"text_{i}.{source.split()[0]}:" in told, told
        if source == "xml file" and case == "invalid UTF-8":
            # The XML reader refuses the whole file before any value reaches
            # the setting, naming the line and the byte.
            assert "line 2: a byte that is no UTF-8, \\xff in" in told, told
            return
    assert rule in told and named in told, told


@pytest.mark.parametrize("case, source", [(c[0], source) for c in PRINTER_NAMES
                                          for source in ("python", "scene", "lua file", "xml file")])
def test_a_printer_name_with_a_control_character_is_refused_naming_it(service, python_side, source, case):
    i = [c[0] for c in PRINTER_NAMES].index(case)
    if source == "python":
        r = python_side[1][f"printer python {i}"]
        assert r["error"] is not None and r["error"][0] == "ValueError", r
        told = r["error"][1]
    else:
        told = service[2][f"printer {source} {i}"]
        assert told.startswith("false"), told
        if source != "scene":
            assert f"printer_{i}.{source.split()[0]}:" in told, told
    assert PRINTER_NAMES[i][4] in told, told


def test_bytes_are_no_text(tmp_path):
    """Bytes (and bytearray, and a numpy bytes array) are refused as a text
    with TypeError, by the slicer and by a brush, and change nothing."""
    [seen] = run_case(
        tmp_path,
        """
        import numpy as np
        app = s.Application()
        f = s.FilamentSlicer(app)
        f.set_setting_value('printer', 'Generic')
        f.set_setting_value(%(text)r, 'before')
        errors = []
        for value in (b'Generic', bytearray(b'Generic'), np.array(b'Generic')):
            for target in (f, s.Brush()):
                for name in ('printer', %(text)r):
                    try:
                        target.set_setting_value(name, value)
                        errors.append(None)
                    except Exception as e:
                        errors.append([type(e).__name__, str(e)])
        report(errors=errors, text=t.setting_state(f, %(text)r)['value'])
        del f
        s.Application.dispose()
        """ % {"text": TEXT},
    )
    assert seen["text"] == "before"
    assert len(seen["errors"]) == 12
    for error in seen["errors"]:
        assert error is not None and error[0] == "TypeError", seen
        assert "takes a text as str, not " in error[1] and "decode it first" in error[1], error


def test_a_text_with_a_line_feed_is_two_comment_lines_and_reads_back(tmp_path, python_side):
    folder, reports, kept = python_side
    assert reports["two lines"]["error"] is None, reports["two lines"]
    gcode = (folder / "two_lines.gcode").read_bytes()
    assert f"\n; {TEXT} : \tfirst\n; M104 S300\n".encode() in gcode
    assert not any(b in gcode for b in LINE_ENDS)
    # Your settings hold the text; a new process reads it back.
    assert f'{TEXT} = "first\\nM104 S300"' in kept.read_text()
    [seen] = run_case(
        folder,
        """
        app = s.Application()
        f = s.FilamentSlicer(app)
        f.set_setting_value('printer', 'Generic')
        report(text=t.setting_state(f, %r)['value'])
        del f
        s.Application.dispose()
        """ % TEXT,
    )
    assert seen["text"] == TWO_LINES


def test_a_nul_in_an_xml_file(tmp_path):
    """XML holds no NUL: a reference to one would end the value there, so the
    file does not read, and nothing changes."""
    (tmp_path / "nul.xml").write_text(f'<settings>\n<print_speed_mm_per_sec value="45"/>\n'
                                      f'<{TEXT} value="y&#0;M104 S300"/>\n</settings>\n')
    _, out = run_service(tmp_path, "set_service('FilamentSlicer')\nlocal ok, e = pcall(load_settings, 'nul.xml')\n"
                                   "print('nul: ' .. tostring(ok) .. ' ' .. tostring(e))\n")
    assert "nul: false " in out and "nul.xml: line 3: a character reference to NUL, which no value can hold" in out, out


def test_the_largest_per_layer_table_is_saved_and_read_back_by_a_new_process(tmp_path):
    """100000 per-layer values (distinct numbers, more than Lua takes in one
    function): your settings for the printer and an XML file hold them, and a
    new process gets every one back (to the files' precision)."""
    [first] = run_case(
        tmp_path,
        """
        app = s.Application()
        f = s.FilamentSlicer(app)
        f.set_setting_value('printer', 'Generic')
        table = {i * 0.005: 0.1 + (i % 997) * 0.0001 for i in range(100000)}
        f.set_setting_value('z_layer_height_mm', table)
        f.set_setting_value('flow_multiplier_0', {i * 0.005: 1.0 + (i % 991) * 0.0001 for i in range(100000)})
        saved = t.save_settings(f, 'all.xml')
        # Your settings for the printer are written on a change of printer.
        f.set_setting_value('printer', 'GenericDual')
        del f
        s.Application.dispose()
        report(saved=saved)
        """,
    )
    assert first["saved"]
    [second] = run_case(
        tmp_path,
        """
        app = s.Application()
        f = s.FilamentSlicer(app)
        f.set_setting_value('printer', 'Generic')
        mine = [t.setting_state(f, n)['key_values'] for n in ('z_layer_height_mm', 'flow_multiplier_0')]
        f.set_setting_value('z_layer_height_mm', {})
        f.set_setting_value('flow_multiplier_0', {})
        t.load_settings(f, 'all.xml')
        xml = [t.setting_state(f, n)['key_values'] for n in ('z_layer_height_mm', 'flow_multiplier_0')]
        del f
        s.Application.dispose()
        report(mine=mine, xml=xml)
        """,
    )
    expected = [[(i * 0.005, 0.1 + (i % 997) * 0.0001) for i in range(100000)],
                [(i * 0.005, 1.0 + (i % 991) * 0.0001) for i in range(100000)]]
    for form in ("mine", "xml"):
        for got, want in zip(second[form], expected):
            assert len(got) == len(want) == 100000, form
            assert all(abs(z - wz) <= 1e-5 * max(1.0, wz) and abs(v - wv) <= 1e-6 for (z, v), (wz, wv) in
                       zip(got, want)), form


NUMPY_CASES = [
    # (value as Python writes it, setting, the stored value, or the error's type)
    ("np.longdouble(0.2)", "z_layer_height_mm", pytest.approx(0.2), None),
    ("np.float16(0.2)", "z_layer_height_mm", pytest.approx(0.2, abs=1e-4), None),
    ("np.float32(0.25)", "z_layer_height_mm", 0.25, None),
    ("np.uint8(2)", "num_shells_0", 2, None),
    ("np.int64(3)", "num_shells_0", 3, None),
    ("np.uint64(2**63)", "num_shells_0", None, "ValueError"),
    ("np.bool_(True)", "add_brim", True, None),
    ("np.array(0.3)", "z_layer_height_mm", pytest.approx(0.3), None),
    ("np.array(4, dtype=np.uint16)", "num_shells_0", 4, None),
    ("np.array(False)", "add_brim", False, None),
    ("np.array('a.png')", "optizor_image_field_0", "a.png", None),
    ("np.longdouble('1e4000')", "z_layer_height_mm", None, "ValueError"),
    ("1e39", "z_layer_height_mm", None, "ValueError"),
    ("16777217.0", "brim_num_contours", 100, None),
    ("np.complex64(1)", "z_layer_height_mm", None, "TypeError"),
    ("np.datetime64('2020-01-01')", "z_layer_height_mm", None, "TypeError"),
    ("np.array(None, dtype=object)", "z_layer_height_mm", None, "TypeError"),
    ("{np.float32(1): np.longdouble(0.3), np.uint8(2): np.float16(0.25)}", "z_layer_height_mm", None, None),
    ("{'1': 0.2}", "z_layer_height_mm", None, "TypeError"),
    ("{1.0: '0.2'}", "z_layer_height_mm", None, "TypeError"),
    ("{1.0: None}", "z_layer_height_mm", None, "TypeError"),
    # A text that has no UTF-8 form (a lone surrogate): refused by the text
    # rule, as every text no UTF-8 holds.
    ("'a\\udcff'", "optizor_image_field_0", None, "ValueError"),
    ("np.str_('a\\udcff')", "optizor_image_field_0", None, "ValueError"),
]


def test_numpy_values_take_the_branch_of_their_kind(tmp_path):
    seen = run_case(
        tmp_path,
        f"""
        import numpy as np
        app = s.Application()
        f = s.FilamentSlicer(app)
        f.set_setting_value('printer', 'Generic')
        for text, setting, _, _ in {[(c[0], c[1], None, None) for c in NUMPY_CASES]!r}:
            try:
                f.set_setting_value(setting, eval(text))
                error = None
            except Exception as e:
                error = type(e).__name__
            state = t.setting_state(f, setting)
            report(text=text, error=error, value=state['value'], key_values=state['key_values'])
            if text.startswith('{{'):
                f.set_setting_value(setting, {{}})
        del f
        s.Application.dispose()
        """,
    )
    assert len(seen) == len(NUMPY_CASES)
    for (text, setting, value, error), got in zip(NUMPY_CASES, seen):
        assert got["error"] == error, (text, got)
        if value is not None:
            assert got["value"] == value, (text, got)
    per_layer = next(g for g in seen if g["text"].startswith("{np.float32"))
    assert per_layer["key_values"] == [[1.0, pytest.approx(0.3)], [2.0, 0.25]], per_layer


def test_a_per_layer_dict_changed_while_it_is_read(tmp_path):
    """A key or value whose conversion empties the dict (a __float__, an
    __array__): what was read stands, nothing is read from the freed entries
    (Python's debug allocator turns such a read into a crash)."""
    [seen] = run_case(
        tmp_path,
        """
        import numpy as np
        app = s.Application()
        f = s.FilamentSlicer(app)
        f.set_setting_value('printer', 'GenericDual')
        class Key(float):
            pass
        class Value(float):
            def __float__(self):
                table.clear()
                return 0.2
        class Ratios:
            def __array__(self, dtype=None, copy=None):
                table.clear()
                return np.array([0.5, 0.5, 0, 0, 0], dtype=dtype or np.float32)
        table = {Key(1.0): Value(0.3)}
        f.set_setting_value('z_layer_height_mm', table)
        layers = t.setting_state(f, 'z_layer_height_mm')['key_values']
        table = {Key(2.0): Ratios()}
        f.set_setting_value('extruder_mix_ratios_0', table)
        ratios = t.setting_state(f, 'extruder_mix_ratios_0')['key_ratios']
        del f
        s.Application.dispose()
        report(layers=layers, ratios=ratios)
        """,
        PYTHONMALLOC="debug",
    )
    assert seen["layers"] == [[1.0, pytest.approx(0.2)]], seen
    assert [z for z, _ in seen["ratios"]] == [2.0], seen


@pytest.mark.parametrize("table", ["{0.0: 0.2, math.nan: 3.0}", "{1.0: 0.2, math.nan: 0.4, 3.0: 0.1}",
                                   "{math.nan: 0.3, 1.0: 0.2}"])
def test_a_per_layer_height_that_is_not_a_number_is_refused_wherever_it_stands(tmp_path, table):
    """A NaN height beside others: refused, as alone, wherever the dict holds
    it (it once took the place of another height's value in silence); the
    setting keeps what it had."""
    [seen] = run_case(
        tmp_path,
        f"""
        import math
        import numpy as np
        app = s.Application()
        f = s.FilamentSlicer(app)
        f.set_setting_value('printer', 'GenericDual')
        f.set_setting_value('z_layer_height_mm', {{5.0: 0.25}})
        seen = {{}}
        for setting, value in (('z_layer_height_mm', {table}),
                               ('extruder_mix_ratios_0', {{k: np.array([0, 1, 0, 0, 0], np.float32)
                                                          for k in {table}}})):
            try:
                f.set_setting_value(setting, value)
                seen[setting] = None
            except ValueError as e:
                seen[setting] = str(e)
        state = t.setting_state(f, 'z_layer_height_mm')['key_values']
        del f
        s.Application.dispose()
        report(seen=seen, state=state)
        """,
    )
    refusal = "per-layer height of setting '{}' must be a finite number, not nan"
    for setting, error in seen["seen"].items():
        assert error is not None and refusal.format(setting) in error, seen
    assert seen["state"] == [[5.0, 0.25]], seen
