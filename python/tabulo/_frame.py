"""The table as a pandas DataFrame: one column per field with the dtype of
its type (nullable where a field may be blank), indexed by record number."""

import pandas as pd


def _column(values, field, decoded):
    kind = field.type
    try:
        if kind == "N" and field.decimals == 0:
            return pd.array(values, dtype="Int64")
        if kind == "N":
            return pd.array([None if v is None else float(v) for v in values], dtype="Float64")
        if kind == "L":
            return pd.array(values, dtype="boolean")
        if kind == "D":
            return pd.to_datetime(pd.Series(values, dtype=object)).array
        if kind in ("C", "M") and decoded:
            return pd.array(values, dtype="string")
    except (TypeError, ValueError, OverflowError, pd.errors.OutOfBoundsDatetime):
        pass  # numbers too large for Int64, dates beyond datetime64: as objects
    return pd.array(values, dtype=object)


def frame(table, deleted):
    names = list(table._by_name)
    columns = {name: [] for name in names}
    recnos, marks = [], []
    for r in table:
        if r.deleted and not deleted:
            continue
        recnos.append(r.recno)
        marks.append(r.deleted)
        for name, value in r.items():
            columns[name].append(value)
    data = {name: _column(columns[name], table._by_name[name].field, table.encoding is not None)
            for name in names}
    if deleted:
        data["_deleted"] = pd.array(marks, dtype="boolean")
    return pd.DataFrame(data, index=pd.Index(recnos, name="recno", dtype="int64"))
