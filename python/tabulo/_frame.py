"""The table as a pandas DataFrame: one column per field with the dtype of
its type (nullable where a field may be blank), indexed by record number,
built column by column from the batches of the reader."""

import pandas as pd

from ._read import BYTES, COLUMN_BINARY


def _column(values, col):
    kind = col.type.decode("latin-1")
    try:
        if kind in "NF" and col.decimals == 0:
            return pd.array(values, dtype="Int64")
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


def frame(table, deleted):
    names = table._names
    columns = [[] for _ in names]
    recnos, marks = [], []
    for batch_recnos, batch_marks, batch_columns in table._batches(deleted):
        recnos += batch_recnos
        marks += batch_marks
        for values, batch_values in zip(columns, batch_columns):
            values += batch_values
    reader_columns = [table._reader.columns[c] for c, _ in table._decoders]
    data = {name: _column(values, col) for name, values, col in zip(names, columns, reader_columns)}
    if deleted:
        data["_deleted"] = pd.array(marks, dtype="boolean")
    return pd.DataFrame(data, index=pd.Index(recnos, name="recno", dtype="int64"))
