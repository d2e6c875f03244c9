#!/usr/bin/python3
"""Appending N rows to a table with an index through `append_many()`,
against Python's sqlite3 `executemany` into a table with the same index in
one transaction.

    TABULO_LIBRARY=build-rel/src/libtabulo.so.1 PYTHONPATH=python \
        /usr/bin/python3 bench/python/append_records.py [N] [DIRECTORY]

The rows (NAME C20, AMOUNT N10.2, BORN D, ACTIVE L, indexed on NAME) are
made once, before the timing; each writer then makes its file anew and
appends them, the writers taking turns three times; the median, minimum
and maximum are printed in seconds, each including the close (tabulo) or
the commit (sqlite3) that puts the rows on the disk."""

import datetime
import decimal
import os
import random
import sqlite3
import statistics
import sys
import time

import tabulo

N = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
REPETITIONS = 3
DIRECTORY = os.path.join(sys.argv[2] if len(sys.argv) > 2 else "/tmp/tabulo-bench-python-append", str(N))
FIELDS = [("NAME", "C", 20), ("AMOUNT", "N", 10, 2), ("BORN", "D"), ("ACTIVE", "L")]


def rows():
    rng = random.Random(1)
    return [{"NAME": f"N{rng.randrange(10**9):09d}-{i}",
             "AMOUNT": decimal.Decimal(rng.randrange(10**7)).scaleb(-2),
             "BORN": datetime.date(1950, 1, 1) + datetime.timedelta(days=rng.randrange(20000)),
             "ACTIVE": rng.random() < 0.5} for i in range(N)]


def clear(*names):
    for name in names:
        if os.path.exists(name):
            os.remove(name)


def with_tabulo(data):
    path = os.path.join(DIRECTORY, "APPEND")
    clear(path + ".DBF", os.path.join(DIRECTORY, "BYNAME.NDX"))
    tabulo.create(path, FIELDS, [("BYNAME", "NAME", "C20")], encoding="ascii").close()
    with tabulo.open(path, indexes=("BYNAME",), mode="rw", exclusive=True) as t:
        numbers = t.append_many(data)
    return len(numbers)


def with_sqlite(data):
    path = os.path.join(DIRECTORY, "append.sqlite")
    clear(path)
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE t (NAME TEXT, AMOUNT NUMERIC, BORN DATE, ACTIVE BOOLEAN)")
    db.execute("CREATE INDEX byname ON t (NAME)")
    with db:  # one transaction
        db.executemany("INSERT INTO t VALUES (?, ?, ?, ?)",
                       ((r["NAME"], str(r["AMOUNT"]), r["BORN"].isoformat(), r["ACTIVE"]) for r in data))
    n = db.execute("SELECT count(*) FROM t").fetchone()[0]
    db.close()
    return n


WRITERS = {"tabulo: `append_many()` (exclusive=True)": with_tabulo,
           "sqlite3: `executemany` in one transaction": with_sqlite}


def main():
    os.makedirs(DIRECTORY, exist_ok=True)
    data = rows()
    times = {name: [] for name in WRITERS}
    for _ in range(REPETITIONS):
        for name, write in WRITERS.items():
            start = time.perf_counter()
            n = write(data)
            times[name].append(time.perf_counter() - start)
            assert n == N, (name, n)
    print(f"\nN = {N} rows with an index, {REPETITIONS} repetitions in turn (seconds)\n")
    print("| writer | median | min | max | µs a row | sqlite3's time ÷ this |")
    print("|---|--:|--:|--:|--:|--:|")
    theirs = statistics.median(times["sqlite3: `executemany` in one transaction"])
    for name, t in times.items():
        median = statistics.median(t)
        print(f"| {name} | {median:.2f} | {min(t):.2f} | {max(t):.2f} | {median / N * 1e6:.2f} | "
              f"{theirs / median:.2f} |")


if __name__ == "__main__":
    main()
