"""dBASE III tables (.DBF) with their B-tree indexes (.NDX) kept in step
and their memo files (.DBT), through the TABULO library.

    import tabulo
    with tabulo.open("PEOPLE", mode="rw") as people:   # every index of PEOPLE kept in step
        people.append({"ID": "P013", "LAST": "Ortiz"})
        for r in people.index("NAME"):
            print(r.recno, r["LAST"])
"""

from ._errors import BadValue, Busy, Damaged, DuplicateKey, Error, Locked, NotFound, ReadOnly, TransactionFull
from ._lib import lib as _library
from ._table import Index, IndexFile, Lock, Record, Table, create, create_index, index_files, open
from ._values import Field

__version__ = "1.0.0"
library_version = _library.DBVERSION().decode("ascii")

__all__ = ["open", "create", "create_index", "index_files", "Table", "Index", "IndexFile", "Record", "Field", "Lock",
           "Error", "DuplicateKey", "NotFound", "ReadOnly", "Damaged", "Locked", "Busy", "TransactionFull", "BadValue"]
