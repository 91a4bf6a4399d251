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
  over the height they are laid at.

Positions are the file's (mm on the bed)."""
import math

import numpy as np

from thin_shapes import Layers

# The raster that tells open air from the inside of the islands (mm).
AIR_CELL_MM = 0.1
# A travel over open air counts when it goes this far there (mm).
AIR_RUN_MM = 2.0
# The raster of the lines, in mm; its cells are sampled at half of it.
CELL_MM = 0.04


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
    """The plastic of a line as long as it is wide (mm^3): a layer that lays
    no more lays nothing."""
    return (g.setting("nozzle_diameter_mm_0") or 0.4) ** 2 * g.setting("z_layer_height_mm")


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


def share_under_two_lines(g):
    """Of the area the lines cover, the share covered twice or more (each
    line counts once per cell of CELL_MM), over every layer."""
    L = Layers(g)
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
    before_x = np.maximum.accumulate(grown, axis=1)
    after_x = np.maximum.accumulate(grown[:, ::-1], axis=1)[:, ::-1]
    before_y = np.maximum.accumulate(grown, axis=0)
    after_y = np.maximum.accumulate(grown[::-1, :], axis=0)[::-1, :]
    inside = before_x & after_x & before_y & after_y

    def test(x, y):
        i = np.floor(np.asarray(x) / cell).astype(np.int64) - i0
        j = np.floor(np.asarray(y) / cell).astype(np.int64) - j0
        within = (i >= 0) & (j >= 0) & (i < inside.shape[1]) & (j < inside.shape[0])
        out = np.ones(i.shape, bool)
        out[within] = ~inside[j[within], i[within]]
        return out
    return test


def open_air_travels(g):
    """The travels without retraction that pass more than AIR_RUN_MM over open
    air (outside every island of their layer)."""
    L = Layers(g)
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


def line_widths(g):
    """(narrowest, widest) line in mm: the widths at the 1st and the 99th
    percentile of the length laid (so that the ends of a ramp do not count).
    A line's width is its plastic over its length and the thickness it lays:
    the layer height, or on a layer that spirals up, the height of its middle
    over the nearest line laid lower (a spiral's first turn rises from the
    flat layer under it, its last flat turn tops off the slope of the turn
    before). Lines thinner than a quarter of the layer height, a spiral's
    ends, do not count."""
    h = g.setting("z_layer_height_mm")
    area = filament_area(g)
    moves = [mv for mv in g.moves if mv.extruding]
    rising = {mv.layer for mv in moves if abs(mv.end[2] - mv.start[2]) > 1e-6}
    spiral = rising | {layer + 1 for layer in rising}
    per_layer = {}
    for mv in moves:
        per_layer.setdefault(mv.layer, []).append((*mv.start[:3], *mv.end[:3]))
    w, n = [], []
    for mv in moves:
        w.append(mv.extruded * area / (mv.xy_length * h))
        n.append(mv.xy_length)
    w, n = np.array(w), np.array(n)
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
    if not len(w) or n.sum() <= 0.0:
        return 0.0, 0.0
    order = np.argsort(w)
    cumulative = np.cumsum(n[order]) / n.sum()
    low = w[order][min(len(w) - 1, int(np.searchsorted(cumulative, 0.01)))]
    high = w[order][min(len(w) - 1, int(np.searchsorted(cumulative, 0.99)))]
    return float(low), float(high)
