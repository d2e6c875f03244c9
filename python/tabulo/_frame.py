"""The table as a pandas DataFrame: one column per field with the dtype of
its type (nullable where a field may be blank), indexed by record number.
Built column by column from the reader's batches: numbers, dates and
logicals straight from the typed values as arrays, texts decoded."""

import ctypes

import numpy as np
import pandas as pd

from ._lib import TABULO_VALUE
from ._read import BYTES, COLUMN_BINARY, DATE, DECIMAL, LOGICAL, NULL, date_column, logical_column, number_column

# TABULO_VALUE as numpy sees it, from the ctypes layout.
_VALUE = np.dtype({"names": [n for n, _ in TABULO_VALUE._fields_],
                   "formats": ["<i2", "<i2", "<i4", "<i8", "<f8", "<u8", "<i4"],
                   "offsets": [getattr(TABULO_VALUE, n).offset for n, _ in TABULO_VALUE._fields_],
                   "itemsize": ctypes.sizeof(TABULO_VALUE)})
_EXACT_DIGITS = 15  # a double holds every integer of up to 15 digits
_NS_YEARS = (1678, 2261)  # the whole years datetime64[ns] holds


def _array_kind(col):
    """How a column's values come straight from the typed values: "int",
    "float", "date", "bool", or None (decoded as Python values)."""
    kind = col.type.decode("latin-1")
    if kind in "NF" and col.kind == DECIMAL and col.decimals > 0:
        return "float"
    if kind in "NF" and col.kind == DECIMAL:
        return "int" if col.width <= _EXACT_DIGITS else None
    if kind == "D" and col.kind == DATE:
        return "date"
    if kind == "L":
        return "bool"
    return None


def _piece(how, values, kinds, want):
    """A batch's values of a column as (data, mask), or None when a value
    is not of the kind the field promises (decoded then, to tell why)."""
    null = kinds == NULL
    if not np.all(null | (kinds == want)):
        return None
    if how == "int":
        return values["real"].astype(np.int64), null
    if how == "float":
        return values["real"].copy(), null  # the batch's buffer is read into again
    if how == "bool":
        return values["integer"] == 1, null
    ymd = np.where(null, 19700101, values["integer"])
    years = ymd // 10000
    if years.min() < _NS_YEARS[0] or years.max() > _NS_YEARS[1]:
        return None
    months = (years - 1970) * 12 + ymd // 100 % 100 - 1
    days = months.astype("datetime64[M]").astype("datetime64[D]") + (ymd % 100 - 1)
    return days.astype("datetime64[ns]"), null


_WANT = {"int": DECIMAL, "float": DECIMAL, "date": DATE, "bool": LOGICAL}
_DECODERS = {"int": number_column, "float": number_column, "date": date_column, "bool": logical_column}


def _from_values(how, pieces):
    data = np.concatenate([d for d, _ in pieces]) if pieces else np.array([], dtype=_DTYPES[how])
    mask = np.concatenate([m for _, m in pieces]) if pieces else np.array([], dtype=bool)
    if how == "int":
        return pd.arrays.IntegerArray(data, mask)
    if how == "float":
        return pd.arrays.FloatingArray(data, mask)
    if how == "bool":
        return pd.arrays.BooleanArray(data, mask)
    data = data.copy()
    data[mask] = np.datetime64("NaT")
    return pd.array(data, dtype="datetime64[ns]")


_DTYPES = {"int": np.int64, "float": np.float64, "bool": bool, "date": "datetime64[ns]"}


def _from_list(values, col):
    kind = col.type.decode("latin-1")
    try:
        if kind in "NF" and col.decimals == 0:
            if all(v is None or (isinstance(v, int) and -2**63 <= v < 2**63) for v in values):
                return pd.array(values, dtype="Int64")
            return pd.array(values, dtype=object)  # beyond Int64, or written with a point
        if kind in "NF":
            return pd.array([None if v is None else float(v) for v in values], dtype="Float64")
        if kind == "L":
            return pd.array(values, dtype="boolean")
        if kind == "D":
            return pd.to_datetime(pd.Series(values, dtype=object)).array
        if kind in "CMV" and not (col.flags & COLUMN_BINARY or col.kind == BYTES):
            return pd.array(values, dtype="string")
    except (TypeError, ValueError, OverflowError, pd.errors.OutOfBoundsDatetime):
        pass  # numbers too large for Int64, dates beyond datetime64: as objects
    return pd.array(values, dtype=object)


class _Column:
    """One field's values gathered over the batches: arrays while every
    value is of the kind the field promises, Python values from the first
    one that is not on."""

    def __init__(self, c, decode, col):
        self.c, self.decode, self.col = c, decode, col
        self.how = _array_kind(col)
        self.pieces, self.values = [], None if self.how else []

    def add(self, reader, batch, values, recnos, keep):
        if self.values is None:
            piece = _piece(self.how, values[:, self.c], values["kind"][:, self.c], _WANT[self.how])
            if piece is not None:
                self.pieces.append(piece if keep is None else (piece[0][keep], piece[1][keep]))
                return
            self.values = [v for data, mask in self.pieces for v in _as_objects(self.how, data, mask)]
            self.decode = _DECODERS[self.how]
        got = self.decode(reader, batch, self.c, recnos)
        self.values += got if keep is None else [got[i] for i in np.flatnonzero(keep)]

    def array(self):
        return _from_values(self.how, self.pieces) if self.values is None else _from_list(self.values, self.col)


def _as_objects(how, data, mask):
    """Array values back as the Python values the decoders give."""
    if how == "date":
        return [None if m else d.astype("datetime64[D]").item() for d, m in zip(data, mask)]
    cast = {"int": int, "float": float, "bool": bool}[how]
    return [None if m else cast(d) for d, m in zip(data.tolist(), mask.tolist())]


def frame(table, deleted):
    reader = table._reader
    columns = [_Column(c, decode, reader.columns[c]) for c, decode in table._decoders]
    recnos, marks = [], []
    for n, batch, flags in table._stretches():
        values = np.frombuffer(reader.values, dtype=_VALUE, count=batch.k * reader.per_record)
        values = values.reshape(batch.k, reader.per_record)
        dead = np.frombuffer(flags, dtype=np.uint8) == 42  # '*'
        keep = None if deleted or not dead.any() else ~dead
        numbers = np.arange(n, n + batch.k, dtype=np.int64)
        recnos.append(numbers if keep is None else numbers[keep])
        marks.append(dead if keep is None else dead[keep])
        for column in columns:
            column.add(reader, batch, values, range(n, n + batch.k), keep)
    data = {name: column.array() for name, column in zip(table._names, columns)}
    if deleted:
        data["_deleted"] = pd.arrays.BooleanArray(np.concatenate(marks) if marks else np.array([], dtype=bool),
                                                  np.zeros(sum(map(len, marks)), dtype=bool))
    index = pd.Index(np.concatenate(recnos) if recnos else np.array([], dtype=np.int64), name="recno", dtype="int64")
    return pd.DataFrame(data, index=index)
