#!/usr/bin/env python3
"""Times two commands as whole processes, alternated A B A B, and prints the
median of each side and the median of the paired ratios A/B.

Each command is one string run by /bin/sh (so it may be a pipeline) under
/usr/bin/time for its peak memory; its output is thrown away. A warm-up pair runs first and is not counted. Pairing
each run of A with the run of B next to it keeps the ratio sound when the
machine's speed drifts during the comparison; the median keeps one noisy pair
from moving it.

    compare_processes.py [--runs N] [--warmup N] [--check] LABEL_A 'COMMAND A' LABEL_B 'COMMAND B'

--check makes a non-zero exit status of either command fail the comparison.
Prints one line per side (median wall seconds, median peak memory of its
largest process) and a final line
    ratio LABEL_A / LABEL_B: median M (min m, max x, N pairs)
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

# GNU time reports the peak memory: a process forked from this interpreter
# would count the interpreter's own memory as its peak.
TIME = "/usr/bin/time"


def run(command, check):
    with tempfile.NamedTemporaryFile(mode="r") as report:
        start = time.perf_counter()
        status = subprocess.call([TIME, "-f", "%M", "-o", report.name, "/bin/sh", "-c", command],
                                 stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        if check and status != 0:
            sys.exit(f"the command failed with status {status}: {command}")
        lines = report.read().split()
        peak_kib = float(lines[-1]) if lines else 0.0
    return elapsed, peak_kib / 1024.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("label_a")
    parser.add_argument("command_a")
    parser.add_argument("label_b")
    parser.add_argument("command_b")
    args = parser.parse_args()

    for _ in range(args.warmup):
        run(args.command_a, args.check)
        run(args.command_b, args.check)
    a, b, ratios = [], [], []
    for _ in range(args.runs):
        time_a, memory_a = run(args.command_a, args.check)
        time_b, memory_b = run(args.command_b, args.check)
        a.append((time_a, memory_a))
        b.append((time_b, memory_b))
        ratios.append(time_a / time_b)

    width = max(len(args.label_a), len(args.label_b))
    for label, runs in ((args.label_a, a), (args.label_b, b)):
        seconds = statistics.median(t for t, _ in runs)
        memory = statistics.median(m for _, m in runs)
        print(f"{label:<{width}}  median {seconds:.4f} s  peak memory {memory:.1f} MiB")
    print(
        f"ratio {args.label_a} / {args.label_b}: median {statistics.median(ratios):.3f} "
        f"(min {min(ratios):.3f}, max {max(ratios):.3f}, {len(ratios)} pairs)"
    )


if __name__ == "__main__":
    main()
