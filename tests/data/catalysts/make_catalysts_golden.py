#!/usr/bin/env python3
"""Writes catalysts_escapes_and_retention.json: the exact bytes the catalyst event file must hold
for the three events the store test builds (json.dumps is the oracle for the layout)."""
import json
import pathlib

events = [
    {
        "event_id": "21dd222a240c2ba9e017716d7d3ca907a53eb7c3bb48774e3027b3c0e0a4b13e",
        "source": "Nasdaq Trader",
        "source_url": "https://www.nasdaqtrader.com/trader.aspx?id=TradeHalts",
        "published_at": "2026-12-14T14:30:00.000123+00:00",
        "received_at": "2026-12-14T14:31:00+00:00",
        "title": "HALTED \u2014 ACME",
        "summary": "News pending \u2014 10:05",
        "body": None,
        "company_names": [],
        "symbols": ["ACME"],
        "sectors": [],
        "category": "halt",
        "relevance": "HIGH",
        "urgency": "critical",
        "direction": "unclear",
        "retention": "summary_allowed",
        "metadata": {"official_status": "HALTED"},
    },
    {
        "event_id": "e2",
        "source": "White House",
        "source_url": "https://www.whitehouse.gov/briefing-room/",
        "published_at": "2026-12-14T15:00:00+00:00",
        "received_at": "2026-12-14T15:00:01+00:00",
        "title": "Launch \U0001F680 caf\u00e9 \"quoted\" \\ back",
        "summary": "Full text summary",
        "body": "Body line one\nline two\ttabbed",
        "company_names": ["Acme Corp", "Zeta \u00c9tudes"],
        "symbols": ["ACME", "ZZZ"],
        "sectors": ["Energy"],
        "category": "government_policy",
        "relevance": "MEDIUM",
        "urgency": "high",
        "direction": "potentially positive",
        "retention": "full_text_allowed",
        "metadata": {"zeta": "last", "Alpha": "upper", "alpha": "lower", "\u00e9": "accent"},
    },
    {
        "event_id": "e3",
        "source": "SEC",
        "source_url": "https://www.sec.gov/Archives/edgar/data/320193/000032019326000001/",
        "published_at": "2026-12-14T00:00:00+00:00",
        "received_at": "2026-12-14T16:00:00+00:00",
        "title": "Apple Inc. filed 4",
        # a metadata-only event that somehow carries a summary and a body: both written as null
        "summary": None,
        "body": None,
        "company_names": [],
        "symbols": [],
        "sectors": [],
        "category": "other",
        "relevance": "LOW",
        "urgency": "normal",
        "direction": "unclear",
        "retention": "metadata_only",
        "metadata": {},
    },
]

text = json.dumps(events, indent=2, sort_keys=True, ensure_ascii=True)
pathlib.Path(__file__).with_name("catalysts_escapes_and_retention.json").write_bytes(text.encode("ascii"))
