"""The print ledger: slices every reference print (tools/ledger_prints.py),
measures its G-code (python/tests/print_figures.py) and sets the figures
beside the committed table (tools/ledger.txt).

    .venv/bin/python tools/ledger.py [--update] [--jobs N] [--keep DIR] [PRINT ...]

Without --update it prints every figure (print, figure, committed value,
measured value, tolerance) and, last, the figures that left their tolerance,
naming print and figure; it exits with 1 when there is one (or a print
crashed, or a print or figure is missing on either side), else 0. --update
rewrites the table with the measured values and keeps each figure's
tolerance. PRINT names limit the run (and an update) to those prints. Each
print runs in a child process of its own with a fresh per-user folder, --jobs
of them at a time (by default one per core this process may use); --keep
keeps their G-code files in DIR."""
import argparse
import concurrent.futures
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

# The modules this reads from tools/ leave no cache there (the folder holds the
# scripts the README lists).
sys.dont_write_bytecode = True

ROOT = pathlib.Path(__file__).resolve().parents[1]
TABLE = ROOT / "tools" / "ledger.txt"
PYTHON = ROOT / ".venv" / "bin" / "python"
SEARCH = [ROOT / "python", ROOT / "python" / "tests", ROOT / "tools"]

# The figures of a print in the table's order, with the tolerance a new row
# gets: "exact", an absolute difference ("0.02"), a relative one ("10%") or
# the larger of both ("2 or 10%").
FIGURES = {
    "layers printed": "0",
    "plastic / model volume": "0.02",
    "share under two lines": "0.02",
    "retractions": "2 or 10%",
    "travel mm": "10 or 10%",
    "open-air travels over 2 mm": "1",
    "seam sectors of 10 degrees": "2",
    "seam median move mm": "0.5 or 20%",
    "narrowest line mm": "0.02",
    "widest line mm": "0.02",
    "notices": "exact",
    "safety check": "exact",
}
# How many words of a notice or a refusal the table keeps.
WORDS = 12

HEADER = """\
# The print ledger: the figures of the reference prints of tools/ledger_prints.py,
# measured by tools/ledger.py (python/tests/print_figures.py says what each is).
# A change that moves a figure beyond its tolerance updates this table in the
# same commit (tools/ledger.py --update), its message saying which figure moved
# and why. Tolerance: exact, an absolute difference (0.02), a relative one
# (10%) or the larger of both (2 or 10%).
#
# print | figure | value | tolerance
"""


def first_words(text):
    words = " ".join(str(text).replace("|", "/").split()).split(" ")
    return " ".join(words[:WORDS]) + (" ..." if len(words) > WORDS else "")


def formatted(value):
    if isinstance(value, bool) or value is None:
        return str(value)
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return f"{value:.3f}" if abs(value) < 1000 else f"{value:.1f}"
    return str(value)


# ---- the child: one print ------------------------------------------------

def measure(gcode_path, volume, told):
    import print_figures as pf
    from gcode_safety import GCodeFile, check, retractions_per_layer

    g = GCodeFile(gcode_path)
    problems = check(g)
    sectors, median = pf.seam(g)
    narrowest, widest = pf.line_widths(g)
    return {
        "layers printed": pf.layers_printed(g),
        "plastic / model volume": pf.plastic(g) / volume if volume else 0.0,
        "share under two lines": pf.share_under_two_lines(g),
        "retractions": sum(retractions_per_layer(g).values()),
        "travel mm": sum(t.length for t in pf.travels(g)),
        "open-air travels over 2 mm": pf.open_air_travels(g),
        "seam sectors of 10 degrees": sectors,
        "seam median move mm": median,
        "narrowest line mm": narrowest,
        "widest line mm": widest,
        "notices": " / ".join(first_words(t) for t in told) or "none",
        "safety check": "passes" if not problems else f"{len(problems)} problems: " + first_words(problems[0]),
    }


def refused(text):
    """The figures of a print that is not made: its refusal, nothing else."""
    figures = {name: "-" for name in FIGURES}
    figures["notices"] = "refused: " + first_words(text)
    return figures


def run_print(name, folder):
    import warnings

    import ledger_prints

    job = ledger_prints.prints()[name]
    gcode = os.path.join(folder, "print.gcode")
    if isinstance(job, ledger_prints.Scene):
        with open(os.path.join(folder, "scene.lua"), "w") as f:
            f.write(job.script("print.gcode"))
        r = subprocess.run([sys.executable, "-m", "zizadovi", "--service", "scene.lua"], cwd=folder,
                           capture_output=True, text=True, timeout=600)
        lines = re.sub(r"\x1b\[[0-9;]*m", "", r.stdout + r.stderr).splitlines()
        volume = next((float(line.split("ledger volume ")[1]) for line in lines if "ledger volume " in line), 0.0)
        told = [line.split("[warning] ", 1)[1] for line in lines if "[warning] " in line]
        if r.returncode != 0 or not os.path.exists(gcode):
            # The scene's error follows the line naming its file and line.
            at = [k for k, line in enumerate(lines) if line.startswith("scene.lua, line ")]
            cause = lines[at[-1] + 1] if at and at[-1] + 1 < len(lines) else f"exit status {r.returncode}"
            return refused(cause)
        return measure(gcode, volume, told)

    import thin_shapes
    import zizadovi.modeler as m
    import zizadovi.slicer as s

    f = thin_shapes.generic_slicer(s, job.printer)
    for setting, value in job.settings.items():
        f.set_setting_value(setting, value)
    built = job.build(m)
    brushes = [s.Brush(shape, brush) for shape, brush in built] if isinstance(built, list) else [s.Brush(built, 0)]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            written = f.run(brushes, gcode)
        except s.Fatal as e:
            written = f"raised {type(e).__name__}: {e}"
    told = [str(w.message) for w in caught if issubclass(w.category, UserWarning)]
    del f
    s.Application.dispose()
    if written != os.path.abspath(gcode):
        return refused(written)
    return measure(gcode, job.volume, told)


# ---- the table -------------------------------------------------------------

def read_table(path=TABLE):
    """{print: {figure: (value, tolerance)}} in the file's order."""
    rows = {}
    if not path.exists():
        return rows
    for line in path.read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        cells = [c.strip() for c in line.split(" | ")]
        if len(cells) != 4:
            raise SystemExit(f"{path}: a row needs four cells (print | figure | value | tolerance): {line!r}")
        rows.setdefault(cells[0], {})[cells[1]] = (cells[2], cells[3])
    return rows


def write_table(rows, path=TABLE):
    lines = [HEADER]
    for name, figures in rows.items():
        for figure, (value, tolerance) in figures.items():
            lines.append(f"{name} | {figure} | {value} | {tolerance}\n")
    path.write_text("".join(lines))


def within(committed, measured, tolerance):
    """Whether the measured value (text) keeps within the tolerance of the
    committed one."""
    if committed == measured:
        return True
    if tolerance == "exact":
        return False
    try:
        a, b = float(committed), float(measured)
    except ValueError:
        return False
    allowed = 0.0
    for part in tolerance.split(" or "):
        part = part.strip()
        allowed = max(allowed, abs(a) * float(part[:-1]) / 100 if part.endswith("%") else float(part))
    return abs(a - b) <= allowed + 1e-9


def compare(committed, measured, names):
    """The rows (print, figure, committed, measured, tolerance, fine) of the
    prints 'names' and the texts of the figures out of tolerance."""
    rows, failures = [], []
    for name in names:
        old, new = committed.get(name, {}), measured.get(name, {})
        for figure in list(old) + [f for f in new if f not in old]:
            value, tolerance = old.get(figure, ("(none)", FIGURES.get(figure, "exact")))
            got = new.get(figure, "(none)")
            fine = within(value, got, tolerance) and value != "(none)" and got != "(none)"
            rows.append((name, figure, value, got, tolerance, fine))
            if not fine:
                failures.append(f"{name}: {figure}: committed {value}, measured {got} (tolerance {tolerance})")
    return rows, failures


def show(rows):
    heads = ("print", "figure", "committed", "measured", "tolerance")
    widths = [max(len(h), *(len(str(r[k])) for r in rows)) for k, h in enumerate(heads)]
    print("   " + "  ".join(h.ljust(w) for h, w in zip(heads, widths)))
    for r in rows:
        print(("   " if r[5] else "!! ") + "  ".join(str(c).ljust(w) for c, w in zip(r, widths)))


# ---- the parent --------------------------------------------------------------

def run_child(name, keep):
    folder = tempfile.mkdtemp(prefix="ledger-")
    try:
        home = os.path.join(folder, "home")
        os.mkdir(home)
        env = dict(os.environ)
        for var in ("PYTHONPATH", "XDG_CONFIG_HOME", "ZIZADOVI_WEB_HOST"):
            env.pop(var, None)
        env["HOME"] = home
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        env["PYTHONPATH"] = os.pathsep.join(str(p) for p in SEARCH)
        start = time.monotonic()
        try:
            r = subprocess.run([str(PYTHON), str(pathlib.Path(__file__).resolve()), "--child", name, folder],
                               cwd=folder, env=env, capture_output=True, text=True, timeout=900)
        except subprocess.TimeoutExpired:
            return name, {figure: "timed out" for figure in FIGURES}, time.monotonic() - start, ""
        seconds = time.monotonic() - start
        if keep is not None and os.path.exists(os.path.join(folder, "print.gcode")):
            shutil.copy(os.path.join(folder, "print.gcode"), os.path.join(keep, name.replace(" ", "_") + ".gcode"))
        reports = [line for line in r.stdout.splitlines() if line.startswith("{")]
        if r.returncode != 0 or not reports:
            crash = f"crashed (exit status {r.returncode})"
            return name, {figure: crash for figure in FIGURES}, seconds, (r.stdout + r.stderr)[-3000:]
        return name, {k: formatted(v) for k, v in json.loads(reports[-1]).items()}, seconds, ""
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("prints", nargs="*", help="the prints to run (all by default)")
    parser.add_argument("--update", action="store_true", help="rewrite the table with the measured values")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)), help="prints run at a time")
    parser.add_argument("--keep", help="a folder to keep the G-code files in")
    parser.add_argument("--child", nargs=2, metavar=("PRINT", "FOLDER"), help=argparse.SUPPRESS)
    args = parser.parse_args(argv)

    if args.child:
        for p in SEARCH:
            sys.path.insert(0, str(p))
        figures = run_print(*args.child)
        sys.stdout.write(json.dumps(figures) + "\n")
        return 0

    sys.path.insert(0, str(ROOT / "python" / "tests"))
    sys.path.insert(0, str(ROOT / "tools"))
    import ledger_prints

    known = list(ledger_prints.prints())
    unknown = [n for n in args.prints if n not in known]
    if unknown:
        parser.error(f"no such print: {', '.join(unknown)} (the prints: {', '.join(known)})")
    names = args.prints or known
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
    start = time.monotonic()
    measured, crashes = {}, []
    with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        for name, figures, seconds, output in pool.map(lambda n: run_child(n, args.keep), names):
            measured[name] = figures
            print(f"{name}: {seconds:.1f} s", file=sys.stderr, flush=True)
            if output:
                crashes.append(f"--- {name}:\n{output}")
    elapsed = time.monotonic() - start
    committed = read_table()

    if args.update:
        rows = dict(committed) if args.prints else {}
        for name in known:
            if name in measured:
                old = committed.get(name, {})
                rows[name] = {figure: (value, old.get(figure, (None, FIGURES[figure]))[1])
                              for figure, value in measured[name].items()}
            elif name in committed and name not in rows:
                rows[name] = committed[name]
        # The table keeps the prints' order.
        write_table({name: rows[name] for name in known if name in rows})
        print(f"{TABLE.relative_to(ROOT)}: {len(names)} prints written ({elapsed:.0f} s)")
        for text in crashes:
            print(text, file=sys.stderr)
        return 1 if crashes else 0

    if not args.prints:
        names = list(committed) + [n for n in known if n not in committed]
    rows, failures = compare(committed, measured, names)
    show(rows)
    for text in crashes:
        print(text, file=sys.stderr)
    print(f"\n{len(names)} prints, {len(rows)} figures in {elapsed:.0f} s")
    if failures:
        print(f"{len(failures)} figures left their tolerance:")
        for text in failures:
            print("  " + text)
        return 1
    print("every figure keeps within its tolerance")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
