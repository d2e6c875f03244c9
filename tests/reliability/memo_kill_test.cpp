// A writer changing memo fields (DBMODIFY) killed before each of its file
// writes in turn, and at random moments: every record still reads its old
// memo or its new one, and memos written afterwards land on no memo a
// record names.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "tabulo/tabulo.h"
#include "tempdir.h"

namespace tabulo {
namespace {

const char* const kMemoFields[] = {"ID", "C6", "NOTES", "M", nullptr};
constexpr int kRecordsWithMemos = 12;
constexpr int kFresh = 4;  // records appended after the kill

// The texts record n holds before and after the writer's change: lengths
// from one block to several, and one that fills a block but for its marks.
std::string old_text(int n) { return "old " + std::to_string(n) + std::string(static_cast<size_t>(n * 97 % 1300), 'o'); }
std::string new_text(int n) { return "new " + std::to_string(n) + std::string(static_cast<size_t>(n == 3 ? 505 : n * 211 % 2100), 'n'); }
std::string fresh_text(int n) { return "fresh " + std::to_string(n) + std::string(static_cast<size_t>(n * 300), 'f'); }

std::vector<char> record_with(dBASE3* db, const std::string& id, const std::string& memo) {
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)), ' ');
    DBSETDATA(db, rec.data(), "ID", id.c_str());
    DBSETDATA(db, rec.data(), "NOTES", memo.c_str());
    return rec;
}

std::string memo_of(dBASE3* db, const std::vector<char>& rec) {
    std::vector<char> text(8192);
    int32_t n = DBGETMEMO(db, rec.data(), "NOTES", text.data(), static_cast<int32_t>(text.size()));
    return n < 0 ? "(code " + std::to_string(n) + ")" : std::string(text.data(), static_cast<size_t>(n));
}

// The host the killed writer runs on: the POSIX host, with the process
// killed just before its kill_at-th write or truncation.
host::Ops g_killing;
int64_t g_changes = 0, g_kill_at = 0;
void count_change() {
    if (++g_changes == g_kill_at) raise(SIGKILL);
}
int32_t killing_write(int16_t h, const void* buf, int32_t n) {
    count_change();
    return host::posix().write(h, buf, n);
}
int16_t killing_truncate(int16_t h, int64_t len) {
    count_change();
    return host::posix().truncate(h, len);
}

// Sets every record's memo anew through DBMODIFY, passes times over (the
// same new texts), then closes.
[[noreturn]] void memo_writer(const std::string& table, int64_t kill_at, int passes = 1) {
    g_killing = host::posix();
    g_killing.write = killing_write;
    g_killing.truncate = killing_truncate;
    g_kill_at = kill_at;
    host::install(&g_killing);
    dBASE3* db = DBSOPEN(table.c_str(), nullptr, DB_READWRITE);
    if (!db) _exit(10);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    for (int i = 0; i < passes * kRecordsWithMemos; ++i) {
        int n = i % kRecordsWithMemos + 1;
        if (DBREADREC(db, n, rec.data()) != 0) _exit(11);
        if (DBSETDATA(db, rec.data(), "NOTES", new_text(n).c_str()) != 0) _exit(12);
        if (DBMODIFY(db, rec.data()) != 0) _exit(13);
    }
    DBCLOSE(db);
    _exit(0);
}

class MemoKill : public test::TempDirTest {
protected:
    void SetUp() override {
        table_ = path("MEMOS");
        dBASE3* db = DBCREAT(table_.c_str(), kMemoFields, nullptr);
        ASSERT_NE(db, nullptr) << DBERRORNO();
        for (int n = 1; n <= kRecordsWithMemos; ++n) {
            std::vector<char> rec = record_with(db, "R" + std::to_string(n), old_text(n));
            ASSERT_EQ(DBWRITE(db, rec.data()), 0);
        }
        DBCLOSE(db);
        pristine_dbf_ = test::read_file(path("MEMOS.DBF"));
        pristine_dbt_ = test::read_file(path("MEMOS.DBT"));
    }
    void restore() {
        test::write_file(path("MEMOS.DBF"), pristine_dbf_);
        test::write_file(path("MEMOS.DBT"), pristine_dbt_);
    }
    // What a killed writer left: each record reads its old memo or its new
    // one; then fresh records with memos go in and read back, and the old
    // records still read as before.
    void expect_every_memo_reachable(const std::string& when) {
        SCOPED_TRACE(when);
        dBASE3* db = DBSOPEN(table_.c_str(), nullptr, DB_READWRITE);
        ASSERT_NE(db, nullptr) << DBERRORNO();
        std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
        std::vector<std::string> seen;
        for (int n = 1; n <= kRecordsWithMemos; ++n) {
            ASSERT_EQ(DBREADREC(db, n, rec.data()), 0);
            std::string memo = memo_of(db, rec);
            EXPECT_TRUE(memo == old_text(n) || memo == new_text(n)) << "record " << n << ": " << memo.substr(0, 40);
            seen.push_back(memo);
        }
        for (int f = 1; f <= kFresh; ++f) {
            std::vector<char> fresh = record_with(db, "F" + std::to_string(f), fresh_text(f));
            ASSERT_EQ(DBWRITE(db, fresh.data()), 0) << "fresh record " << f;
        }
        DBCLOSE(db);
        db = DBSOPEN(table_.c_str(), nullptr, DB_READ);
        ASSERT_NE(db, nullptr) << DBERRORNO();
        for (int n = 1; n <= kRecordsWithMemos + kFresh; ++n) {
            ASSERT_EQ(DBREADREC(db, n, rec.data()), 0);
            std::string want = n <= kRecordsWithMemos ? seen[static_cast<size_t>(n - 1)] : fresh_text(n - kRecordsWithMemos);
            EXPECT_EQ(memo_of(db, rec), want) << "record " << n << " after the fresh memos";
        }
        DBCLOSE(db);
    }
    std::string table_;
    std::vector<uint8_t> pristine_dbf_, pristine_dbt_;
};

int wait_for(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST_F(MemoKill, AWriterKilledBeforeAnyOfItsWritesLeavesEveryMemoReachable) {
    int kills = 0;
    for (int64_t k = 1;; ++k) {
        restore();
        pid_t pid = fork();
        if (pid == 0) memo_writer(table_, k);
        int status = wait_for(pid);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0) << "the writer failed with no kill, at " << k;
            expect_every_memo_reachable("the writer ran to its end");
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ++kills;
        expect_every_memo_reachable("killed before write " + std::to_string(k));
        if (HasFailure()) break;
    }
    EXPECT_GT(kills, 3 * kRecordsWithMemos) << "every memo write took part";
    std::printf("the writer was killed before each of its %d writes\n", kills);
}

TEST_F(MemoKill, AWriterKilledAtRandomMomentsLeavesEveryMemoReachable) {
    std::mt19937 rng(20270102);
    for (int round = 0; round < 20; ++round) {
        restore();
        pid_t pid = fork();
        if (pid == 0) memo_writer(table_, 0, 400);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        kill(pid, SIGKILL);
        wait_for(pid);
        expect_every_memo_reachable("round " + std::to_string(round));
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace tabulo
