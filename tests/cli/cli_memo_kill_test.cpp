// update --set of a memo field and import of rows with memos, killed before
// each of their file-changing calls in turn (a preloaded shim) and at
// random moments: every record reads its old memo or its new one, check is
// clean or repair makes it so, and the next import's memos land on no memo
// a record names.
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "cli_jobs.h"

namespace tabulo::test {
namespace {

namespace fs = std::filesystem;

constexpr int kPeople = 30;
const char* const kFiles[] = {"PEOPLE.DBF", "PEOPLE.DBT", "ID.NDX", "NAME.NDX"};

// Every record's memo by ID, as the library reads it ("(code n)" when it
// cannot be read).
std::map<std::string, std::string> memos(const std::string& table) {
    std::map<std::string, std::string> out;
    dBASE3* db = DBSOPEN(table.c_str(), nullptr, DB_READ);
    EXPECT_NE(db, nullptr) << DBERRORNO();
    if (!db) return out;
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db))), text(16384), id(16);
    for (int32_t n = 1; n <= DBRECCOUNT(db); ++n) {
        int16_t rc = DBREADREC(db, n, rec.data());
        if (rc != 0 && rc != DB_ERR_DELETED) break;
        DBGETDATA(db, rec.data(), "ID", id.data());
        int32_t got = DBGETMEMO(db, rec.data(), "NOTE", text.data(), static_cast<int32_t>(text.size()));
        out[id.data()] = got == DB_ERR_BOF ? ""
                         : got < 0         ? "(code " + std::to_string(got) + ")"
                                           : std::string(text.data(), static_cast<size_t>(got));
    }
    DBCLOSE(db);
    return out;
}

class CliMemoKill : public CliTest {
protected:
    void SetUp() override {
        make_people(table(), kPeople);
        before_ = memos(table());
        fs::create_directory(path("pristine"));
        for (const char* f : kFiles) fs::copy_file(path(f), path("pristine/") + f);
        new_note_ = memo_text(900, 'N');
        std::string csv = "ID,NAME,NOTE\n";
        for (int i = 1; i <= 5; ++i) csv += "F0000" + std::to_string(i) + ",Fresh,\"" + memo_text(200 * i, 'f') + "\"\n";
        spit(path("fresh.csv"), csv);
    }
    std::string table() { return path("PEOPLE.DBF"); }
    void restore() {
        for (const char* f : kFiles) fs::copy_file(path("pristine/") + f, path(f), fs::copy_options::overwrite_existing);
    }
    // Runs the tool with the shim preloaded, killed before its kill_at-th
    // file-changing call (0: never). True when the kill came.
    bool run_killed(const std::vector<std::string>& args, long kill_at) {
        int signal = 0;
        Outcome o = run_with_shim(tmp.dir(), args, TABULO_KILL_SHIM, "TABULO_KILL_AT_CALL", kill_at, &signal);
        if (signal == SIGKILL) return true;
        EXPECT_EQ(o.status, 0) << "stdout:\n" << o.out << "stderr:\n" << o.err;
        return false;
    }
    // What the killed update left: each record its old memo or the new one,
    // the memo file sound (repair when check finds the table left open),
    // and the fresh rows' memos beside them, none over another's.
    void expect_memos_kept(const std::string& when) {
        SCOPED_TRACE(when);
        std::map<std::string, std::string> now = memos(table());
        ASSERT_EQ(now.size(), before_.size());
        for (const auto& [id, memo] : now)
            EXPECT_TRUE(memo == before_[id] || memo == new_note_) << id << ": " << memo.substr(0, 40);
        Outcome checked = run({"check", table(), "ID", "NAME"});
        EXPECT_EQ(checked.out.find(".DBT:"), std::string::npos) << "the memo file is sound:\n" << checked.out;
        if (checked.status != 0) ok({"repair", table(), "--index", "ID", "--index", "NAME", "--no-backup"});
        ok({"import", table(), path("fresh.csv"), "--index", "ID", "--index", "NAME"});
        std::map<std::string, std::string> after = memos(table());
        for (const auto& [id, memo] : now) EXPECT_EQ(after[id], memo) << id << " after the import";
        for (int i = 1; i <= 5; ++i) EXPECT_EQ(after["F0000" + std::to_string(i)], memo_text(200 * i, 'f'));
        ok({"check", table(), "ID", "NAME"});
    }
    std::map<std::string, std::string> before_;
    std::string new_note_;
};

TEST_F(CliMemoKill, AnUpdateKilledBeforeEachChangeKeepsEveryMemo) {
    const std::vector<std::string> update{"update", table(), "--set", "NOTE=" + new_note_, "--where", "ACTIVE=T"};
    int kills = 0;
    for (long k = 1;; ++k) {
        restore();
        bool killed = run_killed(update, k);
        expect_memos_kept(killed ? "killed before change " + std::to_string(k) : "ran to its end");
        if (!killed || HasFailure()) break;
        ++kills;
    }
    EXPECT_GT(kills, 20) << "the update's memo writes took part";
    std::printf("the update was killed before each of its %d file changes\n", kills);
}

TEST_F(CliMemoKill, AnImportKilledBeforeEachChangeLeavesNoMemoOverAnother) {
    int kills = 0;
    for (long k = 1;; ++k) {
        restore();
        bool killed = run_killed({"import", table(), path("fresh.csv"), "--index", "ID", "--index", "NAME"}, k);
        SCOPED_TRACE(killed ? "killed before change " + std::to_string(k) : "ran to its end");
        std::map<std::string, std::string> now = memos(table());
        for (const auto& [id, memo] : before_) EXPECT_EQ(now[id], memo) << id;
        Outcome checked = run({"check", table(), "ID", "NAME"});
        if (checked.status != 0) ok({"repair", table(), "--index", "ID", "--index", "NAME", "--adopt", "--no-backup"});
        // The rows the import stored, adopted or not, keep their memos; the
        // next update's memos go past them.
        std::map<std::string, std::string> kept = memos(table());
        ok({"update", table(), "--set", "NOTE=" + new_note_, "--record", "1"});
        std::map<std::string, std::string> after = memos(table());
        for (const auto& [id, memo] : kept)
            if (id != "P00001") {
                EXPECT_EQ(after[id], memo) << id << " after the update";
            }
        for (int i = 1; i <= 5; ++i) {
            std::string id = "F0000" + std::to_string(i);
            if (after.count(id)) {
                EXPECT_EQ(after[id], memo_text(200 * i, 'f')) << id;
            }
        }
        if (!killed || HasFailure()) break;
        ++kills;
    }
    EXPECT_GT(kills, 5);
    std::printf("the import was killed before each of its %d file changes\n", kills);
}

TEST_F(CliMemoKill, AnUpdateKilledAtRandomMomentsKeepsEveryMemo) {
    make_people(table(), 3000);
    before_ = memos(table());
    for (const char* f : kFiles) fs::copy_file(path(f), path("pristine/") + f, fs::copy_options::overwrite_existing);
    const std::vector<std::string> update{"update", table(), "--set", "NOTE=" + new_note_, "--where", "ACTIVE=T"};
    auto started = std::chrono::steady_clock::now();
    ok(update);
    auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    uint32_t seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int round = 0; round < 10; ++round) {
        restore();
        Running r(tmp.dir(), update);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (whole.count() + 1)));
        kill(r.pid(), SIGKILL);
        r.wait();
        expect_memos_kept("round " + std::to_string(round));
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace tabulo::test
