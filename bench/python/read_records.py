#!/usr/bin/python3
"""Reading every record of a table through `for r in table`, against
python3-dbfread on the same table, and the same walk through an index; the
whole table as a pandas DataFrame through `table.to_pandas()`, against
python3-dbfread's records fed to `pandas.DataFrame`.

    TABULO_LIBRARY=build-rel/src/libtabulo.so.1 PYTHONPATH=python \
        /usr/bin/python3 bench/python/read_records.py [N] [DIRECTORY]

Makes (once) a table of N records (default 1,000,000: NAME C20, AMOUNT
N10.2, BORN D, ACTIVE L, with an index on NAME) in DIRECTORY/N (default
/tmp/tabulo-bench-python/N). A first, untimed pass of each reader sums
every value, to show that all read the same data; then the readers take
turns, five times, opening the table and iterating over every record, and
the median, minimum and maximum are printed in seconds. Every reader
converts every field of every record to a Python value (dbfread gives a
float for AMOUNT, tabulo a Decimal); the frames are built whole (tabulo's
with the dtypes string, Float64, datetime64 and boolean, dbfread's as
pandas infers them from its records)."""

import datetime
import decimal
import os
import random
import statistics
import sys
import time

import tabulo

N = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
REPETITIONS = 5
DIRECTORY = os.path.join(sys.argv[2] if len(sys.argv) > 2 else "/tmp/tabulo-bench-python", str(N))
PATH = os.path.join(DIRECTORY, "BENCH")  # the index BYNAME.NDX beside it


def make():
    if os.path.exists(PATH + ".DBF"):
        return
    os.makedirs(DIRECTORY, exist_ok=True)
    rng = random.Random(1)
    start = time.perf_counter()
    with tabulo.create(PATH, [("NAME", "C", 20), ("AMOUNT", "N", 10, 2), ("BORN", "D"), ("ACTIVE", "L")],
                       [("BYNAME", "NAME", "C20")], encoding="ascii") as t:
        for i in range(N):
            t.append({"NAME": f"N{rng.randrange(10**9):09d}-{i}",
                      "AMOUNT": decimal.Decimal(rng.randrange(10**7)).scaleb(-2),
                      "BORN": datetime.date(1950, 1, 1) + datetime.timedelta(days=rng.randrange(20000)),
                      "ACTIVE": rng.random() < 0.5})
    print(f"made {PATH}.DBF: {N} records appended through the package with an index in "
          f"{time.perf_counter() - start:.1f} s", flush=True)


def checksum(records):
    """The count and a sum over every value: the readers must agree."""
    count, total = 0, 0
    for r in records:
        count += 1
        total += len(r["NAME"]) + round(r["AMOUNT"] * 100) + r["BORN"].toordinal() + r["ACTIVE"]
    return count, total


def count(records):
    n = 0
    for r in records:
        n += 1
    return n


READERS = {
    "tabulo: `for r in table` (record order)":
        lambda: tabulo.open(PATH, encoding="ascii"),
    "tabulo: `for r in table.index(\"BYNAME\")` (key order)":
        lambda: tabulo.open(PATH, indexes=("BYNAME",), encoding="ascii"),
    "python3-dbfread: `for r in DBF(path)`":
        lambda: __import__("dbfread").DBF(PATH + ".DBF", encoding="ascii"),
}


def frame_checksum(frame):
    """The count and a sum over every value of a frame, as checksum() sums a record."""
    if "BORN" not in frame:  # dbfread's columns are named alike
        raise KeyError("BORN")
    born = frame["BORN"].map(lambda d: d.toordinal())
    total = (frame["NAME"].str.len().sum() + (frame["AMOUNT"].astype(float) * 100).round().astype("int64").sum()
             + born.sum() + frame["ACTIVE"].astype(bool).sum())
    return len(frame), int(total)


def tabulo_frame():
    with tabulo.open(PATH, encoding="ascii") as t:
        return t.to_pandas()


FRAMES = {
    "tabulo: `table.to_pandas()`": tabulo_frame,
    "python3-dbfread: `pandas.DataFrame(iter(DBF(path)))`":
        lambda: __import__("pandas").DataFrame(iter(__import__("dbfread").DBF(PATH + ".DBF", encoding="ascii"))),
}


def as_dates(frame):
    """BORN as datetime.date whatever the reader's dtype."""
    frame = frame.copy()
    frame["BORN"] = [d.date() if hasattr(d, "date") else d for d in frame["BORN"]]
    return frame


def records_of(name, source):
    return source.index("BYNAME") if "key order" in name else source


def read_all(name, opener, reader):
    source = opener()
    try:
        return reader(records_of(name, source))
    finally:
        if hasattr(source, "close"):
            source.close()


def run(title, entries, first_pass, timed):
    """Each entry once untimed (what it reads, which must agree), then in
    turns, timed; prints the table."""
    results = {}
    for name, entry in entries.items():
        try:
            results[name] = first_pass(name, entry)
        except ImportError:
            print(f"{name}: not installed (apt-get install python3-dbfread python3-pandas)")
    entries = {name: entries[name] for name in results}
    if len(set(results.values())) != 1:
        sys.exit(f"the readers disagree: {results}")
    # The readers take turns, so that a change in the machine's load falls on each alike.
    times = {name: [] for name in entries}
    for _ in range(REPETITIONS):
        for name, entry in entries.items():
            start = time.perf_counter()
            n = timed(name, entry)
            times[name].append(time.perf_counter() - start)
            assert n == N, (name, n)
    print(f"\n{title}: N = {N} records, {REPETITIONS} repetitions in turn (seconds)\n")
    print("| reader | median | min | max | µs a record | dbfread's time ÷ this |")
    print("|---|--:|--:|--:|--:|--:|")
    theirs = [statistics.median(t) for name, t in times.items() if "dbfread" in name]
    for name, t in times.items():
        median = statistics.median(t)
        ratio = f"{theirs[0] / median:.2f}" if theirs else "-"
        print(f"| {name} | {median:.2f} | {min(t):.2f} | {max(t):.2f} | {median / N * 1e6:.2f} | {ratio} |",
              flush=True)


def main():
    make()
    run("Records (open the table and iterate over every record)", READERS,
        lambda name, opener: read_all(name, opener, checksum),
        lambda name, opener: read_all(name, opener, count))
    run("Frames (open the table and build the DataFrame)", FRAMES,
        lambda name, build: frame_checksum(as_dates(build())),
        lambda name, build: len(build()))


if __name__ == "__main__":
    main()
