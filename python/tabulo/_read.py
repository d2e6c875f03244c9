"""Records read through the library's reader: a reader over the table's own
handle (DBRATTACH), many records a call (DBRREADMANY), and each field's
values of a batch turned into Python values column by column from the
typed values the library gives. Texts are decoded with the encoding asked
for, else the code page the table names, else ISO-8859-1 (with a warning
the first time a byte above 0x7F is met)."""

import codecs
import ctypes
import datetime
import decimal
import operator
import struct
import warnings

from ._errors import Damaged, library_error, refusal
from ._lib import TABULO_COLUMN, TABULO_TABLE_INFO, TABULO_VALUE, lib

# Value kinds and notes of <tabulo/tabulo.h>.
NULL, TEXT, INTEGER, REAL, DECIMAL, DATE, DATETIME, LOGICAL, BYTES = range(9)
OVERFLOW, NOT_A_NUMBER, BAD_DATE, UNKNOWN_TYPE, NO_MEMO, BAD_MEMO, NOT_A_LOGICAL = range(1, 8)
COLUMN_SYSTEM, COLUMN_BINARY = 2, 8
FALLBACK = "iso8859-1"  # as GDAL reads tables that name no code page

_BATCH_BYTES = 1 << 20  # of TABULO_VALUEs a batch fills
_EPOCH = datetime.datetime(1, 1, 1)


def _one_value_format():
    """struct codes reading a TABULO_VALUE's members in the order of _MEMBERS."""
    at, codes = 0, []
    for name in _MEMBERS:
        offset = getattr(TABULO_VALUE, name).offset
        codes.append(f"{offset - at}x" if offset > at else "")
        codes.append(_VIEW_FORMATS[name])
        at = offset + struct.calcsize(_VIEW_FORMATS[name])
    codes.append(f"{ctypes.sizeof(TABULO_VALUE) - at}x")
    return codes


_VIEW_FORMATS = {"kind": "h", "note": "h", "millis": "i", "integer": "q", "real": "d", "text": "Q", "length": "i"}


_MEMBERS = sorted(_VIEW_FORMATS, key=lambda n: getattr(TABULO_VALUE, n).offset)
_AT, _PER_VALUE = {name: i for i, name in enumerate(_MEMBERS)}, len(_MEMBERS)


class Batch:
    """What one DBRREADMANY call gave: k records; member(c, name) lists a
    column's members, spans(c) where its texts are in the blob."""

    def __init__(self, reader, k):
        self.reader, self.k = reader, k
        ptrs, lens = self.member(None, "text"), self.member(None, "length")
        end = max(map(operator.add, ptrs, lens), default=0)
        if end:
            self.base = min(filter(None, ptrs))
            self.blob = ctypes.string_at(self.base, end - self.base)
        else:
            self.base, self.blob = 0, b""
        self.chars = reader.chars_of(self.blob)  # the blob decoded, when offsets are the bytes'

    def member(self, c, name):
        """A member of column c's values (of every value, for None)."""
        view, start, step, per = self.reader.slots[c, name]
        return view[start:start + self.k * per * step:step].tolist()

    def spans(self, c):
        """(offset in the blob, length) of each value of column c."""
        base = self.base
        return [(p - base if p else 0, n) for p, n in zip(self.member(c, "text"), self.member(c, "length"))]


class OneRecord(Batch):
    """A batch of one record, its members unpacked in one call."""

    def __init__(self, reader):
        self._members = reader.one.unpack_from(reader.values)
        super().__init__(reader, 1)

    def member(self, c, name):
        at = _AT[name]
        if c is None:
            return list(self._members[at::_PER_VALUE])
        return [self._members[c * _PER_VALUE + at]]


class Reader:
    """The reader of a table's handle and how its columns are decoded."""

    def __init__(self, handle, path, encoding, errors):
        code = ctypes.c_int16()
        self._t = lib.DBRATTACH(handle, path, ctypes.byref(code))
        if not self._t:
            raise library_error(f"{path.decode(errors='replace')}: cannot be read: "
                                f"{lib.DBRPROBLEM().decode(errors='replace')}", code.value)
        self.path = path.decode(errors="replace")
        info = TABULO_TABLE_INFO()
        lib.DBRINFO(self._t, ctypes.byref(info))
        self.info = info
        named = info.code_page.decode("ascii", "replace")
        self.named = named or None
        self.encoding = codecs.lookup(encoding or named or FALLBACK).name
        self.guessed = not encoding and not named
        self.errors = errors
        self.columns = []
        for i in range(info.columns):
            col = TABULO_COLUMN()
            lib.DBRCOLUMN(self._t, i, ctypes.byref(col))
            self.columns.append(col)
        self.per_record = len(self.columns)
        self.binary = any(c.flags & COLUMN_BINARY or c.kind == BYTES for c in self.columns)
        self.capacity = max(1, _BATCH_BYTES // (ctypes.sizeof(TABULO_VALUE) * self.per_record))
        self.values = (TABULO_VALUE * (self.capacity * self.per_record))()
        # One record's values: every member, in the order of _MEMBERS, value after value.
        self.one = struct.Struct("=" + "".join(_one_value_format()) * self.per_record)
        self._flags = ctypes.create_string_buffer(self.capacity)
        self._texts, self._texts_size = None, _BATCH_BYTES  # read_list's texts, made at its first call
        # Each member of each column's values as a strided view of the array:
        # (view, first index, step, values a record), every value's for column None.
        raw = memoryview(self.values).cast("B")
        views = {fmt: raw.cast(fmt) for fmt in set(_VIEW_FORMATS.values())}
        size = ctypes.sizeof(TABULO_VALUE)
        self.slots = {}
        for name, fmt in _VIEW_FORMATS.items():
            width, offset = struct.calcsize(fmt), getattr(TABULO_VALUE, name).offset
            for c in range(self.per_record):
                self.slots[c, name] = (views[fmt], (c * size + offset) // width, self.per_record * size // width, 1)
            self.slots[None, name] = (views[fmt], offset // width, size // width, self.per_record)
        self.warned = False

    def close(self):
        t, self._t = self._t, None
        if t:
            lib.DBRCLOSE(t)

    def read(self, first, count):
        """Reads up to count records from first on: (batch, flags bytes)."""
        count = min(count, self.capacity)
        k = lib.DBRREADMANY(self._t, first, count, self.values, self.per_record, self._flags)
        if k < 0:
            raise library_error(f"{self.path}: records from {first} on cannot be read", k)
        return (OneRecord(self) if k == 1 else Batch(self, k)), ctypes.string_at(self._flags, k)

    def read_list(self, recnos):
        """Reads the records of a list of numbers (up to the capacity), in
        its order: (batch, flags bytes), the batch as long as the records read."""
        k = min(len(recnos), self.capacity)
        numbers = (ctypes.c_int32 * k)(*recnos[:k])
        while True:
            if self._texts is None:
                self._texts = ctypes.create_string_buffer(self._texts_size)
            n = lib.DBRREADLIST(self._t, numbers, k, self.values, self.per_record, self._flags, self._texts,
                                self._texts_size)
            if n != -27 or k == 0:
                break
            self._texts_size *= 4  # the first record's texts (memos) do not fit
            self._texts = None
        if n == -2:  # past the records of the file
            n = 0
        elif n < 0:
            raise library_error(f"{self.path}: record {recnos[0]} cannot be read", n)
        return Batch(self, n), ctypes.string_at(self._flags, n)

    def flags(self, first, count):
        """The deletion flags of up to count records from first on."""
        count = min(count, self.capacity)
        k = lib.DBRREADMANY(self._t, first, count, None, 0, self._flags)
        if k < 0:
            raise library_error(f"{self.path}: records from {first} on cannot be read", k)
        return ctypes.string_at(self._flags, k)

    # ---- Texts. ------------------------------------------------------------

    def chars_of(self, blob):
        """The blob decoded when every byte gave one character (a one-byte
        code page, or texts all ASCII), so that offsets carry over; else None."""
        if self.guessed and not self.warned and not blob.isascii() and not self.binary:
            self._warn()
        try:
            chars = blob.decode(self.encoding, self.errors)
        except UnicodeDecodeError:
            return None  # each text on its own, to name the one at fault (or a binary field's bytes)
        return chars if len(chars) == len(blob) else None

    def text(self, batch, spans):
        """The texts at spans of a batch."""
        chars = batch.chars
        if chars is not None:
            out = [chars[o:o + n] for o, n in spans]
        else:
            blob, encoding, errors = batch.blob, self.encoding, self.errors
            out = [blob[o:o + n].decode(encoding, errors) for o, n in spans]
        # The blob was looked at whole unless binary fields share it.
        if self.guessed and not self.warned and (chars is None or self.binary) and not all(map(str.isascii, out)):
            self._warn()
        return out

    def _warn(self):
        self.warned = True
        warnings.warn(f"{self.path} names no code page (no language byte, no .cpg file): its texts are "
                      f"read as ISO-8859-1; pass encoding=... to choose another", stacklevel=4)


# ---- Columns: a batch's values of one field as Python values. -------------
# A column decoder takes (reader, batch, c, recnos) and gives the list of
# the column's values; the common case (every value of the kind the field's
# type promises) is one comprehension, the others go value by value.

def _damaged(reader, col, recno, what):
    name = col.name.decode(reader.encoding, "replace")
    return refusal(Damaged, f"{reader.path}: field {name} of record {recno} {what}", -29)


def _check_nulls(reader, batch, c, recnos, kinds, notes):
    """Raises Damaged for a value that is no value of its type."""
    col = reader.columns[c]
    for i, note in enumerate(notes):
        if note in (NOT_A_NUMBER, OVERFLOW):
            o, n = batch.spans(c)[i]
            text = batch.blob[o:o + n] if note == NOT_A_NUMBER else b"*" * col.width
            raise _damaged(reader, col, recnos[i], f"holds {text!r}, not a number")
        if note == BAD_DATE:
            raise _damaged(reader, col, recnos[i], "holds no date of the calendar")
        if note == NOT_A_LOGICAL:
            raise _damaged(reader, col, recnos[i], "holds no logical value")
        if note == BAD_MEMO:
            raise _damaged(reader, col, recnos[i], "names a memo that cannot be read (outside the memo file, "
                           "or cut short)")


def text_column(reader, batch, c, recnos):
    kinds = batch.member(c, "kind")
    texts = reader.text(batch, batch.spans(c))
    if kinds.count(TEXT) == len(kinds):
        return texts
    _check_nulls(reader, batch, c, recnos, kinds, batch.member(c, "note"))
    return [t if k == TEXT else (bytes(t, reader.encoding) if k == BYTES else None) for t, k in zip(texts, kinds)]


def bytes_column(reader, batch, c, recnos):
    kinds = batch.member(c, "kind")
    blob = batch.blob
    out = [blob[o:o + n] if k else None for (o, n), k in zip(batch.spans(c), kinds)]
    if kinds.count(NULL):
        _check_nulls(reader, batch, c, recnos, kinds, batch.member(c, "note"))
    return out


def number_column(reader, batch, c, recnos):
    """N and F: int without decimals, else Decimal, as written."""
    kinds = batch.member(c, "kind")
    spans = batch.spans(c)
    blob = batch.chars if batch.chars is not None else batch.blob.decode("latin-1")  # the numbers are ASCII
    make = _int_or_decimal if reader.columns[c].decimals == 0 else decimal.Decimal
    if kinds.count(DECIMAL) == len(kinds):
        return [make(blob[o:o + n]) for o, n in spans]
    _check_nulls(reader, batch, c, recnos, kinds, batch.member(c, "note"))
    reals = batch.member(c, "real")
    out = []
    for (o, n), k, real in zip(spans, kinds, reals):
        if k == DECIMAL:
            out.append(make(blob[o:o + n]))
        elif k == REAL:  # written with an exponent
            exact = decimal.Decimal(repr(real))
            out.append(int(exact) if reader.columns[c].decimals == 0 and exact == int(exact) else exact)
        else:
            out.append(None)
    return out


def _int_or_decimal(text):
    """A number without decimals as an int, one another program wrote with
    a point as a Decimal."""
    try:
        return int(text)
    except ValueError:
        return decimal.Decimal(text)


def _date_of(n, seen):
    value = seen.get(n)
    if value is None:
        value = datetime.date(n // 10000, n // 100 % 100, n % 100)
        if len(seen) >= 65536:
            seen.clear()
        seen[n] = value
    return value


def date_column(reader, batch, c, recnos):
    kinds = batch.member(c, "kind")
    ints = batch.member(c, "integer")
    seen = reader.__dict__.setdefault("_dates", {})  # tables hold few distinct dates
    if kinds.count(DATE) == len(kinds):
        get = seen.get
        return [get(n) or _date_of(n, seen) for n in ints]
    _check_nulls(reader, batch, c, recnos, kinds, batch.member(c, "note"))
    return [_date_of(n, seen) if k == DATE else None for n, k in zip(ints, kinds)]


_LOGICAL = {(LOGICAL, 1): True, (LOGICAL, 0): False}


def logical_column(reader, batch, c, recnos):
    kinds = batch.member(c, "kind")
    ints = batch.member(c, "integer")
    if kinds.count(LOGICAL) != len(kinds):
        _check_nulls(reader, batch, c, recnos, kinds, batch.member(c, "note"))
    return [_LOGICAL.get(kv) for kv in zip(kinds, ints)]


def typed_column(reader, batch, c, recnos):
    """Fields of the other versions' types, by the kind of each value."""
    kinds = batch.member(c, "kind")
    _check_nulls(reader, batch, c, recnos, kinds, batch.member(c, "note"))
    ints, reals, millis = batch.member(c, "integer"), batch.member(c, "real"), batch.member(c, "millis")
    spans, blob = batch.spans(c), batch.blob
    out = []
    for k, n, real, ms, (o, length) in zip(kinds, ints, reals, millis, spans):
        if k == TEXT:
            out.append(blob[o:o + length].decode(reader.encoding, reader.errors))
        elif k == BYTES:
            out.append(blob[o:o + length])
        elif k == INTEGER:
            out.append(n)
        elif k == REAL:
            out.append(real)
        elif k == DECIMAL:
            out.append(decimal.Decimal(blob[o:o + length].decode("ascii")))
        elif k == DATE:
            out.append(datetime.date(n // 10000, n // 100 % 100, n % 100))
        elif k == DATETIME:
            day = datetime.datetime(n // 10000, n // 100 % 100, n % 100)
            out.append(day + datetime.timedelta(milliseconds=ms))
        elif k == LOGICAL:
            out.append(bool(n))
        else:
            out.append(None)
    return out


def column_decoder(col):
    """The decoder of a column by its type letter and the kind it reads as."""
    if col.kind == TEXT and col.type in b"CMV":
        return text_column
    if col.kind == BYTES:
        return bytes_column
    if col.type in b"NF" and col.kind == DECIMAL:
        return number_column
    if col.type == b"D" and col.kind == DATE:
        return date_column
    if col.type == b"L":
        return logical_column
    return typed_column
