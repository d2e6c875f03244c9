// DBREADSTEPS: many steps through the current index in one call give the
// records DBREADNEXT and DBREADPRIOR give one at a time, deleted ones
// passed over, their bytes as DBREADREC reads them, and the end where the
// one-at-a-time walk meets it; the arguments it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_support.h"

namespace tabulo::test {
namespace {

class apiReadSteps : public TempDirTest {};

struct Stepped {
    std::vector<int32_t> recs;
    std::vector<std::string> bytes;
    int16_t end = 0;
    int calls = 0;
};

// From the first (or last) entry, count steps a call to the end.
Stepped steps_of(dBASE3* db, const char* tag, bool backward, int32_t count) {
    Stepped s;
    std::string rec = blank_record(db);
    int16_t rc = backward ? DBREADLAST(db, tag, rec.data()) : DBREADFIRST(db, tag, rec.data());
    if (rc == 0) s.recs.push_back(db->rec_no);
    size_t length = rec.size();
    std::vector<int32_t> numbers(static_cast<size_t>(count));
    std::string records(static_cast<size_t>(count) * length, '\0');
    while (rc == 0 || rc == DB_ERR_DELETED) {
        int16_t end = 99;
        int32_t k = DBREADSTEPS(db, backward, count, numbers.data(), records.data(), &end);
        ++s.calls;
        EXPECT_GE(k, 0);
        for (int32_t i = 0; i < k; ++i) {
            s.recs.push_back(numbers[static_cast<size_t>(i)]);
            s.bytes.push_back(records.substr(static_cast<size_t>(i) * length, length));
        }
        EXPECT_EQ(end == 0, k == count);
        if (k > 0) {
            EXPECT_EQ(db->rec_no, numbers[static_cast<size_t>(k - 1)]) << "the handle is not on the last record";
        }
        rc = end;
    }
    s.end = rc;
    return s;
}

TEST_F(apiReadSteps, ManyStepsACallWalkAsOneStepACallDoes) {
    dBASE3* db =
        DBCREAT(path("S").c_str(), TextList{"NAME", "C6", "N", "N4"}, TextList{"BYNAME", "NAME", "C6", nullptr});
    ASSERT_NE(db, nullptr);
    for (int i = 0; i < 40; ++i) {
        std::string name = "K" + std::to_string((i * 7) % 40);
        std::string rec = make_record(db, {{"NAME", name.c_str()}, {"N", std::to_string(i).c_str()}});
        ASSERT_EQ(DBWRITE(db, rec.data()), 0);
    }
    for (int32_t n : {3, 17, 40}) {  // deleted: the first, one inside, the last by key
        std::string rec = blank_record(db);
        ASSERT_EQ(DBREADREC(db, n, rec.data()), 0);
        ASSERT_EQ(DBDELETE(db, rec.data()), 0);
    }
    Walk forward = walk_forward(db, "BYNAME"), backward = walk_backward(db, "BYNAME");
    for (int32_t count : {1, 3, 36, 100}) {
        SCOPED_TRACE(count);
        Stepped f = steps_of(db, "BYNAME", false, count);
        EXPECT_EQ(f.recs, forward.recs);
        EXPECT_EQ(f.end, forward.end);
        EXPECT_EQ(f.calls, static_cast<int>((forward.recs.size() - 1) / static_cast<size_t>(count)) + 1);
        for (size_t i = 0; i < f.bytes.size(); ++i) {
            std::string rec = blank_record(db);
            ASSERT_EQ(DBREADREC(db, f.recs[i + 1], rec.data()), 0);
            EXPECT_EQ(f.bytes[i], rec);
        }
        Stepped b = steps_of(db, "BYNAME", true, count);
        EXPECT_EQ(b.recs, backward.recs);
        EXPECT_EQ(b.end, backward.end);
    }
    DBCLOSE(db);
}

TEST_F(apiReadSteps, ArgumentsAndAHandleWithoutACurrentIndex) {
    dBASE3* db = DBCREAT(path("A").c_str(), TextList{"NAME", "C6"}, TextList{"BYNAME", "NAME", "C6", nullptr});
    ASSERT_NE(db, nullptr);
    std::string rec = make_record(db, {{"NAME", "A"}});
    ASSERT_EQ(DBWRITE(db, rec.data()), 0);
    int32_t numbers[2];
    char records[64];
    int16_t end = 0;
    EXPECT_EQ(DBREADSTEPS(db, 0, 2, numbers, records, &end), DB_ERR_NODESC);  // no index read through yet
    EXPECT_EQ(end, DB_ERR_NODESC);
    ASSERT_EQ(DBREADFIRST(db, "BYNAME", rec.data()), 0);
    EXPECT_EQ(DBREADSTEPS(db, 0, 2, numbers, records, &end), 0);  // the one record was the last
    EXPECT_EQ(end, DB_ERR_EOF);
    EXPECT_EQ(DBREADSTEPS(db, 0, 0, nullptr, nullptr, &end), 0);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(DBREADSTEPS(db, 0, -1, numbers, records, &end), DB_ERR_VALUE);
    EXPECT_EQ(DBREADSTEPS(db, 0, 1, nullptr, records, nullptr), DB_ERR_NODESC);
    EXPECT_EQ(DBREADSTEPS(nullptr, 0, 1, numbers, records, nullptr), DB_ERR_NODESC);
    DBCLOSE(db);
}

}  // namespace
}  // namespace tabulo::test
