# Compares every value of a table as python3-dbfread reads it with the rows
# an SQL database holds for it, matched by the column KEY (unique), and
# prints one line per difference; nothing when all agree.
#
#   compare_sql.py TABLE.DBF KEY sqlite DATABASE SQLTABLE   an SQLite database
#   compare_sql.py TABLE.DBF KEY json ROWS.json             rows as JSON (PostgreSQL's json_agg)
#
# Live records only, unless the rows have a _deleted column. Texts and dates
# compare as texts, numbers as numbers, logicals as truth values; a memo
# field with no memo is None in both.
# DBF_ENCODING names the table's code page (default latin1).
import json
import math
import os
import sqlite3
import sys

import dbfread


def sql_rows(kind, args):
    if kind == "sqlite":
        db = sqlite3.connect(args[0])
        db.row_factory = sqlite3.Row
        return [dict(r) for r in db.execute('SELECT * FROM "%s"' % args[1])]
    with open(args[0], encoding="utf-8") as f:
        return json.load(f) or []


def same(field, ours, theirs):
    kind = field.type
    if ours is None or theirs is None:
        return ours is None and theirs is None
    if kind == "N":
        return math.isclose(float(ours), float(theirs), rel_tol=0, abs_tol=1e-9)
    if kind == "D":
        return ours.isoformat() == str(theirs)
    if kind == "L":
        return bool(ours) == bool(theirs)
    return ours == theirs


def main():
    table, key, kind = sys.argv[1], sys.argv[2], sys.argv[3]
    dbf = dbfread.DBF(table, encoding=os.environ.get("DBF_ENCODING", "latin1"), load=True)
    rows = sql_rows(kind, sys.argv[4:])
    with_deleted = bool(rows) and "_deleted" in rows[0]
    records = [(r, False) for r in dbf.records] + ([(r, True) for r in dbf.deleted] if with_deleted else [])
    by_key = {row[key]: row for row in rows}
    if len(by_key) != len(rows):
        print("the rows' %s values are not unique" % key)
    if len(rows) != len(records):
        print("%d rows, %d records" % (len(rows), len(records)))
    for record, deleted in records:
        row = by_key.get(record[key])
        if row is None:
            print("no row for %s %r" % (key, record[key]))
            continue
        if with_deleted and bool(row["_deleted"]) != deleted:
            print("%r: _deleted is %r" % (record[key], row["_deleted"]))
        for field in dbf.fields:
            if not same(field, record[field.name], row.get(field.name)):
                print("%r: %s: dbfread %r, SQL %r" % (record[key], field.name, record[field.name], row.get(field.name)))


main()
