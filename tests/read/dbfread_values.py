# Prints the records of a table as python3-dbfread reads them, one line per
# record ("live" or "deleted", then a value per field), each value in the
# canonical form the reader test prints ours in: null, s:HEX (a text's
# bytes), n:%.12g (a number), b:0/1, d:YYYYMMDD, t:YYYYMMDD:MILLIS, x:HEX.
# A second argument other than -1 leaves out the field of that number.
import datetime
import decimal
import sys

import dbfread


def canon(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "b:%d" % v
    if isinstance(v, (int, float, decimal.Decimal)):
        return "n:%.12g" % float(v)
    if isinstance(v, datetime.datetime):
        ms = ((v.hour * 60 + v.minute) * 60 + v.second) * 1000 + v.microsecond // 1000
        return "t:%s:%d" % (v.strftime("%Y%m%d"), ms)
    if isinstance(v, datetime.date):
        return "d:" + v.strftime("%Y%m%d")
    if isinstance(v, bytes):
        return "x:" + v.hex()
    return "s:" + v.encode("latin1").hex()


table = dbfread.DBF(sys.argv[1], encoding="latin1", load=False, ignore_missing_memofile=True,
                    recfactory=lambda items: [value for _, value in items])
skip = int(sys.argv[2]) if len(sys.argv) > 2 else -1
for state, records in (("live", table.records), ("deleted", table.deleted)):
    for rec in records:
        print(" ".join([state] + [canon(v) for i, v in enumerate(rec) if i != skip]))
