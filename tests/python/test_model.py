"""Random appends, updates, deletes and undeletes checked against a dict:
after every few steps the records in record order, each index walked both
ways, lookups, and a walk that looks up and changes records as it goes.
TABULO_SEED replays one seed."""

import collections
import decimal
import os
import random

import pytest

import tabulo

FIELDS = [("ID", "C", 5), ("NAME", "C", 3), ("AMT", "N", 7, 2)]
INDEXES = [("ID", "ID", "C5U"), ("NAME", "NAME", "C3"), ("AMT", "AMT", "N")]
TAGS = ("ID", "NAME", "AMT")
SEEDS = [int(os.environ["TABULO_SEED"])] if os.environ.get("TABULO_SEED") else [1, 2, 3]


class Model:
    def __init__(self, rng):
        self.rng = rng
        self.records = {}   # recno -> field values
        self.deleted = set()

    def values(self, some=False):
        r = self.rng
        v = {"ID": f"I{r.randrange(400):03d}", "NAME": r.choice(["Ann", "Bob", "Cy", "Dee", "Ed"]),
             "AMT": decimal.Decimal(r.randrange(-99999, 999999)).scaleb(-2)}
        return {k: x for k, x in v.items() if r.random() < 0.5} if some else v

    def holder(self, key, exclude=None):
        return next((n for n, v in self.records.items() if v["ID"] == key and n != exclude), None)

    def live(self):
        return {n: v for n, v in self.records.items() if n not in self.deleted}


def step(t, m):
    r = m.rng
    op = r.choice(["append"] * 4 + ["update"] * 3 + ["delete", "undelete", "find"])
    recno = r.randrange(1, len(m.records) + 1) if m.records else None
    if op == "append" or recno is None:
        v = m.values()
        if m.holder(v["ID"]) is not None:
            with pytest.raises(tabulo.DuplicateKey):
                t.append(v)
        else:
            assert t.append(v) == len(m.records) + 1
            m.records[len(m.records) + 1] = v
    elif op == "update":
        v = m.values(some=True)
        if recno in m.deleted:
            with pytest.raises(tabulo.Error, match="deleted"):
                t.update(recno, v)
        elif "ID" in v and m.holder(v["ID"], exclude=recno) is not None:
            with pytest.raises(tabulo.DuplicateKey):
                t.update(recno, v)
        else:
            t.update(recno, v)
            m.records[recno] = dict(m.records[recno], **v)
    elif op == "delete":
        t.delete(recno)
        m.deleted.add(recno)
    elif op == "undelete":
        t.undelete(recno)
        m.deleted.discard(recno)
    else:
        key = m.values()["ID"]
        found = t.find("ID", key)
        live = [n for n, v in m.live().items() if v["ID"] == key]
        assert (found and found.recno) == (live[0] if live else None)


def order_key(tag, values):
    if tag == "AMT":
        return float(values["AMT"])  # numbers in value order
    return values[tag].encode().ljust(5 if tag == "ID" else 3)


def check_walks(t, m):
    live = m.live()
    for tag in TAGS:
        forward = [(r.recno, dict(r)) for r in t.index(tag)]
        keys = [order_key(tag, v) for _, v in forward]
        assert keys == sorted(keys), tag
        assert sorted(n for n, _ in forward) == sorted(live), tag
        assert all(live[n] == v for n, v in forward), tag
        assert [r.recno for r in reversed(t.index(tag))] == [n for n, _ in forward][::-1], tag
    for n, v in live.items():
        assert t.find("ID", v["ID"]).recno == n
        found = t.find("AMT", v["AMT"])  # negative amounts: found by a walk
        assert found["AMT"] == v["AMT"] and not found.deleted


def check_all(t, m):
    assert [(r.recno, r.deleted, dict(r)) for r in t.records(deleted=True)] == \
        [(n, n in m.deleted, v) for n, v in sorted(m.records.items())]
    live = [(n, v) for n, v in sorted(m.records.items()) if n not in m.deleted]
    assert [(r.recno, dict(r)) for r in t] == live and len(t) == len(live)
    assert [(r["ID"], r["_deleted"]) for r in t.to_records(deleted=True)] == \
        [(v["ID"], n in m.deleted) for n, v in sorted(m.records.items())]
    check_walks(t, m)


def busy_walk(t, m, tag):
    """Walks an index while looking up, updating and deleting records."""
    r = m.rng
    given = []
    for rec in (reversed(t.index(tag)) if r.random() < 0.5 else t.index(tag)):
        given.append(rec.recno)
        t.find(r.choice(TAGS[:2]), m.values()["ID"] if r.random() < 0.5 else "Bob")
        if r.random() < 0.3 and rec.recno not in m.deleted and tag != "AMT":
            amt = m.values()["AMT"]
            t.update(rec.recno, {"AMT": amt})
            m.records[rec.recno]["AMT"] = amt
        if r.random() < 0.1:
            t.delete(rec.recno)
            m.deleted.add(rec.recno)
    assert len(set(given)) == len(given)  # none twice
    assert set(given) >= set(m.live())    # none left out


@pytest.mark.parametrize("seed", SEEDS)
def test_random_changes_agree_with_a_dict(tmp_path, seed):
    m = Model(random.Random(seed))
    path = tmp_path / "MODEL"
    with tabulo.create(path, FIELDS, INDEXES, encoding="ascii") as t:
        for i in range(1, 801):
            step(t, m)
            if i % 100 == 0:
                check_all(t, m)
                busy_walk(t, m, m.rng.choice(TAGS))
        check_all(t, m)
    with tabulo.open(path, indexes=TAGS, encoding="ascii") as t:
        check_all(t, m)
    assert collections.Counter(v["ID"] for v in m.records.values()).most_common(1)[0][1] == 1
