# Prints every record of a table as python3-dbfread reads it: one line per
# record, "deleted|name|amount|born|active|notes", each text hex-encoded.
import sys
import dbfread


def canon(rec, deleted):
    def hx(s):
        return s.encode("latin1").hex()
    amount = "" if rec["AMOUNT"] is None else "%.2f" % rec["AMOUNT"]
    born = "" if rec["BORN"] is None else rec["BORN"].strftime("%Y%m%d")
    active = "" if rec["ACTIVE"] is None else ("T" if rec["ACTIVE"] else "F")
    return "|".join([str(deleted), hx(rec["NAME"].rstrip()), hx(amount), hx(born), hx(active), hx(rec["NOTES"] or "")])


table = dbfread.DBF(sys.argv[1], encoding="latin1", load=False, char_decode_errors="strict")
for r in table.records:
    print(canon(r, 0))
for r in table.deleted:
    print(canon(r, 1))
