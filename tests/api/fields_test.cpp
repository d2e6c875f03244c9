// Field functions through a handle and the record locks, the latter seen
// from a second process that tries the bytes around the locked range.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "api_support.h"

namespace tabulo::test {
namespace {

class apiFields : public TempDirTest {
protected:
    // Two fields of widths 10 and 5: a 97-byte header and 16-byte records.
    void SetUp() override {
        db = DBCREAT(table().c_str(), TextList{"NAME", "C10", "CITY", "C5"}, TextList{"NAME", "NAME", "C10"});
        ASSERT_NE(db, nullptr);
        for (const char* n : {"ADAMS", "BAKER", "CLARK"}) {
            std::string rec = make_record(db, {{"NAME", n}, {"CITY", "ROME"}});
            ASSERT_EQ(DBWRITE(db, rec.data()), 0);
        }
        // Closed and opened again, so that a second handle sees the same files.
        DBCLOSE(db);
        db = DBSOPEN(table().c_str(), TextList::tags({"NAME"}), DB_READWRITE | DB_DENY_NONE);
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(db->dbf->h.header_length, 97);
        ASSERT_EQ(DBRECLEN(db), 16);
        rec = blank_record(db);
    }
    void TearDown() override { DBCLOSE(db); }
    std::string table() const { return path("t"); }

    // In a child process with its own open of the table file: for each
    // range, whether the child could lock it (then unlocks it again).
    std::vector<bool> lockable_from_outside(const std::vector<std::pair<int64_t, int64_t>>& ranges) {
#ifdef _WIN32
        // No fork here; a Windows lock belongs to its handle, so another
        // handle of this process meets it as another process would.
        const host::Ops& os = host::posix();
        int16_t fd = os.open((table() + ".DBF").c_str(), DB_READWRITE | DB_DENY_NONE);
        std::vector<bool> out;
        for (const auto& [off, len] : ranges) {
            bool ok = fd >= 0 && os.lock(fd, off, len) == 0;
            if (ok) os.unlock(fd, off, len);
            out.push_back(ok);
        }
        if (fd >= 0) os.close(fd);
        return out;
#else
        int pipefd[2];
        EXPECT_EQ(pipe(pipefd), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(pipefd[0]);
            const host::Ops& os = host::posix();
            int16_t fd = os.open((table() + ".DBF").c_str(), DB_READWRITE | DB_DENY_NONE);
            for (const auto& [off, len] : ranges) {
                char ok = fd >= 0 && os.lock(fd, off, len) == 0;
                if (ok) os.unlock(fd, off, len);
                if (write(pipefd[1], &ok, 1) != 1) _exit(2);
            }
            _exit(0);
        }
        close(pipefd[1]);
        std::vector<bool> out;
        char ok = 0;
        while (read(pipefd[0], &ok, 1) == 1) out.push_back(ok != 0);
        close(pipefd[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return out;
#endif
    }

    dBASE3* db = nullptr;
    std::string rec;
};

TEST_F(apiFields, ALockCoversExactlyTheCurrentRecordsBytes) {
    ASSERT_EQ(DBREADFIRST(db, "NAME", rec.data()), 0);
    ASSERT_EQ(db->rec_no, 1);
    ASSERT_EQ(DBLOCK(db), 0);
    // Bytes 97 to 112 are held; 96 and 113 are free.
    EXPECT_EQ(lockable_from_outside({{96, 1}, {97, 1}, {112, 1}, {113, 1}, {90, 30}}),
              (std::vector<bool>{true, false, false, true, false}));
    EXPECT_EQ(DBUNLOCK(db), 0);
    EXPECT_EQ(lockable_from_outside({{97, 16}}), std::vector<bool>{true});

    ASSERT_EQ(DBREADLAST(db, "NAME", rec.data()), 0);
    ASSERT_EQ(db->rec_no, 3);
    ASSERT_EQ(DBLOCK(db), 0);
    EXPECT_EQ(lockable_from_outside({{128, 1}, {129, 1}, {144, 1}, {145, 1}}),
              (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(DBUNLOCK(db), 0);
}

TEST_F(apiFields, ASecondHandleIsRefusedUntilTheFirstUnlocks) {
    dBASE3* other = DBSOPEN(table().c_str(), TextList::tags({"NAME"}), DB_READWRITE | DB_DENY_NONE);
    ASSERT_NE(other, nullptr);
    std::string r = blank_record(other);
    ASSERT_EQ(DBREADFIRST(db, "NAME", rec.data()), 0);
    ASSERT_EQ(DBREADFIRST(other, "NAME", r.data()), 0);
    ASSERT_EQ(DBLOCK(db), 0);
    EXPECT_EQ(DBLOCK(other), DB_ERR_LOCK);
    EXPECT_EQ(DBUNLOCK(other), DB_ERR_LOCK) << "not locked by this handle";
    ASSERT_EQ(DBUNLOCK(db), 0);
    EXPECT_EQ(DBLOCK(other), 0);
    EXPECT_EQ(DBUNLOCK(other), 0);
    DBCLOSE(other);
}

TEST_F(apiFields, AnUnlockAfterAStepNamesTheNewRecord) {
    ASSERT_EQ(DBREADFIRST(db, "NAME", rec.data()), 0);
    ASSERT_EQ(DBLOCK(db), 0);
    ASSERT_EQ(DBREADNEXT(db, rec.data()), 0);
    EXPECT_EQ(DBUNLOCK(db), DB_ERR_LOCK);
    EXPECT_EQ(lockable_from_outside({{97, 16}, {113, 16}}), (std::vector<bool>{false, true}))
        << "the first record stays locked";
}

TEST_F(apiFields, SettingAFieldChangesTheBufferOnly) {
    ASSERT_EQ(DBREADFIRST(db, "NAME", rec.data()), 0);
    auto before = read_file(table() + ".DBF");
    EXPECT_EQ(DBSETDATA(db, rec.data(), "CITY", "PARIS"), 0);
    EXPECT_EQ(field(db, rec, "CITY"), "PARIS");
    EXPECT_EQ(read_file(table() + ".DBF"), before);
    EXPECT_EQ(DBREWRITE(db, rec.data()), 0);
    auto after = read_file(table() + ".DBF");
    EXPECT_EQ(std::string(after.begin() + 97 + 11, after.begin() + 97 + 16), "PARIS");
}

TEST_F(apiFields, FieldFunctionsAnswerTheTableEnginesCodes) {
    char data[32];
    struct Case {
        const char* what;
        int16_t rc;
        int16_t code;
    } cases[] = {
        {"wrong case", DBGETDATA(db, rec.data(), "name", data), DB_ERR_NAME},
        {"set unknown", DBSETDATA(db, rec.data(), "NONE", "X"), DB_ERR_NAME},
        {"text too long", DBSETDATA(db, rec.data(), "CITY", std::string(255, 'X').c_str()), DB_ERR_VALUE},
        {"number into C", DBSETNUMDATA(db, rec.data(), "CITY", 1.5), DB_ERR_DEFINITION},
        {"today into C", DBSETTODAY(db, rec.data(), "CITY"), DB_ERR_VALUE},
        {"get", DBGETDATA(db, rec.data(), "CITY", data), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.rc, c.code) << c.what;

    DBCLOSE(db);
    db = DBSOPEN(table().c_str(), nullptr, DB_READ);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(DBSETDATA(db, rec.data(), "CITY", "X"), DB_ERR_READONLY);
    EXPECT_EQ(DBSETNUMDATA(db, rec.data(), "CITY", 1.0), DB_ERR_READONLY);
    EXPECT_EQ(DBSETTODAY(db, rec.data(), "CITY"), DB_ERR_READONLY);
}

TEST_F(apiFields, NumbersAndDatesGoThroughTheTable) {
    dBASE3* d = DBCREAT(path("n").c_str(), TextList{"AMT", "N6.2", "DAY", "D"}, nullptr);
    ASSERT_NE(d, nullptr);
    std::string r = blank_record(d);
    EXPECT_EQ(DBSETNUMDATA(d, r.data(), "AMT", -3.5), 0);
    EXPECT_EQ(field(d, r, "AMT"), "-03.50");
    EXPECT_EQ(DBSETTODAY(d, r.data(), "DAY"), 0);
    int y = 0, m = 0, day = 0;
    host::ops().today(&y, &m, &day);
    char want[16];
    std::snprintf(want, sizeof want, "%04d/%02d/%02d", y, m, day);
    EXPECT_EQ(field(d, r, "DAY"), want);
    DBCLOSE(d);
}

// AMT N8.2 | SMALL N3 | WHOLE N10 | FINE N20.18 | TINY N5.4, its decimals
// set in the file as another program may write them: no integer position.
class apiNumbers : public TempDirTest {
protected:
    void SetUp() override {
        const std::string name = path("n");
        dBASE3* made = DBCREAT(name.c_str(), TextList{"AMT", "N8.2", "SMALL", "N3", "WHOLE", "N10", "FINE",
                                                      "N20.18", "TINY", "N5.3"},
                               nullptr);
        ASSERT_NE(made, nullptr);
        DBCLOSE(made);
        std::vector<uint8_t> bytes = read_file(name + ".DBF");
        bytes.at(32 + 4 * 32 + 17) = 4;  // TINY's decimal count
        write_file(name + ".DBF", bytes);
        db = DBSOPEN(name.c_str(), nullptr, DB_READWRITE);
        ASSERT_NE(db, nullptr);
    }
    void TearDown() override { DBCLOSE(db); }
    dBASE3* db = nullptr;
};

// A number whose integer part (a minus sign included) has no room in the
// field is refused, the record unchanged; one that fits is stored as it
// always was: rounded to 10 significant digits, decimals cut, blanks before.
TEST_F(apiNumbers, ANumberIsStoredWholeOrRefused) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* field;
        double num;
        const char* text;    // the same value as DBSETDATA takes it; null: none
        const char* stored;  // null: refused with -27
    } cases[] = {
        {"AMT", 99999.99, "99999.99", "99999.99"},  // every integer position used
        {"AMT", 100000, "100000", nullptr},         // one digit too many
        {"AMT", 123456789, "123456789", nullptr},   // stored once as 56789.00
        {"AMT", -9999.99, "-9999.99", "-9999.99"},  // the sign in the fifth position
        {"AMT", -10000, "-10000", nullptr},
        {"AMT", -0.5, "-0.5", "-0000.50"},
        {"AMT", 1e300, "1e300", nullptr},  // stored once as 0.00
        {"AMT", -1e300, "-1e300", nullptr},
        {"AMT", inf, "1e999", nullptr},
        {"AMT", -inf, "-1e999", nullptr},
        {"AMT", std::nan(""), nullptr, nullptr},
        {"AMT", 0.005, "0.005", "    0.00"},            // decimals are cut
        {"AMT", 99999.995, "99999.995", "99999.99"},    // cut, so no carry into a sixth digit
        {"AMT", 99999.99999999, "99999.99999999", nullptr},  // 10 digits round it to 100000
        {"SMALL", 999, "999", "999"},
        {"SMALL", 999.9, "999.9", "999"},
        {"SMALL", 1000, "1000", nullptr},
        {"SMALL", -99, "-99", "-99"},
        {"SMALL", -100, "-100", nullptr},
        {"WHOLE", 9999999999, "9999999999", "9999999999"},
        {"WHOLE", 9999999999.7, "9999999999.7", nullptr},  // rounds to 11 digits
        {"FINE", 9.5, "9.5", "9.500000000000000000"},
        {"FINE", 10, "10", nullptr},
        {"FINE", -0.25, "-0.25", "-.250000000000000000"},
        {"FINE", -1, "-1", nullptr},
        {"TINY", 0.1234, ".1234", ".1234"},
        {"TINY", 1, "1", nullptr},
        {"TINY", -0.1, "-0.1", nullptr},  // the sign has no position either
    };
    std::string rec = blank_record(db);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- " + (c.text ? c.text : "NaN"));
        for (bool as_text : {false, true}) {
            if (as_text && !c.text) continue;
            ASSERT_EQ(DBSETNUMDATA(db, rec.data(), c.field, 0.0), 0);
            const std::string before = rec;
            int16_t rc = as_text ? DBSETDATA(db, rec.data(), c.field, c.text)
                                 : DBSETNUMDATA(db, rec.data(), c.field, c.num);
            if (!c.stored) {
                EXPECT_EQ(rc, DB_ERR_VALUE) << (as_text ? "DBSETDATA" : "DBSETNUMDATA");
                EXPECT_STREQ(__err_func, as_text ? "FSETDATA" : "FSETNUM");
                EXPECT_EQ(rec, before);
            } else {
                EXPECT_EQ(rc, 0) << (as_text ? "DBSETDATA" : "DBSETNUMDATA");
                EXPECT_EQ(field(db, rec, c.field), c.stored);
            }
        }
    }
}

}  // namespace
}  // namespace tabulo::test
