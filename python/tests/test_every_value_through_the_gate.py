"""Every number setting of the registry has a range, and every value given to
one passes the one gate from each door. -1, 0, a huge number, NaN and
infinity, plain and as a per-layer table, given through set_setting_value, a
Lua settings file, a brush and your settings for a printer
(settings_<printer>.lua), are each refused with a message naming the setting
or taken within the range, a clamp told once; and a run with what was taken
either writes sound G-code or is refused with a message, and no process ends.

The values are tried on every number setting (a brush's or an extruder's
for the first and the last brush or extruder). The runs, of a small part of
few layers with a bridge, are made for a sample of the settings (at their
minimum, their maximum and 0) in a child process that reports each run before
it starts, so that one ending the process is named;
ZZ_EVERY_VALUE=1 makes them for every setting of the first brush and
extruder (some minutes) and gives NaN through each file door to every
setting. Each door runs in a fresh process with a scratch HOME."""
import json
import math
import os
import re
import subprocess
import textwrap

import pytest

import gcode_safety
from test_application import PRELUDE, scratch_env
from conftest import VENV_PYTHON
from test_per_user_files import user_folder

EVERYTHING = os.environ.get("ZZ_EVERY_VALUE") == "1"

# (label, the value as Python and as Lua write it).
VALUES = [("-1", -1.0, "-1"), ("0", 0.0, "0"), ("huge", 1e30, "1e30"), ("nan", math.nan, "0/0"),
          ("inf", math.inf, "1/0"), ("-inf", -math.inf, "-1/0")]
NOT_FINITE = ("nan", "inf", "-inf")
REFUSALS = ("ValueError", "Fatal")

# The rows of the registry and what the child needs of them, shared by the
# doors: ROWS (name -> (type, minimum, maximum, flags, positive, category))
# and NAMES, the settings the values are given to.
CHOOSE = textwrap.dedent(
    """
    import math, re, warnings
    app = s.Application()
    f = s.FilamentSlicer(app)
    f.set_setting_value('printer', 'Generic')
    ROWS = t.number_settings(f)

    def last_index(name):
        found = re.fullmatch(r'(.*)_(\\d+)', name)
        if not found or not ROWS[name][5].startswith(('Brush_', 'Extruder_')):
            return True
        top = 255 if ROWS[name][5].startswith('Brush_') else 63
        return found.group(2) in ('0', str(top))

    NAMES = sorted(n for n in ROWS if last_index(n))

    def caught_texts(caught):
        return [str(w.message) for w in caught]

    def state(name):
        st = t.setting_state(f, name)
        return [st['value'], [list(p) for p in st['key_values']]]

    ORIGINAL = {n: state(n)[0] for n in ROWS}

    def put_back(names):
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            for n in names:
                if ROWS[n][3] & 1:
                    f.set_setting_value(n, {})
                try:
                    f.set_setting_value(n, ORIGINAL[n])
                except Exception:
                    pass
    """
)


def child_code(code, **consts):
    """The child's program: PRELUDE, the constants (as Python writes them),
    CHOOSE and code."""
    lines = "from math import inf, nan\n" + "".join(f"{name} = {value!r}\n" for name, value in consts.items())
    return PRELUDE + lines + CHOOSE + textwrap.dedent(code)


def child(tmp_path, code, **consts):
    """Runs child_code in a child; its last JSON report. The child must end by
    itself (a crash fails the test with what it printed)."""
    r = subprocess.run([str(VENV_PYTHON), "-c", child_code(code, **consts)], cwd=tmp_path,
                       env=scratch_env(tmp_path), capture_output=True, text=True, timeout=1800)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-5000:]
    return json.loads([line for line in r.stdout.splitlines() if line.startswith("{")][-1])


def within(row, number):
    kind, low, high = row[0], row[1], row[2]
    return low is not None and high is not None and low <= number <= high


def notices_of(name, texts):
    return [t for t in texts if f"'{name}'" in t]


def check_taken(row, name, label, given, stored, texts):
    """A value taken: within the range, told once when it was changed (or
    lays nothing), never more than once."""
    problems = []
    numbers = stored if isinstance(stored, list) else [stored]
    for number in numbers:
        if not within(row, number):
            problems.append(f"{name} {label}: {number} stored, outside [{row[1]}, {row[2]}]")
    told = notices_of(name, texts)
    changed = any(number != given for number in numbers)
    if len(told) > 1 or (changed and len(told) != 1):
        problems.append(f"{name} {label}: {len(told)} notices for {given} stored as {stored}: {told}")
    return problems


def check_refused(name, label, error):
    if error is None:
        return [f"{name} {label}: taken"]
    if error[0] not in REFUSALS or f"'{name}'" not in error[1]:
        return [f"{name} {label}: refused as {error}"]
    return []


@pytest.fixture(scope="module")
def python_door(tmp_path_factory):
    return child(tmp_path_factory.mktemp("python_door"), """
        tries = []
        for name in NAMES:
            kind, low, high, flags, positive, category = ROWS[name]
            for label, value in PY_VALUES:
                for form in (('plain', 'per-layer') if flags & 1 else ('plain',)):
                    given = value if form == 'plain' else {0.0: value, 2.0: value}
                    with warnings.catch_warnings(record=True) as caught:
                        warnings.simplefilter('always')
                        try:
                            f.set_setting_value(name, given)
                            error = None
                        except Exception as e:
                            error = [type(e).__name__, str(e)]
                    value_now, keys = state(name)
                    stored = [v for z, v in keys] if form == 'per-layer' else value_now
                    tries.append([name, label, form, error, caught_texts(caught), stored])
                    put_back([name])
        report(rows={n: list(r) for n, r in ROWS.items()}, names=NAMES, tries=tries)
        """, PY_VALUES=[(v[0], v[1]) for v in VALUES])


def test_every_number_setting_has_a_range(python_door):
    rows = python_door["rows"]
    # Brushes, extruders and the printer's own settings: many hundreds.
    assert len(rows) > 5000, len(rows)
    open_rows = {n: r[:3] for n, r in rows.items() if r[1] is None or r[2] is None or not r[1] <= r[2]}
    assert open_rows == {}
    # The bridging flow (which a negative value took to an assertion) is a
    # flow like the others.
    assert rows["bridging_flow_multiplier_0"][1:3] == rows["flow_multiplier_0"][1:3] == [0.0, 2.0]


def test_every_value_from_python_is_refused_or_taken_within_the_range_told_once(python_door):
    rows = python_door["rows"]
    problems = []
    for name, label, form, error, texts, stored in python_door["tries"]:
        given = dict((v[0], v[1]) for v in VALUES)[label]
        if label in NOT_FINITE:
            problems += check_refused(name, f"{label} {form}", error)
        elif error is not None:
            # Only a length the work divides by refuses a finite number
            # (at or below 0), naming the setting.
            if not (rows[name][4] and label in ("-1", "0")) or error[0] not in REFUSALS or name not in error[1]:
                problems.append(f"{name} {label} {form}: refused as {error}")
        else:
            problems += check_taken(rows[name], name, f"{label} {form}", given, stored, texts)
    assert problems == [], "\n".join(problems[:40]) + f"\n({len(problems)} in all)"
    [bridging] = [t for t in python_door["tries"] if t[:3] == ["bridging_flow_multiplier_0", "-1", "plain"]]
    assert bridging[3:] == [None, ["[set_setting_value] setting 'bridging_flow_multiplier_0': -1 is below the minimum "
                                   "0, which is used"], 0.0], bridging


@pytest.fixture(scope="module")
def file_doors(tmp_path_factory):
    """The Lua settings file and your settings file: one file holding every
    setting at -1, at 0 and at the huge number (the settings that must be
    above 0 apart, whose 0 and -1 are refused), then files of one setting at
    NaN and infinity for a sample (every setting with ZZ_EVERY_VALUE=1)."""
    folder = tmp_path_factory.mktemp("file_doors")
    home = user_folder(folder)
    return child(folder, FILE_DOORS, EVERYTHING=EVERYTHING, LUA_VALUES=[(v[0], v[2]) for v in VALUES],
                 HOME=str(home))


FILE_DOORS = """
    import os
    tries = []

    def notices_of(n, texts):
        return [x for x in texts if f"'{n}'" in x]

    def lua_file(path, lines):
        with open(path, 'w') as out:
            out.write('printer = "Generic"\\n' + ''.join(lines))

    def load(door, label, names, text):
        global f
        plain = [f'{n} = {text}\\n' for n in names]
        # Per-layer tables: the plain value kept, the keys at the value (a
        # file gives a setting once: in a file of their own).
        tables = [f'{n} = {{ value = {ORIGINAL[n]!r}, key_values = {{ {{0, {text}}}, {{2, {text}}} }} }}\\n'
                  for n in names if ROWS[n][3] & 1]
        for part, body in (('plain', plain), ('per-layer', tables)):
            if not body or (part == 'per-layer' and door != 'lua file'):
                continue
            if door == 'lua file':
                lua_file('values.lua', body)
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter('always')
                    try:
                        t.load_settings(f, 'values.lua')
                        error = None
                    except Exception as e:
                        error = [type(e).__name__, str(e)]
            else:
                # Your settings for the printer: read when a slicer selects it.
                lua_file(HOME + '/settings_Generic.lua', body)
                del f
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter('always')
                    try:
                        f = s.FilamentSlicer(app)
                        # It reads the file; a refused one is told by the
                        # error that selecting the printer raises.
                        if label in ('nan', 'inf', '-inf'):
                            f.set_setting_value('printer', 'Generic')
                        error = None
                    except Exception as e:
                        error = [type(e).__name__, str(e)]
            streams = take()
            texts = caught_texts(caught) + (streams['err'] + streams['out']).splitlines() + t.take_load_warnings(f)
            # (A bound may follow another setting's value the file set.)
            now = t.number_settings(f)
            for n in names:
                if part == 'per-layer' and not ROWS[n][3] & 1:
                    continue
                value, keys = state(n)
                stored = [v for z, v in keys] if part == 'per-layer' else value
                tries.append([door, n, label, part, error, notices_of(n, texts), stored, now[n][:3]])
            if door == 'lua file':
                put_back(names)
                continue
            kept = open(HOME + '/settings_Generic.lua').read() == 'printer = "Generic"\\n' + ''.join(body)
            tries.append([door, '', label, 'kept', error, [], kept, None])
            os.remove(HOME + '/settings_Generic.lua')
            del f
            f = s.FilamentSlicer(app)
            f.set_setting_value('printer', 'Generic')

    finite = [n for n in NAMES if not ROWS[n][4]]
    sample = NAMES if EVERYTHING else NAMES[::97] + ['bridging_flow_multiplier_0', 'z_layer_height_mm']
    for door in ('lua file', 'your settings'):
        for label, text in LUA_VALUES[:3]:
            load(door, label, finite, text)
        for label, text in LUA_VALUES[3:]:
            for n in sample:
                load(door, label, [n], text)
    report(rows={n: list(r) for n, r in ROWS.items()}, tries=tries)
    """


@pytest.mark.parametrize("door", ["lua file", "your settings"])
def test_every_value_from_a_settings_file_is_refused_or_taken_within_the_range_told_once(file_doors, door):
    rows = file_doors["rows"]
    problems = []
    givens = {v[0]: v[1] for v in VALUES}
    for where, name, label, part, error, told, stored, now in file_doors["tries"]:
        if where != door:
            continue
        if part == "kept":
            # A file refused is kept as it was written.
            if error is not None and not stored:
                problems.append(f"{label}: the refused file was not kept")
            continue
        if label in NOT_FINITE:
            # Your settings refused: the printer's selection raises why,
            # naming the setting (the file and line too), and makes nothing.
            problems += check_refused(name, f"{label} {part}", error)
            continue
        assert error is None, (door, label, part, error)
        problems += check_taken(now, name, f"{label} {part}", givens[label], stored, told)
    assert problems == [], "\n".join(problems[:40]) + f"\n({len(problems)} in all)"


@pytest.fixture(scope="module")
def brush_door(tmp_path_factory):
    return child(tmp_path_factory.mktemp("brush_door"), BRUSH_DOOR, PY_VALUES=[(v[0], v[1]) for v in VALUES])


BRUSH_DOOR = """
    tries = []
    brush = [n for n in NAMES if ROWS[n][5] == 'Brush_0']
    for label, value in PY_VALUES:
        names = [n for n in brush if not (ROWS[n][4] and label in ('-1', '0'))]
        for form in ('plain', 'per-layer'):
            chosen = names if form == 'plain' else [n for n in names if ROWS[n][3] & 1]
            # One brush holding every value (all or none), or one setting a
            # brush where a refusal is expected.
            groups = [chosen] if label not in ('nan', 'inf', '-inf') else [[n] for n in chosen]
            for group in groups:
                b = s.Brush(t.sphere(), 0)
                for n in group:
                    b.set_setting_value(n[:-2], value if form == 'plain' else {0.0: value, 2.0: value})
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter('always')
                    try:
                        t.apply_brushes(f, [b])
                        error = None
                    except Exception as e:
                        error = [type(e).__name__, str(e)]
                streams = take()
                texts = caught_texts(caught) + (streams['out'] + streams['err']).splitlines()
                now = t.number_settings(f)
                for n in group:
                    v, keys = state(n)
                    stored = [k[1] for k in keys] if form == 'per-layer' else v
                    tries.append([n, label, form, error, [x for x in texts if f"'{n}'" in x], stored, now[n][:3]])
                put_back(group)
    report(rows={n: list(r) for n, r in ROWS.items()}, tries=tries)
    """


def test_every_value_from_a_brush_is_refused_or_taken_within_the_range_told_once(brush_door):
    rows = brush_door["rows"]
    problems = []
    givens = {v[0]: v[1] for v in VALUES}
    for name, label, form, error, told, stored, now in brush_door["tries"]:
        if label in NOT_FINITE:
            # Named as the brush's setting is written, without its number.
            if error is None or error[0] not in REFUSALS or f"'{name[:-2]}'" not in error[1] or "brush 0" not in error[1]:
                problems.append(f"{name} {label} {form}: {error}")
            continue
        assert error is None, (name, label, form, error)
        # (A clamp names the setting in full: the brush's number tells it.)
        problems += check_taken(now, name, f"{label} {form}", givens[label], stored, told)
    assert problems == [], "\n".join(problems[:40]) + f"\n({len(problems)} in all)"


def run_sample(names):
    """The settings whose values the runs try: a spread of the first brush's,
    the first extruder's and the others (all of them with ZZ_EVERY_VALUE=1),
    and those that need a run most."""
    chosen = [n for n in names if not n.endswith(("_255", "_63")) or "_" not in n]
    if EVERYTHING:
        return chosen
    always = ["bridging_flow_multiplier_0", "contour_offset_mm_0", "speed_multiplier_0", "xy_mm_per_int",
              "nozzle_diameter_mm_0", "cycle_gap_mm", "ironing_z_offset_mm_0", "support_eraser_distance"]
    return sorted(set(chosen[::29] + always))


RUNS = """
    import numpy as np
    import zizadovi.modeler as m

    def box(x, y, w, d, h, z=0):
        return np.array([[1, 0, 0, x], [0, 1, 0, y], [0, 0, 1, z], [0, 0, 0, 1]], np.float32) @ m.cube(w, d, h)

    # Two posts and a slab across them: a bridge over 5 mm, few layers.
    part = m.union(box(0, 0, 2, 5, 1), box(7, 0, 2, 5, 1), box(0, 0, 9, 5, 0.4, 1))
    runs = []
    for name in RUN_NAMES:
        kind, low, high, flags, positive, category = ROWS[name]
        # (A length the work divides by takes no 0, its minimum.)
        tried = sorted(v for v in {low, high, 0} if low <= v <= high and not (positive and v <= 0))
        for value in tried:
            out = f'run_{len(runs)}.gcode'
            with open(PROGRESS, 'a') as p:
                p.write(f'{name} = {value!r}\\n')
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter('always')
                try:
                    f.set_setting_value(name, value)
                    result = f.run([s.Brush(part, 0)], out)
                    error = None
                except Exception as e:
                    result, error = None, [type(e).__name__, str(e)]
            take()
            runs.append([name, value, result, error, os.path.abspath(out)])
            put_back([name])
    report(runs=runs)
    """


def test_a_run_with_any_value_taken_writes_sound_gcode_or_is_refused(python_door, tmp_path):
    rows = python_door["rows"]
    names = [n for n in run_sample(python_door["names"]) if n in rows]
    progress = tmp_path / "progress.txt"
    code = child_code(RUNS, RUN_NAMES=names, PROGRESS=str(progress))
    r = subprocess.run([str(VENV_PYTHON), "-c", code], cwd=tmp_path, env=scratch_env(tmp_path), capture_output=True,
                       text=True, timeout=3600)
    tried = progress.read_text().splitlines() if progress.exists() else []
    assert r.returncode == 0, f"the process ended at {tried[-1:]}: " + r.stderr[-3000:]
    runs = json.loads([line for line in r.stdout.splitlines() if line.startswith("{")][-1])["runs"]
    assert len(runs) == len(tried) >= len(names)
    problems = []
    for name, value, result, error, path in runs:
        if error is not None:
            # Raised: a refusal with a message, not a failure of the call.
            if error[0] not in REFUSALS or not error[1]:
                problems.append(f"{name} = {value}: raised {error}")
        elif result != path:
            # Refused: the reason, not an empty text.
            if not result or result.startswith("[run] brushes"):
                problems.append(f"{name} = {value}: returned {result!r}")
        else:
            found = sound(path, value if "speed_multiplier" in name else 1.0)
            if found:
                problems.append(f"{name} = {value}: {found[:3]}")
    assert problems == [], "\n".join(problems)
    # A bridging flow of -1 took the process to an assertion: taken as 0 (a
    # notice), the part's bridge is refused naming the flow.
    results = {(name, value): result for name, value, result, error, path in runs}
    assert results[("bridging_flow_multiplier_0", 0.0)].startswith(
        "Brush 0's bridges would not be printed: its bridging flow multiplier 'bridging_flow_multiplier_0' is 0"), results
    assert results[("bridging_flow_multiplier_0", 2.0)].endswith(".gcode"), results


def sound(path, faster):
    """The safety checker's findings on the file. The speeds are the user's:
    a speed multiplier above 1 asks for every speed of its brush that many
    times faster (travels too, as the G-code writer's feed limit allows), and
    a print speed set above the travel speed asks for extrusions that fast;
    the ceilings are raised so, and a travel still keeps to the travel speed
    (times the multiplier)."""
    g = gcode_safety.GCodeFile(path)
    speeds = [g.setting(n) for n in gcode_safety.PRINT_SPEEDS]
    ceiling = max(v for v in speeds if v is not None) * max(1.0, faster)
    travel = (g.setting("travel_speed_mm_per_sec") or 0.0) * max(1.0, faster)
    extruding = {m.line for m in g.moves if m.extruding}
    found = []
    for problem in gcode_safety.check(g, ceiling_mm_per_sec=ceiling):
        feed = re.search(r"^line (\d+): move at F([\d.e+-]+), beyond the travel speed", problem)
        limit = ceiling if feed is not None and int(feed.group(1)) in extruding else travel
        if feed is None or float(feed.group(2)) > limit * 60.0 + 0.5:
            found.append(problem)
    return found
