# Writes a dBASE III table with memos and a deleted record through
# python3-dbf: write_dbf.py PATH. Its memos end with two 0x1A marks.
import datetime
import sys
import dbf

rows = [
    ("Smith", -12.5, datetime.date(1993, 5, 17), True, "short memo"),
    ("Jones", 3.25, None, False, "x" * 700),
    ("Gone", 1, datetime.date(2001, 1, 2), True, ""),
    ("Long", 0.5, datetime.date(2026, 12, 20), False, "line\r\n" * 300),
]
t = dbf.Table(sys.argv[1], "NAME C(20); AMOUNT N(10,2); BORN D; ACTIVE L; NOTES M", dbf_type="db3")
t.open(dbf.READ_WRITE)
for r in rows:
    t.append(r)
dbf.delete(t[2])
t.close()
