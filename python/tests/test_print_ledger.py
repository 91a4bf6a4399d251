"""The print ledger's table and comparison (tools/ledger.py), without
slicing: tolerances read as the table's header says, a figure out of its
tolerance named with its print, a print missing on either side or refused
recorded as such, and the table written and read back the same."""
import importlib
import sys

import pytest

from conftest import REPO


@pytest.fixture(scope="module")
def ledger():
    # tools/ keeps no cache of its scripts.
    kept = sys.dont_write_bytecode
    sys.dont_write_bytecode = True
    sys.path.insert(0, str(REPO / "tools"))
    try:
        yield importlib.import_module("ledger")
    finally:
        sys.path.remove(str(REPO / "tools"))
        sys.dont_write_bytecode = kept


@pytest.mark.parametrize("committed, measured, tolerance, fine", [
    ("100", "100", "0", True),
    ("100", "101", "0", False),
    ("0.451", "0.470", "0.02", True),
    ("0.451", "0.472", "0.02", False),
    ("40", "43", "2 or 10%", True),
    ("40", "45", "2 or 10%", False),
    ("5", "7", "2 or 10%", True),
    ("passes", "passes", "exact", True),
    ("passes", "1 problems: line 9", "exact", False),
    ("-", "12", "0", False),
])
def test_a_figure_keeps_within_its_tolerance(ledger, committed, measured, tolerance, fine):
    assert ledger.within(committed, measured, tolerance) is fine


def test_a_figure_out_of_tolerance_is_named_with_its_print(ledger):
    committed = {"cube": {"layers printed": ("100", "0"), "notices": ("none", "exact")},
                 "gone": {"layers printed": ("5", "0")}}
    measured = {"cube": {"layers printed": "99", "notices": "none"}, "new": {"layers printed": "3"}}
    rows, failures = ledger.compare(committed, measured, ["cube", "gone", "new"])
    assert [r[:2] + (r[5],) for r in rows] == [("cube", "layers printed", False), ("cube", "notices", True),
                                               ("gone", "layers printed", False), ("new", "layers printed", False)]
    assert failures == ["cube: layers printed: committed 100, measured 99 (tolerance 0)",
                        "gone: layers printed: committed 5, measured (none) (tolerance 0)",
                        "new: layers printed: committed (none), measured 3 (tolerance 0)"]


def test_a_refused_print_is_recorded_by_its_refusals_first_words(ledger):
    figures = ledger.refused("Geometry exceeds bed size! The part needs 300 mm along x, 80 mm more than the bed's.")
    assert list(figures) == list(ledger.FIGURES)
    assert figures["notices"] == "refused: Geometry exceeds bed size! The part needs 300 mm along x, 80 ..."
    assert {v for k, v in figures.items() if k != "notices"} == {"-"}


def test_the_table_reads_back_as_written(ledger, tmp_path):
    rows = {"cube 20": {"layers printed": ("100", "0"), "notices": ("Layer 3 would be / none", "exact")},
            "tube": {"retractions": ("3", "2 or 10%")}}
    ledger.write_table(rows, tmp_path / "table.txt")
    assert ledger.read_table(tmp_path / "table.txt") == rows
    # The committed table holds every print and figure the ledger measures.
    committed = ledger.read_table()
    sys.path.insert(0, str(REPO / "tools"))
    try:
        import ledger_prints
    finally:
        sys.path.remove(str(REPO / "tools"))
    assert list(committed) == list(ledger_prints.prints())
    assert all(list(figures) == list(ledger.FIGURES) for figures in committed.values())
