"""A Python thread that counts while `run` slices, against the same thread
counting alone: the share of its count it keeps is what the calls' release of
the interpreter lock leaves to the caller's other threads. Also the run's own
time with and without the counting thread beside it.

A child interpreter per round (scratch HOME): a 60 mm cylinder 12 mm tall,
0.2 mm layers, 20 % infill, the default printer, one warm-up run; then, in
turn, the run alone, the thread counting alone for as long as the run took,
and the run with the thread counting beside it. The figures are the medians
over the rounds.
Usage: .venv/bin/python bench/python/counting_thread.py [rounds] [--checkout PATH]
(PATH: the checkout whose python/ folder is measured, by default this one)."""
import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]

CHILD = r"""
import json, os, sys, threading, time
import zizadovi.slicer as zs
import zizadovi.modeler as zm
real = sys.stdout
class Quiet:
    def write(self, text):
        return len(text)
    def flush(self):
        pass
sys.stdout = sys.stderr = Quiet()
app = zs.Application()
slicer = zs.FilamentSlicer(app)
slicer.set_setting_value("z_layer_height_mm", 0.2)
slicer.set_setting_value("infill_percentage_0", 20.0)
brushes = [zs.Brush(zm.cylinder(30, 12), 0)]
path = os.path.abspath("out.gcode")

def run():
    start = time.perf_counter()
    ok = slicer.run(brushes, path) == path
    return time.perf_counter() - start, ok

def counting(during):
    count, stop = [0], threading.Event()
    def counter():
        n = 0
        while not stop.is_set():
            n += 1
        count[0] = n
    thread = threading.Thread(target=counter)
    start = time.perf_counter()
    thread.start()
    result = during()
    stop.set()
    thread.join()
    return count[0] / (time.perf_counter() - start), result

run()
alone, ok = run()
rate_alone, _ = counting(lambda: time.sleep(alone))
rate_during, (beside, ok_beside) = counting(run)
sys.stdout = real
print(json.dumps(dict(run_alone=alone, run_beside=beside, kept=rate_during / rate_alone, ok=ok and ok_beside)))
"""


def one_round(python_dir, folder):
    env = dict(os.environ, HOME=folder)
    env.pop("XDG_CONFIG_HOME", None)
    env.pop("ZIZADOVI_WEB_HOST", None)
    env["PYTHONPATH"] = str(python_dir)
    child = subprocess.run([sys.executable, "-c", CHILD], cwd=folder, env=env, capture_output=True, text=True)
    if child.returncode != 0:
        raise SystemExit(f"child failed ({child.returncode}):\n{child.stderr}")
    data = json.loads(child.stdout.strip().splitlines()[-1])
    if not data["ok"]:
        raise SystemExit("run did not return the G-code's path")
    return data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("rounds", nargs="?", type=int, default=5)
    parser.add_argument("--checkout", default=str(ROOT))
    args = parser.parse_args()
    python_dir = pathlib.Path(args.checkout).resolve() / "python"
    scratch = tempfile.mkdtemp(prefix="zz_bench_counting_")
    rounds = [one_round(python_dir, tempfile.mkdtemp(dir=scratch)) for _ in range(args.rounds)]
    kept = [r["kept"] for r in rounds]
    print(f"counting thread keeps  median {100 * statistics.median(kept):5.1f} %  "
          f"(min {100 * min(kept):.1f}, max {100 * max(kept):.1f})")
    for key, label in (("run_alone", "run alone"), ("run_beside", "run beside it")):
        values = [r[key] for r in rounds]
        print(f"{label:22s} median {statistics.median(values):6.3f} s  (min {min(values):.3f}, max {max(values):.3f})")


if __name__ == "__main__":
    main()
