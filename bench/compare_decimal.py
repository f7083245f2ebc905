#!/usr/bin/env python3
"""Runs the Decimal operation mix of bench/decimal.cpp through python3's decimal module and the
benchmark program, and prints the time per operation of each and the ratio.

  python3 bench/compare_decimal.py build/release/bin/kelvoro_bench_decimal

Python's time is the loop's time less that of the same loop doing nothing, so the ratio is
conservative. The mix ratio is the sum of Python's times over the sum of ours (one of each
operation).
"""
import decimal
import json
import subprocess
import sys
import timeit
from decimal import Decimal

PRICES = ["187.44", "0.0523", "12345.6789", "3.1", "99.99", "1000", "250.125", "0.5", "42.42", "7.0001",
          "1.23", "560.75", "18.5", "3333.33", "0.99", "64.128"]
OFFSET = 7
OPERATIONS = ["parse", "str", "add", "multiply", "divide", "quantize", "compare"]


def python_times(repeat=7, loops=20000):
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
        work = min(timeit.repeat(statement, globals=env, number=loops, repeat=repeat))
        empty = min(timeit.repeat(baseline, globals=env, number=loops, repeat=repeat))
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


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: compare_decimal.py <path to kelvoro_bench_decimal>")
    ours = our_times(sys.argv[1])
    python = python_times()
    print("%-10s %12s %12s %8s" % ("operation", "ours ns/op", "python ns/op", "ratio"))
    for name in OPERATIONS:
        print("%-10s %12.1f %12.1f %7.1fx" % (name, ours[name], python[name], python[name] / ours[name]))
    total_ours = sum(ours[n] for n in OPERATIONS)
    total_python = sum(python[n] for n in OPERATIONS)
    print("%-10s %12.1f %12.1f %7.1fx" % ("mix", total_ours / len(OPERATIONS), total_python / len(OPERATIONS),
                                          total_python / total_ours))


if __name__ == "__main__":
    main()
