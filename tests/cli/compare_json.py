# Compares the records of a table as python3-dbfread reads them with the
# JSON lines `tabulo export --json` wrote for it, value by value in field
# order, and prints one line per difference; nothing when all agree.
#
#   compare_json.py TABLE.DBF ROWS.jsonl [SKIP...]
#
# Live records only, as export gives them. Both sides read texts as latin1
# (the export with --encoding latin1), so that the bytes compare whatever
# the table's code page. SKIP: numbers of fields left out of the comparison
# (counted without _NullFlags). Visual FoxPro's _NullFlags field, which
# python3-dbfread gives as bytes, holds the file's own null bits: the tool
# does not show it.
import datetime
import decimal
import json
import math
import sys

import dbfread


def shown(v):
    """A dbfread value as the tool writes it in JSON."""
    if isinstance(v, datetime.datetime):
        text = v.strftime("%Y-%m-%d %H:%M:%S")
        ms = v.microsecond // 1000
        return text + (".%03d" % ms if ms else "")
    if isinstance(v, datetime.date):
        return v.strftime("%Y-%m-%d")
    if isinstance(v, bytes):
        return v.hex()
    return v


def same(theirs, ours):
    if theirs is None or ours is None:
        return theirs is None and ours is None
    if isinstance(theirs, bool) or isinstance(ours, bool):
        return theirs is ours
    if isinstance(theirs, (int, float, decimal.Decimal)):
        return isinstance(ours, (int, float)) and math.isclose(float(theirs), float(ours), rel_tol=1e-12, abs_tol=1e-12)
    return shown(theirs) == ours


# Records as lists: a dict would fold two fields of one name into one.
table = dbfread.DBF(sys.argv[1], encoding="latin1", load=False, ignore_missing_memofile=True,
                    recfactory=lambda items: [v for k, v in items if k != "_NullFlags"])
skip = {int(a) for a in sys.argv[3:]}
with open(sys.argv[2], encoding="utf-8") as f:
    ours = [json.loads(line, object_pairs_hook=lambda pairs: [v for _, v in pairs]) for line in f if line.strip()]
theirs = list(table.records)
if len(ours) != len(theirs):
    print("records: dbfread %d, tabulo %d" % (len(theirs), len(ours)))
for n, (t, o) in enumerate(zip(theirs, ours), 1):
    if len(t) != len(o):
        print("record %d: dbfread %d fields, tabulo %d" % (n, len(t), len(o)))
        continue
    for i, (a, b) in enumerate(zip(t, o)):
        if i not in skip and not same(a, b):
            print("record %d, field %d: dbfread %r, tabulo %r" % (n, i, shown(a), b))
