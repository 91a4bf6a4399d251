"""10^5 native lines of 80 bytes through the output guard into a Python
sys.stdout: one write per flushed line, or one per 1,023 bytes.
Run with .venv/bin/python after building (needs the test-only module)."""
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "python" / "tests"))

import slicer_testing as t  # noqa: E402

COUNT = 10**5
LENGTH = 80


class Sink:
    def __init__(self):
        self.writes = 0
        self.chars = 0

    def write(self, text):
        self.writes += 1
        self.chars += len(text)

    def flush(self):
        pass


def main():
    real = sys.stdout
    results = []
    for flush in (True, False):
        sink = Sink()
        sys.stdout = sink
        try:
            start = time.perf_counter()
            t.write_lines(COUNT, LENGTH, flush)
            elapsed = time.perf_counter() - start
        finally:
            sys.stdout = real
        assert sink.chars == COUNT * LENGTH
        results.append((flush, sink.writes, elapsed))
    for flush, writes, elapsed in results:
        mode = "flush per line" if flush else "no flush     "
        print(f"{mode} {COUNT} lines: {elapsed * 1e3:8.2f} ms, {writes} Python writes "
              f"({elapsed / COUNT * 1e9:7.1f} ns per line)")


if __name__ == "__main__":
    main()
