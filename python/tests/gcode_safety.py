"""Reads a G-code file written by the filament slicer and checks what a printer
needs to run it safely. The file is read as the machine reads it (G0/G1 moves,
G92, M82/M83) and the printer's limits come from the settings the file carries
in its comments ("; name : <tab>value").

The body starts at the first "; layer " comment: what comes before is the
printer's start code. In the body:

- every number of a move is finite;
- the first extruding move lies at the first layer's height;
- no move goes below the first layer's height, and no move of a layer goes
  below the highest extrusion of the layers before it (z never decreases from
  layer to layer; a spiral ramp starts from the top of the layer below);
- no extruding move is faster than the printer's fastest print speed, no move
  faster than its travel speed;
- every move lies on the bed.

`check` returns the list of violations (empty when the file is safe);
`estimated_time` sums length / feedrate over the written moves."""
import math
import re

_WORD = re.compile(r"([A-Z])([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?|[-+]?(?:nan|inf)\w*)", re.IGNORECASE)
_SETTING = re.compile(r"^;\s*([A-Za-z0-9_]+) : \t(.*)$")

# The printer's print speeds (mm/s); the ceiling of an extruding move is the
# largest of them (and the micro-layers' speed on a printer whose extruder
# mixes several filaments).
PRINT_SPEEDS = ("print_speed_mm_per_sec", "perimeter_print_speed_mm_per_sec", "cover_print_speed_mm_per_sec",
                "first_layer_print_speed_mm_per_sec", "support_print_speed_mm_per_sec")
MICRO_LAYER_SPEED = "print_speed_microlayers_mm_per_sec"

# Slack of the comparisons: the file's coordinates have three decimals.
EPS = 0.0015


class Move:
    """One G0/G1 line of the body: where it starts and ends, its feedrate
    (mm/min), the filament it feeds (mm) and the layer it belongs to."""

    def __init__(self, line, command, start, end, feed, extruded, layer):
        self.line, self.command = line, command
        self.start, self.end = start, end
        self.feed, self.extruded, self.layer = feed, extruded, layer

    @property
    def xy_length(self):
        return math.hypot(self.end[0] - self.start[0], self.end[1] - self.start[1])

    @property
    def extruding(self):
        return self.extruded > 1e-9 and self.xy_length > 0.0


class GCodeFile:
    """The settings, the start of the body and the moves of a file."""

    def __init__(self, path):
        self.settings = {}
        self.moves = []
        self.header_time = None
        self.bad_numbers = []
        pos = [0.0, 0.0, 0.0]
        e = 0.0
        relative_e = False
        feed = 0.0
        layer = -1
        with open(path) as f:
            for number, raw in enumerate(f, 1):
                line = raw.rstrip("\n")
                if line.startswith(";"):
                    m = _SETTING.match(line)
                    if m and layer < 0:
                        self.settings[m.group(1)] = m.group(2).strip()
                    if line.startswith("; layer "):
                        layer += 1
                    t = re.match(r"^;\s*(?:estimated print time:|print time \(s\):)\s*([-\d.]+)", line)
                    if t:
                        self.header_time = float(t.group(1))
                    continue
                code = line.split(";", 1)[0].strip()
                if not code:
                    continue
                head = code.split()[0].upper()
                words = {}
                for w in _WORD.finditer(code[len(head):]):
                    try:
                        value = float(w.group(2))
                    except ValueError:
                        value = math.nan
                    if not math.isfinite(value):
                        self.bad_numbers.append((number, line))
                    words[w.group(1).upper()] = value
                if head == "M82":
                    relative_e = False
                elif head == "M83":
                    relative_e = True
                elif head == "G92" and "E" in words:
                    e = words["E"]
                elif head in ("G0", "G1"):
                    if "F" in words:
                        feed = words["F"]
                    end = [words.get(k, pos[i]) for i, k in enumerate("XYZ")]
                    fed = 0.0
                    if "E" in words:
                        fed = words["E"] if relative_e else words["E"] - e
                        e = e + words["E"] if relative_e else words["E"]
                    if layer >= 0:
                        self.moves.append(Move(number, head, list(pos), end, feed, fed, layer))
                    pos = end

    def setting(self, name, default=None):
        value = self.settings.get(name)
        if value is None:
            return default
        try:
            return float(value)
        except ValueError:
            return {"true": 1.0, "false": 0.0}.get(value.lower(), default)


def estimated_time(gcode):
    """Seconds of the body's moves at their written feedrates: planar length
    over feedrate, and for a move of the filament alone its length over the
    feedrate."""
    total = 0.0
    for m in gcode.moves:
        if m.feed <= 0.0:
            continue
        d = m.xy_length
        if d == 0.0 and m.end[2] == m.start[2]:
            d = abs(m.extruded)
        total += d / m.feed * 60.0
    return total


def start_code_areas(g):
    """The areas the file's start code draws on ("bed_start_code_areas"), as
    (x_min, y_min, x_max, y_max, z) in mm."""
    text = g.settings.get("bed_start_code_areas", "")
    return [tuple(float(v) for v in piece.split()) for piece in text.split(";") if piece.strip()]


def reaches(area, start, end, margin):
    """The segment start-end (x and y first), widened by 'margin', overlaps
    the area (x_min, y_min, x_max, y_max, ...)."""
    t0, t1 = 0.0, 1.0
    for k in range(2):
        lo, hi = area[k] - margin, area[k + 2] + margin
        d = end[k] - start[k]
        if d == 0.0:
            if not lo < start[k] < hi:
                return False
            continue
        ta, tb = sorted(((lo - start[k]) / d, (hi - start[k]) / d))
        t0, t1 = max(t0, ta), min(t1, tb)
    return t0 < t1


def check(path, first_layer_height=None, ceiling_mm_per_sec=None, bed=None):
    """The violations of the printer-safety rules in the file at 'path', as
    texts naming the line; empty when none (the first layer also keeps out
    of the areas the start code draws on). The first layer's height, the
    ceiling of the extruding moves (mm/s) and the bed (width, depth in mm)
    default to the file's own settings."""
    g = GCodeFile(path) if isinstance(path, str) or hasattr(path, "__fspath__") else path
    problems = [f"line {n}: a number is not finite: {text}" for n, text in g.bad_numbers]
    if not g.moves:
        return problems + ["no moves after the start code"]
    h = first_layer_height if first_layer_height is not None else g.setting("z_layer_height_mm")
    speeds = [g.setting(name) for name in PRINT_SPEEDS]
    if (g.setting("extruder_mix_count_0") or 1) > 1:
        speeds.append(g.setting(MICRO_LAYER_SPEED))
    ceiling = ceiling_mm_per_sec if ceiling_mm_per_sec is not None else max(v for v in speeds if v is not None)
    travel = g.setting("travel_speed_mm_per_sec")
    width, depth = bed if bed is not None else (g.setting("bed_size_x_mm"), g.setting("bed_size_y_mm"))

    extruding = [m for m in g.moves if m.extruding]
    if not extruding:
        return problems + ["nothing is extruded"]
    first = extruding[0]
    half = (g.setting("nozzle_diameter_mm_0") or 0.4) / 2.0
    for a in start_code_areas(g):
        for m in extruding:
            if m.layer == first.layer and reaches(a, m.start, m.end, half):
                problems.append(f"line {m.line}: the first layer reaches the start code's area {a}")
    if h is not None and abs(first.end[2] - h) > 0.01 + EPS or abs(first.start[2] - first.end[2]) > EPS:
        problems.append(f"line {first.line}: the first extrusion runs from z {first.start[2]:.3f} to "
                        f"{first.end[2]:.3f}, not at the first layer's height {h}")
    floor = {}
    top = -math.inf
    current = -1
    for m in g.moves:
        if m.layer != current:
            for skipped in range(current + 1, m.layer + 1):
                floor[skipped] = top
            current = m.layer
        if m.extruding:
            top = max(top, m.end[2])
    for m in g.moves:
        z = m.end[2]
        if h is not None and z < h - 0.01 - EPS:
            problems.append(f"line {m.line}: z {z:.3f} lies below the first layer's height {h}")
        elif z < floor[m.layer] - EPS:
            problems.append(f"line {m.line}: z {z:.3f} lies below the layer printed before, at {floor[m.layer]:.3f}")
        if m.extruding and m.feed > ceiling * 60.0 * (1.0 + 1e-6) + 0.5:
            problems.append(f"line {m.line}: extrusion at F{m.feed:g}, beyond the printer's {ceiling:g} mm/s")
        if travel is not None and m.feed > travel * 60.0 * (1.0 + 1e-6) + 0.5 and m.xy_length > 0.0:
            problems.append(f"line {m.line}: move at F{m.feed:g}, beyond the travel speed {travel:g} mm/s")
        if width is not None and depth is not None:
            x, y = m.end[0], m.end[1]
            if not (-EPS <= x <= width + EPS and -EPS <= y <= depth + EPS):
                problems.append(f"line {m.line}: ({x:.3f}, {y:.3f}) lies off the {width:g} x {depth:g} mm bed")
    return problems


def moves_without_filament(gcode):
    """The G1 moves of the body that go somewhere in x or y without feeding
    filament (no E, or E unchanged): travels written as print moves."""
    return [m for m in gcode.moves if m.command == "G1" and m.xy_length > 0.0 and abs(m.extruded) <= 1e-9]


def retractions_per_layer(gcode):
    """The number of retractions of each layer of the body (moves of the
    filament alone that draw it back), by layer index."""
    counts = {}
    for m in gcode.moves:
        if m.xy_length == 0.0 and m.end[2] == m.start[2] and m.extruded < -1e-9:
            counts[m.layer] = counts.get(m.layer, 0) + 1
    return counts
