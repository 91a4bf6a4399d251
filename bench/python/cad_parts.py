"""Ordinary parts as CAD programs write them, each sliced whole process as a
user slices it: a fresh interpreter imports both modules, starts the
application, loads the part's binary STL and slices it to G-code (default
printer, 0.2 mm layers, 20 % infill), then disposes. The meshes are made here,
in code, into a scratch folder (nothing large is kept in the repository):

  cones      a row of 41 overlapping cones, radius 6 -> 2 mm, 5 mm apart,
             6 to 75 mm tall (24 sides; one closed shell each, in one file:
             211 x 12 x 75 mm, 3,772 facets);
  gear       a 24-tooth spur gear, module 2 (involute flanks), 8 mm thick,
             with a 10 mm bore;
  honeycomb  an 80 x 60 x 8 mm panel with 6 mm hexagonal cells and 1.2 mm
             walls, one closed shell;
  knob       a knurled knob: 40 ridges twisted 30 degrees over 20 mm round a
             30 mm body, with a 6 mm bore;
  lattice    a 100 x 60 x 4 mm panel with a diagonal lattice of diamond
             openings and 1.5 mm bars, one closed shell;
  text       raised letters (rounded strokes, each stroke a closed shell)
             on an 86 x 24 x 2 mm plate;
  housing    a 140 x 140 x 60 mm open box with rounded corners, a floor
             with a grid of 100 round vents and four screw bosses (10,000+
             facets).

For each part it prints the whole process's wall time (median of ROUNDS runs
after one warm-up), CPU time and peak resident memory, and the ratio of each
to the faster peer's figures stored here: medians of 3 runs (cones, housing)
or 5 (the others) after a warm-up, on the same STL and settings (0.2 mm
layers over a 0.3 mm first one, 0.4 mm lines, 2 walls, 1.2 mm of covers,
20 % infill, 5 brim lines, gaps between walls filled, no supports), each run
in turn with one of this build's, on 8 cores and pinned to 2, on an 8-core
machine that other jobs kept at a load average of about 6 (no peer is
installed on the build machines). The peer's wall time on 8 cores came out
above its time on 2 pinned cores for the smaller parts, so its 8-core wall
time stored here is the lower of the two. With 2 processors or fewer allowed
(taskset -c 0,1) the 2-core figures are the yardstick. Peaks are MiB.

The last column is the peak's margin under its bound: the faster peer's
peak plus the 130 MiB the start-up may take (negative: above it).

    .venv/bin/python bench/python/cad_parts.py [ROUNDS] [PART ...]
    .venv/bin/python bench/python/cad_parts.py --write FOLDER
    .venv/bin/python bench/python/cad_parts.py --slice PART.stl OUT.gcode
    .venv/bin/python bench/python/cad_parts.py --growth [PART ...]

--write only writes the STL files (PART.stl) into FOLDER; --slice slices one
file as the timed child does, for an outside timer or a profiler; --growth
prints each part's peak as it is and stretched 2, 4 and 8 times in height
(the same outlines, more layers): what the print's height adds."""
import json
import math
import os
import pathlib
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python" / "tests"))

# The faster peer's whole process on the same STL and settings: wall
# seconds, CPU seconds, peak resident MiB, on 8 cores and pinned to 2 cores.
PEER = {"cones": (5.715, 11.68, 57.3), "gear": (0.627, 1.540, 25.3), "honeycomb": (0.813, 2.552, 79.9),
        "knob": (0.656, 1.620, 17.8), "lattice": (0.497, 1.760, 37.4), "text": (0.131, 0.601, 15.6),
        "housing": (5.400, 21.73, 120.3)}
# What the start-up (interpreter, both modules, the application and its
# OpenGL context) may take on top of the peer's peak, MiB.
START_UP_ALLOWANCE = 130.0
PEER_2_CORES = {"cones": (7.198, 11.58, 56.4), "gear": (0.627, 1.064, 16.4), "honeycomb": (0.865, 1.591, 40.2),
                "knob": (0.656, 1.189, 13.9), "lattice": (0.639, 1.114, 24.8), "text": (0.131, 0.225, 13.3),
                "housing": (9.906, 19.09, 96.6)}

CHILD = r"""
import os, sys
import zizadovi.slicer as zs
import zizadovi.modeler as zm
app = zs.Application()
slicer = zs.FilamentSlicer(app)
slicer.set_setting_value("z_layer_height_mm", 0.2)
slicer.set_setting_value("infill_percentage_0", 20.0)
shape = zm.load(sys.argv[1])
out = os.path.abspath(sys.argv[2])
result = slicer.run([zs.Brush(shape, 0)], out)
del slicer
zs.Application.dispose()
sys.exit(0 if result == out else 1)
"""


# ---- the meshes -----------------------------------------------------------------

def _cm():
    import cad_meshes
    return cad_meshes


def cones():
    cm = _cm()
    out = []
    for i in range(41):
        h = 6.0 + 69.0 * i / 40.0
        base, top = cm.polygon(5.0 * i, 0.0, 6.0, 24), cm.polygon(5.0 * i, 0.0, 2.0, 24)
        m = cm.Mesh()
        m.cap(base, [], 0.0, False)
        m.wall(base, 0.0, top, h)
        m.cap(top, [], h, True)
        out.append(m)
    return out


def _involute_gear(teeth, module, flank_points=8):
    """The outline (counter-clockwise) of a spur gear with involute flanks,
    20 degree pressure angle, addendum 1 m and dedendum 1.25 m."""
    rp = teeth * module / 2.0
    rb = rp * math.cos(math.radians(20.0))
    ra, rf = rp + module, rp - 1.25 * module
    inv = lambda a: math.tan(a) - a  # noqa: E731
    # Half the tooth's angular thickness at the base circle.
    half = math.pi / (2 * teeth) + inv(math.radians(20.0))
    t_top = math.sqrt((ra / rb) ** 2 - 1.0)
    start = max(rf, rb)
    t_bottom = math.sqrt(max((start / rb) ** 2 - 1.0, 0.0))
    out = []
    for k in range(teeth):
        c = 2 * math.pi * k / teeth
        # Rising flank (angle grows with radius on the right side), then the
        # tip, then the falling flank, then the root.
        flank = []
        for j in range(flank_points):
            t = t_bottom + (t_top - t_bottom) * j / (flank_points - 1)
            r = rb * math.sqrt(1.0 + t * t)
            flank.append((r, t - math.atan(t)))
        right = [(r, c - half + a) for r, a in flank]
        left = [(r, c + half - a) for r, a in reversed(flank)]
        if rf < rb:
            out.append((rf, c - half))
        out += right
        tip0, tip1 = right[-1][1], left[0][1]
        out += [(ra, tip0 + (tip1 - tip0) * s / 3.0) for s in (1, 2)]
        out += left
        if rf < rb:
            out.append((rf, c + half))
        nxt = c + 2 * math.pi / teeth - half
        out += [(rf, c + half + (nxt - c - half) * s / 3.0) for s in (1, 2)]
    return [(r * math.cos(a), r * math.sin(a)) for r, a in out]


def gear():
    cm = _cm()
    m = cm.Mesh()
    m.prism(_involute_gear(24, 2.0), [cm.cw(cm.polygon(0.0, 0.0, 5.0, 48))], 0.0, 8.0)
    return [m]


def _hexagon(cx, cy, across_flats):
    r = across_flats / math.sqrt(3.0)
    return [(cx + r * math.cos(math.pi / 6 + k * math.pi / 3), cy + r * math.sin(math.pi / 6 + k * math.pi / 3))
            for k in range(6)]


def _ring(mesh, outer, hole, centre, z, up):
    """The face between a convex tile (counter-clockwise) and a convex hole
    (counter-clockwise) round the same centre, at z: the corners of both
    merged by their angle about the centre."""
    def angles(poly):
        a = [math.atan2(y - centre[1], x - centre[0]) % (2 * math.pi) for x, y in poly]
        first = min(range(len(poly)), key=lambda k: a[k])
        order = [(first + k) % len(poly) for k in range(len(poly))]
        out = [a[order[0]]]
        for k in order[1:]:
            out.append(a[k] if a[k] >= out[-1] else a[k] + 2 * math.pi)
        return [mesh.vertex(*poly[k], z) for k in order], out
    P, pa = angles(outer)
    H, ha = angles(hole)
    n, m = len(P), len(H)
    i = j = 0
    while i < n or j < m:
        next_p = pa[i + 1] if i + 1 < n else pa[0] + 2 * math.pi
        next_h = ha[j + 1] if j + 1 < m else ha[0] + 2 * math.pi
        if j >= m or (i < n and next_p <= next_h):
            t = (P[i % n], P[(i + 1) % n], H[j % m])
            i += 1
        else:
            t = (P[i % n], H[(j + 1) % m], H[j % m])
            j += 1
        mesh.triangles.append(t if up else (t[0], t[2], t[1]))


def _tiled(mesh, tiles, z0, z1, outline=None):
    """A plate from z0 to z1 made of convex tiles (counter-clockwise), each
    with a convex hole round its centre: both faces, the holes' walls and
    the walls of the tiles' outer boundary; with 'outline' (an outer outline
    round the tiles) the faces reach it instead, the tiles' boundary then
    bounding a hole of the faces outside them (the outline's walls are the
    caller's)."""
    edges = {}
    for tile, hole, centre in tiles:
        for z, up in ((z0, False), (z1, True)):
            _ring(mesh, tile, hole, centre, z, up)
        for k in range(len(hole)):
            a, b = hole[k], hole[(k + 1) % len(hole)]
            _quad(mesh, b, a, z0, z1)
        for k in range(len(tile)):
            a, b = tile[k], tile[(k + 1) % len(tile)]
            key = (round(a[0], 9), round(a[1], 9), round(b[0], 9), round(b[1], 9))
            edges[key] = (a, b)
    boundary = [(a, b) for (ax, ay, bx, by), (a, b) in edges.items() if (bx, by, ax, ay) not in edges]
    if outline is None:
        for a, b in boundary:
            _quad(mesh, a, b, z0, z1)
        return
    # The boundary as one clockwise loop: the hole of the faces outside the
    # tiles.
    after = {(round(a[0], 9), round(a[1], 9)): b for a, b in boundary}
    loop = [boundary[0][0]]
    while True:
        nxt = after[(round(loop[-1][0], 9), round(loop[-1][1], 9))]
        if math.isclose(nxt[0], loop[0][0]) and math.isclose(nxt[1], loop[0][1]):
            break
        loop.append(nxt)
    mesh.cap(outline, [list(reversed(loop))], z0, False)
    mesh.cap(outline, [list(reversed(loop))], z1, True)


def _quad(mesh, a, b, z0, z1):
    """The wall over the edge a-b (the solid on its left) from z0 to z1."""
    a0, b0, a1, b1 = mesh.vertex(*a, z0), mesh.vertex(*b, z0), mesh.vertex(*a, z1), mesh.vertex(*b, z1)
    mesh.triangles += [(a0, b0, b1), (a0, b1, a1)]


def honeycomb():
    cm = _cm()
    cell, wall = 6.0, 1.2
    pitch = cell + wall
    tiles = []
    for row in range(9):
        for col in range(11):
            x = 5.0 + pitch * col + (pitch / 2.0 if row % 2 else 0.0)
            y = 5.0 + pitch * math.sqrt(3.0) / 2.0 * row
            tiles.append((_hexagon(x, y, pitch), _hexagon(x, y, cell), (x, y)))
    m = cm.Mesh()
    _tiled(m, tiles, 0.0, 8.0)
    return [m]


def knob():
    cm = _cm()
    ridges, r, depth, height, steps, twist = 40, 15.0, 0.6, 20.0, 40, math.radians(30.0)

    def outline(turn):
        pts = []
        for k in range(2 * ridges):
            a = turn + math.pi * k / ridges
            rr = r if k % 2 == 0 else r - depth
            pts.append((rr * math.cos(a), rr * math.sin(a)))
        return pts

    bore = cm.polygon(0.0, 0.0, 3.0, 48)
    m = cm.Mesh()
    m.cap(outline(0.0), [cm.cw(bore)], 0.0, False)
    for s in range(steps):
        z0, z1 = height * s / steps, height * (s + 1) / steps
        m.wall(outline(twist * s / steps), z0, outline(twist * (s + 1) / steps), z1)
    m.cap(outline(twist), [cm.cw(bore)], height, True)
    m.wall(cm.cw(bore), 0.0, cm.cw(bore), height)
    return [m]


def lattice():
    cm = _cm()
    bar, opening = 1.5, 5.0  # the diamonds' diagonal
    pitch = opening + bar * math.sqrt(2.0)
    half = opening / 2.0
    tiles = []
    for i in range(13):
        for j in range(7):
            x, y = 4.0 + pitch * (i + 0.5), 4.0 + pitch * (j + 0.5)
            tile = cm.square(x - pitch / 2, y - pitch / 2, x + pitch / 2, y + pitch / 2)
            tiles.append((tile, [(x + half, y), (x, y + half), (x - half, y), (x, y - half)], (x, y)))
    outline = cm.square(0.0, 0.0, 8.0 + 13 * pitch, 8.0 + 7 * pitch)
    m = cm.Mesh()
    _tiled(m, tiles, 0.0, 4.0, outline)
    m.wall(outline, 0.0, outline, 4.0)
    return [m]


# Letters as strokes on a 6 x 10 mm cell: lines ((x0, y0), (x1, y1)) and arcs
# ('arc', cx, cy, rx, ry, start degrees, end degrees).
LETTERS = {
    "C": [("arc", 3, 5, 3, 5, 45, 315)],
    "A": [((0, 0), (3, 10)), ((3, 10), (6, 0)), ((1.2, 4), (4.8, 4))],
    "D": [((0, 0), (0, 10)), ((0, 10), (2, 10)), ((0, 0), (2, 0)), ("arc", 2, 5, 4, 5, -90, 90)],
    "P": [((0, 0), (0, 10)), ((0, 10), (3, 10)), ((0, 5), (3, 5)), ("arc", 3, 7.5, 2.5, 2.5, -90, 90)],
    "R": [((0, 0), (0, 10)), ((0, 10), (3, 10)), ((0, 5), (3, 5)), ("arc", 3, 7.5, 2.5, 2.5, -90, 90),
          ((2.5, 5), (6, 0))],
    "T": [((0, 10), (6, 10)), ((3, 10), (3, 0))],
    "S": [("arc", 3, 7.5, 3, 2.5, 0, 270), ("arc", 3, 2.5, 3, 2.5, 90, -180)],
    "O": [("arc", 3, 5, 3, 5, 0, 360)],
}
TEXT = "CAD PARTS"


def _stroke_points(stroke):
    if stroke[0] == "arc":
        _, cx, cy, rx, ry, a0, a1 = stroke
        n = max(4, int(abs(a1 - a0) / 15))
        return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * k / n)),
                 cy + ry * math.sin(math.radians(a0 + (a1 - a0) * k / n))) for k in range(n + 1)]
    return list(stroke)


def _capsule(a, b, r, sides=16):
    """The outline (counter-clockwise) round the segment a-b at distance r."""
    ang = math.atan2(b[1] - a[1], b[0] - a[0])
    out = []
    for k in range(sides // 2 + 1):
        t = ang - math.pi / 2 + math.pi * k / (sides // 2)
        out.append((b[0] + r * math.cos(t), b[1] + r * math.sin(t)))
    for k in range(sides // 2 + 1):
        t = ang + math.pi / 2 + math.pi * k / (sides // 2)
        out.append((a[0] + r * math.cos(t), a[1] + r * math.sin(t)))
    return out


def text():
    cm = _cm()
    plate = cm.Mesh()
    plate.prism(cm.square(0.0, 0.0, 86.0, 24.0), [], 0.0, 2.0)
    out = [plate]
    x = 4.0
    for ch in TEXT:
        for stroke in LETTERS.get(ch, []):
            pts = _stroke_points(stroke)
            for a, b in zip(pts, pts[1:]):
                a2, b2 = (x + a[0], 7.0 + a[1]), (x + b[0], 7.0 + b[1])
                if math.hypot(b2[0] - a2[0], b2[1] - a2[1]) < 1e-6:
                    continue
                m = cm.Mesh()
                m.prism(_capsule(a2, b2, 0.6), [], 1.8, 3.5)
                out.append(m)
        x += 9.0
    return out


def _rounded_rect(x0, y0, x1, y1, r, per_corner):
    out = []
    for cx, cy, a0 in ((x1 - r, y0 + r, -90), (x1 - r, y1 - r, 0), (x0 + r, y1 - r, 90), (x0 + r, y0 + r, 180)):
        for k in range(per_corner + 1):
            a = math.radians(a0 + 90.0 * k / per_corner)
            out.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return out


def housing():
    cm = _cm()
    size, height, wall, floor = 140.0, 60.0, 2.0, 3.0
    outer = _rounded_rect(0.0, 0.0, size, size, 10.0, 24)
    inner = _rounded_rect(wall, wall, size - wall, size - wall, 10.0 - wall, 24)
    m = cm.Mesh()
    # The floor: vents in the middle, 10 x 10 tiles of 10 mm.
    tiles = [(cm.square(20.0 + 10 * i, 20.0 + 10 * j, 30.0 + 10 * i, 30.0 + 10 * j),
              cm.polygon(25.0 + 10 * i, 25.0 + 10 * j, 2.0, 24), (25.0 + 10 * i, 25.0 + 10 * j))
             for i in range(10) for j in range(10)]
    _tiled(m, tiles, 0.0, floor, inner)
    # The floor's ring under the walls, the walls and their rim.
    m.cap(outer, [cm.cw(inner)], 0.0, False)
    m.wall(outer, 0.0, outer, height)
    m.cap(outer, [cm.cw(inner)], height, True)
    m.wall(cm.cw(inner), floor, cm.cw(inner), height)
    out = [m]
    for cx, cy in ((8.0, 8.0), (size - 8.0, 8.0), (size - 8.0, size - 8.0), (8.0, size - 8.0)):
        boss = cm.Mesh()
        boss.prism(cm.polygon(cx, cy, 4.5, 48), [cm.cw(cm.polygon(cx, cy, 1.6, 48))], floor - 0.5, height - 2.0)
        out.append(boss)
    return out


PARTS = {"cones": cones, "gear": gear, "honeycomb": honeycomb, "knob": knob, "lattice": lattice, "text": text,
         "housing": housing}


def write(folder, names=None):
    """Writes PART.stl for each part into the folder; answers the paths and
    the facet counts."""
    cm = _cm()
    os.makedirs(folder, exist_ok=True)
    out = {}
    for name in names or PARTS:
        path = os.path.join(folder, name + ".stl")
        meshes = PARTS[name]()
        cm.write_stl(path, meshes)
        out[name] = (path, sum(len(m.triangles) for m in meshes))
    return out


# ---- the timing -----------------------------------------------------------------

def one_round(stl, folder):
    env = dict(os.environ, HOME=folder)
    env.pop("XDG_CONFIG_HOME", None)
    env["PYTHONPATH"] = str(ROOT / "python")
    start = time.perf_counter()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    child = subprocess.run([sys.executable, "-c", CHILD, stl, os.path.join(folder, "part.gcode")], cwd=folder,
                           env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    if child.returncode != 0:
        raise SystemExit(f"slicing {stl} failed ({child.returncode}):\n{child.stderr[-2000:]}")
    cpu = (usage.ru_utime - before.ru_utime) + (usage.ru_stime - before.ru_stime)
    return wall, cpu


def peak_of(stl, folder):
    # RUSAGE_CHILDREN keeps the largest child's peak so far: one more child
    # of its own measures the part's.
    code = (f"import resource, subprocess, sys; subprocess.run([sys.executable, '-c', {CHILD!r}, {stl!r}, "
            f"{os.path.join(folder, 'peak.gcode')!r}], cwd={folder!r}, stdout=subprocess.DEVNULL, "
            f"stderr=subprocess.DEVNULL); print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    env = dict(os.environ, HOME=folder, PYTHONPATH=str(ROOT / "python"))
    env.pop("XDG_CONFIG_HOME", None)
    return int(subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True).stdout) / 1024.0


def stretched(stl, factor, path):
    """Writes the binary STL 'stl' stretched 'factor' times along z into
    'path' (facet normals left as they were: the slicer does not read them)."""
    with open(stl, "rb") as f:
        data = f.read()
    count = struct.unpack_from("<I", data, 80)[0]
    out = bytearray(data[:84 + 50 * count])
    for i in range(count):
        at = 84 + 50 * i + 12
        for corner in range(3):
            z = at + 12 * corner + 8
            struct.pack_into("<f", out, z, struct.unpack_from("<f", out, z)[0] * factor)
    with open(path, "wb") as f:
        f.write(out)
    return path


def growth(scratch, names):
    parts = write(scratch, names)
    factors = (1, 2, 4, 8)
    print("peak MiB of each part stretched in height (the same outlines, more layers)")
    print(f"{'part':10s} " + " ".join(f"{'x' + str(k):>8s}" for k in factors) + "   MiB per added height")
    for name in names:
        stl = parts[name][0]
        peaks = []
        for k in factors:
            folder = tempfile.mkdtemp(dir=scratch)
            source = stl if k == 1 else stretched(stl, k, os.path.join(folder, f"{name}_x{k}.stl"))
            peaks.append(peak_of(source, folder))
            shutil.rmtree(folder, ignore_errors=True)
        slope = (peaks[-1] - peaks[0]) / (factors[-1] - factors[0])
        print(f"{name:10s} " + " ".join(f"{p:8.0f}" for p in peaks) + f"   {slope:8.1f}")


def main():
    args = sys.argv[1:]
    if args[:1] == ["--write"]:
        for name, (path, facets) in write(args[1]).items():
            print(f"{name:10s} {facets:6d} facets  {path}")
        return
    if args[:1] == ["--slice"]:
        sys.argv = ["-c", args[1], args[2]]
        exec(compile(CHILD, "cad_parts child", "exec"), {"__name__": "__main__"})
        return
    if args[:1] == ["--growth"]:
        scratch = tempfile.mkdtemp(prefix="zz_bench_cad_")
        try:
            growth(scratch, args[1:] or list(PARTS))
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        return
    rounds = int(args[0]) if args and args[0].isdigit() else 3
    names = [a for a in args if not a.isdigit()] or list(PARTS)
    scratch = tempfile.mkdtemp(prefix="zz_bench_cad_")
    try:
        run(scratch, rounds, names)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run(scratch, rounds, names):
    parts = write(scratch, names)
    print(f"{rounds} rounds after a warm-up, load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors")
    print(f"{'part':10s} {'facets':>7s} {'wall s':>8s} {'cpu s':>8s} {'peak MiB':>8s}   to the peer: wall, CPU, peak"
          f"   MiB under the bound")
    for name in names:
        stl, facets = parts[name]
        runs = []
        for i in range(rounds + 1):
            # Each round in a folder of its own (its HOME), removed with its
            # G-code after the round.
            folder = tempfile.mkdtemp(dir=scratch)
            result = one_round(stl, folder)
            shutil.rmtree(folder, ignore_errors=True)
            if i > 0:
                runs.append(result)
        wall = statistics.median(r[0] for r in runs)
        cpu = statistics.median(r[1] for r in runs)
        folder = tempfile.mkdtemp(dir=scratch)
        peak = peak_of(stl, folder)
        shutil.rmtree(folder, ignore_errors=True)
        peer = (PEER_2_CORES if len(os.sched_getaffinity(0)) <= 2 else PEER).get(name)
        ratios = ""
        if peer:
            ratios = "  ".join(f"{ours / theirs:4.2f}" for ours, theirs in zip((wall, cpu, peak), peer))
            ratios += f"   {peer[2] + START_UP_ALLOWANCE - peak:6.0f}"
        print(f"{name:10s} {facets:7d} {wall:8.2f} {cpu:8.2f} {peak:8.0f}   {ratios}")


if __name__ == "__main__":
    main()
