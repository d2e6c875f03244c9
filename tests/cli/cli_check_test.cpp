// check on sound and damaged files, the index and reindex commands that
// build and repair indexes, and the demo.
#include <algorithm>
#include <string>
#include <vector>

#include "cli_run.h"

namespace tabulo::test {
namespace {

// An entry takes at least 8 bytes and the 10 of its key, so a block of 512 holds at most 28 and 60
// names need three leaves or more.
constexpr int kRows = 60;  // enough for the NAME index to have a branch root

class CliCheck : public CliTest {
protected:
    std::string table() { return path("T"); }
    void SetUp() override {
        ok({"create", table(), "ID:C4", "NAME:C10", "NOTE:M", "--index", "ID:ID:U", "--index", "NAME:NAME"});
        std::string csv = "ID,NAME,NOTE\n";
        for (int i = 0; i < kRows; ++i) {
            char row[64];
            // 37 and 60 have no common factor, so the names run through N000 to N059 once each,
            // out of order: N000, N037, N014. Every third row, starting with record 1, has a memo.
            std::snprintf(row, sizeof row, "I%03d,N%03d,%s\n", i, (i * 37) % kRows, i % 3 ? "" : "memo");
            csv += row;
        }
        spit(path("in.csv"), csv);
        ok({"import", table(), path("in.csv"), "--index", "ID", "--index", "NAME"});
    }
    Outcome check() { return run({"check", table(), "ID", "NAME"}); }

    // The NAME index's bytes and the layout numbers the damage needs.
    struct Ndx {
        std::vector<uint8_t> b;
        uint32_t root;
        uint16_t entry_length;
        // A block has 4 bytes before its entries; an entry holds the child block, the record
        // number at 4 and the key at 8. With a length of 20, entry 2 of block 3 is at 1536 + 4 +
        // 40 = 1580.
        size_t entry(uint32_t block, int i) const { return block * 512 + 4 + static_cast<size_t>(i) * entry_length; }
        // Zero in a leaf, so a nonzero child of the root shows that the root is a branch.
        uint32_t child(uint32_t block, int i) const { return load32(b, entry(block, i)); }
    };
    Ndx name_index() {
        Ndx n;
        n.b = read_file(path("NAME.NDX"));
        n.root = load32(n.b, 0);
        n.entry_length = load16(n.b, 18);
        return n;
    }
};

TEST_F(CliCheck, ASoundDatabaseIsClean) {
    Outcome r = check();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, table() + ".DBF: no problems (60 records; ID 60 entries; NAME 60 entries)\n");
    Ndx n = name_index();
    // Some of the damage below follows root entry 0 down to a leaf; if the root were itself a
    // leaf, it would hit the wrong bytes.
    ASSERT_NE(n.child(n.root, 0), 0u) << "the fixture should have a branch root";
}

// One kind of damage each, and what check must say about it.
struct Damage {
    const char* name;
    // A plain function pointer, so the cases cannot capture and get what they need as arguments; t
    // is for damage done by running a command.
    void (*apply)(CliCheck* t, const std::string& dir);
    const char* said;
};

TEST_F(CliCheck, EachKindOfDamageIsFound) {
    const Damage cases[] = {
        {"a branch key changed",
         [](CliCheck*, const std::string& dir) {
             // The leaf below keeps its keys, so the branch key is now higher than the highest key
             // under it.
             auto b = read_file(dir + "/NAME.NDX");
             size_t e = load32(b, 0) * 512 + 4;  // root entry 0
             b[e + 8] = 'Z';                     // the first byte of its key
             write_file(dir + "/NAME.NDX", b);
         },
         "branch key differs from the highest key below it"},
        {"a leaf key changed",
         [](CliCheck*, const std::string& dir) {
             // Entries 0 and 1 are now both N000, which keeps the leaf in order in an index that
             // allows duplicates; comparing with the record is what exposes it.
             auto b = read_file(dir + "/NAME.NDX");
             uint16_t el = load16(b, 18);
             size_t leaf = load32(b, load32(b, 0) * 512 + 4) * 512;  // child of root entry 0
             b[leaf + 4 + el + 8 + 3] = '0';  // entry 1's key "N001" becomes "N000"
             write_file(dir + "/NAME.NDX", b);
         },
         "but the record's key is"},
        {"an entry naming no record",
         [](CliCheck*, const std::string& dir) {
             // Skips the 4 bytes before the entries and the 4 of the child number. The key stays
             // right, so the range of the record number has to give it away.
             auto b = read_file(dir + "/NAME.NDX");
             size_t leaf = load32(b, load32(b, 0) * 512 + 4) * 512;
             store32(b, leaf + 4 + 4, 999);  // entry 0's record number
             write_file(dir + "/NAME.NDX", b);
         },
         "record number out of range (record 999)"},
        {"a header counting more records than the file holds",
         [](CliCheck*, const std::string& dir) {
             auto b = read_file(dir + "/T.DBF");
             store32(b, 4, load32(b, 4) + 2);
             write_file(dir + "/T.DBF", b);
         },
         "the header counts 62 records, the file holds 60 whole records"},
        {"a memo pointer past the memo file",
         [](CliCheck*, const std::string& dir) {
             // The header length at 8 is where record 1 starts; 1 byte of deletion flag, 4 of ID
             // and 10 of NAME put NOTE at 15. A memo number is 10 characters, right-aligned, and
             // no terminator is copied.
             auto b = read_file(dir + "/T.DBF");
             std::memcpy(&b[load16(b, 8) + 15], "       999", 10);  // record 1's NOTE
             write_file(dir + "/T.DBF", b);
         },
         "record 1, field NOTE: memo block 999 lies outside the memo file"},
        {"an index left as not closed after a change",
         [](CliCheck*, const std::string& dir) {
             // Entries and keys still match the table: the mark alone has to be reported.
             auto b = read_file(dir + "/NAME.NDX");
             b[124] = 0x01;
             write_file(dir + "/NAME.NDX", b);
         },
         "NAME.NDX: the index was not closed after a change: its entries may not match the table (run tabulo "
         "reindex)"},
        {"a table left as not closed after a change",
         [](CliCheck*, const std::string& dir) {
             auto b = read_file(dir + "/T.DBF");
             b[30] = 0x01;
             write_file(dir + "/T.DBF", b);
         },
         "T.DBF: the table was not closed after a change (the mark in byte 30 of its header)"},
        {"a record appended without its index",
         [](CliCheck* t, const std::string& dir) {
             // The import names ID alone, so record 61 goes into that index and not into NAME.
             spit(dir + "/more.csv", "ID,NAME\nX001,Extra\n");
             t->ok({"import", dir + "/T", dir + "/more.csv", "--index", "ID"});
         },
         "NAME.NDX: record 61 has no entry"},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        // SetUp has already run once for the test itself; clearing the directory lets create start
        // from nothing and drops the damaged files of the case before.
        for (const auto& f : std::filesystem::directory_iterator(tmp.dir())) std::filesystem::remove(f.path());
        SetUp();  // a fresh database for each kind of damage
        d.apply(this, tmp.dir());
        Outcome r = check();
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(d.said), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(table() + ".DBF: "), std::string::npos);
        EXPECT_NE(r.out.find("problem"), std::string::npos);
    }
}

// A memo file cut inside its last block still holds every memo (other
// programs write it so); cut before that block, a memo is lost.
TEST_F(CliCheck, AShortLastMemoBlockIsANoteAMissingOneAProblem) {
    const auto whole = read_file(path("T.DBT"));
    const uint32_t blocks = load32(whole, 0);
    // The counter includes the header block, so it must equal the file's length in blocks for the
    // cuts below to fall where they are meant.
    ASSERT_EQ(whole.size(), blocks * 512u);
    // Twenty memos of one block and the header block make 21, so the cuts are at 10340 and 10240
    // bytes. The short memo text ends well within the 100 bytes the first cut leaves.
    const struct {
        size_t size;
        int status;
        std::string said;
    } cases[] = {
        {(blocks - 1) * 512 + 100, 0, path("T.DBT") + ": note: the last block ends after 100 bytes"},
        {(blocks - 1) * 512, 1,
         path("T.DBT") + ": the counter names " + std::to_string(blocks) + " blocks, the file holds " +
             std::to_string(blocks - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Cuts from the untouched copy, so the second case does not build on the first.
        write_file(path("T.DBT"), std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(c.size)));
        Outcome r = check();
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    }
}

TEST_F(CliCheck, InfoWarnsWhenTheCountDisagreesWithTheLength) {
    auto b = read_file(path("T.DBF"));
    store32(b, 4, 62);
    write_file(path("T.DBF"), b);
    Outcome r = ok({"info", table()});
    EXPECT_NE(r.out.find("records     62 (the file's length implies 60)"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "tabulo: warning: " + table() +
                         ".DBF: the header counts 62 records, the file holds 60 whole records: 2 are missing (the "
                         "file is cut short)\n");
}

TEST_F(CliCheck, ReindexRepairsADamagedIndex) {
    Ndx n = name_index();
    n.b[n.entry(n.root, 0) + 8] = 'Z';
    write_file(path("NAME.NDX"), n.b);
    // Proves the damage is seen, so that the status 0 after reindex is due to the rebuild.
    ASSERT_EQ(check().status, 1);
    Outcome r = ok({"reindex", table(), "NAME"});
    EXPECT_EQ(r.out, "rebuilt " + path("NAME.NDX") + ": C10 by NAME\n");
    Outcome c = check();
    EXPECT_EQ(c.status, 0) << c.out;
    // Record order would give N037 second. N001 comes from record 14, as 13 * 37 = 481 leaves 1
    // modulo 60, so the rebuilt index must be doing the ordering.
    EXPECT_EQ(ok({"list", table(), "--order", "NAME", "--csv", "--fields", "NAME", "--limit", "2"}).out,
              "NAME\nN000\nN001\n");
}

TEST_F(CliCheck, IndexBuildsAndRefusesDuplicatesInAUniqueIndex) {
    Outcome r = ok({"index", table(), "BYNAME", "NAME+ID"});
    EXPECT_EQ(r.out, "built " + path("BYNAME.NDX") + ": C14 by NAME+ID\n");
    EXPECT_EQ(run({"check", table(), "BYNAME"}).status, 0);
    ok({"index", table(), "BYNAME", "NAME+ID"}, 1);  // exists already
    ok({"index", table(), "BYNAME", "ID", "--force"});

    // Two records with one NAME: a unique index cannot be built over them.
    spit(path("more.csv"), "ID,NAME\nX001,N005\n");
    ok({"import", table(), path("more.csv"), "--index", "ID", "--index", "NAME"});
    r = ok({"index", table(), "UNAME", "NAME", "U"}, 1);
    EXPECT_NE(r.err.find(path("UNAME.NDX") + ": a unique index already holds the key (-5): records "),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("and 61 have the key \"N005"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(path("UNAME.NDX")));

    // A failed rebuild keeps the index that was there.
    ok({"index", table(), "UID", "ID", "C4U"});
    spit(path("dup.csv"), "ID,NAME\nI000,Again\n");
    ok({"import", table(), path("dup.csv"), "--no-indexes"});  // not through UID
    auto before = read_file(path("UID.NDX"));
    ok({"reindex", table(), "UID"}, 1);
    EXPECT_EQ(read_file(path("UID.NDX")), before);
    for (const auto& e : std::filesystem::directory_iterator(tmp.dir()))
        EXPECT_NE(e.path().filename().string()[0], '~') << e.path();  // no scratch file left
}

TEST_F(CliCheck, TheDemoMakesAndShowsASampleDatabase) {
    std::string dir = path("demo");
    for (int round = 0; round < 2; ++round) {  // a second run replaces the first
        Outcome r = ok({"demo", dir});
        EXPECT_EQ(r.err, "tabulo: " + dir + "/people.csv: line 16: the unique index ID already holds the key \"P003\" "
                         "(record 3); row skipped\n");  // the CSV repeats P003 to show it
        EXPECT_NE(r.out.find("--order ID"), std::string::npos);
        EXPECT_NE(r.out.find("--order NAME"), std::string::npos);
        EXPECT_NE(r.out.find("imported 12 rows"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("exact match:"), std::string::npos);
        size_t found = r.out.find("keys beginning with \"Smith       \":\n");
        ASSERT_NE(found, std::string::npos) << r.out;
        std::string smiths = r.out.substr(found, r.out.find("check", found) - found);
        EXPECT_EQ(count_of(smiths, "\n"), 6) << smiths;  // that line, the heading and rule, two Smiths, a blank
        EXPECT_EQ(count_of(smiths, "  Smith  "), 2) << smiths;
        EXPECT_NE(r.out.find("PEOPLE.DBF: no problems (12 records; ID 12 entries; NAME 12 entries)"),
                  std::string::npos) << r.out;
        EXPECT_NE(r.out.find("M\xC3\xBCller"), std::string::npos);  // converted from CP850
    }
    Outcome info = ok({"info", dir + "/PEOPLE", "--json"});
    EXPECT_NE(info.out.find("\"records\":12"), std::string::npos);
    for (const char* type : {"\"C\"", "\"N\"", "\"D\"", "\"L\"", "\"M\""}) EXPECT_NE(info.out.find(type), std::string::npos);
}

// The numeric index xbase64 wrote is in value order, as ours are: check finds
// nothing, and list and find go by value. The same index as an older version
// of this library wrote it, its leaf in the order of the keys' bytes, is
// named as such by check, and list stops with a message until reindex.
TEST_F(CliTest, NumericIndexOfAnOlderVersionIsNamed) {
    const std::string fixtures = std::string(TABULO_SOURCE_DIR) + "/tests/interop/xbase64/";
    spit(path("amounts.dbf"), slurp(fixtures + "amounts.dbf"));
    const std::string theirs = slurp(fixtures + "AMOUNTS.NDX");
    spit(path("AMOUNTS.NDX"), theirs);
    Outcome r = run({"check", path("amounts.dbf"), "AMOUNTS"});
    EXPECT_EQ(r.status, 0) << r.out;
    r = ok({"list", path("amounts.dbf"), "--order", "AMOUNTS", "--csv", "--fields", "AMOUNT"});
    EXPECT_EQ(r.out, "AMOUNT\n-1.000\n-0.500\n0.000\n0.500\n1.000\n2.000\n3.250\n10.000\n");
    r = ok({"find", path("amounts.dbf"), "AMOUNTS", "-0.5", "--csv", "--fields", "AMOUNT"});
    EXPECT_EQ(r.out, "AMOUNT\n-0.500\n");

    // The root leaf (block 1, 8 entries of 16 bytes) put in byte order.
    std::string older = theirs;
    std::vector<std::string> entries;
    for (size_t i = 0; i < 8; ++i) entries.push_back(older.substr(512 + 4 + i * 16, 16));
    std::sort(entries.begin(), entries.end(),
              [](const std::string& a, const std::string& b) { return a.compare(8, 8, b, 8, 8) < 0; });
    for (size_t i = 0; i < 8; ++i) older.replace(512 + 4 + i * 16, 16, entries[i]);
    ASSERT_NE(older, theirs);
    spit(path("AMOUNTS.NDX"), older);
    r = run({"check", path("amounts.dbf"), "AMOUNTS"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ordered by an older version: run tabulo reindex"), std::string::npos) << r.out;
    r = run({"list", path("amounts.dbf"), "--order", "AMOUNTS"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("a key below the one before it"), std::string::npos) << r.err;

    Outcome rebuilt = run({"reindex", path("amounts.dbf"), "AMOUNTS"});
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
    r = run({"check", path("amounts.dbf"), "AMOUNTS"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(slurp(path("AMOUNTS.NDX")).substr(512), theirs.substr(512)) << "not the entries xbase64 wrote";
}

// One damaged byte in an index: a walk that meets a record a second time, or
// a key below the one before, stops with a message and a failing status,
// where it listed more rows than the table holds.
TEST_F(CliTest, AWalkThroughADamagedIndexStops) {
    ok({"create", path("T"), "N:N4", "--index", "BYN:N"});
    std::string csv = "N\n";
    for (int i = 1; i <= 5; ++i) csv += std::to_string(i * 10) + "\n";
    spit(path("in.csv"), csv);
    ok({"import", path("T"), path("in.csv"), "--index", "BYN"});
    const std::string good = slurp(path("BYN.NDX"));
    const struct {
        const char* what;
        size_t offset;  // in block 1, the root leaf: entry i at 4 + 16 i
        char byte;
        const char* said;
    } cases[] = {
        {"record twice", 512 + 4 + 16 + 4, 1, "names record 1 a second time"},
        {"key below", 512 + 4 + 16 * 3 + 8 + 7, 0x00, "a key below the one before it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = good;
        bad[c.offset] = c.byte;
        spit(path("BYN.NDX"), bad);
        for (const char* command : {"list", "export"}) {
            Outcome r = run({command, path("T"), "--order", "BYN"});
            EXPECT_NE(r.status, 0) << command;
            EXPECT_NE(r.err.find(c.said), std::string::npos) << command << ": " << r.err;
        }
    }
}

}  // namespace
}  // namespace tabulo::test
