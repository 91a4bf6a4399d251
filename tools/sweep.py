"""The sweep: families of shapes over their parameters (tools/sweep_shapes.py),
each printed from the modeler's solid and from STL files written as CAD
programs write them, each set against its model with the print ledger's
figures (python/tests/print_figures.py) and bounds (tools/ledger.py).

    .venv/bin/python tools/sweep.py [--sample] [--jobs N] [--keep DIR] [--update-known] [--list] [ROW ...]

It prints the figures that the committed table of known failures
(tools/sweep_known.txt) names, each with its reason, the known rows that no
longer fail (named so that they can be dropped), a table of the other
figures out of their bound (shape, parameters, tessellation, figure, value,
bound), and last every failure grouped by shape, figure, bound and whether
it is known (parameters, tessellations, the values' range, count). It exits
with 1 when a figure out of its bound is not known (or a print crashed or was
refused), else 0. --sample runs the rows CI runs (sweep_shapes.SAMPLE);
ROW names (as --list prints them: "shape; parameters; tessellation") or
parts of them limit the run. --update-known rewrites the table of known
failures without the rows that no longer fail among those run (the reasons
of the others kept). Each print runs in a child process as the ledger's do,
--jobs at a time (one per core by default)."""
import argparse
import concurrent.futures
import fnmatch
import json
import os
import pathlib
import sys
import time

sys.dont_write_bytecode = True

ROOT = pathlib.Path(__file__).resolve().parents[1]
KNOWN = ROOT / "tools" / "sweep_known.txt"
for _p in (ROOT / "python", ROOT / "python" / "tests", ROOT / "tools"):
    if str(_p) not in sys.path:
        sys.path.insert(0, str(_p))

import ledger  # noqa: E402

KNOWN_HEADER = """\
# The sweep's known failures (tools/sweep.py): each row names a figure of the
# sweep's rows that is known to leave its bound, and why. A cell may be "*"
# (any) or hold "*" as a wildcard. A plain run names the rows that no longer
# fail; `tools/sweep.py --update-known` drops them (a run limited to some rows
# drops only rows among those).
#
# shape | parameters | tessellation | figure | why
"""


class Known:
    def __init__(self, shape, parameters, tessellation, figure, why):
        self.cells = (shape, parameters, tessellation, figure)
        self.why = why

    def matches_row(self, shape, parameters, tessellation):
        return all(fnmatch.fnmatchcase(v, p) for v, p in zip((shape, parameters, tessellation), self.cells))

    def matches(self, failure):
        return self.matches_row(*failure[:3]) and fnmatch.fnmatchcase(failure[3], self.cells[3])

    def line(self):
        return " | ".join(self.cells + (self.why,))

    def __eq__(self, other):
        return isinstance(other, Known) and self.line() == other.line()

    def __repr__(self):
        return f"Known({self.line()!r})"


def read_known(path=KNOWN):
    out = []
    if not path.exists():
        return out
    for line in path.read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        cells = [c.strip() for c in line.split(" | ")]
        if len(cells) != 5 or not all(cells):
            raise SystemExit(f"{path}: a known row has five cells (shape | parameters | tessellation | figure | why), "
                             f"none empty: {line!r}")
        out.append(Known(*cells))
    return out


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
    longer fail)."""
    new, old, used = [], [], set()
    for shape, parameters, tessellation, failures in results:
        for f in failures:
            k = next((i for i, row in enumerate(known) if row.matches(f)), None)
            if k is None:
                new.append(f)
            else:
                used.add(k)
                old.append(f + (known[k].why,))
    run = [(r[0], r[1], r[2]) for r in results]
    stale = [row for i, row in enumerate(known) if i not in used and any(row.matches_row(*r) for r in run)]
    return new, old, stale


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


def _number(text):
    try:
        return float(text)
    except ValueError:
        return None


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
        g["values"].append(f[4])
    out = []
    for (shape, figure, bound, known), g in groups.items():
        numbers = [v for v in map(_number, g["values"]) if v is not None]
        if len(numbers) == len(g["values"]):
            low, high = min(numbers), max(numbers)
            values = ledger.formatted(low) if low == high else f"{ledger.formatted(low)} to {ledger.formatted(high)}"
        else:
            texts = sorted(set(g["values"]))
            values = texts[0] if len(texts) == 1 else f"{len(texts)} texts, such as {texts[0]}"
        out.append((shape, ", ".join(g["parameters"]), ", ".join(g["tessellations"]), figure, values, bound,
                    str(len(g["values"])), known))
    return out


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("rows", nargs="*", help="rows (or parts of their names) to run; all by default")
    parser.add_argument("--sample", action="store_true", help="the rows CI runs")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)), help="prints run at a time")
    parser.add_argument("--keep", help="a folder to keep the G-code files in")
    parser.add_argument("--update-known", action="store_true",
                        help="drop the known rows that no longer fail (among the rows run)")
    parser.add_argument("--list", action="store_true", help="list the rows and stop")
    parser.add_argument("--child", nargs=2, metavar=("ROW", "FOLDER"), help=argparse.SUPPRESS)
    args = parser.parse_args(argv)

    import sweep_shapes

    every = sweep_shapes.rows()
    if args.child:
        sys.stdout.write(json.dumps(ledger.run_job(every[args.child[0]][3], args.child[1])) + "\n")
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
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)

    start = time.monotonic()
    results, crashes = [], []
    script = pathlib.Path(__file__).resolve()
    with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        for name, figures, seconds, output in pool.map(lambda n: ledger.run_child(n, args.keep, script), names):
            shape, parameters, tessellation, job = every[name]
            print(f"{name}: {seconds:.1f} s", file=sys.stderr, flush=True)
            if output:
                crashes.append(f"--- {name}:\n{output}")
            results.append((shape, parameters, tessellation, failures_of(shape, parameters, tessellation, job,
                                                                          figures)))
    elapsed = time.monotonic() - start
    new, old, stale = judge(results, known)
    for text in crashes:
        print(text, file=sys.stderr)

    print(f"{len(names)} prints in {elapsed:.0f} s")
    if old:
        print(f"\n{len(old)} figures are known to leave their bound (tools/sweep_known.txt says why):")
        print("\n".join("  " + line for line in table(old)))
    if stale:
        print(f"\n{len(stale)} known rows no longer fail (tools/sweep.py --update-known drops them):")
        print("\n".join("  " + k.line() for k in stale))
        if args.update_known:
            write_known([k for k in known if k not in stale])
            print(f"{KNOWN.relative_to(ROOT)}: {len(stale)} rows dropped")
    if new:
        print(f"\n{len(new)} figures left their bound:")
        print("\n".join("  " + line for line in table(new)))
    if new or old:
        # Last, the failures by shape and figure, the new ones first.
        groups = grouped(new + old)
        print(f"\n{len(new) + len(old)} figures out of their bound in {len(groups)} groups (shape, figure, "
              f"bound and whether sweep_known.txt names them; the new ones first):")
        print("\n".join("  " + line for line in table(groups, ("shape", "parameters", "tessellation", "figure", "value",
                                                              "bound", "count", "known"))))
    if new:
        return 1
    print("\nevery figure keeps within its bound or is known to leave it")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
