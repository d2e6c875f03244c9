"""Values of every field type both ways: what a Python value is stored as
(read from the file's bytes, not through the package) and what it reads
back as, and the values each type refuses, naming the field, with nothing
written."""

import ctypes
import datetime
import decimal
import pathlib
import random
import struct
import warnings

import pytest

import tabulo
from tabulo._lib import lib

D = decimal.Decimal
FIELDS = [("C4", "C", 4), ("N92", "N", 9, 2), ("N3", "N", 3), ("N20", "N", 20), ("D", "D"),
          ("L", "L"), ("M", "M")]

# (field, value written, value read back, bytes stored)
ROUND_TRIPS = [
    ("C4", "AB", "AB", b"AB  "),
    ("C4", "ABCD", "ABCD", b"ABCD"),
    ("C4", " A", " A", b" A  "),
    ("C4", "Éñ", "Éñ", b"\x90\xa4  "),
    ("C4", b"\x90x", "Éx", b"\x90x  "),
    ("C4", None, "", b"    "),
    ("N92", D("1234.5"), D("1234.50"), b"  1234.50"),
    ("N92", 7, D("7.00"), b"     7.00"),
    ("N92", 0.1, D("0.10"), b"     0.10"),
    ("N92", D("-12.25"), D("-12.25"), b"   -12.25"),  # blank-padded before its sign, as dBASE writes it
    ("N92", D("999999.99"), D("999999.99"), b"999999.99"),
    ("N92", None, None, b"         "),
    ("N3", 999, 999, b"999"),
    ("N3", -99, -99, b"-99"),
    ("N3", 0, 0, b"  0"),
    ("N20", 12345678900000000000, 12345678900000000000, b"12345678900000000000"),
    # Every digit is kept: the setter lays the digits out, no double in the way.
    ("N20", 12345678901234567891, 12345678901234567891, b"12345678901234567891"),
    ("N92", D("123456.78"), D("123456.78"), b"123456.78"),
    ("D", datetime.date(1999, 12, 31), datetime.date(1999, 12, 31), b"19991231"),
    ("D", datetime.date(1, 1, 1), datetime.date(1, 1, 1), b"00010101"),
    ("D", None, None, b"        "),
    ("L", True, True, b"T"),
    ("L", False, False, b"F"),
    ("L", None, None, b" "),
    ("M", None, None, b"          "),
]

MEMOS = ["", "one line", "línea\r\nzwei\tdrei", "long " * 3000]

# (field, value, part of the message)
REFUSED = [
    ("C4", "ABCDE", "over the width"),
    ("C4", "a\0b", "NUL"),
    ("C4", "€", "cannot be written in cp850"),
    ("C4", 5, "not a str"),
    ("N92", D("1.005"), "more than 2 decimals"),
    ("N92", 0.125, "more than 2 decimals"),
    ("N92", D("1234567"), "does not fit"),     # 7 integer digits in 6 places: the library's -27
    ("N3", 1000, "does not fit"),
    ("N3", -100, "does not fit"),
    ("N92", True, "not a number"),
    ("N92", "12", "not a number"),
    ("N92", float("nan"), "not a finite number"),
    ("N92", D("Infinity"), "not a finite number"),
    ("D", "2020-01-01", "not a datetime.date"),
    ("D", datetime.datetime(2020, 1, 1, 12, 0), "not a datetime.date"),
    ("L", 1, "not a bool"),
    ("L", "T", "not a bool"),
    ("M", "a\x1ab", "end-of-memo"),
    ("M", b"a\0", "NUL"),
]


def stored(path, recno, field):
    """A field's bytes in the table file, found from its header."""
    data = (path.parent / (path.name + ".DBF")).read_bytes()
    header, reclen = struct.unpack_from("<HH", data, 8)
    offset = 1
    for i in range((header - 33) // 32):
        name = data[32 + 32 * i:43 + 32 * i].split(b"\0")[0].decode()
        width = data[32 + 32 * i + 16]
        if name == field:
            start = header + reclen * (recno - 1) + offset
            return data[start:start + width]
        offset += width
    raise KeyError(field)


@pytest.fixture
def values_table(tmp_path):
    path = tmp_path / "VALUES"
    tabulo.create(path, FIELDS, encoding="cp850").close()
    return path


@pytest.mark.parametrize("field,written,read,stored_bytes", ROUND_TRIPS)
def test_value_stored_and_read_back(values_table, field, written, read, stored_bytes):
    with tabulo.open(values_table, mode="rw", encoding="cp850") as t:
        recno = t.append({field: written})
        got = t[recno][field]
    assert got == read and type(got) is type(read)
    assert stored(values_table, recno, field) == stored_bytes
    with tabulo.open(values_table, encoding="cp850") as t:  # and after closing, from the file
        assert t[recno][field] == read


def test_memo_texts_read_back_whole_and_update_stores_a_new_one(values_table):
    with tabulo.open(values_table, mode="rw", encoding="cp850") as t:
        recnos = [t.append({"M": text}) for text in MEMOS]
        assert [t[n]["M"] for n in recnos] == MEMOS
        t.update(recnos[1], {"M": "changed"})
        assert t[recnos[1]]["M"] == "changed"
        assert t[recnos[0]]["M"] == ""
    with tabulo.open(values_table, encoding="cp850") as t:
        assert [r["M"] for r in t] == [MEMOS[0], "changed"] + MEMOS[2:]


def test_an_unchanged_memo_is_not_stored_again(values_table):
    dbt = values_table.parent / "VALUES.DBT"
    with tabulo.open(values_table, mode="rw", encoding="cp850") as t:
        n = t.append({"M": "kept " * 200, "C4": "a"})
        size = dbt.stat().st_size
        t.update(n, dict(t[n], C4="b"))
        assert dbt.stat().st_size == size
        t.update(n, {"M": "other"})
        assert dbt.stat().st_size > size
        assert t[n]["C4"] == "b" and t[n]["M"] == "other"


@pytest.mark.parametrize("field,value,message", REFUSED)
def test_a_value_that_does_not_fit_is_refused_naming_the_field(values_table, field, value, message):
    with tabulo.open(values_table, mode="rw", encoding="cp850") as t:
        first = t.append({"C4": "keep", "N92": 1})
        with pytest.raises(tabulo.BadValue) as refused:
            t.append({"C4": "new", field: value})
        assert len(t) == 1
        with pytest.raises(tabulo.BadValue):
            t.update(first, {"C4": "chg", field: value})
        assert t[first]["C4"] == "keep"
    assert f"field {field} " in str(refused.value) and message in str(refused.value)
    assert refused.value.code == -27


def test_a_field_the_table_does_not_have_is_not_found(values_table):
    with tabulo.open(values_table, mode="rw") as t:
        with pytest.raises(tabulo.NotFound, match="no field 'c4'"):
            t.append({"c4": "x"})  # names are exact, case included
        assert len(t) == 0


def name_no_code_page(path):
    """Clears the language byte create() recorded."""
    dbf = path.parent / (path.name + ".DBF")
    data = dbf.read_bytes()
    dbf.write_bytes(data[:29] + b"\0" + data[30:])
    return dbf


def test_texts_without_a_code_page_are_latin_1_with_one_warning_and_ascii_is_written(values_table):
    name_no_code_page(values_table)
    with tabulo.open(values_table, mode="rw") as t:
        assert t.encoding == "iso8859-1"
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # none yet: every byte is ASCII
            n = t.append({"C4": "ab", "M": "plain"})
            assert t[n]["C4"] == "ab" and t[n]["M"] == "plain"
        first = t.append({"C4": b"\xe9t\xe9", "M": b"\x90\xff"})  # bytes go in as they are
        t.append({"C4": b"\xe0"})
        with pytest.raises(tabulo.BadValue, match="encoding="):
            t.append({"C4": "é"})  # a text needs a code page to be written in
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            assert t[first]["C4"] == "été" and t[first]["M"] == "\x90ÿ"
            assert [r["C4"] for r in t] == ["ab", "été", "à"]
        assert len(caught) == 1  # once for the table, naming the guess and the way out
        assert "ISO-8859-1" in str(caught[0].message) and "encoding=" in str(caught[0].message)


@pytest.mark.parametrize("cpg,encoding,text", [
    (None, "cp850", "\xe9t\xe9".encode("latin-1").decode("cp850")),  # the encoding given wins
    ("CP1251", None, "\xe9t\xe9".encode("latin-1").decode("cp1251")),  # else the .cpg file's
    ("CP1251", "latin-1", "été"),
    ("UTF-8\n", None, None),  # not UTF-8 text: refused by the code page the file names
])
def test_the_code_page_comes_from_encoding_else_a_cpg_file(values_table, cpg, encoding, text):
    name_no_code_page(values_table)
    with tabulo.open(values_table, mode="rw") as t:
        t.append({"C4": b"\xe9t\xe9"})
    if cpg is not None:
        (values_table.parent / "VALUES.cpg").write_text(cpg)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a named code page is no guess
        with tabulo.open(values_table, encoding=encoding) as t:
            if text is None:
                with pytest.raises(UnicodeDecodeError):
                    t[1]
            else:
                assert t[1]["C4"] == text


def test_stored_texts_other_programs_write_are_read(tmp_path):
    path = tmp_path / "ODD"
    tabulo.create(path, [("N5", "N", 5), ("N52", "N", 5, 2), ("D", "D"), ("L", "L")]).close()
    # Values as other programs store them, written into the file directly.
    raw = bytearray((tmp_path / "ODD.DBF").read_bytes())
    # deletion flag, N5, N52, D, L
    rows = [b" " + b" 1.5 " + b"12.5 " + b"00000000" + b"?",
            b" " + b"     " + b"-1.00" + b"        " + b"t",
            b" " + b"  007" + b" 0.25" + b"\0" * 8 + b"y"]
    header = struct.unpack_from("<H", raw, 8)[0]
    raw[4:8] = struct.pack("<I", len(rows))
    raw[header:] = b"".join(rows) + b"\x1a"
    (tmp_path / "ODD.DBF").write_bytes(bytes(raw))
    with tabulo.open(path) as t:
        got = [tuple(r.values()) for r in t]
    assert got == [(D("1.5"), D("12.5"), None, None), (None, D("-1.00"), None, True),
                   (7, D("0.25"), None, True)]


@pytest.mark.parametrize("row,field", [(b" " + b"  x  " + b" 12.5" + b"20200101" + b"T", "N5"),
                                       (b" " + b"    1" + b" 12.5" + b"20201301" + b"T", "D"),
                                       (b" " + b"    1" + b" 12.5" + b"20200101" + b"X", "L")])
def test_a_stored_text_that_is_no_value_of_its_type_is_damage(tmp_path, row, field):
    path = tmp_path / "BAD"
    tabulo.create(path, [("N5", "N", 5), ("N52", "N", 5, 2), ("D", "D"), ("L", "L")]).close()
    raw = bytearray((tmp_path / "BAD.DBF").read_bytes())
    header = struct.unpack_from("<H", raw, 8)[0]
    raw[4:8] = struct.pack("<I", 1)
    raw[header:] = row + b"\x1a"
    (tmp_path / "BAD.DBF").write_bytes(bytes(raw))
    with tabulo.open(path) as t, pytest.raises(tabulo.Damaged, match=f"field {field} of record 1"):
        t[1]


def _value_cases():
    """The table of values as text every front end answers alike, as
    (type, text, stored bytes or None, cut, outcome or None)."""
    path = pathlib.Path(__file__).resolve().parent.parent / "values" / "value_cases.tsv"
    for line in path.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        kind, text, result = line.split("\t")
        cut = result.startswith("cut|")
        result = result[3:] if cut else result
        if result.startswith("|"):
            yield kind, text, result[1:-1].encode("utf-8"), cut, None
        else:
            yield kind, text, None, cut, result


def _case_field(kind):
    if kind[0] in "NC":
        width, _, decimals = kind[1:].partition(".")
        return (kind.replace(".", "_"), kind[0], int(width)) + ((int(decimals),) if decimals else ())
    return (kind, kind)


def test_the_shared_table_of_values_is_stored_as_the_library_sets_it(tmp_path):
    # The package takes numbers, dates and logicals as Python values, not
    # texts: each case's text becomes one where it names one. A number is
    # stored as the library rounds it when no rounding is needed, and
    # refused when it would be (the package writes what reads back
    # exactly); a text longer than its field is refused, or cut as the
    # tool cuts it with cut=True.
    cases = [c for c in _value_cases() if c[1].strip() and c[0][0] in "NCD"]
    fields = {kind: _case_field(kind) for kind, *_ in cases}
    path = tmp_path / "CASES"
    tabulo.create(path, list(fields.values()), encoding="utf-8").close()
    tried = 0
    with tabulo.open(path, mode="rw", encoding="utf-8") as t:
        for kind, text, stored_bytes, cut, outcome in cases:
            field = fields[kind]
            name = field[0]
            if kind[0] == "N":
                try:
                    value = D(text.strip())
                except decimal.InvalidOperation:
                    assert outcome == "NOT_NUMBER", text
                    continue
                if not value.is_finite():
                    assert outcome == "NOT_NUMBER", text
                    continue
                decimals = field[3] if len(field) > 3 else 0
                if outcome is None and value.as_tuple().exponent < -decimals:
                    with pytest.raises(tabulo.BadValue, match=f"more than {decimals} decimals"):
                        t.append({name: value})
                    tried += 1
                    continue
            elif kind == "D":
                if outcome is not None:
                    continue  # no datetime.date is a day off the calendar
                value = datetime.date(int(stored_bytes[:4]), int(stored_bytes[4:6]), int(stored_bytes[6:]))
            else:
                value = text
            tried += 1
            if outcome is not None or cut:
                with pytest.raises(tabulo.BadValue, match="does not fit|over the width|more than"):
                    t.append({name: value})
            if outcome is None:
                recno = t.append({name: value}, cut=cut)
                assert stored(path, recno, name) == stored_bytes, (kind, text)
    assert tried > 30


@pytest.mark.parametrize("encoding,text,kept", [
    ("cp936", "中文字段", "中文"),        # two bytes a character: five bytes hold two
    ("cp936", "a中文字段", "a中文"),
    ("utf-8", "ééé", "éé"),
    ("cp850", "ééééé!", "ééééé"),     # one byte a character
    # Code pages of several bytes a character the library's cut does not know.
    ("euc_jp", "日本語", "日本"),
    ("gb18030", "ab¢¢", "ab"),         # ¢ is four bytes
    ("big5hkscs", "中文字段", "中文"),
    ("iso2022_jp", "ab日本", "ab"),      # 日 takes 8 bytes, its shifts in and out
])
def test_a_long_text_is_cut_between_characters_only_when_asked(tmp_path, encoding, text, kept):
    path = tmp_path / "CUT"
    tabulo.create(path, [("A", "C", 5)], encoding=encoding).close()
    with tabulo.open(path, mode="rw", encoding=encoding) as t:
        with pytest.raises(tabulo.BadValue, match="over the width"):
            t.append({"A": text})
        n = t.append({"A": text}, cut=True)
        assert t[n]["A"] == kept
        assert [t[m]["A"] for m in t.append_many([{"A": text}] * 2, cut=True)] == [kept] * 2
        t.update(n, {"A": text[::-1]}, cut=True)
        assert len(t[n]["A"].encode(encoding)) <= 5 and text[::-1].startswith(t[n]["A"])


def test_number_texts_round_as_decimal_rounds_half_up():
    # DBNUMTEXT against Python's decimal module, an independent rounding of
    # the digits as written: random texts with long digit strings, ties and
    # exponents, into fields of random width and decimals.
    rng = random.Random(20270102)
    out = ctypes.create_string_buffer(256)
    for _ in range(3000):
        digits = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 25)))
        point = rng.randint(0, len(digits))
        text = rng.choice(["", "-", "+"]) + digits[:point] + "." + digits[point:]
        if rng.random() < 0.3:
            text += rng.choice("eE") + rng.choice(["", "-", "+"]) + str(rng.randint(0, 30))
        if rng.random() < 0.2:
            text = text.rstrip("0123456789eE+-") + "5"  # a tie at some place
        width, decimals = rng.randint(1, 30), rng.randint(0, 12)
        got = lib.DBNUMTEXT(text.encode(), width, decimals, out)
        value = D(text).quantize(D(1).scaleb(-decimals), rounding=decimal.ROUND_HALF_UP,
                                 context=decimal.Context(prec=200))
        shown = format(abs(value) if not value else value, "f")
        if len(shown) > width:
            assert got == 4, (text, width, decimals, out.value)  # DB_VALUE_TOO_WIDE
        else:
            assert got == 0, (text, width, decimals)
            assert out.value.decode() == shown.rjust(width), (text, width, decimals)


@pytest.mark.parametrize("encoding,byte,cpg", [("cp850", 0x02, None), ("cp1251", 0xC9, None),
                                               ("utf-8", 0, "UTF-8"), ("latin-1", 0, "ISO-8859-1")])
def test_create_records_its_code_page_and_texts_read_back_without_encoding(tmp_path, encoding, byte, cpg):
    path = tmp_path / "NAMED"
    text = "Щука" if encoding == "cp1251" else "Émile"
    with tabulo.create(path, [("NAME", "C", 10), ("NOTE", "M")], encoding=encoding) as t:
        t.append({"NAME": text, "NOTE": text * 3})
    assert (tmp_path / "NAMED.DBF").read_bytes()[29] == byte
    assert ((tmp_path / "NAMED.cpg").read_text() if cpg else None) == (cpg if cpg else None)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no guess
        with tabulo.open(path) as t:
            assert [(r["NAME"], r["NOTE"]) for r in t] == [(text, text * 3)]


def test_the_first_text_beyond_ascii_records_the_encoding_in_a_table_naming_none(values_table):
    dbf = name_no_code_page(values_table)
    with tabulo.open(values_table, mode="rw", encoding="cp1252") as t:
        t.append({"C4": "abc", "N92": 1})
    assert dbf.read_bytes()[29] == 0  # ASCII alone names nothing
    with tabulo.open(values_table, mode="rw", encoding="cp1252") as t:
        t.append({"C4": "àé"})
    assert dbf.read_bytes()[29] == 0x03
    with tabulo.open(values_table) as t:
        assert [r["C4"] for r in t] == ["abc", "àé"]


@pytest.mark.parametrize("encoding", ["utf-16", "utf-32-le", "utf_16_be", "cp037"])
def test_an_encoding_that_does_not_write_ascii_as_itself_is_refused(values_table, tmp_path, encoding):
    # UTF-16 writes "abc" with zero bytes, which end a value in the library.
    before = (tmp_path / "VALUES.DBF").read_bytes()
    for mode in ("r", "rw"):
        with pytest.raises(tabulo.BadValue, match="ASCII"):
            tabulo.open(values_table, mode=mode, encoding=encoding)
    with pytest.raises(tabulo.BadValue, match="ASCII"):
        tabulo.create(tmp_path / "NEW", [("NAME", "C", 10)], encoding=encoding)
    assert not (tmp_path / "NEW.DBF").exists()
    assert (tmp_path / "VALUES.DBF").read_bytes() == before


def test_an_int_with_more_digits_than_python_shows_is_refused_as_not_fitting(values_table):
    huge = 10 ** 5000  # repr() of it raises ValueError
    with tabulo.open(values_table, mode="rw", encoding="cp850") as t:
        for write in (t.append, lambda row: t.append_many([row])):
            with pytest.raises(tabulo.BadValue, match="N3 .N3.: an int of 5001 digits does not fit"):
                write({"N3": huge})
        assert t.record_count == 0
