#!/usr/bin/env python3
"""Runs the Decimal operation mix of bench/decimal.cpp through python3's decimal module and the
benchmark program, and prints the time per operation of each and the ratio.

  python3 bench/compare_decimal.py [--rounds N] build/release/bin/kelvoro_bench_decimal

These machines change speed by a large factor within minutes, so the two sides are measured in
alternating rounds (at least three; which side goes first alternates too) and each side is
measured the same way in a round: a mean over a run of about the same length. Every ratio is the
median of the per-round ratios, with the best and worst round beside it; the times shown are the
medians of each side's per-round times.

Python's time is the loop's time less that of the same loop doing nothing, so the ratio is
conservative. The mix ratio is the sum of Python's times over the sum of ours (one of each
operation).
"""
import argparse
import decimal
import json
import subprocess
import statistics
import sys
import timeit
from decimal import Decimal

PRICES = ["187.44", "0.0523", "12345.6789", "3.1", "99.99", "1000", "250.125", "0.5", "42.42", "7.0001",
          "1.23", "560.75", "18.5", "3333.33", "0.99", "64.128"]
OFFSET = 7
OPERATIONS = ["parse", "str", "add", "multiply", "divide", "quantize", "compare"]
MIN_ROUNDS = 3


def python_times(loops=20000):
    decimal.setcontext(decimal.Context())
    values = [Decimal(p) for p in PRICES]
    pairs = [(values[i], values[(i + OFFSET) % len(values)]) for i in range(len(values))]
    quotients = [a / b for a, b in pairs]
    cent = Decimal("0.01")
    env = {"Decimal": Decimal, "texts": PRICES, "values": values, "pairs": pairs, "quotients": quotients,
           "cent": cent}
    statements = {
        "parse": ("for t in texts: Decimal(t)", "for t in texts: pass"),
        "str": ("for v in values: str(v)", "for v in values: pass"),
        "add": ("for a, b in pairs: a + b", "for a, b in pairs: pass"),
        "multiply": ("for a, b in pairs: a * b", "for a, b in pairs: pass"),
        "divide": ("for a, b in pairs: a / b", "for a, b in pairs: pass"),
        "quantize": ("for q in quotients: q.quantize(cent)", "for q in quotients: pass"),
        "compare": ("for a, b in pairs: a < b", "for a, b in pairs: pass"),
    }
    result = {}
    for name, (statement, baseline) in statements.items():
        work = timeit.timeit(statement, globals=env, number=loops)
        empty = timeit.timeit(baseline, globals=env, number=loops)
        result[name] = max(work - empty, 0.0) / (loops * len(PRICES)) * 1e9
    return result


def our_times(binary):
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_min_time=0.2"], check=True,
                         capture_output=True, text=True).stdout
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    result = {}
    for b in json.loads(out)["benchmarks"]:
        name = b["name"].removeprefix("decimal_")
        result[name] = b["cpu_time"] * scale[b["time_unit"]]
    return result


def ratio_line(label, ours, python, ratios):
    return "%-10s %12.1f %12.1f %7.1fx %7.1fx %7.1fx" % (label, statistics.median(ours), statistics.median(python),
                                                       statistics.median(ratios), max(ratios), min(ratios))


def main():
    parser = argparse.ArgumentParser(description="Decimal against python3's decimal, in interleaved rounds.")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("binary", help="path to kelvoro_bench_decimal")
    options = parser.parse_args()
    rounds = max(options.rounds, MIN_ROUNDS)
    samples = []
    for r in range(rounds):
        if r % 2 == 0:
            ours = our_times(options.binary)
            python = python_times()
        else:
            python = python_times()
            ours = our_times(options.binary)
        samples.append((ours, python))
    print("%d interleaved rounds; ratios are medians of the per-round ratios (best, worst)" % rounds)
    print("%-10s %12s %12s %8s %8s %8s" % ("operation", "ours ns/op", "python ns/op", "ratio", "best", "worst"))
    for name in OPERATIONS:
        print(ratio_line(name, [o[name] for o, _ in samples], [p[name] for _, p in samples],
                         [p[name] / o[name] for o, p in samples]))
    mix_ours = [sum(o[n] for n in OPERATIONS) / len(OPERATIONS) for o, _ in samples]
    mix_python = [sum(p[n] for n in OPERATIONS) / len(OPERATIONS) for _, p in samples]
    print(ratio_line("mix", mix_ours, mix_python, [p / o for o, p in zip(mix_ours, mix_python)]))


if __name__ == "__main__":
    main()
