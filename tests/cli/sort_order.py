#!/usr/bin/env python3
"""sort_order.py ROWS.jsonl FIELD REVERSE

The record numbers of list --json's lines (record order) in the order of
FIELD's values: nulls first, numbers and logicals by value, texts by their
bytes, ties in record order; REVERSE 1 turns the whole order round. One
number a line."""
import json
import sys


def key(value):
    if value is None:
        return (0, 0, b"")
    if isinstance(value, (bool, int, float)):
        return (1, float(value), b"")
    return (1, 0, value.encode("utf-8"))


rows = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8") if line.strip()]
order = sorted(rows, key=lambda r: key(r[sys.argv[2]]))
if sys.argv[3] == "1":
    order.reverse()
for r in order:
    print(r["_record"])
