"""The modeler's shape-building functions: primitives and their boxes,
booleans as balanced trees, polyhedra and their checks, mesh files."""
import math
import pathlib
import struct

import numpy as np
import pytest

import zizadovi.modeler as m
import zizadovi.slicer as s
import slicer_testing as t

E = 3.4028235e38
EMPTY = ((E, E, E), (-E, -E, -E))


def box_of(shape):
    lo, hi = shape.bbox
    return tuple(lo.tolist()), tuple(hi.tolist())


def assert_box(shape, box):
    lo, hi = shape.bbox
    np.testing.assert_allclose(lo, np.array(box[0], dtype=np.float32), rtol=1e-6, atol=1e-6)
    np.testing.assert_allclose(hi, np.array(box[1], dtype=np.float32), rtol=1e-6, atol=1e-6)


@pytest.mark.parametrize(
    "make, box",
    [
        (lambda: m.cube(1, 2, 3), ((0, 0, 0), (1, 2, 3))),
        (lambda: m.cube(2), ((0, 0, 0), (2, 2, 2))),
        (lambda: m.cube(2, centered=True), ((-1, -1, -1), (1, 1, 1))),
        (lambda: m.cube(), ((0, 0, 0), (1, 1, 1))),
        (lambda: m.cube(0), ((0, 0, 0), (0, 0, 0))),
        (lambda: m.cube(np.array([2, 3], dtype=np.float32)), ((0, 0, 0), (2, 3, 1))),
        (lambda: m.cube(np.array([1, 2, 3, 4, 5], dtype=np.float32)), ((0, 0, 0), (1, 2, 3))),
        (lambda: m.cube(np.array([], dtype=np.float32)), ((0, 0, 0), (1, 1, 1))),
        (lambda: m.cube([1, 2, 3], True), ((-0.5, -1, -1.5), (0.5, 1, 1.5))),
        (lambda: m.cone(0, 0, 1), EMPTY),
        (lambda: m.cylinder(2, 5), ((-2, -2, 0), (2, 2, 5))),
        (lambda: m.cylinder(1, 2, True), ((-1, -1, -1), (1, 1, 1))),
        (lambda: m.sphere(), ((-1, -1, -1), (1, 1, 1))),
        (lambda: m.sphere(0), ((0, 0, 0), (0, 0, 0))),
        (lambda: m.union(), EMPTY),
        (lambda: m.intersection(), EMPTY),
    ],
)
def test_boxes(make, box):
    assert_box(make(), box)


# Sizes that are negative or not finite are refused, naming the argument.
@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: m.cube(-1), "[cube] size_x must not be negative, not -1"),
        (lambda: m.cube(float("nan")), "[cube] size_x must be a finite number, not nan"),
        (lambda: m.cube(1, 1, float("inf")), "[cube] size_z must be a finite number, not inf"),
        (lambda: m.cone(-1), "[cone] radius_bottom must not be negative, not -1"),
        (lambda: m.cone(1, 1, float("nan")), "[cone] height must be a finite number, not nan"),
        (lambda: m.sphere(-1), "[sphere] radius must not be negative, not -1"),
    ],
)
def test_invalid_sizes_are_refused(make, message):
    with pytest.raises(ValueError) as info:
        make()
    assert str(info.value) == message


@pytest.mark.parametrize(
    "args, z",
    [((), (0, 1)), ((1, 1, 1, True), (-0.5, 0.5)), ((0, 1, 2), (0, 2)), ((2, 1, 4, True), (-2, 2))],
)
def test_cone_heights(args, z):
    lo, hi = m.cone(*args).bbox
    assert (lo[2], hi[2]) == pytest.approx(z)
    r = max(args[:2]) if args else 1
    assert (lo[0], hi[0]) == pytest.approx((-r, r))


def test_cone_radii_go_to_their_ends():
    # A point at the bottom: the node mirrors the unit cone in z.
    up, down = t.transform(m.cone(0, 1, 2)), t.transform(m.cone(1, 0, 2))
    assert up[2, 2] == pytest.approx(-2) and up[2, 3] == pytest.approx(2)
    assert down[2, 2] == pytest.approx(2) and down[2, 3] == pytest.approx(0)


def test_cube_overloads_and_arguments():
    assert box_of(m.cube(size_x=1, size_y=2, size_z=3, centered=False)) == ((0, 0, 0), (1, 2, 3))
    assert box_of(m.cube(size=3)) == ((0, 0, 0), (3, 3, 3))
    # None and numbers stand for booleans.
    assert box_of(m.cube(2, None)) == ((0, 0, 0), (2, 2, 2))
    assert box_of(m.cube(2, 1)) == ((-1, -1, -1), (1, 1, 1))
    with pytest.raises(IndexError, match="invalid axis"):
        m.cube(np.array(2.0, dtype=np.float32))
    with pytest.raises(IndexError, match="index dimension mismatch"):
        m.cube(np.ones((2, 3), dtype=np.float32))
    with pytest.raises(TypeError):
        m.cube("big")


def test_booleans_are_balanced_trees_in_order():
    a, b, c, d, e = (m.cube(i + 1) for i in range(5))
    ids = {t.node_ids(x)[0]: n for x, n in zip((a, b, c, d, e), "ABCDE")}

    def shape_text(x):
        return t.tree_text(x)

    assert shape_text(m.union(a, b, c)) == "((%s || %s) || %s)" % tuple(shape_text(x) for x in (a, b, c))
    # A to E: union(union(union(A, B), C), union(D, E)).
    tree = m.union(a, b, c, d, e)
    assert t.node_kinds(tree) == ["<union>", "<union>", "<union>", "<mesh>", "<mesh>", "<mesh>", "<union>", "<mesh>",
                                  "<mesh>"]
    assert "".join(ids[i] for i in t.node_ids(tree) if i in ids) == "ABCDE"
    four = m.intersection(a, b, c, d)
    assert t.node_kinds(four) == ["<intersection>", "<intersection>", "<mesh>", "<mesh>", "<intersection>", "<mesh>",
                                  "<mesh>"]
    # One shape: its own node, no operation.
    assert t.same_node(m.union(a), a) and t.same_node(m.intersection(a), a) and t.same_node(m.difference(a), a)
    diff = m.difference(a, b, c)
    assert t.node_kinds(diff) == ["<difference>", "<mesh>", "<union>", "<mesh>", "<mesh>"]
    assert box_of(m.union(a, m.cube(1, 1, 9))) == ((0, 0, 0), (1, 1, 9))


def test_boolean_arguments_must_be_shapes():
    for bad in (None, 1, "a"):
        for f in (m.union, m.intersection, m.difference):
            with pytest.raises(TypeError, match=r"argument 2 must be a Shape"):
                f(m.cube(), bad)
    with pytest.raises(ValueError) as info:
        m.difference()
    assert str(info.value) == "[difference] at least one shape is needed"


def test_polyhedron_of_one_triangle():
    points = np.array([[0, 0, 0], [1, 0, 0], [0, 2, 3]], dtype=np.float32)
    p = m.polyhedron(points, np.array([[0, 1, 2]], dtype=np.uint32))
    assert box_of(p) == ((0, 0, 0), (1, 2, 3))
    assert t.node_kinds(p) == ["<mesh>"]
    # Other element types and layouts are converted and read through strides.
    q = m.polyhedron(np.asfortranarray(points.astype(np.float64)), [[2, 1, 0]])
    assert box_of(q) == ((0, 0, 0), (1, 2, 3))


GOOD_POINTS = np.zeros((3, 3), dtype=np.float32)
GOOD_TRIANGLES = np.array([[0, 1, 2]], dtype=np.uint32)


@pytest.mark.parametrize(
    "points, triangles, message",
    [
        (np.zeros((3, 4)), GOOD_TRIANGLES, "[polyhedron] (first arg) expecting a 2D numpy array of shape Mx3"),
        (np.zeros(9), GOOD_TRIANGLES, "[polyhedron] (first arg) expecting a 2D numpy array of shape Mx3"),
        # Both wrong: the first argument is checked first.
        (np.zeros((3, 4)), np.zeros((1, 2)), "[polyhedron] (first arg) expecting a 2D numpy array of shape Mx3"),
        (GOOD_POINTS, np.zeros((1, 2)), "[polyhedron] (second arg) expecting a 2D numpy array of shape Mx3"),
        (np.zeros((2, 3)), np.zeros((0, 2)), "[polyhedron] (second arg) expecting a 2D numpy array of shape Mx3"),
        (np.zeros((2, 3)), GOOD_TRIANGLES, "[polyhedron] (first arg) not enough points (needs three or more)"),
        (np.zeros((2, 3)), np.zeros((0, 3)), "[polyhedron] (first arg) not enough points (needs three or more)"),
        (GOOD_POINTS, np.zeros((0, 3)), "[polyhedron] (second arg) not enough triangles (needs one or more)"),
        (GOOD_POINTS, [[0, 1, 3]], "[polyhedron] (second arg) triangle index out of range"),
        (GOOD_POINTS, [[0, 1, 2], [4294967295, 0, 1]], "[polyhedron] (second arg) triangle index out of range"),
    ],
)
def test_polyhedron_checks(points, triangles, message):
    with pytest.raises(ValueError) as info:
        m.polyhedron(points, triangles)
    assert str(info.value) == message


def write_binary_stl(path, size):
    """A closed cube of the given side, 12 facets, corner at the origin."""
    corners = [(x * size, y * size, z * size) for z in (0, 1) for y in (0, 1) for x in (0, 1)]
    triangles = [(0, 2, 3), (0, 3, 1), (2, 6, 7), (2, 7, 3), (0, 4, 6), (0, 6, 2), (4, 7, 6), (4, 5, 7), (1, 3, 7),
                 (1, 7, 5), (0, 1, 5), (0, 5, 4)]
    data = bytearray(b"cube".ljust(80, b" ")) + struct.pack("<I", len(triangles))
    for tri in triangles:
        data += struct.pack("<3f", 0, 0, 0)
        for k in tri:
            data += struct.pack("<3f", *corners[k])
        data += struct.pack("<H", 0)
    pathlib.Path(path).write_bytes(bytes(data))


@pytest.mark.parametrize("as_path", [str, pathlib.Path, lambda p: str(p).encode()], ids=["str", "Path", "bytes"])
def test_load_a_binary_stl(tmp_path, capsys, as_path):
    path = tmp_path / "cube.stl"
    write_binary_stl(path, 10)
    shape = m.load(as_path(path))
    assert type(shape) is s.Shape
    assert box_of(shape) == ((0, 0, 0), (10, 10, 10))
    assert capsys.readouterr().out.startswith(f"[loading] {path}\n...\n")


def test_load_failure_raises_fatal(tmp_path, capsys):
    with pytest.raises(m.Fatal) as info:
        m.load("model.xyz")
    assert "'xyz'" in str(info.value)
    assert capsys.readouterr().out == "[loading] model.xyz\n...\n"
    with pytest.raises(s.Fatal, match="cannot open file"):
        m.load(tmp_path / "missing.stl")
    with pytest.raises(TypeError):
        m.load(3)


READ = "the extensions read are 3ds, dae, map, mesh, obj, off, proc and stl"


@pytest.mark.parametrize(
    "name, content, cause",
    [
        ("bad.obj", "v 0 0 0\nv 1 0 0\nf 1 2 9\n", "position index 9 out of range (2 read), line 3"),
        ("part.xyz", "1 2 3\n", "no mesh format reads the extension 'xyz'; " + READ),
        ("scan.ply", "ply\n", "the format of the extension 'ply' is written, not read; " + READ),
        ("model", "solid x\n", "its name has no extension; " + READ),
    ],
)
def test_a_load_failure_names_the_file_and_its_cause_and_no_source_file(tmp_path, name, content, cause):
    path = tmp_path / name
    path.write_text(content)
    with pytest.raises(m.Fatal) as info:
        m.load(path)
    assert str(info.value) == f"[load] cannot read the mesh file '{path}': {cause}"
    assert ".cpp" not in str(info.value) and "[caller]" not in str(info.value)


def chunk_3ds(chunk_id, content):
    return struct.pack("<HI", chunk_id, 6 + len(content)) + content


def write_damaged_3ds(path):
    """A cube whose chunks hold, with a keyframer name too long for the 3DS
    reader (12 characters at most)."""
    corners = [(x, y, z) for z in (0, 1) for y in (0, 1) for x in (0, 1)]
    faces = [(0, 2, 3), (0, 3, 1), (4, 7, 6), (4, 5, 7)]
    points = struct.pack("<H", len(corners)) + b"".join(struct.pack("<3f", *c) for c in corners)
    face_list = struct.pack("<H", len(faces)) + b"".join(struct.pack("<4H", *f, 0) for f in faces)
    mesh = chunk_3ds(0x4000, b"cube\0" + chunk_3ds(0x4100, chunk_3ds(0x4110, points) + chunk_3ds(0x4120, face_list)))
    keyframer = chunk_3ds(0xB000, chunk_3ds(0xB00A, struct.pack("<H", 5) + b"a-keyframer-name-too-long\0"))
    pathlib.Path(path).write_bytes(chunk_3ds(0x4D4D, chunk_3ds(0x3D3D, mesh) + keyframer))


def test_damaged_3ds_refused_every_time(tmp_path, python_in):
    """Every load of a damaged file raises, also after hundreds of them; run
    in a child, whose abort would otherwise end the test run."""
    write_damaged_3ds(tmp_path / "damaged.3ds")
    done = python_in(
        "import zizadovi.modeler as m\n"
        "n = 0\n"
        "for _ in range(200):\n"
        "    try:\n"
        "        m.load('damaged.3ds')\n"
        "    except m.Fatal as e:\n"
        "        n += \"file 'damaged.3ds' is damaged\" in str(e)\n"
        "print('refused', n)\n"
    )
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines()[-1] == "refused 200"


def test_shapes_share_nodes_and_copy_only_in_products():
    c = m.cube(1)
    assert t.same_node(m.union(c), c)
    moved = np.eye(4) @ c
    assert not t.same_node(moved, c)
    assert math.isclose(box_of(moved)[1][0], 1.0)
