// pack as python3-dbfread sees its result: the same live records and memos,
// no deleted record, a memo file of the live memos alone, indexes that check
// clean; refusals that change nothing; and runs killed at every rename and
// at random moments, after which the files are the old ones or, once
// repair has finished the renames, the new ones.
#include <signal.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "cli_jobs.h"

namespace tabulo::test {
namespace {

namespace fs = std::filesystem;

class CliPack : public CliTest {
protected:
    void SetUp() override { REQUIRE_PEER(have_dbfread(), "python3-dbfread"); }
    std::string table() { return path("PEOPLE.DBF"); }
    // The files of the table, by name, as they are now.
    std::map<std::string, std::string> files() {
        std::map<std::string, std::string> f;
        for (const auto& e : fs::directory_iterator(tmp.dir()))
            if (e.path().filename().string()[0] != '.') f[e.path().filename().string()] = slurp(e.path().string());
        return f;
    }
};

// The bytes the memo file of make_people's live records takes once packed:
// block 0, then each memo in whole blocks (its two end marks included).
int64_t packed_memo_size(int n) {
    int64_t blocks = 1;
    for (int i = 1; i <= n; ++i) {
        if (i % 3 == 0 || i % 7 == 0) continue;
        int64_t length = i % 5 == 0 ? i * 53 % 3000 : i * 37 % 5000;
        blocks += (length + 1) / 512 + 1;  // the text and its two end marks
    }
    return blocks * 512;
}

TEST_F(CliPack, TheLiveRecordsAndMemosStayAndNothingElse) {
    make_people(table(), 200);
    std::string live = dbfread_records(table());
    ASSERT_EQ(count_of(dbfread_records(table(), true), "\n"), 66);
    int64_t memo_before = static_cast<int64_t>(fs::file_size(path("PEOPLE.DBT")));
    Outcome r = ok({"pack", table(), "--index", "ID", "--index", "NAME"});
    EXPECT_EQ(r.out, "packed " + table() + ": 134 records kept, 66 removed (record numbers after the first removed "
                      "one have changed); " + path("PEOPLE.DBT") + ": 115 memos in " +
                      std::to_string(packed_memo_size(200) / 512) + " blocks, " + std::to_string(memo_before / 512) +
                      " before; rebuilt ID, NAME\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dbfread_records(table()), live);
    EXPECT_EQ(dbfread_records(table(), true), "");
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(path("PEOPLE.DBT"))), packed_memo_size(200));
    EXPECT_EQ(ok({"check", table(), "ID", "NAME"}).out, table() + ": no problems (134 records; ID 134 entries; NAME 134 entries)\n");
    // Record numbers follow the live records: P00004 was the fourth, now the third.
    EXPECT_NE(ok({"find", table(), "ID", "P00004"}).out.find("\n     3  P00004"), std::string::npos);
    EXPECT_EQ(scratch_files_in(tmp.dir()), std::vector<std::string>{});
}

// An index named nowhere no longer matches: pack says so.
TEST_F(CliPack, AnIndexLeftOutIsNamed) {
    make_people(table(), 30);
    Outcome r = ok({"pack", table(), "--index", "ID"});
    EXPECT_NE(r.err.find("the index NAME is beside the table but was not named with --index"), std::string::npos)
        << r.err;
}

// Damage the library makes plain: each refusal leaves every file as it was.
TEST_F(CliPack, WhatCannotBePackedIsRefusedWithNothingChanged) {
    const struct {
        const char* name;
        void (*damage)(const std::string& dir);
        const char* said;
    } cases[] = {
        {"a unique index that the live records no longer fit",
         [](const std::string& dir) {
             // Record 2 takes record 1's ID behind the index's back.
             dBASE3* db = DBSOPEN((dir + "/PEOPLE").c_str(), nullptr, DB_READWRITE);
             std::string rec(static_cast<size_t>(DBRECLEN(db)), ' ');
             DBREADREC(db, 2, rec.data());
             DBSETDATA(db, rec.data(), "ID", "P00001");
             DBREWRITE(db, rec.data());
             DBCLOSE(db);
         },
         "records 1 and 2 have the key \"P00001\"; the index was not built"},
        {"a memo field naming a block past the memo file",
         [](const std::string& dir) {
             std::vector<uint8_t> b = read_file(dir + "/PEOPLE.DBF");
             size_t at = load16(b, 8) + load16(b, 10) * 1u + 37;  // record 2's NOTE
             std::memcpy(&b[at], "      9999", 10);
             write_file(dir + "/PEOPLE.DBF", b);
         },
         "record 2: memo field NOTE: its block lies beyond the memo file; nothing was packed (tabulo repair blanks "
         "such memo fields)"},
        {"a memo counter below memos the file holds",
         [](const std::string& dir) {
             std::vector<uint8_t> b = read_file(dir + "/PEOPLE.DBT");
             store32(b, 0, 3);
             write_file(dir + "/PEOPLE.DBT", b);
         },
         "PEOPLE.DBT: the counter names 3 blocks, the file holds "},
        {"a field widened past the record (the memo field's pointer would be read beyond it)",
         [](const std::string& dir) {
             std::vector<uint8_t> b = read_file(dir + "/PEOPLE.DBF");
             b[32 + 32 + 16] = 254;  // NAME, C12
             write_file(dir + "/PEOPLE.DBF", b);
         },
         "field NAME (offset 7, width 254) reaches past the record length 47 (the header is damaged); nothing "
         "was packed"},
        {"a table cut short",
         [](const std::string& dir) {
             std::vector<uint8_t> b = read_file(dir + "/PEOPLE.DBF");
             b.resize(b.size() - 100);
             write_file(dir + "/PEOPLE.DBF", b);
         },
         "are missing (the file is cut short); nothing was packed: run 'tabulo repair "},
        {"an interrupted pack",
         [](const std::string& dir) { spit(dir + "/PEOPLE.DBF.renames", "tabulo renames\n~TB0000ABCD.DBF\tPEOPLE.DBF\n"); },
         "a pack or repair of the table was interrupted while it put the new files in place: run 'tabulo repair "},
        {"a second table beside it whose memo file is the same PEOPLE.DBT",
         [](const std::string& dir) { fs::copy_file(dir + "/PEOPLE.DBF", dir + "/people.old"); },
         "PEOPLE.DBT is also the memo file of "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp.dir());
        fs::create_directory(tmp.dir());
        make_people(table(), 30);
        c.damage(tmp.dir());
        auto before = files();
        Outcome r = run({"pack", table(), "--index", "ID"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(count_of(r.err, "\n"), 1) << r.err;
        EXPECT_TRUE(files() == before) << "a file changed";
    }
}

// Files of the table's name that are no table with a memo file share
// nothing with it: the pack goes ahead.
TEST_F(CliPack, FilesOfTheSameNameThatShareNoMemoAreLeftAlone) {
    make_people(table(), 30);
    spit(path("PEOPLE.TXT"), "notes on the people");
    std::vector<uint8_t> plain = read_file(table());
    plain[0] = 0x03;  // a table without a memo file
    write_file(path("PEOPLE.OLD"), plain);
    std::string live = dbfread_records(table());
    ok({"pack", table()});
    EXPECT_EQ(dbfread_records(table()), live);
    EXPECT_EQ(slurp(path("PEOPLE.TXT")), "notes on the people");
}

// A run killed after the journal is written and k renames are done: check
// reports the journal, repair finishes the renames, and the files are the
// packed ones.
TEST_F(CliPack, AKillBetweenRenamesIsFinishedByRepair) {
    for (int k = 0; k <= 4; ++k) {
        SCOPED_TRACE("killed after " + std::to_string(k) + " renames");
        fs::remove_all(tmp.dir());
        fs::create_directory(tmp.dir());
        make_people(table(), 60);
        std::string live = dbfread_records(table());
        setenv("TABULO_KILL_AFTER_RENAMES", std::to_string(k).c_str(), 1);
        Running pack(tmp.dir(), {"pack", table(), "--index", "ID", "--index", "NAME"});
        pack.wait();
        unsetenv("TABULO_KILL_AFTER_RENAMES");
        EXPECT_EQ(pack.signal(), SIGKILL);
        ASSERT_TRUE(fs::exists(table() + ".renames"));
        Outcome checked = run({"check", table()});
        EXPECT_EQ(checked.status, 1);
        EXPECT_NE(checked.out.find(table() + ".renames: a pack or repair was interrupted"), std::string::npos)
            << checked.out;
        Outcome refused = run({"update", table(), "--set", "NAME=x", "--record", "1"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("run 'tabulo repair " + table() + "' to finish it"), std::string::npos) << refused.err;
        Outcome repaired = ok({"repair", table()});
        EXPECT_NE(repaired.out.find("finished an interrupted pack or repair"), std::string::npos) << repaired.out;
        EXPECT_FALSE(fs::exists(table() + ".renames"));
        EXPECT_EQ(dbfread_records(table()), live);
        EXPECT_EQ(dbfread_records(table(), true), "");
        ok({"check", table(), "ID", "NAME"});
        EXPECT_EQ(scratch_files_in(tmp.dir()), std::vector<std::string>{});
    }
}

// SIGKILL at random moments of a pack: the files python3-dbfread reads are
// the old ones (the deleted records still there) or the new ones (none), in
// step with their indexes, with repair run first when a journal was left.
TEST_F(CliPack, AKillAtAnyMomentLeavesTheOldFilesOrTheNew) {
    const int kRecords = 3000;
    make_people(table(), kRecords);
    std::string live = dbfread_records(table());
    std::string deleted = dbfread_records(table(), true);
    fs::create_directory(path("pristine"));
    for (const char* f : {"PEOPLE.DBF", "PEOPLE.DBT", "ID.NDX", "NAME.NDX"}) fs::copy_file(path(f), path("pristine/") + f);
    auto restore = [&] {
        for (const auto& e : fs::directory_iterator(tmp.dir()))
            if (e.is_regular_file()) fs::remove(e.path());
        for (const char* f : {"PEOPLE.DBF", "PEOPLE.DBT", "ID.NDX", "NAME.NDX"}) fs::copy_file(path("pristine/") + f, path(f));
    };
    auto started = std::chrono::steady_clock::now();
    ok({"pack", table(), "--index", "ID", "--index", "NAME"});
    auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    uint32_t seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", a whole run " + std::to_string(whole_run.count()) + " us");
    int old_files = 0, new_files = 0;
    for (int round = 0; round < 25; ++round) {
        restore();
        auto delay = std::chrono::microseconds(random() % (whole_run.count() * 5 / 4 + 1));
        Running pack(tmp.dir(), {"pack", table(), "--index", "ID", "--index", "NAME"});
        std::this_thread::sleep_for(delay);
        kill(pack.pid(), SIGKILL);
        pack.wait();
        if (fs::exists(table() + ".renames")) ok({"repair", table()});
        std::string now_deleted = dbfread_records(table(), true);
        EXPECT_TRUE(now_deleted == deleted || now_deleted.empty()) << "round " << round << ": a mix";
        (now_deleted.empty() ? new_files : old_files)++;
        EXPECT_EQ(dbfread_records(table()), live) << "round " << round;
        Outcome checked = run({"check", table(), "ID", "NAME"});
        EXPECT_EQ(checked.status, 0) << "round " << round << ":\n" << checked.out;
    }
    std::printf("kills left the old files %d times, the new ones %d times\n", old_files, new_files);
}

}  // namespace
}  // namespace tabulo::test
