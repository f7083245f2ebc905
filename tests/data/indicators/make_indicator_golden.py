#!/usr/bin/env python3
"""Expected intraday indicators for random candle sets, computed with python3's decimal module in
its default context (28 digits, ROUND_HALF_EVEN), straight from the formulas over whole lists.

  make_indicator_golden.py     rewrites indicator_golden.tsv beside this script

Each case is a block of tab-separated lines:
  case     <name>  <previous close>
  candle   <start, unix seconds>  <interval seconds>  <open>  <high>  <low>  <close>  <volume>
  expect   <field>  <text> [<text>]      (a range gives high then low; "none" when absent)
  error    <message>                     (instead of the expect lines)
  end
"""
import os
import random
from datetime import datetime, timezone, time
from decimal import Decimal
from zoneinfo import ZoneInfo

NEW_YORK = ZoneInfo("America/New_York")


class QualityError(Exception):
    pass


def ema(values, period):
    if not values:
        raise QualityError("EMA requires values.")
    alpha = Decimal(2) / Decimal(period + 1)
    out = values[0]
    for v in values[1:]:
        out = v * alpha + out * (Decimal(1) - alpha)
    return out


def ema_series(values, period):
    alpha = Decimal(2) / Decimal(period + 1)
    out = [values[0]]
    for v in values[1:]:
        out.append(v * alpha + out[-1] * (Decimal(1) - alpha))
    return out


def ny_time_of_day(start):
    return datetime.fromtimestamp(start, timezone.utc).astimezone(NEW_YORK).time()


def first_max(values):
    return max(values)  # max keeps the first of equal values


def first_min(values):
    return min(values)


def indicators(candles, previous_close):
    if not candles:
        raise QualityError("At least one candle is required.")
    total_volume = sum(c["volume"] for c in candles)
    if total_volume <= 0:
        raise QualityError("Positive volume is required for VWAP.")
    vwap = sum((c["high"] + c["low"] + c["close"]) / 3 * c["volume"] for c in candles) / total_volume
    closes = [c["close"] for c in candles]
    ema9 = ema(closes, 9)
    ema20 = ema(closes, 20)
    e12 = ema_series(closes, 12)
    e26 = ema_series(closes, 26)
    macd_line = [a - b for a, b in zip(e12, e26)]
    macd = macd_line[-1]
    signal = ema(macd_line, 9)
    if len(closes) < 2:
        rsi = Decimal(50)
    else:
        changes = [b - a for a, b in zip(closes, closes[1:])][-14:]
        gain = sum((ch for ch in changes if ch > 0), Decimal(0)) / len(changes)
        loss = sum((-ch for ch in changes if ch < 0), Decimal(0)) / len(changes)
        if loss == 0:
            rsi = Decimal(100) if gain > 0 else Decimal(50)
        else:
            rsi = Decimal(100) - Decimal(100) / (Decimal(1) + gain / loss)
    ranges = []
    for i, c in enumerate(candles):
        prev = candles[i - 1]["close"] if i else c["close"]
        ranges.append(max(c["high"] - c["low"], abs(c["high"] - prev), abs(c["low"] - prev)))
    ranges = ranges[-14:]
    atr = sum(ranges) / len(ranges)
    if len(candles) > 1:
        before = [c["volume"] for c in candles[:-1]]
        mean = sum(before) / len(before)
        rvol = Decimal(0) if mean == 0 else candles[-1]["volume"] / mean
    else:
        rvol = Decimal(1)
    gap = Decimal(0) if previous_close == 0 else (candles[0]["open"] - previous_close) / previous_close * 100
    day_high = first_max([c["high"] for c in candles])
    day_low = first_min([c["low"] for c in candles])
    pre = [c for c in candles if time(4, 0) <= ny_time_of_day(c["start"]) < time(9, 30)]
    regular = [c for c in candles if ny_time_of_day(c["start"]) >= time(9, 30)]
    ranges_out = {}
    for name, seconds in (("opening_range_1m", 60), ("opening_range_5m", 300), ("opening_range_15m", 900)):
        if not regular:
            ranges_out[name] = None
            continue
        first = regular[0]["start"]
        chosen = [c for c in regular if c["start"] - first < seconds]
        ranges_out[name] = (first_max([c["high"] for c in chosen]), first_min([c["low"] for c in chosen]))
    latest = closes[-1]
    out = [
        ("vwap", vwap), ("ema9", ema9), ("ema20", ema20), ("rsi", rsi), ("macd", macd),
        ("macd_signal", signal), ("atr", atr), ("rvol", rvol), ("volume_spike", rvol >= 2),
        ("gap_percent", gap), ("day_high", day_high), ("day_low", day_low),
        ("premarket_high", first_max([c["high"] for c in pre]) if pre else None),
        ("premarket_low", first_min([c["low"] for c in pre]) if pre else None),
    ]
    out += [(k, ranges_out[k]) for k in ("opening_range_1m", "opening_range_5m", "opening_range_15m")]
    out += [("distance_from_vwap", latest - vwap), ("distance_from_day_high", latest - day_high),
            ("distance_from_day_low", latest - day_low)]
    return out


def text(value):
    if value is None:
        return ["none"]
    if isinstance(value, bool):
        return ["true" if value else "false"]
    if isinstance(value, tuple):
        return [str(value[0]), str(value[1])]
    return [str(value)]


def price(rng, base, places):
    step = Decimal(1).scaleb(-places)
    return (base + Decimal(rng.randint(-400, 400)) * step).quantize(step)


def random_case(rng, index):
    # Session starts in New York winter and summer time, some before 04:00 and some pre-market.
    day = rng.choice(["2026-01-15", "2026-07-15", "2026-03-09", "2026-11-02"])
    clock = rng.choice(["03:50", "04:00", "09:20", "09:29", "09:30", "15:55"])
    local = datetime.fromisoformat(f"{day}T{clock}:00").replace(tzinfo=NEW_YORK)
    start = int(local.timestamp())
    interval = rng.choice([1, 5, 60, 60, 300])
    count = rng.choice([1, 2, 3, 14, 15, 16, 27, 40, 90])
    places = rng.choice([2, 2, 3, 4])
    base = Decimal(rng.randint(5, 500))
    candles = []
    for _ in range(count):
        o, c = price(rng, base, places), price(rng, base, places)
        h = max(o, c) + Decimal(rng.randint(0, 50)).scaleb(-places)
        lo = min(o, c) - Decimal(rng.randint(0, 50)).scaleb(-places)
        volume = Decimal(rng.choice([0, 1, 100, rng.randint(1, 100000)]))
        candles.append({"start": start, "interval": interval, "open": o, "high": h, "low": lo, "close": c,
                        "volume": volume})
        start += interval * rng.choice([1, 1, 1, 2, 7])
    if rng.random() < 0.05:
        for c in candles:
            c["volume"] = Decimal(0)
    previous = Decimal(0) if rng.random() < 0.1 else price(rng, base, 2)
    return f"random_{index:03d}", candles, previous


def main():
    rng = random.Random(20261216)
    lines = []
    for index in range(150):
        name, candles, previous = random_case(rng, index)
        lines.append("\t".join(["case", name, str(previous)]))
        for c in candles:
            lines.append("\t".join(["candle", str(c["start"]), str(c["interval"])] +
                                   [str(c[k]) for k in ("open", "high", "low", "close", "volume")]))
        try:
            for field, value in indicators(candles, previous):
                lines.append("\t".join(["expect", field] + text(value)))
        except QualityError as error:
            lines.append("\t".join(["error", str(error)]))
        lines.append("end")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "indicator_golden.tsv")
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
