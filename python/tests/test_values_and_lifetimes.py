"""Values a script cannot give and lifetimes it must respect: settings that are
not finite, not positive where they must be, outside their range or misspelled;
parts too large or too small to print; geometry that is not finite; argument
types; the preferences a Python process leaves behind; disposal while a slicer
lives; the release notice.

The Python cases run in one child interpreter (scratch HOME) that reports what
it saw as JSON; the command-line cases run `python -m zizadovi`."""
import json
import os
import pathlib
import re
import ssl
import subprocess
import textwrap
import threading
import http.server

import pytest

from conftest import VENV_PYTHON
from test_application import run_case, run_cases, scratch_env

CASES = textwrap.dedent(
    r"""
    import math, time, warnings
    import numpy as np
    import zizadovi.modeler as m
    R = {}

    def outcome(call):
        try:
            call()
            return None
        except Exception as e:
            return [type(e).__name__, str(e.args[0]) if e.args else str(e)]

    # ---- geometry ----
    pts = np.array([[0, 0, 0], [10, 0, 0], [0, 10, 0], [0, 0, 10]], np.float32)
    tris = np.array([[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]], np.uint32)
    bad = pts.copy()
    bad[3, 2] = np.nan
    nan_matrix = np.eye(4, dtype=np.float32)
    nan_matrix[0, 3] = np.nan
    R['geometry'] = {
        'nan_vertex': outcome(lambda: m.polyhedron(bad, tris)),
        'nan_matrix': outcome(lambda: nan_matrix @ m.cube(1)),
        'nan_matrix_mul': outcome(lambda: nan_matrix * m.cube(1)),
        'cube_nan': outcome(lambda: m.cube(float('nan'))),
        'cube_inf': outcome(lambda: m.cube(float('inf'), 1, 1)),
        'cube_neg': outcome(lambda: m.cube(-1)),
        'cube_1e40': outcome(lambda: m.cube(1e40)),
        'cube_array_nan': outcome(lambda: m.cube(np.float32([1, np.nan, 1]))),
        'sphere_neg': outcome(lambda: m.sphere(-1)),
        'sphere_nan': outcome(lambda: m.sphere(float('nan'))),
        'cone_neg': outcome(lambda: m.cone(-1, -1, -1)),
        'cylinder_nan': outcome(lambda: m.cylinder(1, float('nan'))),
        'poly_2_32': outcome(lambda: m.polyhedron(pts, np.array([[0, 1, 2 ** 32]], np.int64))),
        'poly_neg': outcome(lambda: m.polyhedron(pts, np.array([[0, 1, -1]], np.int64))),
        'poly_4': outcome(lambda: m.polyhedron(pts, np.array([[0, 1, 4]], np.uint32))),
        'poly_u64': outcome(lambda: m.polyhedron(pts, np.array([[0, 1, 2 ** 64 - 1]], np.uint64))),
        'poly_float': outcome(lambda: m.polyhedron(pts, tris.astype(np.float64) + 0.5)),
        'poly_float_nan': outcome(lambda: m.polyhedron(pts, np.array([[0, 1, np.nan]]))),
        'poly_float_whole': outcome(lambda: m.polyhedron(pts, tris.astype(np.float64))),
        'poly_object': outcome(lambda: m.polyhedron(pts, np.array([[0, 1, None]], dtype=object))),
        'poly_object_points': outcome(lambda: m.polyhedron(
            np.array([[0, 0, None], [1, 0, 0], [0, 1, 0]], dtype=object), tris[:1, :] * 0 + [[0, 1, 2]])),
        'poly_list_ok': outcome(lambda: m.polyhedron(pts, tris.tolist())),
        'zero_sizes_ok': [outcome(lambda: m.cube(0, 1, 1)), outcome(lambda: m.sphere(0))],
        'cube_none': outcome(lambda: m.cube(None)),
        'union_1': outcome(lambda: m.union(m.cube(1), 1)),
        'intersection_none': outcome(lambda: m.intersection(None)),
        'difference_text': outcome(lambda: m.difference(m.cube(1), m.cube(2), 'a')),
    }

    # ---- settings ----
    app = s.Application()
    f = s.FilamentSlicer(app)
    st = lambda name: t.setting_state(f, name)
    take()
    nozzle = st('nozzle_diameter_mm_0')['value']
    R['nozzle'] = [outcome(lambda v=v: f.set_setting_value('nozzle_diameter_mm_0', v)) for v in (0.0, -0.4, 0)]
    R['nozzle_kept'] = st('nozzle_diameter_mm_0')['value'] == nozzle
    typo = _err(lambda: f.set_setting_value('z_layer_hieght_mm', 0.2))
    R['typo'] = [type(typo).__name__, typo.args[0], isinstance(typo, KeyError)]
    R['unknown_far'] = outcome(lambda: f.set_setting_value('qqqqqqqqqqqqqqqq', 1))
    R['layer'] = {repr(v): outcome(lambda v=v: f.set_setting_value('z_layer_height_mm', v))
                  for v in (float('nan'), float('inf'), 0.0, -0.2)}
    R['xy_zero'] = outcome(lambda: f.set_setting_value('xy_mm_per_int', 0.0))
    R['per_layer_zero'] = outcome(lambda: f.set_setting_value('z_layer_height_mm', {0.0: 0.2, 5.0: 0.0}))
    R['per_layer_nan_z'] = outcome(lambda: f.set_setting_value('infill_percentage_0', {float('nan'): 20.0}))
    R['int_nan'] = outcome(lambda: f.set_setting_value('num_shells_0', float('nan')))

    def warned(name, value):
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter('always')
            f.set_setting_value(name, value)
        return [[w.category.__name__, str(w.message)] for w in seen] + [st(name)['value']]

    R['clamped'] = {
        'layer_tiny': warned('z_layer_height_mm', 1e-6),
        'infill_1000': warned('infill_percentage_0', 1000.0),
        'shells_neg': warned('num_shells_0', -3),
        'in_range': warned('z_layer_height_mm', 0.2),
    }
    with warnings.catch_warnings():
        warnings.simplefilter('error')
        before = st('z_layer_height_mm')['value']
        R['warning_as_error'] = [outcome(lambda: f.set_setting_value('z_layer_height_mm', 99.0)),
                                 st('z_layer_height_mm')['value'] == before]
    take()

    # ---- answers ----
    b = s.Brush(m.cube(10), 0)
    R['run_empty_name'] = outcome(lambda: f.run([b], ''))
    R['run_empty_path'] = outcome(lambda: f.run([b], pathlib_empty))  if False else None
    R['tiny'] = f.run([s.Brush(m.cube(0.001), 0)], 'tiny.gcode')
    R['pillar'] = f.run([s.Brush(m.cube(0.01, 0.01, 5), 0)], 'pillar.gcode')
    take()
    R['giant'] = {}
    for name, shape in (('x', m.cube(1e6, 10, 10)), ('z', m.cube(10, 10, 1e6)), ('xy', m.cube(1e5, 1e5, 10))):
        start = time.monotonic()
        e = _err(lambda: f.run([s.Brush(shape, 0)], 'giant.gcode'))
        R['giant'][name] = [type(e).__name__, str(e), isinstance(e, s.Fatal), time.monotonic() - start]
    R['giant_file'] = os.path.exists('giant.gcode')
    nope = s.Brush(m.cube(10), 0)
    nope.set_setting_value('infil_percentage', 20.0)
    e = _err(lambda: f.run([nope], 'nope.gcode'))
    R['brush_typo'] = [type(e).__name__, e.args[0]]
    take()

    # ---- lifetime ----
    e = _err(s.Application.dispose)
    R['dispose_live'] = [type(e).__name__, str(e), isinstance(e, s.Fatal)]
    f.set_setting_value('z_layer_height_mm', 0.3)
    R['slicer_still_works'] = st('z_layer_height_mm')['value']
    R['app_still_works'] = s.Application.get_assets_dir() != ''
    del f
    s.Application.dispose()
    R['disposed'] = s.Application.get_assets_dir() == ''
    report(**R)
    """
).replace("    R['run_empty_path'] = outcome(lambda: f.run([b], pathlib_empty))  if False else None\n", "")


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    return run_cases(tmp_path_factory.mktemp("values"), CASES)


def test_geometry_that_is_not_finite_or_negative_is_refused(seen):
    g = seen["geometry"]
    for key in ("nan_vertex", "nan_matrix", "nan_matrix_mul", "cube_nan", "cube_inf", "cube_neg", "cube_1e40",
                "cube_array_nan", "sphere_neg", "sphere_nan", "cone_neg", "cylinder_nan", "poly_object_points"):
        assert g[key] is not None and g[key][0] == "ValueError", (key, g[key])
    assert g["nan_vertex"][1] == "[polyhedron] (first arg) point 3 is not finite"
    assert g["cube_neg"][1] == "[cube] size_x must not be negative, not -1"
    assert g["sphere_neg"][1] == "[sphere] radius must not be negative, not -1"
    assert g["cube_1e40"][1] == "[cube] size_x must be a finite number, not inf"
    assert "[NumPy2Cadmo_4x4m]" in g["nan_matrix"][1] and "not finite" in g["nan_matrix"][1]
    # Sizes of 0 stay as they were: a flat box, a sphere of radius 0.
    assert g["zero_sizes_ok"] == [None, None]


def test_polyhedron_indices_must_name_points(seen):
    g = seen["geometry"]
    for key in ("poly_2_32", "poly_neg", "poly_4", "poly_u64"):
        assert g[key] == ["ValueError", "[polyhedron] (second arg) triangle index out of range"], key
    for key in ("poly_float", "poly_float_nan"):
        assert g[key] == ["ValueError", "[polyhedron] (second arg) triangle indices must be whole numbers"], key
    assert g["poly_object"] == ["TypeError", "[polyhedron] (second arg) triangles must be an array of integers"]
    # Whole numbers in a float array still name points.
    assert g["poly_float_whole"] is None
    assert g["poly_list_ok"] is None


def test_wrong_argument_types_are_type_errors_naming_the_argument(seen):
    g = seen["geometry"]
    assert g["cube_none"][0] == "TypeError" and "size" in g["cube_none"][1]
    assert g["union_1"] == ["TypeError", "[union] argument 2 must be a Shape, not int"]
    assert g["intersection_none"] == ["TypeError", "[intersection] argument 1 must be a Shape, not NoneType"]
    assert g["difference_text"] == ["TypeError", "[difference] argument 3 must be a Shape, not str"]


def test_a_nozzle_of_zero_is_refused_at_once(seen):
    for e in seen["nozzle"]:
        assert e[0] == "ValueError"
    assert seen["nozzle"][0][1] == ("[set_setting_value] setting 'nozzle_diameter_mm_0' must be above 0, not 0 "
                                    "(its minimum is 0.001)")
    assert seen["nozzle_kept"]
    assert seen["xy_zero"][0] == "ValueError" and "'xy_mm_per_int' must be above 0" in seen["xy_zero"][1]


def test_a_misspelled_name_is_a_key_error_naming_the_nearest(seen):
    kind, text, is_key_error = seen["typo"]
    assert kind == "KeyError" and is_key_error
    assert text.startswith("[set_setting_value] unknown setting 'z_layer_hieght_mm'; did you mean "
                           "'z_layer_height_mm'"), text
    assert seen["unknown_far"] == ["KeyError", "[set_setting_value] unknown setting 'qqqqqqqqqqqqqqqq'"]
    # A brush's misspelled setting is found where the brush is used.
    assert seen["brush_typo"][0] == "KeyError"
    assert ("brush 0: unknown setting 'infil_percentage'; did you mean 'infill_percentage'"
            in seen["brush_typo"][1]), seen["brush_typo"]


def test_layer_heights_that_are_not_finite_or_not_positive_are_refused(seen):
    layer = seen["layer"]
    assert layer["nan"] == ["ValueError", "[set_setting_value] setting 'z_layer_height_mm' must be a finite "
                                          "number, not nan"]
    assert layer["inf"][0] == "ValueError"
    # Zero and below: refused, and the text names the smallest height taken.
    for v in ("0.0", "-0.2"):
        assert layer[v][0] == "ValueError" and "(its minimum is 0.005)" in layer[v][1], layer[v]
    assert seen["per_layer_zero"][0] == "ValueError"
    assert seen["per_layer_nan_z"][0] == "ValueError"
    assert seen["int_nan"] == ["ValueError", "[set_setting_value] setting 'num_shells_0' must be a finite "
                                             "number, not nan"]


def test_values_outside_the_range_are_clamped_with_a_warning_naming_the_bound(seen):
    c = seen["clamped"]
    assert c["layer_tiny"] == [["UserWarning", "[set_setting_value] setting 'z_layer_height_mm': 1e-06 is below "
                                               "the minimum 0.005, which is used"], pytest.approx(0.005)]
    assert c["infill_1000"][0] == ["UserWarning", "[set_setting_value] setting 'infill_percentage_0': 1000 is "
                                                  "above the maximum 100, which is used"]
    assert c["infill_1000"][1] == pytest.approx(100)
    assert c["shells_neg"][0][1].startswith("[set_setting_value] setting 'num_shells_0': -3 is below the minimum 0")
    assert c["shells_neg"][1] == 0
    assert c["in_range"] == [pytest.approx(0.2)]
    # A warning made an error stores nothing.
    assert seen["warning_as_error"][0][0] == "UserWarning" and seen["warning_as_error"][1]


def test_run_refuses_an_empty_file_name_and_names_a_part_too_small(seen):
    assert seen["run_empty_name"] == ["ValueError", "[run] saveFilename must not be empty."]
    assert seen["tiny"] == "Nothing to print: the part is smaller than the nozzle"
    assert seen["pillar"] == "Nothing to print: the part is smaller than the nozzle"


def test_giant_parts_are_refused_before_the_plan(seen):
    for axis, (kind, text, fatal, seconds) in seen["giant"].items():
        assert kind == "Fatal" and fatal, (axis, text)
        assert "more than a print may span" in text and "times the bed's" in text, text
    # The box is measured on a coarse grid: about 1e6 mm.
    assert re.match(r"\[FilamentSlicer\] the part spans 1(\.\d+)?e\+06 mm in x", seen["giant"]["x"][1])
    assert re.match(r"\[FilamentSlicer\] the part spans 1(\.\d+)?e\+06 mm in z", seen["giant"]["z"][1])
    assert not seen["giant_file"]


def test_dispose_is_refused_while_a_slicer_lives(seen):
    assert seen["dispose_live"] == ["Fatal", "[Application] a slicer is still alive", True]
    assert seen["slicer_still_works"] == pytest.approx(0.3)
    assert seen["app_still_works"] and seen["disposed"]


# ---- preferences ----

# As a run of the application writes them (the view's and the slicer's lines
# last), with a key of nobody's among them.
PREFERENCES = ("selected_language en\nallow_io_os 0\nmy_own_key 42\nuse_plugins 0\nsync_tooltips 1\n"
               "last_used_printers GenericDual,Generic\nselected_profile 1\nselected_material 2\n"
               "ui_font_size 15.000000\n")


@pytest.mark.parametrize("with_slicer", [False, True])
def test_a_python_process_keeps_the_chosen_printer_profile_and_material(tmp_path, with_slicer):
    folder = tmp_path / "home" / ".config" / "Korvan"
    folder.mkdir(parents=True)
    path = folder / "korvan_settings.txt"
    path.write_text(PREFERENCES)
    [seen] = run_case(
        tmp_path,
        """
        app = s.Application()
        if %s:
            f = s.FilamentSlicer(app)
            printer = t.setting_state(f, 'printer')['value']
            del f
        s.Application.dispose()
        report(done=True)
        """ % with_slicer,
    )
    assert seen["done"]
    assert path.read_text() == PREFERENCES


# ---- the command line: Lua scripts and settings files ----

def run_module(tmp_path, *args, **env):
    return subprocess.run([str(VENV_PYTHON), "-m", "zizadovi", *args], cwd=tmp_path,
                          env=scratch_env(tmp_path, **env), capture_output=True, text=True, timeout=120)


def test_a_nozzle_of_zero_from_lua_is_refused_with_its_line(tmp_path):
    script = tmp_path / "scene.lua"
    script.write_text("set_service('FilamentSlicer')\nset_setting_value('nozzle_diameter_mm_0', 0)\n"
                      "emit(cube(v(10, 10, 10, 0)), 0)\nrun_service('out.gcode')\n")
    r = run_module(tmp_path, "--service", str(script))
    out = r.stdout + r.stderr
    assert r.returncode == 1, out
    assert ("scene.lua, line 2:\n[set_setting_value] setting 'nozzle_diameter_mm_0' must be above 0, not 0 "
            "(its minimum is 0.001)\n") in out, out
    assert not (tmp_path / "out.gcode").exists()
    # A clamp is a warning and the script goes on.
    script.write_text("set_service('FilamentSlicer')\nset_setting_value('z_layer_height_mm', 0.000001)\n"
                      "print('went on')\nemit(cube(v(10, 10, 10, 0)), 0)\n")
    r = run_module(tmp_path, "--service", str(script))
    out = r.stdout + r.stderr
    assert r.returncode == 0, out
    assert "[set_setting_value] setting 'z_layer_height_mm': 1e-06 is below the minimum 0.005, which is used" in out
    assert "went on" in out


@pytest.mark.parametrize("kind", ["xml", "lua"])
def test_a_nozzle_of_zero_from_a_settings_file_is_refused(tmp_path, kind):
    if kind == "xml":
        (tmp_path / "s.xml").write_text('<settings>\n  <printer value="Generic"/>\n'
                                        '  <nozzle_diameter_mm_0 value="0"/>\n</settings>\n')
    else:
        (tmp_path / "s.lua").write_text('printer = "Generic"\nnozzle_diameter_mm_0 = 0\n')
    script = tmp_path / "job.lua"
    script.write_text(f"emit(cube(v(10, 10, 10, 0)), 0)\nload_settings('s.{kind}')\nrun_service('out.gcode')\n")
    r = run_module(tmp_path, "--service", str(script))
    out = r.stdout + r.stderr
    assert r.returncode == 1, out
    assert "setting 'nozzle_diameter_mm_0' must be above 0" in out, out
    where = "s.xml:3: [settings]" if kind == "xml" else "s.lua:2: [settings]"
    assert where in out, out
    assert not (tmp_path / "out.gcode").exists()


# ---- the release notice ----

def make_certificates(folder):
    """A certificate authority and a certificate for 127.0.0.1 it signed."""
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True, timeout=60)

    (folder / "ext.cnf").write_text("subjectAltName=IP:127.0.0.1\n")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=test authority")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "host.key", "-out", "host.csr", "-subj",
            "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", "host.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
            "host.pem", "-days", "2", "-extfile", "ext.cnf")


class StampHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        body = b"Dec 31 2099 23:59:59"
        self.server.requests.append(self.path)
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def log_message(self, *args):
        pass


@pytest.fixture
def web_host(tmp_path):
    certs = tmp_path / "certs"
    certs.mkdir()
    make_certificates(certs)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), StampHandler)
    server.requests = []
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(str(certs / "host.pem"), str(certs / "host.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server, {"ZIZADOVI_WEB_HOST": "127.0.0.1:%d" % server.server_address[1],
                   "SSL_CERT_FILE": str(certs / "ca.pem")}
    server.shutdown()
    server.server_close()


NOTICE = "<< New version available, please visit https://%s/download/ >>"


def test_the_release_notice_on_the_command_line_but_not_in_service_mode(tmp_path, web_host):
    server, env = web_host
    notice = NOTICE % env["ZIZADOVI_WEB_HOST"]
    script = tmp_path / "scene.lua"
    script.write_text("emit(sphere(1), 1)\n")
    r = run_module(tmp_path, str(script), **env)
    assert r.returncode == 0, r.stdout + r.stderr
    assert r.stderr.count(notice) == 1, r.stderr
    assert "[Updater] remote timestamp 2099-12-31 23:59:59" in r.stderr
    assert notice not in r.stdout
    asked = len(server.requests)
    assert asked == 1
    r = run_module(tmp_path, "--service", str(script), **env)
    assert r.returncode == 0, r.stdout + r.stderr
    assert notice not in r.stdout + r.stderr and "[Updater]" not in r.stdout + r.stderr


def test_the_release_notice_in_python_on_standard_error_once(tmp_path, web_host):
    server, env = web_host
    notice = NOTICE % env["ZIZADOVI_WEB_HOST"]
    [seen] = run_case(
        tmp_path,
        """
        import time
        app = s.Application()
        take()
        # The check runs beside the script; a bound call shows its report.
        end = time.monotonic() + 60
        streams = {"out": "", "err": ""}
        while time.monotonic() < end and "New version" not in streams["err"]:
            s.Application()
            got = take()
            streams = {k: streams[k] + got[k] for k in streams}
            time.sleep(0.05)
        f = s.FilamentSlicer(app)
        del f
        s.Application.dispose()
        got = take()
        streams = {k: streams[k] + got[k] for k in streams}
        report(**streams)
        """,
        **env,
    )
    assert seen["err"].count(notice) == 1, seen
    assert notice not in seen["out"]


def test_no_web_host_no_release_report(tmp_path):
    script = tmp_path / "scene.lua"
    script.write_text("emit(sphere(1), 1)\n")
    r = run_module(tmp_path, str(script))
    assert r.returncode == 0, r.stdout + r.stderr
    assert "[Updater]" not in r.stdout + r.stderr


def test_a_settings_file_refused_at_its_third_line_changes_no_setting(tmp_path):
    (tmp_path / "bad.lua").write_text('printer = "Generic"\nprint_speed_mm_per_sec = 49\nz_layer_height_mm = 0/0\n')
    script = tmp_path / "scene.lua"
    script.write_text("set_service('FilamentSlicer')\nlocal ok, e = pcall(load_settings, 'bad.lua')\n"
                      "assert(not ok)\nprint(e)\nemit(cube(v(10, 10, 10, 0)), 0)\nrun_service('out.gcode')\n")
    r = run_module(tmp_path, "--service", str(script))
    out = r.stdout + r.stderr
    assert r.returncode == 0, out
    assert "bad.lua:3: [settings] setting 'z_layer_height_mm' must be a finite number, not nan" in out, out
    # Neither the printer nor the speed the file gave before its third line.
    gcode = (tmp_path / "out.gcode").read_text()
    assert gcode.startswith("; Ultimaker2,"), gcode[:200]
    assert "\n; print_speed_mm_per_sec : \t50\n" in gcode
