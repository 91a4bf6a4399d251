"""The sweep: families of shapes over their parameters (tools/sweep_shapes.py),
each printed from the modeler's solid and from STL files written as CAD
programs write them, each set against its model with the print ledger's
figures (python/tests/print_figures.py) and bounds (tools/ledger.py).

    .venv/bin/python tools/sweep.py [--sample] [--jobs N] [--keep DIR] [--update-known] [--update-values]
                                    [--list] [ROW ...]

Beside the bounds, each print that should print as another writing of its
part (sweep_shapes.job: its mesh at any number of sides, its shells, the
part moved or turned by 90 degrees, beside a second part, with loose
triangles round it or turned inside out) is set against that print: the
area where one lays plastic and the other does not, per millimetre of the
section's outline, on its worst layer, is at most a line's width
(print_figures.footprint_change). And the figures of plastic over its place
(SWEEP_KEPT) are set against the values committed in tools/sweep_values.txt
as the ledger does.

It prints the figures that the committed table of known failures
(tools/sweep_known.txt) names, grouped by the known row with its reason, the
known rows that no longer fail (named so that they can be dropped) and
those whose values leave what the row says (their reason is stale: these
fail), the figures out of their bound or their committed value, and last
every failure grouped by shape, figure, bound and whether it is known (the
values' range and count; the parameters and tessellations on the line
below). Every line fits 120 columns. It exits with 1 when a figure out of
its bound is not known (or a print crashed or was refused), a known row's
reason is stale, or a figure left its committed value, else 0. --sample runs
the rows CI runs (sweep_shapes.SAMPLE); ROW names (as --list prints them:
"shape; parameters; tessellation") or parts of them limit the run.
--update-known rewrites the table of known failures without the rows that
no longer fail among those run (the reasons of the others kept);
--update-values writes the measured values of the rows run into
tools/sweep_values.txt. Each print runs in a child process as the ledger's
do, --jobs at a time (one per core by default)."""
import argparse
import concurrent.futures
import fnmatch
import json
import os
import pathlib
import sys
import tempfile
import textwrap
import time

sys.dont_write_bytecode = True

ROOT = pathlib.Path(__file__).resolve().parents[1]
KNOWN = ROOT / "tools" / "sweep_known.txt"
VALUES = ROOT / "tools" / "sweep_values.txt"
# The widest line the run prints.
COLUMNS = 120
# The figure of a print set against the print of the writing it should print
# as, and its bound: a line's width of area per mm of outline.
CHANGE = "change from its reference print mm"
CHANGE_BOUND = "<= 0.4"
# The figures whose values the sweep commits (tools/sweep_values.txt).
SWEEP_KEPT = ("plastic / model volume", "layer plastic / expected share, lowest",
              "layer plastic / expected share, highest")
for _p in (ROOT / "python", ROOT / "python" / "tests", ROOT / "tools"):
    if str(_p) not in sys.path:
        sys.path.insert(0, str(_p))

import ledger  # noqa: E402

KNOWN_HEADER = """\
# The sweep's known failures (tools/sweep.py): each row names a figure of the
# sweep's rows that is known to leave its bound, where its values lie (a bound
# as the ledger writes them, "0.10 to 0.13", or for a text a pattern), and
# why. A cell may be "*" (any) or hold "*" as a wildcard. A run checks each
# row's values: a failure it names whose value lies elsewhere makes the row's
# reason stale, and fails. A plain run names the rows that no longer fail;
# `tools/sweep.py --update-known` drops them (a run limited to some rows drops
# only rows among those).
#
# shape | parameters | tessellation | figure | values | why
"""


class Known:
    def __init__(self, shape, parameters, tessellation, figure, values, why):
        self.cells = (shape, parameters, tessellation, figure)
        self.values, self.why = values, why

    def matches_row(self, shape, parameters, tessellation):
        return all(fnmatch.fnmatchcase(v, p) for v, p in zip((shape, parameters, tessellation), self.cells))

    def matches(self, failure):
        return self.matches_row(*failure[:3]) and fnmatch.fnmatchcase(failure[3], self.cells[3])

    def holds(self, value):
        """Whether a value lies where the row says its values lie."""
        if ledger.bound_text_reads(self.values):
            return _number(value) is not None and ledger.within_bound(value, self.values)
        return fnmatch.fnmatchcase(value, self.values)

    def line(self):
        return " | ".join(self.cells + (self.values, self.why))

    def __eq__(self, other):
        return isinstance(other, Known) and self.line() == other.line()

    def __repr__(self):
        return f"Known({self.line()!r})"


def table_rows(path, heads):
    """The rows of a committed table (lines of cells parted by " | ", none
    empty, '#' lines and blank ones left out), each with the cells 'heads'
    names."""
    if not path.exists():
        return []
    out = []
    for line in path.read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        cells = [c.strip() for c in line.split(" | ")]
        if len(cells) != len(heads) or not all(cells):
            raise SystemExit(f"{path}: a row has {len(heads)} cells ({' | '.join(heads)}), none empty: {line!r}")
        out.append(cells)
    return out


def read_known(path=KNOWN):
    return [Known(*cells) for cells in table_rows(path, ("shape", "parameters", "tessellation", "figure", "values",
                                                          "why"))]


def write_known(rows, path=KNOWN):
    path.write_text(KNOWN_HEADER + "".join(k.line() + "\n" for k in rows))


def bound_of(figure, job):
    bound = job.bounds.get(figure, ledger.FIGURES[figure][1])
    if figure in ledger.MODEL_FIGURES and job.model is None:
        return "-"
    return bound


def failures_of(shape, parameters, tessellation, job, figures):
    """The figures of one row out of their bound: (shape, parameters,
    tessellation, figure, value, bound). A print refused or crashed is one
    failure, its notice the value; so is a print made of a part that should
    be refused (job.refusal), and its refusal is none."""
    notice = str(figures.get("notices", ""))
    expected = getattr(job, "refusal", None)
    if expected:
        # A part a sound slicer refuses: the refusal is all it should give.
        if notice.startswith("refused: " + expected):
            return []
        return [(shape, parameters, tessellation, "notices", notice, f"refused: {expected} ...")]
    if notice.startswith("refused: ") or notice.startswith("crashed") or notice == "timed out":
        return [(shape, parameters, tessellation, "notices", notice, "a print")]
    out = []
    for figure in ledger.FIGURES:
        bound = bound_of(figure, job)
        value = str(figures.get(figure, "(none)"))
        if not ledger.within_bound(value, bound):
            out.append((shape, parameters, tessellation, figure, value, bound))
    return out


def judge(results, known):
    """results: [(shape, parameters, tessellation, failures)] of the rows
    run. Returns (new failures, known failures with why, known rows that no
    longer fail, known rows whose reason is stale: [(row, failures whose
    values lie elsewhere)]). A failure whose known row says its values lie
    elsewhere is new."""
    new, old, used, wrong = [], [], set(), {}
    for shape, parameters, tessellation, failures in results:
        for f in failures:
            k = next((i for i, row in enumerate(known) if row.matches(f)), None)
            if k is None:
                new.append(f)
                continue
            used.add(k)
            if known[k].holds(str(f[4])):
                old.append(f + (known[k].why,))
            else:
                new.append(f)
                wrong.setdefault(k, []).append(f)
    run = [(r[0], r[1], r[2]) for r in results]
    mended = [row for i, row in enumerate(known) if i not in used and any(row.matches_row(*r) for r in run)]
    return new, old, mended, [(known[k], fs) for k, fs in sorted(wrong.items())]


def table(rows, heads=("shape", "parameters", "tessellation", "figure", "value", "bound")):
    """The rows as a table of aligned columns (a last column past the heads,
    a known failure's reason, runs on)."""
    if not rows:
        return []
    widths = [max(len(h), *(len(str(r[k])) for r in rows)) for k, h in enumerate(heads)]
    lines = ["  ".join(h.ljust(w) for h, w in zip(heads, widths)).rstrip()]
    for r in rows:
        cells = [str(c).ljust(w) for c, w in zip(r, widths)] + [str(c) for c in r[len(heads):]]
        lines.append("  ".join(cells).rstrip())
    return lines


def wrapped(text, indent="  ", first=None):
    """A text as lines of at most COLUMNS columns, the first led by 'first'
    (or 'indent'), the others by 'indent' and two blanks more."""
    return textwrap.wrap(text, COLUMNS, initial_indent=first if first is not None else indent,
                         subsequent_indent=indent + "  ", break_on_hyphens=False) or [indent.rstrip()]


def _number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def value_range(values):
    """The values as their range (a text value as it reads when it is the
    only one)."""
    numbers = [v for v in map(_number, values) if v is not None]
    if len(numbers) == len(values):
        low, high = min(numbers), max(numbers)
        return ledger.formatted(low) if low == high else f"{ledger.formatted(low)} to {ledger.formatted(high)}"
    texts = sorted(set(values))
    return texts[0] if len(texts) == 1 else f"{len(texts)} texts, such as {texts[0]}"


def grouped(failures):
    """The failures (shape, parameters, tessellation, figure, value, bound,
    and for a known one why) grouped by shape, figure, bound and whether they
    are known, in the order they first come: (shape, parameters,
    tessellations, figure, values, bound, count, "known" or "new"), the
    parameters and tessellations each group holds listed once each, the
    values as their range (a text value as it reads when it is the only
    one)."""
    groups = {}
    for f in failures:
        key = (f[0], f[3], f[5], "known" if len(f) > 6 else "new")
        g = groups.setdefault(key, {"parameters": [], "tessellations": [], "values": []})
        for name, value in (("parameters", f[1]), ("tessellations", f[2])):
            if value not in g[name]:
                g[name].append(value)
        g["values"].append(str(f[4]))
    return [(shape, ", ".join(g["parameters"]), ", ".join(g["tessellations"]), figure, value_range(g["values"]),
             bound, str(len(g["values"])), known) for (shape, figure, bound, known), g in groups.items()]


def closing_table(groups):
    """The grouped failures as lines of at most COLUMNS columns: shape,
    figure, values, count and whether known on one line (a cell too long cut
    with "..."), the bound, the parameters and the tessellations on the
    next."""
    heads = ("shape", "figure", "value", "count", "known")
    limits = (27, 47, 22, 5, 5)
    rows = [(g[0], g[3], g[4], g[6], g[7]) for g in groups]
    cut = [tuple(c if len(c) <= n else c[:n - 3] + "..." for c, n in zip(r, limits)) for r in rows]
    body = table(cut, heads)
    lines = ["  " + body[0]]
    for line, g in zip(body[1:], groups):
        lines.append("  " + line)
        lines += wrapped(f"bound {g[5]}; {g[1]}; {g[2]}", "      ")
    return lines


# ---- committed values ----------------------------------------------------------

VALUES_HEADER = """\
# The sweep's committed values (tools/sweep.py): the figures of plastic over
# its place of every row, as the ledger commits its prints' (a change that
# moves one beyond the figure's tolerance, tools/ledger.py's, updates this
# table in the same commit: tools/sweep.py --update-values, its message
# saying which moved and why).
#
# row | figure | value
"""


def read_values(path=VALUES):
    """{row name: {figure: value}}."""
    out = {}
    for name, figure, value in table_rows(path, ("row", "figure", "value")):
        out.setdefault(name, {})[figure] = value
    return out


def write_values(values, order, path=VALUES):
    lines = [VALUES_HEADER]
    for name in order:
        for figure in SWEEP_KEPT:
            if figure in values.get(name, {}):
                lines.append(f"{name} | {figure} | {values[name][figure]}\n")
    path.write_text("".join(lines))


def against_committed(shape, parameters, tessellation, committed, figures):
    """The figures of one row (SWEEP_KEPT) that left their committed value
    beyond their tolerance: (shape, parameters, tessellation, figure, value,
    "committed X, tolerance T"). A refused print has nothing to commit."""
    if str(figures.get("notices", "")).startswith("refused: "):
        return []
    out = []
    for figure in SWEEP_KEPT:
        tolerance = ledger.FIGURES[figure][0]
        value = str(figures.get(figure, "(none)"))
        old = committed.get(figure, "(none)")
        if old == "(none)" or not ledger.within(old, value, tolerance):
            out.append((shape, parameters, tessellation, figure, value, f"committed {old} ({tolerance})"))
    return out


# ---- prints set against their reference ----------------------------------------

def footprint_file(folder, name):
    return pathlib.Path(folder) / (ledger.file_name(name) + ".npz")


def changes(every, names, folder):
    """{row: (value, layer)} of the rows run whose reference row ran too:
    how far each print's plastic lies from its reference's
    (print_figures.footprint_change)."""
    import print_figures as pf
    import sweep_shapes

    loaded = {}

    def load(name):
        if name not in loaded:
            path = footprint_file(folder, name)
            loaded[name] = pf.load_footprint(path) if path.exists() else None
        return loaded[name]

    out = {}
    for name in names:
        shape, parameters, tessellation, job = every[name]
        if job.reference is None:
            continue
        reference = sweep_shapes.row_name(shape, parameters, job.reference)
        if reference not in names:
            continue
        a, b = load(reference), load(name)
        if a is not None and b is not None:
            out[name] = pf.footprint_change(a, b)
    return out


def child(every, name, folder, footprints=None):
    """Slices and measures one row in 'folder'; with 'footprints', writes
    its footprint there."""
    job = every[name][3]
    figures = ledger.run_job(job, folder)
    gcode = os.path.join(folder, "print.gcode")
    if footprints and job.footprint is not None and os.path.exists(gcode) and \
            not str(figures.get("notices", "")).startswith("refused: "):
        import print_figures as pf

        placed, model, undo, others = job.footprint()
        fp = pf.footprint(ledger.gcode_file(gcode), placed, model, undo, others)
        pf.save_footprint(footprint_file(footprints, name), fp)
    return figures


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("rows", nargs="*", help="rows (or parts of their names) to run; all by default")
    parser.add_argument("--sample", action="store_true", help="the rows CI runs")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)), help="prints run at a time")
    parser.add_argument("--keep", help="a folder to keep the G-code files in")
    parser.add_argument("--update-known", action="store_true",
                        help="drop the known rows that no longer fail (among the rows run)")
    parser.add_argument("--update-values", action="store_true",
                        help="commit the measured values of the rows run (tools/sweep_values.txt)")
    parser.add_argument("--list", action="store_true", help="list the rows and stop")
    parser.add_argument("--record", help="a file to write the measured figures into (JSON)")
    parser.add_argument("--child", nargs="+", metavar="ROW FOLDER [FOOTPRINTS]", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)

    import sweep_shapes

    every = sweep_shapes.rows()
    if args.child:
        figures = child(every, *args.child)
        sys.stdout.write(json.dumps(figures) + "\n")
        return 0
    names = list(every)
    if args.sample:
        names = [n for n in names if n in sweep_shapes.SAMPLE]
    if args.rows:
        unknown = [r for r in args.rows if not any(r in n for n in names)]
        if unknown:
            parser.error(f"no row holds: {', '.join(unknown)} (--list names them)")
        names = [n for n in names if any(r in n for r in args.rows)]
    if args.list:
        print("\n".join(names))
        return 0
    known = read_known()
    committed = read_values()
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)

    start = time.monotonic()
    cpu = os.times()
    measured, crashes = {}, []
    script = pathlib.Path(__file__).resolve()
    with tempfile.TemporaryDirectory(prefix="sweep-footprints-") as footprints, \
            concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        for name, figures, seconds, output in pool.map(
                lambda n: ledger.run_child(n, args.keep, script, (footprints,)), names):
            print(f"{name}: {seconds:.1f} s", file=sys.stderr, flush=True)
            if output:
                crashes.append(f"--- {name}:\n{output}")
            measured[name] = figures
        changed = changes(every, names, footprints)
    elapsed = time.monotonic() - start
    if args.record:
        pathlib.Path(args.record).write_text(json.dumps({"measured": measured, "changed": changed}))
    used = os.times()
    cpu_seconds = used.children_user + used.children_system - cpu.children_user - cpu.children_system

    results, moved = [], []
    for name in names:
        shape, parameters, tessellation, job = every[name]
        failures = failures_of(shape, parameters, tessellation, job, measured[name])
        if name in changed:
            value = ledger.formatted(changed[name][0])
            if not ledger.within_bound(value, CHANGE_BOUND):
                failures.append((shape, parameters, tessellation, CHANGE, value, CHANGE_BOUND))
        results.append((shape, parameters, tessellation, failures))
        moved += against_committed(shape, parameters, tessellation, committed.get(name, {}), measured[name])
    new, old, mended, stale = judge(results, known)
    for text in crashes:
        print(text, file=sys.stderr)

    print(f"{len(names)} prints in {elapsed:.0f} s ({cpu_seconds:.0f} s of CPU), {len(changed)} set against "
          f"their reference print")
    if old:
        print(f"\n{len(old)} figures are known to leave their bound (tools/sweep_known.txt says why):")
        for row in known:
            mine = [f for f in old if row.matches(f)]
            if mine:
                print(f"  {' | '.join(row.cells)}: {len(mine)}, {value_range([str(f[4]) for f in mine])} "
                      f"(the row says {row.values})"[:COLUMNS])
                print("\n".join(wrapped(row.why, "    ")))
    if mended:
        print(f"\n{len(mended)} known rows no longer fail (tools/sweep.py --update-known drops them):")
        for k in mended:
            print("\n".join(wrapped(k.line(), "  ")))
    if stale:
        print(f"\n{len(stale)} known rows' reasons are stale: values lie elsewhere than the row says:")
        for k, fs in stale:
            print("\n".join(wrapped(k.line(), "  ")))
            for f in fs:
                print("\n".join(wrapped(f"{f[0]}; {f[1]}; {f[2]}: {f[3]}: measured {f[4]}, the row says "
                                         f"{k.values}", "    ")))
    if args.update_known and mended:
        write_known([k for k in known if k not in mended])
        print(f"{KNOWN.relative_to(ROOT)}: {len(mended)} rows dropped")
    if args.update_values:
        values = dict(committed)
        for name in names:
            if not str(measured[name].get("notices", "")).startswith("refused: "):
                values[name] = {f: str(measured[name].get(f, "(none)")) for f in SWEEP_KEPT}
        write_values(values, [n for n in every if n in values])
        print(f"{VALUES.relative_to(ROOT)}: the values of {len(names)} rows written")
        moved = []
    if moved:
        print(f"\n{len(moved)} figures left their committed value (tools/sweep_values.txt):")
        for f in moved:
            print("\n".join(wrapped(f"{f[0]}; {f[1]}; {f[2]}: {f[3]}: measured {f[4]}, {f[5]}", "  ")))
    if new:
        print(f"\n{len(new)} figures left their bound:")
        for f in new:
            print("\n".join(wrapped(f"{f[0]}; {f[1]}; {f[2]}: {f[3]}: {f[4]} (bound {f[5]})", "  ")))
    if new or old:
        # Last, the failures by shape and figure, the new ones first.
        groups = grouped(new + old)
        print()
        print("\n".join(wrapped(f"{len(new) + len(old)} figures out of their bound in {len(groups)} groups (by "
                                 f"shape, figure, bound and whether sweep_known.txt names them; the new ones first):",
                                 "", "")))
        print("\n".join(closing_table(groups)))
    if new or moved or crashes:
        return 1
    print("\nevery figure keeps within its bound or is known to leave it, and within its committed value")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
