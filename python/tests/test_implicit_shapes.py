"""Implicit shapes from Python: the two kinds, their GLSL checks, boxes and
keywords, every uniform rule, voxel volumes, and the nodes they build (read
through the test module). Nothing here touches OpenGL."""
import numpy as np
import pytest

import zizadovi.modeler as m
import zizadovi.slicer as s
import slicer_testing as t

SPHERE = "float distance(vec3 p){ return length(p) - 5.0; }"
SOLID = "float solid(vec3 p){ return 1.0; }"
BOX = ((-6, -6, -6), (6, 6, 6))


def state(shape):
    return t.implicit_state(shape)


def field(**kw):
    return m.implicit_distance_field(SPHERE, BOX, **kw)


def test_a_distance_field_is_an_implicit_shape_that_a_brush_emits():
    i = m.implicit_distance_field(SPHERE, ((-6, -6, -6), (6, 6, 6)))
    assert type(i) is m.Implicit
    assert isinstance(i, s.Shape)
    lo, hi = i.bbox
    assert lo.tolist() == [-6, -6, -6] and hi.tolist() == [6, 6, 6]
    b = s.Brush(i, 3)
    assert t.brush_number(b) == 3
    assert t.node_kinds(t.brush_shape(b)) == ["<brush>", "<implicit>"]
    assert t.node_ids(t.brush_shape(b))[1] == t.node_ids(i)[0]
    assert state(i)["kind"] == "<implicit>"
    assert state(i)["progressive"] is True
    with pytest.raises(TypeError):
        m.Implicit()
    assert m.Implicit.__doc__.startswith("A shape given by GLSL code") and m.Tex3D.__doc__.startswith("A 3D texture")


DISTANCE_MISSING = "[implicit distance field] GLSL code missing a function called distance."
SOLID_MISSING = "[implicit solid] GLSL code missing a function called solid."


@pytest.mark.parametrize(
    "code",
    [
        "float distance(in vec3 p){ return 0.0; }",
        "float distance(vec3 p, float r){ return 0.0; }",
        "float distance(vec3){ return 0.0; }",
        SOLID,
    ],
)
def test_distance_check_refuses(code):
    with pytest.raises(ValueError, match="^" + __import__("re").escape(DISTANCE_MISSING) + "$"):
        m.implicit_distance_field(code, BOX)


def test_solid_check_and_signatures_in_comments():
    with pytest.raises(ValueError) as e:
        m.implicit_solid(SPHERE, BOX, 0.5)
    assert str(e.value) == SOLID_MISSING
    commented = "// float distance(vec3 p)\nfloat f(vec3 p){ return 0.0; }"
    assert state(m.implicit_distance_field(commented, BOX))["code"] == commented
    assert state(m.implicit_distance_field("float  distance ( vec3\tq )", BOX))["kind"] == "<implicit>"


def test_a_bad_uniform_is_reported_before_the_glsl_check():
    with pytest.raises(ValueError) as e:
        m.implicit_distance_field("no code", BOX, uniforms={"u": "text"})
    assert str(e.value).startswith("[implicit] uniform value must be a boolean")


@pytest.mark.parametrize(
    "box, message",
    [
        (((0, 0), (1, 1, 1)), "[implicit] corners must be a NumPy 3-element vector"),
        (((0, 0, 0), (1, 1, 1, 1)), "[implicit] corners must be a NumPy 3-element vector"),
        (((0, 0, 0), (1, 0, 1)), "[implicit] empty field volume"),
        (((0, 0, 2), (1, 1, 1)), "[implicit] empty field volume"),
        (((0, 0, float("nan")), (1, 1, 1)), "[implicit] empty field volume"),
    ],
)
def test_box_errors(box, message):
    for make in (lambda: m.implicit_distance_field(SPHERE, box), lambda: m.implicit_solid(SOLID, box, 0.5)):
        with pytest.raises(ValueError) as e:
            make()
        assert str(e.value) == message


def test_box_conversions_and_argument_types():
    i = m.implicit_distance_field(SPHERE, ([0, 0, 0], np.float64([1, 2, 3])))
    assert state(i)["box"] == ((0, 0, 0), (1, 2, 3))
    assert state(i)["key"] == SPHERE + "(0,0,0)(1,2,3)"
    with pytest.raises(IndexError):
        m.implicit_distance_field(SPHERE, ((0, 0, 0),))
    with pytest.raises(TypeError):
        m.implicit_distance_field(SPHERE, [(0, 0, 0), (1, 1, 1)])
    with pytest.raises(TypeError):
        m.implicit_solid(SOLID, BOX, "fine")


def test_the_key_of_code_and_box():
    # The node's key is its code and box; the GLSL check comes after it is made.
    node = t.implicit_state(m.implicit_distance_field("float distance(vec3 p)", ((0, 0, 0), (1, 2, 3))))
    assert node["key"] == "float distance(vec3 p)(0,0,0)(1,2,3)"


def test_solid_steps_threshold_and_keywords():
    j = m.implicit_solid(SOLID, BOX, 0.2)
    st = state(j)
    assert st["kind"] == "<implicit_solid>"
    assert st["step"] == pytest.approx((0.2, 0.2, 0.2)) and st["threshold"] == 0.0
    assert state(m.implicit_solid(SOLID, BOX, 0.2, 0.7))["threshold"] == pytest.approx(0.7)
    assert state(m.implicit_solid(SOLID, BOX, voxel_size=1, solid_threshold=0.5))["threshold"] == 0.5
    assert state(field(progressive=False))["progressive"] is False
    assert state(field(progressive=None))["progressive"] is False
    assert state(field(progressive=2))["progressive"] is True
    assert state(field(progresive=False))["progressive"] is True
    with pytest.raises(RuntimeError):
        field(progressive="no")
    # Keywords in call order: progressive set off, then on again.
    assert state(field(progressive=False, uniforms=[("a", 1.5)]))["scalars"] == {"a": 1.5}


@pytest.mark.parametrize("size", [0.0, -0.5, float("nan"), float("inf")])
def test_a_voxel_size_that_is_not_positive_is_refused(size):
    with pytest.raises(ValueError) as e:
        m.implicit_solid(SOLID, BOX, size)
    assert str(e.value) == "[implicit solid] voxel size must be positive"


def test_uniform_rules():
    i = field()
    i.set_uniforms({
        "b": True, "f": 1, "g": 2.5, "h": np.float64(0.25), "v": [1, 2, 3], "w": np.array([4, 5, 6]),
        "x": np.float32([7, 8, 9]), "m": np.arange(16, dtype=np.float32).reshape(4, 4), b"k": False,
        "n": np.arange(16, dtype=np.int64).reshape(4, 4).T,
    })
    st = state(i)
    assert st["booleans"] == {"b": True, "k": False}
    assert st["scalars"] == {"f": 1.0, "g": 2.5, "h": 0.25}
    assert st["vectors"] == {"v": (1, 2, 3), "w": (4, 5, 6), "x": (7, 8, 9)}
    assert st["matrices"]["m"][:4] == [0, 1, 2, 3]
    assert st["matrices"]["n"][:4] == [0, 4, 8, 12]
    # The uniforms live on the node: a union over it sees later changes.
    u = m.union(i, m.sphere())
    i.set_uniforms({"late": 1.0})
    assert "late" in state(i)["key"] and t.node_ids(u)[1] == t.node_ids(i)[0]


@pytest.mark.parametrize(
    "value, error, message",
    [
        (np.float32([1, 2, 3, 4]), ValueError, "[implicit] uniform value must be a 1D or 2D numpy array"),
        (np.zeros((3, 3)), ValueError, "[implicit] uniform value must be a 1D or 2D numpy array"),
        ([1, 2], ValueError, "[implicit] uniform value must be a list of 3 float"),
        ("text", ValueError, "[implicit] uniform value must be a boolean, a scalar, a numpy array or a tuple "
                             "(3D numpy array, float, float)"),
        (np.uint8([1, 2, 3]), ValueError, "[implicit] uniform value must be a boolean, a scalar, a numpy array "
                                          "or a tuple (3D numpy array, float, float)"),
        ((np.zeros((2, 2, 2)), 1.0, 0.5), ValueError, "[implicit] first arg of the tuple must be a 3D numpy array"),
        ((np.zeros((2, 2, 2), np.int64), 1.0, 0.5), ValueError,
         "[implicit] first arg of the tuple must be a 3D numpy array"),
        ((np.zeros((2, 2, 2), np.float32), 1.0), ValueError, "[implicit] uniform value must be a tuple of size 3"),
        ((np.zeros((2, 2), np.float32), 1.0, 0.5), ValueError, None),
        ([1, "a", 3], ValueError, "[implicit] uniform value must be a list of 3 float"),
        ((np.zeros((2, 2, 2), np.float32), "big", 0.5), ValueError,
         "[implicit] the voxel size and the threshold of a voxel volume must be numbers"),
    ],
)
def test_uniform_errors(value, error, message):
    with pytest.raises(error) as e:
        field().set_uniforms({"u": value})
    if message is not None:
        assert str(e.value) == message


def test_tables_grow_and_errors_keep_earlier_entries():
    i = field()
    i.set_uniforms({"u": 1.0})
    i.set_uniforms({"u": [1, 2, 3]})
    st = state(i)
    assert st["scalars"] == {"u": 1.0} and st["vectors"] == {"u": (1, 2, 3)}
    i.set_uniforms({"u": 2})
    assert state(i)["scalars"] == {"u": 2.0}
    with pytest.raises(ValueError):
        i.set_uniforms({"a": True, "b": [1], "c": False})
    st = state(i)
    assert st["booleans"] == {"a": True}
    with pytest.raises(TypeError, match=r"^\[implicit\] a uniform's name must be a str, not int \(3\)$"):
        i.set_uniforms({3: 1.0})
    with pytest.raises(TypeError):
        i.set_uniforms([("a", 1.0)])


def test_volumes():
    i = field()
    voxels = np.zeros((2, 3, 4), np.float32)
    voxels[0, 0, :3] = [0.5, -1, 2]
    voxels[1, 2, 3] = 1.0
    ints = np.zeros((1, 2, 2), np.int32)
    ints[0, 1, 0] = 300
    ints[0, 0, 1] = -1
    strided = np.float32(np.arange(8).reshape(2, 2, 2) / 8.0)[:, ::-1, :]
    i.set_uniforms({"v": (voxels, 0.5, 0.25), "w": (ints, 2, 1), "s": (strided, 1.0, 0.0),
                    "n": (np.float32([[[np.nan, 0.999]]]), 1.0, 0.0)})
    vol = state(i)["volumes"]
    v = vol["v"]
    assert v["size"] == (4, 3, 2) and v["voxel_size"] == (0.5, 0.5, 0.5) and v["threshold"] == 0.25
    assert list(v["voxels"][:4]) == [127, 0, 255, 0]
    assert v["voxels"][3 + 4 * (2 + 3 * 1)] == 255 and sum(v["voxels"]) == 127 + 255 + 255
    assert list(vol["w"]["voxels"]) == [0, 255, 44, 0]
    assert vol["w"]["voxel_size"] == (2, 2, 2) and vol["w"]["threshold"] == 1.0
    assert list(vol["s"]["voxels"]) == [int(255 * x / 8) for x in (2, 3, 0, 1, 6, 7, 4, 5)]
    assert list(vol["n"]["voxels"]) == [0, 254]


def test_a_volume_beyond_32_bit_voxel_counts_is_refused():
    huge = np.broadcast_to(np.float32(0), (2048, 2048, 1025))
    with pytest.raises(ValueError) as e:
        field().set_uniforms({"v": (huge, 1.0, 0.5)})
    assert str(e.value) == "[implicit] voxel volume too large"


def test_clones_copy_the_uniforms():
    i = field(uniforms={"a": 1.0, "v": (np.zeros((1, 1, 1), np.float32), 1.0, 0.5)})
    c = t.clone_shape(i)
    assert state(c)["scalars"] == {"a": 1.0} and "v" in state(c)["volumes"]
    i.set_uniforms({"a": 2.0})
    assert state(c)["scalars"] == {"a": 1.0}
