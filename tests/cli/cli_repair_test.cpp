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
    // The header length the table's header states, set to n.
    void set_header_length(uint16_t n) {
        std::vector<uint8_t> b = bytes();
        store16(b, 8, n);
        put(b);
    }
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
         [](CliRepair& t) { t.set_header_length(161); },  // room for 4 of the 6 fields; the records begin at 225
         "the header length 161 left out 2 of the 6 fields of the field list: it is set to 225, where the records "
         "begin", 0},
        {"a header length raised past the field list, the records left where it ends",
         [](CliRepair& t) { t.set_header_length(257); },  // 225 + 32: one descriptor's room more
         "the header length 257 reached 32 bytes past the field list of 6 fields, and the records counted are "
         "whole and flagged only from its end: it is set to 225, where the records begin", 0},
        {"a header length one past the field list, the last record taking the end mark",
         [](CliRepair& t) { t.set_header_length(226); },
         "the header length 226 reached 1 byte past the field list of 6 fields, and the records counted are whole "
         "and flagged only from its end: it is set to 225, where the records begin", 0},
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

// A field list without its terminator whose third field's name begins with
// a byte no name begins with (a blank, DEL) is no list the reader would
// take: repair mends no such list, and says so.
TEST_F(CliRepair, AListWhoseNamesTheReaderRefusesIsNotMended) {
    const std::vector<uint8_t> sound = bytes();
    for (uint8_t first : {uint8_t{0x20}, uint8_t{0x7F}}) {
        SCOPED_TRACE(static_cast<int>(first));
        std::vector<uint8_t> b = sound;
        b[load16(b, 8) - 1] = ' ';
        b[32 + 2 * 32] = first;
        put(b);
        Outcome r = run({"repair", table(), "--no-backup"});
        EXPECT_NE(r.out.find("not mended: the field list disagrees with the header"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("one is written there"), std::string::npos) << r.out;
    }
}

// A memo counter below 1 names not even the header, and every memo write
// refuses it. Check tells it once; repair sets it to the file's end and
// keeps every memo (they all lie past such a counter), and memos can be
// written again.
TEST_F(CliRepair, AMemoCounterBelowOneIsSetToTheFileEnd) {
    const std::vector<uint8_t> sound = bytes(), memo = read_file(path("PEOPLE.DBT"));
    const uint32_t blocks = load32(memo, 0);
    for (uint32_t counter : {0u, 0xFFFFFFFFu, 0x80000000u}) {
        const std::string named = std::to_string(static_cast<int32_t>(counter));
        SCOPED_TRACE(named);
        std::vector<uint8_t> m = memo;
        store32(m, 0, counter);
        write_file(path("PEOPLE.DBT"), m);
        Outcome checked = run({"check", table()});
        EXPECT_EQ(checked.status, 1);
        EXPECT_EQ(count_of(checked.out, "PEOPLE.DBT: the counter names " + named + " blocks"), 1) << checked.out;
        EXPECT_EQ(checked.out.find("lies outside"), std::string::npos) << checked.out;
        EXPECT_NE(run({"update", table(), "--set", "NOTE=new", "--record", "1"}).status, 0);

        Outcome r = ok({"repair", table(), "--no-backup"});
        EXPECT_NE(r.out.find("the memo file's counter named " + named + " blocks, the file holds " +
                             std::to_string(blocks) + " (records may name the blocks past it): the counter is set to " +
                             std::to_string(blocks)),
                  std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("blanked"), std::string::npos) << r.out;
        EXPECT_EQ(read_file(path("PEOPLE.DBT")), memo);
        EXPECT_EQ(dbfread_records(table()), live_);
        ok({"update", table(), "--set", "NOTE=new", "--record", "1"});
        EXPECT_EQ(load32(read_file(path("PEOPLE.DBT")), 0), blocks + 1);
        put(sound);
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

// A writer killed before its memo counter reached the file (as older
// versions wrote it only at close): the last records lie past the count and
// their memos past the counter. Writes are refused until repair, which
// keeps each such memo that ends with its mark and moves the counter past
// them; one running into the end of the file without its mark is blanked.
TEST_F(CliRepair, AdoptedRecordsKeepTheMemosPastAStaleCounter) {
    std::vector<uint8_t> b = bytes();
    const size_t header = load16(b, 8), length = load16(b, 10);
    auto block_of = [&](int rec) { return std::stoul(std::string(b.begin() + static_cast<long>(header + (rec - 1) * length + 37), b.begin() + static_cast<long>(header + (rec - 1) * length + 47))); };
    const uint32_t stale = static_cast<uint32_t>(block_of(38));  // records 38 to 40 have memos
    store32(b, 4, 37);
    b[30] = 0x01;
    put(b);
    std::vector<uint8_t> m = read_file(path("PEOPLE.DBT"));
    const uint32_t blocks = load32(m, 0);
    store32(m, 0, stale);
    // Record 40's memo, the file's last, loses its end marks.
    size_t last = m.size() - 1;
    while (m[last] != 0x1A) --last;
    m[last] = m[last - 1] = 'z';
    write_file(path("PEOPLE.DBT"), m);

    Outcome checked = run({"check", table()});
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.out.find("PEOPLE.DBT: the counter names " + std::to_string(stale) + " blocks, the file holds " +
                               std::to_string(blocks) + ": records may name the blocks past it"),
              std::string::npos) << checked.out;
    // (With no index: the records past the count would have it refused as damaged first.)
    Outcome refused = run({"update", table(), "--set", "NOTE=new", "--record", "1", "--no-indexes"});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("no memo is written until tabulo repair mends it"), std::string::npos) << refused.err;
    EXPECT_EQ(read_file(path("PEOPLE.DBT")), m) << "no memo written over the blocks past the counter";

    Outcome adopted = ok({"repair", table(), "--index", "ID", "--index", "NAME", "--adopt"});
    EXPECT_NE(adopted.out.find("the memo file's counter named " + std::to_string(stale) + " blocks, the file holds " +
                               std::to_string(blocks) + " (records may name the blocks past it): the counter is set to " +
                               std::to_string(blocks)),
              std::string::npos) << adopted.out;
    EXPECT_NE(adopted.out.find("record 40, memo field NOTE: the memo at block " + std::to_string(block_of(40)) +
                               " (past the old counter) runs into the end of the memo file without its end mark: the "
                               "field is blanked"),
              std::string::npos) << adopted.out;
    EXPECT_EQ(count_of(adopted.out, "the field is blanked"), 1) << adopted.out;
    std::vector<std::string> before = lines(live_), after = lines(dbfread_records(table()));
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i + 1 < before.size(); ++i) EXPECT_EQ(after[i], before[i]);
    EXPECT_NE(after.back(), before.back());
    EXPECT_EQ(load32(read_file(path("PEOPLE.DBT")), 0), blocks);
    ok({"check", table(), "ID", "NAME"});
    ok({"update", table(), "--set", "NOTE=new", "--record", "1"});
    EXPECT_EQ(lines(dbfread_records(table()))[1], after[1]) << "record 2 keeps its memo";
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

// A record length one more than the fields add up to leaves the records
// counted one short of the file at that length, and whole at the fields'
// length: the count is not cut to what fits, nor memo fields read shifted
// blanked; nothing is written.
TEST_F(CliRepair, ARecordLengthInDoubtLeavesTheCountAlone) {
    std::vector<uint8_t> b = bytes();
    uint16_t length = load16(b, 10);
    b[10] = static_cast<uint8_t>((length + 1) & 0xFF);
    b[11] = static_cast<uint8_t>((length + 1) >> 8);
    put(b);
    Outcome r = run({"repair", table()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tabulo: " + table() + ": the header counts 40 records, which fill the file whole at the "
                                            "length the fields add up to, not at the record length " +
                         std::to_string(length + 1) + ": the record length is in doubt, no mend is sure; nothing "
                                                      "was changed\n");
    EXPECT_EQ(read_file(table()), b);
    EXPECT_FALSE(fs::exists(table() + ".bak"));
}

#ifdef TABULO_KILL_SHIM
// A run killed before each change of a file in turn: the next repair runs
// to its end, also after a kill that left the backups made and nothing
// renamed (a .bak that is a second name of the file it backs up), and the
// table then holds the records the mend promises, its old files kept.
TEST_F(CliRepair, ARepairKilledAtAnyChangeIsRunAgain) {
    std::vector<uint8_t> b = bytes();
    store32(b, 4, 50);
    put(b);
    const std::vector<uint8_t> damaged = bytes();
    const std::string memo = slurp(file("PEOPLE.DBT"));
    int n = 1, backups_left = 0;
    for (; n < 2000; ++n) {
        SCOPED_TRACE("killed before change " + std::to_string(n));
        for (const auto& e : fs::directory_iterator(tmp.dir())) fs::remove_all(e.path());
        write_file(table(), damaged);
        spit(file("PEOPLE.DBT"), memo);
        int signal = 0;
        Outcome killed = run_with_shim(tmp.dir(), {"repair", table()}, TABULO_KILL_SHIM, "TABULO_KILL_AT_CALL", n, &signal);
        if (signal == 0) {
            EXPECT_EQ(killed.status, 0) << killed.err;
            break;
        }
        if (fs::exists(table() + ".bak") || fs::exists(file("PEOPLE.DBT.bak"))) ++backups_left;
        Outcome again = run({"repair", table()});
        ASSERT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_EQ(dbfread_records(table()), live_);
        EXPECT_EQ(run({"check", table()}).status, 0);
        if (fs::exists(table() + ".bak")) {
            EXPECT_EQ(read_file(table() + ".bak"), damaged);
        }
    }
    EXPECT_LT(n, 2000) << "the run never ended by itself";
    EXPECT_GT(backups_left, 0) << "no kill fell between a backup and the renames";
}
#endif

}  // namespace
}  // namespace tabulo::test
