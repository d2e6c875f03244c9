// The conveniences around the main commands: records one field a line,
// lookups of the beginning of a key, and the rest that users of sqlite3 and
// csvkit look for.
#include "cli_run.h"

namespace tabulo::test {
namespace {

// Out of key order on purpose, with a name that another begins with
// (Brown, Browning) and a memo of two lines.
const char* kPeople =
    "ID,LAST,FIRST,AGE,NOTE\n"
    "A3,Brown,Cy,40,x\n"
    "A1,Browning,Bob,,\n"
    "A2,Brown,Ann,7,\"two\nlines\"\n"
    "A4,Adams,Di,61,\n";

class CliConv : public CliTest {
protected:
    std::string table() { return path("P"); }
    void make_people() {
        ok({"create", table(), "ID:C4", "LAST:C8", "FIRST:C6", "AGE:N3", "NOTE:M", "--index", "ID:ID:U", "--index",
            "NAME:LAST+FIRST", "--index", "AGE:AGE", "--force"});
        spit(path("in.csv"), kPeople);
        ok({"import", table(), path("in.csv"), "--index", "ID", "--index", "NAME", "--index", "AGE"});
    }
};

TEST_F(CliConv, ListVerticalShowsOneFieldALine) {
    make_people();
    ok({"delete", table(), "--record", "4"});
    Outcome r = ok({"list", table(), "--vertical", "--deleted", "--fields", "LAST,AGE,NOTE", "--limit", "4"});
    EXPECT_EQ(r.out,
              "-[ record 1 ]-\n"
              "LAST = Brown\n"
              " AGE = 40\n"
              "NOTE = x\n"
              "\n"
              "-[ record 2 ]-\n"
              "LAST = Browning\n"
              " AGE =\n"
              "NOTE =\n"
              "\n"
              "-[ record 3 ]-\n"
              "LAST = Brown\n"
              " AGE = 7\n"
              "NOTE = two\n"
              "       lines\n"
              "\n"
              "-[ record 4, deleted ]-\n"
              "LAST = Adams\n"
              " AGE = 61\n"
              "NOTE =\n");
    EXPECT_EQ(r.err, "");
    // Without --deleted the deleted record is left out; the forms exclude each other.
    EXPECT_EQ(count_of(ok({"list", table(), "--vertical"}).out, "-[ record"), 3);
    EXPECT_EQ(run({"list", table(), "--vertical", "--csv"}).status, 2);
}

// find with part of a compound key or --prefix lists every record whose key
// begins so, in key order: 0 for a match, 1 for none; a whole key still
// finds that key or the next greater one.
TEST_F(CliConv, FindListsEveryKeyThatBeginsWithWhatIsGiven) {
    make_people();
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"NAME", "Brown"}, 0, "ID\nA2\nA3\n"},  // LAST filled to its width: not Browning
        {{"NAME", "Brown", "--prefix"}, 0, "ID\nA2\nA3\nA1\n"},
        {{"NAME", "Brown", "C", "--prefix"}, 0, "ID\nA3\n"},
        {{"NAME", "Br", "--prefix", "--skip", "1", "--limit", "1"}, 0, "ID\nA3\n"},
        {{"NAME", "Brow"}, 1, ""},  // filled to LAST's width, no one's
        {{"NAME", "Zed", "--prefix"}, 1, ""},
        {{"ID", "A", "--prefix"}, 0, "ID\nA1\nA2\nA3\nA4\n"},
        {{"ID", "A4"}, 0, "ID\nA4\n"},
        {{"ID", "A0"}, 1, "ID\nA1\n"},  // a whole key: the next greater
        {{"NAME", "Brown", "Bo"}, 1, "ID\nA3\n"},  // Brown Cy, before Browning
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"find", table()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--csv", "--fields", "ID"});
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        Outcome r = ok(args, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    Outcome r = ok({"find", table(), "NAME", "Brown", "--fields", "ID"});
    EXPECT_EQ(r.out, "keys beginning with \"Brown   \":\n     #  ID\n------  ----\n     3  A2\n     1  A3\n");
    r = ok({"find", table(), "NAME", "Zed", "--prefix"}, 1);
    EXPECT_EQ(r.out, "no key begins with \"Zed\"\n");
    // A numeric key has no beginning to look up.
    r = ok({"find", table(), "AGE", "4", "--prefix"}, 2);
    EXPECT_NE(r.err.find("--prefix: the index AGE holds numbers or dates"), std::string::npos) << r.err;
}


// A re-import whose rows are all refused tells the first --max-errors of
// them (and of the values cut) line by line, and the rest as a count; the
// rows stored and the exit status are those of a full report.
TEST_F(CliConv, ImportTellsAtMostMaxErrorsLinesAndCountsTheRest) {
    make_people();
    // Four rows the unique ID refuses, two values cut to LAST's width, in between.
    spit(path("again.csv"), std::string(kPeople) + "B1,Brownington,Al,1,\nB2,Fitzgeraldo,Em,2,\n");
    const struct {
        std::vector<std::string> args;
        int lines;          // told one by one
        std::string rest;   // the count at the end, "" when all are told
    } cases[] = {
        {{}, 6, ""},
        {{"--max-errors", "6"}, 6, ""},
        {{"--max-errors", "3"}, 3, "1 more row skipped and 2 more values not stored quite as given (past --max-errors 3"},
        {{"--max-errors", "5"}, 5, "1 more value not stored quite as given (past --max-errors 5"},
        {{"--max-errors", "0"}, 0, "4 more rows skipped and 2 more values not stored quite as given (past --max-errors 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        make_people();  // anew, without the rows of the last round
        std::vector<std::string> args{"import", table(), path("again.csv"), "--index", "ID", "--index", "NAME",
                                      "--index", "AGE"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r = ok(args, 1);
        EXPECT_EQ(r.out, "imported 2 rows into " + path("P.DBF") + ", skipped 4\n");
        EXPECT_EQ(count_of(r.err, ": line "), c.lines) << r.err;
        EXPECT_EQ(count_of(r.err, "\n"), c.lines + (c.rest.empty() ? 0 : 1)) << r.err;
        if (!c.rest.empty()) {
            EXPECT_NE(r.err.find(path("again.csv") + ": " + c.rest), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(run({"import", table(), path("again.csv"), "--max-errors", "-1"}).status, 2);
}


TEST_F(CliConv, CountTellsRecordsLiveAndDeleted) {
    ok({"create", table(), "ID:C4", "--force"});
    EXPECT_EQ(ok({"count", table()}).out, path("P.DBF") + ": 0 records, 0 live, 0 deleted\n");
    make_people();
    ok({"delete", table(), "--record", "2", "--record", "4"});
    EXPECT_EQ(ok({"count", table()}).out, path("P.DBF") + ": 4 records, 2 live, 2 deleted\n");
    EXPECT_EQ(ok({"count", table(), "--json"}).out, "{\"records\":4,\"live\":2,\"deleted\":2}\n");
    EXPECT_EQ(ok({"count", table(), "--live"}).out, "2\n");
    // A table cut short inside its last record: the count cannot be had, and says so.
    std::vector<uint8_t> b = read_file(path("P.DBF"));
    b.resize(b.size() - 10);
    write_file(path("P.DBF"), b);
    Outcome r = ok({"count", table()}, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("record 4: it lies past the end of the file"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tabulo::test
