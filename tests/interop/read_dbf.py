# Prints every record of a table as python3-dbf reads it, in the format of
# read_dbfread.py.
import sys
import dbf


def hx(s):
    return s.encode("latin1").hex()


table = dbf.Table(sys.argv[1], codepage="cp1252")
table.open(dbf.READ_ONLY)
for rec in table:
    amount = "" if rec.amount is None else "%.2f" % rec.amount
    born = "" if not rec.born else rec.born.strftime("%Y%m%d")
    active = "" if rec.active is None else ("T" if rec.active else "F")
    notes = rec.notes or ""
    print("|".join([str(int(dbf.is_deleted(rec))), hx(rec.name.rstrip()), hx(amount), hx(born), hx(active), hx(notes)]))
table.close()
