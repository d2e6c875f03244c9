"""Field values written: Python values checked and turned into the text
the library's field setter stores (or into blanks, which the setter cannot
store), so that what is written reads back exactly or is refused. Reading
is the library's reader's (_read.py)."""

import codecs
import datetime
import decimal
import functools
from collections import namedtuple

from ._errors import BadValue, refusal
from ._lib import lib

Field = namedtuple("Field", "name type length decimals")
Field.__doc__ = "A field of a table: its name, type letter, width and decimals."

_CONTEXT = decimal.Context(prec=40, traps=[decimal.InvalidOperation])


# ---- Writing: a value to the text the setter stores. --------------------
# Each writer answers the bytes for the setter, or None for a blank field.

def bad(field, value, why):
    return refusal(BadValue, f"field {field.name} ({describe(field)}): {shown(value)} {why}", -27)


def shown(value):
    """The value as a refusal names it: its repr, or for an int with more
    digits than Python turns into text, their count."""
    try:
        return repr(value)
    except ValueError:
        return f"an int of {len(format(decimal.Decimal(value), 'f'))} digits"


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
        if isinstance(value, str) and encoding is not None and not library_cuts(encoding):
            return _prefix_fitting(value, field.length, encoding, errors)
        data = data[:lib.DBTEXTCUT(data, len(data), field.length, code_page_number(encoding), None)]
    return data


def _prefix_fitting(value, width, encoding, errors):
    """The bytes of the longest prefix of value's characters that fits width
    bytes in encoding: the cut of a code page of several bytes a character
    that the library's cut does not know (EUC-JP, GB18030, ISO-2022-JP, whose
    text must end back in ASCII, ...)."""
    lo, hi = 0, len(value)
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if len(value[:mid].encode(encoding, errors)) <= width:
            lo = mid
        else:
            hi = mid - 1
    return value[:lo].encode(encoding, errors)


@functools.lru_cache(maxsize=None)
def library_cuts(encoding):
    """Whether the library's cut keeps the characters of encoding whole: one
    of the code pages it knows by number, or one of one byte a character
    that shifts into no other set (as ISO-2022-JP does by escapes)."""
    if code_page_number(encoding) != 0:
        return True
    shifts = any(b in "日한中".encode(encoding, "replace") for b in b"\x1b\x0e\x0f")
    return not shifts and len(bytes(range(256)).decode(encoding, "replace")) == 256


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


# ---- Writing many: a column of values to the texts of DBWRITEMANY. ------
# The common cases are turned into text a column at a time; anything else
# goes value by value through setter_text. None means the column is to be
# written row by row (append()), which refuses what is refused with its
# own words; a column is never half turned.

_LOGICAL_TEXTS = {True: "T", False: "F"}
_NONE = type(None)


def _texts_of_strings(field, values, kinds):
    if field.type == "M":
        # An empty memo text is a memo; for the value rules blanks are none.
        texts = [v for v in values if v is not None] if _NONE in kinds else values
        if not all(v.strip(" \t") for v in texts) or any("\x1a" in v for v in texts):
            return None
    return ["" if v is None else v for v in values] if _NONE in kinds else values


def _texts_of_numbers(field, values, kinds):
    if kinds == {int}:
        try:
            return list(map(str, values))
        except ValueError:  # more digits than str() turns
            return None
    if kinds == {decimal.Decimal} and all(map(decimal.Decimal.is_finite, values)):
        step = decimal.Decimal(1).scaleb(-field.decimals)
        try:
            exact = list(map(_CONTEXT.quantize, values, [step] * len(values)))
        except decimal.InvalidOperation:
            return None
        return list(map(str, exact)) if exact == values else None
    return None


def _texts_one_by_one(field, values, encoding, errors, cut):
    texts = []
    for v in values:
        text = setter_text(field, v, encoding, errors, cut)
        if text is not None and not text.isascii():
            return None  # texts come as str, to be encoded with the rest
        texts.append("" if text is None else text.decode("ascii"))
    return texts


def column_texts(field, values, encoding, errors, cut):
    """The texts DBWRITEMANY sets a field of many rows from, as str (a blank
    field an empty one), or None when the rows are to be appended one by one."""
    kinds = set(map(type, values))
    texts = None
    if field.type == "C" and cut and encoding is not None and not library_cuts(encoding):
        return None  # cut one by one, where the cut keeps characters whole
    if field.type in ("C", "M") and kinds <= {str, _NONE}:
        return _texts_of_strings(field, values, kinds)
    if field.type == "N":
        texts = _texts_of_numbers(field, values, kinds)
    elif field.type == "D" and kinds == {datetime.date}:
        texts = list(map(datetime.date.isoformat, values))
    elif field.type == "L" and kinds == {bool}:
        texts = list(map(_LOGICAL_TEXTS.__getitem__, values))
    if texts is not None or field.type in ("C", "M"):
        return texts
    try:
        return _texts_one_by_one(field, values, encoding, errors, cut)
    except BadValue:
        return None
