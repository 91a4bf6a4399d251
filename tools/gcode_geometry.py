"""Whether two G-code files lay the same plastic: for a change whose G-code
differs from before, it tells an order or a start point that moved (the same
lines, laid in another order or from another vertex of a loop) from lines
that moved themselves.

    .venv/bin/python tools/gcode_geometry.py BEFORE.gcode AFTER.gcode [--tolerance UNITS]

Each file is read as the machine reads it (python/tests/gcode_safety.py).
Every extruding move of a layer is a line between two points (in units of
0.001 mm, the files' last decimal) with the filament it feeds; travels are
left out. The lines of each layer are compared as a set, in either
direction, whatever their order: a line matches one of the other file whose
ends lie within the tolerance of its own (0 by default; 1 lets a coordinate
move by one unit) and whose filament differs by at most 1 %. It prints
"same lines" or, layer by layer, how many lines each file has that the other
lacks and the farthest such end from the other file's nearest end, and exits
with 0 when the lines are the same, else 1."""
import argparse
import collections
import math
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
# A filament amount below this (mm) is the same as none.
FED_SLACK_MM = 1e-5
FED_SLACK_SHARE = 0.01


def layer_lines(path):
    """The extruding lines of each layer: a list of lists of (ends, fed),
    ends being the two points in units, the smaller first."""
    sys.path.insert(0, str(ROOT / "python" / "tests"))
    try:
        from gcode_safety import GCodeFile
    finally:
        sys.path.remove(str(ROOT / "python" / "tests"))
    layers = collections.defaultdict(list)
    for move in GCodeFile(path).moves:
        if not move.extruding:
            continue
        a = (round(move.start[0] * 1000), round(move.start[1] * 1000), round(move.start[2] * 1000))
        b = (round(move.end[0] * 1000), round(move.end[1] * 1000), round(move.end[2] * 1000))
        layers[move.layer].append((min(a, b), max(a, b), move.extruded))
    count = max(layers) + 1 if layers else 0
    return [layers[i] for i in range(count)]


def _near(p, q, tolerance):
    return all(abs(u - v) <= tolerance for u, v in zip(p, q))


def _same_fed(f, g):
    return abs(f - g) <= FED_SLACK_MM + FED_SLACK_SHARE * max(abs(f), abs(g))


def compare_layer(first, second, tolerance):
    """The lines of 'first' that 'second' lacks and those 'second' has that
    'first' lacks, after matching each line with a line of the other within
    the tolerance."""
    # Lines with equal ends match first (the usual case), each with the
    # nearest amount of filament; the rest then within the tolerance, found
    # through a grid of cells one tolerance wide.
    by_ends = collections.defaultdict(lambda: ([], []))
    for side, lines in enumerate((first, second)):
        for line in lines:
            by_ends[line[:2]][side].append(line)
    only_first, only_second = [], []
    for mine, theirs in by_ends.values():
        mine.sort(key=lambda line: line[2])
        theirs.sort(key=lambda line: line[2])
        k = 0
        for line in mine:
            while k < len(theirs) and theirs[k][2] < line[2] and not _same_fed(line[2], theirs[k][2]):
                only_second.append(theirs[k])
                k += 1
            if k < len(theirs) and _same_fed(line[2], theirs[k][2]):
                k += 1
            else:
                only_first.append(line)
        only_second.extend(theirs[k:])
    if tolerance <= 0 or not only_first or not only_second:
        return only_first, only_second
    size = tolerance + 1
    cell = lambda p: (p[0] // size, p[1] // size)
    grid = collections.defaultdict(list)
    for index, line in enumerate(only_second):
        for end in line[:2]:
            grid[cell(end)].append(index)
    used = set()
    unmatched = []
    for line in only_first:
        cx, cy = cell(line[0])
        found = None
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                for index in grid.get((cx + dx, cy + dy), ()):
                    other = only_second[index]
                    if index in used or not _same_fed(line[2], other[2]):
                        continue
                    if (_near(line[0], other[0], tolerance) and _near(line[1], other[1], tolerance)) or (
                            _near(line[0], other[1], tolerance) and _near(line[1], other[0], tolerance)):
                        found = index
                        break
                if found is not None:
                    break
            if found is not None:
                break
        if found is None:
            unmatched.append(line)
        else:
            used.add(found)
    return unmatched, [line for index, line in enumerate(only_second) if index not in used]


def _farthest(lines, others):
    """The largest distance (units) from an end of 'lines' to the nearest
    end of 'others' (inf when 'others' is empty)."""
    ends = [end for line in others for end in line[:2]]
    worst = 0.0
    for line in lines:
        for end in line[:2]:
            near = min((math.dist(end[:2], e[:2]) for e in ends), default=math.inf)
            worst = max(worst, near)
    return worst


def compare(first_path, second_path, tolerance=0):
    """The layers whose lines differ: a list of (layer, lines only in the
    first file, lines only in the second); a layer one file lacks counts as
    empty there."""
    first, second = layer_lines(first_path), layer_lines(second_path)
    differing = []
    for layer in range(max(len(first), len(second))):
        a = first[layer] if layer < len(first) else []
        b = second[layer] if layer < len(second) else []
        only_a, only_b = compare_layer(a, b, tolerance)
        if only_a or only_b:
            differing.append((layer, only_a, only_b))
    return differing


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("first")
    parser.add_argument("second")
    parser.add_argument("--tolerance", type=int, default=0, help="how far an end may move (units of 0.001 mm)")
    args = parser.parse_args(argv)
    differing = compare(args.first, args.second, args.tolerance)
    if not differing:
        print("same lines")
        return 0
    for layer, only_a, only_b in differing:
        far = max(_farthest(only_a, only_b), _farthest(only_b, only_a))
        print(f"layer {layer}: {len(only_a)} lines only in the first, {len(only_b)} only in the second, "
              f"ends up to {far:.0f} units from the other's")
    print(f"{len(differing)} layers differ")
    return 1


if __name__ == "__main__":
    sys.exit(main())
