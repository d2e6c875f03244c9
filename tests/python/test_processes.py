"""Two processes on the same files: record locks bind across them, and a
writer killed before it closes leaves its indexes refused as damaged until
they are rebuilt."""

import os
import signal
import subprocess
import sys
import textwrap

import pytest

import tabulo
from conftest import open_people

HOLDER = textwrap.dedent("""
    import sys, tabulo
    with tabulo.open(sys.argv[1], mode="rw") as t:
        lock = t.lock(2)
        print("locked", flush=True)
        sys.stdin.readline()
        lock.release()
        print("released", flush=True)
        sys.stdin.readline()
""")

KILLED_WRITER = textwrap.dedent("""
    import os, signal, sys, tabulo
    t = tabulo.open(sys.argv[1], indexes=("ID", "NAME"), mode="rw", encoding="cp850")
    for i in range(300):  # enough to split blocks, which reach the disk at once
        t.append({"ID": "Q%03d" % i, "LAST": "Killed"})
    os.kill(os.getpid(), signal.SIGKILL)
""")


def start(script, *args):
    return subprocess.Popen([sys.executable, "-c", script, *map(str, args)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, env=os.environ)


def test_a_lock_held_by_another_process_is_refused_until_released(people):
    holder = start(HOLDER, people)
    try:
        assert holder.stdout.readline() == "locked\n"
        with open_people(people) as t:
            with pytest.raises(tabulo.Locked, match="record 2"):
                t.lock(2)
            with t.lock(3):
                pass
            holder.stdin.write("\n")
            holder.stdin.flush()
            assert holder.stdout.readline() == "released\n"
            with t.lock(2) as record:
                assert record["ID"] == "P002"
        holder.stdin.write("\n")
        holder.stdin.flush()
        assert holder.wait(timeout=60) == 0
    finally:
        holder.kill()


def test_indexes_of_a_killed_writer_are_refused_until_rebuilt(people):
    writer = start(KILLED_WRITER, people)
    writer.communicate(timeout=60)
    assert writer.returncode == -signal.SIGKILL
    with pytest.raises(tabulo.Damaged) as e:
        tabulo.open(people, indexes=("ID",))
    assert e.value.code == -93 and e.value.module == "NLEFTOPEN"
    with tabulo.open(people) as t:
        # The table itself opens. A shared writer writes its count through
        # with each append: the header counts the appends that ended, each
        # record whole and in order after the four closed before.
        ids = [r["ID"] for r in t]
        assert 4 <= len(ids) <= 304
        assert ids == ["P001", "P002", "P003", "P004"] + ["Q%03d" % i for i in range(len(ids) - 4)]
    tabulo.create_index(people, "ID", "ID", "C4U")
    tabulo.create_index(people, "NAME", "LAST+FIRST", "C22")
    with open_people(people, "r") as t:
        assert [r["ID"] for r in t.index("ID")] == ids  # every record counted, in key order
        assert t.find("NAME", ("Smith", "Bob"))["ID"] == "P003"


def test_a_transaction_is_seen_whole_or_not_at_all(people):
    with open_people(people) as t, open_people(people, "r") as other:
        other.set_timeout(0)
        with pytest.raises(RuntimeError):
            with t.transaction():
                t.append({"ID": "T001", "LAST": "Rolled"})
                with pytest.raises(tabulo.Busy):
                    len(other)  # others wait for the commit
                raise RuntimeError("changed my mind")
        assert len(t) == 4 and len(other) == 4
        with t.transaction():
            t.append({"ID": "T002", "LAST": "Kept"})
            t.append({"ID": "T003", "LAST": "Kept"})
        assert len(other) == 6
        assert [r["ID"] for r in other.index("ID")][-2:] == ["T002", "T003"]
        with pytest.raises(tabulo.DuplicateKey):
            with t.transaction():
                t.append({"ID": "T004", "LAST": "Lost"})
                t.append({"ID": "T002", "LAST": "Twice"})
        assert len(other) == 6  # the whole transaction went, T004 too


def test_two_processes_appending_through_shared_handles_lose_nothing(people):
    script = textwrap.dedent("""
        import sys, tabulo
        with tabulo.open(sys.argv[1], indexes=("ID",), mode="rw", encoding="cp850") as t:
            for i in range(300):
                if i % 50 == 0 and sys.argv[2] == "B":
                    with t.transaction():
                        for j in range(10):
                            t.append({"ID": "%s%03d" % (sys.argv[2], i + j), "LAST": "Two"})
                elif sys.argv[2] == "A" or i % 50 >= 10:
                    t.append({"ID": "%s%03d" % (sys.argv[2], i), "LAST": "Two"})
    """)
    writers = [start(script, people, name) for name in ("A", "B")]
    for w in writers:
        w.communicate(timeout=60)
        assert w.returncode == 0
    with open_people(people, "r") as t:
        ids = [r["ID"] for r in t.index("ID")]
        assert len(t) == 604
        assert ids == sorted(["P001", "P002", "P003", "P004"] + ["%s%03d" % (n, i) for n in "AB" for i in range(300)])


def test_the_numbers_appends_give_are_their_records_while_another_process_appends(people):
    # Each writer appends single rows and batches of rows, and prints the
    # numbers it was given; each number must be a record holding its row.
    script = textwrap.dedent("""
        import sys, tabulo
        name = sys.argv[2]
        with tabulo.open(sys.argv[1], mode="rw", encoding="cp850") as t:
            for round in range(6):
                given = list(t.append_many({"ID": "%s%d%02d" % (name, round, i), "LAST": "Many"} for i in range(40)))
                given.append(t.append({"ID": "%s%d99" % (name, round), "LAST": "One"}))
                print(" ".join(map(str, given)), flush=True)
    """)
    writers = [start(script, people, name) for name in ("A", "B")]
    given = {}
    for name, w in zip("AB", writers):
        out, _ = w.communicate(timeout=120)
        assert w.returncode == 0
        given[name] = [int(n) for n in out.split()]
    with open_people(people, "r") as t:
        for name, numbers in given.items():
            ids = [t[n]["ID"] for n in numbers]
            assert ids == ["%s%d%02d" % (name, r, i) for r in range(6) for i in list(range(40)) + [99]]
        assert len(t) == 4 + 2 * 6 * 41
