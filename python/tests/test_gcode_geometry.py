"""tools/gcode_geometry.py: the same lines laid in another order, from another
start or with other travels are the same; a line moved farther than the
tolerance, or fed otherwise, is not, and its layer is named."""
import pytest

from conftest import tools_module

SQUARE = [(0, 0), (10, 0), (10, 10), (0, 10)]
TRIANGLE = [(20, 0), (30, 0), (25, 5)]


def _loop(points, start=0, reverse=False):
    """A closed loop from its 'start' vertex, in either direction."""
    ring = points[start:] + points[:start]
    if reverse:
        ring = [ring[0]] + ring[1:][::-1]
    return ring + [ring[0]]


def _write(path, layers, relative=False):
    """A G-code file: each layer a list of polylines, each laid at 0.1 mm of
    filament per mm after a travel to its start."""
    lines = ["G21", "G90", "M83" if relative else "M82", "G92 E0"]
    e = 0.0
    for number, polylines in enumerate(layers):
        lines.append(f"; layer {number}")
        z = 0.2 * (number + 1)
        for polyline in polylines:
            x, y = polyline[0]
            lines.append(f"G0 X{x:.3f} Y{y:.3f} Z{z:.3f}")
            for nx, ny in polyline[1:]:
                fed = 0.1 * ((nx - x) ** 2 + (ny - y) ** 2) ** 0.5
                e += fed
                lines.append(f"G1 X{nx:.3f} Y{ny:.3f} E{fed if relative else e:.5f}")
                x, y = nx, ny
    path.write_text("\n".join(lines) + "\n")
    return path


BASE = [[_loop(SQUARE), _loop(TRIANGLE)], [_loop(SQUARE)]]
MOVED_ONE_UNIT = [[_loop(SQUARE), _loop(TRIANGLE)], [_loop([(0, 0), (10.001, 0), (10, 10), (0, 10)])]]
MOVED_FIVE_UNITS = [[_loop(SQUARE), _loop(TRIANGLE)], [_loop([(0, 0), (10.005, 0), (10, 10), (0, 10)])]]


@pytest.mark.parametrize("name, second, relative, tolerance, differing", [
    ("the same file", BASE, False, 0, []),
    ("loops swapped, started elsewhere, reversed", [[_loop(TRIANGLE, 2, True), _loop(SQUARE, 1)],
                                                     [_loop(SQUARE, 3, True)]], False, 0, []),
    ("fed as relative amounts", BASE, True, 0, []),
    ("a corner one unit off, no tolerance", MOVED_ONE_UNIT, False, 0, [1]),
    ("a corner one unit off, one unit allowed", MOVED_ONE_UNIT, False, 1, []),
    ("a corner five units off, one unit allowed", MOVED_FIVE_UNITS, False, 1, [1]),
    ("a loop missing", [[_loop(SQUARE)], [_loop(SQUARE)]], False, 1, [0]),
    ("a layer missing", BASE[:1], False, 0, [1]),
])
def test_lines_compared_as_sets(tmp_path, name, second, relative, tolerance, differing):
    with tools_module("gcode_geometry") as tool:
        first = _write(tmp_path / "first.gcode", BASE)
        other = _write(tmp_path / "second.gcode", second, relative)
        assert [layer for layer, _, _ in tool.compare(first, other, tolerance)] == differing, name


def test_a_line_fed_otherwise_differs_and_the_command_says_where(tmp_path, capsys):
    with tools_module("gcode_geometry") as tool:
        first = _write(tmp_path / "first.gcode", BASE)
        fed_more = _write(tmp_path / "second.gcode", BASE)
        text = fed_more.read_text().splitlines()
        # The last line of the file feeds 10 % more.
        head, amount = text[-1].rsplit("E", 1)
        text[-1] = f"{head}E{float(amount) + 0.1 * 10 * 0.1:.5f}"
        fed_more.write_text("\n".join(text) + "\n")
        assert tool.main([str(first), str(fed_more), "--tolerance", "1"]) == 1
        out = capsys.readouterr().out
        assert "layer 1: 1 lines only in the first, 1 only in the second" in out
        assert tool.main([str(first), str(first)]) == 0
        assert capsys.readouterr().out == "same lines\n"
