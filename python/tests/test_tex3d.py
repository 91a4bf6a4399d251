"""3D textures from Python: formats and texels read back from the
application's context, refused arrays, the application's list, "free GL
handle" at the right time, implicit shapes that keep their textures alive, and
textures that outlive their context.

One child interpreter (a scratch HOME: the application opens the process's
one OpenGL context) runs the cases and reports what it saw as JSON."""
import struct
import textwrap

import pytest

from test_application import run_cases

CASES = textwrap.dedent(
    r"""
    import gc
    import numpy as np
    import zizadovi.modeler as m
    R = {}
    SPHERE = "uniform sampler3D tex; float distance(vec3 p){ return length(p) - 5.0; }"

    def outcome(call):
        try:
            call()
            return None
        except BaseException as e:
            return [type(e).__name__, str(e)]

    def read(tex):
        st = t.texture_state(tex_name(tex))
        return st and dict(st, texels=list(st['texels']))

    def tex_name(tex):
        i = m.implicit_distance_field(SPHERE, ((0, 0, 0), (1, 1, 1)), uniforms={'tex': tex})
        return t.implicit_state(i)['textures']['tex'][0]

    app = s.Application()
    take()

    # ---- formats ----
    a = np.arange(24, dtype=np.float32).reshape(2, 3, 4)
    first = m.Tex3D(a, app)
    R['first_out'] = take()['out']
    second = m.Tex3D(a[:, ::-1, :], app)
    R['second_out'] = take()['out']
    R['r32f'] = read(first)
    R['r32f_strided'] = read(second)
    ints = np.zeros((8, 8, 8), np.int64)
    ints[0, 0, :3] = [256, 255, -1]
    R['r8'] = read(m.Tex3D(ints, app))
    two = np.zeros((1, 1, 2, 2), np.float64)
    two[0, 0, 1] = [0.5, 2.0]
    R['rgba32f_2'] = read(m.Tex3D(two, app))
    R['rgba32f_6'] = read(m.Tex3D(np.arange(6, dtype=np.float32).reshape(1, 1, 1, 6), app))
    R['rgba32f_0'] = read(m.Tex3D(np.zeros((1, 1, 1, 0), np.float32), app))
    R['rgba8_3'] = read(m.Tex3D(np.int32([[[[1, 2, 300]]]]), app))
    R['listed'] = t.application_state(app)['textures']
    gc.collect()
    take()

    # ---- refused ----
    R['errors'] = {
        'uint8': outcome(lambda: m.Tex3D(np.zeros((2, 2, 2), np.uint8), app)),
        'bool': outcome(lambda: m.Tex3D(np.zeros((2, 2, 2), bool), app)),
        'float16': outcome(lambda: m.Tex3D(np.zeros((2, 2, 2), np.float16), app)),
        '2d': outcome(lambda: m.Tex3D(np.zeros((4, 4), np.float32), app)),
        '5d': outcome(lambda: m.Tex3D(np.zeros((1, 1, 1, 1, 1), np.float32), app)),
        'list': outcome(lambda: m.Tex3D([[[1.0]]], app)),
        'none_app': outcome(lambda: m.Tex3D(np.zeros((1, 1, 1), np.float32), None)),
    }
    R['listed_after_errors'] = t.application_state(app)['textures']
    R['out_before_dispose'] = take()['out']

    # ---- released only by dispose ----
    del first, second
    gc.collect()
    R['released_early'] = take()['out']
    s.Application.dispose()
    R['dispose_out'] = take()['out']

    # ---- an implicit keeps its texture alive after run ----
    app = s.Application()
    f = s.FilamentSlicer(app)
    tex = m.Tex3D(np.ones((2, 2, 2), np.float32), app)
    i = m.implicit_distance_field(SPHERE, ((0, 0, 0), (1, 1, 1)), uniforms={'tex': tex})
    c = t.clone_shape(i)
    name = t.implicit_state(i)['textures']['tex']
    take()
    f.run([s.Brush(m.cube(4, 4, 2), 0)], 'out.gcode')
    take()
    R['after_run'] = [t.application_state(app)['textures'], t.texture_state(name[0]) is not None, name[1]]
    del tex
    gc.collect()
    R['after_python_gone'] = [take()['out'], t.texture_state(name[0]) is not None]
    del i
    gc.collect()
    R['clone_keeps'] = [take()['out'], t.texture_state(name[0]) is not None,
                        t.implicit_state(c)['textures']['tex'][0] == name[0]]
    held = [c]
    del c
    t.guarded(held.clear)
    R['all_gone'] = [take()['out'], t.texture_state(name[0]) is not None]

    # ---- a texture that outlives its context ----
    old = m.Tex3D(np.ones((2, 2, 2), np.float32), app)
    del f
    gc.collect()
    s.Application.dispose()
    take()
    app = s.Application()
    old_name = tex_name(old)
    news = []
    while len(news) < 300:
        news.append(m.Tex3D(np.zeros((2, 2, 2), np.float32), app))
        if tex_name(news[-1]) == old_name:
            break
    R['names'] = [tex_name(news[-1]) == old_name]
    take()
    held = [old]
    del old
    t.guarded(held.clear)
    R['old_released'] = [take()['out'], t.texture_state(old_name) is not None]
    count = len(news)
    del news
    gc.collect()
    s.Application.dispose()
    R['new_released'] = take()['out'].count('free GL handle') == count
    report(**R)
    """
)


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    return run_cases(tmp_path_factory.mktemp("tex3d"), CASES)


def floats(texels):
    return list(struct.unpack("<%df" % (len(texels) // 4), bytes(texels)))


def test_float_textures(seen):
    r = seen["r32f"]
    assert r["format"] == "R32F" and r["size"] == [4, 3, 2] and r["filters"] == ["nearest", "nearest"]
    values = floats(r["texels"])
    assert values == list(range(24))
    # Texel (3, 2, 1) is element [1][2][3].
    assert values[3 + 4 * (2 + 3 * 1)] == 1 * 12 + 2 * 4 + 3
    strided = floats(seen["r32f_strided"]["texels"])
    assert strided[:4] == [8, 9, 10, 11] and strided[8:12] == [0, 1, 2, 3]


def test_byte_and_four_channel_textures(seen):
    r8 = seen["r8"]
    assert r8["format"] == "R8" and r8["size"] == [8, 8, 8]
    assert r8["texels"][:4] == [0, 255, 255, 0]
    two = seen["rgba32f_2"]
    assert two["format"] == "RGBA32F" and two["size"] == [2, 1, 1]
    assert floats(two["texels"]) == [0, 0, 0, 1, 0.5, 2, 0, 1]
    assert floats(seen["rgba32f_6"]["texels"]) == [0, 1, 2, 3]
    assert floats(seen["rgba32f_0"]["texels"]) == [0, 0, 0, 1]
    rgba8 = seen["rgba8_3"]
    assert rgba8["format"] == "RGBA8" and rgba8["texels"] == [1, 2, 44, 255]
    assert seen["listed"] == 7


def test_the_first_upload_loads_the_entry_point(seen):
    line = "glimt - loading extension GL_VERSION_1_2 (triggered by glTexImage3D)"
    assert line in seen["first_out"]
    assert line not in seen["second_out"]


ELEMENT = "[genTexture] argument must be a int or float numpy array"
DIMS = "[genTexture] argument must be a 3D or 4D numpy array"


@pytest.mark.parametrize(
    "case, error",
    [
        ("uint8", ["ValueError", ELEMENT]),
        ("bool", ["ValueError", ELEMENT]),
        ("float16", ["ValueError", ELEMENT]),
        ("2d", ["ValueError", DIMS]),
        ("5d", ["ValueError", DIMS]),
        ("none_app", ["RuntimeError", "Unable to cast None to an Application"]),
    ],
)
def test_refused_arrays(seen, case, error):
    assert seen["errors"][case] == error


def test_refusals_list_nothing(seen):
    assert seen["errors"]["list"][0] == "TypeError"
    assert seen["listed_after_errors"] == seen["listed"]
    assert "free GL handle" not in seen["out_before_dispose"]


def test_textures_go_with_dispose(seen):
    assert seen["released_early"] == ""
    assert seen["dispose_out"].count("free GL handle") == 7


def test_an_implicit_keeps_its_texture(seen):
    textures, live, owned = seen["after_run"]
    assert textures == 0 and live and owned
    assert seen["after_python_gone"] == ["", True]
    assert seen["clone_keeps"] == ["", True, True]
    assert seen["all_gone"] == ["free GL handle\n", False]


def test_a_texture_that_outlives_its_context_deletes_nothing(seen):
    # The new context hands out the same name; the old texture leaves it alone.
    assert seen["names"] == [True]
    assert seen["old_released"] == ["free GL handle\n", True]
    assert seen["new_released"] is True
