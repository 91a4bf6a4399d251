"""G-code a printer can run safely, from FilamentSlicer.run: a spiralized wall
starts at the first layer's height, thin paths never outrun the printer's
speeds and the time estimate follows the written feedrates, a print larger
than the bed is refused (or written with a warning when the setting allows
it) and the caller is warned, alternating brushes never leave the bed empty, a
wall one nozzle wide leaves nothing in the air, both slicers give one object
the same layers, thumbnails show the part, and the safety checker passes on
every bundled printer and profile for a small set of parts.

Each group of cases runs in a child interpreter with a scratch HOME (the
application opens the process's one OpenGL context) and reports JSON."""
import base64
import os
import math
import pathlib
import re
import shutil
import struct
import zlib

import pytest

from conftest import PYTHON_DIR, REPO
from gcode_safety import GCodeFile, check, estimated_time
from test_application import run_case

PRINTERS = REPO / "data" / "korvan-printers" / "fff"

# Shapes shared by the children: boxes from two corners, a gear, a bowl and a
# T-shape whose arm needs support.
SHAPES = """
import math, warnings
import numpy as np
import zizadovi.modeler as m

def box(x0, y0, z0, x1, y1, z1):
    v = np.float32([[x, y, z] for z in (z0, z1) for y in (y0, y1) for x in (x0, x1)])
    t = np.uint32([[0, 2, 1], [1, 2, 3], [4, 5, 6], [5, 7, 6], [0, 1, 4], [1, 5, 4],
                   [2, 6, 3], [3, 6, 7], [0, 4, 2], [2, 4, 6], [1, 3, 5], [3, 7, 5]])
    return m.polyhedron(v, t)

def moved(x, y, z, shape):
    return np.array([[1, 0, 0, x], [0, 1, 0, y], [0, 0, 1, z], [0, 0, 0, 1]], np.float32) @ shape

def turned(angle, shape):
    c, s_ = math.cos(angle), math.sin(angle)
    return np.array([[c, -s_, 0, 0], [s_, c, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]], np.float32) @ shape

def gear():
    teeth = [turned(2 * math.pi * k / 12, box(5.5, -0.8, 0, 8, 0.8, 3)) for k in range(12)]
    return m.difference(m.union(m.cylinder(6, 3), *teeth), moved(0, 0, -1, m.cylinder(1.5, 5)))

def bowl():
    return m.difference(moved(0, 0, 8, m.sphere(8)), moved(0, 0, 8, m.sphere(6.5)), box(-9, -9, 8, 9, 9, 17))

def t_shape():
    return m.union(box(5, 0, 0, 10, 5, 6), box(0, 0, 6, 15, 5, 7))

PARTS = {'cube': lambda: box(0, 0, 0, 10, 10, 4), 'thin wall': lambda: box(0, 0, 0, 20, 0.8, 3),
         'gear': gear, 'bowl': bowl, 'T-shape': t_shape}

def slicer(printer='Generic'):
    f = s.FilamentSlicer(app)
    f.set_setting_value('printer', printer)
    f.set_setting_value('z_layer_height_mm', 0.2)
    f.set_setting_value('infill_percentage_0', 20.0)
    f.set_setting_value('num_shells_0', 2)
    return f

def run(f, shapes, name):
    brushes = [s.Brush(shape, k) for k, shape in enumerate(shapes)]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter('always')
        result = f.run(brushes, name)
    return {'result': result, 'path': os.path.abspath(name), 'written': os.path.exists(name),
            'warnings': [[w.category.__name__, str(w.message)] for w in caught]}

app = s.Application()
"""


def gcode(path):
    return GCodeFile(path)


def layer_heights(g):
    """The heights of the layers that extrude, in print order."""
    heights = {}
    for mv in g.moves:
        if mv.extruding:
            heights.setdefault(mv.layer, set()).add(round(mv.end[2], 3))
    return [max(heights[k]) for k in sorted(heights)]


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    folder = tmp_path_factory.mktemp("gcode_safety")
    [report] = run_case(
        folder,
        SHAPES
        + """
R = {}
f = slicer()
take()
# A spiralized wall (auto_spiralize is on by default).
R['wall'] = run(f, [box(0, 0, 0, 30, 0.8, 10)], 'wall.gcode')
# A cube minus a sphere on its top face: thin paths everywhere.
R['carved'] = run(f, [m.difference(box(0, 0, 0, 20, 20, 20), moved(10, 10, 20, m.sphere(12)))], 'carved.gcode')
# Larger than the bed: refused, then allowed by the setting; a part that fits.
R['large'] = run(f, [box(0, 0, 0, 300, 300, 10)], 'large.gcode')
f.set_setting_value('allow_print_beyond_bed', True)
R['large_allowed'] = run(f, [box(0, 0, 0, 300, 300, 1)], 'large_allowed.gcode')
f.set_setting_value('allow_print_beyond_bed', False)
R['fits'] = run(f, [box(0, 0, 0, 10, 10, 1)], 'fits.gcode')
# Two brushes on one extruder, alternating.
f.set_setting_value('alternate_brushes', True)
R['alternate'] = run(f, [box(0, 0, 0, 10, 10, 2), box(12, 0, 0, 22, 10, 2)], 'alternate.gcode')
f.set_setting_value('alternate_brushes', False)
# A tube whose wall is one nozzle wide.
f.set_setting_value('process_thin_features', False)
R['tube'] = run(f, [m.difference(m.cylinder(5, 2), moved(0, 0, -1, m.cylinder(4.6, 4)))], 'tube.gcode')
# Thumbnails of a centred cube.
f.set_setting_value('export_gcode_thumbnails', True)
R['thumbnails'] = run(f, [box(-5, -5, 0, 5, 5, 5)], 'thumbnails.gcode')
f.set_setting_value('export_gcode_thumbnails', False)
# A floating object on a plan from the bed: both slicers.
floating = s.Brush(box(0, 0, 5, 10, 10, 7), 0)
plan = s.UniformSlicingPlan(0, 7, 0.2)
R['floating'] = {}
for name, algorithm in (('polygonal', 2), ('discrete', 1)):
    f.set_setting_value('slicing_algorithm', algorithm)
    contours = f.slice([floating], plan)
    layers = f.process(contours, plan)
    R['floating'][name] = {'slices': len(contours), 'filled': [k for k, sl in enumerate(contours) if sl],
                           'layers': [k for k, (paths, _) in enumerate(layers) if paths]}
f.set_setting_value('slicing_algorithm', 0)
take()
del f
s.Application.dispose()
report(**R)
""",
    )
    report["folder"] = str(folder)
    return report


def test_a_spiralized_wall_starts_at_the_first_layers_height(seen):
    wall = seen["wall"]
    assert wall["result"] == wall["path"], wall
    g = gcode(wall["path"])
    first = next(mv for mv in g.moves if mv.extruding)
    assert first.start[2] == pytest.approx(0.2, abs=0.01) and first.end[2] == pytest.approx(0.2, abs=0.01)
    assert min(mv.end[2] for mv in g.moves) >= 0.2 - 0.01
    assert check(g) == []
    # The wall is spiralized above its first layer: one continuous climb.
    assert any("spiral" in line for line in open(wall["path"]) if line.startswith("; spiral"))


def test_thin_paths_stay_within_the_printers_speeds_and_the_estimate_follows_the_written_feeds(seen):
    carved = seen["carved"]
    assert carved["result"] == carved["path"], carved
    g = gcode(carved["path"])
    # The profile's print speeds are the ceiling (mm/s).
    ceiling = max(g.setting(n) for n in ("print_speed_mm_per_sec", "perimeter_print_speed_mm_per_sec",
                                         "cover_print_speed_mm_per_sec", "first_layer_print_speed_mm_per_sec"))
    fastest = max(mv.feed for mv in g.moves if mv.extruding)
    assert fastest <= ceiling * 60.0 + 0.5
    assert check(g) == []
    assert g.header_time == pytest.approx(estimated_time(g), rel=0.01)


def test_a_print_larger_than_the_bed_is_refused_with_a_warning_unless_allowed(seen):
    large = seen["large"]
    refusal = ("Geometry exceeds bed size! The part needs 300 mm along x, 80 mm more than the bed's 220 mm. "
               "The part needs 300 mm along y, 80 mm more than the bed's 220 mm.")
    assert large["result"] == refusal
    assert not large["written"]
    assert large["warnings"] == [["UserWarning", refusal]]
    allowed = seen["large_allowed"]
    assert allowed["result"] == allowed["path"]
    assert allowed["warnings"] == [["UserWarning", refusal]]
    fits = seen["fits"]
    assert fits["result"] == fits["path"] and fits["warnings"] == []
    assert check(fits["path"]) == []


def test_alternating_brushes_on_one_extruder_start_on_the_bed(seen):
    alternate = seen["alternate"]
    assert alternate["result"] == alternate["path"], alternate
    g = gcode(alternate["path"])
    heights = layer_heights(g)
    assert heights[0] == pytest.approx(0.2, abs=0.01)
    # Every layer of the 2 mm parts is printed, one layer above the other.
    assert heights == pytest.approx([0.2 * (k + 1) for k in range(10)], abs=0.01)
    assert check(g) == []


def test_a_tube_one_nozzle_wide_prints_no_layer_over_an_empty_one(seen):
    tube = seen["tube"]
    assert tube["result"] == tube["path"], tube
    heights = layer_heights(gcode(tube["path"]))
    assert heights and heights[0] == pytest.approx(0.2, abs=0.01)
    for below, above in zip(heights, heights[1:]):
        assert above - below <= 0.2 + 0.01, heights


def test_both_slicers_give_a_floating_object_the_same_layers(seen):
    polygonal, discrete = seen["floating"]["polygonal"], seen["floating"]["discrete"]
    assert polygonal["slices"] == discrete["slices"] == 35
    assert polygonal["filled"] == discrete["filled"] == list(range(25, 35))
    assert polygonal["layers"] == discrete["layers"]


def png_pixels(data):
    """The RGB(A) pixels of an 8-bit PNG without interlacing, as rows of
    tuples."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, chunks, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks += body
        at += 12 + length
    width, height, depth, colour = header[:4]
    assert depth == 8 and colour in (2, 6)
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(chunks)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return rows


def thumbnail(path, size):
    lines = [line[2:].rstrip("\n") for line in open(path) if line.startswith("; ")]
    begin = next(i for i, text in enumerate(lines) if text.startswith(f"thumbnail begin {size}"))
    end = lines.index("thumbnail end", begin)
    return png_pixels(base64.b64decode("".join(lines[begin + 1:end])))


def test_thumbnails_show_the_part(seen):
    shot = seen["thumbnails"]
    assert shot["result"] == shot["path"], shot
    small = thumbnail(shot["path"], "32x32")
    background = small[0][0]
    colours = {p for row in small for p in row}
    assert len(colours) > 1
    assert small[16][16] != background
    large = thumbnail(shot["path"], "400x300")
    assert large[150][200] != large[0][0]


def profile_values(script):
    """The plain assignments of a profile script (its names excepted)."""
    values = {}
    for line in pathlib.Path(script).read_text().splitlines():
        code = line.split("--", 1)[0].strip()
        if "=" not in code:
            continue
        name, value = (part.strip() for part in code.split("=", 1))
        if name.startswith("name_"):
            continue
        values[name] = {"true": True, "false": False}.get(value, value)
        if isinstance(values[name], str):
            values[name] = float(value)
    return values


def test_the_checker_passes_on_every_bundled_printer_profile_and_part(tmp_path):
    combos = [(printer.name, profile.stem, profile_values(profile))
              for printer in sorted(PRINTERS.iterdir()) for profile in sorted((printer / "profiles").glob("*.lua"))]
    assert len(combos) >= 8
    reports = run_case(
        tmp_path,
        SHAPES
        + f"""
combos = {combos!r}
for printer, profile, values in combos:
    f = slicer(printer)
    for name, value in values.items():
        for key in (name, name + '_0'):
            try:
                f.set_setting_value(key, value)
                break
            except Exception:
                pass
    f.set_setting_value('gen_supports', True)
    for part, make in PARTS.items():
        name = f'{{printer}}_{{profile}}_{{part}}.gcode'.replace(' ', '_')
        out = run(f, [make()], name)
        report(printer=printer, profile=profile, part=part, **out)
    del f
    take()
s.Application.dispose()
""",
    )
    assert len(reports) == len(combos) * 5
    failures = []
    for r in reports:
        label = f"{r['printer']} / {r['profile']} / {r['part']}"
        if r["result"] != r["path"] or r["warnings"]:
            failures.append(f"{label}: {r['result']} {r['warnings']}")
            continue
        problems = check(r["path"])
        if problems:
            failures.append(f"{label}: {problems[:3]}")
    assert failures == []


def test_the_checker_finds_each_kind_of_fault(tmp_path):
    settings = ["; z_layer_height_mm : \t0.2", "; print_speed_mm_per_sec : \t50",
                "; travel_speed_mm_per_sec : \t150", "; bed_size_x_mm : \t200", "; bed_size_y_mm : \t200"]
    good = ["; layer 0, z = 0.200", "G0 F9000 X10 Y10 Z0.2", "G1 F1200 X20 Y10 E1", "; layer 1, z = 0.400",
            "G0 Z0.4", "G1 X10 Y10 E2"]
    cases = {
        None: good,
        "below the first layer": good[:1] + ["G0 F9000 X10 Y10 Z0.0"] + good[2:],
        "not at the first layer": good[:2] + ["G1 F1200 X20 Y10 Z0.3 E1"] + good[3:],
        "below the layer printed before": good + ["; layer 2, z = 0.600", "G1 X20 Y10 Z0.3 E3"],
        "beyond the printer": good[:5] + ["G1 F3100 X10 Y10 E2"],
        "beyond the travel speed": good[:1] + ["G0 F9100 X10 Y10 Z0.2"] + good[2:],
        "off the": good[:5] + ["G1 X210 Y10 E2"],
        "not finite": good[:5] + ["G1 X10 Y10 Enan"],
    }
    for fault, body in cases.items():
        path = tmp_path / "case.gcode"
        path.write_text("\n".join(["G28", "G0 Z0.3 X5 Y5", "G1 X100 E5", "G92 E0"] + settings + body) + "\n")
        problems = check(str(path))
        if fault is None:
            assert problems == []
        else:
            assert any(fault in p for p in problems), (fault, problems)
    path.write_text("\n".join(settings + good) + "\n")
    g = GCodeFile(str(path))
    # The travel from the origin at 9000 mm/min, then 10 mm twice at 1200.
    assert estimated_time(g) == pytest.approx(200 ** 0.5 / 150 + 0.5 + 0.5, abs=0.001)


def printer_copy(assets, source, name, printer_lua=None, features=""):
    """A copy of the bundled printer 'source' named 'name' in the asset folder
    'assets' (which holds a copy of the bundled printers), its printer.lua
    changed by printer_lua(text) and 'features' appended to its features.lua."""
    folder = assets / "korvan-printers" / "fff" / name
    shutil.copytree(assets / "korvan-printers" / "fff" / source, folder)
    if printer_lua is not None:
        (folder / "printer.lua").write_text(printer_lua((folder / "printer.lua").read_text()))
    if features:
        (folder / "features.lua").write_text((folder / "features.lua").read_text() + features)
    return folder


def bundled_assets(tmp_path):
    assets = tmp_path / "assets"
    shutil.copytree(PYTHON_DIR / "zizadovi" / "data" / "korvan-printers", assets / "korvan-printers")
    return assets


def raising_in(callback):
    """printer.lua with error() as the first statement of 'callback'; returns
    the change and a function giving the line of that statement."""
    def change(text):
        head, rest = re.split(r"(?m)^(?=function " + callback + r"\()", text, maxsplit=1)
        signature, body = rest.split("\n", 1)
        return head + signature + "\n  error('boom in " + callback + "')\n" + body
    return change


def error_line(path, callback):
    lines = pathlib.Path(path).read_text().splitlines()
    return lines.index("  error('boom in " + callback + "')") + 1


def test_a_printer_callback_that_fails_fails_the_run_on_every_bundled_printer(tmp_path):
    """Raising in header, layer_start and footer (and, on every bundled
    printer, in layer_start): the run returns the error naming the callback
    and printer.lua with its line, no file is written and an earlier output
    stays as it was."""
    assets = bundled_assets(tmp_path)
    cases = [("Generic", "header"), ("Generic", "layer_start"), ("Generic", "footer")]
    cases += [(p.name, "layer_start") for p in sorted(PRINTERS.iterdir()) if p.name != "Generic"]
    names = []
    for source, callback in cases:
        name = f"{source}Fails{callback.title().replace('_', '')}"
        folder = printer_copy(assets, source, name, raising_in(callback))
        names.append((name, callback, error_line(folder / "printer.lua", callback)))
        (tmp_path / f"{name}.gcode").write_text("earlier output\n")
    reports = run_case(
        tmp_path,
        SHAPES.replace("app = s.Application()\n", "")
        + f"""
app = s.Application(root_asset_dir={str(assets)!r})
for name, callback, line in {names!r}:
    f = slicer(name)
    out = run(f, [box(0, 0, 0, 10, 10, 1)], name + '.gcode')
    report(name=name, callback=callback, line=line, **out)
    del f
    take()
s.Application.dispose()
""",
    )
    assert len(reports) == len(cases)
    for r in reports:
        assert r["result"] != r["path"], r
        assert r["result"].startswith(f"[GCode] error in function '{r['callback']}' on file 'printer.lua': "), r
        assert r["result"].endswith(f"printer.lua:{r['line']}: boom in {r['callback']}"), r
        assert (tmp_path / f"{r['name']}.gcode").read_text() == "earlier output\n", r
        assert not list(tmp_path.glob(f"{r['name']}.gcode?*")), r



def test_a_failure_as_the_writer_begins_is_what_run_returns_and_is_printed_once(tmp_path):
    """select_extruder raising, set_extruder_temperature raising where the
    writer begins a two-extruder print, set_mixing_ratios missing while
    extruder_mix_count_0 is 2, and (for comparison) layer_start raising: the
    run returns the callback's name, file, line and message (for the missing
    one the setting that needs it), and the report holds that text once."""
    assets = bundled_assets(tmp_path)
    cases = []
    for source, callback, mix in [("Generic", "select_extruder", 1), ("GenericDual", "set_extruder_temperature", 1),
                                  ("Generic", "layer_start", 1)]:
        name = f"{source}Fails{callback.title().replace('_', '')}"
        folder = printer_copy(assets, source, name, raising_in(callback))
        line = error_line(folder / "printer.lua", callback)
        cases.append((name, mix, f"[GCode] error in function '{callback}' on file 'printer.lua': ",
                      f"printer.lua:{line}: boom in {callback}"))
    printer_copy(assets, "Generic", "GenericMixing")
    cases.append(("GenericMixing", 2, "[GCode] printer profile lua function 'set_mixing_ratios' does not exist! "
                  "The setting 'extruder_mix_count_0' (2) needs it.", ""))
    reports = run_case(
        tmp_path,
        SHAPES.replace("app = s.Application()\n", "")
        + f"""
app = s.Application(root_asset_dir={str(assets)!r})
for name, mix, _, _ in {cases!r}:
    f = slicer(name)
    f.set_setting_value('extruder_mix_count_0', mix)
    f.set_setting_value('extruder_1', 1)
    take()
    out = run(f, [box(0, 0, 0, 10, 10, 1), box(20, 0, 0, 30, 10, 1)], name + '.gcode')
    report(**out, **take())
    del f
s.Application.dispose()
""",
    )
    assert len(reports) == len(cases)
    for (name, _, start, end), r in zip(cases, reports):
        assert r["result"].startswith(start) and r["result"].endswith(end), (name, r["result"])
        assert not r["written"], name
        said = r["out"] + r["err"] + "".join(text for _, text in r["warnings"])
        assert said.count(start) == 1, (name, said[-3000:])
        if end:
            assert said.count(end) == 1, (name, said[-3000:])


def test_a_print_allowed_beyond_the_bed_is_told_once(tmp_path):
    """The bed is checked at the start and again at saving: a print allowed
    beyond it is written, and Python is told once, by its warning alone (the
    run does not print it as well)."""
    [r] = run_case(
        tmp_path,
        SHAPES
        + """
f = slicer()
f.set_setting_value('allow_print_beyond_bed', True)
take()
out = run(f, [box(0, 0, 0, 300, 300, 1)], 'large.gcode')
report(**out, **take())
del f
s.Application.dispose()
""",
    )
    assert r["result"] == r["path"], r["result"]
    [(kind, text)] = r["warnings"]
    assert kind == "UserWarning" and text.startswith("Geometry exceeds bed size! The part needs 300 mm along x"), text
    assert (r["out"] + r["err"]).count("Geometry exceeds bed size!") == 0, r["out"] + r["err"]


def test_a_pipe_output_with_a_broken_temporary_folder_returns_why(tmp_path):
    """A FIFO output needs the temporary folder for the body: with TMPDIR
    naming a missing folder the run returns that folder and the cause."""
    missing = tmp_path / "no-such-folder"
    os.mkfifo(tmp_path / "printer.pipe")
    [r] = run_case(
        tmp_path,
        SHAPES
        + """
f = slicer()
take()
out = run(f, [box(0, 0, 0, 10, 10, 1)], 'printer.pipe')
report(**out, **take())
del f
s.Application.dispose()
""",
        TMPDIR=str(missing),
    )
    assert r["result"] == ("[GCode] cannot open a body file for 'printer.pipe' in the temporary "
                           f"folder '{missing}/' (No such file or directory)"), r["result"]
    assert (r["out"] + r["err"]).count(r["result"]) == 1, r["out"] + r["err"]


MIXING_PRINTER = """
def mixing_slicer():
    f = slicer('Mixing')
    rng = np.random.default_rng(7)
    f.set_setting_value('micro_mixing_field', rng.random((4, 4, 4, 4)).astype(np.float32), ((0, 0, 0), (10, 10, 1)))
    f.set_setting_value('gen_shield', True)
    return f
"""


def test_colour_mixing_micro_layers_never_go_below_the_first_layer(tmp_path):
    """A 10 x 10 x 1 mm cube on a three-filament mixing printer with a painted
    field: no move after the start code below the first layer's height, every
    extrusion at or above it, the layer on the bed laid in full beads, and
    the checker passes."""
    assets = bundled_assets(tmp_path)
    printer_copy(assets, "Generic", "Mixing",
                 lambda text: text + "\nfunction set_mixing_ratios(ratios)\n"
                                     "  output('M163 S0 P' .. ff(ratios[0]))\n"
                                     "  output('M163 S1 P' .. ff(ratios[1]))\n"
                                     "  output('M163 S2 P' .. ff(ratios[2]))\n"
                                     "  output('M164 S0')\nend\n",
                 "\nextruder_mix_count = 3\n")
    [r] = run_case(
        tmp_path,
        SHAPES.replace("app = s.Application()\n", "")
        + MIXING_PRINTER
        + f"""
app = s.Application(root_asset_dir={str(assets)!r})
f = mixing_slicer()
out = run(f, [box(0, 0, 0, 10, 10, 1)], 'mixing.gcode')
del f
s.Application.dispose()
report(**out)
""",
    )
    assert r["result"] == r["path"], r
    text = pathlib.Path(r["path"]).read_text()
    assert "M163 S2 P" in text
    g = gcode(r["path"])
    assert g.moves
    assert min(mv.end[2] for mv in g.moves) >= 0.2 - 0.0015
    assert min(mv.end[2] for mv in g.moves if mv.extruding) >= 0.2 - 0.0015
    # The layer on the bed is printed unmixed, in one pass at full flow: every
    # extrusion there lays a bead at least 0.3 mm wide (filament fed times its
    # section, over the length and the 0.2 mm height), at the layer's height.
    section = math.pi * (g.setting("filament_diameter_mm_0") or 1.75) ** 2 / 4.0
    bed = [mv for mv in g.moves if mv.extruding and mv.layer == 0 and mv.xy_length >= 0.1]
    assert bed and all(abs(mv.end[2] - 0.2) <= 0.0015 for mv in bed)
    widths = sorted(mv.extruded * section / (mv.xy_length * 0.2) for mv in bed)
    assert widths[0] >= 0.3, widths[:10]
    # Micro-layers above the first layer still climb through their layer.
    assert len({round(mv.end[2], 3) for mv in g.moves if mv.extruding and mv.layer == 1}) > 1
    assert check(g) == []


def test_a_lid_over_a_box_is_supported_by_wings_and_dropped_layers_are_warned_about(tmp_path):
    """Two 10 x 10 x 5 mm blocks, the upper 1 mm above the lower: with wing
    supports every one of the 50 layers prints; without supports the layers
    over the gap are not printed and a UserWarning names them."""
    [wings, bridges, bare] = run_case(
        tmp_path,
        SHAPES
        + """
def lid(f, name):
    return run(f, [box(0, 0, 0, 10, 10, 5), box(0, 0, 6, 10, 10, 10)], name)

f = slicer()
f.set_setting_value('gen_supports', True)
f.set_setting_value('support_algorithm', 1)
report(**lid(f, 'wings.gcode'))
f.set_setting_value('support_algorithm', 0)
report(**lid(f, 'bridges.gcode'))
f.set_setting_value('gen_supports', False)
report(**lid(f, 'bare.gcode'))
del f
s.Application.dispose()
""",
    )
    for supported in (wings, bridges):
        assert supported["result"] == supported["path"] and supported["warnings"] == [], supported
        g = gcode(supported["path"])
        assert len(layer_heights(g)) == 50
        assert check(g) == []
    assert bare["result"] == bare["path"], bare
    assert bare["warnings"] == [["UserWarning", "Layer 30 would be printed over the empty layer 29: "
                                                "layers 30 to 49 (20) are not printed."]]
    assert len(layer_heights(gcode(bare["path"]))) == 25


def test_the_bed_check_takes_a_part_as_high_as_the_printer_and_keeps_off_the_purge_line(tmp_path):
    """Generic is 250 mm high: a 250 mm tower slices, 250.1 mm is refused. Its
    start code draws a purge line along y = 5 from x 5 to 105: a first layer
    reaching onto it is refused like a part off the bed; one behind it prints."""
    [tall, taller, purge, behind] = run_case(
        tmp_path,
        SHAPES
        + """
f = slicer()
f.set_setting_value('z_layer_height_mm', 0.25)
report(**run(f, [box(0, 0, 0, 5, 5, 250)], 'tall.gcode'))
report(**run(f, [box(0, 0, 0, 5, 5, 250.1)], 'taller.gcode'))
f.set_setting_value('z_layer_height_mm', 0.2)
f.set_setting_value('bed_part_offset_y_mm', -101)
report(**run(f, [box(0, 0, 0, 10, 10, 1)], 'purge.gcode'))
f.set_setting_value('bed_part_offset_y_mm', -85)
report(**run(f, [box(0, 0, 0, 10, 10, 1)], 'behind.gcode'))
del f
s.Application.dispose()
""",
    )
    assert tall["result"] == tall["path"] and tall["warnings"] == [], tall
    assert max(layer_heights(gcode(tall["path"]))) == pytest.approx(250.0, abs=0.01)
    assert taller["result"] == ("Geometry exceeds bed size! The part needs 250.1 mm along z, 0.1 mm more than the "
                                "bed's 250 mm.") and not taller["written"], taller
    # Nothing leaves the bed: the cause alone, without the bed's words.
    assert purge["result"].startswith("The first layer's ") and not purge["written"], purge
    assert purge["result"].endswith(" reaches the start code's area x 4-106 mm, y 4-6 mm, drawn at z 0.3 mm."), purge
    assert purge["warnings"] == [["UserWarning", purge["result"]]]
    assert behind["result"] == behind["path"] and behind["warnings"] == [], behind
    g = gcode(behind["path"])
    assert min(mv.end[1] for mv in g.moves if mv.layer == 0 and mv.extruding) >= 6.0
    assert check(g) == []


def test_a_generic_run_declares_the_printers_own_setting_once(tmp_path):
    [r] = run_case(
        tmp_path,
        SHAPES
        + """
take()
f = slicer()
out = run(f, [box(0, 0, 0, 10, 10, 1)], 'once.gcode')
streams = take()
del f
s.Application.dispose()
report(**out, **streams)
""",
    )
    assert r["result"] == r["path"], r
    assert "already exists" not in r["out"] + r["err"], r["out"] + r["err"]
