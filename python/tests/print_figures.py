"""The figures of a whole print, read from its G-code file (a
gcode_safety.GCodeFile): what the print ledger (tools/ledger.py) records for
every reference print and what tests of whole prints compare.

- `layers_printed`: the layers that lay plastic (more than a `dab`);
- `plastic`: the plastic of the whole print (mm^3);
- `share_under_two_lines`: of the area the lines of a layer cover (each taken
  as wide as its flow, flat ended), the share covered by two lines or more;
- `travels`: the moves between extrusions, each with its length and whether
  the filament was drawn back before it;
- `open_air_travels`: the travels without retraction that pass more than 2 mm
  over open air (outside every island of their layer: holes and the sparse
  inside of a part are inside);
- `seam`: where the outer wall of each layer starts, as the number of 10
  degree sectors round the print's middle it uses and the median distance
  from one layer's start to the next;
- `line_widths`: the narrowest and the widest line, by length (the 1st and
  the 99th percentile of the length laid at each width), a spiral's lines
  over the height they are laid at; None when no line is laid;
- `line_extremes`: the narrowest and the widest fed line that keeps its
  width over more than 0.5 mm (the extremes); None when no fed line is
  longer than that (short strokes: a peg's or a short wall's line);
- `widest_slit`: the widest slit a layer's lines leave open inside a
  section given by a test of points (the least run through an open point
  over four directions, the largest such run);
- `open_regions`: what a layer's lines leave open inside a section, grouped
  into connected regions: slits (longer than two lines, by their width) and
  pockets (by their area);
- `model_figures`: the print set against its model's own section layer by
  layer (python/tests/model_solids.py): the wall band no line covers, the
  plastic per layer over the section's volume, the first and last layer
  against the model's bottom and top, the footprint against where the model
  stands, the travels without retraction that run outside the model.

Positions are the file's (mm on the bed), the model's where the model is set
beside the print."""
import math

import numpy as np

from model_solids import Grid
from thin_shapes import Layers

# The raster that tells open air from the inside of the islands (mm).
AIR_CELL_MM = 0.1
# A travel over open air counts when it goes this far there (mm).
AIR_RUN_MM = 2.0
# The raster of the lines, in mm; its cells are sampled at half of it.
CELL_MM = 0.04
# A fed line counts among the extremes when it keeps its width this far (mm).
LINE_RUN_MM = 0.5


def _kept(g, name, make):
    """What 'make' returns for the file, made once per file."""
    kept = g.__dict__.setdefault("_print_figures", {})
    if name not in kept:
        kept[name] = make()
    return kept[name]


def filament_area(g):
    return math.pi * (g.setting("filament_diameter_mm_0") / 2) ** 2


def plastic_per_layer(g):
    """The plastic each layer lays (mm^3), by layer index."""
    area = filament_area(g)
    out = {}
    for mv in g.moves:
        if mv.extruding:
            out[mv.layer] = out.get(mv.layer, 0.0) + mv.extruded * area
    return out


def dab(g):
    """Half the plastic of a line as long as it is wide (mm^3): a layer that
    lays no more lays nothing (a column as narrow as the nozzle lays one whole
    such line a layer)."""
    return 0.5 * (g.setting("nozzle_diameter_mm_0") or 0.4) ** 2 * g.setting("z_layer_height_mm")


def plastic_standing_still(g):
    """The plastic (mm^3) fed by moves that go nowhere in x and y beyond what
    a retraction drew back before them: a retraction's refill feeds what it
    drew back; anything more is a blob laid where the nozzle stands."""
    area = filament_area(g)
    drawn_back = blobs = 0.0
    for mv in g.moves:
        if mv.extruded < -1e-9:
            drawn_back -= mv.extruded
        elif mv.extruded > 1e-9:
            refill = min(drawn_back, mv.extruded)
            drawn_back -= refill
            if mv.xy_length == 0.0:
                blobs += (mv.extruded - refill) * area
    return blobs


def layers_printed(g):
    least = dab(g)
    return sum(1 for v in plastic_per_layer(g).values() if v > least)


def plastic(g):
    return sum(plastic_per_layer(g).values())


def line_spans(d, cell):
    """The cells of 'cell' mm the lines of one layer of Layers cover (a line
    covers a cell when the cell's middle lies in its flat-ended body), row by
    row: arrays row, begin and stop (the columns begin to stop - 1 of the row
    are covered by one line; cell i spans i * cell to (i + 1) * cell)."""
    x0, y0, x1, y1, w = d["x0"], d["y0"], d["x1"], d["y1"], d["w"]
    length = np.hypot(x1 - x0, y1 - y0)
    keep = (length > 1e-6) & (w > 0.0)
    x0, y0, x1, y1, w, length = x0[keep], y0[keep], x1[keep], y1[keep], w[keep], length[keep]
    nx, ny = -(y1 - y0) / length * w / 2, (x1 - x0) / length * w / 2
    # The corners of each body, round it, in cells from the middle of cell 0.
    cx = np.stack([x0 + nx, x1 + nx, x1 - nx, x0 - nx], axis=1) / cell - 0.5
    cy = np.stack([y0 + ny, y1 + ny, y1 - ny, y0 - ny], axis=1) / cell - 0.5
    # Every row of cells whose middles a body spans, from where the row's
    # middle line crosses the body's edges.
    first = np.ceil(cy.min(axis=1)).astype(np.int64) if len(cy) else np.zeros(0, np.int64)
    rows = np.maximum(np.floor(cy.max(axis=1)).astype(np.int64) - first + 1, 0) if len(cy) else first
    line = np.repeat(np.arange(len(x0)), rows)
    row = np.arange(rows.sum()) - np.repeat(np.cumsum(rows) - rows, rows) + first[line]
    left = np.full(len(row), np.inf)
    right = np.full(len(row), -np.inf)
    for k in range(4):
        ax, ay, bx, by = cx[line, k], cy[line, k], cx[line, (k + 1) % 4], cy[line, (k + 1) % 4]
        slanted = ay != by
        at = ax + (row - ay) * (bx - ax) / np.where(slanted, by - ay, 1.0)
        crosses = ((ay - row) * (by - row) <= 0) & slanted
        left = np.where(crosses, np.minimum(left, at), left)
        right = np.where(crosses, np.maximum(right, at), right)
    begin, stop = np.ceil(left), np.floor(right) + 1
    fine = stop > begin
    return row[fine], begin[fine].astype(np.int64), stop[fine].astype(np.int64)


def _layers(g):
    return _kept(g, "layers", lambda: Layers(g))


def share_under_two_lines(g):
    """Of the area the lines cover, the share covered twice or more (each
    line counts once per cell of CELL_MM), over every layer."""
    L = _layers(g)
    once = twice = 0
    for d in L.layers.values():
        row, begin, stop = line_spans(d, CELL_MM)
        if len(row) == 0:
            continue
        # A sweep along each row: +1 where a span begins, -1 where it stops.
        at = np.concatenate([begin, stop])
        rows = np.concatenate([row, row])
        step = np.concatenate([np.ones(len(begin), np.int64), -np.ones(len(stop), np.int64)])
        order = np.lexsort((at, rows))
        at, rows, step = at[order], rows[order], step[order]
        depth = np.cumsum(step)
        # Between an event and the next in the same row, 'depth' lines.
        width = np.where(rows[1:] == rows[:-1], at[1:] - at[:-1], 0)
        once += int(width[depth[:-1] >= 1].sum())
        twice += int(width[depth[:-1] >= 2].sum())
    return twice / once if once else 0.0


def outside(d, cell=AIR_CELL_MM):
    """Which points lie outside every island of one layer of Layers, as a
    function of arrays x, y: a point is inside when lines (grown by a cell,
    so that a loop's seam closes) lie on its cell's row to either side of it
    and on its column above and below it; holes and the sparse inside of a
    part are inside."""
    row, begin, stop = line_spans(d, cell)
    if len(row) == 0:
        return lambda x, y: np.ones(np.shape(x), bool)
    i0, j0 = int(begin.min()) - 2, int(row.min()) - 2
    wall = np.zeros((int(row.max()) - j0 + 3, int(stop.max()) - i0 + 3), np.int32)
    np.add.at(wall, (row - j0, begin - i0), 1)
    np.add.at(wall, (row - j0, stop - i0), -1)
    wall = np.cumsum(wall, axis=1) > 0
    grown = wall.copy()
    grown[1:, :] |= wall[:-1, :]
    grown[:-1, :] |= wall[1:, :]
    grown[:, 1:] |= wall[:, :-1]
    grown[:, :-1] |= wall[:, 1:]
    # Lines lie to either side of a cell on its row when it lies between the
    # row's first and last line cell; alike on its column.
    nj, ni = grown.shape
    row_first = np.where(grown.any(axis=1), np.argmax(grown, axis=1), ni)
    row_last = ni - 1 - np.argmax(grown[:, ::-1], axis=1)
    column_first = np.where(grown.any(axis=0), np.argmax(grown, axis=0), nj)
    column_last = nj - 1 - np.argmax(grown[::-1, :], axis=0)

    def test(x, y):
        i = np.floor(np.asarray(x) / cell).astype(np.int64) - i0
        j = np.floor(np.asarray(y) / cell).astype(np.int64) - j0
        within = (i >= 0) & (j >= 0) & (i < ni) & (j < nj)
        out = np.ones(i.shape, bool)
        i, j = i[within], j[within]
        out[within] = ~((row_first[j] <= i) & (i <= row_last[j]) & (column_first[i] <= j) & (j <= column_last[i]))
        return out
    return test


def open_air_travels(g):
    """The travels without retraction that pass more than AIR_RUN_MM over open
    air (outside every island of their layer)."""
    L = _layers(g)
    count = 0
    tests = {}
    for t in travels(g):
        if t.retracted or t.length <= AIR_RUN_MM or t.layer not in L.layers:
            continue
        if t.layer not in tests:
            tests[t.layer] = outside(L.layers[t.layer])
        px, py, ds = [], [], []
        for a, b in zip(t.points, t.points[1:]):
            n = max(1, int(math.dist(a, b) / 0.05))
            s = (np.arange(n) + 0.5) / n
            px.append(a[0] + (b[0] - a[0]) * s)
            py.append(a[1] + (b[1] - a[1]) * s)
            ds.append(np.full(n, math.dist(a, b) / n))
        air = tests[t.layer](np.concatenate(px), np.concatenate(py))
        run = longest = 0.0
        for over, step in zip(air, np.concatenate(ds)):
            run = run + step if over else 0.0
            longest = max(longest, run)
        if longest > AIR_RUN_MM:
            count += 1
    return count


class Travel:
    """Consecutive moves that feed nothing and go somewhere, between two
    extrusions: their points, their layer and whether the filament was drawn
    back since the last extrusion."""

    def __init__(self, layer, start, retracted):
        self.layer, self.points, self.retracted = layer, [tuple(start[:2])], retracted

    @property
    def length(self):
        return sum(math.dist(a, b) for a, b in zip(self.points, self.points[1:]))


def travels(g):
    return _kept(g, "travels", lambda: _travels(g))


def _travels(g):
    out = []
    current = None
    retracted = False
    for mv in g.moves:
        if mv.extruding:
            current, retracted = None, False
            continue
        if mv.xy_length == 0.0:
            if mv.extruded < -1e-9:
                retracted = True
            continue
        if current is None or current.layer != mv.layer:
            current = Travel(mv.layer, mv.start, retracted)
            out.append(current)
        current.retracted = current.retracted or retracted
        current.points.append(tuple(mv.end[:2]))
    return out


def outer_loops(g):
    """Per layer, the start of its widest closed extrusion (the outer wall of
    its largest island): (layer, x, y). A closed extrusion is a run of
    extruding moves that ends within a line's width of its start."""
    runs = {}
    current = None
    for mv in g.moves:
        if not mv.extruding:
            if mv.xy_length > 0.0:
                current = None
            continue
        if current is None or current[0] != mv.layer:
            current = (mv.layer, [tuple(mv.start[:2])])
            runs.setdefault(mv.layer, []).append(current[1])
        current[1].append(tuple(mv.end[:2]))
    width = g.setting("nozzle_diameter_mm_0") or 0.4
    out = []
    for layer, rs in sorted(runs.items()):
        best = None
        for r in rs:
            if len(r) < 4 or math.dist(r[0], r[-1]) > width:
                continue
            xs, ys = [p[0] for p in r], [p[1] for p in r]
            size = (max(xs) - min(xs)) * (max(ys) - min(ys))
            if best is None or size > best[0]:
                best = (size, r[0])
        if best is not None:
            out.append((layer, best[1][0], best[1][1]))
    return out


def seam(g):
    """(sectors, median move): the 10 degree sectors round the middle of the
    outer walls' starts that hold a start, and the median distance (mm) from
    one layer's start to the next."""
    starts = outer_loops(g)
    if not starts:
        return 0, 0.0
    cx = sum(s[1] for s in starts) / len(starts)
    cy = sum(s[2] for s in starts) / len(starts)
    moves = [math.dist(a[1:], b[1:]) for a, b in zip(starts, starts[1:])]
    # The middle of the walls rather than of their starts: the mean of the
    # extrusions' ends.
    ends = [(mv.end[0], mv.end[1]) for mv in g.moves if mv.extruding]
    if ends:
        cx = sum(e[0] for e in ends) / len(ends)
        cy = sum(e[1] for e in ends) / len(ends)
    sectors = {int(math.degrees(math.atan2(y - cy, x - cx)) % 360 // 10) for _, x, y in starts}
    return len(sectors), float(np.median(moves)) if moves else 0.0


def fed_widths(g):
    """Every extruding move of the file with the width of its line in mm,
    its length and the fed line it belongs to: (moves, width, length, run),
    the last three as arrays. A line's width is its plastic over its length
    and the thickness it lays: the layer height, or on a layer that spirals
    up, the height of its middle over the nearest line laid lower (a spiral's
    first turn rises from the flat layer under it, its last flat turn tops
    off the slope of the turn before). Lines thinner than a quarter of the
    layer height, a spiral's ends, get the length 0. A fed line ('run') is
    extrusions that follow each other without a move between them."""
    return _kept(g, "fed widths", lambda: _fed_widths(g))


def _fed_widths(g):
    h = g.setting("z_layer_height_mm")
    area = filament_area(g)
    moves = [mv for mv in g.moves if mv.extruding]
    rising = {mv.layer for mv in moves if abs(mv.end[2] - mv.start[2]) > 1e-6}
    spiral = rising | {layer + 1 for layer in rising}
    per_layer = {}
    for mv in moves:
        per_layer.setdefault(mv.layer, []).append((*mv.start[:3], *mv.end[:3]))
    w, n, run = [], [], []
    count, last = 0, None
    for mv in g.moves:
        if not mv.extruding:
            if mv.xy_length > 0.0 or mv.end[2] != mv.start[2]:
                last = None
            continue
        if last is None or math.dist(last, mv.start[:2]) > 1e-6:
            count += 1
        last = mv.end[:2]
        w.append(mv.extruded * area / (mv.xy_length * h))
        n.append(mv.xy_length)
        run.append(count)
    w, n, run = np.array(w), np.array(n), np.array(run, np.int64)
    layer_of = np.array([mv.layer for mv in moves])
    for layer in sorted(spiral & set(per_layer)):
        here = np.array(per_layer[layer])
        lower = np.array(per_layer.get(layer - 1, []) or np.zeros((0, 6))).reshape(-1, 6)
        segments = np.concatenate([lower, here])
        a, b = segments[:, 0:2], segments[:, 3:5]
        zs = (segments[:, 2] + segments[:, 5]) / 2
        ab = b - a
        span = np.maximum((ab * ab).sum(axis=1), 1e-12)
        index = np.nonzero(layer_of == layer)[0]
        for k, row in enumerate(here):
            m = (row[0:2] + row[3:5]) / 2
            z = (row[2] + row[5]) / 2
            # The lines laid before it (the layer below and this one's earlier
            # lines) that lie lower.
            earlier = np.arange(len(segments)) < len(lower) + k
            candidates = earlier & (zs < z - 1e-6)
            thick = 0.0
            if candidates.any():
                t = np.clip(((m - a) * ab).sum(axis=1) / span, 0.0, 1.0)
                d = np.hypot(*(a + t[:, None] * ab - m).T)
                d[~candidates] = np.inf
                thick = z - zs[int(np.argmin(d))]
            i = index[k]
            if thick < h / 4:
                n[i] = 0.0
            else:
                w[i] = w[i] * h / thick
    return moves, w, n, run


def line_widths(g):
    """(narrowest, widest) line in mm: the widths at the 1st and the 99th
    percentile of the length laid (so that the ends of a ramp do not count),
    each move's width as `fed_widths` takes it; (None, None) when no line is
    laid."""
    _, w, n, _ = fed_widths(g)
    if not len(w) or n.sum() <= 0.0:
        return None, None
    order = np.argsort(w)
    cumulative = np.cumsum(n[order]) / n.sum()
    low = w[order][min(len(w) - 1, int(np.searchsorted(cumulative, 0.01)))]
    high = w[order][min(len(w) - 1, int(np.searchsorted(cumulative, 0.99)))]
    return float(low), float(high)


def _range_extreme(values, first, last, pick):
    """pick (np.maximum or np.minimum) of values[first[k] .. last[k]] for
    every k, by a table of the extremes of runs of 2^p values."""
    table = [values]
    span = int((last - first).max()) + 1 if len(first) else 1
    while (1 << len(table)) <= span:
        prev, step = table[-1], 1 << (len(table) - 1)
        table.append(pick(prev[:-step], prev[step:]) if len(prev) > step else prev[:0])
    size = last - first + 1
    p = np.floor(np.log2(np.maximum(size, 1))).astype(np.int64)
    out = np.empty(len(first))
    for level in np.unique(p):
        k = p == level
        t = table[level]
        out[k] = pick(t[first[k]], t[last[k] - (1 << level) + 1])
    return out


def line_extremes(g, reach=LINE_RUN_MM):
    """(narrowest, widest) fed line in mm that keeps its width over more than
    'reach' of its length: the least width that a stretch of one fed line
    longer than 'reach' stays under, and the largest it stays over (the
    extremes, not quantiles; widths as `fed_widths` takes them, a spiral's
    ends left out); (None, None) when no fed line is that long: a print of
    short strokes has no such line to be too thin or too wide."""
    _, w, n, run = fed_widths(g)
    # A spiral's ends part a fed line.
    run = run * 2 + np.cumsum(n <= 0.0)
    keep = n > 0.0
    w, n, run = w[keep], n[keep], run[keep]
    if not len(w):
        return None, None
    end = np.cumsum(n)
    start = end - n
    # For each move, the last move of its line at which a stretch from it
    # passes 'reach'.
    run_end = np.searchsorted(run, run, side="right") - 1
    last = np.minimum(np.searchsorted(end, start + reach, side="right"), run_end)
    long_enough = end[last] - start > reach
    if not long_enough.any():
        return None, None
    first = np.nonzero(long_enough)[0]
    last = last[long_enough]
    narrowest = _range_extreme(w, first, last, np.maximum).min()
    widest = _range_extreme(w, first, last, np.minimum).max()
    return float(narrowest), float(widest)


# ---- the print against its model ---------------------------------------------

# The raster a layer's lines are set against its model's section on (mm).
MODEL_CELL_MM = 0.04
# A travel crosses the outside of the model when it runs this far (mm) more
# than OUTSIDE_MM outside the section (the slack of a faceted outline).
OUTSIDE_RUN_MM = 0.2
OUTSIDE_MM = 0.05


class Placement:
    """Where the model stands on the bed: its box centred on the bed, its
    bottom on it; the file's x and y less (dx, dy) are the model's."""

    def __init__(self, g, model):
        b = model.box
        self.dx = g.setting("bed_size_x_mm") / 2 - (b[0] + b[3]) / 2
        self.dy = g.setting("bed_size_y_mm") / 2 - (b[1] + b[4]) / 2


def _extrusions(g, placement):
    """The extruding moves as arrays, x and y in the model's coordinates: x0,
    y0, x1, y1, z (of the end, over the bed), w (the flow's width over the layer height), v (mm^3),
    the file's layer, and where the move joins the one before and the one
    after within a fed line (whether it does: 'joins_before', 'joins_after')."""
    h = g.setting("z_layer_height_mm")
    area = filament_area(g)
    rows = []
    last = None
    for mv in g.moves:
        if not mv.extruding:
            if mv.xy_length > 0.0 or mv.end[2] != mv.start[2]:
                last = None
            continue
        joined = last is not None and math.dist(last, mv.start[:2]) <= 1e-6
        rows.append((mv.start[0], mv.start[1], mv.end[0], mv.end[1], mv.end[2],
                     mv.extruded * area / (mv.xy_length * h), mv.extruded * area, mv.layer, joined))
        last = mv.end[:2]
    a = np.array(rows, float).reshape(-1, 9)
    a[:, [0, 2]] -= placement.dx
    a[:, [1, 3]] -= placement.dy
    e = {k: a[:, i] for i, k in enumerate(("x0", "y0", "x1", "y1", "z", "w", "v", "layer"))}
    e["joins_before"] = a[:, 8] > 0.5
    e["joins_after"] = np.append(e["joins_before"][1:], False)
    return e


def _mitred(e):
    """The moves' bodies with their joints within a fed line closed: each end
    that meets the next move reaches out along its direction by half its width
    times the tangent of half the turn (the outer corner of a mitre, at most
    half the width), so that a bend leaves no wedge open on its outer side."""
    dx, dy = e["x1"] - e["x0"], e["y1"] - e["y0"]
    length = np.maximum(np.hypot(dx, dy), 1e-12)
    ux, uy = dx / length, dy / length
    # The turn at the end of each move towards the next.
    nx, ny = np.append(ux[1:], 0.0), np.append(uy[1:], 0.0)
    cos = np.clip(ux * nx + uy * ny, -1.0, 1.0)
    reach = np.where(e["joins_after"], np.minimum(np.tan(np.arccos(cos) / 2), 1.0) * e["w"] / 2, 0.0)
    # The same reach for the next move's start.
    back = np.where(e["joins_before"], np.insert(reach[:-1], 0, 0.0), 0.0)
    return {"x0": e["x0"] - ux * back, "y0": e["y0"] - uy * back, "x1": e["x1"] + ux * reach,
            "y1": e["y1"] + uy * reach, "w": e["w"]}


def _slot(z, h):
    """The layer (1, 2, ...) a height belongs to: layer k lies from (k - 1) h
    to k h; a spiral's rising line belongs to the layer it ends in."""
    return np.ceil(np.asarray(z) / h - 1e-3).astype(np.int64)


class Section:
    """A part's section at one layer on a grid of MODEL_CELL_MM: the signed
    distance to its outline, the cells inside, and its wall band (the cells
    within 'band' mm of the outline; where the section is too narrow to hold
    more than the band and half a line, the whole of it)."""

    def __init__(self, shape, band, line):
        cell = MODEL_CELL_MM
        self.reach = reach = band + line + 2 * cell
        x0, y0, x1, y1 = shape.box
        i0, j0 = int(math.floor((x0 - reach) / cell)), int(math.floor((y0 - reach) / cell))
        i1, j1 = int(math.ceil((x1 + reach) / cell)), int(math.ceil((y1 + reach) / cell))
        self.grid = Grid(i0, j0, i1 - i0, j1 - j0, cell)
        self.distance = shape.distance(self.grid, reach)
        self.inside = self.distance <= 0.0
        # The core: cells deeper than the band and half a line, grown by half
        # a line (a square's reach); the band is what the core leaves.
        deep = self.distance < -(band + line / 2)
        k = int(round(line / 2 / cell))
        core = _grown(deep, k)
        self.band = self.inside & ~core
        self.area = float(self.inside.sum()) * cell * cell
        self.depth = float(-self.distance.min())

    def cells(self, x, y):
        """The grid's indices of points and whether they lie on the grid."""
        cell = self.grid.cell
        i = np.floor(np.asarray(x) / cell).astype(np.int64) - self.grid.i0
        j = np.floor(np.asarray(y) / cell).astype(np.int64) - self.grid.j0
        on = (i >= 0) & (j >= 0) & (i < self.grid.ni) & (j < self.grid.nj)
        return i, j, on

    def distance_at(self, x, y):
        i, j, on = self.cells(x, y)
        d = np.full(np.shape(i), self.reach)
        d[on] = self.distance[j[on], i[on]]
        return d

    def covered(self, lines):
        """The grid's cells that the lines (arrays x0, y0, x1, y1, w) cover."""
        return _covered_on(self.grid, lines)


def _grown(mask, k):
    """The mask grown by k cells each way (a square of 2 k + 1 cells)."""
    if k <= 0 or not mask.any():
        return mask.copy()
    out = mask
    for axis in (0, 1):
        c = np.cumsum(out, axis=axis, dtype=np.int32)
        n = out.shape[axis]
        zero = np.zeros_like(np.take(c, [0], axis=axis))
        c = np.concatenate([zero, c], axis=axis)
        hi = np.take(c, np.minimum(np.arange(n) + k + 1, n), axis=axis)
        lo = np.take(c, np.maximum(np.arange(n) - k, 0), axis=axis)
        out = hi - lo > 0
    return out


def _samples(x0, y0, x1, y1, step):
    """Points every 'step' or less along segments: x, y, which segment each
    belongs to, and the length each stands for."""
    length = np.hypot(x1 - x0, y1 - y0)
    n = np.maximum(1, np.ceil(length / step)).astype(np.int64)
    seg = np.repeat(np.arange(len(x0)), n)
    t = (np.arange(n.sum()) - np.repeat(np.cumsum(n) - n, n) + 0.5) / n[seg]
    return x0[seg] + (x1 - x0)[seg] * t, y0[seg] + (y1 - y0)[seg] * t, seg, (length / n)[seg]


def _body_box(e, mitred, moves):
    """The box (x0, y0, x1, y1) of the moves' bodies (each as wide as its
    flow, flat ended), a body at most two nozzles wide (a blob's flow over a
    hair of a move says nothing of where plastic lies)."""
    x0, y0, x1, y1 = e["x0"][moves], e["y0"][moves], e["x1"][moves], e["y1"][moves]
    length = np.hypot(x1 - x0, y1 - y0)
    keep = length > 1e-6
    if not keep.any():
        return None
    x0, y0, x1, y1, length = x0[keep], y0[keep], x1[keep], y1[keep], length[keep]
    w = np.minimum(mitred["w"][moves][keep], 0.8)
    nx, ny = -(y1 - y0) / length * w / 2, (x1 - x0) / length * w / 2
    xs = np.concatenate([x0 + nx, x0 - nx, x1 + nx, x1 - nx])
    ys = np.concatenate([y0 + ny, y0 - ny, y1 + ny, y1 - ny])
    return float(xs.min()), float(ys.min()), float(xs.max()), float(ys.max())


def _section_box(found):
    """The box (x0, y0, x1, y1) of the sections' cells inside."""
    boxes = []
    for s in found:
        if not s.inside.any():
            continue
        cols, rows = np.nonzero(s.inside.any(axis=0))[0], np.nonzero(s.inside.any(axis=1))[0]
        xs, ys, c = s.grid.xs, s.grid.ys, s.grid.cell
        boxes.append((xs[cols[0]] - c / 2, ys[rows[0]] - c / 2, xs[cols[-1]] + c / 2, ys[rows[-1]] + c / 2))
    if not boxes:
        return None
    return (min(b[0] for b in boxes), min(b[1] for b in boxes), max(b[2] for b in boxes), max(b[3] for b in boxes))


def _printable_box(found, thinnest):
    """The box (x0, y0, x1, y1) of the sections' printable part: what a disc
    of 'thinnest' radius sweeps within them (the cells at least that deep,
    grown by it)."""
    boxes = []
    for s in found:
        deep = s.distance <= -thinnest
        if not deep.any():
            continue
        cols, rows = np.nonzero(deep.any(axis=0))[0], np.nonzero(deep.any(axis=1))[0]
        xs, ys, c = s.grid.xs, s.grid.ys, s.grid.cell
        boxes.append((xs[cols[0]] - c / 2 - thinnest, ys[rows[0]] - c / 2 - thinnest,
                      xs[cols[-1]] + c / 2 + thinnest, ys[rows[-1]] + c / 2 + thinnest))
    if not boxes:
        return None
    return (min(b[0] for b in boxes), min(b[1] for b in boxes), max(b[2] for b in boxes), max(b[3] for b in boxes))


def model_figures(g, model, parts=None):
    """The print set against its model, layer by layer: 'model' is a
    model_solids solid (the print's parts, 'parts' when they stand apart,
    each measured on a grid of its own), placed as `Placement` says. Each
    layer k (from (k - 1) h to k h) is set against the model's section at its
    middle height; the layers counted are those whose section is somewhere at
    least 0.9 line wide (the thin-wall threshold: narrower sections are left
    out by the slicer's rule). A bottom narrower than that (a tip) may be left
    out, the part coming down by as many layers, at most two: the model is set
    as much lower as the print's top says it came down (within that allowance),
    and the lowering is a figure of its own. A line lies from its end's height
    less its thickness (the layer height, or where a spiral rises, its height
    over the line below it) to its end's: its plastic goes to the layers it
    spans, and it is set against each layer whose middle it reaches.

    - the wall band: the section within the print's shells' width (shells x
      line) of its outline, the whole section where it is narrower than that
      and half a line more; of it, the share no fed line covers (each line as
      wide as its flow, flat ended, its bends closed as a mitre would),
      worst layer and mean;
    - plastic over the section's volume per layer (the plastic of the lines
      within half a line of the section, over its area times the layer
      height): the lowest and the highest layer;
    - the same plastic over the layer's expected share of it
      (`ExpectedShare`: the walls' band, the covers and the infill as the
      print's settings lay them): the lowest layer against the least share,
      the highest against the most (they differ by the infill's range); only
      the layers whose section is the same a cover thickness above and below
      (or that are covers whole) count: on a slope how far the covers reach
      in is not told exactly (None when no layer counts);
    - plastic outside the model: the share of a layer's plastic whose line
      lies more than half a line outside the section (wholly outside it),
      the worst layer and the whole print (over every counted layer);
    - the outline: per layer, the box of the lines' bodies (each as wide as
      its flow, flat ended) against the section's box: along x or y, the
      largest excess of the lines' extent over the section's (at least a
      line: a narrower section is laid a line wide), the smallest excess over
      the extent of the section's printable part (what a disc 0.9 line wide
      sweeps within it; negative: short), and the worst distance between the
      boxes' middles (mm);
    - the bottom of the lowest fed line (its end's height less its
      thickness) and the top of the last layer that lays plastic (more than
      a dab) against the model's bottom and the top of its last layer counted
      (mm; negative: lower); the model's lowering for a tip (mm);
    - the middle of the box of every fed line against where the model's box
      stands (mm);
    - the travels without retraction longer than AIR_RUN_MM that run more
      than OUTSIDE_RUN_MM outside the model's section at their layer (holes,
      between parts)."""
    parts = parts or [model]
    h = g.setting("z_layer_height_mm")
    line = g.setting("nozzle_diameter_mm_0") or 0.4
    band = line * (g.setting("num_shells_0") or 2)
    placement = Placement(g, model)
    e = _extrusions(g, placement)
    mitred = _mitred(e)
    # How thick each line lies (a spiral's lines rise over the line below
    # them): it fills the heights from its end's less its thickness to its
    # end's, and is as wide as its plastic over that thickness.
    _, wide, kept, _ = fed_widths(g)
    thick = np.where(kept > 0.0, h * e["w"] / np.maximum(wide, 1e-12), h)
    mitred["w"] = np.where(kept > 0.0, wide, e["w"])
    z1 = e["z"]
    z0 = z1 - thick
    first = np.floor(z0 / h + 1e-3).astype(np.int64) + 1
    last = _slot(z1, h)
    n = np.maximum(last - first + 1, 1)
    move = np.repeat(np.arange(len(z1)), n)
    slot = first[move] + np.arange(n.sum()) - np.repeat(np.cumsum(n) - n, n)
    # Of each piece, the share of the line's plastic in its layer, and whether
    # the line reaches the layer's middle height (where it is set against the
    # section).
    share = (np.minimum(z1[move], slot * h) - np.maximum(z0[move], (slot - 1) * h)) / thick[move]
    share = np.where(n[move] > 1, np.clip(share, 0.0, 1.0), 1.0)
    middle = (slot - 0.5) * h
    at_middle = (n[move] == 1) | ((z0[move] <= middle + 1e-6) & (z1[move] >= middle - 1e-6))

    count = int(math.ceil((model.box[5] - model.box[2]) / h - 0.5 - 1e-9))
    # The thin-wall threshold, less the slack of the cells' middles.
    thinnest = 0.45 * line - MODEL_CELL_MM / 2
    cache = {}

    def sections(k):
        out = []
        for p in parts:
            shape = p.section(model.box[2] + (k - 0.5) * h)
            if shape is None:
                continue
            if shape.key not in cache:
                cache[shape.key] = Section(shape, band, line)
            out.append(cache[shape.key])
        return out

    def printable(found):
        return bool(found) and max(s.depth for s in found) >= thinnest

    share_of = ExpectedShare(g, model, parts, band, line, count, cache)

    # The layers that lay plastic (more than a dab).
    laid = np.bincount(slot[slot > 0], (e["v"][move] * share)[slot > 0]) if len(slot) else np.zeros(0)
    printed = np.nonzero(laid > dab(g))[0]

    # A bottom too narrow to print (a tip) may be left out, the part coming
    # down by as many layers, at most two: the model comes down as far as the
    # print's top says, within that.
    allowed = 0
    while allowed < min(2, count) and not printable(sections(allowed + 1)):
        allowed += 1
    last_counted = max([k for k in range(1, count + 1) if printable(sections(k))], default=0)
    lowered = min(allowed, max(0, last_counted - int(printed[-1]))) if len(printed) else allowed

    order = np.argsort(slot, kind="stable")
    bounds = np.searchsorted(slot[order], np.arange(1, count + 2))
    uncovered, ratios, least, most, outside_shares, over, short, shifts = [], [], [], [], [], [], [], []
    top = 0.0
    all_fed = all_outside = 0.0
    for k in range(1, count + 1 - lowered):
        found = sections(k + lowered)
        area = sum(s.area for s in found)
        if not printable(found):
            continue
        top = k * h
        pick = order[bounds[k - 1]:bounds[k]]
        fed = outside_fed = laid_here = 0.0
        if len(pick):
            lines = {name: e[name][move[pick]] for name in ("x0", "y0", "x1", "y1")}
            x, y, seg, _ = _samples(lines["x0"], lines["y0"], lines["x1"], lines["y1"], 0.1)
            near = np.zeros(len(pick))
            d = np.full(len(x), np.inf)
            for s in found:
                at = s.distance_at(x, y)
                d = np.minimum(d, at)
                inside = at <= line / 2
                near = np.maximum(near, np.bincount(seg, inside, len(pick)) / np.bincount(seg, None, len(pick)))
            far = np.bincount(seg, d > line / 2, len(pick)) / np.bincount(seg, None, len(pick))
            plastic_here = e["v"][move[pick]] * share[pick]
            fed = float((near * plastic_here).sum())
            outside_fed = float((far * plastic_here).sum())
            laid_here = float(plastic_here.sum())
            pick = pick[at_middle[pick]]
        if laid_here > dab(g):
            outside_shares.append(outside_fed / laid_here)
            all_fed += laid_here
            all_outside += outside_fed
        bodies = {name: mitred[name][move[pick]] for name in ("x0", "y0", "x1", "y1", "w")}
        band_cells = missed = 0
        for s in found:
            covered = s.covered(bodies) if len(pick) else np.zeros(s.band.shape, bool)
            band_cells += int(s.band.sum())
            missed += int((s.band & ~covered).sum())
        if band_cells:
            uncovered.append(missed / band_cells)
        ratios.append(fed / (area * h))
        expected = share_of.volume(k + lowered)
        if expected is not None:
            least.append(fed / max(expected[0], 1e-12))
            most.append(fed / max(expected[1], 1e-12))
        if len(pick):
            printed_box = _body_box(e, mitred, move[pick])
            whole, printable_part = _section_box(found), _printable_box(found, thinnest)
            if printed_box is not None and printable_part is not None:
                for a in (0, 1):
                    printed_extent = printed_box[a + 2] - printed_box[a]
                    # A section narrower than a line is laid a line wide.
                    over.append(printed_extent - max(whole[a + 2] - whole[a], line))
                    short.append(printed_extent - (printable_part[a + 2] - printable_part[a]))
                shifts.append(math.hypot((printed_box[0] + printed_box[2] - whole[0] - whole[2]) / 2,
                                         (printed_box[1] + printed_box[3] - whole[1] - whole[3]) / 2))

    if len(printed):
        # Where the plastic lies (the lines' bodies), not their middles: a
        # wall laid as one stroke ends its middle at a free end but half a
        # line short of a corner.
        b, body = model.box, _body_box(e, mitred, np.arange(len(e["x0"])))
        off = 0.0 if body is None else math.hypot((body[0] + body[2]) / 2 - (b[0] + b[3]) / 2,
                                                  (body[1] + body[3]) / 2 - (b[1] + b[4]) / 2)
        bottom, highest_printed = float(z0.min()), float(printed[-1] * h)
    else:
        off, bottom, highest_printed = 0.0, top, 0.0
    slot = _slot(e["z"], h)

    # Travels: against the section of the layer they belong to (the highest
    # its extrusions reach).
    layer_slot = {}
    if len(slot):
        layers = e["layer"].astype(np.int64)
        highest = np.zeros(layers.max() + 1, np.int64)
        np.maximum.at(highest, layers, slot)
        layer_slot = {int(k): int(highest[k]) for k in np.unique(layers)}
    crossing = 0
    for t in travels(g):
        if t.retracted or t.length <= AIR_RUN_MM or t.layer not in layer_slot:
            continue
        p = np.array(t.points, float)
        x, y, _, step = _samples(p[:-1, 0] - placement.dx, p[:-1, 1] - placement.dy,
                                 p[1:, 0] - placement.dx, p[1:, 1] - placement.dy, 0.05)
        k = layer_slot[t.layer] + lowered
        found = sections(k) if k <= count else []
        d = np.full(len(x), np.inf)
        for s in found:
            d = np.minimum(d, s.distance_at(x, y))
        out = d > OUTSIDE_MM
        # The longest run of samples outside.
        group = np.cumsum(~out)
        longest = np.bincount(group[out], step[out]).max() if out.any() else 0.0
        crossing += longest > OUTSIDE_RUN_MM

    return {
        "wall band uncovered, worst layer": max(uncovered) if uncovered else 0.0,
        "wall band uncovered, mean": float(np.mean(uncovered)) if uncovered else 0.0,
        "layer plastic / section, lowest": min(ratios) if ratios else 0.0,
        "layer plastic / section, highest": max(ratios) if ratios else 0.0,
        "layer plastic / expected share, lowest": min(least) if least else None,
        "layer plastic / expected share, highest": max(most) if most else None,
        "plastic outside the model, worst layer": max(outside_shares) if outside_shares else 0.0,
        "plastic outside the model, whole print": all_outside / all_fed if all_fed else 0.0,
        "outline extent over the model's, largest mm": max(over) if over else 0.0,
        "outline extent over the model's, smallest mm": min(short) if short else 0.0,
        "outline middle off the model's, worst layer mm": max(shifts) if shifts else 0.0,
        "bottom z against the model mm": bottom - 0.0,
        "top z against the model mm": highest_printed - top,
        "model lowered for a tip mm": lowered * h,
        "footprint centre off the model mm": off,
        "unretracted travels out of the model": int(crossing),
    }


# The plastic of the automatic infill: over the region it fills, 1.15 times
# its percentage of the area, and along the region's outline (where its lines
# turn and reach under the inner wall) a strip of 0.176 mm (the middle layers
# of a 20 mm and a 10 mm cube and of a cylinder of radius 10 at 20 %, the
# three within 1 % of this). Its plastic varies with the height (its cells
# are laid thinner every 4 mm: 0.7 of this on those layers), and with the
# region's size and shape (a 30 x 10 mm bar round a hole: 1.1 of it; strips
# 2.4 mm wide between walls: up to 1.8 of it; a small region's outline takes
# up to a whole line, 0.5 mm with its overlap), so a layer's expected share
# is a range, from INFILL_LEAST of this to INFILL_MOST of its area and
# INFILL_EDGE_MOST_MM along its outline; walls and covers are exact, and a
# layer without sparse infill is held as tightly as they are.
INFILL_AREA = 1.15
INFILL_EDGE_MM = 0.176
INFILL_LEAST, INFILL_MOST, INFILL_EDGE_MOST_MM = 0.65, 2.0, 0.5


class ExpectedShare:
    """The plastic a layer is expected to lay (mm^3) as the print's settings
    lay it: its walls fill the section's wall band (shells x line from the
    outline; the whole section where it is narrower), its covers fill the rest
    of the section where the layers a cover thickness above or below (their
    sections shrunk by a line when the outline is printed) do not both hold
    it, and its infill fills what is left as INFILL_AREA and INFILL_EDGE_MM
    say (all of it from 95 %: a dense infill is laid solid). The layers 1 .. count of the
    model (layer k from (k - 1) h to k h, set against the section at its
    middle); the sections are the model_figures' own (`Section`)."""

    def __init__(self, g, model, parts, band, line, count, sections=None):
        self.model, self.parts = model, parts or [model]
        self.band, self.line, self.count = band, line, count
        self.h = g.setting("z_layer_height_mm")
        if g.setting("enable_different_top_bottom_covers_0"):
            self.top, self.bottom = g.setting("cover_thickness_top_mm_0", 0.0), g.setting(
                "cover_thickness_bottom_mm_0", 0.0)
        else:
            self.top = self.bottom = g.setting("cover_thickness_mm_0", 0.0)
        self.perimeter = bool(g.setting("print_perimeter_0", 1.0))
        percent = g.setting("infill_percentage_0", 0.0)
        self.solid_infill = percent > 95
        self.infill = 0.0 if percent <= 0 else 1.0 if percent > 95 else min(1.0, INFILL_AREA * percent / 100)
        self.sections = {} if sections is None else sections

    def _z(self, k):
        return self.model.box[2] + (k - 0.5) * self.h

    def _section(self, shape):
        if shape.key not in self.sections:
            self.sections[shape.key] = Section(shape, self.band, self.line)
        return self.sections[shape.key]

    def _holding(self, k, grid):
        """The cells of 'grid' that layer k's section holds (shrunk by a line
        when the outline is printed), or None when layer k is no layer."""
        if not 1 <= k <= self.count:
            return None
        shape = self.model.section(self._z(k))
        if shape is None:
            return np.zeros((grid.nj, grid.ni), bool)
        shrink = self.line if self.perimeter else 0.0
        return shape.distance(grid, shrink + 2 * grid.cell) <= -shrink

    def volume(self, k):
        """The expected plastic of layer k (mm^3): (least, most); None where
        the section a cover thickness above or below is not the layer's own
        (a slope: how far its covers reach in is not told exactly)."""
        h, cell = self.h, MODEL_CELL_MM
        m = (k - 0.5) * h
        e = 0.1 * h
        # The layers whose middles a cover thickness (and a tenth of a layer)
        # above and below reach into; none past the print's ends.
        above = int(math.floor((m + self.top + e) / h)) + 1
        below = int(math.floor((m - self.bottom - e) / h)) + 1
        if m + self.top + e >= self.count * h:
            above = 0
        if m - self.bottom - e <= 0.0:
            below = 0
        here = self.model.section(self._z(k))
        for other in (above, below):
            if 1 <= other <= self.count:
                there = self.model.section(self._z(other))
                if here is None or there is None or there.key != here.key:
                    return None
        exact = least = most = 0.0
        for p in self.parts:
            shape = p.section(self._z(k))
            if shape is None:
                continue
            s = self._section(shape)
            core = s.inside & ~s.band
            covered = s.inside
            if (self.top > 0.0 or self.bottom > 0.0) and core.any():
                up, down = self._holding(above, s.grid), self._holding(below, s.grid)
                if up is not None and down is not None:
                    covered = s.inside & ~(up & down)
            solid = core & covered
            infill = core & ~solid
            exact += float(s.band.sum() + solid.sum()) * cell * cell * h
            if self.infill >= 1.0:
                exact += float(infill.sum()) * cell * cell * h
            elif self.infill > 0.0:
                # The infill region's outline: where it meets the walls' band.
                edge = ~covered & (np.abs(s.distance + self.band) < cell / 2)
                area, outline = self.infill * float(infill.sum()) * cell * cell, float(edge.sum()) * cell
                least += INFILL_LEAST * (area + INFILL_EDGE_MM * outline) * h
                most += (INFILL_MOST * area + INFILL_EDGE_MOST_MM * outline) * h
        return exact + least, exact + most


# ---- a print against another of the same part ------------------------------------

# The raster two prints of one part are set beside each other on (mm), the
# margin round the part it reaches (mm), and the blocks (cells a side) they
# are compared in: where one lays plastic and the other does not is summed
# block by block, over the section's outline in the block (at least a block's
# side); inside the part's core only the area each covers on the layer counts
# (sparse infill is laid in cells of the bed's, not the part's: a print turned
# by 90 degrees or moved lays it elsewhere in the part).
FOOTPRINT_CELL_MM = 0.1
FOOTPRINT_MARGIN_MM = 5.0
FOOTPRINT_BLOCK = 80


def footprint(g, placed, model, undo=None, others=()):
    """Where a print lays plastic, layer by layer, in the coordinates of a
    reference 'model' (a model_solids solid): the lines' bodies (each as wide
    as its flow, flat ended, bends mitred) on a grid of FOOTPRINT_CELL_MM
    round the model's box. 'placed' is the solid the print was made of
    (`Placement` puts it on the bed); 'undo' maps its coordinates to the
    model's (arrays x, y to arrays x, y: a part moved or turned back); with
    'others' (solids beside the model in the print), only the cells nearer
    the model than to them are kept. Returns {"box": (i0, j0, ni, nj),
    "layers": {k: covered cells}, "core": {k: cells deeper than the walls'
    band and a line}, "outline": {k: cells on the section's outline}} for
    layer k (from (k - 1) h to k h over the model's bottom)."""
    h = g.setting("z_layer_height_mm")
    line = g.setting("nozzle_diameter_mm_0") or 0.4
    band = line * (g.setting("num_shells_0") or 2)
    cell = FOOTPRINT_CELL_MM
    b = model.box
    i0 = int(math.floor((b[0] - FOOTPRINT_MARGIN_MM) / cell))
    j0 = int(math.floor((b[1] - FOOTPRINT_MARGIN_MM) / cell))
    grid = Grid(i0, j0, int(math.ceil((b[3] + FOOTPRINT_MARGIN_MM) / cell)) - i0,
                int(math.ceil((b[4] + FOOTPRINT_MARGIN_MM) / cell)) - j0, cell)
    e = _extrusions(g, Placement(g, placed))
    bodies = _mitred(e)
    if undo is not None:
        for a, c in (("x0", "y0"), ("x1", "y1")):
            bodies[a], bodies[c] = undo(bodies[a], bodies[c])
    slot = _slot(e["z"], h)
    count = int(math.ceil((b[5] - b[2]) / h - 0.5 - 1e-9))
    reach = band + line + 2 * cell
    out = {"box": (grid.i0, grid.j0, grid.ni, grid.nj), "layers": {}, "core": {}, "outline": {}}
    for k in sorted(set(range(1, count + 1)) | set(int(v) for v in np.unique(slot))):
        z = b[2] + (k - 0.5) * h
        shape = model.section(z) if 1 <= k <= count else None
        d = shape.distance(grid, reach) if shape is not None else np.full((grid.nj, grid.ni), reach)
        pick = slot == k
        covered = _covered_on(grid, {name: bodies[name][pick] for name in ("x0", "y0", "x1", "y1", "w")})
        for o in others:
            s = o.section(z)
            if s is not None:
                covered &= d <= s.distance(grid, reach)
        out["layers"][k] = covered
        out["core"][k] = d < -(band + line)
        out["outline"][k] = np.abs(d) < cell / 2
    return out


def _covered_on(grid, lines):
    """The cells of 'grid' that the lines (arrays x0, y0, x1, y1, w) cover."""
    row, begin, stop = line_spans(lines, grid.cell)
    row = row - grid.j0
    begin = np.clip(begin - grid.i0, 0, grid.ni)
    stop = np.clip(stop - grid.i0, 0, grid.ni)
    keep = (row >= 0) & (row < grid.nj) & (stop > begin)
    marks = np.zeros((grid.nj, grid.ni + 1), np.int32)
    np.add.at(marks, (row[keep], begin[keep]), 1)
    np.add.at(marks, (row[keep], stop[keep]), -1)
    return np.cumsum(marks, axis=1)[:, :grid.ni] > 0


_FOOTPRINT_MASKS = ("layers", "core", "outline")


def save_footprint(path, fp):
    """The footprint as a compressed file of packed cells."""
    ks = sorted(fp["layers"])
    np.savez_compressed(path, box=np.array(fp["box"], np.int64), slots=np.array(ks, np.int64),
                        **{name: np.packbits(np.array([fp[name][k] for k in ks], bool).reshape(
                            len(ks), fp["box"][3], fp["box"][2]), axis=-1) for name in _FOOTPRINT_MASKS})


def load_footprint(path):
    with np.load(path) as f:
        box = tuple(int(v) for v in f["box"])
        ks = [int(k) for k in f["slots"]]
        return {"box": box, **{name: dict(zip(ks, np.unpackbits(f[name], axis=-1, count=box[2]).astype(bool)))
                               for name in _FOOTPRINT_MASKS}}


def footprint_change(reference, other):
    """How far another print of a part lays its plastic from the reference
    print's: per layer and block of FOOTPRINT_BLOCK cells, the area (mm^2)
    the one covers and the other does not, outside the reference's core,
    over the length of the reference section's outline in the block (mm; at
    least the block's side); and per layer the difference of the areas each
    covers inside the core, over the whole outline (at least a block's side);
    the worst (mm of area per mm of outline) and its layer."""
    cell, B = FOOTPRINT_CELL_MM, FOOTPRINT_BLOCK
    boxes = (reference["box"], other["box"])
    i0 = min(b[0] for b in boxes) // B * B
    j0 = min(b[1] for b in boxes) // B * B
    ni = -(-(max(b[0] + b[2] for b in boxes) - i0) // B) * B
    nj = -(-(max(b[1] + b[3] for b in boxes) - j0) // B) * B

    def placed(fp, name, k):
        out = np.zeros((nj, ni), bool)
        cells = fp[name].get(k)
        if cells is not None:
            bi, bj = fp["box"][0] - i0, fp["box"][1] - j0
            out[bj:bj + cells.shape[0], bi:bi + cells.shape[1]] = cells
        return out

    def blocks(cells):
        return cells.reshape(nj // B, B, ni // B, B).sum(axis=(1, 3))

    worst, at = 0.0, None
    for k in sorted(set(reference["layers"]) | set(other["layers"])):
        a, b = placed(reference, "layers", k), placed(other, "layers", k)
        core = placed(reference, "core", k)
        outline = blocks(placed(reference, "outline", k)) * cell
        value = float((blocks((a ^ b) & ~core) * cell * cell / np.maximum(outline, B * cell)).max())
        inside = abs(int(np.count_nonzero(a & core)) - int(np.count_nonzero(b & core))) * cell * cell
        value = max(value, inside / max(float(outline.sum()), B * cell))
        if value > worst:
            worst, at = value, k
    return worst, at


def _covered_raster(L, layer, box, cell):
    """Which cells of 'cell' mm over 'box' (x0, y0, x1, y1) the fed lines of
    the layer cover (each as wide as its flow, round ended)."""
    x0, y0, x1, y1 = box
    nx, ny = int(math.ceil((x1 - x0) / cell)), int(math.ceil((y1 - y0) / cell))
    grid = np.zeros((ny, nx), bool)
    d = L.layers.get(layer)
    if d is None:
        return grid
    xs = x0 + (np.arange(nx) + 0.5) * cell
    ys = y0 + (np.arange(ny) + 0.5) * cell
    for ax, ay, bx, by, w in zip(d["x0"], d["y0"], d["x1"], d["y1"], d["w"]):
        r = w / 2
        i0, i1 = max(0, int((min(ax, bx) - r - x0) / cell)), min(nx, int((max(ax, bx) + r - x0) / cell) + 2)
        j0, j1 = max(0, int((min(ay, by) - r - y0) / cell)), min(ny, int((max(ay, by) + r - y0) / cell) + 2)
        if i0 >= i1 or j0 >= j1:
            continue
        px, py = xs[None, i0:i1], ys[j0:j1, None]
        ux, uy = bx - ax, by - ay
        t = np.clip(((px - ax) * ux + (py - ay) * uy) / max(ux * ux + uy * uy, 1e-12), 0.0, 1.0)
        grid[j0:j1, i0:i1] |= np.hypot(px - ax - t * ux, py - ay - t * uy) <= r + 1e-6
    return grid


def _runs_through(open_, dj, di):
    """Per cell, the length (in cells) of the run of open cells through it
    along the step (dj, di)."""
    ny, nx = open_.shape
    total = np.zeros(open_.shape, np.int32)
    for sign in (1, -1):
        run = np.zeros(open_.shape, np.int32)
        rows = range(ny) if sign * dj > 0 or dj == 0 else range(ny - 1, -1, -1)
        if dj == 0:
            cols = range(nx) if sign * di > 0 else range(nx - 1, -1, -1)
            for i in cols:
                k = i - sign * di
                before = run[:, k] if 0 <= k < nx else 0
                run[:, i] = np.where(open_[:, i], before + 1, 0)
        else:
            for j in rows:
                k = j - sign * dj
                if 0 <= k < ny:
                    before = np.zeros(nx, np.int32)
                    s = sign * di
                    if s > 0:
                        before[s:] = run[k, :-s]
                    elif s < 0:
                        before[:s] = run[k, -s:]
                    else:
                        before = run[k]
                else:
                    before = 0
                run[j] = np.where(open_[j], before + 1, 0)
        total += run
    return total - 1


def _open_points(L, layer, inside, box, cell, margin):
    """The open points of a layer inside a section (see `widest_slit`) and
    the least run through each (mm)."""
    x0, y0, x1, y1 = box
    covered = _covered_raster(L, layer, box, cell)
    ny, nx = covered.shape
    gx, gy = np.meshgrid(x0 + (np.arange(nx) + 0.5) * cell, y0 + (np.arange(ny) + 0.5) * cell)
    deep = inside(gx, gy)
    for a in np.radians(np.arange(0, 360, 45)):
        deep &= inside(gx + margin * math.cos(a), gy + margin * math.sin(a))
    open_ = deep & ~covered
    if not open_.any():
        return open_, np.zeros(open_.shape)
    least = np.minimum(_runs_through(open_, 0, 1), _runs_through(open_, 1, 0)) * cell
    least = np.minimum(least, np.minimum(_runs_through(open_, 1, 1), _runs_through(open_, 1, -1)) * cell * math.sqrt(2))
    return open_, least


def widest_slit(L, layer, inside, box, cell=0.01, margin=0.02):
    """The widest slit (mm) the fed lines of a layer leave open inside a
    section: 'inside' takes arrays x, y (the layer's coordinates) and tells
    which points lie in the section, 'box' (x0, y0, x1, y1) holds it. A point
    counts when it lies 'margin' inside the section; of each open point the
    least run of open points through it along x, y and the two diagonals,
    the largest such run."""
    open_, least = _open_points(L, layer, inside, box, cell, margin)
    return float(least[open_].max()) if open_.any() else 0.0


# An open region no longer than this (mm, two lines) is a pocket, not a slit.
POCKET_LENGTH_MM = 0.8
# Open points whose least run is this many cells of the raster or fewer are
# a seam, where two lines meet edge to edge: they part regions and count in
# none.
SEAM_CELLS = 2


def _regions(open_):
    """Labels (1, 2, ...) of the 8-connected regions of the open cells, 0
    elsewhere, and their number: the runs of each row joined to the runs of
    the row before that touch them."""
    parent = []

    def root(k):
        while parent[k] != k:
            parent[k] = parent[parent[k]]
            k = parent[k]
        return k

    runs, before = [], []
    for j in range(open_.shape[0]):
        row = np.diff(np.concatenate(([0], open_[j].view(np.int8), [0])))
        starts, ends = np.nonzero(row == 1)[0], np.nonzero(row == -1)[0]
        here = []
        p = 0
        for a, b in zip(starts.tolist(), ends.tolist()):
            k = len(parent)
            parent.append(k)
            # Runs of the row before from a - 1 to b (ends exclusive) touch.
            while p < len(before) and before[p][2] < a:
                p += 1
            q = p
            while q < len(before) and before[q][1] <= b:
                ra, rb = root(before[q][0]), root(k)
                if ra != rb:
                    parent[max(ra, rb)] = min(ra, rb)
                q += 1
            here.append((k, a, b))
            runs.append((j, a, b, k))
        before = here
    labels = np.zeros(open_.shape, np.int32)
    ids = {}
    for j, a, b, k in runs:
        labels[j, a:b] = ids.setdefault(root(k), len(ids) + 1)
    return labels, len(ids)


def _length(px, py, cell):
    """The longer side (mm) of the least-area box round points (cell
    centres, each a cell wide), over directions 1 degree apart."""
    t = np.radians(np.arange(0, 90, 1.0))
    c, s = np.cos(t)[:, None], np.sin(t)[:, None]
    u, v = c * px + s * py, c * py - s * px
    du = u.max(axis=1) - u.min(axis=1) + cell
    dv = v.max(axis=1) - v.min(axis=1) + cell
    k = int(np.argmin(du * dv))
    return float(max(du[k], dv[k]))


def open_regions(L, layer, inside, box, cell=0.01, margin=0.02):
    """What the fed lines of a layer leave open inside a section (as for
    `widest_slit`), point by point grouped into connected regions. A region
    no longer than POCKET_LENGTH_MM (the longer side of its least-area box)
    is a pocket, measured by its area: what every print leaves where a
    loop's round corner turns inside the sharp corner of the loop outside
    it, or where a line's round end meets a loop. A longer region is a
    slit, an open run along a wall, measured by its width (the largest
    least run through its points). A seam (see SEAM_CELLS) belongs to no
    region: it would join the pockets at both ends of a wall into one long
    region as wide as the pockets. A dict: 'slit' (mm, the widest slit, 0
    when none), 'pocket' (mm^2, the largest pocket), 'pockets' (mm^2, all
    pockets), 'least_run' (mm, `widest_slit` over all open points) and
    'slits' (how many)."""
    open_, least = _open_points(L, layer, inside, box, cell, margin)
    out = {"slit": 0.0, "pocket": 0.0, "pockets": 0.0, "least_run": 0.0, "slits": 0}
    if not open_.any():
        return out
    out["least_run"] = float(least[open_].max())
    labels, count = _regions(open_ & (least > SEAM_CELLS * cell + 1e-9))
    j, i = np.nonzero(labels)
    k = labels[j, i]
    order = np.argsort(k, kind="stable")
    j, i, k = j[order], i[order], k[order]
    cuts = np.searchsorted(k, np.arange(1, count + 2))
    for r in range(count):
        a, b = cuts[r], cuts[r + 1]
        rj, ri = j[a:b], i[a:b]
        if _length(ri * cell, rj * cell, cell) <= POCKET_LENGTH_MM:
            area = (b - a) * cell * cell
            out["pocket"] = max(out["pocket"], area)
            out["pockets"] += area
        else:
            out["slit"] = max(out["slit"], float(least[rj, ri].max()))
            out["slits"] += 1
    return out
