"""Index walks read their records a batch at a time (WALK_BATCH, set small
here so that a few records cross several batches): they give what reading
each record on its own gives, in key order both ways, and a change made
through the table, or a lookup that moves the index, while records are read
ahead makes the walk read again from the last record it gave."""

import pytest

import tabulo
from tabulo import _index


@pytest.fixture(params=[3, 512], ids=["batches-of-3", "batches-of-512"])
def batch(request, monkeypatch):
    monkeypatch.setattr(_index, "WALK_BATCH", request.param)
    return request.param


@pytest.fixture
def names(tmp_path):
    path = tmp_path / "NAMES"
    with tabulo.create(path, [("NAME", "C", 8), ("N", "N", 4), ("NOTE", "M")], [("BYNAME", "NAME", "C8")],
                       encoding="ascii") as t:
        t.append_many({"NAME": f"K{(i * 7) % 20:02d}", "N": i, "NOTE": f"note {i}" if i % 3 else None}
                      for i in range(20))
        t.delete(5)
    return path


def walked(records):
    return [(r.recno, dict(r)) for r in records]


def test_a_walk_gives_each_record_as_reading_it_alone_gives_it(names, batch):
    with tabulo.open(names, indexes=("BYNAME",)) as t:
        alone = sorted(((n, dict(t[n])) for n in range(1, 21) if not t[n].deleted), key=lambda p: p[1]["NAME"])
        assert walked(t.index("BYNAME")) == alone
        assert walked(reversed(t.index("BYNAME"))) == alone[::-1]
        assert walked(t.seek("BYNAME", "K1")) == [p for p in alone if p[1]["NAME"] >= "K1"]
        assert all(r.deleted is False for r in t.index("BYNAME"))


def test_changes_through_the_table_during_a_walk_are_seen_by_the_records_after(names, batch):
    with tabulo.open(names, indexes=("BYNAME",), mode="rw") as t:
        order = [r.recno for r in t.index("BYNAME")]
        given, deleted, changed = [], set(), {}
        for r in t.index("BYNAME"):  # nothing but the changes moves the index
            given.append(r.recno)
            if r.recno in changed:
                assert r["N"] == changed[r.recno]  # the value written after it was read ahead
            later = [n for n in order[order.index(r.recno) + 1:] if n not in deleted]
            if not later:
                continue
            if len(given) % 2:
                t.delete(later[0])  # the next one: never given
                deleted.add(later[0])
            else:
                changed[later[0]] = -t[later[0]]["N"] - 100
                t.update(later[0], {"N": changed[later[0]]})
        assert not deleted & set(given) and set(changed) <= set(given) and len(changed) > 2
    with tabulo.open(names, indexes=("BYNAME",)) as t:
        assert [r.recno for r in t.index("BYNAME")] == given


def test_a_record_read_ahead_whose_key_moves_behind_the_walk_is_not_given_again(names, batch):
    with tabulo.open(names, indexes=("BYNAME",), mode="rw") as t:
        walk = t.index("BYNAME")
        given = []
        for r in walk:
            given.append(r["NAME"])
            if r["NAME"] == "K04":
                moved = t.find("BYNAME", "K10")
                t.update(moved.recno, {"NAME": "K00X"})  # behind the place: not met again
                t.update(t.find("BYNAME", "K06").recno, {"NAME": "K99"})  # ahead: met at its new key
        assert "K00X" not in given and "K10" not in given and given[-1] == "K99"
        assert given == sorted(given)


def test_lookups_between_steps_leave_the_walk_in_its_place(names, batch):
    with tabulo.open(names, indexes=("BYNAME",)) as t:
        expected = [r["NAME"] for r in t.index("BYNAME")]
        got = []
        for r in t.index("BYNAME"):
            got.append(r["NAME"])
            assert t.find("BYNAME", "K19")["NAME"] == "K19"  # moves the index to its end
            t[1]
        assert got == expected
