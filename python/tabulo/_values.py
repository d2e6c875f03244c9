"""Field values both ways: the stored text of each field type read into
Python values, and Python values checked and turned into the text the
library's field setter stores (or into blanks, which the setter cannot
store), so that what is written reads back exactly or is refused."""

import codecs
import datetime
import decimal
from collections import namedtuple

from ._errors import BadValue, Damaged, refusal
from ._lib import lib

Field = namedtuple("Field", "name type length decimals")
Field.__doc__ = "A field of a table: its name, type letter, width and decimals."

# The code pages named by the language byte (header byte 29) of dBASE files,
# as the command-line tool reads them, with Windows Hebrew and Arabic.
LANGUAGE_CODEPAGES = {
    0x01: "cp437", 0x02: "cp850", 0x03: "cp1252", 0x04: "mac_roman", 0x08: "cp865", 0x09: "cp437",
    0x0A: "cp850", 0x0B: "cp437", 0x0D: "cp437", 0x0E: "cp850", 0x0F: "cp437", 0x10: "cp850",
    0x11: "cp437", 0x12: "cp850", 0x13: "cp932", 0x14: "cp850", 0x15: "cp437", 0x16: "cp850",
    0x17: "cp865", 0x18: "cp437", 0x19: "cp437", 0x1A: "cp850", 0x1B: "cp437", 0x1C: "cp863",
    0x1D: "cp850", 0x1F: "cp852", 0x22: "cp852", 0x23: "cp852", 0x24: "cp860", 0x25: "cp850",
    0x26: "cp866", 0x37: "cp850", 0x40: "cp852", 0x4D: "cp936", 0x4E: "cp949", 0x4F: "cp950",
    0x50: "cp874", 0x57: "cp1252", 0x58: "cp1252", 0x59: "cp1252", 0x64: "cp852", 0x65: "cp866",
    0x66: "cp865", 0x67: "cp861", 0x6A: "cp737", 0x6B: "cp857", 0x6C: "cp863", 0x78: "cp950",
    0x79: "cp949", 0x7A: "cp936", 0x7B: "cp932", 0x7C: "cp874", 0x7D: "cp1255", 0x7E: "cp1256",
    0x86: "cp737", 0x87: "cp852", 0x88: "cp857", 0xC8: "cp1250", 0xC9: "cp1251", 0xCA: "cp1254",
    0xCB: "cp1253", 0xCC: "cp1257",
}

_TRUE, _FALSE, _UNKNOWN = frozenset(b"TtYy"), frozenset(b"FfNn"), frozenset(b" ?")
_NO_DATE = frozenset(b" 0\0")
_CONTEXT = decimal.Context(prec=40, traps=[decimal.InvalidOperation])


class Unreadable(Exception):
    """Raised by a reader: make(recno) gives the error to raise for the record."""

    def __init__(self, make):
        super().__init__()
        self.make = make


def damaged(field, raw, what):
    return Unreadable(lambda recno: Damaged(
        f"field {field.name} of record {recno} holds {bytes(raw)!r}, not {what}", -29))


# ---- Reading: raw field bytes to a value. -------------------------------
# A reader is one function of the field's bytes, called for every field of
# every record read: kept short, raising Unreadable for what is no value.

def _text_reader(encoding, errors):
    if encoding is None:
        return lambda raw: raw.rstrip(b" ")
    return lambda raw: raw.rstrip(b" ").decode(encoding, errors)


def _int_reader(field):
    as_decimal = _decimal_reader(field)  # blanks, and a point written by another program
    def read(raw):
        try:
            return int(raw)
        except ValueError:
            return as_decimal(raw)
    return read


def _decimal_reader(field):
    Decimal = decimal.Decimal
    def read(raw):
        try:
            value = Decimal(raw.decode("ascii"))  # blanks around the digits are allowed
            if value.is_finite():
                return value
        except (UnicodeDecodeError, decimal.InvalidOperation):
            if not raw.strip(b" \0"):
                return None
        raise damaged(field, raw, "a number")
    return read


def _date_reader(field):
    # Tables hold few distinct dates: each is converted once per table.
    seen = {}
    missing = object()
    def read(raw):
        value = seen.get(raw, missing)
        if value is missing:
            value = _date(field, raw)
            if len(seen) >= 65536:
                seen.clear()
            seen[raw] = value
        return value
    return read


def _date(field, raw):
    try:
        return datetime.date(int(raw[0:4]), int(raw[4:6]), int(raw[6:8]))
    except ValueError:
        if _NO_DATE.issuperset(raw):
            return None
        raise damaged(field, raw, "a date YYYYMMDD") from None


def _logical_reader(field):
    values = {c: True for c in _TRUE}
    values.update({c: False for c in _FALSE})
    values.update({c: None for c in _UNKNOWN})
    def read(raw):
        try:
            return values[raw[0]]
        except (KeyError, IndexError):
            raise damaged(field, raw, "a logical value") from None
    return read


def value_reader(field, encoding, errors):
    """The reader of a field other than M; the types the library does not
    convert come as their stored bytes."""
    kind = field.type
    if kind == "C":
        return _text_reader(encoding, errors)
    if kind == "N":
        return _decimal_reader(field) if field.decimals > 0 else _int_reader(field)
    if kind == "D":
        return _date_reader(field)
    if kind == "L":
        return _logical_reader(field)
    return bytes


# ---- Writing: a value to the text the setter stores. --------------------
# Each writer answers the bytes for the setter, or None for a blank field.

def bad(field, value, why):
    return refusal(BadValue, f"field {field.name} ({describe(field)}): {value!r} {why}", -27)


def describe(field):
    if field.type in ("C", "N"):
        return f"{field.type}{field.length}" + (f".{field.decimals}" if field.decimals else "")
    return field.type


def _encode_text(field, value, encoding, errors):
    if isinstance(value, str):
        try:
            return value.encode(encoding or "ascii", errors)
        except UnicodeEncodeError:
            hint = "" if encoding else " (open the table with encoding=...)"
            raise bad(field, value, f"cannot be written in {encoding or 'ASCII'}{hint}") from None
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    raise bad(field, value, "is not a str or bytes")


# The code pages whose characters take more than one byte, by the number the
# library's cut takes; bytes without an encoding are cut as UTF-8's.
_MULTIBYTE = {"cp932": 932, "shift_jis": 932, "gbk": 936, "cp936": 936, "gb2312": 936, "cp949": 949,
              "euc_kr": 949, "cp950": 950, "big5": 950, "utf-8": 65001}


def code_page_number(encoding):
    if encoding is None:
        return 65001
    return _MULTIBYTE.get(codecs.lookup(encoding).name, 0)


def _write_char(field, value, encoding, errors, cut=False):
    data = _encode_text(field, value, encoding, errors)
    if b"\0" in data:
        raise bad(field, value, "holds a NUL character")
    if len(data) > field.length:
        if not cut:
            raise bad(field, value, f"is {len(data)} bytes long, over the width (append or update with cut=True "
                      "to cut it)")
        data = data[:lib.DBTEXTCUT(data, len(data), field.length, code_page_number(encoding), None)]
    return data


def _write_number(field, value, encoding, errors):
    if isinstance(value, bool) or not isinstance(value, (int, float, decimal.Decimal)):
        raise bad(field, value, "is not a number")
    number = decimal.Decimal(repr(value)) if isinstance(value, float) else decimal.Decimal(value)
    if not number.is_finite():
        raise bad(field, value, "is not a finite number")
    try:
        exact = number.quantize(decimal.Decimal(1).scaleb(-field.decimals), context=_CONTEXT)
    except decimal.InvalidOperation:
        raise bad(field, value, "does not fit") from None
    if exact != number:
        raise bad(field, value, f"has more than {field.decimals} decimals")
    return format(exact, "f").encode("ascii")


def _write_date(field, value, encoding, errors):
    if isinstance(value, datetime.datetime) or not isinstance(value, datetime.date):
        raise bad(field, value, "is not a datetime.date")
    return b"%04d%02d%02d" % (value.year, value.month, value.day)


def _write_logical(field, value, encoding, errors):
    if not isinstance(value, bool):
        raise bad(field, value, "is not a bool")
    return b"T" if value else b"F"


def _write_memo(field, value, encoding, errors):
    data = _encode_text(field, value, encoding, errors)
    for mark, name in ((b"\0", "NUL"), (b"\x1a", "end-of-memo (0x1A)")):
        if mark in data:
            raise bad(field, value, f"holds a {name} character")
    return data


_WRITERS = {"C": _write_char, "N": _write_number, "D": _write_date, "L": _write_logical,
            "M": _write_memo}


def setter_text(field, value, encoding, errors, cut=False):
    """The bytes the library's setter is to store for value, or None for a
    blank field; cut: a text longer than its C field is cut between two
    characters of the code page instead of refused."""
    writer = _WRITERS.get(field.type)
    if writer is None:
        raise bad(field, value, f"cannot be written: the library does not convert type {field.type!r}")
    if value is None:
        return None
    return _write_char(field, value, encoding, errors, cut) if writer is _write_char else writer(field, value, encoding, errors)
