"""set_setting_value on a FilamentSlicer: the eight forms over the slicer's
settings (bounds, ratios, per-layer values, fields as arrays and as packed
text), the values a setting cannot take, and a brush's recorded values.

One child interpreter (a scratch HOME: the application opens the process's
one OpenGL context and writes the user's preferences) runs every case and
reports what it saw as JSON."""
import textwrap

import pytest

from test_application import run_cases

CASES = textwrap.dedent(
    r"""
    import base64, math, zlib
    import numpy as np
    R = {}
    app = s.Application()
    f = s.FilamentSlicer(app)
    st = lambda name: t.setting_state(f, name)
    take()

    def outcome(call):
        try:
            call()
            return None
        except Exception as e:
            return [type(e).__name__, str(e)]

    R['unknown'] = [outcome(lambda: f.set_setting_value('nope', 1.0)), take()]

    R['seed'] = []
    for v in (2.0, -2.0, 5000):
        f.set_setting_value('phasor_seed_0', v)
        R['seed'].append(st('phasor_seed_0')['value'])

    # Values by type: a bool setting takes bools (numpy's too); nothing
    # takes a value for its truth; an integer setting whole numbers only.
    gb0 = st('gen_bridges')['value']
    R['typed'] = {k: outcome(c) for k, c in {
        'bool_none': lambda: f.set_setting_value('gen_bridges', None),
        'bool_complex': lambda: f.set_setting_value('gen_bridges', 1j),
        'bool_nan': lambda: f.set_setting_value('gen_bridges', float('nan')),
        'bool_object': lambda: f.set_setting_value('gen_bridges', object()),
        'int_half': lambda: f.set_setting_value('phasor_seed_0', 2.5),
        'int_nan': lambda: f.set_setting_value('phasor_seed_0', float('nan')),
        'int_huge': lambda: f.set_setting_value('phasor_seed_0', 2 ** 40),
        'float_none': lambda: f.set_setting_value('z_layer_height_mm', None),
    }.items()}
    R['typed_unchanged'] = [st('gen_bridges')['value'] == gb0, st('phasor_seed_0')['value']]
    f.set_setting_value('gen_bridges', np.bool_(not gb0))
    f.set_setting_value('z_layer_height_mm', np.float32(0.25))
    f.set_setting_value('phasor_seed_0', np.int64(9))
    R['numpy'] = [st('gen_bridges')['value'] != gb0, st('z_layer_height_mm')['value'], st('phasor_seed_0')['value']]
    f.set_setting_value('gen_bridges', gb0)

    f.set_setting_value('extruder_mix_ratios_0', [0.2] * 5)
    R['ratios_ok'] = st('extruder_mix_ratios_0')['value']
    R['ratios_bad'] = outcome(lambda: f.set_setting_value('extruder_mix_ratios_0', [0.5, 0.5, 0.5, 0, 0]))
    R['ratios_short'] = outcome(lambda: f.set_setting_value('extruder_mix_ratios_0', [0.5, 0.5]))
    R['ratios_after'] = st('extruder_mix_ratios_0')['value']
    R['ratio_layers_bad'] = outcome(lambda: f.set_setting_value(
        'extruder_mix_ratios_0', {0.0: [1, 0, 0, 0, 0], 5.0: [1, 1, 0, 0, 0]}))
    f.set_setting_value('extruder_mix_ratios_0', {5.0: [0, 1, 0, 0, 0], 0.0: [1, 0, 0, 0, 0]})
    R['ratio_layers'] = st('extruder_mix_ratios_0')['key_ratios']

    box = ((0, 0, 0), (10, 10, 10))
    f.set_setting_value('infill_percentage_0', {0.0: 0.2, 10.0: 0.3})
    R['key_values'] = st('infill_percentage_0')['key_values']
    a = np.zeros((2, 3, 4), np.float32)
    a[1, 2, 3] = 0.5
    f.set_setting_value('infill_percentage_0', a, box)
    state = st('infill_percentage_0')
    R['field7'] = {'size': state['field_size'], 'keys': state['key_values'], 'box': state['field_box'],
                   'bytes': list(state['field']), 'modified': state['modified']}
    R['empty_volume'] = outcome(lambda: f.set_setting_value('infill_percentage_0', a, ((0, 0, 0), (10, 10, 0))))
    R['bad_corner'] = outcome(lambda: f.set_setting_value('infill_percentage_0', a, ((0, 0), (10, 10, 10))))
    R['unknown_field'] = outcome(lambda: f.set_setting_value('nope', a, box))
    R['not_a_field'] = outcome(lambda: f.set_setting_value('phasor_seed_0', a, box))
    R['not_3d'] = outcome(lambda: f.set_setting_value('infill_percentage_0', np.zeros((2, 2)), box))
    f.set_setting_value('infill_percentage_0', np.float32([[[1.2]]]), box)
    R['byte_high'] = list(st('infill_percentage_0')['field'])
    f.set_setting_value('infill_percentage_0', np.float32([[[-0.1]]]), box)
    R['byte_low'] = list(st('infill_percentage_0')['field'])
    f.set_setting_value('infill_angle_0', np.float32([[[math.pi, -math.pi / 2, 7.0]]]), box)
    R['angle'] = list(st('infill_angle_0')['field'])[0::4]

    def packed(raw):
        return base64.b64encode(zlib.compress(bytes(raw))).decode()

    f.set_setting_value('infill_percentage_0', packed([9, 8, 7, 6]), [1, 1, 1], box)
    R['form8'] = [st('infill_percentage_0')['field_size'], list(st('infill_percentage_0')['field'])]
    f.set_setting_value('infill_percentage_0', packed(range(1, 9)), [1, 1, 1], box)
    R['form8_long'] = list(st('infill_percentage_0')['field'])
    R['form8_short'] = outcome(lambda: f.set_setting_value('infill_percentage_0', packed([1, 2]), [1, 1, 1], box))
    R['form8_aaaa'] = outcome(lambda: f.set_setting_value('infill_percentage_0', 'AAAA', [1, 1, 1], box))
    R['form8_fatal_class'] = outcome(lambda: f.set_setting_value('infill_percentage_0', 'AAAA', [1, 1, 1], box)) and \
        isinstance(_err(lambda: f.set_setting_value('infill_percentage_0', 'AAAA', [1, 1, 1], box)), s.Fatal)
    R['form8_sizes'] = [outcome(lambda sz=sz: f.set_setting_value('infill_percentage_0', packed([0] * 4), sz, box))
                        for sz in ([1.5, 1, 1], [-1, 1, 1], [65536, 65536, 2], [1, 1])]
    R['form8_after'] = list(st('infill_percentage_0')['field'])

    before = st('phasor_seed_0')
    R['kinds'] = [outcome(lambda: f.set_setting_value('phasor_seed_0', True)),
                  outcome(lambda: f.set_setting_value('gen_bridges', 1)),
                  outcome(lambda: f.set_setting_value('phasor_seed_0', {0.0: 1.0}))]
    R['kinds_unchanged'] = st('phasor_seed_0') == before
    gb = st('gen_bridges')
    f.set_setting_value('gen_bridges', not gb['value'])
    R['bool'] = [gb['value'], st('gen_bridges')['value']]
    f.set_setting_value('optizor_image_field_0', 'a b.png')
    R['text'] = st('optizor_image_field_0')['value']

    f.set_setting_value('slicing_algorithm', 1)
    R['select'] = [st('slicing_algorithm')['value'],
                   outcome(lambda: f.set_setting_value('slicing_algorithm', -1)),
                   outcome(lambda: f.set_setting_value('slicing_algorithm', 999)),
                   st('slicing_algorithm')['value']]
    take()
    R['select_text'] = [outcome(lambda: f.set_setting_value('slicing_algorithm', 'no such choice')),
                        take()['out'], st('slicing_algorithm')['value']]
    # A printer or an infill pattern that is none of the choices: nothing
    # changes, the printer's settings included.
    f.set_setting_value('z_layer_height_mm', 0.25)
    every = {name: st(name) for name in ('printer', 'z_layer_height_mm', 'infill_type_0', 'filament_diameter_mm_0')}
    R['wrong_choices'] = [outcome(lambda v=v, n=n: f.set_setting_value(n, v))
                          for n, v in (('printer', 'Generc'), ('printer', ''), ('printer', '../Generic'),
                                       ('printer', 5), ('infill_type_0', 'NoSuchPattern'), ('infill_type_0', -1),
                                       ('infill_type_0', 99))]
    R['wrong_choices_unchanged'] = all(st(name) == state for name, state in every.items())

    t.break_callback(f, 'phasor_seed_0')
    R['callback'] = [outcome(lambda: f.set_setting_value('phasor_seed_0', 7)), st('phasor_seed_0')['value']]

    b = s.Brush(t.sphere(), 0)
    b.set_setting_value('infill_percentage', 33.0)
    take()
    t.apply_brushes(f, [b])
    R['brush'] = [st('infill_percentage_0')['value'], take()['out']]
    b.set_setting_value('nope', 1)
    R['brush_unknown'] = outcome(lambda: t.apply_brushes(f, [b]))

    # A brush's refused value names the brush and the name as written, and
    # the slicer's settings are as before the call (an earlier brush's and
    # the brush's other values are not applied).
    f.set_setting_value('infill_percentage_0', 21.0)
    f.set_setting_value('num_shells_1', 2)
    kept = {n: st(n) for n in ('infill_percentage_0', 'num_shells_1', 'infill_percentage_1', 'infill_type_1')}
    R['brush_refusals'] = {}
    for case, name, value in [('misspelt', 'infill_percentage_1', 30.0),
                              ('not finite', 'infill_percentage', float('nan')),
                              ('no choice', 'infill_type', 'NoSuchPattern'),
                              ('wrong kind', 'infill_percentage', 'thick')]:
        b0 = s.Brush(t.sphere(), 0)
        b0.set_setting_value('infill_percentage', 44.0)
        b1 = s.Brush(t.sphere(), 1)
        b1.set_setting_value('num_shells', 5)
        b1.set_setting_value(name, value)
        R['brush_refusals'][case] = [outcome(lambda: t.apply_brushes(f, [b0, b1])),
                                     [n for n, v in kept.items() if st(n) != v]]

    bf = s.Brush(t.sphere(), 2)
    bf.set_setting_value('infill_percentage', np.zeros((2, 2, 2), np.float32), ((0, 0, 0), (1, 1, 0)))
    R['brush_field'] = outcome(lambda: t.apply_brushes(f, [bf]))

    # Each kind's wrong value names the kind the setting takes.
    R['kinds_wanted'] = {case: outcome(lambda n=n, v=v: f.set_setting_value(n, v)) for case, (n, v) in {
        'true or false, a number': ('gen_bridges', 1),
        'true or false, a text': ('gen_bridges', 'yes'),
        'a number, a text': ('z_layer_height_mm', '0.2'),
        'a number, true': ('z_layer_height_mm', True),
        'a whole number, an array': ('phasor_seed_0', np.array([1.0, 2.0, 3.0])),
        'a whole number, per-layer values': ('phasor_seed_0', {0.0: 2.5}),
        'a text, a number': ('optizor_image_field_0', 3),
        'a choice, a fraction': ('slicing_algorithm', 1.5),
        'ratios, a number': ('extruder_mix_ratios_0', 0.5),
    }.items()}

    R['none_app'] = outcome(lambda: s.FilamentSlicer(None))
    del f
    s.Application.dispose()
    e = _err(lambda: s.FilamentSlicer(app))
    R['disposed'] = [type(e).__name__, str(e), isinstance(e, s.Fatal)]
    report(**R)
    """
)

@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    return run_cases(tmp_path_factory.mktemp("settings"), CASES)


def test_unknown_names_are_key_errors(seen):
    error, streams = seen["unknown"]
    assert error == ["KeyError", "\"[set_setting_value] unknown setting 'nope'\""]
    assert streams["out"] == ""


def test_integers_are_clamped(seen):
    assert seen["seed"] == [2, 1, 1000]


def test_values_are_taken_by_their_type(seen):
    typed = seen["typed"]
    for case in ("bool_none", "bool_complex", "bool_object", "float_none"):
        assert typed[case][0] == "TypeError", (case, typed[case])
        assert "cannot take a value of type" in typed[case][1], (case, typed[case])
    assert typed["bool_nan"] == ["ValueError",
                                 "[set_setting_value] setting 'gen_bridges' must be true or false, not the number nan"]
    assert typed["int_half"] == ["ValueError", "[set_setting_value] setting 'phasor_seed_0' takes whole numbers, not 2.5"]
    assert typed["int_nan"] == ["ValueError",
                                "[set_setting_value] setting 'phasor_seed_0' must be a finite number, not nan"]
    assert typed["int_huge"][0] == "ValueError" and "beyond the 32-bit range" in typed["int_huge"][1]
    assert seen["typed_unchanged"] == [True, 1000]
    # NumPy scalars are taken as the Python values they hold.
    assert seen["numpy"] == [True, pytest.approx(0.25), 9]


def test_mixing_ratios(seen):
    assert seen["ratios_ok"] == pytest.approx([0.2] * 5)
    assert seen["ratios_bad"] == ["ValueError", "[set_setting_value_field] the sum of ratios must be equal to 1."]
    assert seen["ratios_short"] == ["ValueError", "[set_setting_value_field] argument must be a NumPy 5-element vector"]
    assert seen["ratios_after"] == pytest.approx([0.2] * 5)
    assert seen["ratio_layers_bad"][0] == "ValueError"
    assert seen["ratio_layers"] == [[0.0, [1, 0, 0, 0, 0]], [5.0, [0, 1, 0, 0, 0]]]


def test_per_layer_values(seen):
    assert seen["key_values"] == [[0.0, 0.2], [10.0, 0.3]]


def test_field_from_an_array(seen):
    f = seen["field7"]
    assert f["size"] == [4, 3, 2]
    assert f["keys"] == [] and f["modified"]
    assert f["box"] == [[0, 0, 0], [10, 10, 10]]
    voxel = 3 + 4 * (2 + 3 * 1)
    assert f["bytes"][4 * voxel:4 * voxel + 4] == [127, 0, 0, 0]
    assert sum(f["bytes"]) == 127


def test_field_errors(seen):
    assert seen["empty_volume"] == ["ValueError", "[set_setting_value_field]: empty field volume"]
    assert seen["bad_corner"] == ["ValueError", "[set_setting_value_field] corners must be a NumPy 3-element vector"]
    assert seen["unknown_field"] == ["ValueError", "[set_setting_value_field] unknown setting 'nope'"]
    assert seen["not_a_field"] == ["ValueError",
                                   "[set_setting_value_field] setting 'phasor_seed_0' cannot be a field (?)"]
    assert seen["not_3d"] == ["ValueError", "[toField] argument must be a NumPy 3d-array or a NumPy 4d-array"]


def test_field_bytes_are_clamped_and_angles_read_back(seen):
    assert seen["byte_high"] == [255, 0, 0, 0]
    assert seen["byte_low"] == [0, 0, 0, 0]
    # Byte b reads as b * 2pi / 255: pi, 3pi/2 and 7 - 2pi.
    assert seen["angle"] == [127, 191, 29]


def test_packed_fields(seen):
    assert seen["form8"] == [[1, 1, 1], [9, 8, 7, 6]]
    assert seen["form8_long"] == [1, 2, 3, 4]
    assert seen["form8_short"] == ["Fatal", "[ArrayHelpers::unpack] error"]
    assert seen["form8_aaaa"] == ["Fatal", "[ArrayHelpers::unpack] error"]
    assert seen["form8_fatal_class"] is True
    assert [e[0] for e in seen["form8_sizes"]] == ["ValueError"] * 4
    assert seen["form8_sizes"][3][1] == "[set_setting_value_field] argument must be a NumPy 3-element vector"
    assert seen["form8_after"] == [1, 2, 3, 4]


def test_values_a_setting_cannot_take_change_nothing(seen):
    for text, e in zip(["'phasor_seed_0' must be a whole number, not true",
                        "'gen_bridges' must be true or false, not the number 1",
                        "'phasor_seed_0' must be a whole number, not per-layer values"], seen["kinds"]):
        assert e == ["ValueError", f"[set_setting_value] setting {text}"]
    assert seen["kinds_unchanged"]
    assert seen["bool"][1] is (not seen["bool"][0])
    assert seen["text"] == "a b.png"


def test_selections(seen):
    index, low, high, after = seen["select"]
    assert index == 1 and after == 1
    assert low[0] == "ValueError" and low[1].startswith(
        "[set_setting_value] -1 is not a valid value for setting 'slicing_algorithm': its choices are numbered 0 to ")
    assert high[0] == "ValueError" and "999 is not a valid value" in high[1]
    error, out, index = seen["select_text"]
    assert error[0] == "ValueError"
    assert error[1].startswith("[set_setting_value] string 'no such choice' is not a valid value for setting "
                               "'slicing_algorithm'; valid values: "), error
    assert out == "" and index == 1


def test_a_choice_that_is_none_of_the_valid_values_changes_nothing(seen):
    errors = seen["wrong_choices"]
    assert [e[0] for e in errors] == ["ValueError"] * 7, errors
    valid = "valid values: 'Generic', 'GenericDual' or 'Ultimaker2'"
    assert errors[0][1] == "[set_setting_value] string 'Generc' is not a valid value for setting 'printer'; " + valid
    assert errors[1][1].endswith(valid) and errors[2][1].endswith(valid)
    assert errors[3][1].startswith("[set_setting_value] 5 is not a valid value for setting 'printer'")
    assert "string 'NoSuchPattern' is not a valid value for setting 'infill_type_0'" in errors[4][1]
    assert "'Automatic'" in errors[4][1]
    assert "-1 is not a valid value for setting 'infill_type_0'" in errors[5][1]
    assert "99 is not a valid value for setting 'infill_type_0'" in errors[6][1]
    assert seen["wrong_choices_unchanged"]


def test_a_failing_callback_keeps_the_value(seen):
    assert seen["callback"] == [
        ["RuntimeError", "[set_setting_value] could not execute callback function from setting 'phasor_seed_0'."], 7]


def test_brush_values_reach_the_slicer(seen):
    value, out = seen["brush"]
    assert value == 33.0
    assert out == ""
    assert seen["brush_unknown"] == ["KeyError", "\"[set_setting_value] brush 0: unknown setting 'nope'\""]


def test_construction_needs_a_live_application(seen):
    assert seen["none_app"] == ["RuntimeError", "Unable to cast None to an Application"]
    assert seen["disposed"] == ["Fatal", "[Application] application was disposed", True]


BRUSH_REFUSALS = {
    "misspelt": ["KeyError", "\"[set_setting_value] brush 1: unknown setting 'infill_percentage_1'; did you mean "
                 "'infill_percentage'"],
    "not finite": ["ValueError", "[set_setting_value] brush 1: setting 'infill_percentage' must be a finite number, "
                   "not nan"],
    "no choice": ["ValueError", "[set_setting_value] brush 1: string 'NoSuchPattern' is not a valid value for "
                  "setting 'infill_type'"],
    "wrong kind": ["ValueError", "[set_setting_value] brush 1: setting 'infill_percentage' must be a number, not the "
                   "string 'thick'"],
}


def test_a_brushs_refused_field_names_the_brush(seen):
    assert seen["brush_field"] == ["ValueError", "[set_setting_value_field]: brush 2: empty field volume"]


@pytest.mark.parametrize("case", sorted(BRUSH_REFUSALS))
def test_a_brushs_refused_value_names_the_brush_and_leaves_the_settings(seen, case):
    (kind, message), changed = seen["brush_refusals"][case]
    assert kind == BRUSH_REFUSALS[case][0] and message.startswith(BRUSH_REFUSALS[case][1]), message
    assert "_1_1" not in message and (case == "misspelt" or "_1'" not in message), message
    assert changed == [], changed


KINDS_WANTED = {
    "true or false, a number": "setting 'gen_bridges' must be true or false, not the number 1",
    "true or false, a text": "setting 'gen_bridges' must be true or false, not the string 'yes'",
    "a number, a text": "setting 'z_layer_height_mm' must be a number, not the string '0.2'",
    "a number, true": "setting 'z_layer_height_mm' must be a number, not true",
    "a whole number, an array": "setting 'phasor_seed_0' must be a whole number, not 3 numbers",
    "a whole number, per-layer values": "setting 'phasor_seed_0' must be a whole number, not per-layer values",
    "a text, a number": "setting 'optizor_image_field_0' must be a text, not the number 3",
    "a choice, a fraction": "setting 'slicing_algorithm' must be the text of one of its choices, not the number 1.5",
    "ratios, a number": "setting 'extruder_mix_ratios_0' must be mixing ratios (numbers), not the number 0.5",
}


@pytest.mark.parametrize("case", sorted(KINDS_WANTED))
def test_a_value_of_the_wrong_kind_names_the_kind_wanted(seen, case):
    assert seen["kinds_wanted"][case] == ["ValueError", "[set_setting_value] " + KINDS_WANTED[case]]
