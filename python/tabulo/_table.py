"""Tables: opening and creating them with their indexes, records read in
record order or by number, changes that the library keeps in step with
every open index, record locks, and the whole table as records or a
pandas DataFrame."""

import builtins
import codecs
import contextlib
import ctypes
import itertools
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
                   DB_INDEX_UNDECIDED, DB_READ, DB_READWRITE, DB_WRITE_STOP, FIELD_TEXT_MAX, MAX_INDEXES, lib,
                   text_list)
from ._read import COLUMN_SYSTEM, Reader, column_decoder
from ._values import Field, code_page_number, column_texts, describe, setter_text

_EOF, _BOF = _index.EOF, _index.BOF
_FIXED_WIDTHS = {"D": 8, "L": 1, "M": 10}
_BUILD_BUFFER = 65536  # holds any record: DBRECLEN is 16 bits
_TAG_MAX = 8
_RECNO_LIMIT = 2**31  # record numbers are 32-bit
_MANY_ROWS = 4096  # rows append_many() hands the library in one call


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
    """A field with its place in the record, for writes."""

    __slots__ = ("field", "name", "cname", "type", "length", "start", "end")

    def __init__(self, field, cname, start):
        self.field, self.name, self.cname, self.type = field, field.name, cname, field.type
        self.length, self.start, self.end = field.length, start, start + field.length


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
        try:
            self._reader = Reader(handle, _path_bytes(path), encoding, errors)
        except Exception:
            lib.DBCLOSE(handle)
            raise
        self._closer = weakref.finalize(self, _close, self._reader, handle)
        self._open = True  # checked before every call: a closed handle is freed memory
        self.path, self.mode, self.errors = path, mode, errors
        dbf = self._db.dbf.contents
        # Texts are read in the encoding given, else the table's code page,
        # else ISO-8859-1; written in the one given or the table's only.
        self.encoding = self._reader.encoding
        self._write_encoding = encoding or (self._reader.encoding if self._reader.named else None)
        # A table naming no code page gets the one given at its first text
        # that is not ASCII.
        self._unnamed = mode == "rw" and encoding is not None and not self._reader.named
        self._many_encoding = _stateless(self._write_encoding or "ascii")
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
        # What records give: the reader's fields but its own (_NullFlags), a
        # name found twice the first field's, and each one's decoder.
        self._names, self._decoders = [], []
        for i, col in enumerate(self._reader.columns):
            name = col.name.decode(self.encoding, "replace")
            if col.flags & COLUMN_SYSTEM or name in self._names:
                continue
            self._names.append(name)
            self._decoders.append((i, column_decoder(col)))
        self._indexes = {}
        for k in range(self._db.key_su):
            tag = self._db.ip[k].name.decode("latin-1")  # as index_files names it
            self._indexes[tag] = _index.IndexInfo(self, tag, self._db.ip[k].ndx.contents, self._by_name)
        self._owner = None  # the cursor whose place the handle's index positions hold
        self.exclusive = False  # set by open(): the handle denies others the files
        self._in_transaction = False  # within transaction() or _alone()
        self._batching = False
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
            name = cname.decode(self.encoding, "replace")
            kind = sd.field_type.decode("latin-1")
            field = Field(name, kind, sd.field_length, sd.decimal_length)
            columns.append(_Column(field, cname, start))
            start += sd.field_length
        return columns

    # ---- Reading. ----------------------------------------------------------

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
            raise library_error(f"{self.path}: the memo of {name} cannot be read", n, {_EOF: Damaged})
        return ctypes.string_at(self._memo, n)

    def _stretches(self, first=1, last=None):
        """The records first to last (the count when the reading starts) as
        the reader gives them: (first record's number, batch, flags)."""
        self._check_open()
        self._settle()
        last = self._count() if last is None else last
        n = first
        while n <= last:
            if not self._open:
                self._check_open()
            batch, flags = self._reader.read(n, last - n + 1)
            if batch.k == 0:
                raise self._cut_short(n)
            yield n, batch, flags
            n += batch.k

    def _batches(self, deleted, first=1, last=None):
        """The records first to last a batch at a time: (record numbers,
        deletion marks, one list of values per field); deleted records left
        out unless deleted."""
        reader, decoders = self._reader, self._decoders
        for n, batch, flags in self._stretches(first, last):
            recnos = range(n, n + batch.k)
            columns = [decode(reader, batch, c, recnos) for c, decode in decoders]
            if b"*" not in flags:
                yield recnos, [False] * batch.k, columns
            elif deleted:
                yield recnos, [f == 42 for f in flags], columns  # 42: '*'
            else:
                keep = [i for i, f in enumerate(flags) if f != 42]
                yield [recnos[i] for i in keep], [False] * len(keep), [[col[i] for i in keep] for col in columns]

    def records(self, deleted=False):
        """The live records present when the iteration starts, in record
        order; deleted=True: every record, deleted ones marked (.deleted)."""
        names = self._names
        for recnos, marks, columns in self._batches(deleted):
            for recno, mark, values in zip(recnos, marks, zip(*columns)):
                if not self._open:
                    self._check_open()
                r = Record(zip(names, values))
                r.recno, r.deleted = recno, mark
                yield r

    def _record(self, recno):
        """Record recno, a number of the table, as the file holds it now."""
        self._check_open()
        self._settle()
        reader = self._reader
        batch, flags = reader.read(recno, 1)
        if batch.k == 0:
            raise self._cut_short(recno)
        recnos = (recno,)
        r = Record(zip(self._names, [decode(reader, batch, c, recnos)[0] for c, decode in self._decoders]))
        r.recno, r.deleted = recno, flags == b"*"
        return r

    def _records_of(self, recnos):
        """The records of a list of numbers of the table, in its order, as
        the file holds them now."""
        self._check_open()
        self._settle()
        reader, names, out = self._reader, self._names, []
        while len(out) < len(recnos):
            numbers = recnos[len(out):]
            batch, flags = reader.read_list(numbers)
            if batch.k == 0:
                raise self._cut_short(numbers[0])
            numbers = numbers[:batch.k]
            columns = [decode(reader, batch, c, numbers) for c, decode in self._decoders]
            for recno, flag, values in zip(numbers, flags, zip(*columns)):
                r = Record(zip(names, values))
                r.recno, r.deleted = recno, flag == 42  # 42: '*'
                out.append(r)
        return out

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
        if recno > self._count():
            raise refusal(Damaged, f"{self.path}: an index names record {recno}, past the "
                          f"table's {self._count()} records (rebuild it with tabulo.create_index)", _EOF)
        if lib.DBREADREC(self._h, recno, self._probe) == _EOF:
            raise self._cut_short(recno)
        return rc

    def _cut_short(self, recno):
        return refusal(Damaged, f"{self.path}: the file ends before record {recno} of the "
                       f"{self._count()} its header counts (cut short, or the count is wrong)", _EOF)

    def _read_into(self, buf, recno):
        """Reads record recno into buf: 0, or -4 for a deleted record."""
        self._check_open()
        if not isinstance(recno, int) or isinstance(recno, bool):
            raise TypeError(f"a record number is an int, not {recno!r}")
        if not -_RECNO_LIMIT <= recno < _RECNO_LIMIT:  # ctypes would pass it cut to 32 bits
            raise refusal(NotFound, f"{self.path}: no record {recno} (the table has {self._count()})",
                          _EOF if recno > 0 else _BOF)
        rc = lib.DBREADREC(self._h, recno, buf)
        if rc == _EOF and 1 <= recno <= self._count():
            raise self._cut_short(recno)
        if rc in (_EOF, _BOF):
            raise library_error(f"{self.path}: no record {recno} (the table has {self._count()})", rc)
        if rc not in (0, DELETED):
            raise library_error(f"{self.path}: record {recno} cannot be read", rc)
        return rc

    def _count(self):
        """The number of records, deleted ones included (the header's)."""
        self._check_open()
        # dBASE II keeps its count elsewhere in a header of its own: the reader's.
        count = self._reader.info.records if self._reader.info.version == 0x02 else lib.DBRECCOUNT(self._h)
        if count == -36:  # another handle's step outlasted the timeout
            raise library_error(f"{self.path}: count the records", count)
        if count < 0:
            raise refusal(Damaged, f"{self.path}: the header's record count {count} is no count", -29)
        return count

    def __len__(self):
        """The number of live records, as iteration gives them."""
        self._settle()
        count, live, n = self._count(), 0, 1
        while n <= count:
            flags = self._reader.flags(n, count - n + 1)
            if not flags:
                raise self._cut_short(n)
            live += len(flags) - flags.count(b"*")
            n += len(flags)
        return live

    @property
    def record_count(self):
        """The number of records, deleted ones included: the last record's number."""
        return self._count()

    def __getitem__(self, recno):
        """Record recno (from 1), live or deleted (see .deleted)."""
        self._check_open()
        if not isinstance(recno, int) or isinstance(recno, bool):
            raise TypeError(f"a record number is an int, not {recno!r}")
        if not 1 <= recno <= self._count():
            raise refusal(NotFound, f"{self.path}: no record {recno} (the table has {self._count()})",
                          _EOF if recno > 0 else _BOF)
        return self._record(recno)

    def __iter__(self):
        """The live records present when the iteration starts, in record order."""
        return self.records()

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
                return self._record(self._db.rec_no)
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
        self._owner = None  # a walk's records read ahead may be changed: it reads again from its place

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
            text = setter_text(col.field, value, self._write_encoding, self.errors, cut)
            if self._unnamed and col.type in "CM" and text and not text.isascii():
                self.record_code_page()
            plan.append((col.type == "M", col, value, text))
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

    def record_code_page(self):
        """Records the encoding the table was opened with as its code page:
        in the language byte, or for a code page no byte names (UTF-8,
        ISO-8859-1) in a .cpg file beside the table."""
        self._check_writable()
        self._unnamed = False
        name = codecs.lookup(self._write_encoding).name
        byte = lib.DBLANGUAGE(name.encode("ascii"))
        if byte:
            self._call(lib.DBSETLANGUAGE, "record the code page", byte)
        elif name in _CPG_NAMES:
            base, extension = os.path.splitext(self.path)
            _write_in_place((base if extension.lower() == ".dbf" else self.path) + ".cpg", _CPG_NAMES[name])

    def _same_memo(self, col, record, text):
        if not self._has_memo_file or not record[col.start:col.end].strip(b" \0"):
            return False
        try:
            return self._memo_bytes(col.cname, col.name, record) == text
        except Error:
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
        with self._alone():
            rc = lib.DBWRITE(self._h, self._wbuf)
            self._owner = None
            if rc != 0:
                raise self._refused("append", rc)
            return lib.DBRECCOUNT(self._h)

    @contextlib.contextmanager
    def _alone(self):
        """Appends that no other handle's append comes between, so that the
        count read after them numbers them: on a shared table outside a
        transaction, the block is one library transaction, committed also
        when the block raises (what was appended stays, as it would
        without one)."""
        if self.exclusive or self._in_transaction:
            yield
            return
        self._call(lib.DBBEGIN, "begin appending")
        self._in_transaction = True
        try:
            yield
        finally:
            self._in_transaction = False
            rc = lib.DBCOMMIT(self._h)
            if rc != -27:  # -27: none open, taken back as it outgrew its memory
                self._checked(rc, "append", (0,))

    def append_many(self, rows, cut=False):
        """Appends the rows (mappings) in order and gives their record
        numbers, a range (a list of them when another handle appended to a
        shared table between two batches of rows). On a table opened
        exclusive=True the records are gathered and written together
        (batch()). A row refused stops there: the rows before it stay
        appended."""
        self._check_writable()
        numbers = []
        rows = iter(rows)
        with self.batch() if self.exclusive else contextlib.nullcontext():
            while True:
                chunk = []
                try:
                    chunk.extend(itertools.islice(rows, _MANY_ROWS))
                except BaseException:
                    self._append_chunk(chunk, cut)  # the rows given before the failure
                    raise
                if not chunk:
                    break
                numbers.extend(self._append_chunk(chunk, cut))
        if not numbers:
            end = self._count() + 1
            return range(end, end)
        # Appends only grow the table: the numbers rise, and without a gap
        # they are a range.
        if numbers[-1] - numbers[0] + 1 == len(numbers):
            return range(numbers[0], numbers[-1] + 1)
        return numbers

    def _append_chunk(self, rows, cut):
        """Appends rows in one library call when their values can be turned
        into texts a column at a time; else, and from a row the library
        refuses on, one by one, so that a refusal is append()'s own."""
        numbers = []
        many = self._many_texts(rows, cut) if rows else None
        with self._alone():
            if many is not None:
                names, texts = many
                stop = DB_WRITE_STOP()
                first = lib.DBRECCOUNT(self._h) + 1
                done = lib.DBWRITEMANY(self._h, names, texts, len(texts), len(rows),
                                       code_page_number(self._write_encoding), 1 if cut else 0, ctypes.byref(stop))
                self._owner = None
                if done < 0:
                    raise library_error(f"{self.path}: append", done)
                if stop.row >= 0 and stop.code == -37:
                    many = None  # the transaction outgrew its memory and took the rows back
                else:
                    numbers.extend(range(first, first + done))
                    rows = rows[done:]
            if many is not None:
                for values in rows:
                    numbers.append(self.append(values, cut))
                return numbers
        # Taken back whole: row by row, each alone.
        for values in rows:
            numbers.append(self.append(values, cut))
        return numbers

    def _many_texts(self, rows, cut):
        """(field names, texts) for DBWRITEMANY: every row naming the same
        fields, each field's texts one after another; or None."""
        names = list(rows[0]) if isinstance(rows[0], Mapping) else None
        encoding = self._many_encoding
        if names is None or encoding is None or any(n not in self._by_name for n in names):
            return None
        try:
            # Every row holds each name, and no other: as many entries as names.
            columns = [list(map(operator.itemgetter(n), rows)) for n in names]
            if sum(map(len, rows)) != len(names) * len(rows):
                return None
        except (KeyError, TypeError):
            return None
        segments = []
        for name, values in zip(names, columns):
            field = self._by_name[name].field
            texts = column_texts(field, values, self._write_encoding, self.errors, cut)
            if texts is None:
                return None
            segment = "\0".join(texts) + "\0"
            if self._unnamed and field.type in "CM" and not segment.isascii():
                self.record_code_page()
            segments.append(segment)
        text = "".join(segments)
        if text.count("\0") != len(names) * len(rows):
            return None  # a text holding a NUL
        try:
            data = text.encode(encoding, self.errors)
        except UnicodeEncodeError:
            return None
        if len(data) > 2**31 - 1:  # the call counts the bytes in 32 bits
            return None
        return text_list([self._by_name[n].cname for n in names]), data

    @contextlib.contextmanager
    def batch(self):
        """A block whose appends the library gathers and writes together at
        its end (DBBATCH), for a table opened exclusive=True; reads in the
        block write what is gathered first. A failed write takes the
        gathered records back: record_count tells what the table holds."""
        self._check_writable()
        if self._batching:
            yield self
            return
        self._call(lib.DBBATCH, "begin a batch (the table must be opened with exclusive=True)", 1)
        self._batching = True
        try:
            yield self
        finally:
            self._batching = False
            self._call(lib.DBBATCH, "write the batch", 0)

    def _settle(self):
        """Writes what a batch gathered, so that the reader, which reads the
        file, finds it; the batch goes on."""
        if self._batching:
            self._call(lib.DBBATCH, "write the batch", 0)
            self._call(lib.DBBATCH, "begin a batch", 1)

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

    @contextlib.contextmanager
    def transaction(self, limit_mib=None):
        """Every change inside the block is one: other handles see none of
        them until the block ends and all of them after; an exception rolls
        them back. Only a table opened with mode="rw" and not exclusive (a
        shared one) has transactions. limit_mib raises the memory it may
        hold (64 MiB at first); one that outgrows it raises TransactionFull,
        rolled back."""
        self._check_writable()
        if limit_mib is not None:
            self._call(lib.DBTXNLIMIT, "set the transaction's memory", int(limit_mib))
        self._call(lib.DBBEGIN, "begin a transaction")
        self._in_transaction = True
        try:
            yield self
        except BaseException:
            lib.DBROLLBACK(self._h)
            raise
        finally:
            self._in_transaction = False
        rc = lib.DBCOMMIT(self._h)
        if rc == -27:  # already rolled back: it outgrew its memory
            raise library_error("commit the transaction: it was rolled back", -37)
        self._checked(rc, "commit the transaction", (0,))

    def set_timeout(self, milliseconds):
        """How long each call waits for another handle's step to end (10 s
        at first) before it raises Busy."""
        self._check_open()
        self._call(lib.DBSETTIMEOUT, "set the timeout", int(milliseconds))

    def flush(self):
        """Writes every changed index block (a checkpoint of the indexes)."""
        self._check_open()
        self._call(lib.NDXFLUSH, "flush the indexes")

    def close(self):
        """Writes the header and the indexes and closes the files. Index
        blocks an exclusive handle still holds are written first, so that a
        write that fails (a full disk) raises instead of passing unseen in
        the close: the files are closed all the same."""
        was_open = self._open
        rc = lib.NDXFLUSH(self._h) if was_open and self.mode == "rw" and self.exclusive else 0
        self._open = False
        self._closer()
        if was_open and self._changed and self._left:
            warnings.warn(f"{self.path}: the table's index{'es' if len(self._left) > 1 else ''} "
                          f"{', '.join(self._left)} {'were' if len(self._left) > 1 else 'was'} not opened: "
                          f"{'they' if len(self._left) > 1 else 'it'} no longer match"
                          f"{'' if len(self._left) > 1 else 'es'} the table (rebuild with tabulo.create_index)",
                          stacklevel=2)
        self._checked(rc, "write the indexes at the close", (0,))

    @property
    def closed(self):
        return not self._open

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        state = "closed" if self.closed else f"{self._count()} records"
        return f"<tabulo.Table {self.path!r} mode={self.mode!r} {state}>"

    # ---- The whole table. --------------------------------------------------

    def to_records(self, deleted=False):
        """Every live record as a dict in record order; deleted=True adds
        the deleted ones, with a "_deleted" entry in each."""
        names = self._names + ["_deleted"] if deleted else self._names
        out = []
        for _, marks, columns in self._batches(deleted):
            if deleted:
                columns = columns + [marks]
            out += map(dict, map(zip, [names] * len(marks), zip(*columns)))
        return out

    def to_pandas(self, deleted=False):
        """The live records as a pandas DataFrame indexed by record number
        (deleted=True: all, with a "_deleted" column)."""
        from ._frame import frame
        return frame(self, deleted)


_CPG_NAMES = {"utf-8": "UTF-8", "iso8859-1": "ISO-8859-1"}  # as shapefile tools write them


def _close(reader, handle):
    reader.close()  # first: it reads through the handle's files
    lib.DBCLOSE(handle)


def _write_in_place(path, text):
    """Writes a file at path, never through a symlink planted there (it is
    replaced); a file there keeps its owner and mode."""
    if os.path.islink(path):
        os.unlink(path)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666)
    with builtins.open(fd, "w") as f:
        f.write(text)


def _stateless(encoding):
    """The encoding, when a text of many values encodes as the values one by
    one do (no byte-order mark, no shift state, the zero byte its own); else None."""
    return encoding if "A\0".encode(encoding, "replace") == b"A\0" else None


def _path_bytes(path):
    return os.fsencode(os.fspath(path))


_ASCII = bytes(range(1, 128))


def _check_encoding(encoding):
    """An unknown encoding raises LookupError; one that does not write ASCII
    as its own bytes (UTF-16 writes zero bytes, which end a value) is refused."""
    if encoding is not None:
        codecs.lookup(encoding)
        if _ASCII.decode("ascii").encode(encoding, "replace") != _ASCII:
            raise refusal(BadValue, f"the encoding {encoding!r} does not write ASCII characters as their own bytes, "
                          "which a table's texts need", -27)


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
    table.exclusive = exclusive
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
    table = Table(handle, os.fspath(path), "rw", encoding, errors)
    if encoding is not None:
        table.record_code_page()
    return table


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
