"""The print ledger: slices every reference print (tools/ledger_prints.py),
measures its G-code (python/tests/print_figures.py) and sets the figures
beside the committed table (tools/ledger.txt).

    .venv/bin/python tools/ledger.py [--update] [--jobs N] [--keep DIR] [PRINT ...]

Without --update it prints every figure (print, figure, committed value,
measured value, tolerance, bound) and, last, the figures known to leave their
bound (each with the table's reason), those known to leave it that keep
within it now (the reason no longer holds), and the figures that left their
tolerance or their bound, naming print and figure; it exits with 1 when there
is one of the latter (or a print crashed, or a print or figure is missing on
either side), else 0. --update rewrites the table with the measured values
and keeps each figure's tolerance, bound and reason (a reason goes once the
value lies in its bound). PRINT names limit the run (and an update) to those prints. Each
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

# The figures of a print in the table's order, with the tolerance and the
# bound a new row gets. A tolerance is "exact", an absolute difference
# ("0.02"), a relative one ("10%") or the larger of both ("2 or 10%"): how far
# the measured value may move from the committed one. A bound is "-" (none),
# "<= 0.1", ">= 0.15" or "0.8 to 1.2": where a sound print's value lies
# whatever the table holds. The figures set against the model get a bound
# only for prints that have a model (ledger_prints.Print.model).
FIGURES = {
    "layers printed": ("0", "-"),
    "plastic / model volume": ("0.02", "0.2 to 1.3"),
    "share under two lines": ("0.02", "<= 0.15"),
    "retractions": ("2 or 5%", "-"),
    "travel mm": ("10 or 5%", "-"),
    "open-air travels over 2 mm": ("1", "-"),
    "seam sectors of 10 degrees": ("2", "-"),
    "seam median move mm": ("0.5 or 20%", "-"),
    "narrowest line mm": ("0.02", ">= 0.15"),
    "widest line mm": ("0.02", "<= 1.0"),
    "narrowest line over 0.5 mm": ("0.02", ">= 0.15"),
    "widest line over 0.5 mm": ("0.02", "-"),
    "plastic fed standing still mm^3": ("0.05", "<= 0.1"),
    "wall band uncovered, worst layer": ("0.02", "<= 0.1"),
    "wall band uncovered, mean": ("0.01", "<= 0.05"),
    "layer plastic / section, lowest": ("0.03", ">= 0.2"),
    "layer plastic / section, highest": ("0.03", "<= 1.25"),
    "layer plastic / expected share, lowest": ("0.03", ">= 0.85"),
    "layer plastic / expected share, highest": ("0.03", "<= 1.07"),
    "plastic outside the model, worst layer": ("0.01", "<= 0.02"),
    "plastic outside the model, whole print": ("0.005", "<= 0.005"),
    "outline extent over the model's, largest mm": ("0.03", "<= 0.1"),
    "outline extent over the model's, smallest mm": ("0.03", ">= -0.1"),
    "outline middle off the model's, worst layer mm": ("0.03", "<= 0.1"),
    "bottom z against the model mm": ("0.01", "-0.01 to 0.01"),
    "top z against the model mm": ("0.01", "-0.01 to 0.21"),
    "model lowered for a tip mm": ("0.01", "0 to 0.4"),
    "footprint centre off the model mm": ("0.05", "<= 0.1"),
    "unretracted travels out of the model": ("0", "<= 0"),
    "notices": ("exact", "-"),
    "safety check": ("exact", "-"),
}
# The figures measured against the model.
MODEL_FIGURES = ("wall band uncovered, worst layer", "wall band uncovered, mean", "layer plastic / section, lowest",
                 "layer plastic / section, highest", "layer plastic / expected share, lowest",
                 "layer plastic / expected share, highest", "plastic outside the model, worst layer",
                 "plastic outside the model, whole print", "outline extent over the model's, largest mm",
                 "outline extent over the model's, smallest mm", "outline middle off the model's, worst layer mm",
                 "bottom z against the model mm", "top z against the model mm", "model lowered for a tip mm",
                 "footprint centre off the model mm", "unretracted travels out of the model")
# How many words of a notice or a refusal the table keeps.
WORDS = 12

HEADER = """\
# The print ledger: the figures of the reference prints of tools/ledger_prints.py,
# measured by tools/ledger.py (python/tests/print_figures.py says what each is).
# A change that moves a figure beyond its tolerance updates this table in the
# same commit (tools/ledger.py --update), its message saying which figure moved
# and why. Tolerance: exact, an absolute difference (0.02), a relative one
# (10%) or the larger of both (2 or 10%). Bound: where the value of a sound
# print lies whatever was committed ("-": none); a figure outside it fails
# unless its row says why it is known to fail ("known: ...", a sixth cell).
#
# print | figure | value | tolerance | bound [| known: why]
"""


def first_words(text):
    words = " ".join(str(text).replace("|", "/").split()).split(" ")
    return " ".join(words[:WORDS]) + (" ..." if len(words) > WORDS else "")


# The value of a figure with nothing to measure (no line laid, or none long
# enough): it lies in every bound.
NONE = "none"


def formatted(value):
    if value is None:
        return NONE
    if isinstance(value, bool):
        return str(value)
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        value = 0.0 if abs(value) < 0.0005 else value
        return f"{value:.3f}" if abs(value) < 1000 else f"{value:.1f}"
    return str(value)


# ---- the child: one print ------------------------------------------------

_OPENED = {}


def gcode_file(path):
    """The G-code file read once per process (the measures and the sweep's
    footprint read the same file)."""
    from gcode_safety import GCodeFile

    st = os.stat(path)
    key = (os.path.abspath(path), st.st_mtime_ns, st.st_size)
    if key not in _OPENED:
        _OPENED.clear()
        _OPENED[key] = GCodeFile(path)
    return _OPENED[key]


def measure(gcode_path, volume, told, model=None, parts=None):
    import print_figures as pf
    from gcode_safety import check, retractions_per_layer

    g = gcode_file(gcode_path)
    problems = check(g)
    sectors, median = pf.seam(g)
    narrowest, widest = pf.line_widths(g)
    thinnest, thickest = pf.line_extremes(g)
    against = pf.model_figures(g, model, parts) if model is not None else {name: "-" for name in MODEL_FIGURES}
    figures = {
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
        "narrowest line over 0.5 mm": thinnest,
        "widest line over 0.5 mm": thickest,
        "plastic fed standing still mm^3": pf.plastic_standing_still(g),
        **against,
        "notices": " / ".join(first_words(t) for t in told) or "none",
        "safety check": "passes" if not problems else f"{len(problems)} problems: " + first_words(problems[0]),
    }
    return {name: figures[name] for name in FIGURES}


def refused(text):
    """The figures of a print that is not made: its refusal, nothing else."""
    figures = {name: "-" for name in FIGURES}
    figures["notices"] = "refused: " + first_words(text)
    return figures


def run_print(name, folder):
    import ledger_prints

    return run_job(ledger_prints.prints()[name], folder)


def run_job(job, folder):
    """Slices a print (ledger_prints.Print or Scene) in 'folder' (the
    process's working folder) and measures it."""
    import warnings

    import ledger_prints

    gcode = os.path.join(folder, "print.gcode")
    model = job.model() if job.model is not None else None
    parts = job.parts() if job.parts is not None else None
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
        return measure(gcode, volume, told, model, parts)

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
    return measure(gcode, job.volume, told, model, parts)


# ---- the table -------------------------------------------------------------

class Row:
    """A figure of a print in the table: its committed value, tolerance,
    bound and, for a figure known to leave its bound, why."""

    def __init__(self, value, tolerance, bound="-", known=""):
        self.value, self.tolerance, self.bound, self.known = value, tolerance, bound, known

    def cells(self):
        return (self.value, self.tolerance, self.bound) + ((f"known: {self.known}",) if self.known else ())

    def __eq__(self, other):
        return isinstance(other, Row) and self.cells() == other.cells()

    def __repr__(self):
        return f"Row{self.cells()!r}"


def read_table(path=TABLE):
    """{print: {figure: Row}} in the file's order."""
    rows = {}
    if not path.exists():
        return rows
    for line in path.read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        cells = [c.strip() for c in line.split(" | ")]
        known = ""
        if len(cells) == 6 and cells[5].startswith("known: "):
            known = cells.pop()[len("known: "):].strip()
        if len(cells) != 5 or not known and len(line.split(" | ")) != 5:
            raise SystemExit(f"{path}: a row needs five cells (print | figure | value | tolerance | bound) and "
                             f"may have a sixth (known: why): {line!r}")
        if not bound_text_reads(cells[4]):
            raise SystemExit(f"{path}: a bound is '-', '<= a', '>= a' or 'a to b': {line!r}")
        rows.setdefault(cells[0], {})[cells[1]] = Row(cells[2], cells[3], cells[4], known)
    return rows


def write_table(rows, path=TABLE):
    lines = [HEADER]
    for name, figures in rows.items():
        for figure, row in figures.items():
            lines.append(" | ".join((name, figure) + row.cells()) + "\n")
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


def _bound_limits(bound):
    """(low, high) of a bound's text, None where open; None for no bound."""
    bound = bound.strip()
    if bound == "-":
        return None
    if bound.startswith("<="):
        return None, float(bound[2:])
    if bound.startswith(">="):
        return float(bound[2:]), None
    low, high = bound.split(" to ")
    return float(low), float(high)


def bound_text_reads(bound):
    try:
        _bound_limits(bound)
    except ValueError:
        return False
    return True


def within_bound(measured, bound):
    """Whether the measured value (text) lies in the bound; a value that is
    not a number (a refused print's '-') lies in no bound, but a figure with
    nothing to measure (NONE) lies in every bound."""
    limits = _bound_limits(bound)
    if limits is None or measured == NONE:
        return True
    try:
        v = float(measured)
    except ValueError:
        return False
    low, high = limits
    return (low is None or v >= low - 1e-9) and (high is None or v <= high + 1e-9)


def compare(committed, measured, names):
    """The rows (print, figure, committed, measured, tolerance, bound, fine)
    of the prints 'names', the texts of the figures out of tolerance or out of
    their bound, and the texts of the figures known to leave their bound
    (each with why)."""
    rows, failures, known = [], [], []
    for name in names:
        old, new = committed.get(name, {}), measured.get(name, {})
        for figure in list(old) + [f for f in new if f not in old]:
            row = old.get(figure, Row("(none)", FIGURES.get(figure, ("exact", "-"))[0]))
            got = new.get(figure, "(none)")
            kept = within(row.value, got, row.tolerance) and row.value != "(none)" and got != "(none)"
            bounded = within_bound(got, row.bound)
            rows.append((name, figure, row.value, got, row.tolerance, row.bound, kept and (bounded or bool(row.known))))
            if not kept:
                failures.append(f"{name}: {figure}: committed {row.value}, measured {got} (tolerance {row.tolerance})")
            if not bounded and not row.known:
                failures.append(f"{name}: {figure}: measured {got}, out of its bound {row.bound}")
            elif not bounded:
                known.append(f"{name}: {figure}: measured {got}, out of its bound {row.bound}: {row.known}")
    return rows, failures, known


def mended(committed, measured, names):
    """The texts of the figures whose row says why they are known to leave
    their bound, measured within it now: the reason no longer holds."""
    out = []
    for name in names:
        for figure, row in committed.get(name, {}).items():
            got = measured.get(name, {}).get(figure)
            if row.known and got is not None and within_bound(got, row.bound):
                out.append(f"{name}: {figure}: measured {got}, within its bound {row.bound}; the reason no longer "
                           f"holds (--update drops it): {row.known}")
    return out


def show(rows):
    """The rows, each as wide as its content: the print named once above its
    figures, the short columns aligned, a long measured text that is the
    committed one written as "same"."""
    heads = ("figure", "committed", "measured", "tolerance", "bound")
    widths = [max(len(h), *(min(len(str(r[k + 1])), 12) for r in rows)) for k, h in enumerate(heads)] if rows else []
    if rows:
        widths[0] = max(len(heads[0]), *(len(r[1]) for r in rows))
    last = None
    for r in rows:
        if r[0] != last:
            print(r[0])
            print(("   " + "  ".join(h.ljust(w) for h, w in zip(heads, widths))).rstrip())
            last = r[0]
        measured = "same" if r[3] == r[2] and len(str(r[3])) > 12 else r[3]
        cells = (r[1], r[2], measured, r[4], r[5])
        print((("   " if r[6] else "!! ") + "  ".join(str(c).ljust(w) for c, w in zip(cells, widths))).rstrip())


# ---- the parent --------------------------------------------------------------

def file_name(name):
    """A print's name as a file name: spaces and what a path would read
    otherwise as underscores."""
    return re.sub(r"[^A-Za-z0-9.,+-]+", "_", name).strip("_")


def run_child(name, keep, script=None, extra=()):
    """Runs one print in a child process of 'script' (this one by default:
    `script --child NAME FOLDER [EXTRA ...]` prints the figures as JSON):
    (name, figures, seconds, the output of a crash)."""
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
            script = script or pathlib.Path(__file__).resolve()
            r = subprocess.run([str(PYTHON), str(script), "--child", name, folder, *extra],
                               cwd=folder, env=env, capture_output=True, text=True, timeout=900)
        except subprocess.TimeoutExpired:
            return name, {figure: "timed out" for figure in FIGURES}, time.monotonic() - start, ""
        seconds = time.monotonic() - start
        if keep is not None and os.path.exists(os.path.join(folder, "print.gcode")):
            try:
                shutil.copy(os.path.join(folder, "print.gcode"), os.path.join(keep, file_name(name) + ".gcode"))
            except OSError as e:
                print(f"{name}: the G-code is not kept: {e}", file=sys.stderr, flush=True)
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

    jobs = ledger_prints.prints()
    every = list(jobs)
    unknown = [n for n in args.prints if n not in every]
    if unknown:
        parser.error(f"no such print: {', '.join(unknown)} (the prints: {', '.join(every)})")
    names = args.prints or every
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
        for name in every:
            if name in measured:
                rows[name] = updated(committed.get(name, {}), measured[name], jobs[name])
            elif name in committed and name not in rows:
                rows[name] = committed[name]
        # The table keeps the prints' order.
        write_table({name: rows[name] for name in every if name in rows})
        print(f"{TABLE.relative_to(ROOT)}: {len(names)} prints written ({elapsed:.0f} s)")
        for text in crashes:
            print(text, file=sys.stderr)
        return 1 if crashes else 0

    if not args.prints:
        names = list(committed) + [n for n in every if n not in committed]
    rows, failures, known = compare(committed, measured, names)
    stale = mended(committed, measured, names)
    show(rows)
    for text in crashes:
        print(text, file=sys.stderr)
    print(f"\n{len(names)} prints, {len(rows)} figures in {elapsed:.0f} s")
    if known:
        print(f"{len(known)} figures are known to leave their bound (the table says why):")
        for text in known:
            print("  " + text)
    if stale:
        print(f"{len(stale)} figures known to leave their bound keep within it now:")
        for text in stale:
            print("  " + text)
    if failures:
        print(f"{len(failures)} figures left their tolerance or their bound:")
        for text in failures:
            print("  " + text)
        return 1
    print("every figure keeps within its tolerance and its bound")
    return 0


def updated(old, measured, job):
    """A print's rows with the measured values: the tolerances, bounds and
    reasons of the rows it had; a new row with the figure's tolerance and the
    print's bound (ledger_prints) or the figure's; a known failure's reason
    dropped once the value lies in its bound."""
    rows = {}
    for figure, value in measured.items():
        if figure in old:
            row = old[figure]
            known = row.known if not within_bound(value, row.bound) else ""
            rows[figure] = Row(value, row.tolerance, row.bound, known)
            continue
        tolerance, bound = FIGURES[figure]
        if figure in MODEL_FIGURES and job.model is None:
            bound = "-"
        rows[figure] = Row(value, tolerance, job.bounds.get(figure, bound))
    return rows


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
