// Conversion to SQL, loaded where it is meant to go and read back: an SQLite
// database written directly, scripts for SQLite (loaded by sqlite3) and for
// PostgreSQL (loaded into a server this test starts and stops), each value
// compared with python3-dbfread's reading of the same table; and the types
// and NULLs the conversion gives.
#include <glob.h>
#include <signal.h>
#include <pwd.h>
#include <sys/stat.h>

#include "cli_jobs.h"

namespace tabulo::test {
namespace {

namespace fs = std::filesystem;

// A shell command's output (run, which the fixtures' run() hides).
std::string shell(const std::string& cmd, int* status = nullptr) { return tabulo::test::run(cmd, status); }

// The differences compare_sql.py finds; "" when every value agrees.
std::string compare(const std::string& table, const std::vector<std::string>& args) {
    std::string cmd = "/usr/bin/python3 " TABULO_CLI_TESTS "/compare_sql.py '" + table + "' ID";
    for (const std::string& a : args) cmd += " '" + a + "'";
    int status = 0;
    std::string out = shell(cmd + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

class CliSql : public CliTest {
protected:
    void SetUp() override {
        REQUIRE_PEER(have_dbfread(), "python3-dbfread");
        make_people(table(), 60);
    }
    std::string table() { return path("PEOPLE.DBF"); }
};

TEST_F(CliSql, AnSqliteDatabaseHoldsEveryValueAndTheIndexes) {
    REQUIRE_PEER(have_program("/usr/bin/sqlite3"), "sqlite3");
    Outcome r = ok({"export", table(), "--sqlite", path("people.db"), "--index", "ID", "--index", "NAME"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(compare(table(), {"sqlite", path("people.db"), "PEOPLE"}), "");
    EXPECT_EQ(shell("/usr/bin/sqlite3 '" + path("people.db") + "' .indexes"), "PEOPLE_ID    PEOPLE_NAME\n");
    EXPECT_EQ(shell("/usr/bin/sqlite3 '" + path("people.db") + "' \"SELECT typeof(AMOUNT), typeof(BORN), typeof(ACTIVE) "
                  "FROM PEOPLE WHERE ID IN ('P00011', 'P00001') ORDER BY ID\""),
              "real|text|integer\nreal|null|integer\n");
    // A second table into the same file; the same name again is refused with nothing written.
    ok({"export", table(), "--sqlite", path("people.db"), "--deleted", "--sql-table", "ALL"});
    EXPECT_EQ(compare(table(), {"sqlite", path("people.db"), "ALL"}), "");
    Outcome again = run({"export", table(), "--sqlite", path("people.db")});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "tabulo: " + path("people.db") + ": a table \"PEOPLE\" is there already: --append adds the "
                                                       "rows to it, --replace makes it anew; nothing was written\n");
    EXPECT_EQ(shell("/usr/bin/sqlite3 '" + path("people.db") + "' \"SELECT count(*) FROM PEOPLE\""), "40\n");
}

// A table of the export's name in the database: refused, appended to
// (when its columns are the export's), or made anew; names in lower case.
TEST_F(CliSql, AnExistingSqliteTableIsAppendedToOrReplaced) {
    REQUIRE_PEER(have_program("/usr/bin/sqlite3"), "sqlite3");
    const std::string db = path("people.db");
    auto query = [&](const std::string& sql) { return shell("/usr/bin/sqlite3 '" + db + "' \"" + sql + "\""); };
    ok({"export", table(), "--sqlite", db, "--index", "NAME"});
    Outcome r = ok({"export", table(), "--sqlite", db, "--append", "--index", "NAME", "--limit", "5"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(query("SELECT count(*), count(DISTINCT ID) FROM PEOPLE"), "45|40\n");
    EXPECT_EQ(query(".indexes PEOPLE"), "PEOPLE_NAME\n");
    // A unique index made from ID refuses the rows appended twice: all or nothing.
    r = ok({"export", table(), "--sqlite", db, "--append", "--index", "ID", "--skip", "5", "--limit", "1"}, 1);
    EXPECT_NE(r.err.find("UNIQUE constraint failed"), std::string::npos) << r.err;
    EXPECT_EQ(query("SELECT count(*) FROM PEOPLE"), "45\n");
    const struct {
        std::vector<std::string> args;
        std::string said;
    } refused[] = {
        {{"--fields", "ID,NAME"}, "the export 2; column 3 is \"AMOUNT\" there and none here"},
        {{"--fields", "NAME,ID,AMOUNT,BORN,ACTIVE,NOTE"}, "the export 6; column 1 is \"ID\" there and \"NAME\" here"},
        {{"--deleted"}, "the export 7; column 1 is \"ID\" there and \"_deleted\" here"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> args{"export", table(), "--sqlite", db, "--append"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = ok(args, 1);
        EXPECT_NE(r.err.find(db + ": --append: the table \"PEOPLE\" has 6 columns and " + c.said), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("; nothing was written\n"), std::string::npos) << r.err;
        EXPECT_EQ(query("SELECT count(*) FROM PEOPLE"), "45\n");
    }
    // Names compare in any case, as SQL compares them.
    ok({"export", table(), "--sqlite", db, "--append", "--lower-case", "--table", "people", "--limit", "1"});
    EXPECT_EQ(query("SELECT count(*) FROM PEOPLE"), "46\n");
    ok({"export", table(), "--sqlite", db, "--replace", "--deleted", "--index", "NAME"});
    EXPECT_EQ(compare(table(), {"sqlite", db, "PEOPLE"}), "");
    EXPECT_EQ(query("SELECT count(*) FROM PEOPLE"), "60\n");
    EXPECT_EQ(query(".indexes PEOPLE"), "PEOPLE_NAME\n");  // the old table's indexes went with it
    ok({"export", table(), "--sqlite", db, "--lower-case", "--table", "Staff", "--index", "ID"});
    EXPECT_EQ(query("SELECT name FROM sqlite_master ORDER BY name"), "PEOPLE\nPEOPLE_NAME\nstaff\nstaff_id\n");
    EXPECT_EQ(query("SELECT group_concat(name) FROM pragma_table_info('staff')"), "id,name,amount,born,active,note\n");
    // The options are for SQL only.
    EXPECT_EQ(run({"export", table(), "--csv", "--append"}).status, 2);
    EXPECT_EQ(run({"export", table(), "--sqlite", db, "--append", "--replace"}).status, 2);
}

// --replace in a script drops the table first, so that the script loads
// again; --append leaves CREATE TABLE out.
// An export into a new SQLite file, killed before each of its file-changing
// calls in turn, leaves no file of that name or the whole database: never a
// half-written one that a reader would take for the export.
TEST_F(CliSql, AKilledExportToANewDatabaseLeavesNoneOrAllOfIt) {
    REQUIRE_PEER(have_program("/usr/bin/sqlite3"), "sqlite3");
    const std::string db = path("people.db");
    for (long at = 1;; ++at) {
        SCOPED_TRACE("killed before call " + std::to_string(at));
        fs::remove(db);
        int signal = 0;
        Outcome o = run_with_shim(tmp.dir(), {"export", table(), "--sqlite", db, "--index", "ID"}, TABULO_KILL_SHIM,
                                  "TABULO_KILL_AT_CALL", at, &signal);
        if (fs::exists(db)) {
            EXPECT_EQ(shell("/usr/bin/sqlite3 '" + db + "' 'PRAGMA integrity_check' 2>&1"), "ok\n");
            EXPECT_EQ(compare(table(), {"sqlite", db, "PEOPLE"}), "");
        }
        if (signal != SIGKILL) {
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_TRUE(fs::exists(db));
            break;
        }
        ASSERT_LT(at, 1000) << "the export never ends";
    }
}

TEST_F(CliSql, AScriptReplacesOrAppendsToItsTable) {
    REQUIRE_PEER(have_program("/usr/bin/sqlite3"), "sqlite3");
    const std::string db = path("script.db");
    auto load = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args{"export", table(), "--sql", "--dialect", "sqlite", "--index", "NAME"};
        args.insert(args.end(), extra.begin(), extra.end());
        spit(path("people.sql"), ok(args).out);
        int status = 0;
        std::string out = shell("/usr/bin/sqlite3 -bail '" + db + "' < '" + path("people.sql") + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        return shell("/usr/bin/sqlite3 '" + db + "' \"SELECT count(*) FROM people\"");
    };
    EXPECT_EQ(load({"--replace", "--lower-case"}), "40\n");
    EXPECT_EQ(load({"--replace", "--lower-case"}), "40\n");
    EXPECT_EQ(load({"--append", "--lower-case", "--limit", "3"}), "43\n");
    std::string script = ok({"export", table(), "--sql", "--replace", "--lower-case", "--limit", "0"}).out;
    EXPECT_EQ(script.substr(0, script.find('(')), "BEGIN;\nDROP TABLE IF EXISTS \"people\";\nCREATE TABLE \"people\" ");
    EXPECT_NE(script.find("\n  \"amount\" numeric(9, 2),\n"), std::string::npos) << script;
    script = ok({"export", table(), "--sql", "--append", "--index", "ID", "--limit", "0"}).out;
    EXPECT_EQ(script, "BEGIN;\nCREATE UNIQUE INDEX IF NOT EXISTS \"PEOPLE_ID\" ON \"PEOPLE\" (\"ID\");\nCOMMIT;\n");
}

TEST_F(CliSql, AnSqliteScriptLoadsIntoSqlite3) {
    REQUIRE_PEER(have_program("/usr/bin/sqlite3"), "sqlite3");
    Outcome r = ok({"export", table(), "--sql", "--dialect", "sqlite", "--index", "NAME"});
    spit(path("people.sql"), r.out);
    int status = 0;
    std::string loaded = shell("/usr/bin/sqlite3 -bail '" + path("script.db") + "' < '" + path("people.sql") + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << loaded;
    EXPECT_EQ(compare(table(), {"sqlite", path("script.db"), "PEOPLE"}), "");
    EXPECT_EQ(r.out.substr(0, r.out.find(");\n") + 3),
              "BEGIN;\nCREATE TABLE \"PEOPLE\" (\n  \"ID\" varchar(6),\n  \"NAME\" varchar(12),\n  \"AMOUNT\" "
              "numeric(9, 2),\n  \"BORN\" date,\n  \"ACTIVE\" boolean,\n  \"NOTE\" text\n);\n");
    EXPECT_NE(r.out.find("\nINSERT INTO \"PEOPLE\" VALUES ('P00011', 'NameL11', -13.75, NULL, 1, "), std::string::npos) << r.out.substr(0, 2000);
    const std::string tail = "CREATE INDEX \"PEOPLE_NAME\" ON \"PEOPLE\" (\"NAME\");\nCOMMIT;\n";
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// Values the conversion cannot keep as their type become NULL, and texts
// are quoted whatever they hold. A numeric field's text that is no number
// is NULL in SQL and its text in JSON; each front end warns once for the
// field.
TEST_F(CliSql, WhatIsNoValueOfItsTypeIsNull) {
    ok({"create", path("ODD"), "T:C8", "N:N6.1", "D:D", "L:L", "--force"});
    spit(path("odd.csv"), "T,N,D,L\nit's,1.5,2024-02-29,T\n\"a \"\"q\"\"\",,,\n");
    ok({"import", path("ODD"), path("odd.csv")});
    std::vector<uint8_t> b = read_file(path("ODD.DBF"));
    size_t rec2 = load16(b, 8) + load16(b, 10);
    std::memcpy(&b[rec2 + 9], "   x.5", 6);   // N: no number
    std::memcpy(&b[rec2 + 15], "20230230", 8);  // D: no day of the calendar
    b[rec2 + 23] = '?';                         // L: neither T nor F
    write_file(path("ODD.DBF"), b);
    Outcome r = ok({"export", path("ODD"), "--sql"});
    EXPECT_NE(r.out.find("INSERT INTO \"ODD\" VALUES ('it''s', 1.5, '2024-02-29', TRUE);\n"
                         "INSERT INTO \"ODD\" VALUES ('a \"q\"', NULL, NULL, NULL);\n"),
              std::string::npos) << r.out;
    EXPECT_EQ(r.err, "tabulo: warning: " + path("ODD.DBF") +
                         ": field N: 1 value is no number (record 2): written as NULL\n"
                         "tabulo: warning: " + path("ODD.DBF") +
                         ": field D: 1 date is not in the calendar (record 2): shown as null\n");
    Outcome json = ok({"export", path("ODD"), "--json"});
    std::string second = json.out.substr(json.out.find('\n') + 1);
    EXPECT_NE(second.find("\"N\":\"x.5\","), std::string::npos) << second;
    EXPECT_NE(json.err.find("field N: 1 value is no number (record 2): shown as its text\n"), std::string::npos)
        << json.err;
    EXPECT_NE(second.find("\"L\":null}"), std::string::npos) << second;
    // A date that is no day of the calendar is null in JSON as in SQL.
    for (const char* no_date : {"20230230", "20241301", "abcdefgh", "00000000", "2024 1 1"}) {
        SCOPED_TRACE(no_date);
        std::memcpy(&b[rec2 + 15], no_date, 8);
        write_file(path("ODD.DBF"), b);
        json = ok({"export", path("ODD"), "--json"});
        second = json.out.substr(json.out.find('\n') + 1);
        EXPECT_NE(second.find("\"D\":null,"), std::string::npos) << second;
        EXPECT_NE(ok({"export", path("ODD"), "--sql"}).out.find("VALUES ('a \"q\"', NULL, NULL, NULL);"), std::string::npos);
    }
    EXPECT_NE(json.out.find("\"D\":\"2024-02-29\""), std::string::npos) << json.out;
}

// A throwaway PostgreSQL server in a directory of its own, on a socket
// there, run as the postgres user when the test runs as root (the server
// refuses root). Its directory is apart from the test's, so that the test's
// files (and the clone, which may be in a directory only its owner can
// enter) stay closed to that account; its commands run from there too.
class Postgres {
public:
    Postgres() : dir_(home_.dir()) {
        glob_t g{};
        if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
            bin_ = fs::path(g.gl_pathv[g.gl_pathc - 1]).parent_path().string();
        globfree(&g);
        if (bin_.empty()) return;
        as_ = "cd '" + dir_ + "' && ";
        if (geteuid() == 0) {
            struct passwd* pw = getpwnam("postgres");
            if (!pw || chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) return;
            as_ += "/usr/sbin/runuser -u postgres -- ";
        }
        int status = 0;
        log_ = run(as_ + bin_ + "/initdb -D '" + dir_ + "/data' -A trust -U tabulo -E UTF8 --locale=C --no-sync 2>&1", &status);
        if (status != 0) return;
        log_ = run(as_ + bin_ + "/pg_ctl -D '" + dir_ + "/data' -l '" + dir_ + "/log' -w -o \"-k '" + dir_ +
                       "' -c listen_addresses='' -F\" start 2>&1", &status);
        started_ = status == 0;
    }
    ~Postgres() {
        if (started_) run(as_ + bin_ + "/pg_ctl -D '" + dir_ + "/data' -m immediate -w stop >/dev/null 2>&1");
    }
    bool installed() const { return !bin_.empty(); }
    bool started() const { return started_; }
    const std::string& log() const { return log_; }
    // psql with a script from a file (read by this process) or a command.
    std::string psql(const std::string& args, int* status) {
        return run(as_ + bin_ + "/psql -X -q -v ON_ERROR_STOP=1 -h '" + dir_ + "' -U tabulo -d postgres " + args + " 2>&1",
                   status);
    }

private:
    TempDir home_;
    std::string dir_, bin_, as_, log_;
    bool started_ = false;
};

TEST_F(CliSql, APostgresScriptLoadsIntoAServerWithItsTypes) {
    Postgres pg;
    REQUIRE_PEER(pg.installed(), "postgresql");
    ASSERT_TRUE(pg.started()) << pg.log();
    spit(path("people.sql"), ok({"export", table(), "--sql", "--index", "ID", "--index", "NAME"}).out);
    spit(path("all.sql"), ok({"export", table(), "--sql", "--deleted", "--sql-table", "ALL"}).out);
    int status = 0;
    for (const char* script : {"people.sql", "all.sql"}) {
        std::string loaded = pg.psql(std::string("< '") + path(script) + "'", &status);
        ASSERT_EQ(status, 0) << loaded;
    }
    for (const char* name : {"PEOPLE", "ALL"}) {
        std::string rows = pg.psql(std::string("-At -c 'SELECT json_agg(t) FROM \"") + name + "\" t'", &status);
        ASSERT_EQ(status, 0) << rows;
        spit(path("rows.json"), rows);
        EXPECT_EQ(compare(table(), {"json", path("rows.json")}), "") << name;
    }
    std::string types = pg.psql("-At -c \"SELECT attname || ' ' || format_type(atttypid, atttypmod) FROM pg_attribute "
                                "WHERE attrelid = '\\\"PEOPLE\\\"'::regclass AND attnum > 0 ORDER BY attnum\"",
                                &status);
    EXPECT_EQ(types, "ID character varying(6)\nNAME character varying(12)\nAMOUNT numeric(9,2)\nBORN date\n"
                     "ACTIVE boolean\nNOTE text\n");
    std::string unique = pg.psql("-At -c \"SELECT indexdef FROM pg_indexes WHERE tablename = 'PEOPLE' ORDER BY indexname\"",
                                 &status);
    EXPECT_EQ(unique, "CREATE UNIQUE INDEX \"PEOPLE_ID\" ON public.\"PEOPLE\" USING btree (\"ID\")\n"
                      "CREATE INDEX \"PEOPLE_NAME\" ON public.\"PEOPLE\" USING btree (\"NAME\")\n");
}

}  // namespace
}  // namespace tabulo::test
