"""An outline tiled into triangles, each stood 2 mm tall as a closed prism of
its own, prints as the outline does: a stadium 1.2 mm wide with 192 sides, 2
mm between its ends' centres, fanned from one point of its outline into 190
thin triangles, at 0.2 mm layers on the Generic printer. Written as one STL
file of 190 shells and read back, or united by the modeler, placed and moved
by (13.37, -7.11) mm and the other moves below, every layer lays 0.97-1.03 of
the outline's section and nothing is dropped. So does the STL with a loose
triangle beside the prisms and a fin inside them: those are left out, and
the prisms, torn apart at their shared edges where the mesh was taken apart
as a whole, print as their union. So does the STL with one prism's side on
the outline missing: the hole is closed (it was refused as enclosing no
volume).

Before, cracks of no width between the prisms were closed slice by slice,
and a slice was read inside out where the path holding its lowest point was
not drawn the way the slice's area is (a union of prisms tiling a 1.2 x 8 mm
stadium lost every layer but its first). Mending that first read the STL of
shells, moved, inside out from layer 7 on (its slice came drawn the other way
round as a whole): every move here is checked both ways.

A child interpreter (a scratch HOME) slices every print and reports as JSON."""
import textwrap

from test_application import run_cases

CASE = textwrap.dedent(
    r"""
    import math
    import struct
    import zizadovi.modeler as m
    from thin_shapes import Part, generic_slicer, moved, sliced_figures

    f = generic_slicer(s)
    half = 96
    outline = ([(2 + 0.6 * math.cos(-math.pi / 2 + math.pi * k / half), 0.6 * math.sin(-math.pi / 2 + math.pi * k / half))
                for k in range(half)] +
               [(0.6 * math.cos(math.pi / 2 + math.pi * k / half), 0.6 * math.sin(math.pi / 2 + math.pi * k / half))
                for k in range(half)])
    n = len(outline)
    area = Part([outline], 2.0).area
    tiles = [[outline[-1], outline[k], outline[k + 1]] for k in range(n - 2)]
    triangles = []
    for tile in tiles:
        v, t = Part([tile], 2.0).triangles()
        triangles += [(v[a], v[b], v[c]) for a, b, c in t]
    def stl(name, triangles):
        with open(name, 'wb') as fh:
            fh.write(b'\0' * 80 + struct.pack('<I', len(triangles)))
            for a, b, c in triangles:
                fh.write(struct.pack('<12fH', 0, 0, 0, *a, *b, *c, 0))
        return name
    stl('shells.stl', triangles)
    # A loose triangle 3 mm off, and a fin standing on the bottom edge of the
    # first prism's side, inside the outline.
    a, b = triangles[0][0], triangles[0][1]
    stray = [((5.0, 0.0, 0.5), (6.0, 0.2, 1.0), (5.5, 1.0, 1.5)),
             (a, b, ((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, 1.0))]
    stl('shells and strays.stl', triangles + stray)
    # The sixth prism's side on the outline missing (each prism: its bottom,
    # its top, then its three sides, two triangles each).
    stl('shells with a hole.stl', triangles[:8 * 5 + 4] + triangles[8 * 5 + 6:])
    made = {
        'stl': lambda: m.load('shells.stl'),
        'union': lambda: m.union(*[m.polyhedron(*Part([tile], 2.0).triangles()) for tile in tiles]),
        'stl with strays': lambda: m.load('shells and strays.stl'),
        'stl with a hole': lambda: m.load('shells with a hole.stl'),
    }
    R = {}
    for kind, make in made.items():
        for dx, dy in ((0, 0), (13.37, -7.11), (-5.3, 2.9), (0.0005, 0.0005), (41.1, 17.7))[:2 if kind.startswith('stl with') else 5]:
            _, seen = sliced_figures(s, f, moved(dx, dy, 0, make()), 'tiles')
            per = seen.pop('plastic', {})
            R[f'{kind} moved {dx}, {dy}'] = dict(seen, ratios=[per.get(k, 0.0) / (area * 0.2) for k in range(10)])
    del f
    s.Application.dispose()
    report(**R)
    """
)


def test_an_outline_tiled_into_prisms_prints_every_layer_however_it_is_moved(tmp_path):
    got = run_cases(tmp_path, CASE)
    assert len(got) == 14
    for how, seen in got.items():
        # The modeler's union warns that its thinnest prisms enclose no
        # volume (they are left out; the print is whole), as closed pieces
        # too thin to print (it once called them loose triangles or open
        # sheets).
        thin = [t for t in seen['told'] if how.startswith('union') and 'encloses no volume' in t]
        assert all('open sheets or closed pieces too thin or too small to print' in t for t in thin), thin
        told = [t for t in seen['told'] if t not in thin]
        assert seen.get('safe') == [] and told == [], (how, seen)
        assert 0.97 <= min(seen['ratios']) and max(seen['ratios']) <= 1.03, (how, seen['ratios'])
