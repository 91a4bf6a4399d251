"""A plain run of the print ledger (tools/ledger.py, one print sliced): a row
of the table that says why its figure leaves its bound, while the print now
keeps within it, is named with its print, figure and reason, and does not
fail the run."""
import tempfile

from conftest import REPO


def test_a_plain_run_names_a_known_row_whose_reason_no_longer_holds(ledger, tmp_path, monkeypatch, capsys):
    rows = ledger.read_table()
    cube = rows["cube 20"]
    figure = "wall band uncovered, mean"
    row = cube[figure]
    assert ledger.within_bound(row.value, row.bound)
    cube[figure] = ledger.Row(row.value, row.tolerance, row.bound, "the outer wall left a slit (mended since)")
    table = tmp_path / "ledger.txt"
    ledger.write_table(rows, table)
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    read = ledger.read_table
    monkeypatch.setattr(ledger, "read_table", lambda path=table: read(path))
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))
    assert ledger.main(["cube 20"]) == 0
    out = capsys.readouterr().out
    assert "1 figures known to leave their bound keep within it now:" in out
    assert (f"cube 20: {figure}: measured {row.value}, within its bound {row.bound}; the reason no longer holds "
            "(--update drops it): the outer wall left a slit (mended since)") in out
    assert out.rstrip().endswith("every figure keeps within its tolerance and its bound")
    # The committed table is left as it was.
    assert ledger.read_table(REPO / "tools" / "ledger.txt")["cube 20"][figure].known == ""
