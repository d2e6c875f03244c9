"""Read-write opens keep every index that belongs to the table in step, and
only those: in a folder of tables whose fields overlap, another table's
index is never opened, and a stale one stops the open until rebuilt."""

import warnings

import pytest

import tabulo

CUST_INDEXES = [("CNAME", "NAME", "C10"), ("CID", "ID", "C4U")]


@pytest.fixture
def folder(tmp_path):
    """CUST (ID, NAME) with its indexes CNAME and the unique CID; NAMES
    (NAME) with its own NAMESNM by NAME, the field CUST has too."""
    with tabulo.create(tmp_path / "CUST", [("ID", "C", 4), ("NAME", "C", 10)], CUST_INDEXES) as t:
        for i, name in enumerate(["ada", "bob", "cyd"]):
            t.append({"ID": f"C{i}", "NAME": name})
    with tabulo.create(tmp_path / "NAMES", [("NAME", "C", 10)], [("NAMESNM", "NAME", "C10")]) as t:
        for name in ["zed", "yan"]:
            t.append({"NAME": name})
    return tmp_path


def verdicts(path):
    return {f.tag: f.verdict for f in tabulo.index_files(path)}


def test_a_read_write_open_keeps_every_index_of_the_table(folder):
    assert verdicts(folder / "CUST") == {"CID": "belongs", "CNAME": "belongs", "NAMESNM": "other"}
    assert verdicts(folder / "NAMES") == {"CID": "other", "CNAME": "other", "NAMESNM": "belongs"}
    with tabulo.open(folder / "CUST", mode="rw") as t:
        assert sorted(t.indexes) == ["CID", "CNAME"]
        with pytest.raises(tabulo.DuplicateKey):
            t.append({"ID": "C1", "NAME": "dup"})  # the unique CID enforced without being named
        t.append({"ID": "C9", "NAME": "abe"})
        assert [r["NAME"] for r in t.index("CNAME")] == ["abe", "ada", "bob", "cyd"]
    assert verdicts(folder / "CUST")["CNAME"] == "belongs"
    assert verdicts(folder / "NAMES")["NAMESNM"] == "belongs"
    with tabulo.open(folder / "CUST") as t:  # reading opens none unless named
        assert t.indexes == ()


def test_indexes_left_out_are_named_and_then_refused_until_rebuilt(folder):
    with pytest.warns(UserWarning, match=r"index CNAME was not opened: it no longer matches"):
        with tabulo.open(folder / "CUST", indexes=("CID",), mode="rw") as t:
            t.append({"ID": "C7", "NAME": "eve"})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with tabulo.open(folder / "CUST", indexes=(), mode="rw"):
            pass  # nothing written: nothing to say
    assert verdicts(folder / "CUST")["CNAME"] == "stale"
    for named in (None, ("CNAME",)):
        with pytest.raises(tabulo.Damaged, match="CNAME no longer matches the table"):
            tabulo.open(folder / "CUST", indexes=named, mode="rw")
    tabulo.create_index(folder / "CUST", "CNAME", "NAME", "C10")
    with tabulo.open(folder / "CUST", mode="rw") as t:
        t.append({"ID": "C8", "NAME": "fay"})
    assert verdicts(folder / "CUST") == {"CID": "belongs", "CNAME": "belongs", "NAMESNM": "other"}


def test_another_tables_index_is_refused_and_an_undecided_one_warned_about(folder):
    with pytest.raises(tabulo.Error, match=r"NAMESNM.NDX is not its index"):
        tabulo.open(folder / "CUST", indexes=("CNAME", "NAMESNM"), mode="rw")
    # A copy of NAMES: its index fits both tables alike.
    (folder / "COPY.DBF").write_bytes((folder / "NAMES.DBF").read_bytes())
    before = (folder / "NAMESNM.NDX").read_bytes()
    with pytest.warns(UserWarning, match=r"NAMESNM.NDX: cannot tell whether this index is .*NAMES's"):
        with tabulo.open(folder / "NAMES", mode="rw") as t:
            assert t.indexes == ()
            t.append({"NAME": "xia"})
    assert (folder / "NAMESNM.NDX").read_bytes() == before
    # Its entries now fit the copy alone, which it is in step with.
    assert tabulo.index_files(folder / "NAMES")[2][2:4] == ("other", "COPY.DBF")
    with pytest.raises(tabulo.NotFound):
        tabulo.index_files(folder / "NOSUCH")


def test_an_index_named_beyond_ascii_is_kept_in_step(folder):
    """A file name in another code page (here UTF-8) is a tag the package
    cannot be asked for, but a read-write open keeps the index all the same."""
    name = "ÉNAME".encode("utf-8")
    (folder / "CNAME.NDX").rename(folder / ("ÉNAME" + ".NDX"))
    tag = name.decode("latin-1")
    assert verdicts(folder / "CUST")[tag] == "belongs"
    with tabulo.open(folder / "CUST", mode="rw") as t:
        assert sorted(t.indexes) == ["CID", tag]
        t.append({"ID": "C9", "NAME": "abe"})
        assert [r["NAME"] for r in t.index(tag)] == ["abe", "ada", "bob", "cyd"]
    assert verdicts(folder / "CUST")[tag] == "belongs"
