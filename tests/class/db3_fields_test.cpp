// DB3 fields, locks and errors: fields of the object's buffer by name, the
// current record's byte range locked against another process, ErrorNo.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "db3_fixture.h"
#include "tabulo/db3.h"

namespace tabulo::test {
namespace {

namespace fs = std::filesystem;

const char* const kMixedFields[] = {"PRICE", "N6.2", "QTY", "N5.1", "BORN", "D", "OK", "L",
                                    "NAME", "C10", "WIDE", "C200", "NOTE", "M", nullptr};

class DB3Fields : public Db3Test {
protected:
    void SetUp() override {
        ASSERT_EQ(db.Creat(path("mixed").c_str(), kMixedFields, kNoIndexes), 0);
    }
    // The stored bytes of a field of the buffer, by its place in the record.
    std::string raw(int offset, int width) const { return std::string(db.record + offset, width); }
    DB3 db;
};

TEST_F(DB3Fields, GetDataAsANumber) {
    const std::string wide = "42.5" + std::string(196, 'x');
    ASSERT_EQ(db.SetData("PRICE", "3.14"), 0);
    ASSERT_EQ(raw(1, 6), "  3.14");
    ASSERT_EQ(db.SetData("BORN", "19930517"), 0);
    ASSERT_EQ(db.SetData("OK", "T"), 0);
    ASSERT_EQ(db.SetData("NAME", "12ABC"), 0);
    ASSERT_EQ(db.SetData("WIDE", wide.c_str()), 0);
    ASSERT_EQ(db.SetData("NOTE", "  -17.25e1 and more text"), 0);
    const std::pair<const char*, double> cases[] = {
        {"PRICE", 3.14}, {"BORN", 1993.0}, {"OK", 0.0}, {"NAME", 12.0},
        {"WIDE", 42.5},  {"NOTE", -172.5}, {"NOPE", 0.0}, {"price", 0.0},
    };
    for (const auto& [name, value] : cases) EXPECT_DOUBLE_EQ(db.GetData(name), value) << name;
}

TEST_F(DB3Fields, SetDataFromAnInteger) {
    EXPECT_EQ(db.SetData("QTY", 7), 0);
    EXPECT_EQ(raw(7, 5), "  7.0");
    EXPECT_EQ(db.SetData("QTY", -12), 0);
    EXPECT_EQ(raw(7, 5), "-12.0");
    EXPECT_EQ(db.SetData("PRICE", 7.5), 0);
    EXPECT_EQ(raw(1, 6), "  7.50");
    const std::string before(db.record, db.RecordLength());
    for (const char* name : {"NAME", "BORN", "OK"}) {
        EXPECT_EQ(db.SetData(name, 7), DB_ERR_DEFINITION) << name;
        EXPECT_EQ(db.SetData(name, 7.5), DB_ERR_DEFINITION) << name;
    }
    EXPECT_EQ(db.SetData("NOPE", 7), DB_ERR_NAME);
    EXPECT_EQ(std::string(db.record, db.RecordLength()), before);
}

// Every SetData form refuses a number whose integer part, its sign
// included, has no room in the field (QTY N5.1 and PRICE N6.2: three
// positions), and keeps the buffer as it was.
TEST_F(DB3Fields, SetDataRefusesNumbersThatDoNotFit) {
    ASSERT_EQ(db.SetData("QTY", 12), 0);
    const std::string before(db.record, db.RecordLength());
    const struct {
        const char* what;
        int16_t rc;
    } refused[] = {
        {"text", db.SetData("QTY", "1000")},
        {"double", db.SetData("QTY", 1000.0)},
        {"int", db.SetData("QTY", 1000)},
        {"negative int", db.SetData("QTY", -100)},
        {"negative text", db.SetData("PRICE", "-100")},
        {"rounded up", db.SetData("QTY", 999.99999999999)},
        {"huge", db.SetData("PRICE", 1e300)},
        {"huge text", db.SetData("PRICE", "-1e300")},
        {"NaN", db.SetData("PRICE", std::nan(""))},
        {"infinity", db.SetData("PRICE", std::numeric_limits<double>::infinity())},
    };
    for (const auto& r : refused) EXPECT_EQ(r.rc, DB_ERR_VALUE) << r.what;
    EXPECT_EQ(std::string(db.record, db.RecordLength()), before);
    // At the limits every form stores the number.
    EXPECT_EQ(db.SetData("QTY", -99), 0);
    EXPECT_EQ(raw(7, 5), "-99.0");
    EXPECT_EQ(db.SetData("QTY", "999.95"), 0);
    EXPECT_EQ(raw(7, 5), "999.9");
    EXPECT_EQ(db.SetData("PRICE", 999.0), 0);
    EXPECT_EQ(raw(1, 6), "999.00");
}

TEST_F(DB3Fields, TextAndByteFormsAgree) {
    ASSERT_EQ(db.SetData("NAME", "SMITH"), 0);
    ASSERT_EQ(db.SetData("BORN", "1993/05/17"), 0);
    ASSERT_EQ(db.SetData("OK", "t"), 0);
    ASSERT_EQ(db.SetData("QTY", "2.5"), 0);
    const std::pair<const char*, const char*> cases[] = {
        {"NAME", "SMITH     "}, {"BORN", "1993/05/17"}, {"OK", "T"}, {"QTY", "  2.5"}};
    for (const auto& [name, text] : cases) {
        char as_text[64];
        unsigned char as_bytes[64];
        std::memset(as_text, 1, sizeof as_text);
        std::memset(as_bytes, 2, sizeof as_bytes);
        ASSERT_EQ(db.GetData(name, as_text), 0) << name;
        ASSERT_EQ(db.GetData(name, as_bytes), 0) << name;
        EXPECT_STREQ(as_text, text);
        EXPECT_EQ(std::memcmp(as_text, as_bytes, std::strlen(text) + 1), 0) << name;
    }
    char none[8] = "-";
    EXPECT_EQ(db.GetData("NOPE", none), DB_ERR_NAME);
    unsigned char none_bytes[8] = "-";
    EXPECT_EQ(db.GetData("NOPE", none_bytes), DB_ERR_NAME);
    EXPECT_EQ(db.GetData("NAME", static_cast<char*>(nullptr)), DB_ERR_NODESC);
    EXPECT_EQ(db.SetData("NAME", static_cast<const char*>(nullptr)), DB_ERR_NODESC);
}

TEST_F(DB3Fields, MemoTextReachesTheMemoFileAtOnce) {
    const std::string memo_file = path("mixed.DBT");
    const auto size_before = fs::file_size(memo_file);
    const std::string text(700, 'm');
    ASSERT_EQ(db.SetData("NOTE", text.c_str()), 0);
    EXPECT_EQ(fs::file_size(memo_file), size_before + 1024);  // two blocks, written before any Write
    EXPECT_DOUBLE_EQ(db.GetData("NOTE"), 0.0);
    char back[4097];
    ASSERT_EQ(db.GetData("NOTE", back), 0);
    EXPECT_EQ(back, text);
    // The field holds the memo's first block: the first one after block 0.
    EXPECT_EQ(std::stoi(raw(db.RecordLength() - 10, 10)), 1);
}

TEST_F(DB3Fields, SetToday) {
    EXPECT_EQ(db.SetToday("BORN"), 0);
    char text[11];
    ASSERT_EQ(db.GetData("BORN", text), 0);
    time_t now = time(nullptr);
    char expected[11];
    strftime(expected, sizeof expected, "%Y/%m/%d", localtime(&now));
    EXPECT_STREQ(text, expected);
    EXPECT_EQ(db.SetToday("NAME"), DB_ERR_VALUE);
    EXPECT_EQ(db.SetToday("NOPE"), DB_ERR_NAME);
}

TEST_F(DB3Fields, ReadOnlyTableRefusesFieldWrites) {
    db.Close();
    ASSERT_EQ(db.Open(path("mixed").c_str(), kNoIndexes, DB_READ), 0);
    EXPECT_EQ(db.SetData("NAME", "X"), DB_ERR_READONLY);
    EXPECT_EQ(db.SetData("QTY", 1), DB_ERR_READONLY);
    EXPECT_EQ(db.SetToday("BORN"), DB_ERR_READONLY);
}

#ifndef _WIN32
// One end of a pipe pair between the test and its child process.
struct Channel {
    int to_child[2];
    int to_parent[2];
    void send(int fd, char c) { ASSERT_EQ(write(fd, &c, 1), 1); }
    char receive(int fd) {
        char c = 0;
        return read(fd, &c, 1) == 1 ? c : '?';
    }
};

// A process of its own that opens the table, reaches the record of `name`
// and answers each request byte with the result of Lock ('L') or of a raw
// lock of one byte at the offset that follows ('B'), as '0' or '1'.
[[noreturn]] void lock_child(const std::string& table, Channel& ch) {
    DB3 other(table.c_str(), kPeopleIndexes, DB_READWRITE | DB_DENY_NONE);
    std::string key = "SMITH";
    int ok = !other ? 0 : other.ReadIndex("NAME", key.data()) == 0;
    int fd = open((table + ".DBF").c_str(), O_RDWR);
    ch.send(ch.to_parent[1], ok && fd >= 0 ? 'R' : 'E');
    for (;;) {
        char c = ch.receive(ch.to_child[0]);
        if (c == 'L') {
            int16_t rc = other.Lock();
            if (rc == 0) other.Unlock();
            ch.send(ch.to_parent[1], rc == 0 ? '0' : '1');
        } else if (c == 'B') {
            char off = ch.receive(ch.to_child[0]);
            struct flock fl = {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = static_cast<unsigned char>(off);
            fl.l_len = 1;
            bool got = fcntl(fd, F_OFD_SETLK, &fl) == 0;
            if (got) {
                fl.l_type = F_UNLCK;
                fcntl(fd, F_OFD_SETLK, &fl);
            }
            ch.send(ch.to_parent[1], got ? '0' : '1');
        } else {
            _exit(0);
        }
    }
}

#endif

class DB3Locks : public Db3Test {};

TEST_F(DB3Locks, HoldAgainstAnotherProcess) {
#ifdef _WIN32
    GTEST_SKIP() << "the other process is a fork; on Windows the lock's range is tested through another "
                    "handle (apiFields) and across processes at the host (Win32Host.RecordLocksAcrossProcesses)";
#else
    make_people({{"SMITH", "ROME"}, {"JONES", "OSLO"}});
    DB3 db(table().c_str(), kPeopleIndexes, DB_READWRITE | DB_DENY_NONE);
    ASSERT_EQ(db.dbf->h.header_length, 97);
    ASSERT_EQ(db.RecordLength(), 16);
    std::string key = "SMITH";
    ASSERT_EQ(db.ReadIndex("NAME", key.data()), 0);
    ASSERT_EQ(db.rec_no, 1);
    ASSERT_EQ(db.Lock(), 0);

    Channel ch;
    ASSERT_EQ(pipe(ch.to_child), 0);
    ASSERT_EQ(pipe(ch.to_parent), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) lock_child(table(), ch);
    ASSERT_EQ(ch.receive(ch.to_parent[0]), 'R');
    auto ask = [&](char what, int off = 0) {
        ch.send(ch.to_child[1], what);
        if (what == 'B') ch.send(ch.to_child[1], static_cast<char>(off));
        return ch.receive(ch.to_parent[0]);
    };
    // Bytes 97 to 112 are held, their neighbours are not.
    EXPECT_EQ(ask('B', 96), '0');
    EXPECT_EQ(ask('B', 97), '1');
    EXPECT_EQ(ask('B', 112), '1');
    EXPECT_EQ(ask('B', 113), '0');
    EXPECT_EQ(ask('L'), '1');
    // Another record is another range: the unlock names it and is refused.
    ASSERT_EQ(db.ReadFirst("NAME"), 0);
    ASSERT_EQ(db.rec_no, 2);  // JONES
    EXPECT_EQ(db.Unlock(), DB_ERR_LOCK);
    EXPECT_EQ(ask('L'), '1');
    ASSERT_EQ(db.ReadIndex("NAME", key.data()), 0);
    EXPECT_EQ(db.Unlock(), 0);
    EXPECT_EQ(ask('L'), '0');
    EXPECT_EQ(ask('B', 97), '0');
    EXPECT_EQ(db.Unlock(), DB_ERR_LOCK);  // nothing left to unlock
    ch.send(ch.to_child[1], 'Q');
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
}

}  // namespace
}  // namespace tabulo::test
