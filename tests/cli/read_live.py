# Prints the live records of a table as python3-dbfread reads them, memo
# texts included: one JSON object per record, in record order, values as
# text (dates as YYYY-MM-DD, numbers as dbfread gives them). With --deleted
# it prints the records marked deleted instead.
import json
import sys

import dbfread


def shown(value):
    if value is None:
        return None
    if hasattr(value, "isoformat"):
        return value.isoformat()
    return value if isinstance(value, (str, bool)) else repr(value)


table = dbfread.DBF(sys.argv[1], encoding="latin1", load=False, char_decode_errors="strict")
records = table.deleted if "--deleted" in sys.argv[2:] else table.records
for record in records:
    print(json.dumps({name: shown(value) for name, value in record.items()}, sort_keys=True))
