"""The sweep (tools/sweep.py) without slicing: the meshes it writes are
closed shells turned outwards (python/tests/cad_meshes.py), each defect
breaks them as its name says, the polygons of the models match the meshes'
sections (also moved and turned), the CI sample holds every family, every
defect and every writing that should not change a print, the table of known
failures reads back as written, names a known row that no longer fails and
one whose values leave what it says, and marks no row the sweep does not
have, the committed values read back and name a figure that left its value,
the closing table fits 120 columns, and two prints' footprints set beside
each other tell a print turned (its infill running the other way) from one
whose wall moved."""
import fnmatch
import math

import numpy as np
import pytest

import cad_meshes as cm
import model_solids as ms
from conftest import REPO, tools_module


@pytest.fixture(scope="module")
def sweep():
    with tools_module("sweep") as module:
        yield module


@pytest.fixture(scope="module")
def shapes(sweep):
    import sweep_shapes
    return sweep_shapes


def test_a_flat_face_with_holes_is_laid_between_the_outlines_own_corners():
    outer = cm.square(0, 0, 12, 12)
    for sides in (24, 48, 96, 192):
        holes = [cm.polygon(x, y, 0.5, sides) for x, y in ((3, 3), (9, 3), (3, 9), (9, 9))]
        points, triangles = cm.triangulate(outer, holes)
        assert len(points) == 4 + 4 * sides
        areas = [cm.area([tuple(points[i]) for i in t]) for t in triangles]
        assert min(areas) > 0
        assert sum(areas) == pytest.approx(144 - 4 * cm.area(holes[0]), rel=1e-9)
    # A hole whose rightmost corner lines up with another hole's corners.
    disc = cm.polygon(6, 6, 6, 24)
    holes = [cm.polygon(x, y, 0.5, 24) for x, y in ((3, 3), (9, 3), (3, 9), (9, 9))]
    _, triangles = cm.triangulate(disc, holes)
    assert len(triangles) == 24 + 4 * 24 + 2 * 4 - 2


def test_every_familys_mesh_is_closed_and_turned_outwards(shapes):
    for family, members in shapes.families().items():
        for parameters, part in members[-1:]:
            for sides in ((24, 96) if part.round else (48,)):
                meshes = part.mesh(sides)
                assert all(m.open_edges() == [] for m in meshes), (family, parameters, sides)
                assert all(m.volume() > 0 for m in meshes), (family, parameters, sides)
                shells = part.shells(sides)
                assert len(shells) > 1 or len(meshes) > 1
                assert all(m.open_edges() == [] and m.volume() > 0 for m in shells), (family, parameters, sides)


def test_a_mesh_holds_the_volume_of_its_polygons(shapes):
    part = shapes.Pegs(1.0)
    for sides in (24, 192):
        polygon = 0.5 * sides * math.sin(2 * math.pi / sides)
        expected = 144 + 4 * polygon * 0.25 * 5 + polygon * 36
        assert part.mesh(sides)[0].volume() == pytest.approx(expected, rel=1e-9)


def test_each_defect_breaks_the_shell_as_named(shapes):
    mesh = shapes.Box(0.94, "post").mesh(48)[0]
    n = len(mesh.triangles)
    missing = mesh.without_a_triangle()
    assert len(missing.triangles) == n - 1 and len(missing.open_edges()) == 3
    flipped = mesh.with_a_triangle_flipped()
    assert len(flipped.triangles) == n and len(flipped.open_edges()) == 3
    assert flipped.volume() < mesh.volume()
    twice = mesh.with_a_facet_twice()
    # Its three edges are each met twice more each way.
    assert len(twice.triangles) == n + 1 and len(twice.open_edges()) == 6
    junction = mesh.with_a_t_junction()
    assert len(junction.triangles) == n + 1 and len(junction.vertices) == len(mesh.vertices) + 1
    assert junction.volume() == pytest.approx(mesh.volume(), rel=1e-12)
    assert len(junction.open_edges()) == 3


def test_a_written_stl_reads_back(tmp_path):
    import struct
    m = cm.Mesh()
    m.prism(cm.polygon(0, 0, 5, 24), [cm.polygon(0, 0, 4, 24)], 0, 3)
    path = cm.write_stl(tmp_path / "ring.stl", [m])
    data = path.read_bytes()
    (count,) = struct.unpack("<I", data[80:84])
    assert count == len(m.triangles) and len(data) == 84 + 50 * count
    normal = struct.unpack("<3f", data[84:96])
    assert math.isclose(math.hypot(*normal), 1.0, rel_tol=1e-6)


@pytest.mark.parametrize("sides", [24, 48, 96, 192])
def test_a_polygons_distance_is_its_outlines(sides):
    """The model of a round section written at so many sides measures as the
    polygon's own outline would."""
    grid = ms.Grid(-160, -160, 320, 320, 0.04)
    polygon = ms.RegularPolygon(0, 0, 5, sides).distance(grid, 1.5)
    outline = ms.Outlines([cm.polygon(0, 0, 5, sides)]).distance(grid, 1.5)
    assert np.allclose(polygon, outline, atol=1e-9)


def test_the_sample_holds_every_family_defect_and_invariant(shapes):
    """CI's sample: each family's sample member as the solid, a mesh and
    shells, with a defect and in a writing that should not change its print;
    every defect and every such writing in it somewhere. The whole sweep
    prints each family's sample member in every such writing."""
    rows = shapes.rows()
    assert set(shapes.SAMPLE) <= set(rows)
    sampled = {(rows[n][0], rows[n][2]) for n in shapes.SAMPLE}
    for family, members in shapes.families().items():
        part = dict(members)[shapes.SAMPLE_PARAMETERS[family]]
        mesh = "mesh 48" if part.round else "mesh"
        for t in ("solid", mesh, "shells"):
            assert (family, t) in sampled, (family, t)
        if part.round or not getattr(part, "WRITINGS", None):
            assert any((family, t) in sampled for t in shapes.BROKEN), family
        assert any((family, t) in sampled for t in shapes.INVARIANTS), family
        for t in shapes.INVARIANTS:
            assert shapes.row_name(family, shapes.SAMPLE_PARAMETERS[family], t) in rows, (family, t)
    assert {t for _, t in sampled} >= set(shapes.BROKEN) | set(shapes.INVARIANTS)
    assert {t for f, t in sampled if f == "closed block beside a broken one"} == set(shapes.BROKEN)


@pytest.mark.parametrize("tessellation", ["moved", "turned"])
def test_a_moved_or_turned_models_sections_are_its_parts(shapes, tessellation):
    """The model of a part moved or turned by 90 degrees measures as the
    same part drawn there."""
    grid = ms.Grid(-400, -300, 2400, 1400, 0.04)
    box = shapes.Placed(ms.Box(1, 2, 0, 5, 3, 1), *((60, 35) if tessellation == "moved" else (0, 0)),
                        turned=tessellation == "turned")
    there = ms.Box(61, 37, 0, 65, 38, 1) if tessellation == "moved" else ms.Box(-3, 1, 0, -2, 5, 1)
    assert box.box == there.box
    assert np.allclose(box.section(0.5).distance(grid, 1.0), there.section(0.5).distance(grid, 1.0), atol=1e-9)
    # And the job undoes it: its footprint's way back takes the part home.
    job = shapes.rows()[shapes.row_name("box", "wall 0.8", tessellation)][3]
    placed, model, undo, others = job.footprint()
    x, y = undo(np.array([placed.box[0]]), np.array([placed.box[1]]))
    assert others == [] and model.box[:2] == (0.0, 0.0)
    # The placed box's corner goes to a corner of the part's (the turned
    # part's lowest corner was its corner at x 0, y 20).
    assert (float(x[0]), float(y[0])) == ((0.0, 0.0) if tessellation == "moved" else (0.0, 20.0))


def test_known_failures_are_listed_apart_and_a_mended_or_stale_one_is_named(sweep):
    K = sweep.Known
    known = [K("pegs", "d 1.0", "mesh *", "wall band uncovered, *", "0.06 to 0.08", "each peg is one short line"),
             K("hourglass", "*", "mesh 48", "*", "*", "the waist is left out"),
             K("ring", "wall 0.8", "solid", "notices", "refused: *", "refused"),
             K("cone", "*", "*", "outline extent over the model's, largest mm", "0.10 to 0.15", "the tip is wide")]
    results = [("pegs", "d 1.0", "mesh 48", [("pegs", "d 1.0", "mesh 48", "wall band uncovered, mean", "0.07", "<= 0.05"),
                                            ("pegs", "d 1.0", "mesh 48", "top z against the model mm", "-4", "-0.01 to 0.21")]),
               ("hourglass", "waist 0.3", "mesh 48", []),
               ("box", "wall 0.8", "solid", []),
               ("cone", "r 5", "solid", [("cone", "r 5", "solid", "outline extent over the model's, largest mm",
                                          "0.170", "<= 0.1")])]
    new, old, mended, stale = sweep.judge(results, known)
    # The cone's row says its values lie at 0.10-0.15: at 0.17 its reason is
    # stale, and the failure is new.
    assert new == [("pegs", "d 1.0", "mesh 48", "top z against the model mm", "-4", "-0.01 to 0.21"),
                   ("cone", "r 5", "solid", "outline extent over the model's, largest mm", "0.170", "<= 0.1")]
    assert old == [("pegs", "d 1.0", "mesh 48", "wall band uncovered, mean", "0.07", "<= 0.05",
                    "each peg is one short line")]
    # The hourglass's row was run and passes; the ring's was not run.
    assert mended == [known[1]]
    assert stale == [(known[3], [new[1]])]
    assert known[2].holds("refused: Nothing to print") and not known[2].holds("none")


def test_the_known_table_reads_back_and_names_only_rows_the_sweep_has(sweep, shapes, tmp_path):
    K = sweep.Known
    rows = [K("pegs on a pad with a disc", "d 1.0", "mesh *", "*", "0.1 to 0.2", "why")]
    sweep.write_known(rows, tmp_path / "known.txt")
    assert sweep.read_known(tmp_path / "known.txt") == rows
    for bad in ("pegs | d 1.0 | mesh 48 | figure", "pegs | d 1.0 | mesh 48 | figure | why"):
        (tmp_path / "bad.txt").write_text(bad + "\n")
        with pytest.raises(SystemExit, match="bad.txt"):
            sweep.read_known(tmp_path / "bad.txt")
    every = [(r[0], r[1], r[2]) for r in shapes.rows().values()]
    figures = list(sweep.ledger.FIGURES) + [sweep.CHANGE]
    for row in sweep.read_known():
        assert any(row.matches_row(*r) for r in every), row
        assert row.cells[3] == "*" or any(fnmatch.fnmatchcase(f, row.cells[3]) for f in figures), row


def test_the_committed_values_read_back_and_a_moved_one_is_named(sweep, tmp_path):
    values = {"ring; wall 0.94; solid": {f: "1.000" for f in sweep.SWEEP_KEPT}}
    sweep.write_values(values, list(values), tmp_path / "values.txt")
    assert sweep.read_values(tmp_path / "values.txt") == values
    committed = values["ring; wall 0.94; solid"]
    figures = dict(committed, **{"layer plastic / expected share, highest": "1.100", "notices": "none"})
    assert sweep.against_committed("ring", "wall 0.94", "solid", committed, figures) == [
        ("ring", "wall 0.94", "solid", "layer plastic / expected share, highest", "1.100", "committed 1.000 (0.03)")]
    # A row without committed values fails each figure; a refused print has
    # none to commit.
    assert len(sweep.against_committed("ring", "wall 0.94", "solid", {}, figures)) == len(sweep.SWEEP_KEPT)
    assert sweep.against_committed("ring", "wall 0.94", "solid", {}, {"notices": "refused: Nothing"}) == []
    # The committed values are of rows the sweep has; every row but those
    # refused (on purpose, or as the known table says) has them.
    import sweep_shapes
    committed = sweep.read_values()
    rows = sweep_shapes.rows()
    assert set(committed) <= set(rows)
    refused = [k for k in sweep.read_known() if k.cells[3] == "notices" and k.values.startswith("refused")]
    for name, (shape, parameters, tessellation, job) in rows.items():
        if job.refusal is None and not any(k.matches_row(shape, parameters, tessellation) for k in refused):
            assert set(committed.get(name, {})) == set(sweep.SWEEP_KEPT), name


def test_the_closing_table_fits_120_columns(sweep):
    long = "pegs on a pad with a disc"
    failures = [(long, f"d {d}", t, "outline extent over the model's, smallest mm", "-0.123", ">= -0.1")
                for d in (0.3, 0.5, 0.7, 1.0, 1.2, 1.5) for t in ("solid", "mesh 24", "mesh 48", "mesh 96", "shells")]
    failures.append(("box", "wall 0.8", "turned", sweep.CHANGE, "0.512", sweep.CHANGE_BOUND, "why " * 80))
    lines = sweep.closing_table(sweep.grouped(failures))
    assert lines and max(len(line) for line in lines) <= 120
    # Each group's parameters and tessellations follow it, wrapped.
    assert any("d 0.3, d 0.5" in line for line in lines)
    assert sum("mesh 96" in line for line in lines) >= 1


def footprint(layers, core=None, box=(0, 0, 100, 100)):
    """A footprint of one layer of cells 'layers' (a bool array of the box's
    size), its outline the box's sides 10 cells in."""
    outline = np.zeros((box[3], box[2]), bool)
    outline[10, 10:90] = outline[89, 10:90] = outline[10:90, 10] = outline[10:90, 89] = True
    return {"box": box, "layers": {1: layers}, "core": {1: core if core is not None else np.zeros_like(layers)},
            "outline": {1: outline}}


def test_a_print_set_beside_its_reference_tells_a_moved_wall_from_turned_infill(tmp_path):
    import print_figures as pf

    square = np.zeros((100, 100), bool)
    square[10:14, 10:90] = square[86:90, 10:90] = square[10:90, 10:14] = square[10:90, 86:90] = True
    core = np.zeros_like(square)
    core[22:78, 22:78] = True
    # Sparse infill one way, and the other way (a print turned by 90
    # degrees): the same amount in each block of the core.
    i, j = np.meshgrid(np.arange(100), np.arange(100))
    one = square | (core & ((i + j) % 20 < 4))
    other = square | (core & ((i - j) % 20 < 4))
    reference = footprint(one, core)
    assert pf.footprint_change(reference, footprint(other, core))[0] < 0.4
    # A wall moved 0.5 mm (5 cells) out along one side.
    moved = one.copy()
    moved[10:90, 86:90] = False
    moved[10:90, 91:95] = True
    value, layer = pf.footprint_change(reference, footprint(moved, core))
    assert value > 0.4 and layer == 1
    # What is written reads back the same.
    pf.save_footprint(tmp_path / "one.npz", reference)
    back = pf.load_footprint(tmp_path / "one.npz")
    assert back["box"] == reference["box"]
    assert all((back[k][1] == reference[k][1]).all() for k in ("layers", "core", "outline"))


def test_a_refused_row_is_one_failure_naming_its_refusal(sweep, shapes):
    job = shapes.rows()[shapes.SAMPLE[0]][3]
    figures = sweep.ledger.refused("Nothing to slice! (scene is empty)")
    assert sweep.failures_of("cone", "r 5", "mesh 48", job, figures) == [
        ("cone", "r 5", "mesh 48", "notices", "refused: Nothing to slice! (scene is empty)", "a print")]


def test_a_part_too_thin_to_print_is_sound_refused(sweep, shapes):
    """A spiral of a wall under 0.36 mm lays nothing: its refusal is the
    sound result, and a print made of it fails."""
    job = shapes.rows()["spiral tube; wall 0.34; mesh 48"][3]
    refused = sweep.ledger.refused("Nothing to print: the part's walls are 0.34 mm wide or less")
    assert sweep.failures_of("spiral tube", "wall 0.34", "mesh 48", job, refused) == []
    made = dict(refused, notices="none")
    assert sweep.failures_of("spiral tube", "wall 0.34", "mesh 48", job, made) == [
        ("spiral tube", "wall 0.34", "mesh 48", "notices", "none", "refused: Nothing to print ...")]
    # Pegs too thin to print leave the disc above them out, as the ledger's
    # plate on posts.
    pegs = shapes.rows()["pegs on a pad with a disc; d 0.3; solid"][3]
    assert pegs.bounds["top z against the model mm"] == "-"


def test_the_failures_are_grouped_by_shape_and_figure(sweep):
    """The run ends with the failures grouped by shape, figure, bound and
    whether the known table names them: each group's parameters and
    tessellations once each, its values as a range, how many it holds."""
    band = ("pegs", "d 0.5", "mesh 48", "wall band uncovered, mean", "0.060", "<= 0.05")
    failures = [band, band[:1] + ("d 0.7", "solid") + band[3:4] + ("0.094",) + band[5:],
                ("pegs", "d 0.7", "mesh 48", "wall band uncovered, mean", "0.070", "<= 0.05", "a short line"),
                ("wall", "w 0.4", "shells", "notices", "refused: Nothing to print", "a print"),
                ("wall", "w 0.5", "shells", "notices", "refused: too small", "a print")]
    assert sweep.grouped(failures) == [
        ("pegs", "d 0.5, d 0.7", "mesh 48, solid", "wall band uncovered, mean", "0.060 to 0.094", "<= 0.05", "2",
         "new"),
        ("pegs", "d 0.7", "mesh 48", "wall band uncovered, mean", "0.070", "<= 0.05", "1", "known"),
        ("wall", "w 0.4, w 0.5", "shells", "notices", "2 texts, such as refused: Nothing to print", "a print", "2",
         "new")]
