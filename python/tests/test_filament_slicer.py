"""FilamentSlicer's stages from Python: run (brushes to a G-code file), slice,
process and save one at a time, the boxes of a set of brushes and the plan
chosen for a box; their errors, interrupts, the texture list, and the main
job python/examples/cube.py.

One child interpreter (a scratch HOME: the application opens the process's
one OpenGL context and writes the user's preferences) runs the cases and
reports what it saw as JSON."""
import os
import re
import subprocess
import textwrap

import pytest

from conftest import PYTHON_DIR, VENV_PYTHON
from test_application import run_cases, scratch_env

CASES = textwrap.dedent(
    r"""
    import signal, time
    import numpy as np
    import zizadovi.modeler as m
    R = {}

    def outcome(call):
        try:
            call()
            return None
        except BaseException as e:
            return [type(e).__name__, str(e)]

    def area(points):
        x, y = points[:, 0].astype(np.float64), points[:, 1].astype(np.float64)
        return 0.5 * abs(np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1)))

    def xy_extent(name):
        # The extent of the extruding moves: where the print lies on the bed.
        import re
        xs, ys = [], []
        with open(name) as f:
            for line in f:
                if line.startswith('G1 ') and ' E' in line:
                    mx, my = re.search(r' X([-\d.]+)', line), re.search(r' Y([-\d.]+)', line)
                    if mx and my:
                        xs.append(float(mx.group(1)))
                        ys.append(float(my.group(1)))
        return [min(xs), max(xs), min(ys), max(ys)]

    def layer_lines(name):
        with open(name) as f:
            return sum(1 for line in f if line.startswith('; layer '))

    app = s.Application()
    f = s.FilamentSlicer(app)
    take()
    cube = m.cube(20, 20, 10)
    b = s.Brush(cube, 0)

    # ---- run ----
    f.set_setting_value('z_layer_height_mm', 0.2)
    take()
    result = f.run([b], 'out.gcode')
    out = take()
    (_, _), (tmin, tmax) = f.get_processing_and_tight_boxes([b])
    plan = f.get_slicing_plan((tmin, tmax))
    mids = plan.slices.mean(axis=1)
    R['run'] = {'result': result, 'expected': os.path.abspath('out.gcode'), 'layers': layer_lines('out.gcode'),
                'slices': len(plan.slices), 'cutting': int(np.sum(mids < tmax[2])),
                'files': sorted(os.listdir('.')), 'printed_result': result in out['out'],
                'plan_class': type(plan).__name__}
    take()
    R['run_empty'] = [f.run([], 'x'), take()['out'], os.path.exists('x')]
    e = _err(lambda: f.run([b], ''))
    R['run_no_file'] = [[type(e).__name__, str(e)], sorted(os.listdir('.'))]
    take()
    # A file that cannot be opened is the processor's error: returned and printed.
    failed = f.run([b], os.path.join('no', 'such', 'folder', 'r.gcode'))
    R['run_no_folder'] = [failed, failed + '\n' in take()['out'],
                          os.path.abspath(os.path.join('no', 'such', 'folder'))]

    # ---- slice, process, save ----
    p = s.UniformSlicingPlan(0, 10, 0.2)
    c = f.slice([b], p)
    R['slice'] = {'n': len(c), 'kinds': sorted({type(x).__name__ for sl in c for x in sl}),
                  'lists': all(type(sl) is list for sl in c),
                  'closed': all(x.closed for sl in c for x in sl),
                  'brushes': sorted({x.brush for sl in c for x in sl}),
                  'scale': all(x.fp_per_int == np.float32(0.001) for sl in c for x in sl),
                  'areas': [sum(area(x.get_points()) for x in sl) for sl in c]}
    L = f.process(c, p)
    R['process'] = {'n': len(L), 'tuples': all(type(e) is tuple and len(e) == 2 for e in L),
                    'lists': all(type(e[0]) is list for e in L), 'flags': sorted({type(e[1]).__name__ for e in L}),
                    'paths': sum(len(e[0]) for e in L),
                    'kinds': sorted({type(x).__name__ for e in L for x in e[0]}),
                    'scale': all(x.fp_per_int == np.float32(0.001) for e in L for x in e[0])}
    take()
    saved = f.save(L, p, 'saved.gcode')
    R['save'] = [saved, os.path.abspath('saved.gcode'), layer_lines('saved.gcode'), 'saved.gcode_body' in os.listdir('.')]
    R['save_place'] = [xy_extent('out.gcode'), xy_extent('saved.gcode')]
    # Another iterable of entries, the spiral item None, no output file.
    R['save_none'] = f.save(iter([(e[0], None) for e in L]), p, '')
    # Contours of another scale give paths of the slicer's scale.
    c2 = [[s.Contour(x.get_points(), x.brush, 0.002) for x in sl] for sl in c]
    R['rescaled'] = sorted({bool(x.fp_per_int == np.float32(0.001)) for e in f.process(c2, p) for x in e[0]})
    take()

    # ---- a slicing error: the automatic choice restarts on the discrete slicer ----
    far = s.UniformSlicingPlan(100, 102, 0.2)
    restarted = f.slice([b], far)
    out = take()['out']
    R['restart'] = [len(restarted), sum(len(sl) for sl in restarted),
                    'All slices are empty after applying CSG operators\n' in out,
                    'Restarting with discrete slicer.' in out]
    f.set_setting_value('slicing_algorithm', 2)  # "Polygonal": no restart
    take()
    R['no_restart'] = [outcome(lambda: f.slice([b], far)), 'Restarting' in take()['out']]
    f.set_setting_value('slicing_algorithm', 0)
    take()

    # ---- two brushes, the boxes ----
    moved = np.array([[1, 0, 0, 30], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]], np.float32) @ cube
    b3 = s.Brush(moved, 3)
    c3 = f.slice([b, b3], p)
    (pmin, pmax), (tmin, tmax) = f.get_processing_and_tight_boxes([b, b3])
    R['two'] = {'brushes': sorted({x.brush for sl in c3 for x in sl}),
                'tight': [tmin.tolist(), tmax.tolist()], 'processing': [pmin.tolist(), pmax.tolist()],
                'dtypes': sorted({a.dtype.name for a in (pmin, pmax, tmin, tmax)}),
                'shapes': sorted({a.shape for a in (pmin, pmax, tmin, tmax)})}
    R['boxes_empty'] = f.get_processing_and_tight_boxes([])
    R['slice_empty'] = f.slice([], p)
    take()

    # ---- settings recorded by a brush ----
    bn = s.Brush(cube, 0)
    bn.set_setting_value('nope', 1.0)
    take()
    e = _err(lambda: f.run([bn], 'nope.gcode'))
    R['nope'] = [type(e).__name__, e.args[0], os.path.exists('nope.gcode')]
    take()

    # ---- errors ----
    R['errors'] = {
        'run_tuple': outcome(lambda: f.run((b,), 'x.gcode')),
        'slice_tuple': outcome(lambda: f.slice((b,), p)),
        'slice_none_plan': outcome(lambda: f.slice([b], None)),
        'slice_no_plan': outcome(lambda: f.slice([b], 'plan')),
        'empty_brush_run': outcome(lambda: f.run([s.Brush()], 'x.gcode')),
        'empty_brush_slice': outcome(lambda: f.slice([s.Brush()], p)),
        'empty_brush_boxes': outcome(lambda: f.get_processing_and_tight_boxes([s.Brush()])),
        'flat_slice': outcome(lambda: f.slice([s.Brush(m.cube(0, 10, 10), 0)], p)),
        'process_empty': outcome(lambda: f.process([], p)),
        'process_empty_slice': outcome(lambda: f.process([[]], p)),
        'process_not_contour': outcome(lambda: f.process([[1]], p)),
        'process_later_not_contour': outcome(lambda: f.process([c[0], [c[1][0], 'x']], p)),
        'process_tuple': outcome(lambda: f.process(tuple(c), p)),
        'process_scale': outcome(lambda: f.process(
            [c[0], [s.Contour(c[1][0].get_points(), 0, np.nextafter(np.float32(0.001), np.float32(1)))]], p)),
        'process_no_point': outcome(lambda: f.process([[s.Contour(np.zeros((0, 2)), 0, 0.001)]], p)),
        'process_no_slices': outcome(lambda: f.process(c, s.SlicingPlan(np.zeros((0, 2))))),
        'process_none_plan': outcome(lambda: f.process(c, None)),
        # Points of two slicings count from two corners.
        'process_two_slicings': outcome(lambda: f.process([c[0] + c3[0]] + c[1:], p)),
        'save_empty': outcome(lambda: f.save([], p, 'e.gcode')),
        'save_no_paths': outcome(lambda: f.save([([], False)], p, 'e.gcode')),
        'save_not_path': outcome(lambda: f.save([(L[0][0] + [3], False)], p, 'e.gcode')),
        'save_short_entry': outcome(lambda: f.save([L[0], (L[1][0],)], p, 'e.gcode')),
        'save_bad_flag': outcome(lambda: f.save([(L[0][0], 'yes')], p, 'e.gcode')),
        'save_not_iterable': outcome(lambda: f.save(3, p, 'e.gcode')),
        'save_scale': outcome(lambda: f.save(
            [L[0], ([s.Path(np.float32([[0, 0], [5, 5]]), False, 0.002)], False)], p, 'e.gcode')),
        'save_too_many': outcome(lambda: f.save(L + L[:1], p, 'e.gcode')),
        'save_no_slices': outcome(lambda: f.save(L, s.SlicingPlan(np.zeros((0, 2))), 'e.gcode')),
        'save_no_folder': outcome(lambda: f.save(L, p, os.path.join('no', 'such', 'folder', 'e.gcode'))),
        'save_two_processings': outcome(lambda: f.save([L[0], f.process(c3, p)[1]], p, 'e.gcode')),
        'plan_4': outcome(lambda: f.get_slicing_plan((np.zeros(4), np.ones(3)))),
        'plan_2d': outcome(lambda: f.get_slicing_plan((np.zeros((1, 3)), np.ones(3)))),
        'plan_one': outcome(lambda: f.get_slicing_plan((np.zeros(3),))),
        'plan_text': outcome(lambda: f.get_slicing_plan(('abc', np.ones(3)))),
        'plan_upside_down': outcome(lambda: f.get_slicing_plan((np.ones(3), np.zeros(3)))),
        'plan_nan': outcome(lambda: f.get_slicing_plan((np.zeros(3), np.float32([1, 1, np.nan])))),
        'plan_list': outcome(lambda: f.get_slicing_plan([np.zeros(3), np.ones(3)])),
        'none_app': outcome(lambda: s.FilamentSlicer(None)),
    }
    R['save_no_folder_class'] = isinstance(_err(
        lambda: f.save(L, p, os.path.join('no', 'such', 'folder', 'e.gcode'))), s.Fatal)
    R['after_errors'] = f.run([b], 'after.gcode') == os.path.abspath('after.gcode')
    take()

    # ---- an implicit whose GLSL does not compile ----
    typo = m.implicit_distance_field(
        "float distance(vec3 p){\n  return length(p) - 0.4 + undefined_thing;\n}\n", ((-0.5,) * 3, (0.5,) * 3))
    R['typo'] = {
        'run': outcome(lambda: f.run([s.Brush(typo, 0)], 'typo.gcode')),
        'slice': outcome(lambda: f.slice([s.Brush(typo, 0)], p)),
        'boxes': outcome(lambda: f.get_processing_and_tight_boxes([s.Brush(typo, 0)])),
        'written': os.path.exists('typo.gcode'),
    }
    take()

    # ---- a processing error ----
    # A cavity needs a nozzle of at least 2 micrometres.
    f.set_setting_value('gen_cavity', True)
    f.set_setting_value('nozzle_diameter_mm_0', 0.001)
    R['process_fatal'] = outcome(lambda: f.process(c, p))
    t.add_texture_probe(app)
    take()
    failed = f.run([b], 'failed.gcode')
    R['run_fails'] = [failed, failed in take()['out'], t.application_state(app)['textures']]
    f.set_setting_value('gen_cavity', False)
    f.set_setting_value('nozzle_diameter_mm_0', 0.4)
    take()

    # ---- the texture list ----
    f.run([b], 'tex.gcode')
    R['run_releases'] = ['texture probe released' in take()['out'], t.application_state(app)['textures']]
    t.add_texture_probe(app)
    take()
    f.save(L, p, 'tex.gcode')
    R['save_releases'] = ['texture probe released' in take()['out'], t.application_state(app)['textures']]
    t.add_texture_probe(app)
    f.slice([b], p)
    f.process(c, p)
    R['stages_keep'] = t.application_state(app)['textures']
    take()

    # ---- interrupts ----
    def interrupt(signum, frame):
        raise KeyboardInterrupt('alarm')

    signal.signal(signal.SIGALRM, interrupt)
    sphere = s.Brush(m.sphere(20), 0)
    fine = s.UniformSlicingPlan(-20, 20, 0.02)

    def interrupted(call):
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        start = time.monotonic()
        try:
            call()
            return ['finished', time.monotonic() - start]
        except KeyboardInterrupt as e:
            return [str(e), time.monotonic() - start]
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)

    R['interrupt_slice'] = interrupted(lambda: f.slice([sphere], fine))
    f.set_setting_value('z_layer_height_mm', 0.02)
    R['interrupt_run'] = interrupted(lambda: f.run([sphere], 'sphere.gcode'))
    f.set_setting_value('z_layer_height_mm', 0.2)
    take()
    R['after_interrupts'] = [len(f.slice([b], p)), f.run([b], 'again.gcode') == os.path.abspath('again.gcode')]
    take()

    del f
    s.Application.dispose()
    report(**R)
    """
)

@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    return run_cases(tmp_path_factory.mktemp("filament_slicer"), CASES)


def test_run_writes_one_layer_per_slice_that_cuts_the_solid(seen):
    run = seen["run"]
    assert run["result"] == run["expected"]
    assert not run["printed_result"]
    assert run["plan_class"] == "SlicingPlan"
    # 50 slices for a tight height of 10 mm, 51 when it rounds just above: an
    # empty slice above the top gives no layer.
    assert run["slices"] in (50, 51)
    assert run["cutting"] == 50
    assert run["layers"] == run["cutting"]
    assert "out.gcode" in run["files"]
    assert not [name for name in run["files"] if name.endswith("_body")]


def test_run_without_brushes_or_file(seen):
    assert seen["run_empty"] == ["[run] brushes must not be empty.", "", False]
    # No file name: nothing to write to, refused before any work.
    result, files = seen["run_no_file"]
    assert result == ["ValueError", "[run] saveFilename must not be empty."]
    assert sorted(files) == sorted(seen["run"]["files"])


def test_run_into_a_missing_folder_returns_the_error(seen):
    failed, printed, folder = seen["run_no_folder"]
    assert failed == (f"Failed to use output format: cannot write 'r.gcode' into the folder '{folder}' "
                      "(No such file or directory)")
    assert printed


def test_slice_gives_closed_contours_per_slice(seen):
    c = seen["slice"]
    assert c["n"] == 50
    assert c["kinds"] == ["Contour"] and c["lists"] and c["closed"] and c["scale"]
    assert c["brushes"] == [0]
    assert len(c["areas"]) == 50
    for a in c["areas"]:
        assert a == pytest.approx(400.0, rel=1e-3)


def test_process_gives_layers_of_paths(seen):
    p = seen["process"]
    assert p["n"] == 50
    assert p["tuples"] and p["lists"] and p["flags"] == ["bool"]
    assert p["paths"] > 50 and p["kinds"] == ["Path"] and p["scale"]
    assert seen["rescaled"] == [True]


def test_save_writes_the_layers(seen):
    saved, expected, layers, body = seen["save"]
    assert saved == expected
    assert layers == 50
    assert not body
    assert seen["save_none"] == ""


def test_saved_layers_lie_where_the_run_puts_them(seen):
    # Layers handed to save are centred on the bed as the run centres its own
    # (they were written half a part off the centre).
    run, saved = seen["save_place"]
    assert saved == pytest.approx(run, abs=0.5)


def test_a_slicing_error_restarts_or_is_raised(seen):
    # Automatic choice: the polygonal slicer fails, the discrete one slices
    # the 10 slices (empty: the plan lies above the cube).
    assert seen["restart"] == [10, 0, True, True]
    assert seen["no_restart"] == [["Fatal", "All slices are empty after applying CSG operators"], False]


def test_two_brushes_and_their_boxes(seen):
    two = seen["two"]
    assert two["brushes"] == [0, 3]
    assert two["dtypes"] == ["float32"] and two["shapes"] == [[3]]
    (pmin, pmax) = two["processing"]
    pixel = max(pmax[0] - pmin[0], pmax[1] - pmin[1]) / 256
    (tmin, tmax) = two["tight"]
    assert tmin == pytest.approx([0, 0, 0], abs=pixel)
    assert tmax == pytest.approx([50, 20, 10], abs=pixel)
    assert seen["boxes_empty"] == []
    assert seen["slice_empty"] == []


def test_recorded_settings_of_a_brush_reach_the_slicer(seen):
    # An unknown name recorded on a brush is raised where the brush is used,
    # naming the brush and the name as it was written.
    assert seen["nope"] == ["KeyError", "[set_setting_value] brush 0: unknown setting 'nope'", False]


CAST = "RuntimeError"
VALUE = "ValueError"


@pytest.mark.parametrize(
    "case, kind, text",
    [
        ("run_tuple", "TypeError", None),
        ("slice_tuple", "TypeError", None),
        ("slice_none_plan", CAST, "Unable to cast None to a SlicingPlan"),
        ("slice_no_plan", "TypeError", None),
        ("empty_brush_run", VALUE, "[getUnionBrushes] brushes can't be empty (no emitted shapes)"),
        ("empty_brush_slice", VALUE, "[getUnionBrushes] brushes can't be empty (no emitted shapes)"),
        ("empty_brush_boxes", VALUE, "[getUnionBrushes] brushes can't be empty (no emitted shapes)"),
        ("flat_slice", "Fatal", "Nothing to slice!"),
        ("process_empty", CAST, None),
        ("process_empty_slice", CAST, None),
        ("process_not_contour", CAST, None),
        ("process_later_not_contour", CAST, None),
        ("process_tuple", "TypeError", None),
        ("process_scale", VALUE, "[process] all contours must have the same xy_mm_per_int"),
        ("process_no_point", VALUE, "[process] the contours hold no point"),
        ("process_no_slices", VALUE, "[process] the slicing plan has no slices"),
        ("process_none_plan", CAST, "Unable to cast None to a SlicingPlan"),
        ("process_two_slicings", VALUE,
         "[process] all contours must come from one slicing: their processing boxes differ"),
        ("save_empty", VALUE,
         "[save] input holds no layer: give one (paths, spiral) entry per slice from the first up"),
        ("save_no_paths", VALUE, "[save] the paths hold no point"),
        ("save_not_path", CAST, None),
        ("save_short_entry", "IndexError", None),
        ("save_bad_flag", CAST, "[save] the spiral flag of layer 0 must be a bool"),
        ("save_not_iterable", "TypeError", None),
        ("save_scale", VALUE, "[save] all paths must have the same xy_mm_per_int"),
        ("save_too_many", VALUE, "[save] 51 layers for a slicing plan of 50 slices"),
        ("save_no_slices", VALUE, "[save] the slicing plan has no slices"),
        ("save_no_folder", "Fatal", None),
        ("save_two_processings", VALUE,
         "[save] all paths must come from one processing: their processing boxes differ"),
        ("plan_4", VALUE, "[get_slicing_plan] bounding box must be a pair of 1D numpy arrays of 3 elements."),
        ("plan_2d", VALUE, "[get_slicing_plan] bounding box must be a pair of 1D numpy arrays of 3 elements."),
        ("plan_one", VALUE, "[get_slicing_plan] bounding box must be a pair of 1D numpy arrays of 3 elements."),
        ("plan_text", VALUE, "[get_slicing_plan] bounding box must be a pair of 1D numpy arrays of 3 elements."),
        ("plan_upside_down", VALUE, None),
        ("plan_nan", VALUE, None),
        ("plan_list", "TypeError", None),
        ("none_app", CAST, "Unable to cast None to an Application"),
    ],
)
def test_errors(seen, case, kind, text):
    got = seen["errors"][case]
    assert got is not None, case
    assert got[0] == kind, got
    if text is not None:
        assert got[1] == text


def test_save_into_a_missing_folder_names_the_folder_and_the_cause(seen):
    kind, text = seen["errors"]["save_no_folder"]
    assert kind == "Fatal"
    assert text.startswith("Failed to use output format: cannot write 'e.gcode' into the folder '/"), text
    assert text.endswith("/no/such/folder' (No such file or directory)"), text


def test_the_slicer_stays_usable_after_errors(seen):
    assert seen["save_no_folder_class"]
    assert seen["after_errors"]


def test_an_implicit_that_does_not_compile_is_raised_with_its_log(seen):
    typo = seen["typo"]
    for call in ("run", "slice", "boxes"):
        kind, text = typo[call]
        assert kind == "Fatal", typo[call]
        # No script made the shape: no line of one.
        assert text.startswith("[implicit] GLSL error from implicit:\n"), text
        assert "(2)" in text and "undefined_thing" in text, text
        # Lines are the code's own (three); the program's lines around it are named so.
        assert all(1 <= int(n) <= 3 for n in re.findall(r"^\((\d+)\)", text, re.M)), text
    assert not typo["written"]


def test_a_processing_error(seen):
    fatal = seen["process_fatal"]
    assert fatal[0] == "Fatal" and "too small for cavities" in fatal[1]
    failed, printed, textures = seen["run_fails"]
    assert "too small for cavities" in failed and printed
    # A failed run keeps the application's textures.
    assert textures == 1


def test_a_finished_run_or_save_releases_the_textures(seen):
    assert seen["run_releases"] == [True, 0]
    assert seen["save_releases"] == [True, 0]
    assert seen["stages_keep"] == 1


def test_interrupts_raise_and_leave_the_slicer_usable(seen):
    for case in ("interrupt_slice", "interrupt_run"):
        what, seconds = seen[case]
        assert what == "alarm", case
    assert seen["after_interrupts"] == [50, True]


@pytest.mark.parametrize("args, name", [([], "cube.gcode"), (["out dir/my cube.gcode"], "out dir/my cube.gcode")])
def test_the_example_slices_a_cube_into_gcode(tmp_path, args, name):
    (tmp_path / "out dir").mkdir()
    r = subprocess.run([str(VENV_PYTHON), str(PYTHON_DIR / "examples" / "cube.py"), *args], cwd=tmp_path,
                       env=scratch_env(tmp_path), capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    written = tmp_path / name
    assert r.stdout == f"{written}\n"
    text = written.read_text()
    assert text.count("\n; layer ") + text.startswith("; layer ") == 50
    assert not os.path.exists(f"{written}_body")


def test_the_example_reports_a_failure(tmp_path):
    r = subprocess.run([str(VENV_PYTHON), str(PYTHON_DIR / "examples" / "cube.py"), "no/such/folder/c.gcode"],
                       cwd=tmp_path, env=scratch_env(tmp_path), capture_output=True, text=True, timeout=300)
    assert r.returncode == 1
    assert r.stdout == ""
    assert "cube.py: " in r.stderr
