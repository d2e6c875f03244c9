// Files written here read by other programs (python3-dbfread, python3-dbf,
// shapelib's dbfdump, pgdbf), a refused record none of them may see, a file
// written by python3-dbf read here, and the order of numeric keys, which is
// this library's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "peers.h"
#include "table/dbf.h"
#include "tabulo/tabulo.h"
#include "tempdir.h"

namespace tabulo {
namespace {

// Expected and parsed records both take this form, so they can be compared field by field as text.
// Sorting looks at the name alone while equality looks at every field, so the names within one
// table must differ or the sorted order is not settled.
struct Row {
    bool deleted;
    std::string name, amount, born, active, notes;  // born as YYYYMMDD or empty
    bool operator<(const Row& o) const { return name < o.name; }
    bool operator==(const Row& o) const {
        return deleted == o.deleted && name == o.name && amount == o.amount && born == o.born &&
               active == o.active && notes == o.notes;
    }
};

// GoogleTest prints rows through this when a comparison fails. The memo appears only as its
// length, which keeps a 70000-byte text out of the log.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << (r.deleted ? "*" : " ") << r.name << "|" << r.amount << "|" << r.born << "|" << r.active
              << "|notes of " << r.notes.size() << " bytes";
}

// The text depends only on n, so a second call gives the same bytes to compare with. Every 80th
// byte is a bare newline: i = 79 gives the newline, and i = 80 goes on with 'C', since 80 % 26 is
// 2.
std::string big_memo(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(i % 80 == 79 ? '\n' : 'A' + i % 26);
    return s;
}

// The records of the test table, in record order.
std::vector<Row> sample_rows() {
    // Amounts are written with exactly two decimals because they are compared as text; 1234567.89
    // fills all ten places of N10.2. The memos run from none, through 605 bytes that need a second
    // 512-byte block, to 70000 bytes, more than a 16-bit length can count.
    return {
        {false, "Smith", "-12.50", "19930517", "T", ""},
        {false, "Jones", "3.25", "", "F", "short memo"},
        {false, "Brown", "1234567.89", "20261220", "T", std::string(600, 'a') + "\r\nend"},
        {false, "Green", "0.00", "20000229", "F", big_memo(70000)},
        {true, "Gone1", "-0.50", "19991231", "T", "deleted one"},
        {false, "White", "42.00", "19000101", "F", "x"},
        {true, "Gone2", "7.77", "", "F", ""},
    };
}

// Pairs of field name and type, ended by a null pointer.
const char* const kFields[] = {"NAME", "C20", "AMOUNT", "N10.2", "BORN", "D", "ACTIVE", "L", "NOTES", "M", nullptr};
// Triples of index name, key field and key type, ended by null. DBREADIDX later selects the index
// by the first of the three.
const char* const kIndexes[] = {"NAMES", "NAME", "C20", nullptr, nullptr, nullptr};

// Writes the sample rows through the flat API and deletes the marked ones.
void make_table(const std::string& file, const std::vector<Row>& rows) {
    // The ASSERT macros leave the function with a plain return, which is why this helper returns
    // void.
    dBASE3* db = DBCREAT(file.c_str(), kFields, kIndexes);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    for (const Row& r : rows) {
        // One buffer serves every row, so it is blanked first. Otherwise a row without a date
        // would keep the date of the row before it, as BORN is not set for such rows. The blank
        // first byte is also dBASE's mark for a live record.
        std::fill(rec.begin(), rec.end(), ' ');
        ASSERT_EQ(DBSETDATA(db, rec.data(), "NAME", r.name.c_str()), 0);
        ASSERT_EQ(DBSETNUMDATA(db, rec.data(), "AMOUNT", std::stod(r.amount)), 0);
        if (!r.born.empty()) {
            ASSERT_EQ(DBSETDATA(db, rec.data(), "BORN", r.born.c_str()), 0);
        }
        ASSERT_EQ(DBSETDATA(db, rec.data(), "ACTIVE", r.active.c_str()), 0);
        ASSERT_EQ(DBSETDATA(db, rec.data(), "NOTES", r.notes.c_str()), 0);
        ASSERT_EQ(DBWRITE(db, rec.data()), 0);
    }
    // Deletion is a second pass over the finished table. DBDELETE is given no record number, so
    // the record is first read through the name index to make it the current one.
    for (const Row& r : rows) {
        if (!r.deleted) continue;
        char key[32];
        std::snprintf(key, sizeof key, "%s", r.name.c_str());
        ASSERT_EQ(DBREADIDX(db, "NAMES", key, rec.data()), 0);
        ASSERT_EQ(DBDELETE(db, rec.data()), 0);
    }
    // The table is closed before any other program opens its files.
    DBCLOSE(db);
}

std::string unhex(const std::string& h) {
    std::string s;
    // Two digits make one byte: "4a6f" gives "Jo". An odd last digit is dropped, and stoi throws
    // on a pair that does not start with a hex digit.
    for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

// Parses the lines of read_dbfread.py and read_dbf.py.
std::vector<Row> parse_python(const std::string& out) {
    // Each line holds a deleted flag and five hex fields, separated by bars. With the fields in
    // hex, a bar or newline inside a memo cannot split a line.
    std::vector<Row> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream parts(line);
        std::string part;
        while (std::getline(parts, part, '|')) f.push_back(part);
        // getline yields no part after a final bar, so a row with an empty memo splits into five
        // parts. The resize puts the empty sixth back before it is indexed.
        f.resize(6);
        rows.push_back({f[0] == "1", unhex(f[1]), unhex(f[2]), unhex(f[3]), unhex(f[4]), unhex(f[5])});
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// pgdbf's COPY rows, tab-separated with backslash escapes and \N for null.
std::vector<Row> parse_pgdbf(const std::string& out) {
    std::vector<Row> rows;
    // Everything before the COPY data is skipped; the 11 added below is the length of this marker.
    // Without the marker no rows come back, and the caller's comparison fails.
    size_t start = out.find("FROM STDIN\n");
    if (start == std::string::npos) return rows;
    std::istringstream in(out.substr(start + 11));
    std::string line;
    // A line holding only a backslash and a dot ends the COPY data.
    while (std::getline(in, line) && line != "\\.") {
        // One empty field is there from the start and each tab opens another, so empty fields keep
        // their place, even at the end of the line.
        std::vector<std::string> f(1);
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\t') {
                f.emplace_back();
            } else if (line[i] == '\\' && i + 1 < line.size()) {
                char e = line[++i];
                // The null mark \N becomes a single zero byte, which keeps it apart from an empty
                // field. An escaped character without a case of its own, such as the backslash,
                // stands for itself.
                f.back() += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == 'N' ? '\0' : e;
            } else {
                f.back() += line[i];
            }
        }
        f.resize(5);
        // A null date becomes the empty string used in Row, and 1993-05-17 loses its dashes to
        // become 19930517.
        std::string born = f[2] == std::string(1, '\0') ? "" : f[2];
        born.erase(std::remove(born.begin(), born.end(), '-'), born.end());
        // The amount is formatted anew with two decimals, so that -12.5 and -12.50 both compare
        // equal to the expected text.
        std::ostringstream amount;
        amount.setf(std::ios::fixed);
        amount.precision(2);
        amount << std::stod(f[1]);
        // The deleted flag is fixed at false, so callers must compare with live rows only.
        rows.push_back({false, f[0], amount.str(), born, f[3] == "t" ? "T" : "F", f[4]});
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<Row> sorted(std::vector<Row> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<Row> live_only(std::vector<Row> rows) {
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const Row& r) { return r.deleted; }), rows.end());
    return rows;
}

// Each test gets its own freshly written table, because SetUp runs before every one of them.
class Readers : public test::TempDirTest {
protected:
    void SetUp() override {
        file = path("PEOPLE.DBF");
        make_table(file, sample_rows());
    }
    std::string script(const char* name) { return std::string(TABULO_INTEROP_DIR) + "/" + name; }
    std::string file;
};

TEST_F(Readers, Dbfread) {
    // This must stand in the test body itself: the skip works by returning from the function it is
    // in.
    REQUIRE_PEER(test::have_python_module("dbfread"), "python3-dbfread");
    int status = 0;
    auto rows = parse_python(test::run("/usr/bin/python3 " + script("read_dbfread.py") + " " + file, &status));
    ASSERT_EQ(status, 0);
    EXPECT_EQ(rows, sorted(sample_rows()));
}

TEST_F(Readers, Pgdbf) {
    REQUIRE_PEER(test::have_program("/usr/bin/pgdbf"), "pgdbf");
    int status = 0;
    // The memo file is named separately with -m. Only the start of the output is shown on failure,
    // since it may hold the long memos.
    std::string out = test::run("/usr/bin/pgdbf -m " + path("PEOPLE.DBT") + " " + file + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out.substr(0, 400);
    EXPECT_EQ(parse_pgdbf(out), sorted(live_only(sample_rows()))) << "pgdbf leaves deleted records out";
}

// A table whose unique index refused a record: programs that read a table
// to the end of its file, not to its count, must still see exactly the
// records it counts.
class RefusedRecord : public test::TempDirTest {
protected:
    void SetUp() override {
        file = path("REFUSED.DBF");
        const char* const unique[] = {"UNAMES", "NAME", "C20U", nullptr};
        dBASE3* db = DBCREAT(file.c_str(), kFields, unique);
        ASSERT_NE(db, nullptr) << DBERRORNO();
        std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
        // The lambda hands back the code of DBWRITE, so the same steps serve the accepted rows and
        // the refused one. It cannot use ASSERT, which needs a void function.
        auto write = [&](const Row& r) {
            std::fill(rec.begin(), rec.end(), ' ');
            DBSETDATA(db, rec.data(), "NAME", r.name.c_str());
            DBSETNUMDATA(db, rec.data(), "AMOUNT", std::stod(r.amount));
            DBSETDATA(db, rec.data(), "ACTIVE", r.active.c_str());
            DBSETDATA(db, rec.data(), "NOTES", r.notes.c_str());
            return DBWRITE(db, rec.data());
        };
        for (const Row& r : rows) ASSERT_EQ(write(r), 0);
        // The name repeats the second row's key, while the amount and memo differ from it, so any
        // trace of this record in a reader's output is recognisable.
        ASSERT_EQ(write({false, "Jones", "99.00", "", "T", "refused"}), DB_ERR_DUPLICATE);
        DBCLOSE(db);
    }
    std::string file;
    // The dates are empty because the lambda above never sets BORN.
    const std::vector<Row> rows = {
        {false, "Smith", "-12.50", "", "T", "first"},
        {false, "Jones", "3.25", "", "F", "second"},
    };
};

TEST_F(RefusedRecord, DbfreadSeesOnlyTheCountedRecords) {
    REQUIRE_PEER(test::have_python_module("dbfread"), "python3-dbfread");
    int status = 0;
    std::string out = test::run("/usr/bin/python3 " + std::string(TABULO_INTEROP_DIR) + "/read_dbfread.py " + file, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(parse_python(out), sorted(rows));
}

TEST_F(RefusedRecord, PgdbfSeesOnlyTheCountedRecords) {
    REQUIRE_PEER(test::have_program("/usr/bin/pgdbf"), "pgdbf");
    int status = 0;
    std::string out = test::run("/usr/bin/pgdbf -m " + path("REFUSED.DBT") + " " + file + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out.substr(0, 400);
    EXPECT_EQ(parse_pgdbf(out), sorted(rows));
}

TEST_F(Readers, Dbfdump) {
    REQUIRE_PEER(test::have_program("/usr/bin/dbfdump"), "shapelib");
    int status = 0;
    std::string out = test::run("/usr/bin/dbfdump -r -m " + file, &status);
    ASSERT_EQ(status, 0);
    // dbfdump reads no memo file: it shows the fields as stored, memo block numbers included.
    std::vector<Row> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        auto value = [&](const char* name) {
            // Skips the name, the colon and one more character, then trims blanks at both ends; a
            // value of blanks alone becomes empty. The caller must have matched the name and colon
            // already.
            std::string v = line.substr(std::strlen(name) + 2);
            size_t a = v.find_first_not_of(' '), b = v.find_last_not_of(' ');
            return a == std::string::npos ? std::string() : v.substr(a, b - a + 1);
        };
        // This line opens a new row and the others fill the last one, so it has to come before a
        // record's fields.
        if (line.rfind("Record:", 0) == 0) rows.push_back({});
        else if (line.rfind("NAME:", 0) == 0) rows.back().name = value("NAME");
        else if (line.rfind("AMOUNT:", 0) == 0) rows.back().amount = value("AMOUNT");
        else if (line.rfind("BORN:", 0) == 0) rows.back().born = value("BORN");
        else if (line.rfind("ACTIVE:", 0) == 0) rows.back().active = value("ACTIVE");
        else if (line.rfind("NOTES:", 0) == 0) rows.back().notes = value("NOTES");
        else if (line == "(DELETED)") rows.back().deleted = true;
    }
    // Not sorted, unlike in the other tests: dbfdump lists records in file order, and the block
    // check below depends on that order.
    auto expect = sample_rows();
    ASSERT_EQ(rows.size(), expect.size());
    std::vector<int> blocks;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expect[i].name);
        EXPECT_EQ(rows[i].deleted, expect[i].deleted);
        EXPECT_EQ(rows[i].name, expect[i].name);
        EXPECT_DOUBLE_EQ(std::stod(rows[i].amount), std::stod(expect[i].amount));
        EXPECT_EQ(rows[i].born, expect[i].born);
        EXPECT_EQ(rows[i].active, expect[i].active);
        // Even an empty memo must have a block number here, as stoi throws on an empty field. The
        // formula below rounds text plus two marks up to whole blocks: 0 bytes take 1, 605 take 2
        // and 70000 take 137.
        blocks.push_back(std::stoi(rows[i].notes));
    }
    // Memos are appended one after another: each starts past the previous
    // one's blocks, its text and two end marks.
    for (size_t i = 1; i < blocks.size(); ++i)
        EXPECT_EQ(blocks[i], blocks[i - 1] + static_cast<int>((expect[i - 1].notes.size() + 1) / 512 + 1));
}

// python3-dbf ends a memo at the pair of end marks dBASE III writes: with a
// single mark it reads on into the blocks that follow.
TEST_F(Readers, PythonDbfReadsAlike) {
    REQUIRE_PEER(test::have_python_module("dbf"), "python3-dbf");
    int status = 0;
    auto rows = parse_python(test::run("/usr/bin/python3 " + script("read_dbf.py") + " " + file + " 2>&1", &status));
    ASSERT_EQ(status, 0);
    auto expect = sorted(sample_rows());
    ASSERT_EQ(rows.size(), expect.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expect[i]);
}

// Memos whose second end mark falls at a block's last byte or opens a
// block of its own, read by both Python readers exactly.
TEST_F(Readers, MemosAtBlockEdgesReadAlikeByBothPythonReaders) {
    REQUIRE_PEER(test::have_python_module("dbf"), "python3-dbf");
    REQUIRE_PEER(test::have_python_module("dbfread"), "python3-dbfread");
    std::vector<Row> rows;
    // With 510 bytes the marks fall at offsets 510 and 511 and fill the block; with 511 the second
    // mark opens the next one. 1022 and 1023 repeat this a block later. Neighbouring memos use
    // different letters, so text read from the wrong memo shows.
    for (size_t len : {509u, 510u, 511u, 512u, 1022u, 1023u, 0u})
        rows.push_back({false, "L" + std::to_string(len), "1.00", "", "T", std::string(len, static_cast<char>('a' + len % 26))});
    const std::string edges = path("EDGES.DBF");
    make_table(edges, rows);
    for (const char* reader : {"read_dbf.py", "read_dbfread.py"}) {
        SCOPED_TRACE(reader);
        int status = 0;
        auto got = parse_python(test::run("/usr/bin/python3 " + script(reader) + " " + edges + " 2>&1", &status));
        ASSERT_EQ(status, 0);
        EXPECT_EQ(got, sorted(rows));
    }
}

TEST_F(Readers, TableWrittenByPythonDbf) {
    REQUIRE_PEER(test::have_python_module("dbf"), "python3-dbf");
    std::string theirs = path("PYW.DBF");
    int status = 0;
    test::run("/usr/bin/python3 " + script("write_dbf.py") + " " + theirs, &status);
    ASSERT_EQ(status, 0);
    struct Expect {
        const char* name;
        double amount;
        const char* born;  // as read here, with slashes
        const char* active;
        std::string notes;
        bool deleted;
    };
    // 300 lines of 6 bytes make 1800, a memo that runs over several blocks and still fits the
    // 4200-byte buffer below.
    std::string lines;
    for (int i = 0; i < 300; ++i) lines += "line\r\n";
    const Expect expect[] = {
        {"Smith", -12.5, "1993/05/17", "T", "short memo", false},
        {"Jones", 3.25, "", "F", std::string(700, 'x'), false},
        {"Gone", 1, "2001/01/02", "T", "", true},
        {"Long", 0.5, "2026/12/20", "F", lines, false},
    };
    const char* const none[] = {nullptr};
    dBASE3* db = DBSOPEN(theirs.c_str(), none, DB_READ);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    // The count includes the deleted record.
    ASSERT_EQ(db->dbf->h.number_of_record, 4);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    for (int n = 1; n <= 4; ++n) {
        const Expect& e = expect[n - 1];
        SCOPED_TRACE(e.name);
        // Record numbers start at 1, the array at 0. A deleted record is reported by its code but
        // still delivered, since the checks below read its fields too.
        EXPECT_EQ(_dbf_get(db->dbf, n, rec.data()), e.deleted ? DB_ERR_DELETED : 0);
        static char data[4200];
        ASSERT_EQ(DBGETDATA(db, rec.data(), "NAME", data), 0);
        // Only the expected length is compared, leaving out whatever padding follows the name.
        EXPECT_EQ(std::string(data).substr(0, std::strlen(e.name)), e.name);
        ASSERT_EQ(DBGETDATA(db, rec.data(), "AMOUNT", data), 0);
        EXPECT_DOUBLE_EQ(std::stod(data), e.amount);
        ASSERT_EQ(DBGETDATA(db, rec.data(), "BORN", data), 0);
        std::string born(data);
        // An empty date may come back as blanks with or without its slashes; a digit anywhere
        // fails.
        if (!*e.born) EXPECT_EQ(born.find_first_not_of(" /"), std::string::npos) << born;
        else EXPECT_EQ(born, e.born);
        ASSERT_EQ(DBGETDATA(db, rec.data(), "ACTIVE", data), 0);
        EXPECT_STREQ(data, e.active);
        ASSERT_EQ(DBGETDATA(db, rec.data(), "NOTES", data), 0);
        EXPECT_EQ(std::string(data), e.notes) << "the first of its two end marks ends the memo";
    }
    DBCLOSE(db);
}

TEST_F(Readers, NumericKeysOrderByValue) {
    const char* const fields[] = {"AMOUNT", "N10.2", nullptr};
    const char* const indexes[] = {"AMTS", "AMOUNT", "N", nullptr, nullptr, nullptr};
    dBASE3* db = DBCREAT(path("NUMS").c_str(), fields, indexes);
    ASSERT_NE(db, nullptr);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    // -1.0 is written last but must come first. Its sign bit is set, so ordering by the raw bits
    // as unsigned numbers would put it after 2.0.
    for (double v : {1.0, 0.5, 2.0, -1.0}) {
        ASSERT_EQ(DBSETNUMDATA(db, rec.data(), "AMOUNT", v), 0);
        // The new vector holds zero bytes, and the deletion mark must be a blank for a live
        // record.
        rec[0] = ' ';
        ASSERT_EQ(DBWRITE(db, rec.data()), 0);
    }
    std::vector<double> walk;
    char data[32];
    // DBREADNEXT names no index and goes on in the one DBREADFIRST chose. Any nonzero code ends
    // the loop, so an early error leaves the walk short and the comparison fails.
    for (int16_t r = DBREADFIRST(db, "AMTS", rec.data()); r == 0; r = DBREADNEXT(db, rec.data())) {
        DBGETDATA(db, rec.data(), "AMOUNT", data);
        walk.push_back(std::stod(data));
    }
    EXPECT_EQ(walk, (std::vector<double>{-1.0, 0.5, 1.0, 2.0}));
    DBCLOSE(db);
}

}  // namespace
}  // namespace tabulo
