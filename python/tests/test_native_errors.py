"""Native exceptions leaving a bound call, translated for Python. The
throwing code lives in the test module: translators are shared by modules."""
import sys

import pytest

import zizadovi.slicer as s
import slicer_testing as t


@pytest.mark.parametrize(
    "kind, exception, message",
    [
        ("invalid_argument", ValueError, "invalid argument"),
        ("domain_error", ValueError, "domain error"),
        ("length_error", ValueError, "length error"),
        ("range_error", ValueError, "range error"),
        ("out_of_range", IndexError, "out of range"),
        ("overflow_error", OverflowError, "overflow error"),
        ("bad_alloc", MemoryError, None),
        ("runtime_error", RuntimeError, "runtime error"),
        ("fatal", s.Fatal, "x 3"),
        # Bytes that are not UTF-8 are replaced, the error kept.
        ("fatal_bytes", s.Fatal, "bad line '\ufffd\ufffd' in m\ufffdsh.stl"),
        ("invalid_argument_bytes", ValueError, "bad \ufffd value"),
        ("out_of_range_bytes", IndexError, "index \ufffd out"),
        ("runtime_error_bytes", RuntimeError, "failed \ufffd"),
        ("text", RuntimeError, "Caught an unknown exception!"),
    ],
)
def test_translation(kind, exception, message):
    if exception is s.Fatal and "zizadovi.modeler" in sys.modules:
        # The modeler's translator, newer, raises its own Fatal, derived from
        # the slicer's (test_modeler_module checks both states in a child).
        exception = sys.modules["zizadovi.modeler"].Fatal
        assert issubclass(exception, s.Fatal)
    with pytest.raises(Exception) as info:
        t.throw_error(kind)
    assert type(info.value) is exception
    if message is not None:
        assert str(info.value) == message
