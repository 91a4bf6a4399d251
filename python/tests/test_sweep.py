"""The sweep (tools/sweep.py) without slicing: the meshes it writes are
closed shells turned outwards (python/tests/cad_meshes.py), each defect
breaks them as its name says, the polygons of the models match the meshes'
sections, the CI sample holds every family, and the table of known failures
reads back as written, names a known row that no longer fails and marks no
row the sweep does not have."""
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


def test_the_sample_holds_every_family_as_solid_and_at_48_and_96_sides(shapes):
    rows = shapes.rows()
    assert set(shapes.SAMPLE) <= set(rows)
    sampled = {(rows[n][0], rows[n][2]) for n in shapes.SAMPLE}
    for family, members in shapes.families().items():
        writings = ("solid", "mesh 48", "mesh 96") if members[0][1].round else ("solid", "mesh")
        for t in writings + ("shells",) + shapes.BROKEN:
            assert (family, t) in sampled, (family, t)
    assert {t for f, t in sampled if f == "closed block beside a broken one"} == set(shapes.BROKEN)


def test_known_failures_are_listed_apart_and_a_mended_one_is_named(sweep):
    K = sweep.Known
    known = [K("pegs", "d 1.0", "mesh *", "wall band uncovered, *", "each peg is one short line"),
             K("hourglass", "*", "mesh 48", "*", "the waist is left out"),
             K("ring", "wall 0.8", "solid", "notices", "refused")]
    results = [("pegs", "d 1.0", "mesh 48", [("pegs", "d 1.0", "mesh 48", "wall band uncovered, mean", "0.07", "<= 0.05"),
                                            ("pegs", "d 1.0", "mesh 48", "top z against the model mm", "-4", "-0.01 to 0.21")]),
               ("hourglass", "waist 0.3", "mesh 48", []),
               ("box", "wall 0.8", "solid", [])]
    new, old, stale = sweep.judge(results, known)
    assert new == [("pegs", "d 1.0", "mesh 48", "top z against the model mm", "-4", "-0.01 to 0.21")]
    assert old == [("pegs", "d 1.0", "mesh 48", "wall band uncovered, mean", "0.07", "<= 0.05",
                    "each peg is one short line")]
    # The hourglass's row was run and passes; the ring's was not run.
    assert stale == [known[1]]


def test_the_known_table_reads_back_and_names_only_rows_the_sweep_has(sweep, shapes, tmp_path):
    K = sweep.Known
    rows = [K("pegs on a pad with a disc", "d 1.0", "mesh *", "*", "why")]
    sweep.write_known(rows, tmp_path / "known.txt")
    assert sweep.read_known(tmp_path / "known.txt") == rows
    (tmp_path / "bad.txt").write_text("pegs | d 1.0 | mesh 48 | figure\n")
    with pytest.raises(SystemExit, match="bad.txt"):
        sweep.read_known(tmp_path / "bad.txt")
    every = [(r[0], r[1], r[2]) for r in shapes.rows().values()]
    for row in sweep.read_known():
        assert any(row.matches_row(*r) for r in every), row
        assert row.cells[3] == "*" or any(fnmatch.fnmatchcase(f, row.cells[3]) for f in sweep.ledger.FIGURES), row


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
