// repair on the damage it has a mend for: check finds the problem before,
// repair prints the mend, keeps the damaged files as .bak, and check is
// clean after, with python3-dbfread reading the records the mend promises.
// What it leaves alone: a sound table, a backup of the same name, and the
// records past the count without --adopt.
#include <map>

#include "cli_jobs.h"

namespace tabulo::test {
namespace {

namespace fs = std::filesystem;

class CliRepair : public CliTest {
public:
    void SetUp() override {
        REQUIRE_PEER(have_dbfread(), "python3-dbfread");
        make_people(table(), 40);
        live_ = dbfread_records(table());
    }
    std::string table() { return path("PEOPLE.DBF"); }
    std::string file(const std::string& name) { return path(name); }
    std::vector<uint8_t> bytes() { return read_file(table()); }
    void put(const std::vector<uint8_t>& b) { write_file(table(), b); }
    std::string live_;
};

// The lines of python3-dbfread's reading, one per record.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(text.substr(at, nl - at));
    return out;
}

TEST_F(CliRepair, EachMendLeavesATableThatChecksClean) {
    const struct {
        const char* name;
        void (*damage)(CliRepair& t);
        const char* said;   // the mend, as repair prints it
        int live_lost;      // live records dbfread no longer reads in full
    } cases[] = {
        {"a count beyond the file",
         [](CliRepair& t) {
             std::vector<uint8_t> b = t.bytes();
             store32(b, 4, load32(b, 4) + 5);
             t.put(b);
         },
         "the header counted 45 records, the file holds 40 whole records: the count is set to 40", 0},
        {"a memo field naming a block past the memo file",
         [](CliRepair& t) {
             std::vector<uint8_t> b = t.bytes();
             std::memcpy(&b[load16(b, 8) + 37], "      9999", 10);  // record 1's NOTE
             t.put(b);
         },
         "record 1, memo field NOTE: the block \"9999\" lies outside the memo file", 1},
        {"a field list without its terminator",
         [](CliRepair& t) {
             std::vector<uint8_t> b = t.bytes();
             b[load16(b, 8) - 1] = ' ';
             t.put(b);
         },
         "the field list had no terminator byte after its 6 fields: one is written there", 0},
        {"a header length too short for the field list",
         [](CliRepair& t) {
             std::vector<uint8_t> b = t.bytes();
             b[8] = 161;  // room for 4 of the 6 fields; the records begin at 225
             b[9] = 0;
             t.put(b);
         },
         "the header length 161 left out 2 of the 6 fields of the field list: it is set to 225, where the records "
         "begin", 0},
        {"a memo file cut short",
         [](CliRepair& t) {
             std::vector<uint8_t> m = read_file(t.file("PEOPLE.DBT"));
             m.resize(m.size() - 4096);
             write_file(t.file("PEOPLE.DBT"), m);
         },
         "the memo file's counter named", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp.dir());
        fs::create_directory(tmp.dir());
        make_people(table(), 40);
        c.damage(*this);
        std::string damaged = slurp(table()), damaged_memo = slurp(path("PEOPLE.DBT"));
        EXPECT_EQ(run({"check", table(), "ID"}).status, 1);
        Outcome r = ok({"repair", table(), "--index", "ID", "--index", "NAME"});
        EXPECT_NE(r.out.find(table() + ": " + c.said), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(table() + ": no problems (40 records; ID 27 entries; NAME 27 entries)\n"),
                  std::string::npos) << r.out;
        EXPECT_EQ(slurp(table() + ".bak"), damaged);
        ok({"check", table(), "ID", "NAME"});
        std::vector<std::string> before = lines(live_), after = lines(dbfread_records(table()));
        ASSERT_EQ(after.size(), before.size());
        int differ = 0;
        for (size_t i = 0; i < before.size(); ++i) differ += before[i] != after[i];
        if (c.live_lost >= 0) {
            EXPECT_EQ(differ, c.live_lost);
        } else {
            EXPECT_GT(differ, 0);  // the memos past the cut are gone, as blanks
            EXPECT_EQ(slurp(path("PEOPLE.DBT.bak")), damaged_memo);
        }
    }
}

// Records written past the count by a writer that never closed: listed,
// left out without --adopt, counted with it.
TEST_F(CliRepair, RecordsPastTheCountAreListedAndAdoptedOnlyWhenAsked) {
    std::vector<uint8_t> b = bytes();
    store32(b, 4, 37);
    b[30] = 0x01;  // the mark of a table not closed after a change
    put(b);
    Outcome left = ok({"repair", table(), "--index", "ID"});
    EXPECT_EQ(count_of(left.out, ": past the count: record "), 3) << left.out;
    EXPECT_NE(left.out.find("past the count: record 39: (deleted) ID=P00039"), std::string::npos) << left.out;
    EXPECT_NE(left.out.find("not mended: 3 whole records past the count of 37"), std::string::npos) << left.out;
    EXPECT_NE(left.out.find("no problems (37 records; ID 25 entries)"), std::string::npos) << left.out;
    // Not part of the table (python3-dbfread reads to the end of the file).
    EXPECT_EQ(count_of(ok({"export", table(), "--json"}).out, "\n"), 25);
    fs::remove(table() + ".bak");
    fs::remove(path("ID.NDX.bak"));
    Outcome adopted = ok({"repair", table(), "--index", "ID", "--adopt"});
    EXPECT_NE(adopted.out.find("3 whole records past the count of 37: adopted, the count is set to 40"),
              std::string::npos) << adopted.out;
    EXPECT_EQ(dbfread_records(table()), live_);
    EXPECT_NE(adopted.err.find("the index NAME is beside the table but was not named"), std::string::npos) << adopted.err;
}

// An index left marked by a writer that died is rebuilt.
TEST_F(CliRepair, AnIndexNotClosedAfterAChangeIsRebuilt) {
    std::vector<uint8_t> n = read_file(path("NAME.NDX"));
    n[124] = 1;
    write_file(path("NAME.NDX"), n);
    EXPECT_EQ(run({"list", table(), "--index", "NAME"}).status, 1);
    Outcome r = ok({"repair", table(), "--index", "NAME"});
    EXPECT_NE(r.out.find("the index NAME is rebuilt (it was not closed after a change)"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(path("NAME.NDX.bak")), n);
    EXPECT_FALSE(fs::exists(table() + ".bak"));  // the table itself did not change
}

TEST_F(CliRepair, ASoundTableAndABackupInTheWayAreLeftAlone) {
    auto before = slurp(table());
    Outcome sound = ok({"repair", table()});
    EXPECT_EQ(sound.out, table() + ": nothing to repair\n" + table() + ": no problems (40 records)\n");
    EXPECT_FALSE(fs::exists(table() + ".bak"));

    std::vector<uint8_t> b = bytes();
    store32(b, 4, 50);
    put(b);
    spit(table() + ".bak", "an older backup");
    Outcome refused = run({"repair", table()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tabulo: " + table() + ".bak: a backup of this name exists already (move it away, or "
                                                  "run with --no-backup); nothing was changed\n");
    EXPECT_EQ(read_file(table()), b);
    EXPECT_EQ(slurp(table() + ".bak"), "an older backup");
    EXPECT_EQ(scratch_files_in(tmp.dir()), std::vector<std::string>{});

    Outcome unsaved = ok({"repair", table(), "--no-backup"});
    EXPECT_EQ(slurp(table() + ".bak"), "an older backup");
    EXPECT_EQ(dbfread_records(table()), live_);
}

}  // namespace
}  // namespace tabulo::test
