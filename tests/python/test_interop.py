"""The package against other readers: a table it writes is read back
exactly by python3-dbfread, and the real files written by other programs
read as the library's own field calls give them."""

import ctypes
import datetime
import decimal
import warnings

import pytest

import tabulo
from tabulo import _lib
from conftest import PEOPLE, make_people, need


def test_dbfread_reads_what_the_package_writes(tmp_path):
    dbfread = need("dbfread", "python3-dbfread")
    path = make_people(tmp_path / "PEOPLE")
    with tabulo.open(path, mode="rw", encoding="cp850") as t:
        t.delete(2)
        expected = [(dict(r), r.deleted) for r in t.records(deleted=True)]
    table = dbfread.DBF(str(path) + ".DBF", encoding="cp850", char_decode_errors="strict")
    theirs = [(dict(r), False) for r in table] + [(dict(r), True) for r in table.deleted]
    theirs.sort(key=lambda item: item[0]["ID"])
    assert len(theirs) == len(PEOPLE)

    def as_theirs(values):  # dbfread gives float for decimals and "" for blank texts
        return {k: float(v) if isinstance(v, decimal.Decimal) else v for k, v in values.items()}

    assert theirs == [(as_theirs(v), d) for v, d in expected]


# ---- The real files. ---------------------------------------------------

def library_value(db, record, field, name):
    """A field as DBGETDATA/DBGETMEMO give it, turned into the Python value
    by the forms tabulo.h gives for their texts."""
    cname = name.encode("latin-1")
    if field.type == "M":
        n = _lib.lib.DBGETMEMO(db, record, cname, None, 0)
        if n < 0:
            return None
        buf = ctypes.create_string_buffer(n + 1)
        _lib.lib.DBGETMEMO(db, record, cname, buf, n + 1)
        return buf.raw[:n].decode("latin-1")
    buf = ctypes.create_string_buffer(_lib.FIELD_TEXT_MAX)
    assert _lib.lib.DBGETDATA(db, record, cname, buf) == 0
    text = buf.value.decode("latin-1")
    if field.type == "C":
        return text.rstrip(" ")
    if field.type == "N":
        if not text.strip():
            return None
        return int(text) if field.decimals == 0 and "." not in text else decimal.Decimal(text.strip())
    if field.type == "D":  # "YYYY/MM/DD"
        return None if not text.replace("/", "").strip() else datetime.date(*map(int, text.split("/")))
    if field.type == "L":
        return {"T": True, "t": True, "Y": True, "y": True, "F": False, "f": False, "N": False,
                "n": False}.get(text)
    return None


@pytest.mark.parametrize("name", ["dbase_03", "dbase_83", "dbase_8b", "cp1251"])
def test_real_files_read_as_the_library_reads_them(real, name):
    path = real / name
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        table = tabulo.open(path, encoding="latin-1")  # every byte as one character
    with table as t:
        handle = t._h
        first = {}
        for f in t.fields:
            first.setdefault(f.name, f)  # a name given twice is the first field's
        every = list(t.records(deleted=True))
        assert len(every) == t.record_count
        for r in every:
            record = ctypes.create_string_buffer(t._reclen)
            assert _lib.lib.DBREADREC(handle, r.recno, record) == (-4 if r.deleted else 0)
            for fname, field in first.items():
                if field.type == "F":  # which the design's calls do not convert: the stored digits
                    column = t._by_name[fname]
                    stored = record.raw[column.start:column.end].strip()
                    assert r[fname] == (decimal.Decimal(stored.decode()) if stored else None)
                    continue
                assert field.type in "CNDLM"
                assert r[fname] == library_value(handle, record, field, fname), (name, r.recno, fname)
        assert len(list(t)) == len(t) == sum(not r.deleted for r in every)


def test_known_values_of_a_real_table_with_memos(real):
    with tabulo.open(real / "dbase_83", encoding="cp1252") as t:
        assert len(t) == 67
        first = t[1]
        assert (first["ID"], first["CODE"], first["NAME"]) == (87, "1", "Assorted Petits Fours")
        assert first["PRICE"] == 0 and first["WEIGHT"] == decimal.Decimal("5.51")
        assert first["TAXABLE"] is True and first["ACTIVE"] is True
        assert first["DESC"].startswith("Our Original assortment...a little taste of heaven")
        assert first["DESC"].endswith("and Raspberry Blanc.")


def test_a_real_table_keeps_a_code_page_and_other_programs_types(real):
    with tabulo.open(real / "cp1251") as t:  # language byte 0xC9
        assert t.encoding == "cp1251" and t[1]["NAME"] == "амбулаторно-поликлиническое"
        assert [f.name for f in t.fields] == ["RN", "NAME"] == list(t[1])  # not the backlink after them
    with pytest.warns(UserWarning, match="no memo file"):
        t = tabulo.open(real / "dbase_8b", mode="rw")
    with t:
        assert t[1]["MEMO"] is None and t[1]["FLOAT"] == decimal.Decimal("1.234567890123460000")
        with pytest.raises(tabulo.BadValue, match="does not convert type 'F'"):
            t.update(1, {"FLOAT": 2})
    with tabulo.open(real / "dbase_03") as t:
        assert t[1]["Point_ID"] == "0507121"  # the C field, not the N one of the same name
