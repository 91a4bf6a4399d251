"""The slicer's Shape and Brush, and the scene getUnionBrushes makes of a
list of brushes (applied through the test module's recording stand-in)."""
import textwrap

import numpy as np
import pytest

import zizadovi.modeler as m
import zizadovi.slicer as s
import slicer_testing as t

FLT_MAX = np.float32(3.4028235e38)


def translation(x, y, z, dtype=np.float64):
    T = np.eye(4, dtype=dtype)
    T[:3, 3] = (x, y, z)
    return T


def box_of(shape):
    lo, hi = shape.bbox
    return tuple(lo.tolist()), tuple(hi.tolist())


# ---- Shape ----------------------------------------------------------------------


def test_shape_class():
    with pytest.raises(TypeError):
        s.Shape()
    assert s.Shape.__doc__.startswith("A solid shape")
    assert s.Shape.__array_ufunc__ is None
    assert s.Shape.__numpy_ufunc__ is None
    assert m.cube().__array_ufunc__ is None
    with pytest.raises(AttributeError):
        s.Shape.__array_ufunc__ = 1


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("op", ["matmul", "mul"])
def test_matrix_times_shape(dtype, op):
    c = m.cube(1)
    T = translation(1, 2, 3, dtype)
    moved = T @ c if op == "matmul" else T * c
    assert type(moved) is s.Shape
    assert box_of(moved) == ((1, 2, 3), (2, 3, 4))
    assert box_of(c) == ((0, 0, 0), (1, 1, 1))
    assert not t.same_node(moved, c)


def test_products_compose_left_and_read_rows():
    c = m.cube(1, 2, 3)
    T0 = t.transform(c)
    ident = np.eye(4)
    assert np.array_equal(t.transform(ident @ c), T0)
    assert np.array_equal(t.transform(ident * c), T0)
    m1 = translation(1, 2, 3)
    m2 = np.diag([2.0, 3.0, 4.0, 1.0])
    m2[0, 1] = 0.5
    np.testing.assert_allclose(t.transform(m2 @ (m1 @ c)), (m2 @ m1) @ T0, rtol=1e-6)
    # A transposed view is read through its strides.
    np.testing.assert_allclose(t.transform(m2.T @ c), m2.T @ T0, rtol=1e-6)
    # Nested lists convert too.
    assert box_of(translation(1, 2, 3).tolist() @ m.cube(1)) == ((1, 2, 3), (2, 3, 4))


@pytest.mark.parametrize("operand", [2, np.ones(4), np.eye(3), np.ones((4, 4, 1))], ids=["number", "vector", "3x3", "3d"])
def test_matrix_of_another_shape_is_refused(operand):
    c = m.cube(1)
    for product in (lambda: operand * c, lambda: operand @ c if isinstance(operand, np.ndarray) else c.__rmatmul__(operand)):
        with pytest.raises(ValueError) as info:
            product()
        assert str(info.value) == "[NumPy2Cadmo_4x4m] argument must be a NumPy 4x4 matrix"


def test_unsupported_operands_raise_type_error():
    T = translation(1, 2, 3)
    with pytest.raises(TypeError):
        m.cube(1) @ T
    with pytest.raises(TypeError):
        m.cube(1) * T
    with pytest.raises(TypeError):
        "a" * m.cube(1)
    with pytest.raises(TypeError):
        m.cube(1) * m.cube(1)


def test_empty_box():
    lo, hi = m.union().bbox
    assert lo.dtype == np.float32 and hi.dtype == np.float32 and lo.shape == (3,) and hi.shape == (3,)
    assert (lo == FLT_MAX).all() and (hi == -FLT_MAX).all()


# ---- Brush ----------------------------------------------------------------------


def test_brush_construction():
    assert s.Brush.__doc__.startswith("A numbered part of the print")
    b = s.Brush()
    assert t.brush_number(b) == -1  # no shape yet
    with pytest.raises(ValueError, match=r"^\[getUnionBrushes\] brushes can't be empty \(no emitted shapes\)$"):
        t.union_brushes([b])
    c = m.cube(1)
    at_once = s.Brush(c, 7)
    later = s.Brush(id_brush=7)
    later.emit(c)
    assert t.tree_text(t.brush_shape(at_once)) == t.tree_text(t.brush_shape(later))
    assert t.brush_number(at_once) == 7
    assert t.brush_number(s.Brush(c, 255)) == 255


@pytest.mark.parametrize("index", [256, 1000, 4294967295])
def test_brush_index_above_255_is_refused(index):
    with pytest.raises(ValueError) as info:
        s.Brush(m.cube(), index)
    assert str(info.value) == "[Brush] brush id is currently limited to the range 0-255"


@pytest.mark.parametrize("index", [-1, 4294967296, 1.5, "3"])
def test_brush_index_of_another_kind_is_a_type_error(index):
    with pytest.raises(TypeError):
        s.Brush(m.cube(), index)


def test_emit_builds_a_left_deep_union_under_the_brush():
    a, b, c = m.cube(1), m.sphere(), m.cone()
    brush = s.Brush(id_brush=4)
    for shape in (a, b, c):
        brush.emit(shape)
    assert t.brush_number(brush) == 4
    assert t.node_kinds(t.brush_shape(brush)) == ["<brush>", "<union>", "<union>", "<mesh>", "<sphere>", "<cone>"]
    assert t.tree_text(t.brush_shape(brush)) == "<brush>(((<mesh: box,1.00> || sphere,0.5) || cone,0.5,0,1))"
    # The emitted shapes are shared, not copied.
    ids = t.node_ids(t.brush_shape(brush))
    assert ids[3:] == [t.node_ids(x)[0] for x in (a, b, c)]


def test_emit_errors_leave_the_brush_unchanged():
    brush = s.Brush(m.cube(1), 2)
    before = t.node_ids(t.brush_shape(brush))
    with pytest.raises(RuntimeError):
        brush.emit(None)
    with pytest.raises(TypeError):
        brush.emit(42)
    assert t.node_ids(t.brush_shape(brush)) == before


def test_clear_keeps_index_and_settings():
    brush = s.Brush(m.cube(1), 5)
    brush.set_setting_value("infill_percentage", 20.0)
    brush.clear()
    with pytest.raises(ValueError):
        t.union_brushes([brush])
    brush.emit(m.cube(2))
    root, applied = t.union_brushes([brush])
    assert t.brush_number(brush) == 5
    assert applied == [("infill_percentage_5", 2, 20.0)]
    assert box_of(root) == ((0, 0, 0), (2, 2, 2))


# ---- recorded settings and getUnionBrushes -------------------------------------


def test_recorded_forms_and_their_kinds():
    brush = s.Brush(m.cube(), 3)
    a = np.arange(3, dtype=np.float32)
    d = {0.0: 0.2}
    box = ((0, 0, 0), (1, 1, 1))
    brush.set_setting_value("b", True)
    brush.set_setting_value("i", 3)
    brush.set_setting_value("f", 0.5)
    brush.set_setting_value("t", "text")
    brush.set_setting_value("a", a)
    brush.set_setting_value("d", d)
    brush.set_setting_value("field", a, box)
    brush.set_setting_value("packed", "eJw=", a, box)
    _, applied = t.union_brushes([brush])
    got = {name: (kind, value) for name, kind, value in applied}
    assert len(applied) == 8
    assert got["b_3"] == (0, True) and got["i_3"] == (1, 3) and got["f_3"] == (2, 0.5) and got["t_3"] == (3, "text")
    assert got["a_3"][0] == 4 and got["a_3"][1] is a
    assert got["d_3"][0] == 5 and got["d_3"][1] is d
    assert got["field_3"][0] == 6 and got["field_3"][1][0] is None and got["field_3"][1][1] is a
    assert got["field_3"][1][2] is box
    assert got["packed_3"] == (6, ("eJw=", a, box))


def test_settings_are_applied_per_brush_and_replaced():
    b0 = s.Brush(m.cube(1), 0)
    b12 = s.Brush(translation(5, 0, 0) @ m.cube(1), 12)
    b0.set_setting_value("infill_percentage", 10.0)
    b12.set_setting_value("infill_percentage", 15.0)
    # A second recording replaces the first, also of another kind.
    b12.set_setting_value("infill_percentage", 30)
    values = np.zeros(2, dtype=np.float32)
    b0.set_setting_value("mix", values)
    values[1] = 7  # edited after recording
    root, applied = t.union_brushes([b0, b12])
    got = {name: (kind, value) for name, kind, value in applied}
    assert set(got) == {"infill_percentage_0", "mix_0", "infill_percentage_12"}
    assert got["infill_percentage_0"] == (2, 10.0)
    assert got["infill_percentage_12"] == (1, 30)
    assert got["mix_0"][1].tolist() == [0.0, 7.0]
    # Brush 0's values come before brush 12's.
    assert [n.endswith("_0") for n, _, _ in applied] == [True, True, False]
    assert box_of(root) == ((0, 0, 0), (6, 1, 1))
    # Brushes keep their settings: a second use applies them again.
    assert len(t.union_brushes([b0, b12])[1]) == 3


def test_union_of_brushes_is_balanced():
    brushes = [s.Brush(translation(i, 0, 0) @ m.cube(1), i) for i in range(5)]
    root, _ = t.union_brushes(brushes)
    assert t.tree_text(root).count("<brush>") == 5
    kinds = t.node_kinds(root)
    # union(union(union(0, 1), 2), union(3, 4))
    assert kinds[:4] == ["<union>", "<union>", "<union>", "<brush>"]
    assert kinds[9] == "<union>" and kinds.count("<union>") == 4
    one, _ = t.union_brushes(brushes[:1])
    assert t.same_node(one, t.brush_shape(brushes[0]))
    empty, _ = t.union_brushes([])
    assert t.node_kinds(empty) == ["<empty>"]


def test_an_empty_brush_stops_after_earlier_settings():
    full = s.Brush(m.cube(), 1)
    full.set_setting_value("x", 1.0)
    applied = []
    with pytest.raises(ValueError) as info:
        t.union_brushes([full, s.Brush(id_brush=2)], applied)
    assert str(info.value) == "[getUnionBrushes] brushes can't be empty (no emitted shapes)"
    assert applied == [("x_1", 2, 1.0)]


@pytest.mark.parametrize("brushes", ["ab", b"ab", [s.Brush(m.cube()), 1], [None], 3, (s.Brush(m.cube()), "x"),
                                     [s.Brush(m.cube()), m.cube()]])
def test_brushes_must_be_a_sequence_of_brushes(brushes):
    for b in brushes if isinstance(brushes, (list, tuple)) else []:
        if isinstance(b, s.Brush):
            b.set_setting_value("x", 1.0)
    applied = []
    with pytest.raises(TypeError) as info:
        t.union_brushes(brushes, applied)
    assert str(info.value) == "[getUnionBrushes] brushes must be a list of Brush objects"
    assert applied == []


def test_tuple_of_brushes_is_accepted():
    root, _ = t.union_brushes((s.Brush(m.cube(1)), s.Brush(m.cube(2), 1)))
    assert box_of(root) == ((0, 0, 0), (2, 2, 2))


# ---- nodes of two modules --------------------------------------------------------


def test_nodes_of_both_modules_have_distinct_identifiers():
    # Boxes of the modeler, unions and brush nodes of the slicer, made in turn;
    # then as many boxes of the test module's own copy in between.
    brush = s.Brush(id_brush=1)
    for i in range(1000):
        brush.emit(m.cube(1))
    ids = t.node_ids(t.brush_shape(brush))
    assert len(ids) == 1 + 999 + 1000
    assert len(set(ids)) == len(ids)
    for i in range(1000):
        brush.emit(m.cube(1) if i % 2 == 0 else t.box(1))
    ids = t.node_ids(t.brush_shape(brush))
    assert len(ids) == 1 + 1999 + 2000
    assert len(set(ids)) == len(ids)
    assert box_of(t.brush_shape(brush)) == ((0, 0, 0), (1, 1, 1))


def test_tessellations_of_both_modules_have_distinct_hashes():
    ours, theirs = t.mesh_hash(m.sphere()), t.mesh_hash(t.sphere())
    assert ours.startswith("tessellation#") and theirs.startswith("tessellation#")
    assert ours != theirs
    # Within one module, one mesh keeps one hash.
    assert t.mesh_hash(m.sphere()) == ours
    # Cones share a mesh only when their ratios are equal: a cone a hair
    # narrower at the top than one made before it gets its own.
    assert t.mesh_hash(m.cone(90, 67.5, 3)) == t.mesh_hash(m.cone(90, 67.5, 30))
    assert t.mesh_hash(m.cone(90, 67.50068665598535, 3)) != t.mesh_hash(m.cone(90, 67.5, 3))


def test_deep_brush_on_a_small_stack(python_in):
    r = python_in(
        textwrap.dedent(
            """
            import resource
            resource.setrlimit(resource.RLIMIT_STACK, (1 << 20, resource.getrlimit(resource.RLIMIT_STACK)[1]))
            import subprocess, sys
            code = '''
            import zizadovi.modeler as m, zizadovi.slicer as s, slicer_testing as t
            b = s.Brush(id_brush=0)
            c = m.cube(1)
            for i in range(100000):
                b.emit(c)
            print([x.tolist() for x in t.brush_shape(b).bbox])
            print(t.union_brushes([b, s.Brush(m.union(*[c] * 100000))])[0].bbox[1].tolist())
            del b
            print("released")
            '''
            import textwrap
            r = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True)
            print(r.returncode)
            print(r.stdout, end="")
            """
        )
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["0", "[[0.0, 0.0, 0.0], [1.0, 1.0, 1.0]]", "[1.0, 1.0, 1.0]", "released"]
