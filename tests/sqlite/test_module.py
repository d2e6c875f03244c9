"""The dbase SQLite module over real tables and over a table made here with
one-field indexes of every key type: values against python3-dbfread,
results and order against SQLite's own copy of the table, the plans that
name the indexes, writes checked by `tabulo check`, the sqlite3 shell and
the tool's sql command and --filter."""
import csv
import datetime
import decimal
import glob
import math
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

MODULE = os.environ["TABULO_SQLITE_MODULE"]
TOOL = os.environ["TABULO_TOOL"]
REAL = os.environ["TABULO_FIXTURES_REAL"]
SOURCE = os.environ["TABULO_SOURCE_DIR"]

try:
    import dbfread
except ImportError:
    dbfread = None


def connect():
    con = sqlite3.connect(":memory:")
    con.enable_load_extension(True)
    con.load_extension(MODULE)
    return con


def tool(*args, check=True):
    r = subprocess.run([TOOL, *args], capture_output=True, text=True)
    if check and r.returncode != 0:
        raise AssertionError("tabulo %s: %d\n%s%s" % (" ".join(args), r.returncode, r.stdout, r.stderr))
    return r


# The fields of the table made here and a row pattern with blanks (NULL),
# negative and equal numbers, equal cities and texts in both cases.
FIELDS = ["CODE:C6", "CITY:C12", "AMOUNT:N9.2", "BORN:D", "QTY:N5", "OK:L", "NOTE:M"]
INDEXES = ["CODE:CODE:U", "CITY:CITY", "AMOUNT:AMOUNT", "BORN:BORN", "QTY:QTY"]
CITIES = ["Berlin", "berlin", "Bonn", "Madrid", "", "Zurich", "Oslo", "Mainz"]


def make_table(directory, n=300):
    path = os.path.join(directory, "T.DBF")
    tool("create", path, *FIELDS, *sum((["--index", i] for i in INDEXES), []), "-q")
    rows = os.path.join(directory, "rows.csv")
    with open(rows, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["CODE", "CITY", "AMOUNT", "BORN", "QTY", "OK", "NOTE"])
        for i in range(1, n + 1):
            amount = "" if i % 17 == 0 else "%.2f" % ((i * 37 % 401) / 4 - 50)
            born = "" if i % 13 == 0 else (datetime.date(1950, 1, 1) + datetime.timedelta(days=i * 97)).isoformat()
            qty = "" if i % 11 == 0 else str(i % 23 - 11)
            w.writerow(["C%04d" % i, CITIES[i % len(CITIES)], amount, born, qty, "TF"[i % 2], "memo %d" % i if i % 3 else ""])
    tool("import", path, rows, *sum((["--index", i.split(":")[0]] for i in INDEXES), []), "-q")
    # Some records marked deleted: queries see them only when they ask.
    tool("delete", path, "--where", "CITY=Oslo", *sum((["--index", i.split(":")[0]] for i in INDEXES), []), "-q")
    return path


def open_table(con, path, name="t", indexes=("CODE", "CITY", "AMOUNT", "BORN", "QTY")):
    con.execute("CREATE VIRTUAL TABLE %s USING dbase('%s', indexes='%s')" % (name, path, ",".join(indexes)))


class RealTables(unittest.TestCase):
    """Every value of every real table dbfread reads, as dbfread gives it."""

    @classmethod
    def setUpClass(cls):
        if not os.path.isdir(REAL):
            if os.environ.get("TABULO_REQUIRE_PEERS"):
                raise AssertionError("missing " + REAL)
            raise unittest.SkipTest("the real files are expected in " + REAL +
                                    " (../shared/fixtures/real beside the project, or set TABULO_FIXTURES_REAL)")

    def expected(self, v, kind):
        if isinstance(v, str):
            v = v.rstrip(" \x00")
            if kind == "M":
                v = v.rstrip()
            return v if v else None
        if isinstance(v, bool):
            return int(v)
        if isinstance(v, datetime.datetime):
            return v.strftime("%Y-%m-%d %H:%M:%S")
        if isinstance(v, datetime.date):
            return v.isoformat()
        if isinstance(v, decimal.Decimal):
            return float(v)
        if isinstance(v, bytes):
            return v or None
        return v

    def same(self, got, want):
        if isinstance(got, (int, float)) and isinstance(want, (int, float)):
            return math.isclose(got, want, rel_tol=1e-12, abs_tol=1e-12)
        return got == want

    def test_values_match_dbfread(self):
        if dbfread is None:
            self.skipTest("python3-dbfread is missing")
        con = connect()
        tables = sorted(glob.glob(os.path.join(REAL, "*.dbf")) + glob.glob(os.path.join(REAL, "foxprodb", "*.dbf")))
        compared = 0
        for n, path in enumerate(tables):
            name = os.path.basename(path)
            if name in ("dbase_02.dbf", "dbase_8c.dbf", "dbase_83_missing_memo.dbf"):
                continue  # dbfread reads no dBASE II, no dBASE 7, no table without its memo file
            with self.subTest(table=name):
                ref = dbfread.DBF(path, char_decode_errors="replace")
                encoding = "utf-8" if ref.encoding == "ascii" else ref.encoding
                ref = dbfread.DBF(path, encoding=encoding, char_decode_errors="replace")
                con.execute("CREATE VIRTUAL TABLE r%d USING dbase('%s', encoding='%s')" % (n, path, encoding))
                kinds = {f.name: f.type for f in ref.fields}
                # Fields dbfread has no decoder of its own for, and names it
                # keeps once where the table has them twice.
                names = [f.name for f in ref.fields if f.type not in "0VQGP" and [g.name for g in ref.fields].count(f.name) == 1]
                if not names:
                    continue
                sql = "SELECT %s FROM r%d WHERE deleted = ? ORDER BY rowid" % (",".join('"%s"' % c for c in names), n)
                for deleted, records in ((0, ref.records), (1, ref.deleted)):
                    if name == "mazovia.dbf":
                        continue  # deletion flags other than blank and '*': dbfread takes them for deleted
                    rows = con.execute(sql, (deleted,)).fetchall()
                    self.assertEqual(len(rows), len(list(records)), "deleted=%d" % deleted)
                    for row, rec in zip(rows, records):
                        for col, got in zip(names, row):
                            want = self.expected(rec[col], kinds[col])
                            if kinds[col] == "T" and got is not None:
                                got = got[:19]  # dbfread drops the milliseconds
                            if kinds[col] == "M" and isinstance(got, str):
                                got = got.rstrip() or None
                            if name == "dbase_8b.dbf" and kinds[col] == "M" and got and want:
                                # dbfread reads a dBASE IV memo past the length its
                                # block gives ("Fifth memo" of 10 bytes as "Fifth memoo")
                                want = want[:len(got)]
                            self.assertTrue(self.same(got, want), "%s: %r, dbfread %r" % (col, got, want))
                            compared += 1
        self.assertGreater(compared, 10000)

    def test_stored_bytes_that_are_no_utf8_come_replaced(self):
        # A table naming no code page gives its bytes as stored where they
        # are UTF-8: a surrogate, an overlong form or a code point past
        # U+10FFFF passed for UTF-8, and Python could not read the row.
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        path = os.path.join(d, "U.DBF")
        tool("create", path, "NAME:C12", "-q")
        stored = [b"ab\xed\xa0\x80", b"ab\xe0\x80\x80", b"ab\xf5\x80\x80\x80", b"ab\xf4\x90\x80\x80",
                  b"ab\xc3\xa9\xf0\x9f\x98\x80", b"ab\xc0\xaf"]
        with open(path, "r+b") as f:
            head = f.read(32)
            header, length = int.from_bytes(head[8:10], "little"), int.from_bytes(head[10:12], "little")
            f.seek(header)
            f.write(b"".join(b" " + s.ljust(length - 1, b" ") for s in stored) + b"\x1a")
            f.seek(4)
            f.write(len(stored).to_bytes(4, "little"))
        con = connect()
        con.execute("CREATE VIRTUAL TABLE u USING dbase('%s')" % path)
        got = [r[0] for r in con.execute("SELECT name FROM u ORDER BY rowid")]
        self.assertEqual(got, [s.decode("utf-8", "replace") for s in stored])

    def test_every_version_opens(self):
        # dBASE II and 7 and a table whose memo file is missing, which
        # dbfread does not read: rows and types, memos NULL without their file.
        con = connect()
        for name, rows in (("dbase_02.dbf", None), ("dbase_8c.dbf", None), ("dbase_83_missing_memo.dbf", 67)):
            with self.subTest(table=name):
                con.execute("DROP TABLE IF EXISTS x")
                con.execute("CREATE VIRTUAL TABLE x USING dbase('%s')" % os.path.join(REAL, name))
                count = con.execute("SELECT count(*) FROM x WHERE deleted IN (0, 1)").fetchone()[0]
                self.assertGreater(count, 0)
                if rows:
                    self.assertEqual(count, rows)
                    self.assertEqual(con.execute("SELECT count(*) FROM x WHERE desc IS NOT NULL").fetchone()[0], 0)

    def test_other_versions_are_read_only(self):
        d = tempfile.mkdtemp()
        try:
            for name in ("dbase_30.dbf", "dbase_f5.dbf", "dbase_8b.dbf"):
                with self.subTest(table=name):
                    path = shutil.copy(os.path.join(REAL, name), d)
                    with open(path, "rb") as f:
                        before = f.read()
                    con = connect()
                    con.execute("CREATE VIRTUAL TABLE x USING dbase('%s')" % path)
                    for sql in ("DELETE FROM x WHERE rowid = 1", "UPDATE x SET deleted = 1", "INSERT INTO x DEFAULT VALUES"):
                        with self.assertRaises(sqlite3.Error) as caught:
                            con.execute(sql)
                        self.assertIn("read only", str(caught.exception))
                    con.close()
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), before)
        finally:
            shutil.rmtree(d)

    def test_rowid_is_the_record_number_and_deleted_hidden(self):
        con = connect()
        con.execute("CREATE VIRTUAL TABLE x USING dbase('%s')" % os.path.join(REAL, "dbase_83.dbf"))
        cols = [d[0] for d in con.execute("SELECT * FROM x LIMIT 1").description]
        self.assertNotIn("deleted", cols)
        self.assertEqual(con.execute("SELECT id FROM x WHERE rowid = 10").fetchone(),
                         con.execute("SELECT id FROM x LIMIT 1 OFFSET 9").fetchone())
        self.assertEqual(con.execute("SELECT typeof(id), typeof(price), typeof(active) FROM x LIMIT 1").fetchone(),
                         ("integer", "real", "integer"))


# (condition, ORDER BY column or None, the tag the plan names or None)
QUERIES = [
    ("code = 'C0042'", None, "CODE"),
    ("code IN ('C0001', 'C0100', 'C9999', 'C0005')", None, "CODE"),
    ("code > 'C0290'", "code", "CODE"),
    ("code BETWEEN 'C0010' AND 'C0020'", None, "CODE"),
    ("code >= 'C0295' AND code < 'C0298'", None, "CODE"),
    ("code = 'C004'", None, "CODE"),             # no record: a key shorter than the field
    ("code IN ('C0006', 'C0007', 'C0014')", None, "CODE"),  # C0006 and C0014 are deleted
    ("code = 'C00420'", None, "CODE"),           # longer than the key
    ("city = 'Berlin'", None, "CITY"),
    ("city = 'berlin' COLLATE NOCASE", None, None),
    ("city LIKE 'b%'", None, None),
    ("city > 'M'", "city", "CITY"),
    ("city IS NULL", None, None),
    ("amount = 0", None, "AMOUNT"),
    ("amount > -5 AND amount <= 20.5", "amount", "AMOUNT"),
    ("amount BETWEEN 10.5 AND 20", None, "AMOUNT"),
    ("amount IN (1.5, -3, 7.25, -50)", None, "AMOUNT"),
    ("amount < 0", "amount", "AMOUNT"),
    ("amount = '12.25'", None, "AMOUNT"),
    ("amount > 1e-5 AND amount < 2", None, "AMOUNT"),   # no exponent reaches the index's search
    ("amount < 1e300", None, "AMOUNT"),
    ("qty >= -1e2", "qty", "QTY"),
    ("amount > 'abc'", None, "AMOUNT"),
    ("qty = -11", None, "QTY"),
    ("qty >= 5", "qty", "QTY"),
    ("qty < -9 OR qty > 10", None, None),
    ("born >= '1990-01-01'", "born", "BORN"),
    ("born = '1951-01-08'", None, "BORN"),
    ("born < '1970'", None, "BORN"),
    ("born BETWEEN '1980-01-01' AND '1980-12-31'", "born", "BORN"),
    ("deleted = 1", None, None),
    ("rowid = 17", None, None),
    ("rowid IN (1, 6, 300, 301, 0, -1)", None, None),   # 6 is deleted; 301, 0 and -1 are no record
    ("rowid = 6 AND deleted = 1", None, None),
    ("rowid = '9'", None, None),
    ("deleted IN (0, 1) AND city = 'Oslo'", None, None),
]


class Indexed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        cls.path = make_table(cls.dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def setUp(self):
        self.con = connect()
        open_table(self.con, self.path)
        # SQLite's own table of the same rows, with the same column types.
        self.con.execute("CREATE TABLE plain AS SELECT rowid AS rid, deleted AS del, * FROM t WHERE deleted IN (0, 1)")
        self.con.execute("CREATE INDEX plain_code ON plain(code)")

    def test_results_and_order_match_sqlite(self):
        for cond, order, tag in QUERIES:
            with self.subTest(cond=cond):
                by = " ORDER BY %s" % order if order else ""
                sql = "SELECT rowid, code, city, amount, born, qty FROM t WHERE %s%s" % (cond, by)
                plan = " ".join(r[3] for r in self.con.execute("EXPLAIN QUERY PLAN " + sql))
                if tag:
                    self.assertIn(":" + tag, plan)
                else:
                    self.assertNotRegex(plan, r"INDEX \d+:[A-Z]")
                got = self.con.execute(sql).fetchall()
                live = "" if "deleted" in cond else "del = 0 AND "
                want = self.con.execute("SELECT rid, code, city, amount, born, qty FROM plain WHERE %s(%s)%s" % (
                    live, cond.replace("deleted", "del").replace("rowid", "rid"), by)).fetchall()
                self.assertEqual(sorted(got, key=repr), sorted(want, key=repr))
                if order:
                    column = ["rowid", "code", "city", "amount", "born", "qty"].index(order)
                    self.assertEqual([r[column] for r in got], [r[column] for r in want])

    def test_order_by_claimed_only_where_index_order_is_sqlite_order(self):
        for sql, sorts in (
            ("SELECT code FROM t ORDER BY code", False),          # ASCII texts as stored
            ("SELECT code FROM t ORDER BY code DESC", True),
            ("SELECT amount FROM t ORDER BY amount", True),       # blanks are NULL, filed under 0
            ("SELECT amount FROM t WHERE amount > -100 ORDER BY amount", False),
            ("SELECT city FROM t WHERE city LIKE 'B%' ORDER BY city", False),
        ):
            with self.subTest(sql=sql):
                plan = " ".join(r[3] for r in self.con.execute("EXPLAIN QUERY PLAN " + sql))
                self.assertEqual("TEMP B-TREE" in plan, sorts, plan)
                want = self.con.execute(sql.replace(" t ", " plain ").replace("FROM plain", "FROM plain WHERE del = 0 AND 1", 1)
                                        if "WHERE" not in sql else sql.replace(" t ", " plain ").replace("WHERE", "WHERE del = 0 AND")).fetchall()
                self.assertEqual(self.con.execute(sql).fetchall(), want)

    def test_unique_equality_is_one_search(self):
        # A join looking each code up: the plan searches the index per row.
        self.con.execute("CREATE TEMP TABLE wanted AS SELECT code FROM plain WHERE rid < 50")
        sql = "SELECT a.code, b.city FROM wanted a JOIN t b ON b.code = a.code"
        plan = " ".join(r[3] for r in self.con.execute("EXPLAIN QUERY PLAN " + sql))
        self.assertIn("SCAN b VIRTUAL TABLE INDEX", plan)
        self.assertIn(":CODE", plan)
        self.assertEqual(sorted(self.con.execute(sql).fetchall()),
                         self.con.execute("SELECT code, city FROM plain WHERE rid < 50 AND del = 0 ORDER BY code").fetchall())


class WritingTest(unittest.TestCase):
    """A table of 120 records of its own, open in a connection of its own;
    check() asks the tool whether its indexes match it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.path = make_table(self.dir, n=120)
        self.con = connect()
        self.connected()
        open_table(self.con, self.path)

    def connected(self):
        pass

    def tearDown(self):
        self.con.close()
        shutil.rmtree(self.dir)

    def check(self):
        r = tool("check", self.path, *[i.split(":")[0] for i in INDEXES], check=False)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


class Writes(WritingTest):

    def test_insert_update_delete_keep_indexes_in_step(self):
        c = self.con
        c.execute("INSERT INTO t (code, city, amount, born, qty, ok, note) VALUES ('N0001', 'Lyon', 12.345, '2001-02-03', 7, 1, 'new memo')")
        rid = c.execute("SELECT last_insert_rowid()").fetchone()[0]
        c.execute("UPDATE t SET city = 'Paris', amount = amount * 2 WHERE code BETWEEN 'C0010' AND 'C0019'")
        c.execute("DELETE FROM t WHERE qty = 0")
        c.execute("UPDATE t SET deleted = 0 WHERE deleted = 1 AND code = 'C0006'")
        c.commit()
        self.check()
        self.assertEqual(rid, 121)
        self.assertEqual(c.execute("SELECT code, city, amount, born, qty, ok, note FROM t WHERE code = 'N0001'").fetchone(),
                         ("N0001", "Lyon", 12.35, "2001-02-03", 7, 1, "new memo"))
        self.assertEqual(c.execute("SELECT count(*) FROM t WHERE city = 'Paris'").fetchone()[0],
                         c.execute("SELECT count(*) FROM t WHERE +city = 'Paris'").fetchone()[0])
        self.assertEqual(c.execute("SELECT count(*) FROM t WHERE qty = 0").fetchone()[0], 0)
        self.assertGreater(c.execute("SELECT count(*) FROM t WHERE deleted = 1 AND qty = 0").fetchone()[0], 0)
        self.assertEqual(c.execute("SELECT deleted FROM t WHERE code = 'C0006' AND deleted IN (0, 1)").fetchone()[0], 0)
        # What another reader of the files sees: the tool, and a new connection.
        self.assertIn("Paris", tool("list", self.path, "--filter", "code = 'C0012'").stdout)
        other = connect()
        open_table(other, self.path, indexes=("CODE",))
        self.assertEqual(other.execute("SELECT note FROM t WHERE code = 'N0001'").fetchone()[0], "new memo")

    def test_changes_of_other_programs_show_in_the_next_statement(self):
        # The same connection, statement after statement, while the tool
        # changes a record and appends: each statement sees the file as it is.
        c = self.con
        scan = "SELECT qty FROM t WHERE +code = 'C0001'"
        lookup = "SELECT qty FROM t WHERE code = 'C0001'"
        count = "SELECT count(*) FROM t"
        before = [c.execute(q).fetchone()[0] for q in (scan, lookup, count)]
        tool("update", self.path, "--where", "CODE=C0001", "--set", "QTY=42",
             *sum((["--index", i.split(":")[0]] for i in INDEXES), []), "-q")
        rows = os.path.join(self.dir, "more.csv")
        with open(rows, "w") as f:
            f.write("CODE,QTY\nA0001,1\nA0002,2\n")
        tool("import", self.path, rows, *sum((["--index", i.split(":")[0]] for i in INDEXES), []), "-q")
        after = [c.execute(q).fetchone()[0] for q in (scan, lookup, count)]
        self.assertNotEqual(before[0], 42)
        self.assertEqual(after, [42, 42, before[2] + 2])
        self.assertEqual(c.execute("SELECT qty FROM t WHERE code = 'A0002'").fetchone()[0], 2)

    def test_refusals_name_the_index_or_field(self):
        cases = [
            ("INSERT INTO t (code) VALUES ('C0001')", sqlite3.IntegrityError, ["CODE", "C0001"]),
            ("UPDATE t SET code = 'C0002' WHERE code = 'C0003'", sqlite3.IntegrityError, ["CODE", "C0002"]),
            ("INSERT INTO t (code) VALUES ('TOOLONG')", sqlite3.IntegrityError, ["CODE", "longer"]),
            ("INSERT INTO t (code, amount) VALUES ('Z1', 1234567890)", sqlite3.IntegrityError, ["AMOUNT"]),
            ("INSERT INTO t (code, born) VALUES ('Z2', '2023-02-29')", sqlite3.IntegrityError, ["BORN"]),
            ("INSERT INTO t (code, ok) VALUES ('Z3', 'maybe')", sqlite3.IntegrityError, ["OK"]),
            ("INSERT INTO t (rowid, code) VALUES (5, 'Z4')", sqlite3.IntegrityError, ["record number"]),
        ]
        before = self.con.execute("SELECT count(*) FROM t WHERE deleted IN (0, 1)").fetchone()[0]
        for sql, error, words in cases:
            with self.subTest(sql=sql):
                with self.assertRaises(error) as caught:
                    self.con.execute(sql)
                for w in words:
                    self.assertIn(w, str(caught.exception))
        self.con.commit()
        self.assertEqual(self.con.execute("SELECT count(*) FROM t WHERE deleted IN (0, 1)").fetchone()[0], before)
        self.assertEqual(self.con.execute("SELECT code FROM t WHERE rowid = 3").fetchone()[0], "C0003")
        self.check()

    def test_an_index_left_open_is_named_as_such(self):
        # An index a writer left marked open was reported as a file that
        # cannot be opened, as a missing one is, with no word of reindex.
        with open(os.path.join(self.dir, "QTY.NDX"), "r+b") as f:
            f.seek(124)
            f.write(b"\x01")
        con = connect()
        with self.assertRaises(sqlite3.OperationalError) as caught:
            con.execute("CREATE VIRTUAL TABLE x USING dbase('%s', indexes='QTY')" % self.path)
        self.assertIn("not closed after a change", str(caught.exception))
        self.assertIn("tabulo reindex", str(caught.exception))
        with self.assertRaises(sqlite3.OperationalError) as caught:
            con.execute("CREATE VIRTUAL TABLE x USING dbase('%s', indexes='NOSUCH')" % self.path)
        self.assertNotIn("reindex", str(caught.exception))

    def test_an_update_of_other_fields_leaves_the_memos_as_stored(self):
        # SQLite asks the module for the columns an UPDATE does not set with
        # nothing to change: the memo is not written again (the memo file
        # does not grow), outside a transaction and inside one.
        memo = self.path[:-4] + ".DBT"
        notes = self.con.execute("SELECT code, note FROM t ORDER BY code").fetchall()
        for explicit in (False, True):
            with self.subTest(inside_a_transaction=explicit):
                size = os.path.getsize(memo)
                self.con.isolation_level = None if explicit else ""
                if explicit:
                    self.con.execute("BEGIN")
                self.con.execute("UPDATE t SET qty = 5 WHERE code BETWEEN 'C0001' AND 'C0030'")
                self.con.execute("UPDATE t SET city = 'Metz' WHERE +qty = 5")
                self.con.commit() if not explicit else self.con.execute("COMMIT")
                self.assertEqual(os.path.getsize(memo), size)
                self.assertEqual(self.con.execute("SELECT code, note FROM t ORDER BY code").fetchall(), notes)
        self.check()

    def test_insert_select_of_many_rows(self):
        c = self.con
        c.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                  "INSERT INTO t (code, city, amount, born, qty) "
                  "SELECT printf('M%05d', i), 'City' || (i % 50), i / 8.0, date('2000-01-01', '+' || i || ' days'), i % 99 FROM n")
        c.commit()
        self.check()
        self.assertEqual(c.execute("SELECT count(*) FROM t WHERE code >= 'M'").fetchone()[0], 20000)
        self.assertEqual(c.execute("SELECT code, amount FROM t WHERE code = 'M12345'").fetchone(), ("M12345", 1543.13))


def digest(directory):
    """The bytes of every table, index and memo file of the directory."""
    out = {}
    for name in sorted(os.listdir(directory)):
        if name.upper().endswith((".DBF", ".NDX", ".DBT")):
            with open(os.path.join(directory, name), "rb") as f:
                out[name] = f.read()
    return out


def change_counter(path):
    # The table's change counter (header bytes 20-23): raised twice by each
    # step of the library, a transaction's commit being one step.
    with open(path, "rb") as f:
        return int.from_bytes(f.read(24)[20:24], "little")


class Transactions(WritingTest):
    """Each statement outside a transaction, and each SQL transaction, is one
    transaction of the library: a refused row takes its statement back, and
    the files are byte for byte as before a rollback."""

    def connected(self):
        self.con.isolation_level = None  # BEGIN and COMMIT as written

    def test_a_refused_row_takes_its_statement_back(self):
        # The refusal comes after rows were written: by the unique index,
        # by a value that does not fit its field, on an append and on a change.
        many = ("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                "INSERT INTO t (code, qty, note) SELECT CASE i WHEN 200 THEN 'C0001' ELSE printf('X%04d', i) END, i, 'memo ' || i FROM n")
        cases = [
            ("INSERT INTO t (code, qty) VALUES ('N0001', 1), ('N0002', 2), ('C0007', 3), ('N0004', 4)", ["CODE", "C0007", "2 rows"]),
            (many, ["CODE", "C0001", "199 rows"]),
            ("INSERT INTO t (code, qty) VALUES ('N0001', 1), ('N0002', 2), ('N0003', 123456)", ["QTY", "2 rows"]),
            ("UPDATE t SET city = CASE code WHEN 'C0050' THEN 'a name too long' ELSE 'Paris' END WHERE code BETWEEN 'C0001' AND 'C0100'",
             ["CITY", "taken back"]),
            ("UPDATE t SET code = printf('D%04d', rowid % 7) WHERE rowid < 60", ["CODE", "taken back"]),
        ]
        before = digest(self.dir)
        for sql, words in cases:
            with self.subTest(sql=sql):
                with self.assertRaises(sqlite3.IntegrityError) as caught:
                    self.con.execute(sql)
                for w in words:
                    self.assertIn(w, str(caught.exception))
                self.assertIn("nothing of the statement is written", str(caught.exception))
                self.assertTrue(digest(self.dir) == before, "the files changed")
        self.check()

    def test_rollback_leaves_the_files_and_commit_keeps_all(self):
        c = self.con
        statements = [
            "INSERT INTO t (code, city, qty, note) VALUES ('N0001', 'Lyon', 7, 'a new memo')",
            "UPDATE t SET qty = 99, note = 'changed' WHERE code BETWEEN 'C0010' AND 'C0019'",
            "DELETE FROM t WHERE city = 'Bonn'",
            "UPDATE t SET deleted = 0 WHERE deleted = 1 AND code = 'C0006'",
        ]
        seen = ["SELECT qty, note FROM t WHERE code = 'N0001'",         # through the unique index
                "SELECT count(*) FROM t WHERE qty = 99",                # through the index of QTY
                "SELECT count(*) FROM t WHERE +qty = 99",               # a scan
                "SELECT count(*) FROM t WHERE city = 'Bonn'",
                "SELECT code FROM t WHERE rowid = 121",                 # by record number
                "SELECT count(*) FROM t WHERE deleted IN (0, 1)"]
        before = digest(self.dir)
        outside = [c.execute(q).fetchall() for q in seen]
        c.execute("BEGIN")
        for sql in statements:
            c.execute(sql)
        # The transaction's reads see its changes; another program sees
        # the table as it was until the commit.
        inside = [c.execute(q).fetchall() for q in seen]
        # C0010-C0019 less those deleted before (Oslo) and by the DELETE (Bonn).
        changed = len([i for i in range(10, 20) if CITIES[i % len(CITIES)] not in ("Oslo", "Bonn")])
        self.assertEqual(inside, [[(7, "a new memo")], [(changed,)], [(changed,)], [(0,)], [("N0001",)], [(121,)]])
        self.assertNotIn("99", tool("list", self.path, "--filter", "code = 'C0012'").stdout)
        c.execute("ROLLBACK")
        self.assertTrue(digest(self.dir) == before, "the files changed")
        self.assertEqual([c.execute(q).fetchall() for q in seen], outside)
        c.execute("BEGIN")
        for sql in statements:
            c.execute(sql)
        c.execute("COMMIT")
        self.check()
        other = connect()
        open_table(other, self.path)
        self.assertEqual([other.execute(q).fetchall() for q in seen], inside)
        self.assertIn("99", tool("list", self.path, "--filter", "code = 'C0012'").stdout)

    def test_a_refusal_inside_a_transaction(self):
        # Refused at its first row, a statement leaves the transaction
        # going; refused after it changed rows, it takes the transaction
        # back (the library has no savepoints), which then only rolls back.
        c = self.con
        before = digest(self.dir)
        c.execute("BEGIN")
        c.execute("INSERT INTO t (code, qty) VALUES ('N0001', 1)")
        with self.assertRaises(sqlite3.IntegrityError) as caught:
            c.execute("INSERT INTO t (code, qty) VALUES ('C0003', 3)")
        self.assertIn("leaves the transaction as it was", str(caught.exception))
        c.execute("INSERT INTO t (code, qty) VALUES ('N0002', 2)")
        self.assertEqual(c.execute("SELECT count(*) FROM t WHERE code IN ('N0001', 'N0002')").fetchone()[0], 2)
        with self.assertRaises(sqlite3.IntegrityError) as caught:
            c.execute("INSERT INTO t (code, qty) VALUES ('N0003', 3), ('C0004', 4)")
        self.assertIn("takes the whole transaction back", str(caught.exception))
        self.assertTrue(digest(self.dir) == before, "the files changed")
        self.assertEqual(c.execute("SELECT count(*) FROM t WHERE code LIKE 'N%'").fetchone()[0], 0)
        with self.assertRaises(sqlite3.Error) as caught:
            c.execute("INSERT INTO t (code) VALUES ('N0005')")
        self.assertIn("ROLLBACK", str(caught.exception))
        with self.assertRaises(sqlite3.Error):
            c.execute("COMMIT")
        self.assertFalse(c.in_transaction)
        self.assertTrue(digest(self.dir) == before, "the files changed")
        # A transaction after it is one as any other.
        c.execute("BEGIN")
        c.execute("INSERT INTO t (code) VALUES ('N0006')")
        c.execute("COMMIT")
        self.assertEqual(c.execute("SELECT count(*) FROM t WHERE code LIKE 'N%'").fetchone()[0], 1)
        self.check()

    def test_rollback_to_the_savepoint_that_began_the_transaction(self):
        # SQLite tells the table of it as savepoint -1, which was taken for
        # none: the rows were kept and written by the RELEASE.
        c = self.con
        before = digest(self.dir)
        for steps in (["SAVEPOINT a", "INSERT INTO t (code) VALUES ('S0001')", "ROLLBACK TO a"],
                      ["SAVEPOINT a", "SAVEPOINT b", "INSERT INTO t (code) VALUES ('S0002')", "ROLLBACK TO a"]):
            with self.subTest(steps=steps):
                for sql in steps:
                    c.execute(sql)
                self.assertEqual(c.execute("SELECT count(*) FROM t WHERE code LIKE 'S%'").fetchone()[0], 0)
                try:
                    c.execute("RELEASE a")
                except sqlite3.Error as e:
                    self.assertIn("rolled back", str(e))
                if c.in_transaction:
                    c.execute("ROLLBACK")
                self.assertTrue(digest(self.dir) == before, "the files changed")
        self.check()

    def test_drop_table_inside_a_transaction_that_wrote_it_is_refused(self):
        # The drop closed the writing handle, which threw the insert away,
        # and the COMMIT after it then succeeded with nothing written.
        c = self.con
        c.execute("BEGIN")
        c.execute("INSERT INTO t (code, qty) VALUES ('N0001', 1)")
        with self.assertRaises(sqlite3.OperationalError):
            c.execute("DROP TABLE t")
        c.execute("COMMIT")
        self.assertEqual(c.execute("SELECT qty FROM t WHERE code = 'N0001'").fetchall(), [(1,)])
        # Once committed, or in a transaction that changed nothing, it drops.
        c.execute("BEGIN")
        c.execute("SELECT count(*) FROM t").fetchall()
        c.execute("DROP TABLE t")
        c.execute("COMMIT")
        self.check()

    def test_insert_select_of_100000_rows_is_one_commit(self):
        import time
        counter = change_counter(self.path)
        started = time.monotonic()
        self.con.execute("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
                         "INSERT INTO t (code, city, amount, born, qty) "
                         "SELECT printf('M%05d', i), 'City' || (i % 50), i / 8.0, date('2000-01-01', '+' || (i % 9000) || ' days'), i % 99 FROM n")
        took = time.monotonic() - started
        print("\n100,000 rows by INSERT ... SELECT, 5 indexes: %.2f s" % took, file=sys.stderr)
        self.assertEqual(change_counter(self.path) - counter, 2, "more than one step of the library")
        self.check()
        self.assertEqual(self.con.execute("SELECT count(*) FROM t WHERE code >= 'M'").fetchone()[0], 100000)
        self.assertEqual(self.con.execute("SELECT amount, qty FROM t WHERE code = 'M54321'").fetchone(), (6790.13, 54321 % 99))

    def test_a_statement_outgrowing_the_limit_writes_nothing(self):
        many = ("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 29999) "
                "INSERT INTO small (code, qty) SELECT printf('L%05d', i), i % 99 FROM n")
        before = digest(self.dir)
        self.con.execute("CREATE VIRTUAL TABLE small USING dbase('%s', indexes='CODE,QTY', txnlimit=1)" % self.path)
        with self.assertRaises(sqlite3.Error) as caught:
            self.con.execute(many)
        for w in ("outgrew the 1 MiB", "nothing of it is written", "txnlimit="):
            self.assertIn(w, str(caught.exception))
        self.assertTrue(digest(self.dir) == before, "the files changed")
        self.con.execute("CREATE VIRTUAL TABLE big USING dbase('%s', indexes='CODE,QTY', txnlimit=64)" % self.path)
        self.con.execute(many.replace("INTO small", "INTO big"))
        self.assertEqual(self.con.execute("SELECT count(*) FROM big WHERE code >= 'L'").fetchone()[0], 30000)
        for bad in ("0", "65537", "lots"):
            with self.subTest(txnlimit=bad), self.assertRaises(sqlite3.Error):
                self.con.execute("CREATE VIRTUAL TABLE bad USING dbase('%s', txnlimit=%s)" % (self.path, bad))


class CodePages(unittest.TestCase):
    """A text that is not ASCII is written only in a code page that is named:
    the table's own, or encoding= for a table that names none, which is then
    the one dbase_code_page_to_record() gives once a commit stored such a
    text."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.path = make_table(self.dir, n=20)
        self.con = connect()
        self.con.isolation_level = None

    def tearDown(self):
        self.con.close()
        shutil.rmtree(self.dir)

    def to_record(self, name):
        return self.con.execute("SELECT dbase_code_page_to_record('%s')" % name).fetchone()[0]

    def test_a_table_naming_none_refuses_until_encoding_names_one(self):
        open_table(self.con, self.path, "bare")
        # encoding='' names no code page either: it wrote the texts' UTF-8 bytes.
        self.con.execute("CREATE VIRTUAL TABLE blank USING dbase('%s', indexes='CODE,CITY', encoding='')" % self.path)
        before = digest(self.dir)
        for sql in ("INSERT INTO bare (code, city) VALUES ('Z1', 'Zoë')",
                    "UPDATE bare SET city = 'Köln' WHERE code = 'C0003'",
                    "INSERT INTO bare (code, note) VALUES ('Z2', 'memo ë')",
                    "INSERT INTO blank (code, city) VALUES ('Z1', 'Zoë')"):
            with self.subTest(sql=sql), self.assertRaises(sqlite3.IntegrityError) as caught:
                self.con.execute(sql)
            field = "NOTE" if "note" in sql else "CITY"
            for w in ("field " + field, "not ASCII", "names no code page", "encoding="):
                self.assertIn(w, str(caught.exception))
        self.assertTrue(digest(self.dir) == before, "the files changed")
        self.con.execute("INSERT INTO bare (code, city) VALUES ('A1', 'plain')")  # ASCII is written as it is
        self.assertIsNone(self.to_record("bare"))
        self.con.execute("CREATE VIRTUAL TABLE given USING dbase('%s', indexes='CODE,CITY', encoding='CP850')" % self.path)
        # Rolled back, nothing is to be recorded; committed, the code page given is.
        self.con.execute("BEGIN")
        self.con.execute("INSERT INTO given (code, city) VALUES ('Z1', 'Zoë')")
        self.con.execute("ROLLBACK")
        self.assertIsNone(self.to_record("given"))
        self.con.execute("INSERT INTO given (code, city) VALUES ('Z1', 'Zoë')")
        self.assertEqual(self.to_record("given"), "CP850")
        self.assertIsNone(self.to_record("bare"))
        if dbfread:
            rows = [r["CITY"] for r in dbfread.DBF(self.path, encoding="cp850") if r["CODE"] == "Z1"]
            self.assertEqual(rows, ["Zoë"])
        with self.assertRaises(sqlite3.Error):
            self.to_record("nosuch")
        tool("check", self.path, "CODE", "CITY")

    def test_a_table_naming_its_code_page_takes_any_text(self):
        with open(self.path, "r+b") as f:
            f.seek(29)
            f.write(b"\x03")  # CP1252
        open_table(self.con, self.path, "named", ("CODE",))
        self.con.execute("INSERT INTO named (code, city) VALUES ('Z1', 'Zoë')")
        self.assertIsNone(self.to_record("named"))  # the table names it already
        self.assertEqual(self.con.execute("SELECT city FROM named WHERE code = 'Z1'").fetchone()[0], "Zoë")
        with open(self.path, "rb") as f:
            self.assertIn(b"Zo\xeb", f.read())


class Shell(unittest.TestCase):
    def test_sqlite3_shell_loads_the_module(self):
        if not shutil.which("sqlite3"):
            if os.environ.get("TABULO_REQUIRE_PEERS"):
                self.fail("missing peer: sqlite3")
            self.skipTest("sqlite3 is missing")
        d = tempfile.mkdtemp()
        try:
            path = make_table(d, n=40)
            script = (".load %s\nCREATE VIRTUAL TABLE t USING dbase('%s', indexes='CODE');\n"
                      "SELECT code, qty FROM t WHERE code = 'C0007';\n"
                      "EXPLAIN QUERY PLAN SELECT * FROM t WHERE code = 'C0007';\n") % (MODULE, path)
            r = subprocess.run(["sqlite3", "-batch", ":memory:"], input=script, capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("C0007|-4", r.stdout)
            self.assertIn("INDEX", r.stdout)
            self.assertIn(":CODE", r.stdout)
        finally:
            shutil.rmtree(d)


class Tool(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        cls.path = make_table(cls.dir, n=60)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def sql(self, *args, check=True):
        r = subprocess.run([TOOL, "sql", *args], capture_output=True, text=True, cwd=self.dir)
        if check:
            self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def test_sql_opens_tables_by_name_and_writes_only_when_let(self):
        out = self.sql("SELECT code, qty FROM T WHERE code IN ('C0003', 'C0004') ORDER BY code", "--csv", "--index", "T:CODE")
        self.assertEqual(out.stdout.splitlines(), ["CODE,QTY", "C0003,-8", "C0004,-7"])
        js = self.sql("SELECT count(*) AS n, sum(qty) AS s FROM t WHERE city = 'Bonn'", "--json").stdout
        con = connect()
        open_table(con, self.path)
        n, s = con.execute("SELECT count(*), sum(qty) FROM t WHERE city = 'Bonn'").fetchone()
        self.assertEqual(js.strip(), '{"n":%d,"s":%d}' % (n, s))
        refused = self.sql("UPDATE T SET qty = 1", check=False)
        self.assertEqual(refused.returncode, 2)
        self.assertIn("--write", refused.stderr)
        self.assertEqual(self.sql("SELECT nothing FROM T", check=False).returncode, 2)
        self.assertEqual(self.sql("SELECT * FROM NOTHERE", check=False).returncode, 1)
        # Without --index a table opens with the indexes that are its own.
        plan = self.sql("EXPLAIN QUERY PLAN SELECT * FROM T WHERE born > '2000-01-01'", "--csv").stdout
        self.assertIn(":BORN", plan)
        self.sql("UPDATE T SET qty = 99, born = '2001-01-01' WHERE code = 'C0001'", "--write")
        self.assertEqual(self.sql("SELECT qty FROM T WHERE code = 'C0001'", "--csv").stdout.splitlines()[1], "99")
        tool("check", self.path, *[i.split(":")[0] for i in INDEXES])

    def test_txnlimit_bounds_a_write(self):
        d = tempfile.mkdtemp()
        try:
            path = make_table(d, n=20)
            many = ("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 29999) "
                    "INSERT INTO T (code, qty) SELECT printf('L%05d', i), i % 99 FROM n")
            before = digest(d)
            r = subprocess.run([TOOL, "sql", many, "--write", "--txnlimit", "1"], capture_output=True, text=True, cwd=d)
            self.assertEqual(r.returncode, 1, r.stderr)
            for w in ("outgrew the 1 MiB", "nothing of it is written"):
                self.assertIn(w, r.stderr)
            self.assertTrue(digest(d) == before, "the files changed")
            r = subprocess.run([TOOL, "sql", many, "--write", "--txnlimit", "8"], capture_output=True, text=True, cwd=d)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("30000 rows changed", r.stderr)
            tool("check", path, *[i.split(":")[0] for i in INDEXES])
            for bad in ("0", "65537", "lots"):
                with self.subTest(txnlimit=bad):
                    r = subprocess.run([TOOL, "sql", "SELECT 1", "--txnlimit", bad], capture_output=True, text=True, cwd=d)
                    self.assertEqual(r.returncode, 2, r.stderr)
        finally:
            shutil.rmtree(d)

    def test_filter_chooses_the_records_of_list_and_export(self):
        con = connect()
        open_table(con, self.path)
        for cond in ("city LIKE 'b%'", "amount > 10 AND born < '1990-01-01'", "deleted = 1", "qty IS NULL"):
            with self.subTest(cond=cond):
                deleted = ["--deleted"] if "deleted" in cond else []
                want = [r[0] for r in con.execute("SELECT code FROM t WHERE %s ORDER BY rowid" % cond)]
                out = tool("export", self.path, "--fields", "CODE", "--filter", cond, *deleted).stdout.splitlines()
                got = [line.split(",")[out[0].split(",").index("CODE")] for line in out[1:]]
                self.assertEqual(got, want)
                listed = tool("list", self.path, "--csv", "--fields", "CODE", "--filter", cond, *deleted).stdout.splitlines()
                at = listed[0].split(",").index("CODE")
                self.assertEqual([line.split(",")[at] for line in listed[1:]], want)
        self.assertEqual(tool("list", self.path, "--filter", "nosuch = 1", check=False).returncode, 2)


class Readme(unittest.TestCase):
    """README's quick start and then its SQL queries, run as they stand there
    (the SQL block quotes its statements, which the quick start's runner does
    not take)."""

    def blocks(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            text = f.read()
        start = text.index("## Quick start")
        found = []
        at = start
        for _ in range(2):
            begin = text.index("```sh\n", at) + 6
            end = text.index("```\n", begin)
            found.append(text[begin:end])
            at = end + 4
        return found

    def test_sql_examples_do_what_readme_shows(self):
        import shlex
        d = tempfile.mkdtemp()
        try:
            ran = 0
            for block in self.blocks():
                commands = []
                for line in block.splitlines():
                    if line.startswith("$ "):
                        commands.append([line[2:].split("  # ")[0], []])
                    elif commands:
                        commands[-1][1].append(line)
                for command, shown in commands:
                    words = shlex.split(command)
                    with self.subTest(command=command):
                        if words[0] == "cp":
                            shutil.copy(os.path.join(SOURCE, words[1]), d)
                            continue
                        r = subprocess.run([TOOL, *words[1:]], capture_output=True, text=True, cwd=d)
                        out = [l for l in shown if not l.startswith("tabulo: ")]
                        err = [l for l in shown if l.startswith("tabulo: ")]
                        self.assertEqual(r.stdout.splitlines(), out)
                        self.assertEqual(r.stderr.splitlines(), err)
                        self.assertEqual(r.returncode, 0)
                        ran += 1
            self.assertGreaterEqual(ran, 10)
            tool("check", os.path.join(d, "PEOPLE.DBF"), "NAME", "BYLAST")
        finally:
            shutil.rmtree(d)


# A writer that appends statement after statement, each of 2,000 rows and its
# own transaction, and says when each has committed.
WRITER = r"""
import sqlite3, sys
con = sqlite3.connect(":memory:", isolation_level=None)
con.enable_load_extension(True)
con.load_extension(sys.argv[1])
con.execute("CREATE VIRTUAL TABLE t USING dbase('%s', indexes='CODE,QTY')" % sys.argv[2])
for k in range(45):
    con.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                "INSERT INTO t (code, qty) SELECT printf('K%05d', ? * 2000 + i), i % 100 FROM n", (k,))
    print(k + 1, flush=True)
"""


class Killed(unittest.TestCase):
    def test_writer_killed_leaves_the_last_commit(self):
        # Each commit is a checkpoint of the library: after a kill the table
        # counts the rows of the commits made (the one under way may have
        # reached its checkpoint before the kill), and its indexes hold
        # exactly those records or are refused until rebuilt.
        import random
        import signal
        seed = random.randrange(1 << 30)
        rnd = random.Random(seed)
        d = tempfile.mkdtemp()
        try:
            path = make_table(d, n=50)
            base = 50
            child = subprocess.Popen([sys.executable, "-c", WRITER, MODULE, path], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
            wanted = rnd.randrange(1, 6)
            committed = 0
            while committed < wanted:
                line = child.stdout.readline()
                if not line:
                    self.fail("the writer ended: " + child.stderr.read())
                committed = int(line)
            import time
            time.sleep(rnd.random() * 0.05)
            child.send_signal(signal.SIGKILL)
            rest = child.stdout.read().split()
            child.wait()
            child.stdout.close()
            child.stderr.close()
            committed = int(rest[-1]) if rest else committed
            # What check may find: the table's mark of a change not closed,
            # an index refused (left marked by the writer that died), and
            # the records of the commit under way past the count, which the
            # header did not take in yet; repair mends the first two.
            check = tool("check", path, "CODE", "QTY", check=False)
            problems = [l for l in (check.stdout + check.stderr).splitlines() if "problem" not in l and l.strip()]
            for line in problems:
                self.assertRegex(line, "not closed after a change|refused|left open|rebuild|reindex|"
                                 "note: the file holds [0-9]+ whole records past the [0-9]+ the header counts",
                                 "seed %d" % seed)
            if check.returncode != 0:
                tool("repair", path, "--index", "CODE", "--index", "QTY", "--no-backup", "-q")
                tool("check", path, "CODE", "QTY")
            con = connect()
            open_table(con, path, indexes=("CODE", "QTY"))
            rows = con.execute("SELECT count(*) FROM t WHERE deleted IN (0, 1)").fetchone()[0]
            self.assertIn(rows, (base + 2000 * committed, base + 2000 * (committed + 1)), "seed %d" % seed)
            indexed = con.execute("SELECT count(*) FROM t WHERE code >= 'K'").fetchone()[0]
            self.assertEqual(indexed, rows - base + con.execute("SELECT count(*) FROM t WHERE code >= 'K' AND deleted = 1").fetchone()[0])
        finally:
            shutil.rmtree(d)


KILL_SHIM = os.environ.get("TABULO_KILL_SHIM", "")


def shell_at_each_call(test, d, variable):
    """The sqlite3 shell appending 40 rows with memos (K0001 to K0040) in one
    statement to a fresh copy of a 50-record table, with the kill shim's
    variable (TABULO_KILL_AT_CALL, TABULO_FAIL_FROM_CALL) set to 1, 2, 3, ...
    in turn: yields (k, the copy's table file, the shell's run). Skips the
    test without the shim or sqlite3."""
    if not KILL_SHIM or not shutil.which("sqlite3"):
        if os.environ.get("TABULO_REQUIRE_PEERS"):
            test.fail("missing: the kill shim or sqlite3")
        test.skipTest("the kill shim or sqlite3 is missing")
    pristine = os.path.join(d, "pristine")
    os.mkdir(pristine)
    make_table(pristine, n=50)
    script = (".load " + MODULE + "\nCREATE VIRTUAL TABLE t USING dbase('@PATH@', indexes='CODE,QTY');\n"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
              "INSERT INTO t (code, qty, note) SELECT printf('K%04d', i), i, 'memo ' || i FROM n;\n")
    preload = " ".join(x for x in (os.environ.get("LD_PRELOAD", ""), KILL_SHIM) if x)
    for k in range(1, 2000):
        work = os.path.join(d, "work")
        shutil.rmtree(work, ignore_errors=True)
        shutil.copytree(pristine, work)
        path = os.path.join(work, "T.DBF")
        env = dict(os.environ, LD_PRELOAD=preload, **{variable: str(k)})
        yield k, path, subprocess.run(["sqlite3", "-batch", ":memory:"], input=script.replace("@PATH@", path),
                                      capture_output=True, text=True, env=env)


class KilledAtEachChange(unittest.TestCase):
    """The sqlite3 shell appends 40 rows with memos in one statement, and is
    killed before its first file-changing call, then before its second, and
    so on until it runs to its end: each time the table holds the 50 rows of
    before or the 90 of after, never a part, and its indexes answer as a
    scan does, or are refused until rebuilt."""

    swept = None  # the kill points that left records counted that no index holds

    def sweep(self):
        if KilledAtEachChange.swept is not None:
            return KilledAtEachChange.swept
        d = tempfile.mkdtemp()
        unheld = []
        try:
            outcomes = set()
            for k, path, r in shell_at_each_call(self, d, "TABULO_KILL_AT_CALL"):
                self.assertIn(r.returncode, (0, -9), "kill at %d: %s" % (k, r.stderr))
                self.assertEqual(r.stderr, "", "kill at %d" % k)
                # What check may find is what a kill leaves by the library's
                # crash rules: an index refused (marked by a commit cut
                # short), the memo counter raised before the blocks of the
                # memo being written. Repair mends both. Records counted
                # that an index neither holds nor is marked for are the
                # fault test_no_kill_leaves_records_no_index_holds looks for.
                check = tool("check", path, "CODE", "QTY", check=False)
                if check.returncode != 0:
                    lines = [l for l in (check.stdout + check.stderr).splitlines() if l.strip() and "problem" not in l]
                    unheld_entry = re.compile(r"NDX: record (5[1-9]|[6-8][0-9]|90) has no entry$")
                    if any(unheld_entry.search(l) for l in lines):
                        unheld.append(k)
                    for line in lines:
                        if not unheld_entry.search(line):
                            self.assertRegex(line, "not closed after a change|refused|left open|rebuild|reindex|"
                                             "DBT: the counter names [0-9]+ blocks, the file holds", "kill at %d" % k)
                    tool("repair", path, "--index", "CODE", "--index", "QTY", "--no-backup", "-q")
                    tool("check", path, "CODE", "QTY")
                con = connect()
                open_table(con, path, indexes=("CODE", "QTY"))
                rows = con.execute("SELECT count(*) FROM t WHERE deleted IN (0, 1)").fetchone()[0]
                self.assertIn(rows, (50, 90), "kill at %d" % k)
                added = [("K%04d" % i, i, "memo %d" % i) for i in range(1, 41)] if rows == 90 else []
                self.assertEqual(con.execute("SELECT code, qty, note FROM t WHERE code >= 'K' ORDER BY code").fetchall(), added, "kill at %d" % k)
                self.assertEqual(con.execute("SELECT count(*) FROM t WHERE +code >= 'K'").fetchone()[0], len(added))
                self.assertEqual(con.execute("SELECT count(*) FROM t WHERE qty BETWEEN 1 AND 40").fetchone()[0],
                                 con.execute("SELECT count(*) FROM t WHERE +qty BETWEEN 1 AND 40").fetchone()[0])
                con.close()
                outcomes.add(rows)
                if r.returncode == 0:
                    break
            else:
                self.fail("the statement never ran to its end")
            self.assertEqual(outcomes, {50, 90})
        finally:
            shutil.rmtree(d)
        KilledAtEachChange.swept = unheld
        return unheld

    def test_a_statement_killed_at_any_change_leaves_before_or_after(self):
        self.sweep()

    # A kill between a commit's record writes and its index blocks: the
    # header written with the raised counter still counts the records the
    # step began with, so no counted record is missing from an index.
    def test_no_kill_leaves_records_no_index_holds(self):
        self.assertEqual(self.sweep(), [])


class FullDiskAtEachChange(unittest.TestCase):
    """The sqlite3 shell appends 40 rows with memos in one statement on a
    disk that is full from its first file-changing call on, then from its
    second, and so on until it runs to its end: it reports the failure, and
    where it says nothing is written, the table and its indexes are as they
    were; where it says the undo failed too, check finds what to mend."""

    def test_a_full_disk_is_reported_as_what_it_left(self):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        undone = 0
        for k, path, r in shell_at_each_call(self, d, "TABULO_FAIL_FROM_CALL"):
            check = tool("check", path, "CODE", "QTY", check=False)
            # A memo counter raised before the blocks that failed is no loss.
            lines = [l for l in (check.stdout + check.stderr).splitlines()
                     if l.strip() and "problem" not in l and "holds 40 whole records past" not in l
                     and not re.search("DBT: the counter names [0-9]+ blocks, the file holds", l)]
            if r.returncode == 0:
                # The close's last header write, which clears the table's
                # mark of a change, fails untold (DBCLOSE() reports
                # nothing); the indexes must have been written and closed.
                self.assertEqual(r.stderr, "", "full from %d" % k)
                self.assertEqual([l for l in lines if "byte 30" not in l], [], "full from %d: %s" % (k, check.stdout))
                self.assertIn(" 90 records", tool("count", path).stdout, "full from %d" % k)
                if check.returncode == 0:
                    break
                continue
            self.assertNotEqual(r.stderr, "", "full from %d" % k)
            if "nothing" in r.stderr and "written" in r.stderr:
                self.assertEqual(lines, [], "full from %d: %s says\n%s" % (k, r.stderr, check.stdout))
                counted = tool("count", path).stdout
                self.assertIn(" 50 records", counted, "full from %d" % k)
            else:
                self.assertIn("tabulo check", r.stderr, "full from %d" % k)
                undone += 1
        else:
            self.fail("the statement never ran to its end")


if __name__ == "__main__":
    if dbfread is None and os.environ.get("TABULO_REQUIRE_PEERS"):
        print("missing peer: python3-dbfread")
        sys.exit(1)
    unittest.main()
