"""The operations of a table: reading in record order, by number and
through each index (forwards, backwards, from a key), lookups, appends,
updates, deletes with every index in step, unique refusals, read-only
tables, locks between handles, errors, and the whole table at once."""

import datetime
import pathlib
import decimal
import json
import pickle
import struct

import pytest

import tabulo
from conftest import PEOPLE, need, open_people


def ids(records):
    return [r["ID"] for r in records]


def test_records_in_record_order_by_number_and_their_count(people):
    with open_people(people, "r") as t:
        assert len(t) == 4
        assert [dict(r) for r in t] == PEOPLE[:2] + [dict(PEOPLE[2], FIRST="Bob")] + PEOPLE[3:]
        assert [r.recno for r in t] == [1, 2, 3, 4]
        assert t[3]["NOTES"] == "x" * 5000 and t[3].recno == 3
        for recno in (0, 5):
            with pytest.raises(tabulo.NotFound, match=f"no record {recno}"):
                t[recno]
        with pytest.raises(TypeError):
            t["P001"]
    with open_people(people) as t:  # numbers past 32 bits are not taken modulo 2**32
        for recno in (2**32 + 1, -(2**32) + 2, 2**31):
            for call in (t.__getitem__, t.delete, t.lock, lambda n: t.update(n, {"LAST": "X"})):
                with pytest.raises(tabulo.NotFound, match=f"no record {recno}"):
                    call(recno)
        assert [(r["LAST"], r.deleted) for r in t][:2] == [("Smith", False), ("Brown", False)]


def test_records_are_read_only_dicts(people):
    with open_people(people, "r") as t:
        r = t[1]
    for change in (lambda: r.__setitem__("ID", "X"), lambda: r.update(ID="X"), lambda: r.pop("ID"),
                   r.clear):
        with pytest.raises(TypeError, match="read-only"):
            change()
    assert r["ID"] == "P001" and isinstance(r, dict) and json.loads(json.dumps(r, default=str))["ID"] == "P001"
    copy = pickle.loads(pickle.dumps(r))
    assert copy == r and (copy.recno, copy.deleted) == (1, False)


def test_each_index_walks_its_key_order_both_ways(people):
    with open_people(people, "r") as t:
        assert ids(t.index("ID")) == ["P001", "P002", "P003", "P004"]
        assert ids(t.index("NAME")) == ["P002", "P004", "P001", "P003"]  # LAST+FIRST
        assert ids(reversed(t.index("NAME"))) == ["P003", "P001", "P004", "P002"]
        born = ids(t.index("BORN"))
        assert sorted(born) == ["P001", "P002", "P003", "P004"]
        assert ids(reversed(t.index("BORN"))) == born[::-1]
        assert t.indexes == ("ID", "NAME", "BORN")
        assert t.index("ID").unique and not t.index("NAME").unique and t.index("BORN").numeric


@pytest.mark.parametrize("tag,key,found", [
    ("ID", "P003", "P003"), ("ID", "P00", None), ("ID", "P009", None), ("ID", "P0031", None),
    ("NAME", ("Smith", "Bob"), "P003"), ("NAME", ("Smith", "B"), None),
    ("NAME", "Costa     ", None),  # the key holds FIRST too
    ("BORN", datetime.date(1970, 1, 1), "P004"), ("BORN", "1995-07-30", "P002"),
    ("BORN", datetime.date(1970, 1, 2), None),
])
def test_find_is_exact(people, tag, key, found):
    with open_people(people, "r") as t:
        r = t.find(tag, key)
        assert (r and r["ID"]) == found


@pytest.mark.parametrize("key,expected", [
    ("Sm", ["P001", "P003"]), ("Smith", ["P001", "P003"]), (("Smith", "B"), ["P003"]),
    ("C", ["P004", "P001", "P003"]), ("", ["P002", "P004", "P001", "P003"]), ("T", []),
])
def test_seek_reads_on_from_the_next_key(people, key, expected):
    with open_people(people, "r") as t:
        assert ids(t.seek("NAME", key)) == expected
        assert ids(t.index("NAME").seek(key)) == expected


def test_a_text_key_of_a_numeric_index_must_be_a_number_or_a_date(tmp_path, people):
    # As the tool refuses them: a text that is no number (or no day of the
    # calendar) names no key, rather than finding the record of key 0.
    with tabulo.create(tmp_path / "T", [("AMT", "N", 8, 2)], [("AMT", "AMT", "N")]) as t:
        t.append({"AMT": decimal.Decimal("0")})
        t.append({"AMT": decimal.Decimal("12.34")})
        assert t.find("AMT", "12.34").recno == 2 and t.find("AMT", " 12.34 ").recno == 2
        assert t.find("AMT", "0").recno == 1 and t.find("AMT", "1.5e1") is None
        for key in ("abc", "", "12.34abc", "0x10", "1,5"):
            with pytest.raises(tabulo.BadValue, match="is not a number"):
                t.find("AMT", key)
            with pytest.raises(tabulo.BadValue, match="is not a number"):
                t.seek("AMT", key)
    with open_people(people, "r") as t:
        assert t.find("BORN", "19950730")["ID"] == "P002"
        for key in ("2024-13-01", "abcdefgh", "", "1995-02-29"):
            with pytest.raises(tabulo.BadValue, match="is not a date"):
                t.find("BORN", key)


def test_numeric_keys_of_every_length_are_found(tmp_path):
    # Numbers of every length, negative ones too, are found; the index walks
    # in value order.
    amounts = ["1234567.89", "-1234567.89", "99999999.99", "12345678.00", "5.00", "0.00"]
    with tabulo.create(tmp_path / "T", [("AMT", "N", 12, 2), ("NOTE", "C", 3)],
                       [("AMT", "AMT", "N")]) as t:
        for a in amounts:
            t.append({"AMT": decimal.Decimal(a)})
        for n, a in enumerate(amounts, 1):
            assert t.find("AMT", decimal.Decimal(a)).recno == n, a
        assert t.find("AMT", decimal.Decimal("-0")).recno == 6
        assert t.find("AMT", 1e308) is None
        walked = [r.recno for r in t.index("AMT")]
        assert walked == sorted(range(1, 7), key=lambda n: float(amounts[n - 1]))
        assert [r.recno for r in t.seek("AMT", 10**7)] == [4, 3]  # 12345678.00, 99999999.99
        assert [r.recno for r in t.seek("AMT", 10**20)] == []
        changed = []
        for r in t.index("AMT"):  # each step finds its place again from the key
            changed.append(r.recno)
            t.update(r.recno, {"NOTE": "x"})
        assert changed == walked
        for key in (float("nan"), float("inf"), decimal.Decimal("sNaN")):
            with pytest.raises(tabulo.BadValue, match="not a finite number"):
                t.find("AMT", key)


def test_append_update_delete_undelete_keep_every_index_in_step(people):
    with open_people(people) as t:
        n = t.append({"ID": "P005", "LAST": "Adams", "BORN": datetime.date(2000, 1, 1)})
        assert n == 5 and len(t) == 5
        assert ids(t.index("NAME"))[0] == "P005" and t.find("BORN", datetime.date(2000, 1, 1)).recno == 5
        t.update(1, {"ID": "P010", "LAST": "Zhou", "SALARY": 1})
        assert t.find("ID", "P001") is None and t.find("ID", "P010").recno == 1
        assert ids(t.index("NAME"))[-1] == "P010" and t[1]["SALARY"] == decimal.Decimal("1.00")
        t.delete(2)
        t.delete(2)  # already deleted: nothing more
        assert t[2].deleted and len(t) == 4 and t.record_count == 5
        assert [r["ID"] for r in t] == ["P010", "P003", "P004", "P005"]  # as len() counts them
        assert "P002" not in ids(t.index("ID")) and "P002" not in ids(reversed(t.index("NAME")))
        assert t.find("ID", "P002") is None
        with pytest.raises(tabulo.Error, match="deleted") as e:
            t.update(2, {"LAST": "X"})
        assert e.value.code == -4
        t.undelete(2)
        assert not t[2].deleted and t.find("ID", "P002")["LAST"] == "Brown"
    with open_people(people, "r") as t:  # as the files hold it
        assert ids(t.index("ID")) == ["P002", "P003", "P004", "P005", "P010"]
        assert ids(t.index("NAME")) == ["P005", "P002", "P004", "P003", "P010"]


def test_a_unique_refusal_changes_nothing_and_names_the_holder(people):
    dbf = people.parent / "PEOPLE.DBF"
    with open_people(people) as t:
        before = [dict(r) for r in t]
        with pytest.raises(tabulo.DuplicateKey, match=r"index ID already holds the key 'P003' \(record 3\)") as e:
            t.append({"ID": "P003", "LAST": "Again", "NOTES": "a memo"})
        assert e.value.code == -5 and e.value.module
        with pytest.raises(tabulo.DuplicateKey, match=r"'P001' \(record 1\)"):
            t.update(4, {"ID": "P001", "LAST": "Moved"})
        t.delete(1)  # a deleted record keeps its key
        with pytest.raises(tabulo.DuplicateKey):
            t.append({"ID": "P001"})
        t.undelete(1)
        assert [dict(r) for r in t] == before and len(t) == 4
        assert ids(t.index("NAME")) == ["P002", "P004", "P001", "P003"]
    size = dbf.stat().st_size
    with open_people(people, "r") as t:
        assert len(t) == 4 and ids(t.index("ID")) == ["P001", "P002", "P003", "P004"]
    assert dbf.stat().st_size == size


def test_loops_may_look_up_and_change_records_as_they_go(people):
    with open_people(people) as t:
        t.append({"ID": "P005", "LAST": "Smith", "FIRST": "Anna"})  # a key twice
        seen = []
        for r in t.index("NAME"):
            seen.append(r["ID"])
            assert t.find("ID", "P004")["LAST"] == "Costa"   # moves the handle's positions
            t.update(r.recno, {"AGE": 50})
        # Records of the same key come in the index's order of them.
        assert seen[:2] == ["P002", "P004"] and sorted(seen[2:4]) == ["P001", "P005"] and seen[4] == "P003"
        back = []
        for r in reversed(t.index("NAME")):
            back.append(r["ID"])
            list(t.seek("NAME", "B"))
            if r["ID"] == "P001":
                t.delete(r.recno)
        assert back == seen[::-1]
        for r in t:  # record order, changing as it goes
            if not r.deleted:
                t.update(r.recno, {"SALARY": r.recno})
        assert [r["SALARY"] for r in t.index("ID")] == [2, 3, 4, 5]


def test_an_index_cursor_resumes_after_its_record_changed_key(people):
    with open_people(people) as t:
        walk = iter(t.index("ID"))
        assert next(walk)["ID"] == "P001"
        t.update(1, {"ID": "P999"})  # moved to the end: met again there
        assert ids(walk) == ["P002", "P003", "P004", "P999"]


def test_a_table_opened_for_reading_refuses_changes(people):
    for exclusive in (False, True):
        with open_people(people, "r") if not exclusive else tabulo.open(people, mode="r", exclusive=True) as t:
            for change in (lambda: t.append({"ID": "P009"}), lambda: t.update(1, {"AGE": 1}),
                           lambda: t.delete(1), lambda: t.undelete(1)):
                with pytest.raises(tabulo.ReadOnly) as e:
                    change()
                assert e.value.code == -26
            assert len(t) == 4
            with t.lock(1) as record:  # a reader may lock, to read a record others do not change
                assert record.recno == 1


def test_locks_between_two_handles(people):
    with open_people(people) as a, open_people(people) as b:
        with a.lock(2) as record:
            assert record["ID"] == "P002"
            with pytest.raises(tabulo.Locked) as e:
                b.lock(2)
            assert e.value.code == -1
            with pytest.raises(tabulo.Locked):
                a.lock(2)  # the same handle twice
            with b.lock(3):
                pass
        lock = b.lock(2)
        assert lock.held
        lock.release()
        a.lock(2).release()


@pytest.mark.parametrize("opener,cls,code,module", [
    (lambda d: tabulo.open(d / "NOSUCH"), tabulo.NotFound, -91, "FOPEN"),
    (lambda d: tabulo.open(d / "PEOPLE", indexes=("NOSUCH",)), tabulo.NotFound, -93, None),
    (lambda d: tabulo.open(d / "PEOPLE", indexes=("TOOLONGTAG",)), tabulo.BadValue, -27, None),
    (lambda d: tabulo.create(d / "NEW", [("X", "Q", 3)]), tabulo.BadValue, -29, None),
    (lambda d: tabulo.create(d / "NEW", [("ID", "C", 4)], [("ID", "NOFIELD", "C4")]).append({"ID": "x"}),
     tabulo.NotFound, -14, "FIELDNO"),
])
def test_errors_carry_the_code_its_text_and_the_module(people, opener, cls, code, module):
    with pytest.raises(cls) as e:
        opener(people.parent)
    assert e.value.code == code and e.value.text and e.value.text in str(e.value)
    assert module is None or e.value.module == module
    # Errors cross process pools and copies whole (pickle calls the class with args).
    again = pickle.loads(pickle.dumps(e.value))
    assert (type(again), str(again), again.code, again.module) == (cls, str(e.value), code, e.value.module)


def test_an_open_refused_by_another_says_so(people):
    with tabulo.open(people, mode="rw", exclusive=True):
        for mode in ("r", "rw"):
            with pytest.raises(tabulo.Locked, match="refuses this one") as e:
                tabulo.open(people, mode=mode)
            assert e.value.code == -91
    with open_people(people, "r"):
        with pytest.raises(tabulo.Locked):
            tabulo.open(people, mode="rw", exclusive=True)
    (people.parent / "NAME.NDX").unlink()
    (people.parent / "NAME.NDX").mkdir()
    with pytest.raises(tabulo.Error, match="NAME.NDX is a directory, or not to be written") as e:
        open_people(people)
    assert type(e.value) is tabulo.Error
    with pytest.raises(tabulo.NotFound, match="there is no .*NOSUCH.NDX"):
        tabulo.open(people, indexes=("ID", "NOSUCH"))


def test_flush_writes_the_indexes_and_clears_their_mark(people):
    ndx = people.parent / "ID.NDX"
    with open_people(people) as t:
        for i in range(300):  # blocks split, and reach the disk at once
            t.append({"ID": f"Q{i:03d}"})
        assert ndx.read_bytes()[124] == 1  # changed since its last clean close
        t.flush()
        assert ndx.read_bytes()[124] == 0


def test_a_closed_table_refuses_every_call(people):
    t = open_people(people)
    walk = iter(t)
    next(walk)
    t.close()
    t.close()
    assert t.closed
    for call in (lambda: len(t), lambda: t[1], lambda: next(walk), lambda: t.find("ID", "P001"),
                 lambda: t.append({})):
        with pytest.raises(tabulo.Error, match="closed"):
            call()


def test_unknown_tags_and_keys_that_cannot_be_searched(people):
    with open_people(people, "r") as t:
        with pytest.raises(tabulo.NotFound, match="no open index 'id'"):
            t.find("id", "P001")
        with pytest.raises(tabulo.BadValue):
            t.find("ID", 5)
        with pytest.raises(tabulo.BadValue):
            t.find("BORN", ["1970"])
        with pytest.raises(tabulo.BadValue, match="longer than the field LAST"):
            t.find("NAME", ("Smith" * 3, "Bob"))


def test_create_copies_a_structure_and_create_index_builds_over_records(people, tmp_path):
    with open_people(people, "r") as t:
        fields = t.fields
    copy = tmp_path / "COPY"
    with tabulo.create(copy, fields, [("ID", "ID", "C4U")]) as c:
        assert c.fields == fields
        c.append({"ID": "B"})
        c.append({"ID": "A"})
        c.delete(1)
    tabulo.create_index(copy, "BYID", "ID", "C4")
    with tabulo.open(copy, indexes="BYID") as c:
        assert ids(c.index("BYID")) == ["A"]  # deleted records are left out
    with pytest.raises(tabulo.DuplicateKey):
        with tabulo.open(copy, mode="rw") as c:
            c.undelete(1)
            c.append({"ID": "A"})
        tabulo.create_index(copy, "UNIQ", "ID", "C4U")


def test_an_index_naming_records_past_the_table_is_damage(people, tmp_path):
    other = tmp_path / "other"
    other.mkdir()
    with tabulo.create(other / "PEOPLE", [("ID", "C", 4)]) as t:
        t.append({"ID": "P003"})
    (other / "ID.NDX").write_bytes((people.parent / "ID.NDX").read_bytes())  # four records' index
    with tabulo.open(other / "PEOPLE", indexes="ID") as t:
        for read in (lambda: list(t.index("ID")), lambda: list(reversed(t.index("ID"))),
                     lambda: t.find("ID", "P004")):
            with pytest.raises(tabulo.Damaged, match="past the table's 1 records"):
                read()


@pytest.mark.parametrize("cut", [10, 58 * 2])  # inside the last record; the last two
def test_a_table_cut_short_is_damage_to_every_reader(people, cut):
    table = people.with_suffix(".DBF")
    with open(table, "r+b") as f:
        f.truncate(table.stat().st_size - cut)  # the header still counts four records
    with open_people(people, "r") as t:
        assert t._reclen == 58
        for read in (lambda: list(t), lambda: t[4], lambda: list(t.index("ID")),
                     lambda: list(reversed(t.index("NAME"))), lambda: t.find("ID", "P004")):
            with pytest.raises(tabulo.Damaged, match="the file ends before record"):
                read()  # index walks had ended early there, as at the index's end


def test_a_negative_record_count_is_damage(people):
    table = people.with_suffix(".DBF")
    with open(table, "r+b") as f:
        f.seek(4)
        f.write(struct.pack("<i", -5))
    with open_people(people, "r") as t:
        for read in (lambda: len(t), lambda: list(t)):
            with pytest.raises(tabulo.Damaged, match="record count -5"):
                read()


def test_the_whole_table_as_records(people):
    with open_people(people) as t:
        t.delete(2)
        live = t.to_records()
        every = t.to_records(deleted=True)
    assert [r["ID"] for r in live] == ["P001", "P003", "P004"] and type(live[0]) is dict
    assert [(r["ID"], r["_deleted"]) for r in every] == [("P001", False), ("P002", True), ("P003", False),
                                                        ("P004", False)]


def test_the_whole_table_as_a_dataframe(people):
    pd = need("pandas", "python3-pandas")
    with open_people(people) as t:
        t.delete(4)
        df = t.to_pandas()
        every = t.to_pandas(deleted=True)
    assert list(df.index) == [1, 2, 3] and df.index.name == "recno"
    assert {c: str(df[c].dtype) for c in df.columns} == {
        "ID": "string", "LAST": "string", "FIRST": "string", "SALARY": "Float64", "AGE": "Int64",
        "BORN": "datetime64[ns]", "ACTIVE": "boolean", "NOTES": "string"}
    assert df.loc[3, "AGE"] is pd.NA and pd.isna(df.loc[3, "BORN"]) and df.loc[3, "ACTIVE"] is pd.NA
    assert df.loc[1, "SALARY"] == 4100.5 and df.loc[2, "BORN"] == pd.Timestamp("1995-07-30")
    assert list(every["_deleted"]) == [False, False, False, True]


def test_to_pandas_agrees_with_to_records_over_many_batches(tmp_path):
    """Arrays built from the typed values where each batch allows, Python
    values from the batch that does not on (a date datetime64[ns] cannot
    hold, far down the table): both agree with to_records()."""
    pd = need("pandas", "python3-pandas")
    fields = [("ID", "C", 6), ("SMALL", "N", 5), ("WIDE", "N", 20), ("AMT", "N", 9, 2), ("DAY", "D"),
              ("OK", "L"), ("NOTE", "M")]
    with tabulo.create(tmp_path / "MANY", fields, encoding="cp850") as t:
        for i in range(1, 9001):
            t.append({"ID": f"R{i}", "SMALL": None if i % 11 == 0 else i % 1000 - 500,
                      "WIDE": 10**19 + i if i % 2 else i, "AMT": decimal.Decimal(i).scaleb(-2),
                      "DAY": None if i % 13 == 0 else datetime.date(1500 if i == 8500 else 2000, 1 + i % 12, 1 + i % 28),
                      "OK": (None, True, False)[i % 3], "NOTE": "é" * (i % 4) if i % 5 == 0 else None})
        for i in range(7, 9001, 7):
            t.delete(i)
        for deleted in (False, True):
            df, records = t.to_pandas(deleted=deleted), t.to_records(deleted=deleted)
            assert list(df.index) == [int(r["ID"][1:]) for r in records]
            assert str(df["SMALL"].dtype) == "Int64" and str(df["AMT"].dtype) == "Float64"
            assert str(df["OK"].dtype) == "boolean" and str(df["NOTE"].dtype) == "string"
            assert str(df["DAY"].dtype) == "object"  # year 1500
            for name, _, *_ in fields:
                got = df[name].tolist()
                want = [r[name] for r in records]
                for g, w in zip(got, want):
                    if w is None:
                        assert pd.isna(g), name
                    else:
                        assert g == (float(w) if name == "AMT" else w), name
            if deleted:
                assert df["_deleted"].tolist() == [r["_deleted"] for r in records] == \
                    [int(r["ID"][1:]) % 7 == 0 for r in records]


def test_the_example_of_docs_python_md_round_trips_texts_without_encoding(tmp_path, monkeypatch, capsys):
    doc = pathlib.Path(__file__).resolve().parents[2] / "docs" / "python.md"
    example = doc.read_text().split("```python\n", 1)[1].split("```", 1)[0]
    assert "encoding" not in example.split("tabulo.open(", 1)[1]
    monkeypatch.chdir(tmp_path)
    exec(compile(example, str(doc), "exec"), {})
    assert capsys.readouterr().out == "1 Brown Émile None\n2 Ortiz Ana None\n"


def test_append_many_gathers_on_an_exclusive_table_and_stops_at_a_refused_row(people):
    rows = [{"ID": f"Q{i:03d}", "LAST": f"L{i % 50}", "NOTES": "n" * (i % 3) or None} for i in range(600)]
    with tabulo.open(people, indexes=("ID", "NAME", "BORN"), mode="rw", exclusive=True) as t:
        assert t.append_many(rows[:300]) == range(5, 305)
        with t.batch():
            t.append(rows[300])
            assert t[305]["ID"] == "Q300" and len(t) == 305  # reads see what is gathered
            t.append(rows[301])
        bad = rows[302:400] + [{"ID": "P001"}] + rows[400:]  # P001 is taken
        with pytest.raises(tabulo.DuplicateKey, match="P001"):
            t.append_many(bad)
        assert t.record_count == 306 + 98
        assert ids(t.index("ID"))[-1] == "Q399" and t.find("ID", "Q400") is None
    with open_people(people, "r") as t:
        assert [r["ID"] for r in t][4:] == [r["ID"] for r in rows[:400]]
        assert ids(t.index("ID")) == sorted(["P001", "P002", "P003", "P004"] + [r["ID"] for r in rows[:400]])
        assert t[5]["NOTES"] is None and t[6]["NOTES"] == "n"
    with open_people(people) as t:  # shared: the appends go one by one
        assert t.append_many(rows[400:403]) == range(405, 408)
        with pytest.raises(tabulo.Error, match="exclusive=True") as refused:
            with t.batch():
                pass
        assert refused.value.code == -27


def test_indexes_of_expressions_take_their_key_from_the_library(people):
    # dBASE's expressions: the key type and length come from the expression.
    tabulo.create_index(people, "UP", "UPPER(LAST)+ID")
    tabulo.create_index(people, "YEAR", "YEAR(BORN)")
    with tabulo.open(people, indexes=("UP", "YEAR"), mode="rw", encoding="cp850") as t:
        up = t.index("UP")
        assert (up.key_length, up.numeric) == (16, False)
        walked = [(r["LAST"], r["ID"]) for r in up]
        assert walked == sorted(walked, key=lambda p: (p[0].upper(), p[1]))
        assert t.find("UP", "SMITH".ljust(12) + "P003")["FIRST"] == "Bob"  # the key's text as stored
        t.append({"ID": "P100", "LAST": "aaron", "FIRST": "X"})
        assert [r["ID"] for r in up][0] == "P100"  # kept in step, by the upper-case key
        assert sorted(r["ID"] for r in t.index("YEAR")) == sorted(r["ID"] for r in t)
        assert t.find("YEAR", 1983)["ID"] == "P001"
    with pytest.raises(tabulo.BadValue, match="-29|does not fit"):
        tabulo.create_index(people, "BAD", "UPPER(LAST)", "N")
    with pytest.raises(tabulo.Error):
        tabulo.create_index(people, "BAD", "SOUNDEX(LAST)")


def test_an_index_the_library_cannot_evaluate_walks_and_refuses_the_rest(people):
    tabulo.create_index(people, "ODD", "UPPER(LAST)")
    index_file = people.parent / "ODD.NDX"
    data = bytearray(index_file.read_bytes())
    data[24:36] = b"UPCAS(LAST)\0"  # another program's function, of the same length
    index_file.write_bytes(bytes(data))
    with tabulo.open(people, indexes=("ODD",), mode="r", encoding="cp850") as t:
        walked = [r["LAST"] for r in t.index("ODD")]
        assert walked == sorted(walked, key=str.upper) and len(walked) == len(t)
        with pytest.raises(tabulo.Damaged, match="unknown function UPCAS"):
            t.find("ODD", "SMITH")
    # Its keys cannot be made, so no write may go through it.
    with pytest.raises(tabulo.Error, match="cannot make its keys"):
        tabulo.open(people, indexes=("ODD",), mode="rw", encoding="cp850")
    with tabulo.open(people, mode="r", encoding="cp850") as t:
        assert len(t) == len(walked)
