#!/usr/bin/env python3
"""Expected results for Decimal, computed by python3's decimal module in its default context.

  make_decimal_cases.py                  rewrites decimal_cases.tsv beside this script
  make_decimal_cases.py --evaluate IN OUT  evaluates the operations in IN, one result per line in OUT

An operation is a line of tab-separated fields: the operation's name, then its arguments. Values
are decimal texts; a value whose exponent lies beyond what Decimal.from_text accepts is built
from its parts by the tests. The table repeats each operation with its expected result appended.
"""
import decimal
import os
import struct
import sys
from decimal import Decimal

MODES = {
    "half_even": decimal.ROUND_HALF_EVEN,
    "half_up": decimal.ROUND_HALF_UP,
    "half_down": decimal.ROUND_HALF_DOWN,
    "down": decimal.ROUND_DOWN,
    "up": decimal.ROUND_UP,
    "floor": decimal.ROUND_FLOOR,
    "ceiling": decimal.ROUND_CEILING,
}
INT64_MIN = -(2**63)
INT64_MAX = 2**63 - 1


def bits_of(value):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", value))[0]


def double_of(bits):
    return struct.unpack("<d", struct.pack("<Q", int(bits, 16)))[0]


def in_int64(value):
    return str(value) if INT64_MIN <= value <= INT64_MAX else "none"


# How many leading arguments of each operation are decimal texts.
VALUE_ARGS = {"str": 1, "add": 2, "sub": 2, "mul": 2, "div": 2, "cmp": 2, "eq": 2, "quantize": 2, "neg": 1,
              "abs": 1, "integral": 1, "normalize": 1, "fixed": 1, "to_double": 1, "to_int64": 1,
              "truncate": 1, "from_double": 0, "from_shortest": 0}


def evaluate(op, args):
    decimal.setcontext(decimal.Context())
    try:
        # Text that is not a decimal at all is an error too.
        d = [Decimal(a) for a in args[:VALUE_ARGS[op]]]
        if op == "str":
            return str(d[0])
        if op == "add":
            return str(d[0] + d[1])
        if op == "sub":
            return str(d[0] - d[1])
        if op == "mul":
            return str(d[0] * d[1])
        if op == "div":
            return str(d[0] / d[1])
        if op == "neg":
            return str(-d[0])
        if op == "abs":
            return str(abs(d[0]))
        if op == "quantize":
            return str(d[0].quantize(d[1], rounding=MODES[args[2]]))
        if op == "integral":
            return str(d[0].to_integral_value(rounding=MODES[args[1]]))
        if op == "normalize":
            return str(d[0].normalize())
        if op == "cmp":
            return str((d[0] > d[1]) - (d[0] < d[1]))
        if op == "eq":
            return "true" if d[0] == d[1] else "false"
        if op == "fixed":
            return format(d[0], (",." if args[2] == "1" else ".") + args[1] + "f")
        if op == "to_double":
            return bits_of(float(d[0]))
        if op in ("to_int64", "truncate"):
            if not d[0].is_finite() or (op == "to_int64" and d[0] != d[0].to_integral_value()):
                return "none"
            # int() of a value near 1E+999999 takes seconds; such values are out of range anyway.
            return "none" if d[0] and d[0].adjusted() > 40 else in_int64(int(d[0]))
        if op == "from_double":
            return str(Decimal(double_of(args[0])))
        if op == "from_shortest":
            return str(Decimal(repr(double_of(args[0]))))
    except decimal.DecimalException:
        return "error"
    raise ValueError("unknown operation " + op)


def evaluate_line(line):
    fields = line.rstrip("\n").split("\t")
    return evaluate(fields[0], fields[1:])


def cases():
    prices = ["187.44", "0.01", "100", "100.00", "1E+2", "-3.50", "0.0001", "12345.6789", "-0"]
    yield from (("str", t) for t in [
        "0", "-0", "0.00", "-0.00", "0E+3", "0E-7", "000123", "1.", ".5", "-.5", "+1", "1e3", "1E+3",
        "1.23E+5", "1.23e-7", "0.000001", "0.0000001", "-0.0000001", "123.456e-10", "1E-6", "1E-7",
        "12345678901234567890123456789012345678901234567890", "1.000000000000000000000000000000000001",
        "  42  ", "\t7\n", "inf", "-Infinity", "INFINITY", "+inf", "nan", "NaN", "-nan", "NAN",
        "1e100000", "1e-100000", "1.5E+0", "1.5E-0", "0.1E+1", "100E-2", "5E-324", "9" * 40,
        "", " ", ".", "+", "-", "e5", "1e", "1e+", "1.2.3", "1e5.0", "--1", "+-1", "1 2", "0x10",
        "infinit", "in", "1,000", "Infinityx", "nanx",
    ])
    pairs = [
        ("1", "1"), ("1.0", "1.00"), ("0.1", "0.2"), ("1E+2", "1"), ("1E+2", "0E-3"), ("0", "-0"),
        ("-0", "-0"), ("-0", "0.00"), ("1", "-1"), ("1.00", "-1"), ("187.44", "-187.440"),
        ("9999999999999999999999999999", "1"), ("9999999999999999999999999999", "0.5"),
        ("9999999999999999999999999999", "0.4"), ("1E+30", "1"), ("1E+100", "1E-100"),
        ("1.5", "1E+40"), ("-1E+40", "1.5"), ("1234567890123456789012345678", "0.5"),
        ("1234567890123456789012345679", "0.5"), ("1234567890123456789012345678", "0.50000000001"),
        ("0", "12345678901234567890123456789012345"), ("0E-50", "1.2345678901234567890123456789"),
        ("0E+50", "123"), ("0.000", "-5E+3"), ("Infinity", "1"), ("-Infinity", "Infinity"),
        ("Infinity", "Infinity"), ("NaN", "1"), ("1", "-NaN"), ("-NaN", "NaN"), ("Infinity", "-0"),
        ("3", "7"), ("2", "3"), ("1", "3"), ("10", "4"), ("1", "8"), ("100", "10"), ("1.00", "0.1"),
        ("1E+2", "1E+4"), ("6", "2.0"), ("6.0", "2"), ("0", "5"), ("0.00", "-5E+3"), ("5", "0"),
        ("0", "0"), ("-5", "-0.0"), ("187.44", "3"), ("2", "1.41421356237309504880168872420969807856967187537694"),
        ("12345678901234567890123456789012345678901234567890", "98765432109876543210"),
        ("0.1", "0.3"), ("-7", "2"), ("1E+999999", "10"), ("9E+999999", "9E+999999"),
        ("1E-999999", "1E-999999"), ("1E-1000000", "3"), ("1E-999990", "1E-20"),
        ("9.999999999999999999999999999E+999999", "1"), ("9.999999999999999999999999999E+999999", "1E+999971"),
        ("1E+999999", "0.1"), ("1E+999999", "1E+999999"), ("-1E+999999", "1E+999999"),
    ]
    for op in ("add", "sub", "mul", "div", "cmp", "eq"):
        yield from ((op, a, b) for a, b in pairs)
    for p in prices:
        for q in prices:
            if p != q:
                yield from ((op, p, q) for op in ("add", "mul", "div"))
    singles = ["0", "-0", "0E+5", "0E-1000030", "1.2345678901234567890123456789012", "-5.5", "Infinity",
               "-Infinity", "NaN", "-NaN", "1E+999999", "12345678901234567890123456789E+999970",
               "100.000", "-0.000", "1E-1000000", "9.99999999999999999999999999999", "120E+3"]
    for op in ("neg", "abs", "normalize"):
        yield from ((op, s) for s in singles)
    values = ["2.5", "3.5", "-2.5", "2.4999", "2.51", "0.125", "0.135", "-0.125", "1.005", "2.675",
              "123.456", "-123.456", "0.001", "-0.001", "0", "-0", "999.995", "1E+3", "1E-40", "-1E-40",
              "9.9999999999999999999999999999", "12345678901234567890123456.7", "Infinity", "NaN"]
    for v in values:
        for mode in MODES:
            for e in ("1", "0.01", "1E+1", "1E-30"):
                yield ("quantize", v, e, mode)
            yield ("integral", v, mode)
    yield from [("quantize", "1", "1E+999999", "half_even"), ("quantize", "1", "1E+1000000", "half_even"),
                ("quantize", "1", "1E-1000026", "half_even"), ("quantize", "1", "1E-1000027", "half_even"),
                ("quantize", "Infinity", "-Infinity", "half_even"), ("quantize", "1", "Infinity", "half_even"),
                ("quantize", "1", "NaN", "half_even"), ("quantize", "0E+5", "1E-3", "half_even"),
                ("quantize", "123456789012345678901234567.89", "0.01", "half_even"),
                ("quantize", "12345678901234567890123456.789", "0.01", "half_even"),
                ("quantize", "9999999999999999999999999999.5", "1", "half_even"),
                ("integral", "123456789012345678901234567890123.5", "half_even"),
                ("integral", "1E+5", "half_even"), ("integral", "-0.5", "half_even"),
                ("integral", "-0.5", "up"), ("integral", "-NaN", "half_even")]
    for v in values + ["1234567.891", "-1234567.891", "1000", "999999.999", "100", "12", "-0.004",
                       "-0.005", "-0.0051", "1E+5", "0E+5", "-0E-9", "1E-100000", "123456789012345678901234567890.125",
                       "-Infinity", "-NaN"]:
        for places in ("0", "2", "4"):
            for grouping in ("0", "1"):
                yield ("fixed", v, places, grouping)
    for v in ["0", "-0", "1", "-1.5", "187.44", "0.1", "1E+400", "-1E+400", "1E-400", "-1E-400", "2E-324",
              "3E-324", "-2E-324", "5E-324", "2.4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818081799618989828234772285886546332835517796989819938739800539093906315035659515570226392290858392449105184435931802849936536152500319370457678249219365623669863658480757001585769269903706311928279558551332927834338409351978015531246597263579574622766465272827220056374006485499977096599470454020828166226237857393450736339007967761930577506740176324673600968951340535537458516661134223766678604162159680461914467291840300530057530849048765391711386591646239524912623653881879636239373280423891018672348497668235089863388587925628302755995657524455507255189313690836254779186948667994968324049705821028513185451396213837722826145437693412532098591327667236328125E-324",
              "1.7976931348623157E+308", "1.7976931348623158E+308", "1.797693134862315807937289714053034150799341327710E+308",
              "1E-310", "9007199254740993", "0.30000000000000004", "Infinity", "-Infinity", "NaN", "-NaN",
              "123456789012345678901234567890E-20", "1E+22", "1E+23", "1E-22", "1E-23"]:
        yield ("to_double", v)
    for v in ["0", "-0", "1.0", "1.5", "-1.5", "1E+2", "9223372036854775807", "9223372036854775808",
              "-9223372036854775808", "-9223372036854775809", "9223372036854775807.000", "1E+18", "1E+19",
              "-0.9", "12345678901234567890123456789012345678901234567890E-40", "1E-100000", "NaN", "Infinity"]:
        yield ("to_int64", v)
        yield ("truncate", v)
    doubles = [187.44, 0.1, 100.0, 5.0, 1e16, 1e15, 123456789012345678.0, 0.0001, 0.00001, 1.5e-05, 0.0,
               -0.0, -2.5, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 1e22, 1e23, 0.3,
               float("inf"), float("-inf"), float("nan"), 9007199254740993.0, 1234.5678, 1e-7, 3.0e-5,
               # Prices as the store reads them back, and values by the ends of few-decimal texts.
               -3.5, 0.01, 12345.6789, 99999.99, 0.000012, 1.2e-17, 123456.7890123, 1125899906842623.0,
               1125899906842624.0, 112589990684262.4, 0.30000000000000004, 187.44000000000003,
               # Products that land a hair from an integer without being one of its texts, and
               # values whose shortest text is long, negative, tiny or huge.
               0.07, 1.005, 2.675, 4.35, 8.675309e-05, -187.44, -0.30000000000000004,
               1.0000000000000002, 0.9999999999999999, 1e-300, -1e300, 4.9406564584124654e-323,
               112589990684262.39, 11258999068426.25, 0.1 + 0.7, 1.1 * 1.1, -5e-324]
    for f in doubles:
        yield ("from_double", bits_of(f))
        yield ("from_shortest", bits_of(f))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--evaluate":
        with open(sys.argv[2], encoding="utf-8") as source, open(sys.argv[3], "w", encoding="utf-8") as out:
            for line in source:
                out.write(evaluate_line(line) + "\n")
        return
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "decimal_cases.tsv")
    with open(target, "w", encoding="utf-8") as out:
        out.write("# Generated by make_decimal_cases.py from python3 %s's decimal; do not edit.\n"
                  % sys.version.split()[0])
        for case in cases():
            escaped = "\t".join(f.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t") for f in case)
            out.write(escaped + "\t" + evaluate(case[0], list(case[1:])) + "\n")


if __name__ == "__main__":
    main()
