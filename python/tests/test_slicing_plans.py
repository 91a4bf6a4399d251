"""Slicing plans from Python and as the FDM pipeline sees them (queried
natively through the test module)."""
import math

import numpy as np
import pytest

import zizadovi.slicer as s
import slicer_testing as t

SHAPE_ERROR = "[Slicing Plan] slices must be a 2D numpy array with a Nx2 shape."
INT_LIMIT = 2**31 - 2  # indices saturate one short of the 32-bit limit


def native_and_python(plan, a, b):
    """The range as Python and as native code get it; they must agree."""
    r = plan.get_slice_range(a, b)
    assert t.slice_range(plan, a, b) == r
    return r


# ---- UniformSlicingPlan --------------------------------------------------------


def test_uniform_slices_and_ranges():
    plan = s.UniformSlicingPlan(0, 1, 0.25)
    assert isinstance(plan, s.SlicingPlan)
    assert plan.slices.tolist() == [[0, 0.25], [0.25, 0.5], [0.5, 0.75], [0.75, 1]]
    assert plan.slices.dtype == np.float64
    # Nothing is clamped: below the base the indices are negative, above the
    # last slice they are N or more; Python and the pipeline get the same.
    cases = {(0, 1): (0, 3), (0.125, 0.625): (1, 2), (0.3, 0.3): (1, 0), (-0.5, 0): (-2, -1), (1, 2): (4, 7),
             (-1, 0.5): (-4, 1), (1.125, 1.375): (5, 5), (-2.5, -1.5): (-10, -7)}
    for (a, b), expected in cases.items():
        assert native_and_python(plan, a, b) == expected, (a, b)
    assert t.native_slices(plan) == [tuple(row) for row in plan.slices.tolist()]
    assert t.planner_holders(plan) == 1


def test_uniform_bottoms_are_running_sums():
    assert s.UniformSlicingPlan(0, 1, 0.2).slices[:, 0].tolist() == [0, 0.2, 0.4, 0.6000000000000001, 0.8]


@pytest.mark.parametrize(
    "args, count, first_bottom",
    [
        ((0, 0.6, 0.2), 4, 0.0),  # 0.6 in single precision is above 0.6
        ((0.1, 0.5, 0.1), 5, 0.10000000149011612),
        ((2, 2, 0.1), 0, None),
    ],
)
def test_uniform_heights_in_single_precision(args, count, first_bottom):
    slices = s.UniformSlicingPlan(*args).slices
    assert slices.shape == (count, 2)
    if count:
        assert slices[0, 0] == first_bottom


def test_uniform_open_lookups():
    plan = s.UniformSlicingPlan(0, 1, 0.25)
    assert native_and_python(plan, math.nan, 1) == (0, -1)
    assert native_and_python(plan, -1e300, 1e300) == (-INT_LIMIT, INT_LIMIT)


@pytest.mark.parametrize(
    "args, message",
    [
        ((1, 0, 0.25), "[UniformSlicingPlan] from_mm (1) is above to_mm (0)."),
        ((0, 1, 0), "[UniformSlicingPlan] the thickness must be a positive number of mm (got 0)."),
        ((0, 1, -0.1), "[UniformSlicingPlan] the thickness must be a positive number of mm (got -0.1)."),
        ((0, 1, math.nan), "[UniformSlicingPlan] the thickness must be a positive number of mm (got nan)."),
        ((0, 1, math.inf), "[UniformSlicingPlan] the thickness must be a positive number of mm (got inf)."),
        ((math.nan, 1, 0.1), "[UniformSlicingPlan] from_mm and to_mm must be finite numbers"),
        ((0, math.inf, 0.1), "[UniformSlicingPlan] from_mm and to_mm must be finite numbers"),
        ((0, 1e39, 0.1), "[UniformSlicingPlan] from_mm and to_mm must be finite numbers"),
        ((0, 1e6, 1e-6), "[UniformSlicingPlan] 1e+06 mm cut into slices of 1e-06 mm gives more than 2147483647"),
    ],
)
def test_uniform_refusals(args, message):
    with pytest.raises(ValueError) as info:
        s.UniformSlicingPlan(*args)
    assert str(info.value).startswith(message)


def test_uniform_arguments_have_names():
    plan = s.UniformSlicingPlan(from_mm=1, to_mm=2, thickness=0.5)
    assert plan.slices.tolist() == [[1, 1.5], [1.5, 2]]
    with pytest.raises(TypeError):
        s.UniformSlicingPlan(0, "1", 0.5)


# ---- AdaptiveSlicingPlan -------------------------------------------------------

ROWS = [[0, 0.25], [0.25, 0.5], [0.5, 1]]


def test_adaptive_reports_and_answers_by_middles(capfd):
    plan = s.AdaptiveSlicingPlan(ROWS)
    out, err = capfd.readouterr()
    assert err == "[AdaptiveSlicingPlanner] num slices = 3\n"
    assert out == ""
    assert plan.slices.tolist() == ROWS
    cases = {(0.125, 0.75): (1, 2), (-1, 0.1): (0, -1), (2, 3): (3, 2), (0, 2): (0, 2), (0.375, 0.375): (2, 1)}
    for (a, b), expected in cases.items():
        assert native_and_python(plan, a, b) == expected, (a, b)
    assert native_and_python(plan, math.nan, 1) == (0, -1)
    assert t.planner_holders(plan) == 1


def test_adaptive_accepts_any_float_layout():
    rows = np.asfortranarray(np.array(ROWS, dtype=np.float32))
    assert s.AdaptiveSlicingPlan(slices=rows).slices.tolist() == ROWS


def test_adaptive_of_no_rows_raises_index_error(capfd):
    with pytest.raises(IndexError):
        s.AdaptiveSlicingPlan(np.zeros((0, 2)))
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize(
    "rows, message",
    [
        ([[0, 0.2], [0.25, 0.5]], "[AdaptiveSlicingPlan] slice 1 starts at 0.25"),  # a gap
        ([[0, 0.3], [0.25, 0.5]], "[AdaptiveSlicingPlan] slice 1 starts at 0.25"),  # an overlap
        ([[0.1, 0.3]], "[AdaptiveSlicingPlan] the first bottom 0.10000000000000001 is not a single-precision"),
        ([[1, 0.5]], "[AdaptiveSlicingPlan] the first bottom (1) is above the last top (0.5)."),
        ([[0, 0.5], [0.5, 0.5], [0.5, 1]], "[AdaptiveSlicingPlan] slice 1 ends at 0.5, not above its bottom 0.5."),
        ([[0, 0.5], [0.5, math.nan]], "[AdaptiveSlicingPlan] slice 1 has a height that is not a finite number"),
        ([[0, math.inf]], "[AdaptiveSlicingPlan] slice 0 has a height that is not a finite number"),
        ([[0, 1e39]], "[AdaptiveSlicingPlan] the heights 0 and 1e+39 do not fit in single precision."),
    ],
)
def test_adaptive_refusals(rows, message, capfd):
    with pytest.raises(ValueError) as info:
        s.AdaptiveSlicingPlan(rows)
    assert str(info.value).startswith(message)
    # Refused before any planner exists.
    assert capfd.readouterr().err == ""


# ---- SlicingPlan ---------------------------------------------------------------


@pytest.mark.parametrize("shape", [(4,), (3, 3), (2, 2, 2)])
def test_plan_array_shape_is_checked(shape):
    for cls in (s.SlicingPlan, s.AdaptiveSlicingPlan):
        with pytest.raises(ValueError) as info:
            cls(np.zeros(shape))
        assert str(info.value) == SHAPE_ERROR


def test_plan_from_rows():
    plan = s.SlicingPlan([[0, 1], [1, 2]])
    assert plan.slices.dtype == np.float64
    assert plan.slices.tolist() == [[0, 1], [1, 2]]
    assert t.native_slices(plan) == [(0, 1), (1, 2)]
    assert t.planner_holders(plan) == 0
    assert s.SlicingPlan(np.zeros((0, 2))).slices.shape == (0, 2)
    # Rows read through the strides.
    strided = np.arange(12, dtype=np.float64).reshape(3, 4)[:, ::2]
    assert s.SlicingPlan(strided).slices.tolist() == [[0, 2], [4, 6], [8, 10]]


def test_plan_array_is_positional_only():
    with pytest.raises(TypeError):
        s.SlicingPlan(slices=[[0, 1]])


NO_RULE = ("[SlicingPlan] get_slice_range: a plan made from its slices has no rule to choose the slices of a "
           "height range; define get_slice_range in a subclass of SlicingPlan, or use UniformSlicingPlan or "
           "AdaptiveSlicingPlan")


def test_plan_without_override_has_no_rule_of_its_own():
    plan = s.SlicingPlan([[0, 1], [1, 2]])
    for query in (plan.get_slice_range, lambda a, b: t.slice_range(plan, a, b)):
        with pytest.raises(NotImplementedError) as info:
            query(0, 1)
        assert str(info.value) == NO_RULE


def test_slices_are_a_read_only_copy():
    plan = s.UniformSlicingPlan(0, 1, 0.5)
    copy = plan.slices
    copy[0, 0] = 42
    assert plan.slices[0, 0] == 0
    assert plan.slices is not plan.slices
    with pytest.raises(AttributeError):
        plan.slices = np.zeros((1, 2))


# ---- Python subclasses queried natively ----------------------------------------


def plan_returning(value):
    class Plan(s.SlicingPlan):
        def get_slice_range(self, from_mm, to_mm):
            return value

    return Plan([[0, 1], [1, 2]])


@pytest.mark.parametrize("value", [(0, 1), [0, 1], (0, True), (np.int64(0), np.int32(1))])
def test_override_results_accepted(value):
    assert t.slice_range(plan_returning(value), 0, 1) == (0, 1)


@pytest.mark.parametrize("value", [(0.0, 1.0), (0, 1, 2), (2**31, 0), (0,), None, "01"])
def test_override_results_refused(value):
    with pytest.raises(RuntimeError):
        t.slice_range(plan_returning(value), 0, 1)


def test_override_gets_two_floats():
    seen = []

    class Plan(s.SlicingPlan):
        def get_slice_range(self, from_mm, to_mm):
            seen.append((from_mm, to_mm))
            return (0, 0)

    assert t.slice_range(Plan([[0, 1]]), 1, 2) == (0, 0)
    assert seen == [(1.0, 2.0)] and all(type(v) is float for v in seen[0])


def test_super_inside_the_override_does_not_recurse():
    calls = []

    class Plan(s.SlicingPlan):
        def get_slice_range(self, from_mm, to_mm):
            calls.append(1)
            return super().get_slice_range(from_mm, to_mm)

    with pytest.raises(NotImplementedError) as info:
        t.slice_range(Plan([[0, 1]]), 0, 1)
    assert str(info.value) == NO_RULE
    assert calls == [1]


def test_override_errors_reach_the_caller():
    class Raising(s.SlicingPlan):
        def get_slice_range(self, from_mm, to_mm):
            raise KeyError("mine")

    with pytest.raises(KeyError, match="mine"):
        t.slice_range(Raising([[0, 1]]), 0, 1)

    class NotCallable(s.SlicingPlan):
        get_slice_range = 5

    with pytest.raises(TypeError, match="function"):
        t.slice_range(NotCallable([[0, 1]]), 0, 1)


def test_the_pipeline_reads_a_user_plan_itself():
    class Plan(s.SlicingPlan):
        def get_slice_range(self, from_mm, to_mm):
            return (7, 8)

    plan = Plan([[0, 0.5], [0.5, 1]])
    assert t.native_slices(plan) == [(0, 0.5), (0.5, 1)]
    assert t.slice_range_repeat(plan, 0, 1, 3) == (7, 8)


def test_subclass_must_call_the_constructor():
    class Plan(s.SlicingPlan):
        def __init__(self):
            pass

    with pytest.raises(TypeError):
        Plan()


def test_builtin_plans_have_no_python_dispatch():
    class Uniform(s.UniformSlicingPlan):
        def get_slice_range(self, from_mm, to_mm):
            return (100, 200)

    plan = Uniform(0, 1, 0.25)
    assert plan.get_slice_range(0, 1) == (100, 200)
    assert t.slice_range(plan, 0, 1) == (0, 3)


# ---- Plans made natively from a planner ----------------------------------------


def test_plan_of_a_planner_shares_it():
    uniform = s.UniformSlicingPlan(0, 1, 0.25)
    shared = t.plan_of_planner(uniform)
    assert type(shared) is s.SlicingPlan
    assert t.planner_holders(uniform) == 2
    assert shared.slices.tolist() == uniform.slices.tolist()
    # Answered by the planner's plan, not by a Python dispatch.
    assert native_and_python(shared, 0.125, 0.625) == (1, 2)
    del uniform
    assert native_and_python(shared, 0, 1) == (0, 3)
    assert t.planner_holders(shared) == 1


def test_plan_of_no_planner_is_refused():
    with pytest.raises(s.Fatal, match="^Invalid pointer !"):
        t.plan_of_planner(s.SlicingPlan([[0, 1]]))
