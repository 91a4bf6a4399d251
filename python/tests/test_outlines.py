"""Contours and paths: millimetres in and out of the integer grid, the hidden
closing vertex, attributes and their checks, Path.Type."""
import math

import numpy as np
import pytest

from zizadovi import slicer as s
import slicer_testing as t

SHAPE_ERROR = "arg must be an Nx2 numpy array"
BAD_SHAPES = [np.zeros(3), np.zeros((4, 3)), np.zeros((2, 2, 2))]


def test_contour_rounds_to_the_grid_and_stays_closed():
    c = s.Contour([[0.25, -0.25], [1.25, -1.25]], 7, 0.5)
    np.testing.assert_array_equal(c.get_points(), [[0.5, -0.5], [1.5, -1.5]])
    assert c.get_points().dtype == np.float32
    assert c.brush == 7 and c.closed is True
    c.set_points(np.array([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]), False)
    assert c.closed is True
    assert c.get_points().shape == (3, 2)
    c.set_points(np.zeros((0, 2)))
    assert c.get_points().shape == (0, 2)


def test_single_precision_division_and_halves_away_from_zero():
    c = s.Contour([[0.25, 0.0]], 0, 0.1)
    assert c.fp_per_int == pytest.approx(0.10000000149011612, abs=0)
    assert float(c.get_points()[0, 0]) == pytest.approx(0.30000001192092896, abs=0)
    c = s.Contour([[2.5, -2.5], [0.5, -0.5]], 0, 1.0)
    np.testing.assert_array_equal(c.get_points(), [[3, -3], [1, -1]])


@pytest.mark.parametrize("bad", BAD_SHAPES)
def test_shapes_other_than_nx2_are_refused(bad):
    with pytest.raises(ValueError, match=SHAPE_ERROR):
        s.Contour(bad, 0, 0.5)
    with pytest.raises(ValueError, match=SHAPE_ERROR):
        s.Path(bad, True, 0.5)
    c = s.Contour([[1, 1]], 0, 0.5)
    p = s.Path([[0, 0], [1, 1]], False, 0.5)
    for o in (c, p):
        with pytest.raises(ValueError, match=SHAPE_ERROR):
            o.set_points(bad, True)
    np.testing.assert_array_equal(c.get_points(), [[1, 1]])
    np.testing.assert_array_equal(p.get_points(), [[0, 0], [1, 1]])


@pytest.mark.parametrize("fp", [0.0, -0.5, math.inf, math.nan])
def test_a_grid_unit_must_be_positive_and_finite(fp):
    with pytest.raises(ValueError, match="fp_per_int"):
        s.Contour([[0, 0]], 0, fp)
    with pytest.raises(ValueError, match="fp_per_int"):
        s.Path([[0, 0], [1, 1]], False, fp)


def test_coordinates_beyond_32_bits_change_nothing():
    c = s.Contour([[1, 1]], 0, 0.001)
    p = s.Path([[0, 0], [1, 1]], True, 0.001)
    for o in (c, p):
        with pytest.raises(ValueError, match="32-bit"):
            o.set_points([[0, 0], [3e6, 0]], True)
        with pytest.raises(ValueError, match="32-bit"):
            o.set_points([[0, 0], [math.nan, 0]], True)
    np.testing.assert_array_equal(c.get_points(), np.float32([[1, 1]]))
    assert t.path_vertex_count(p) == 3


@pytest.mark.parametrize("rows", [np.zeros((1, 2)), np.zeros((0, 2))])
def test_a_path_needs_two_points(rows):
    with pytest.raises(ValueError, match="at least 2 points"):
        s.Path(rows, False, 0.5)
    p = s.Path([[0, 0], [1, 1], [2, 0]], True, 0.5)
    with pytest.raises(ValueError, match="at least 2 points"):
        p.set_points(rows, False)
    assert p.closed and t.path_vertex_count(p) == 4


def test_path_hides_its_closing_vertex():
    pts = [[0, 0], [1, 0], [1, 1]]
    p = s.Path(pts, True, 0.5)
    np.testing.assert_array_equal(p.get_points(), pts)
    assert t.path_vertex_count(p) == 4
    assert t.path_vertex_count(s.Path(pts, False, 0.5)) == 3
    q = [[0, 0], [2, 0], [2, 2], [0, 2]]
    p.set_points(q, False)
    assert p.closed is False
    np.testing.assert_array_equal(p.get_points(), q)
    out = p.get_points()
    out[0, 0] = 99
    assert p.get_points()[0, 0] == 0


def test_path_tool_and_type():
    p = s.Path([[0, 0], [1, 1]], True, 0.5, tool=2, path_type=s.Path.Type.Perimeter | s.Path.Type.Visible)
    assert p.tool == 2
    assert p.path_type == 4100 and type(p.path_type) is int
    p.tool = -3
    p.path_type = s.Path.Type.Ironing
    assert (p.tool, p.path_type) == (-3, 524288)
    with pytest.raises(TypeError):
        p.path_type = -1
    with pytest.raises(TypeError):
        s.Outline()


def test_path_type_enumeration():
    T = s.Path.Type
    assert T.Travel | 1 == 3 and type(T.Travel | 1) is int
    assert int(T.Undefined) == 0 and T.Ironing.value == 524288
    assert T(4) == T.Perimeter and T(4).name == "Perimeter"
    assert T(4100).name == "???" and int(T(4100)) == 4100
    assert T.Perimeter < 5 and T.Travel < T.Perimeter
    assert not hasattr(s.Path, "Perimeter")
    for bad in (2.0, 2**31):
        with pytest.raises(TypeError):
            T(bad)
    assert [m for m in T.__members__][:3] == ["Undefined", "Travel", "Perimeter"]


def test_path_attributes():
    p = s.Path([[0, 0], [1, 1]], False, 0.5)
    assert p.path_attributes == [] and p.per_vertex_attributes == []
    assert p.add_path_attribute("w") == 0
    assert p.get_path_attribute_value("w") == 0.0
    assert p.get_path_attribute_value("missing") is None
    with pytest.raises(ValueError) as e:
        p.set_path_attribute_value("missing", 1.0)
    assert str(e.value) == "[setPathAttributeValue] path attribute 'missing' does not exist!"
    p.set_path_attribute_value("w", 2.5)
    assert p.get_path_attribute_value("w") == 2.5
    assert p.add_path_attribute(b"v") == 1
    assert sorted(p.path_attributes) == ["v", "w"]
    with pytest.raises(TypeError):
        p.get_path_attribute_value(b"w")


def closed_square():
    p = s.Path([[0, 0], [1, 0], [1, 1], [0, 1]], True, 0.5)
    assert p.add_per_vertex_attribute("h") == 0
    return p


def test_per_vertex_attribute_checks():
    p = closed_square()
    assert p.per_vertex_attributes == ["h"]
    with pytest.raises(ValueError) as e:
        p.set_per_vertex_attribute_value("h", 4, 1.0)
    assert str(e.value) == "[setPerVertexAttributeValue] vertex_id must be between 0 and 3"
    with pytest.raises(ValueError) as e:
        p.get_per_vertex_attribute_value("nope", 4)
    assert str(e.value) == "[getPerVertexAttributeValue] vertex_id must be between 0 and 3"
    assert p.get_per_vertex_attribute_value("nope", 1) is None
    assert p.get_per_vertex_attribute_values("nope") is None
    for bad in (np.ones(5), np.ones((4, 1))):
        with pytest.raises(ValueError) as e:
            p.set_per_vertex_attribute_values("x", bad)
        assert str(e.value) == "[setPerVertexAttributeValues] values must be a 1D numpy array with 4 elements"
    for who, call in (("setPerVertexAttributeValues", lambda: p.set_per_vertex_attribute_values("x", np.ones(4))),
                      ("setPerVertexAttributeValue", lambda: p.set_per_vertex_attribute_value("x", 0, 1.0))):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == f"[{who}] per-vertex attribute 'x' does not exist!"
    assert t.path_stored_values(p, "h") == [0.0] * 5


def test_vertex_zero_also_writes_the_closing_copy():
    p = closed_square()
    p.set_per_vertex_attribute_value("h", 0, 2.0)
    assert t.path_stored_values(p, "h") == [2.0, 0, 0, 0, 2.0]
    assert p.get_per_vertex_attribute_value("h", 0) == 2.0
    values = p.get_per_vertex_attribute_values("h")
    assert values.dtype == np.float64 and values.shape == (4,)


def test_per_vertex_values_follow_new_points():
    p = closed_square()
    p.set_per_vertex_attribute_values("h", [1, 2, 3, 4])
    assert t.path_stored_values(p, "h") == [1, 2, 3, 4, 1]
    p.set_points([[0, 0], [1, 0], [2, 0], [2, 1], [1, 1], [0, 1]], True)
    np.testing.assert_array_equal(p.get_per_vertex_attribute_values("h"), [1, 2, 3, 4, 0, 0])
    assert t.path_stored_values(p, "h")[-1] == 1
    p.set_per_vertex_attribute_value("h", 5, 7.0)
    assert p.get_per_vertex_attribute_value("h", 5) == 7.0
    p.set_points([[0, 0], [1, 0]], False)
    np.testing.assert_array_equal(p.get_per_vertex_attribute_values("h"), [1, 2])
    for bad in (np.zeros((1, 2)), np.zeros((0, 2))):
        with pytest.raises(ValueError):
            p.set_points(bad, False)
