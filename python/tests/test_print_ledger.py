"""The print ledger's table and comparison (tools/ledger.py), without
slicing: tolerances and bounds read as the table's header says, a figure out
of its tolerance or its bound named with its print (a known failure named
with its reason, the run not failed by it), a print missing on either side or
refused recorded as such, the table written and read back the same, and the
rows printed as wide as their content."""
import sys

import pytest

from conftest import REPO


@pytest.mark.parametrize("committed, measured, tolerance, fine", [
    ("100", "100", "0", True),
    ("100", "101", "0", False),
    ("0.451", "0.470", "0.02", True),
    ("0.451", "0.472", "0.02", False),
    ("40", "43", "2 or 10%", True),
    ("40", "45", "2 or 10%", False),
    ("5", "7", "2 or 10%", True),
    # A print of few retractions: an absolute count.
    ("6", "8", "2 or 5%", True),
    ("6", "9", "2 or 5%", False),
    ("400", "420", "2 or 5%", True),
    ("400", "421", "2 or 5%", False),
    ("0", "1", "0", False),
    ("passes", "passes", "exact", True),
    ("passes", "1 problems: line 9", "exact", False),
    ("-", "12", "0", False),
])
def test_a_figure_keeps_within_its_tolerance(ledger, committed, measured, tolerance, fine):
    assert ledger.within(committed, measured, tolerance) is fine


@pytest.mark.parametrize("measured, bound, fine", [
    ("0.05", "<= 0.1", True),
    ("0.11", "<= 0.1", False),
    ("0.15", ">= 0.15", True),
    ("0.084", ">= 0.15", False),
    ("-0.4", "-0.41 to 0.21", True),
    ("-0.6", "-0.41 to 0.21", False),
    ("0.3", "-0.21 to 0.21", False),
    ("-", "<= 0.1", False),
    ("crashed (exit status 1)", ">= 0.1", False),
    ("-", "-", True),
    ("12", "-", True),
])
def test_a_figure_keeps_within_its_bound(ledger, measured, bound, fine):
    assert ledger.within_bound(measured, bound) is fine


def test_a_figure_out_of_tolerance_is_named_with_its_print(ledger):
    R = ledger.Row
    committed = {"cube": {"layers printed": R("100", "0"), "notices": R("none", "exact")},
                 "gone": {"layers printed": R("5", "0")}}
    measured = {"cube": {"layers printed": "99", "notices": "none"}, "new": {"layers printed": "3"}}
    rows, failures, known = ledger.compare(committed, measured, ["cube", "gone", "new"])
    assert [r[:2] + (r[6],) for r in rows] == [("cube", "layers printed", False), ("cube", "notices", True),
                                               ("gone", "layers printed", False), ("new", "layers printed", False)]
    assert failures == ["cube: layers printed: committed 100, measured 99 (tolerance 0)",
                        "gone: layers printed: committed 5, measured (none) (tolerance 0)",
                        "new: layers printed: committed (none), measured 3 (tolerance 0)"]
    assert known == []


def test_a_figure_out_of_its_bound_fails_even_when_committed_so(ledger):
    """A fault committed as the reference still fails its bound, unless its
    row says why it is known to; a known one is named every run with why."""
    R = ledger.Row
    committed = {"ring": {"narrowest line over 0.5 mm": R("0.100", "0.02", ">= 0.15"),
                          "wall band uncovered, mean": R("0.060", "0.01", "<= 0.03", "a strip is left open")},
                 "cube": {"top z against the model mm": R("0.000", "0.01", "-0.21 to 0.21")}}
    measured = {"ring": {"narrowest line over 0.5 mm": "0.100", "wall band uncovered, mean": "0.060"},
                "cube": {"top z against the model mm": "0.000"}}
    rows, failures, known = ledger.compare(committed, measured, ["ring", "cube"])
    assert failures == ["ring: narrowest line over 0.5 mm: measured 0.100, out of its bound >= 0.15"]
    assert known == ["ring: wall band uncovered, mean: measured 0.060, out of its bound <= 0.03: a strip is left open"]
    assert [r[6] for r in rows] == [False, True, True]
    # A known failure that worsens beyond its tolerance fails all the same.
    measured["ring"]["wall band uncovered, mean"] = "0.080"
    _, failures, _ = ledger.compare(committed, measured, ["ring", "cube"])
    assert "ring: wall band uncovered, mean: committed 0.060, measured 0.080 (tolerance 0.01)" in failures


def test_an_update_keeps_bounds_and_drops_a_mended_failures_reason(ledger):
    R = ledger.Row

    class Job:
        model, bounds = object(), {"top z against the model mm": "-0.41 to 0.21"}
    old = {"narrowest line over 0.5 mm": R("0.100", "0.02", ">= 0.15", "a strip gets its own line"),
           "wall band uncovered, mean": R("0.060", "0.01", "<= 0.03", "a strip is left open")}
    measured = {"narrowest line over 0.5 mm": "0.380", "wall band uncovered, mean": "0.050",
                "top z against the model mm": "-0.400", "notices": "none"}
    rows = ledger.updated(old, measured, Job)
    assert rows == {"narrowest line over 0.5 mm": R("0.380", "0.02", ">= 0.15"),
                    "wall band uncovered, mean": R("0.050", "0.01", "<= 0.03", "a strip is left open"),
                    "top z against the model mm": R("-0.400", "0.01", "-0.41 to 0.21"),
                    "notices": R("none", "exact", "-")}
    # A print without a model gets no bound on the figures against it.
    Job.model, Job.bounds = None, {}
    assert ledger.updated({}, {"wall band uncovered, mean": "-"}, Job) == {
        "wall band uncovered, mean": R("-", "0.01", "-")}


def test_the_rows_printed_are_as_wide_as_their_content(ledger, capsys):
    long_notice = "Layer 20 would be printed over the empty layer 19: layers 20 ... " * 2
    rows = [("cube 20", "layers printed", "100", "100", "0", "-", True),
            ("cube 20", "notices", long_notice, long_notice, "exact", "-", True),
            ("cube 20", "narrowest line over 0.5 mm", "0.100", "0.100", "0.02", ">= 0.15", False)]
    ledger.show(rows)
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "cube 20"
    assert all(line == line.rstrip() for line in lines)
    assert max(len(line) for line in lines if "notices" not in line) < 100
    assert lines[-1].startswith("!! narrowest line over 0.5 mm")


def test_a_refused_print_is_recorded_by_its_refusals_first_words(ledger):
    figures = ledger.refused("Geometry exceeds bed size! The part needs 300 mm along x, 80 mm more than the bed's.")
    assert list(figures) == list(ledger.FIGURES)
    assert figures["notices"] == "refused: Geometry exceeds bed size! The part needs 300 mm along x, 80 ..."
    assert {v for k, v in figures.items() if k != "notices"} == {"-"}


def test_the_table_reads_back_as_written(ledger, tmp_path):
    R = ledger.Row
    rows = {"cube 20": {"layers printed": R("100", "0"), "notices": R("Layer 3 would be / none", "exact")},
            "tube": {"retractions": R("3", "2 or 10%"), "narrowest line over 0.5 mm": R("0.100", "0.02", ">= 0.15"),
                     "top z against the model mm": R("-3.000", "0.01", "-0.21 to 0.21", "the part comes down")}}
    ledger.write_table(rows, tmp_path / "table.txt")
    assert ledger.read_table(tmp_path / "table.txt") == rows
    for bad in ("cube | layers printed | 100 | 0", "cube | layers printed | 100 | 0 | below 3",
                "cube | layers printed | 100 | 0 | - | why"):
        (tmp_path / "bad.txt").write_text(bad + "\n")
        with pytest.raises(SystemExit, match="bad.txt"):
            ledger.read_table(tmp_path / "bad.txt")
    # The committed table holds every print and figure the ledger measures.
    committed = ledger.read_table()
    sys.path.insert(0, str(REPO / "tools"))
    try:
        import ledger_prints
    finally:
        sys.path.remove(str(REPO / "tools"))
    assert list(committed) == list(ledger_prints.prints())
    assert all(list(figures) == list(ledger.FIGURES) for figures in committed.values())
    # Each known failure says why.
    assert all(row.known.strip() for figures in committed.values() for row in figures.values() if row.known)


def test_the_readme_tells_the_bounds_and_tolerances_the_ledger_keeps(ledger):
    text = " ".join((REPO / "README.md").read_text().split())
    F = ledger.FIGURES
    said = {
        "at most 0.1 of the wall band open on any layer": F["wall band uncovered, worst layer"][1] == "<= 0.1",
        "0.05 on average": F["wall band uncovered, mean"][1] == "<= 0.05",
        "0.2 to 1.25 of its section's volume": (F["layer plastic / section, lowest"][1],
                                               F["layer plastic / section, highest"][1]) == (">= 0.2", "<= 1.25"),
        "the plastic 0.2 to 1.3 of the model's volume": F["plastic / model volume"][1] == "0.2 to 1.3",
        "0.85 to 1.07 of its expected share": (F["layer plastic / expected share, lowest"][1],
                                               F["layer plastic / expected share, highest"][1]) == (
            ">= 0.85", "<= 1.07"),
        "at most 0.15 of the printed area under two lines": F["share under two lines"][1] == "<= 0.15",
        "at most 0.02 of a layer's plastic outside the model": (
            F["plastic outside the model, worst layer"][1] == "<= 0.02"),
        "0.005 of the whole print's": F["plastic outside the model, whole print"][1] == "<= 0.005",
        "no plastic fed standing still beyond 0.1 mm^3": F["plastic fed standing still mm^3"][1] == "<= 0.1",
        "the outline within 0.1 mm of the section's extent either way": (
            F["outline extent over the model's, largest mm"][1],
            F["outline extent over the model's, smallest mm"][1]) == ("<= 0.1", ">= -0.1"),
        "its middle within 0.1 mm": F["outline middle off the model's, worst layer mm"][1] == "<= 0.1",
        "a tip's lowering at most two layers": F["model lowered for a tip mm"][1] == "0 to 0.4",
        "no unretracted travel out of the model": F["unretracted travels out of the model"][1] == "<= 0",
        "lines between 0.15 and 1.0 mm by length": (F["narrowest line mm"][1], F["widest line mm"][1]) == (
            ">= 0.15", "<= 1.0"),
        "no fed line narrower than 0.15 mm over 0.5 mm": F["narrowest line over 0.5 mm"][1] == ">= 0.15",
        "the footprint within 0.1 mm of its place": F["footprint centre off the model mm"][1] == "<= 0.1",
        "the first layer on the bed": F["bottom z against the model mm"][1] == "-0.01 to 0.01",
        "the top within a layer above the model's": F["top z against the model mm"][1] == "-0.01 to 0.21",
        "retractions: 2 or 5%": F["retractions"][0] == "2 or 5%",
    }
    for sentence, agrees in said.items():
        assert sentence in text and agrees, sentence


def test_a_known_failure_back_within_its_bound_is_named(ledger):
    """A row that says why its figure leaves its bound, measured within the
    bound: the reason no longer holds, and a plain run says so."""
    R = ledger.Row
    committed = {"pins": {"wall band uncovered, mean": R("0.063", "0.01", "<= 0.05", "each pin is one short line"),
                          "wall band uncovered, worst layer": R("0.129", "0.02", "<= 0.1", "the pins' layers")}}
    measured = {"pins": {"wall band uncovered, mean": "0.049", "wall band uncovered, worst layer": "0.129"}}
    assert ledger.mended(committed, measured, ["pins"]) == [
        "pins: wall band uncovered, mean: measured 0.049, within its bound <= 0.05; the reason no longer holds "
        "(--update drops it): each pin is one short line"]
    # A print not run names nothing.
    assert ledger.mended(committed, {}, ["pins"]) == []
