"""Tables: opening and creating them with their indexes, records read in
record order or by number, changes that the library keeps in step with
every open index, record locks, and the whole table as records or a
pandas DataFrame."""

import codecs
import ctypes
import operator
import os
import warnings
import weakref
from collections import namedtuple
from collections.abc import Mapping

from . import _index
from ._errors import (BadValue, Damaged, DELETED, Error, Locked, NotFound, ReadOnly, library_error,
                      refusal)
from ._lib import (DB_DENY_ALL, DB_DENY_NONE, DB_INDEX_BELONGS, DB_INDEX_FILE, DB_INDEX_OTHER, DB_INDEX_STALE,
                   DB_INDEX_UNDECIDED, DB_READ, DB_READWRITE, FIELD_TEXT_MAX, MAX_INDEXES, lib, text_list)
from ._values import LANGUAGE_CODEPAGES, Field, Unreadable, describe, setter_text, value_reader

_EOF, _BOF = _index.EOF, _index.BOF
_FIXED_WIDTHS = {"D": 8, "L": 1, "M": 10}
_BUILD_BUFFER = 65536  # holds any record: DBRECLEN is 16 bits
_TAG_MAX = 8
_RECNO_LIMIT = 2**31  # record numbers are 32-bit
_call = getattr(operator, "call", lambda f, x: f(x))  # operator.call: Python 3.11


class Record(dict):
    """One record: a read-only dict of field names to values, with its
    record number (from 1) and its deletion mark. Change a record with
    Table.update()."""

    __slots__ = ("recno", "deleted")

    def _read_only(self, *args, **kwargs):
        raise TypeError("a record is read-only: change it with table.update(recno, {...})")

    __setitem__ = __delitem__ = __ior__ = clear = pop = popitem = setdefault = update = _read_only

    def __repr__(self):
        mark = " deleted" if self.deleted else ""
        return f"<Record {self.recno}{mark} {dict.__repr__(self)}>"

    def __reduce__(self):
        return (_record, (dict(self), self.recno, self.deleted))


def _record(values, recno, deleted):
    r = Record(values)
    r.recno, r.deleted = recno, deleted
    return r


class _Column:
    """A field with its place in the record and its reader."""

    __slots__ = ("field", "name", "cname", "type", "length", "start", "end", "read")

    def __init__(self, field, cname, start, read):
        self.field, self.name, self.cname, self.type = field, field.name, cname, field.type
        self.length, self.start, self.end, self.read = field.length, start, start + field.length, read


class Index:
    """An open index of a table: iterate it for the live records in key
    order, reversed() for the reverse order; find() and seek() look keys up."""

    def __init__(self, table, info):
        self._table, self._info = table, info
        self.tag, self.expression = info.tag, info.expression
        self.unique, self.numeric, self.key_length = info.unique, info.numeric, info.key_length

    def __iter__(self):
        return _index.Cursor(self._table, self._info)

    def __reversed__(self):
        return _index.Cursor(self._table, self._info, backward=True)

    def find(self, key):
        return self._table.find(self.tag, key)

    def seek(self, key):
        return self._table.seek(self.tag, key)

    def __repr__(self):
        kind = "unique " if self.unique else ""
        return f"<Index {self.tag}: {kind}{self.expression!r}>"


class Lock:
    """A lock on one record's bytes, held until release() or the end of a
    with block; entering the block reads the record again and gives it."""

    def __init__(self, table, recno):
        self._table, self.recno = table, recno
        table._read_into(table._wbuf, recno)
        rc = lib.DBLOCK(table._h)
        if rc != 0:
            raise library_error(f"{table.path}: record {recno} is locked already (by another handle, "
                                "or by this one)", rc)
        self.held = True

    def release(self):
        t = self._table
        if not self.held or t.closed:  # closing the table ended the lock
            self.held = False
            return
        t._read_into(t._wbuf, self.recno)
        rc = lib.DBUNLOCK(t._h)
        self.held = False
        if rc != 0:
            raise library_error(f"{t.path}: record {self.recno} cannot be unlocked", rc)

    def __enter__(self):
        return self._table[self.recno]

    def __exit__(self, *exc):
        self.release()


class Table:
    """An open table and the indexes it was opened with: one handle of the
    library. Use it from one thread at a time; close it (or use it in a
    with block) so that the header and the indexes reach the disk."""

    def __init__(self, handle, path, mode, encoding, errors):
        self._h, self._db = handle, handle.contents
        self._closer = weakref.finalize(self, lib.DBCLOSE, handle)
        self._open = True  # checked before every call: a closed handle is freed memory
        self.path, self.mode, self.errors = path, mode, errors
        dbf = self._db.dbf.contents
        language = dbf.h.filler[29 - 12]  # header byte 29
        self.encoding = encoding or LANGUAGE_CODEPAGES.get(language)
        self._reclen = lib.DBRECLEN(handle)
        self._buf = ctypes.create_string_buffer(self._reclen)
        self._wbuf = ctypes.create_string_buffer(self._reclen)
        self._probe = ctypes.create_string_buffer(self._reclen)  # index_end's read
        self._memo = ctypes.create_string_buffer(FIELD_TEXT_MAX)
        self._has_memo_file = bool(dbf.dbt)
        self._columns = self._read_columns(dbf)
        self.fields = [c.field for c in self._columns]
        self._by_name = {}
        for c in self._columns:  # a name found twice is the first field's, as in the library
            self._by_name.setdefault(c.name, c)
        # The names, each field's bytes taken from a record at once (a memo's
        # reader takes the whole record), and the readers.
        columns = list(self._by_name.values())
        self._names = [c.name for c in columns]
        self._readers = [c.read for c in columns]
        self._slices = _slicer([slice(None) if c.type == "M" else slice(c.start, c.end) for c in columns])
        self._indexes = {}
        for k in range(self._db.key_su):
            tag = self._db.ip[k].name.decode("latin-1")  # as index_files names it
            self._indexes[tag] = _index.IndexInfo(self, tag, self._db.ip[k].ndx.contents, self._by_name)
        self._owner = None  # the cursor whose place the handle's index positions hold
        self._left = ()  # the table's indexes a read-write open left out
        self._changed = False
        if not self._has_memo_file and any(c.type == "M" for c in self._columns):
            warnings.warn(f"{path}: no memo file is open (version byte {dbf.h.has_memo_field:#04x}): "
                          "memo fields read as None", stacklevel=3)

    def _read_columns(self, dbf):
        columns, start = [], 1
        for i in range(dbf.number_of_field):
            sd = dbf.sd[i]
            cname = sd.field_name
            if cname.startswith(b"\r"):  # the terminator: what follows (a FoxPro backlink) is no field
                break
            name = cname.decode(self.encoding or "latin-1", "replace")
            kind = sd.field_type.decode("latin-1")
            field = Field(name, kind, sd.field_length, sd.decimal_length)
            if kind == "M":
                read = self._memo_reader(cname, name, start, start + sd.field_length)
            else:
                read = value_reader(field, self.encoding, self.errors)
            columns.append(_Column(field, cname, start, read))
            start += sd.field_length
        return columns

    # ---- Reading. ----------------------------------------------------------

    def _memo_reader(self, cname, name, start, end):
        """A reader given the whole record, as DBGETMEMO needs it."""
        table = weakref.proxy(self)  # the readers belong to the table: no cycle
        def read(record):
            if not table._has_memo_file or not record[start:end].strip(b" \0"):
                return None
            data = table._memo_bytes(cname, name, record)
            if data is None or table.encoding is None:
                return data
            return data.decode(table.encoding, table.errors)
        return read

    def _memo_bytes(self, cname, name, record):
        """A memo's whole text from a record's bytes, or None for no memo."""
        size = ctypes.sizeof(self._memo)
        n = lib.DBGETMEMO(self._h, record, cname, self._memo, size)
        if n >= size:
            self._memo = ctypes.create_string_buffer(n + 1)
            n = lib.DBGETMEMO(self._h, record, cname, self._memo, n + 1)
        if n == _BOF:  # the field names no memo
            return None
        if n < 0:
            error = library_error(f"{self.path}: the memo of {name} cannot be read", n, {_EOF: Damaged})
            raise Unreadable(lambda recno: type(error)(
                f"{self.path}: record {recno}: the memo of {name} cannot be read", n, error.module))
        return ctypes.string_at(self._memo, n)

    def _record(self, recno, deleted, raw):
        try:
            r = Record(zip(self._names, map(_call, self._readers, self._slices(raw))))
        except Unreadable as e:
            raise e.make(recno) from None
        r.recno, r.deleted = recno, deleted
        return r

    def _call(self, fn, what, *args, ok=(0,)):
        return self._checked(fn(self._h, *args), what, ok)

    def _checked(self, rc, what, ok):
        if rc not in ok:
            raise library_error(f"{self.path}: {what}", rc)
        return rc

    def _step(self, fn, info, ok):
        args = (info.ctag, self._buf) if info is not None else (self._buf,)
        return self.index_end(self._call(fn, "read through an index", *args, ok=ok))

    def index_end(self, rc):
        """Passes an index read's code on, refusing an end that came from an
        entry naming a record past the table's last (the library answers -2
        for both): an index out of step with its table, or another table's."""
        recno = self._db.rec_no
        if rc != _EOF or recno < 1:
            return rc
        # At the index's end rec_no is the record read last; after an entry
        # the file does not hold, it is that entry's.
        if recno > len(self):
            raise refusal(Damaged, f"{self.path}: an index names record {recno}, past the "
                          f"table's {len(self)} records (rebuild it with tabulo.create_index)", _EOF)
        if lib.DBREADREC(self._h, recno, self._probe) == _EOF:
            raise self._cut_short(recno)
        return rc

    def _cut_short(self, recno):
        return refusal(Damaged, f"{self.path}: the file ends before record {recno} of the "
                       f"{len(self)} its header counts (cut short, or the count is wrong)", _EOF)

    def _read_into(self, buf, recno):
        """Reads record recno into buf: 0, or -4 for a deleted record."""
        self._check_open()
        if not isinstance(recno, int) or isinstance(recno, bool):
            raise TypeError(f"a record number is an int, not {recno!r}")
        if not -_RECNO_LIMIT <= recno < _RECNO_LIMIT:  # ctypes would pass it cut to 32 bits
            raise refusal(NotFound, f"{self.path}: no record {recno} (the table has {len(self)})",
                          _EOF if recno > 0 else _BOF)
        rc = lib.DBREADREC(self._h, recno, buf)
        if rc == _EOF and 1 <= recno <= len(self):
            raise self._cut_short(recno)
        if rc in (_EOF, _BOF):
            raise library_error(f"{self.path}: no record {recno} (the table has {len(self)})", rc)
        if rc not in (0, DELETED):
            raise library_error(f"{self.path}: record {recno} cannot be read", rc)
        return rc

    def __len__(self):
        """The number of records, deleted ones included."""
        self._check_open()
        count = lib.DBRECCOUNT(self._h)
        if count < 0:
            raise refusal(Damaged, f"{self.path}: the header's record count {count} is no count", -29)
        return count

    def __getitem__(self, recno):
        rc = self._read_into(self._buf, recno)
        return self._record(recno, rc == DELETED, self._buf.raw)

    def __iter__(self):
        """Every record present when the iteration starts, deleted ones
        included (marked), in record order."""
        self._check_open()
        h, buf, read, record = self._h, self._buf, lib.DBREADREC, self._record
        for n in range(1, len(self) + 1):
            if not self._open:
                self._check_open()
            rc = read(h, n, buf)
            if rc == _EOF:
                raise self._cut_short(n)
            if rc != 0 and rc != DELETED:
                raise library_error(f"{self.path}: record {n} cannot be read", rc)
            yield record(n, rc == DELETED, buf.raw)

    @property
    def indexes(self):
        """The tags of the open indexes, in the order they were named."""
        return tuple(self._indexes)

    def index(self, tag):
        return Index(self, self._info(tag))

    def _info(self, tag):
        self._check_open()
        info = self._indexes.get(tag)
        if info is None:
            raise refusal(NotFound, f"{self.path}: no open index {tag!r} (open: {', '.join(self._indexes)})", -27)
        return info

    def find(self, tag, key):
        """The live record whose key in index tag is exactly key, or None."""
        info = self._info(tag)
        if info.key_code != 0 and info.parts is None:
            info.fields()  # no key to tell an exact match by: says why
        text, target = info.user_search(key)
        if not info.numeric and len(text.rstrip(b" ")) > info.key_length:
            return None  # longer than any key: the search would cut it
        self._owner = None
        rc = _index.position(self, info, text, target)
        while rc in (0, DELETED):
            raw = self._buf.raw
            if info.order_key(raw) != target:
                return None
            if rc == 0:
                return self._record(self._db.rec_no, False, raw)
            rc = self._step(lib.DBREADNEXT, None, (0, _EOF))
        return None

    def seek(self, tag, key):
        """The live records of index tag from the first key equal to or
        above key on (a text key may be a prefix), in key order."""
        info = self._info(tag)
        return _index.Cursor(self, info, start=info.user_search(key))

    # ---- Writing. ----------------------------------------------------------

    def _check_open(self):
        if not self._open:
            raise Error(f"{self.path} is closed", -25)

    def _check_writable(self):
        self._check_open()
        if self.mode != "rw":
            raise refusal(ReadOnly, f"{self.path} was opened for reading (mode='r')", -26)
        self._changed = True

    def _fill(self, buf, values, current=None, cut=False):
        """Checks every value, then sets the fields in buf: blanks directly,
        texts through the library's setter, memo texts (stored at once in
        the memo file) last. current: the record's bytes before, to leave
        unchanged memos as they are."""
        if not isinstance(values, Mapping):
            raise TypeError(f"field values come as a mapping, not {type(values).__name__}")
        plan = []
        for name, value in values.items():
            col = self._by_name.get(name)
            if col is None:
                raise refusal(NotFound, f"{self.path}: no field {name!r}", -14)
            plan.append((col.type == "M", col, value, setter_text(col.field, value, self.encoding, self.errors, cut)))
        plan.sort(key=lambda p: p[0])
        for memo, col, value, text in plan:
            if text is None:
                buf[col.start:col.end] = b" " * col.length
            elif memo and current is not None and self._same_memo(col, current, text):
                continue
            else:
                # The library's value rules lay the text out (a number on its
                # digits, no double in the way) and refuse what does not fit.
                # A memo's text, empty ones included, goes to the memo file as given.
                rc = (lib.DBSETDATA(self._h, buf, col.cname, text) if memo
                      else lib.DBSETVALUE(self._h, buf, col.cname, text, 0, 0))
                if rc > 0 or (memo and rc == -27):
                    raise library_error(f"field {col.name} ({describe(col.field)}): {value!r} does not fit", -27)
                if rc != 0:
                    raise library_error(f"field {col.name} ({describe(col.field)}): {value!r} cannot be stored", rc)

    def _same_memo(self, col, record, text):
        if not self._has_memo_file or not record[col.start:col.end].strip(b" \0"):
            return False
        try:
            return self._memo_bytes(col.cname, col.name, record) == text
        except Unreadable:
            return False  # an unreadable memo is replaced

    def _refused(self, what, rc, recno=None):
        """The error for a refused write; a duplicate names the index and the
        record that holds the key."""
        if rc != -5:
            return library_error(f"{self.path}: {what}", rc)
        raw = self._wbuf.raw
        for info in self._indexes.values():
            holder = self._holder(info, raw, recno) if info.unique else None
            if holder is not None:
                key = info.order_key(raw).rstrip(b" ").decode(self.encoding or "latin-1", "replace")
                return library_error(f"{self.path}: {what}: the unique index {info.tag} already holds "
                                     f"the key {key!r} (record {holder})", rc)
        return library_error(f"{self.path}: {what}: a unique index already holds the key", rc)

    def _holder(self, info, raw, exclude):
        target = info.order_key(raw)
        rc = _index.position(self, info, info.record_search_text(raw), target)
        while rc in (0, DELETED) and info.order_key(self._buf.raw) == target:
            if self._db.rec_no != exclude:
                return self._db.rec_no
            rc = self._step(lib.DBREADNEXT, None, (0, _EOF))
        return None

    def append(self, values, cut=False):
        """Appends a record (fields not named are blank) and gives its number.
        cut: a text longer than its C field is cut between two characters
        of the table's code page instead of refused."""
        self._check_writable()
        ctypes.memset(self._wbuf, 0x20, self._reclen)
        self._fill(self._wbuf, values, cut=cut)
        rc = lib.DBWRITE(self._h, self._wbuf)
        self._owner = None
        if rc != 0:
            raise self._refused("append", rc)
        return lib.DBRECCOUNT(self._h)

    def update(self, recno, values, cut=False):
        """Changes the named fields of a live record; cut as for append()."""
        self._check_writable()
        if self._read_into(self._wbuf, recno) == DELETED:
            raise Error(f"{self.path}: record {recno} is deleted (undelete it first)", DELETED)
        self._fill(self._wbuf, values, self._wbuf.raw, cut=cut)
        rc = lib.DBMODIFY(self._h, self._wbuf)
        self._owner = None
        if rc != 0:
            raise self._refused(f"update of record {recno}", rc, recno)

    def delete(self, recno):
        """Marks a record deleted; it keeps its index entries (and its unique
        keys), which index reads pass over."""
        self._check_writable()
        if self._read_into(self._wbuf, recno) == 0:
            self._call(lib.DBDELETE, f"delete record {recno}", self._wbuf)

    def undelete(self, recno):
        """Makes a deleted record live again."""
        self._check_writable()
        if self._read_into(self._wbuf, recno) == DELETED:
            self._wbuf[0:1] = b" "
            self._call(lib.DBREWRITE, f"undelete record {recno}", self._wbuf)

    def lock(self, recno):
        """Locks a record against other handles (in this process and in
        others); raises Locked when another holds it."""
        self._check_open()
        return Lock(self, recno)

    def flush(self):
        """Writes every changed index block (a checkpoint of the indexes)."""
        self._check_open()
        self._call(lib.NDXFLUSH, "flush the indexes")

    def close(self):
        """Writes the header and the indexes and closes the files."""
        was_open, self._open = self._open, False
        self._closer()
        if was_open and self._changed and self._left:
            warnings.warn(f"{self.path}: the table's index{'es' if len(self._left) > 1 else ''} "
                          f"{', '.join(self._left)} {'were' if len(self._left) > 1 else 'was'} not opened: "
                          f"{'they' if len(self._left) > 1 else 'it'} no longer match"
                          f"{'' if len(self._left) > 1 else 'es'} the table (rebuild with tabulo.create_index)",
                          stacklevel=2)

    @property
    def closed(self):
        return not self._open

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        state = "closed" if self.closed else f"{len(self)} records"
        return f"<tabulo.Table {self.path!r} mode={self.mode!r} {state}>"

    # ---- The whole table. --------------------------------------------------

    def to_records(self, deleted=False):
        """Every live record as a dict in record order; deleted=True adds
        the deleted ones, with a "_deleted" entry in each."""
        if deleted:
            return [dict(r, _deleted=r.deleted) for r in self]
        return [dict(r) for r in self if not r.deleted]

    def to_pandas(self, deleted=False):
        """The live records as a pandas DataFrame indexed by record number
        (deleted=True: all, with a "_deleted" column)."""
        from ._frame import frame
        return frame(self, deleted)


def _slicer(slices):
    """A function giving a record's field bytes as a tuple, in one call."""
    if len(slices) == 1:
        only = slices[0]
        return lambda raw: (raw[only],)
    return operator.itemgetter(*slices) if slices else (lambda raw: ())


def _path_bytes(path):
    return os.fsencode(os.fspath(path))


def _check_encoding(encoding):
    if encoding is not None:
        codecs.lookup(encoding)


def _tag(tag):
    if not isinstance(tag, str) or not tag or len(tag) > _TAG_MAX or not tag.isascii():
        raise refusal(BadValue, f"an index tag has 1 to {_TAG_MAX} ASCII characters, not {tag!r}", -27)
    return tag.encode("ascii")


IndexFile = namedtuple("IndexFile", "tag file verdict owner reason")
IndexFile.__doc__ = """An index file beside a table and the library's verdict on it: "belongs"
(the table's, in step), "stale" (the table's, out of step: rebuild it with
create_index), "other" (another table's, or no table's there) or
"undecided" (the evidence places it with no one table); owner names the
table file it belongs to when one was found, reason says why."""
_VERDICTS = {DB_INDEX_BELONGS: "belongs", DB_INDEX_STALE: "stale", DB_INDEX_OTHER: "other",
             DB_INDEX_UNDECIDED: "undecided"}


def index_files(path):
    """The index files (.NDX) beside a table, by tag, each with the
    library's verdict on whether it belongs to the table."""
    name = _path_bytes(path)
    n = lib.DBINDEXES(name, None, 0)
    found = (DB_INDEX_FILE * max(n, 0))()
    if n > 0:
        n = lib.DBINDEXES(name, found, n)
    if n < 0:
        raise library_error(f"{os.fspath(path)}: cannot tell which indexes beside it are its own", n,
                            {-91: NotFound})
    text = lambda b: b.decode("latin-1")
    return [IndexFile(text(f.tag), text(f.file), _VERDICTS.get(f.verdict, "undecided"), text(f.owner),
                      text(f.reason)) for f in found[:n]]


def _chosen_indexes(path, named):
    """The tags a read-write open keeps in step: those named (each the
    table's own), or every one that belongs when named is None; and the
    table's own it leaves out. Undecided indexes are warned about; a stale
    one in the set, or another table's named, is refused."""
    files = index_files(path)
    for f in files:
        if f.verdict == "undecided":
            warnings.warn(f"{f.file}: cannot tell whether this index is {os.fspath(path)}'s ({f.reason}): "
                          "it is not opened", stacklevel=3)
    own = [f for f in files if f.verdict in ("belongs", "stale")]
    by_tag = {f.tag.upper(): f for f in files}
    if named is None:
        keep = own
    else:
        keep = []
        for tag in named:
            f = by_tag.get(tag.upper())
            if f is None:
                _tag(tag)
                keep.append(IndexFile(tag, "", "belongs", "", ""))  # no such file: the open says so
            elif f.verdict not in ("belongs", "stale"):
                raise refusal(Error, f"cannot open {os.fspath(path)}: {f.file} is not its index ({f.reason})", -93)
            else:
                keep.append(f)
    stale = [f.tag for f in keep if f.verdict == "stale"]
    if stale:
        raise refusal(Damaged, f"cannot open {os.fspath(path)}: the index{'es' if len(stale) > 1 else ''} "
                      f"{', '.join(stale)} no longer match{'' if len(stale) > 1 else 'es'} the table: rebuild "
                      "with tabulo.create_index (or tabulo reindex)", -93)
    if len(keep) > MAX_INDEXES:
        raise refusal(Error, f"cannot open {os.fspath(path)}: {len(keep)} indexes belong to it, more than the "
                      f"{MAX_INDEXES} a table is opened with: name those to keep in step", -30)
    kept = {f.tag.upper() for f in keep}
    return [f.tag for f in keep], tuple(f.tag for f in own if f.tag.upper() not in kept)


def open(path, indexes=None, mode="r", exclusive=False, encoding=None, errors="strict"):
    """Opens a table with the indexes of the given tags (files TAG.NDX
    beside it): mode "r" to read, "rw" to change it too (others may open it
    as well, unless exclusive). A read-write open without indexes keeps every
    index that belongs to the table in step (unique ones refuse their
    duplicates); named ones narrow that set, () opens none, and the table's
    indexes left out are named in a warning when the table is closed after
    a change. Texts are decoded with encoding, else with the code page the
    table's language byte names, else left as bytes."""
    if mode not in ("r", "rw"):
        raise ValueError(f"mode is 'r' or 'rw', not {mode!r}")
    _check_encoding(encoding)
    if isinstance(indexes, str):
        indexes = (indexes,)
    left, untold, chosen = (), None, False
    if mode == "rw":
        try:
            indexes, left = _chosen_indexes(path, None if indexes is None else list(indexes))
            chosen = True
        except NotFound as e:
            # The table cannot be opened to read: the open tells why.
            untold, indexes = e, indexes or ()
    elif indexes is None:
        indexes = ()
    entries = []
    for tag in indexes:
        # Tags of the files the library listed go back as it gave them (a file
        # may be named in any code page); a caller's own are checked.
        entries += [tag.encode("latin-1") if chosen else _tag(tag), b"", b""]
    access = DB_READ if mode == "r" else DB_READWRITE
    share = DB_DENY_ALL if exclusive else (0 if mode == "r" else DB_DENY_NONE)
    handle = lib.DBSOPEN(_path_bytes(path), text_list(entries), access | share)
    if not handle:
        raise _refused_open(os.fspath(path), lib.DBERRORNO(), indexes, mode == "rw")
    if untold is not None:
        lib.DBCLOSE(handle)
        raise untold
    table = Table(handle, os.fspath(path), mode, encoding, errors)
    table._left = left
    return table


def _refused_open(path, code, tags, writing):
    """The error of a refused open. The library answers -91 (the table) or
    -93 (an index) both for a file that is not there and for one that
    cannot be opened: the files tell which."""
    error = library_error(f"cannot open {path}", code)
    if code == -91:
        files = [_with_extension(path, ".DBF")]
    elif code == -93 and error.module != "NLEFTOPEN":
        files = [os.path.join(os.path.dirname(path), _with_extension(tag, ".NDX")) for tag in tags]
    else:
        return error
    found = [_existing(f) for f in files]
    for name, f in zip(files, found):
        if f is None:
            return NotFound(f"cannot open {path}: there is no {name}", code, error.module)
    access = os.R_OK | (os.W_OK if writing else 0)
    for f in found:
        if os.path.isdir(f) or not os.access(f, access):
            return Error(f"cannot open {path}: {f} is a directory, or not to be "
                         f"{'written' if writing else 'read'} by this user", code, error.module)
    return Locked(f"cannot open {path}: another open of its files refuses this one (an exclusive "
                  "open, or one that denies writing)", code, error.module)


def _with_extension(name, extension):
    """The name with the default extension when its file part has none."""
    base = os.path.basename(name)
    if "." not in base:
        return name + extension
    return name + extension[1:] if base.endswith(".") else name


def _existing(name):
    """The file of that name, or the one file of its directory whose name
    differs only in case (as the library opens it), or None."""
    if os.path.exists(name):
        return name
    directory, base = os.path.split(name)
    try:
        matches = [n for n in os.listdir(directory or ".") if n.lower() == base.lower()]
    except OSError:
        return None
    return os.path.join(directory, matches[0]) if len(matches) == 1 else None


def _field_text(spec, encoding):
    """A field of create()'s list as the name and type texts of DBCREAT."""
    name, kind, *size = spec
    kind = kind.upper()
    try:
        cname = name.encode(encoding)
    except UnicodeEncodeError:
        raise refusal(BadValue, f"field {name}: the name cannot be written in {encoding}", -29) from None
    if kind in _FIXED_WIDTHS:
        if size and (size[0] != _FIXED_WIDTHS[kind] or any(size[1:])):
            raise refusal(BadValue, f"field {name}: type {kind} has the width {_FIXED_WIDTHS[kind]}", -29)
        return [cname, kind.encode("ascii")]
    if not size:
        raise refusal(BadValue, f"field {name}: type {kind} needs a width", -29)
    decimals = size[1] if len(size) > 1 else 0
    return [cname, (f"{kind}{size[0]}" + (f".{decimals}" if decimals else "")).encode("ascii")]


def create(path, fields, indexes=(), encoding=None, errors="strict"):
    """Creates (or empties) a table and its indexes and opens it for
    reading and writing. fields: (name, type[, width[, decimals]]), types
    C N D L M; indexes: (tag, expression, key type) such as ("ID", "ID", "C4U")."""
    _check_encoding(encoding)
    texts = []
    for spec in fields:
        texts += _field_text(spec, encoding or "latin-1")
    entries = []
    for tag, expression, key_type in indexes:
        entries += [_tag(tag), expression.encode("latin-1"), key_type.encode("latin-1")]
    handle = lib.DBCREAT(_path_bytes(path), text_list(texts), text_list(entries))
    if not handle:
        raise library_error(f"cannot create {os.fspath(path)}", lib.DBERRORNO(), {-29: BadValue})
    return Table(handle, os.fspath(path), "rw", encoding, errors)


def create_index(path, tag, expression, key_type=""):
    """Builds (or rebuilds) the index file TAG.NDX of a table from its live
    records, such as one refused as left open by a writer that died. The
    expression is written as dBASE writes it ("UPPER(NAME)", "DTOS(BORN)+ID");
    key_type "" (or "U" for a unique index) takes the key's type and length
    from it, as dBASE does; one given ("C10", "N", "D") must fit it."""
    buf = ctypes.create_string_buffer(_BUILD_BUFFER)
    entries = text_list([_tag(tag), expression.encode("latin-1"), key_type.encode("latin-1")])
    rc = lib.DBCREATNDX(_path_bytes(path), entries, buf)
    if rc != 0:
        raise library_error(f"cannot build index {tag} of {os.fspath(path)}", rc, {-29: BadValue})
