"""The call guard: native standard output and error go to sys.stdout while a
guarded call runs, in pieces of whole UTF-8 characters; outside it they go to
the process's own streams."""
import contextlib
import sys
import textwrap

import pytest

import slicer_testing as t


class Recorder:
    """A sys.stdout that keeps every piece written to it."""

    def __init__(self):
        self.pieces = []
        self.flushes = 0

    def write(self, text):
        self.pieces.append(text)
        return len(text)

    def flush(self):
        self.flushes += 1


@contextlib.contextmanager
def recording():
    """sys.stdout replaced in the test's body (pytest's capture sets its own
    between a fixture and the body)."""
    r = Recorder()
    real = sys.stdout
    sys.stdout = r
    try:
        yield r
    finally:
        sys.stdout = real


@pytest.mark.parametrize("stream", ["out", "err"])
def test_guarded_text_goes_to_sys_stdout(stream, capfd):
    t.write("guarded é\n".encode(), stream, True)
    t.write(b"no flush: at the end of the call", stream, False)
    out, err = capfd.readouterr()
    assert out == "guarded é\nno flush: at the end of the call"
    assert err == ""


def test_unguarded_error_text_goes_to_descriptor_2(capfd):
    t.write_unguarded(b"unguarded\n", "err", True)
    out, err = capfd.readouterr()
    assert (out, err) == ("", "unguarded\n")


def test_sys_stdout_is_read_for_each_call():
    with recording() as first:
        t.write(b"one", "out")
    with recording() as second:
        t.write(b"two", "err")
    assert (first.pieces, second.pieces) == (["one"], ["two"])


def test_each_flush_writes_a_piece():
    with recording() as recorder:
        t.write(b"a\n", "out", True)
    assert recorder.pieces == ["a\n"]
    assert recorder.flushes == 1


@pytest.mark.parametrize("char", ["é", "€", "😀"])
@pytest.mark.parametrize("ascii_bytes", range(1015, 1024))
def test_pieces_end_on_whole_characters(char, ascii_bytes):
    text = "a" * ascii_bytes + char + "b" * 10
    with recording() as recorder:
        t.write(text.encode(), "out", False)
    assert "".join(recorder.pieces) == text
    for piece in recorder.pieces:
        assert "\ufffd" not in piece
        assert len(piece.encode()) <= 1024
    # The first piece is the buffer's 1,024 bytes without a cut character.
    assert len(recorder.pieces) == 2
    assert recorder.pieces[0] == text.encode()[:1024].decode(errors="ignore")


def test_bytes_that_are_not_utf8_arrive_replaced():
    with recording() as recorder:
        t.write(b"bad \xff byte, cut \xe2\x82", "out", False)
    assert "".join(recorder.pieces) == "bad \ufffd byte, cut \ufffd"


def test_a_failing_sys_stdout_gives_the_text_to_the_process_error_stream(python_in):
    r = python_in(
        textwrap.dedent(
            """
            import sys
            import slicer_testing as t

            class Refusing:
                def write(self, text):
                    raise OSError("refused")
                def flush(self):
                    pass

            class FlushRefusing:
                def __init__(self):
                    self.pieces = []
                def write(self, text):
                    self.pieces.append(text)
                def flush(self):
                    raise OSError("refused")

            real = sys.stdout
            sys.stdout = Refusing()
            t.write(b"flushed\\n", "err", True)
            t.write(b"left for the end of the call", "out", False)
            sys.stdout = FlushRefusing()
            t.write(b"kept", "out", False)
            t.write(b" and then", "out", True)
            t.write(b" the next call", "out", False)
            pieces = sys.stdout.pieces
            sys.stdout = real
            print(t.native_stream_good("out"), t.native_stream_good("err"), pieces)
            t.write(b"after\\n", "out", True)
            """
        )
    )
    assert r.returncode == 0, r.stderr
    # A piece its write took is not written again when the flush fails.
    assert r.stdout == "True True ['kept', ' and then', ' the next call']\nafter\n"
    assert r.stderr == "flushed\nleft for the end of the call"


@pytest.mark.parametrize("stream", ["none", "closed", "without write"])
def test_no_usable_sys_stdout_gives_the_text_to_descriptor_2(stream, capfd, tmp_path):
    real = sys.stdout
    if stream == "none":
        sys.stdout = None
    elif stream == "closed":
        sys.stdout = open(tmp_path / "closed.txt", "w")
        sys.stdout.close()
    else:
        sys.stdout = object()
    try:
        t.write("not lost é\n".encode(), "out", True)
        t.write(b"nor this", "err", False)
    finally:
        sys.stdout = real
    assert t.native_stream_good("out") and t.native_stream_good("err")
    assert capfd.readouterr().err == "not lost é\nnor this"


def test_a_keyboard_interrupt_in_sys_stdout_write_is_raised_by_the_call(capfd):
    class Interrupting:
        def write(self, text):
            raise KeyboardInterrupt

    real = sys.stdout
    sys.stdout = Interrupting()
    try:
        with pytest.raises(KeyboardInterrupt):
            t.write(b"first\n", "out", True)
    finally:
        sys.stdout = real
    # The text is not lost either.
    assert capfd.readouterr().err == "first\n"
    t.write(b"next call\n", "out", True)
    assert capfd.readouterr().out == "next call\n"
