// The smaller options users reach for: export --fields, --skip and --limit
// (also on find), a CSV delimiter both ways, and a table read from standard
// input.
#include "cli_jobs.h"

namespace tabulo::test {
namespace {

namespace fs = std::filesystem;

class CliOptions : public CliTest {
protected:
    void SetUp() override {
        ok({"create", table(), "ID:C3", "CITY:C10", "AMT:N7.2", "--index", "ID:ID:U", "--index", "CITY:CITY"});
        spit(path("in.csv"), "ID;CITY;AMT\nA1;Paris;1,5\nA2;Oslo;2\nA3;Paris;3\nA4;Rome;4.25\nA5;Paris;5\n");
    }
    std::string table() { return path("T.DBF"); }
};

TEST_F(CliOptions, FieldsSkipLimitAndTheDelimiterBothWays) {
    // The decimal comma is no number: that row is refused, as import refuses it.
    Outcome imported = ok({"import", table(), path("in.csv"), "--delimiter", ";", "--index", "ID", "--index", "CITY"}, 1);
    EXPECT_NE(imported.err.find("line 2: AMT: \"1,5\" is not a number; row skipped"), std::string::npos) << imported.err;
    Outcome r = ok({"export", table(), "--fields", "CITY,ID", "--skip", "1", "--limit", "2", "--delimiter", ";"});
    EXPECT_EQ(r.out, "CITY;ID\nParis;A3\nRome;A4\n");
    Outcome tabs = ok({"export", table(), "--fields", "ID,AMT", "--delimiter", "tab", "--limit", "1"});
    EXPECT_EQ(tabs.out, "ID\tAMT\nA2\t2.00\n");
    Outcome quoted = ok({"export", table(), "--fields", "CITY", "--delimiter", "s", "--limit", "1"});
    EXPECT_EQ(quoted.out, "CITY\n\"Oslo\"\n");
    EXPECT_EQ(run({"export", table(), "--delimiter", "\""}).status, 2);

    Outcome found = ok({"find", table(), "CITY", "Paris", "--skip", "1", "--limit", "1", "--csv", "--fields", "ID"});
    std::string both = ok({"find", table(), "CITY", "Paris", "--csv", "--fields", "ID"}).out;
    ASSERT_EQ(count_of(both, "\n"), 3) << both;
    EXPECT_EQ(found.out, "ID\n" + both.substr(both.rfind('A')));
}

// A table on standard input is spooled; its memo file cannot come along,
// and a note says so.
TEST_F(CliOptions, ATableReadFromStandardInput) {
    ok({"import", table(), path("in.csv"), "--delimiter", ";"}, 1);
    std::string direct = ok({"export", table(), "--json"}).out;
    Running piped(tmp.dir(), {"export", "-", "--json"}, {}, table());
    Outcome r = piped.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, direct);
    EXPECT_EQ(r.err, "");

    ok({"create", path("M"), "ID:C3", "NOTE:M"});
    spit(path("m.csv"), "ID,NOTE\nx1,a memo\n");
    ok({"import", path("M"), path("m.csv")});
    Running memo(tmp.dir(), {"export", "-", "--json"}, {}, path("M.DBF"));
    Outcome m = memo.wait();
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.out, "{\"ID\":\"x1\",\"NOTE\":null}\n");
    EXPECT_EQ(m.err, "tabulo: note: standard input: a table read from standard input has no memo file beside it: "
                     "its memo fields are null (name the table's file to export its memos)\n");
}

}  // namespace
}  // namespace tabulo::test
