// The reading commands on tables of every version and on the shapes values
// take in real files: export --json and list as python3-dbfread reads the
// same tables (tests/cli/compare_json.py), what each front end gives for a
// value that is not what its field promises, and files that are no table.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_jobs.h"
#include "support/real_files.h"

namespace tabulo::test {
namespace {

class CliVersions : public CliTest {
protected:
    void SetUp() override { REQUIRE_PEER(have_dbfread(), "python3-dbfread"); }

    // export --json of table (texts as latin1) against python3-dbfread;
    // the differences, one a line, or "".
    std::string against_dbfread(const std::string& table, const std::string& skip = "") {
        Outcome r = ok({"export", table, "--json", "--encoding", "latin1"});
        spit(path("rows.jsonl"), r.out);
        int status = 0;
        std::string out = ::tabulo::test::run("/usr/bin/python3 " TABULO_CLI_TESTS "/compare_json.py '" + table + "' '" +
                                                  path("rows.jsonl") + "' " + skip + " 2>&1",
                                              &status);
        EXPECT_EQ(status, 0) << out;
        return out;
    }
    // The records list shows (as JSON lines, one per live record).
    size_t listed(const std::string& table) {
        Outcome r = ok({"list", table, "--json", "--encoding", "latin1"});
        return static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
    }
    std::string version_line(const std::string& table) {
        std::string out = ok({"info", table}).out;
        size_t at = out.find("version     ");
        return at == std::string::npos ? out : out.substr(at + 12, out.find('\n', at) - at - 12);
    }
    void python(const std::string& script) {
        spit(path("make.py"), script);
        int status = 0;
        std::string out = ::tabulo::test::run("cd '" + tmp.dir() + "' && /usr/bin/python3 make.py 2>&1", &status);
        ASSERT_EQ(status, 0) << out;
    }
};

// Every real table of another program, each version, read as python3-dbfread
// reads it. Left out: dbase_02 (dBASE II) and dbase_8c (dBASE 7), which
// python3-dbfread does not read; mazovia, whose records are flagged 0x00,
// which python3-dbfread counts neither live nor deleted; dbase_32, whose
// varchar it gives with its length byte as text; and dbase_8b's memo field,
// which it reads up to a 0x1F byte rather than by the length its blocks
// give (the reader's tests compare it with Perl's XBase).
TEST_F(CliVersions, RealTablesReadAsPython3DbfreadReadsThem) {
    REQUIRE_REAL_FILES();
    const struct {
        const char* name;
        const char* version;
        size_t live;
        const char* skip;
    } cases[] = {
        {"cp1251.dbf", "Visual FoxPro (0x30)", 4, ""},
        {"dbase_03.dbf", "dBASE III (0x03)", 14, ""},
        {"dbase_03_cyrillic.dbf", "dBASE III (0x03)", 2, ""},
        {"dbase_30.dbf", "Visual FoxPro (0x30), with a memo file", 34, ""},
        {"dbase_31.dbf", "Visual FoxPro (0x31)", 77, ""},
        {"dbase_83.dbf", "dBASE III (0x83), with a memo file", 67, ""},
        {"dbase_83_missing_memo.dbf", "dBASE III (0x83)", 67, ""},
        {"dbase_8b.dbf", "dBASE IV (0x8B), with a memo file", 10, "5"},
        {"dbase_f5.dbf", "FoxPro 2 (0xF5), with a memo file", 975, ""},
        {"foxprodb/calls.dbf", "Visual FoxPro (0x30), with a memo file", 16, ""},
        {"foxprodb/contacts.dbf", "Visual FoxPro (0x30), with a memo file", 5, ""},
        {"foxprodb/setup.dbf", "Visual FoxPro (0x30)", 3, ""},
        {"foxprodb/types.dbf", "Visual FoxPro (0x30)", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string table = std::string(fixtures_real()) + "/" + c.name;
        EXPECT_EQ(against_dbfread(table, c.skip), "");
        EXPECT_EQ(listed(table), c.live);
        EXPECT_EQ(version_line(table), c.version);
    }
    // The versions python3-dbfread does not read are named and read too.
    for (const auto& [name, version] : std::vector<std::pair<std::string, std::string>>{
             {"dbase_02.dbf", "dBASE II (0x02)"}, {"dbase_8c.dbf", "dBASE 7 (0x8C)"}}) {
        SCOPED_TRACE(name);
        std::string table = std::string(fixtures_real()) + "/" + name;
        EXPECT_EQ(version_line(table), version);
        EXPECT_EQ(listed(table), name == "dbase_02.dbf" ? 9u : 10u);
    }
}

// Tables python3-dbf writes, with memos and the types of each version, read
// back as python3-dbfread reads them.
TEST_F(CliVersions, TablesPython3DbfWritesReadAsPython3DbfreadReadsThem) {
    REQUIRE_PEER(have_python_module("dbf"), "python3-dbf");
    python(R"(import datetime, decimal, dbf
def make(name, spec, kind, rows):
    t = dbf.Table(name, spec, dbf_type=kind, codepage='cp1252')
    t.open(dbf.READ_WRITE)
    for r in rows:
        t.append(r)
    t.close()
make('vfp', 'name C(25); num N(8,2); memo M; d D; ok L; i I; b B; y Y; ts T; f F(10,3)', 'vfp',
     [('Anne', 12.5, 'a long memo\r\nline two' * 40, datetime.date(2020, 1, 2), True, -7, 1.25,
       decimal.Decimal('12.3456'), datetime.datetime(2021, 3, 4, 5, 6, 7), 1.5),
      ('Bob', None, '', None, None, 0, -0.5, decimal.Decimal('-3.5'), None, None)])
make('fox', 'name C(10); num N(8,2); memo M; d D; ok L; f F(10,3)', 'fp',
     [('Anne', -12.5, 'memo text', datetime.date(2020, 1, 2), False, 1.5), ('Bob', None, '', None, None, None)])
make('db3', 'name C(10); num N(8,2); memo M; d D; ok L', 'db3',
     [('Anne', 12.5, 'x' * 1500, datetime.date(1999, 12, 31), True)])
)");
    const struct {
        const char* table;
        const char* version;
    } cases[] = {{"vfp.dbf", "Visual FoxPro (0x30), with a memo file"},
                 {"fox.dbf", "FoxPro 2 (0xF5), with a memo file"},
                 {"db3.dbf", "dBASE III (0x83), with a memo file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(against_dbfread(path(c.table)), "");
        EXPECT_EQ(version_line(path(c.table)), c.version);
    }
    // The values typed: integers, currency as an exact decimal, date-times.
    Outcome r = ok({"export", path("vfp.dbf"), "--json"});
    EXPECT_NE(r.out.find("\"I\":-7,\"B\":1.25,\"Y\":12.3456,\"TS\":\"2021-03-04 05:06:07\",\"F\":1.500}"),
              std::string::npos) << r.out;
}

// Shapefile tables GDAL writes, whose null numbers are fields of
// asterisks: null in every front end, with one warning for the field.
TEST_F(CliVersions, ShapefileTablesReadAsPython3DbfreadReadsThem) {
    REQUIRE_PEER(have_program("/usr/bin/ogr2ogr"), "gdal-bin");
    spit(path("g.csv"), "id,name,val,when\n1,Z\xC3\xBCrich,1.166785e+01,2020/01/02\n2,,,\n3,Bern,-13.5,2021/12/31\n");
    int status = 0;
    std::string out = ::tabulo::test::run("cd '" + tmp.dir() + "' && /usr/bin/ogr2ogr -f 'ESRI Shapefile' shp g.csv "
                                          "-oo AUTODETECT_TYPE=YES -lco ENCODING=UTF-8 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    std::string table = path("shp/g.dbf");
    EXPECT_EQ(against_dbfread(table), "");
    Outcome r = ok({"export", table, "--json"});
    EXPECT_EQ(r.out, "{\"id\":1,\"name\":\"Z\xC3\xBCrich\",\"val\":11.667850000000000,\"when\":\"2020-01-02\"}\n"
                     "{\"id\":2,\"name\":\"\",\"val\":null,\"when\":null}\n"
                     "{\"id\":3,\"name\":\"Bern\",\"val\":-13.500000000000000,\"when\":\"2021-12-31\"}\n");
    EXPECT_EQ(count_of(r.err, "\n"), 1) << r.err;
    EXPECT_NE(r.err.find("field val: 1 value is all asterisks"), std::string::npos) << r.err;
    EXPECT_NE(ok({"info", table}).out.find("code page   UTF-8 (named by its .cpg file)\n"), std::string::npos);
}

// A dBASE III table of one record of the given fields, each value stored
// as given (its width is the value's length).
std::vector<uint8_t> one_record_table(const std::vector<std::pair<std::string, std::string>>& fields,
                                      const std::vector<std::string>& values) {
    std::vector<uint8_t> b(32, 0);
    b[0] = 0x03, b[1] = 124, b[2] = 1, b[3] = 2;
    size_t record = 1;
    for (const std::string& v : values) record += v.size();
    b[4] = 1;
    size_t header = 32 + 32 * fields.size() + 1;
    b[8] = static_cast<uint8_t>(header), b[9] = static_cast<uint8_t>(header >> 8);
    b[10] = static_cast<uint8_t>(record), b[11] = static_cast<uint8_t>(record >> 8);
    for (size_t i = 0; i < fields.size(); ++i) {
        std::vector<uint8_t> d(32, 0);
        std::memcpy(d.data(), fields[i].first.data(), std::min<size_t>(fields[i].first.size(), 10));
        d[11] = static_cast<uint8_t>(fields[i].second[0]);
        d[16] = static_cast<uint8_t>(values[i].size());
        d[17] = fields[i].second.size() > 1 ? static_cast<uint8_t>(fields[i].second[1] - '0') : 0;
        b.insert(b.end(), d.begin(), d.end());
    }
    b.push_back(0x0D);
    b.push_back(' ');
    for (const std::string& v : values) b.insert(b.end(), v.begin(), v.end());
    b.push_back(0x1A);
    return b;
}

// The shapes values take in dBASE III tables other programs write, and what
// each front end gives for them: JSON, CSV (as list shows them) and SQLite.
TEST_F(CliVersions, ShapesOfValuesInEachFrontEnd) {
    REQUIRE_PEER(have_program("/usr/bin/sqlite3"), "sqlite3");
    const struct {
        const char* name;
        const char* type;  // type letter and decimals
        std::string stored;
        const char* json;
        const char* csv;
        const char* sqlite;  // the value as sqlite3 prints it, with its type
        const char* warned;  // "" none
    } cases[] = {
        {"exponent", "N9", "1.166785e+001", "11.66785", "11.66785", "11.66785|real", ""},
        {"trailing point", "N0", "        13.", "13", "13", "13|integer", ""},
        {"NUL padded", "N2", std::string("1.5") + std::string(7, '\0'), "1.5", "1.5", "1.5|real", ""},
        {"zero padded", "N2", "-00001.25", "-1.25", "-1.25", "-1.25|real", ""},
        {"F field", "F3", "  1.25e-2", "0.0125", "0.0125", "0.0125|real", ""},
        {"asterisks", "N2", "*******", "null", "", "|null", "1 value is all asterisks"},
        {"no number", "N2", "    1.2.3", "\"1.2.3\"", "1.2.3", "|null", "1 value is no number"},
        {"blank date", "D", "        ", "null", "", "|null", ""},
        {"zero date", "D", "00000000", "null", "", "|null", ""},
        {"NUL date", "D", std::string(8, '\0'), "null", "", "|null", ""},
        {"impossible date", "D", "20230230", "null", "", "|null", "1 date is not in the calendar"},
        {"date 10 wide", "D", "2024-02-29", "\"2024-02-29\"", "2024-02-29", "2024-02-29|text", ""},
        {"NUL padded text", "C", std::string("ab") + std::string(6, '\0'), "\"ab\"", "ab", "ab|text", ""},
        {"a type not read", "X", "garbage", "null", "", "|null", "its type is not one this tool reads: 1 value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("S.DBF"), one_record_table({{"V", c.type}}, {c.stored}));
        Outcome json = ok({"export", path("S.DBF"), "--json"});
        EXPECT_EQ(json.out, std::string("{\"V\":") + c.json + "}\n");
        Outcome csv = ok({"list", path("S.DBF"), "--csv"});
        EXPECT_EQ(csv.out, std::string("V\n") + c.csv + "\n");
        std::filesystem::remove(path("s.db"));
        Outcome sql = ok({"export", path("S.DBF"), "--sqlite", path("s.db")});
        EXPECT_EQ(::tabulo::test::run("/usr/bin/sqlite3 '" + path("s.db") + "' 'SELECT V, typeof(V) FROM S'"),
                  std::string(c.sqlite) + "\n");
        for (const Outcome* r : {&json, &csv, &sql}) {
            if (*c.warned) {
                EXPECT_EQ(count_of(r->err, "\n"), 1) << r->err;
                EXPECT_NE(r->err.find(std::string("field V: ") + c.warned), std::string::npos) << r->err;
            } else {
                EXPECT_EQ(r->err, "");
            }
        }
    }
}

// One warning per field, naming the count and the first record, however
// many records carry the note.
TEST_F(CliVersions, ANoteIsWarnedOncePerFieldWithItsCount) {
    std::vector<uint8_t> b = one_record_table({{"A", "N0"}, {"B", "N0"}}, {"***", "  1"});
    b[4] = 3;
    b.pop_back();  // the end mark
    for (const char* rec : {" ***  x", "   1  2"}) b.insert(b.end(), rec, rec + 7);
    write_file(path("S.DBF"), b);
    Outcome r = ok({"export", path("S.DBF"), "--csv"});
    EXPECT_EQ(r.out, "A,B\n,1\n,x\n1,2\n");
    EXPECT_EQ(r.err, "tabulo: warning: " + path("S.DBF") +
                         ": field A: 2 values are all asterisks (another program's overflow) (the first in record 1): "
                         "shown as null\n"
                         "tabulo: warning: " + path("S.DBF") +
                         ": field B: 1 value is no number (record 2): shown as its text\n");
    // --limit: the notes of records not shown are not counted.
    Outcome first = ok({"export", path("S.DBF"), "--csv", "--limit", "1"});
    EXPECT_EQ(count_of(first.err, "\n"), 1) << first.err;
    EXPECT_NE(first.err.find("field A: 1 value is all asterisks"), std::string::npos) << first.err;
}

// A header whose record length is one byte short of its fields, the records
// laid out at the fields' length (as some writers leave them): read by the
// fields, as python3-dbfread reads them, and said once.
TEST_F(CliVersions, ARecordLengthShortOfTheFieldsIsReadByTheFields) {
    ok({"create", path("S"), "NAME:C5", "N:N4", "D:D"});
    spit(path("s.csv"), "NAME,N,D\nab,1,2020-01-01\ncd,22,2021-02-02\nef,333,2022-03-03\n");
    ok({"import", path("S"), path("s.csv")});
    std::vector<uint8_t> b = read_file(path("S.DBF"));
    b[10] = static_cast<uint8_t>(b[10] - 1);  // 18 bytes a record, the header says 17
    write_file(path("S.DBF"), b);
    EXPECT_EQ(against_dbfread(path("S.DBF")), "");
    Outcome r = ok({"export", path("S.DBF"), "--csv"});
    EXPECT_EQ(r.out, "NAME,N,D\nab,1,2020-01-01\ncd,22,2021-02-02\nef,333,2022-03-03\n");
    EXPECT_EQ(r.err, "tabulo: warning: " + path("S.DBF") +
                         ": the header's record length (17) is below its fields' (18): records are read by the fields\n");
}

// Whole records past the header's count: warned of, and shown with
// --past-count (in record order: no index holds them).
TEST_F(CliVersions, RecordsPastTheCountAreShownWithPastCount) {
    ok({"create", path("P"), "NAME:C5"});
    spit(path("p.csv"), "NAME\na\nb\nc\nd\n");
    ok({"import", path("P"), path("p.csv")});
    std::vector<uint8_t> b = read_file(path("P.DBF"));
    b[4] = 2;  // the count of an append another program did not finish
    write_file(path("P.DBF"), b);
    for (const char* cmd : {"list", "export"}) {
        SCOPED_TRACE(cmd);
        Outcome counted = ok({cmd, path("P.DBF"), "--csv"});
        EXPECT_EQ(counted.out, "NAME\na\nb\n");
        EXPECT_NE(counted.err.find("the file holds 2 whole records past the 2 the header counts"), std::string::npos)
            << counted.err;
        Outcome all = ok({cmd, path("P.DBF"), "--csv", "--past-count"});
        EXPECT_EQ(all.out, "NAME\na\nb\nc\nd\n");
    }
    ok({"index", path("P.DBF"), "NAME", "NAME"}, 0);
    Outcome ordered = ok({"list", path("P.DBF"), "--past-count", "--order", "NAME"}, 2);
    EXPECT_NE(ordered.err.find("--past-count: the records past the count are in no index"), std::string::npos)
        << ordered.err;
}

// Deletion flags other than blank and '*' (0x00 from some writers): the
// records are read as live, and the flags said once with their count.
TEST_F(CliVersions, OddDeletionFlagsAreSaid) {
    std::vector<uint8_t> b = one_record_table({{"A", "C"}}, {"x"});
    b[4] = 3;
    b.pop_back();
    for (const char* rec : {"\x00y", "*z"}) b.insert(b.end(), rec, rec + 2);
    b.push_back(0x1A);
    b[one_record_table({{"A", "C"}}, {"x"}).size() - 3] = 0x00;  // record 1's flag
    write_file(path("F.DBF"), b);
    Outcome r = ok({"export", path("F.DBF"), "--csv"});
    EXPECT_EQ(r.out, "A\nx\ny\n");
    EXPECT_EQ(r.err, "tabulo: warning: " + path("F.DBF") +
                         ": 2 records carry a deletion flag neither blank nor '*' (the first, record 1, 0x00): read as "
                         "live\n");
}

// check on every real table says only what is really wrong: a good header
// with field names above ASCII is no damage, a missing memo file and
// records past the count are problems, odd deletion flags a note.
TEST_F(CliVersions, CheckOnRealTablesSaysOnlyWhatIsWrong) {
    REQUIRE_REAL_FILES();
    const struct {
        const char* name;
        int status;
        const char* said;  // the lines before the summary, "" none
    } cases[] = {
        {"cp1251.dbf", 0, ""},
        {"dbase_02.dbf", 1,
         "the file holds 12 whole records, the header counts 9\n"
         "note: field START:PAY: 2 values are no number (the first in record 8): shown as their text\n"},
        {"dbase_03.dbf", 0, ""},
        {"dbase_03_cyrillic.dbf", 0, ""},
        {"dbase_30.dbf", 0, ""},
        {"dbase_31.dbf", 0, ""},
        {"dbase_83_missing_memo.dbf", 1, "the memo file is missing: memo fields are null\n"},
        {"dbase_8b.dbf", 0, ""},
        {"dbase_8c.dbf", 1, "the memo file is missing: memo fields are null\n"},
        {"dbase_f5.dbf", 0, ""},
        {"mazovia.dbf", 0, "note: 2 records carry a deletion flag neither blank nor '*' (the first, record 1, 0x00): read as live\n"},
        {"foxprodb/calls.dbf", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, beside which no index of another table lies.
        std::string table = path(std::filesystem::path(c.name).filename().string());
        std::filesystem::copy_file(std::string(fixtures_real()) + "/" + c.name, table,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::path source = std::filesystem::path(fixtures_real()) / c.name;
        for (const auto& e : std::filesystem::directory_iterator(source.parent_path())) {
            std::string ext = e.path().extension().string();
            for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (e.path().stem() == source.stem() && (ext == ".fpt" || ext == ".dbt"))
                std::filesystem::copy_file(e.path(), path(e.path().filename().string()),
                                           std::filesystem::copy_options::overwrite_existing);
        }
        Outcome r = ok({"check", table}, c.status);
        std::string before = r.out.substr(0, r.out.rfind(table + ": "));
        std::string prefix = table + ": ";
        std::string said;
        for (size_t at = 0; at < before.size();) {
            size_t end = before.find('\n', at);
            std::string line = before.substr(at, end - at + 1);
            said += line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line;
            at = end + 1;
        }
        EXPECT_EQ(said, c.said) << r.out;
    }
}

// A file that is no table (a web page saved under a table's name) is
// refused by every command, with the reason, and nothing on standard output.
TEST_F(CliVersions, AFileThatIsNoTableIsRefusedByEveryCommand) {
    spit(path("PAGE.DBF"), "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1>"
                           "<p>The requested URL was not found on this server.</p></body></html>\n");
    const std::vector<std::vector<std::string>> commands = {
        {"info"}, {"info", "--json"}, {"list"}, {"export", "--json"}, {"export", "--sql"}, {"count"}, {"find", "K", "x"},
    };
    for (const auto& cmd : commands) {
        SCOPED_TRACE(cmd[0]);
        std::vector<std::string> args{cmd[0], path("PAGE.DBF")};
        args.insert(args.end(), cmd.begin() + 1, cmd.end());
        Outcome r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "tabulo: " + path("PAGE.DBF") + ": not a dBASE table: its first byte 0x3C names no dBASE "
                                                           "version, or its header is no table's\n");
    }
    // The same page under its own name is refused for the name, in words.
    std::filesystem::copy_file(path("PAGE.DBF"), path("page.html"));
    Outcome r = run({"info", path("page.html")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tabulo: " + path("page.html") + ": the table cannot be opened under this name: its extension "
                                                        ".html is longer than 3 characters, as no dBASE file name's is "
                                                        "(copy it to a name ending .DBF)\n");
}

// The write commands write dBASE III tables only: one of another version is
// refused, naming its version, and left as it was.
TEST_F(CliVersions, WritesToOtherVersionsAreRefused) {
    REQUIRE_PEER(have_python_module("dbf"), "python3-dbf");
    python(R"(import dbf
for name, kind in (('vfp', 'vfp'), ('fox', 'fp')):
    t = dbf.Table(name, 'name C(10); memo M', dbf_type=kind)
    t.open(dbf.READ_WRITE)
    t.append(('Anne', 'memo'))
    t.close()
)");
    spit(path("in.csv"), "NAME\nBob\n");
    for (const auto& [table, version] :
         std::vector<std::pair<std::string, std::string>>{{"vfp.dbf", "Visual FoxPro"}, {"fox.dbf", "FoxPro 2"}}) {
        SCOPED_TRACE(table);
        const std::vector<uint8_t> before = read_file(path(table));
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"update", path(table), "--record", "1", "--set", "NAME=x"},
                 {"delete", path(table), "--record", "1"},
                 {"import", path(table), path("in.csv")},
                 {"pack", path(table)},
                 {"repair", path(table)},
                 {"index", path(table), "K", "NAME"}}) {
            SCOPED_TRACE(args[0]);
            Outcome r = run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "tabulo: " + path(table) + ": a " + version +
                                 " table: tabulo reads it (info, list, export) but writes dBASE III tables only\n");
        }
        EXPECT_EQ(read_file(path(table)), before);
    }
}

}  // namespace
}  // namespace tabulo::test
