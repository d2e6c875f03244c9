"""append_many(): rows handed to the library a batch a call store exactly
what append() stores row by row, for every value the package takes; a row
refused, by the package or the library, stops there with append()'s own
error and the rows before it appended; the batch boundaries are moved
small (_MANY_ROWS) so that a few rows cross several."""

import datetime
import os
import subprocess
import sys
import decimal
import itertools

import pytest

import tabulo
from tabulo import _table
from tabulo._lib import lib

from test_values import FIELDS, MEMOS, REFUSED, ROUND_TRIPS

D = decimal.Decimal
NAMES = [f[0] for f in FIELDS]


@pytest.fixture
def small_batches(monkeypatch):
    monkeypatch.setattr(_table, "_MANY_ROWS", 8)


@pytest.fixture
def calls(monkeypatch):
    """The rows each DBWRITEMANY call was given."""
    made, real = [], lib.DBWRITEMANY

    def counting(handle, names, texts, length, rows, *rest):
        made.append(rows)
        return real(handle, names, texts, length, rows, *rest)
    monkeypatch.setattr(lib, "DBWRITEMANY", counting)
    return made


def tables(tmp_path):
    paths = []
    for name in ("ONEBYONE", "MANY"):  # each in its directory, with its index
        (tmp_path / name).mkdir()
        path = tmp_path / name / "T"
        tabulo.create(path, FIELDS, [("BYC", "C4", "C4")], encoding="cp850").close()
        paths.append(path)
    return paths


def files(path):
    """The table's bytes but its header's reserved ones (which a shared open
    uses) and the memo file's."""
    dbf = (path.parent / (path.name + ".DBF")).read_bytes()
    return dbf[:12] + dbf[32:], (path.parent / (path.name + ".DBT")).read_bytes()


def same_as_append(tmp_path, rows, cut=False, exclusive=True):
    one, many = tables(tmp_path)
    with tabulo.open(one, mode="rw", encoding="cp850") as t:
        for r in rows:
            t.append(r, cut)
    with tabulo.open(many, mode="rw", encoding="cp850", exclusive=exclusive) as t:
        assert t.append_many(rows, cut) == range(1, len(rows) + 1)
    assert files(many) == files(one)
    with tabulo.open(one, indexes=("BYC",)) as a, tabulo.open(many, indexes=("BYC",)) as b:
        assert list(b) == list(a) and list(b.index("BYC")) == list(a.index("BYC"))


# Columns of values of one kind each (turned a column at a time), and of
# the round trips' values mixed with None (turned value by value).
_OF_A_KIND = {"C4": ["AB", "ABCD", " A", "Éñ", "", "x"], "N92": [D("1234.5"), D("-12.25"), D("0.10"), D("1.500")],
              "N3": [999, -99, 0], "N20": [12345678901234567891, 7], "D": [datetime.date(1999, 12, 31),
              datetime.date(1, 1, 1)], "L": [True, False], "M": MEMOS[1:]}
_MIXED = {name: [w for f, w, _, _ in ROUND_TRIPS if f == name and not isinstance(w, bytes)] for name in NAMES}
_MIXED["N92"] += [0.1, 7, 2.5]
_MIXED["M"] += ["memo", None, "  x"]


def rows_of(columns, n):
    return [{name: values[i % len(values)] for name, values in columns.items()} for i in range(n)]


@pytest.mark.parametrize("columns", [_OF_A_KIND, _MIXED], ids=["of-a-kind", "mixed"])
@pytest.mark.parametrize("exclusive", [True, False], ids=["batch", "shared"])
def test_append_many_stores_every_value_as_append_stores_it(tmp_path, small_batches, calls, columns, exclusive):
    same_as_append(tmp_path, rows_of(columns, 30), exclusive=exclusive)
    assert calls == [8, 8, 8, 6]  # every batch in one call


@pytest.mark.parametrize("rows", [
    [{"C4": "abcdef", "N3": 1}, {"C4": "xy"}, {"N3": 5, "C4": "z"}, {}, {"L": None}] * 5,  # other fields
    [{"C4": "Éléphant"}] * 10 + [{"C4": "ab", "N3": 1}] * 10,                            # cut
    [{"M": v, "C4": "a"} for v in ["", " ", "x", None] * 5],                               # blank memos
    [{"C4": c} for c in ["a", b"\x90x", None] * 5],                                       # bytes
], ids=["other-fields", "cut", "blank-memos", "bytes"])
def test_rows_naming_other_fields_texts_cut_and_blank_memos(tmp_path, small_batches, rows):
    same_as_append(tmp_path, rows, cut=True)


def good_row(i):
    return {"C4": f"R{i}", "N92": D(i).scaleb(-2), "D": datetime.date(2000, 1, 1), "L": i % 2 == 0,
            "M": f"memo {i}"}


@pytest.mark.parametrize("at", [0, 5, 8, 13], ids=lambda at: f"row{at}")
@pytest.mark.parametrize("field,value,message", REFUSED + [("C4", b"\0", "NUL"), ("Q", 1, "no field 'Q'")])
def test_a_refused_row_stops_there_with_the_rows_before_appended(tmp_path, small_batches, at, field, value,
                                                                 message):
    rows = [good_row(i) for i in range(20)]
    rows[at] = dict(rows[at], **{field: value})
    _, path = tables(tmp_path)
    with tabulo.open(path, mode="rw", encoding="cp850", exclusive=True) as t:
        with pytest.raises(tabulo.Error) as refused:
            t.append_many(rows)
        assert t.record_count == at
        with pytest.raises(type(refused.value)) as alone:
            t.append(rows[at])
        assert str(alone.value) == str(refused.value) and message in str(refused.value)
    with tabulo.open(path, encoding="cp850") as t:
        assert [r["C4"] for r in t] == [f"R{i}" for i in range(at)]
        assert [r["M"] for r in t] == [f"memo {i}" for i in range(at)]


@pytest.mark.parametrize("at", [3, 9])
def test_a_value_the_library_refuses_stops_its_batch_call_there(tmp_path, small_batches, calls, at):
    rows = [{"C4": f"R{i}", "N3": i} for i in range(12)]
    rows[at]["N3"] = 1000  # an int: turned with its column, refused by the value rules (too wide)
    _, path = tables(tmp_path)
    with tabulo.open(path, indexes=("BYC",), mode="rw", encoding="cp850") as t:
        with pytest.raises(tabulo.BadValue, match="field N3 .*does not fit"):
            t.append_many(rows)
        assert [r["C4"] for r in t.index("BYC")] == sorted(f"R{i}" for i in range(at))
    assert calls[:at // 8 + 1] == [8] * (at // 8) + [8 if at < 8 else 4]


def test_rows_given_before_an_iterator_fails_are_appended(tmp_path, small_batches):
    def rows():
        for i in range(11):
            yield good_row(i)
        raise RuntimeError("the source failed")
    _, path = tables(tmp_path)
    with tabulo.open(path, mode="rw", encoding="cp850", exclusive=True) as t:
        with pytest.raises(RuntimeError, match="the source failed"):
            t.append_many(rows())
        assert [r["C4"] for r in t] == [f"R{i}" for i in range(11)]


def test_the_first_text_beyond_ascii_records_the_encoding_as_append_does(tmp_path, small_batches):
    path = tmp_path / "NAMELESS"
    tabulo.create(path, [("C", "C", 6)]).close()
    with tabulo.open(path, mode="rw") as t:
        with pytest.raises(tabulo.BadValue, match="open the table with encoding"):
            t.append_many([{"C": "abc"}] * 3 + [{"C": "àé"}])
        assert t.record_count == 3
    with tabulo.open(path, mode="rw", encoding="cp1252") as t:
        t.append_many(itertools.repeat({"C": "àé"}, 10))
    assert (tmp_path / "NAMELESS.DBF").read_bytes()[29] == 0x03
    with tabulo.open(path) as t:
        assert [r["C"] for r in t] == ["abc"] * 3 + ["àé"] * 10


def test_an_exclusive_close_that_cannot_write_the_held_index_blocks_raises(tmp_path):
    # The rows' index blocks wait in memory to the close; the file-size
    # limit (set in a child process, once the files are open) lets the
    # table's records through and stops the index's growth there.
    path = str(tmp_path / "P")
    tabulo.create(path, [("ID", "C", 6)], [("IDS", "ID", "C6U")]).close()
    script = f"""
import resource, tabulo
t = tabulo.open({path!r}, ["IDS"], mode="rw", exclusive=True)
resource.setrlimit(resource.RLIMIT_FSIZE, (40000, 40000))
t.append_many({{"ID": "R%05d" % i}} for i in range(3000))
try:
    t.close()
except tabulo.Error as e:
    print("raised", e)
"""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("raised "), done.stdout
    assert "-24" in done.stdout
