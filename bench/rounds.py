#!/usr/bin/env python3
"""Runs one benchmark program in rounds and prints every figure as the median of the rounds with
the best and the worst beside it.

  python3 bench/rounds.py [--rounds N] <benchmark program> [benchmark arguments...]

These machines change speed by a large factor within minutes, so one run proves little: each
round runs the whole program again (every benchmark of it once), which spreads a benchmark's
rounds over the program's whole run time instead of taking them back to back. Figures are each
benchmark's real and CPU time and its counters. For times and for counters named like a time or
a share (ending in _s, _ms, _us or _ns, or holding "share"), the best is the lowest; for any
other counter the range is printed lowest first. Counters equal in every round (sizes, row
counts) are printed once.
"""
import argparse
import json
import statistics
import subprocess
import sys

MIN_ROUNDS = 3
SCALE_TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def lower_is_better(name):
    return name.endswith(("_s", "_ms", "_us", "_ns")) or "share" in name


def run_round(program, arguments):
    out = subprocess.run([program, "--benchmark_format=json", *arguments], check=True, capture_output=True,
                         text=True).stdout
    figures = {}
    for b in json.loads(out)["benchmarks"]:
        # A benchmark that repeats itself and reports aggregates only gives its median as the
        # round's figure; its other aggregates (mean, spread) are left out.
        aggregate = b.get("run_type") == "aggregate"
        if (aggregate and b.get("aggregate_name") != "median") or (
                not aggregate and b.get("run_type", "iteration") != "iteration") or b.get("error_occurred"):
            if b.get("error_occurred"):
                print("  %s: %s" % (b["name"], b.get("error_message", "error")), file=sys.stderr)
            continue
        scale = SCALE_TO_MS[b["time_unit"]]
        values = {"real_ms": b["real_time"] * scale, "cpu_ms": b["cpu_time"] * scale}
        for key, value in b.items():
            if key in ("real_time", "cpu_time", "iterations", "repetitions", "repetition_index", "threads",
                       "family_index", "per_family_instance_index", "aggregate_unit"):
                continue
            if isinstance(value, (int, float)) and not isinstance(value, bool):
                values[key] = float(value)
        figures[b["name"]] = values
    return figures


def describe(name, samples):
    median = statistics.median(samples)
    low, high = min(samples), max(samples)
    if low == high:
        return "%s %s" % (name, format_number(median))
    if lower_is_better(name):
        return "%s %s (best %s, worst %s)" % (name, format_number(median), format_number(low), format_number(high))
    return "%s %s (%s .. %s)" % (name, format_number(median), format_number(low), format_number(high))


def format_number(value):
    if value == 0 or abs(value) >= 1000:
        return "%.0f" % value
    if abs(value) >= 1:
        return "%.3g" % value if abs(value) < 100 else "%.1f" % value
    return "%.3g" % value


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=MIN_ROUNDS)
    parser.add_argument("program")
    parser.add_argument("arguments", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    rounds = max(options.rounds, MIN_ROUNDS)
    results = [run_round(options.program, options.arguments) for _ in range(rounds)]
    names = [name for name in results[0] if all(name in r for r in results)]
    print("%d rounds; median (best, worst)" % rounds)
    for name in names:
        print(name)
        for figure in results[0][name]:
            samples = [r[name][figure] for r in results if figure in r[name]]
            print("  " + describe(figure, samples))


if __name__ == "__main__":
    main()
