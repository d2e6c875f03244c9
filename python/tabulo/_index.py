"""Reading through an index: the index as the handle opened it (its key
expression resolved against the fields), search texts from Python keys, and
cursors that walk the index forwards or backwards.

One handle has one position per index, which lookups and writes move. A
cursor remembers the key of the last record it gave and the records it gave
with that key; when anything else moved the position meanwhile, it finds its
place again from that key (by a search, or for keys the library cannot
search by walking from the end), so that loops may look up and change
records as they go."""

import collections
import ctypes
import datetime
import decimal
import operator
import re
import struct
import weakref

from ._errors import BadValue, Damaged, DELETED, refusal
from ._lib import lib, KEY_MAX, DBKEYINFO

_JOINED = re.compile(r"[A-Za-z0-9_]+(?:\+[A-Za-z0-9_]+)*")

EOF, BOF, NOMATCH = -2, -3, -22
WALK_BATCH = 512  # records a walk steps over and reads at a time
_NUMBER = re.compile(rb"[ ]*([+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)")


def to_double(text):
    """The number the library reads from a numeric field's text (0 for none)."""
    m = _NUMBER.match(text)
    return float(m.group(1)) if m else 0.0


def value_rank(number):
    """A number as bytes that compare as the numbers do (-0 as 0): the order
    of a numeric index."""
    bits = struct.unpack("<Q", struct.pack("<d", number + 0.0))[0]
    bits = bits ^ 0xFFFFFFFFFFFFFFFF if bits >> 63 else bits | 1 << 63
    return struct.pack(">Q", bits)


class IndexInfo:
    """An open index of a table: its tag, header, and where its key comes from."""

    def __init__(self, table, tag, ndx, fields_by_name):
        h = ndx.h
        self.tag = tag
        self.ctag = tag.encode("latin-1")  # the tag's bytes as the library holds them
        self.expression = h.expression.decode("latin-1")
        self.key_length = h.key_length
        self.numeric = h.is_num_key != 0
        self.unique = h.is_unique != 0
        self.parts = []
        # Field names joined by '+': the key is their stored bytes. Any other
        # expression is the library's to evaluate (DBKEYMAKE).
        names = self.expression.strip(" ").split("+") if _JOINED.fullmatch(self.expression.strip(" ")) else [None]
        for name in names:
            f = fields_by_name.get(name)
            if f is None:
                self.parts = None
                break
            self.parts.append(f)
        self.table = weakref.proxy(table)
        self._handle = table._h
        self.key_info = DBKEYINFO()
        self.key_code = lib.DBKEYCHECK(self._handle, h.expression, ctypes.byref(self.key_info))
        self.order_key = self._key_function()

    def fields(self):
        if self.parts is None:
            if self.key_code != 0:
                why = self.key_info.problem.decode("latin-1")
                raise refusal(Damaged, f"index {self.tag}: its expression {self.expression!r} cannot be "
                              f"evaluated over the table: {why}", self.key_code)
            raise refusal(BadValue, f"index {self.tag}: its expression {self.expression!r} is not fields "
                          "joined by '+': give its key as one value", -27)
        return self.parts

    def _made_key(self, raw):
        """The key the library's evaluator makes from a record."""
        key = ctypes.create_string_buffer(KEY_MAX + 1)
        n = lib.DBKEYMAKE(self._handle, self.expression.encode("latin-1"), raw, self.key_length, key, KEY_MAX + 1)
        if n < 0:
            self.fields()  # says why
        return key.raw[:n]

    def _key_function(self):
        """order_key(raw): the key of a record as the index orders it, the
        fields' stored bytes for a character key, the rank of the value for
        a numeric one; made once, as walks call it for every record."""
        if self.parts is None:
            # An expression the library cannot evaluate: no keys, so walks go
            # on only while nothing else moves the index (see Cursor._resume).
            if self.key_code != 0:
                return lambda raw: None
            if self.numeric:  # the double the library makes, ranked by its value
                return lambda raw: value_rank(struct.unpack("<d", self._made_key(raw))[0])
            return self._made_key
        if self.numeric:
            where = slice(self.parts[0].start, self.parts[0].end)
            return lambda raw: value_rank(to_double(raw[where]))
        length = self.key_length
        if len(self.parts) == 1 and self.parts[0].length == length:
            return operator.itemgetter(slice(self.parts[0].start, self.parts[0].end))
        wheres = [slice(f.start, f.end) for f in self.parts]
        return lambda raw: b"".join([raw[w] for w in wheres])[:length].ljust(length, b" ")

    def record_search_text(self, raw):
        """The text DBREADIDX needs to find this record's key, or None when
        the library cannot search for it (a NUL in a text key, a number too long)."""
        if self.numeric:
            if self.parts is None:
                return None  # a computed number has no text to search by
            f = self.fields()[0]
            text = raw[f.start:f.end].strip(b" ")
            return None if b"\0" in text else self._numeric_search(text)
        key = self.order_key(raw)
        return None if key is None or b"\0" in key else key

    def user_search(self, key):
        """(search text or None, order key) for a key given by the caller."""
        if self.numeric:
            text = self._numeric_text(key)
            if self._date_index():
                text = self._date_key(key, text)
            elif isinstance(key, str) and lib.DBNUMTEXT(text, 255, 0, ctypes.create_string_buffer(256)) == 3:
                raise refusal(BadValue, f"index {self.tag} holds numbers: {key!r} is not a number", -27)
            return self._numeric_search(text), value_rank(to_double(text))
        text = self._char_text(key)
        if b"\0" in text or len(text) >= KEY_MAX:
            raise refusal(BadValue, f"index {self.tag}: the key {key!r} cannot be searched", -27)
        return text, text[:self.key_length].ljust(self.key_length, b" ")

    def _date_key(self, key, text):
        """The eight digits of a date key; a text must be a day of the calendar."""
        if isinstance(key, str):
            digits = ctypes.create_string_buffer(9)
            if lib.DBDATETEXT(text, digits) != 0:
                raise refusal(BadValue, f"index {self.tag} holds dates: {key!r} is not a date (YYYY-MM-DD)", -27)
            return digits.value
        return text.replace(b"-", b"").replace(b"/", b"")

    def _numeric_search(self, text):
        """The text itself, or None when the library's search would find
        another number: it converts only the first 20 characters of a
        longer text (of a date the first 8)."""
        return None if len(text) > (8 if self._date_index() else 20) else text

    def _date_index(self):
        """Whether the keys are dates: one date field, or an expression of one."""
        return self.key_info.key_type == b"D" if self.parts is None else self.fields()[0].type == "D"

    def _numeric_text(self, key):
        if isinstance(key, datetime.date) and not isinstance(key, datetime.datetime):
            return b"%04d%02d%02d" % (key.year, key.month, key.day)
        if isinstance(key, str):
            return key.encode("ascii", "replace")
        if isinstance(key, (int, float, decimal.Decimal)) and not isinstance(key, bool):
            number = decimal.Decimal(repr(key) if isinstance(key, float) else key)
            if not number.is_finite():
                raise refusal(BadValue, f"index {self.tag}: {key!r} is not a finite number", -27)
            # -0 keys as 0, as the library writes it.
            return format(number.copy_abs() if not number else number, "f").encode("ascii")
        raise refusal(BadValue, f"index {self.tag}: {key!r} is not a number or date key", -27)

    def _char_text(self, key):
        if isinstance(key, tuple):
            parts = self.fields()
            if len(key) > len(parts):
                raise refusal(BadValue, f"index {self.tag}: {len(key)} parts for a key of {len(parts)} fields", -27)
            texts = [self._part_text(k) for k in key]
            for t, f in zip(texts[:-1], parts):
                if len(t) > f.length:
                    raise refusal(BadValue, f"index {self.tag}: {t!r} is longer than the field {f.name}", -27)
            # Every part but the last fills its field, so the last may be a prefix.
            padded = [t.ljust(f.length, b" ") for t, f in zip(texts[:-1], parts)]
            return b"".join(padded) + (texts[-1] if texts else b"")
        return self._part_text(key)

    def _part_text(self, key):
        if isinstance(key, str):
            try:
                return key.encode(self.table.encoding or "ascii", self.table.errors)
            except UnicodeEncodeError:
                raise refusal(BadValue, f"index {self.tag}: the key {key!r} cannot be written in "
                              f"{self.table.encoding or 'ASCII'}", -27) from None
        if isinstance(key, (bytes, bytearray)):
            return bytes(key)
        if isinstance(key, datetime.date) and not isinstance(key, datetime.datetime):
            return b"%04d%02d%02d" % (key.year, key.month, key.day)
        raise refusal(BadValue, f"index {self.tag}: {key!r} is not a text key", -27)


def search(table, info, text):
    """DBREADIDX into the table's buffer: 0 with the first live record at
    the key or above, -4 with a deleted one, -2 for none."""
    keybuf = ctypes.create_string_buffer(text, KEY_MAX)
    rc = table._call(lib.DBREADIDX, f"search index {info.tag}", info.ctag, keybuf, table._buf,
                     ok=(0, NOMATCH, DELETED, EOF))
    return 0 if rc == NOMATCH else table.index_end(rc)


def position(table, info, text, target):
    """Moves the index to its first entry whose key is target or above and
    reads it (-4 for a deleted one, -2 for none): by a search when there is
    a search text, else by walking from the first entry."""
    if text is not None:
        return search(table, info, text)
    rc = table._step(lib.DBREADFIRST, info, (0, EOF))
    while rc == 0 and info.order_key(table._buf.raw) < target:
        rc = table._step(lib.DBREADNEXT, None, (0, EOF))
    return rc


class Cursor:
    """An iterator over the live records of an index, forwards or backwards,
    from the first (or last) entry or, forwards, from a search key. It
    steps the index a batch of records at a time and reads them in one
    call; when anything else moved the index (or changed the table) before
    they were all given, the rest are dropped and it finds its place again
    from the last one given."""

    def __init__(self, table, info, backward=False, start=None):
        self._table, self._info, self._backward = table, info, backward
        self._next = lib.DBREADPRIOR if backward else lib.DBREADNEXT
        self._start = start      # (search text, order key) of a seek
        self._last = None        # order key of the last record given
        self._last_raw = None    # and that record
        self._seen = set()       # the records given with that key
        self._ahead = collections.deque()  # (record, order key, raw) read and not yet given
        self._started = False
        self._done = False       # the index's end was met

    def __iter__(self):
        return self

    def __next__(self):
        t = self._table
        t._check_open()
        if self._ahead and t._owner is not self:
            self._ahead.clear()
            self._done = False
        if not self._ahead:
            if self._done:
                raise StopIteration
            self._fetch()
            if not self._ahead:
                raise StopIteration
        record, key, raw = self._ahead.popleft()
        if key != self._last:
            self._last, self._seen = key, set()
        self._seen.add(record.recno)
        self._last_raw = raw
        return record

    def _fetch(self):
        """Steps the index over up to WALK_BATCH live records and reads them."""
        t, steps = self._table, []
        if t._owner is self and self._started:  # the handle stands on the last record given
            rc = self._steps(WALK_BATCH, steps)
        else:
            rc = self._resume() if self._started else self._first()
            self._started = True
            if rc == 0:  # the handle's buffer holds the first
                steps.append((t._db.rec_no, t._buf.raw))
                rc = self._steps(WALK_BATCH - 1, steps)
        t._owner = self
        self._done = rc != 0
        key_of = self._info.order_key
        records = t._records_of([s[0] for s in steps])
        self._ahead.extend((r, key_of(raw), raw) for r, (_, raw) in zip(records, steps))

    def _steps(self, count, steps):
        """Steps on over up to count live records in one call (DBREADSTEPS),
        adding (number, bytes) of each to steps: 0, or the code of the end."""
        t = self._table
        if count < 1:
            return 0
        numbers, reclen = (ctypes.c_int32 * count)(), t._reclen
        records, end = ctypes.create_string_buffer(count * reclen), ctypes.c_int16()
        k = lib.DBREADSTEPS(t._h, 1 if self._backward else 0, count, numbers, records, ctypes.byref(end))
        raw = records.raw
        steps += [(n, raw[i * reclen:(i + 1) * reclen]) for i, n in enumerate(numbers[:max(k, 0)])]
        rc = k if k < 0 else end.value
        return rc if rc == 0 else t.index_end(t._checked(rc, "read through an index", (EOF, BOF)))

    def _first(self):
        t, info = self._table, self._info
        if self._start is not None:
            rc = position(t, info, *self._start)
        elif self._backward:
            rc = t._step(lib.DBREADLAST, info, (0, DELETED, EOF))
        else:
            rc = t._step(lib.DBREADFIRST, info, (0, EOF))
        return self._pass(rc, lambda raw: False)

    def _pass(self, rc, given):
        """Steps on over deleted records and those given says to pass."""
        t = self._table
        while rc == DELETED or (rc == 0 and given(t._buf.raw)):
            rc = t._step(self._next, None, (0, EOF, BOF))
        return rc

    def _given(self, raw):
        """Whether a record lies before the cursor's place, or at it and given."""
        key = self._info.order_key(raw)
        before = key > self._last if self._backward else key < self._last
        return before or (key == self._last and self._table._db.rec_no in self._seen)

    def _resume(self):
        t, info = self._table, self._info
        if info.key_code != 0 and info.parts is None:
            info.fields()  # without keys no place can be found again: says why
        text = info.record_search_text(self._last_raw)
        if not self._backward:
            return self._pass(position(t, info, text, self._last), self._given)
        if text is None:
            rc = t._step(lib.DBREADLAST, info, (0, DELETED, EOF))
        else:
            # The first entry above the key, then back from there.
            rc = search(t, info, text)
            while rc in (0, DELETED) and info.order_key(t._buf.raw) <= self._last:
                rc = t._step(lib.DBREADNEXT, None, (0, EOF))
            if rc == EOF:
                rc = t._step(lib.DBREADLAST, info, (0, DELETED, EOF))
            else:
                rc = t._step(lib.DBREADPRIOR, None, (0, BOF))
        return self._pass(rc, self._given)
