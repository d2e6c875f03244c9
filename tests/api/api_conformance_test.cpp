// Points of the flat functions that the other suites leave open: where an
// index list of more than seven entries is refused (after the table and the
// seven indexes before it, so their own failures come first).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api_support.h"
#include "host/fault_host.h"

namespace tabulo::test {
namespace {

namespace fs = std::filesystem;
using host::Call;
using host::FaultHost;
using host::FaultPlan;

class apiConformance : public TempDirTest {};

// An index list of eight entries on NAME; `bad_second` gives the second
// entry a key type no index takes.
std::vector<const char*> eight_entries(bool bad_second) {
    static const char* const tags[] = {"I1", "I2", "I3", "I4", "I5", "I6", "I7", "I8"};
    std::vector<const char*> list;
    for (const char* t : tags) list.insert(list.end(), {t, "NAME", "C10"});
    if (bad_second) list[5] = "X1";
    list.push_back(nullptr);
    return list;
}

TEST_F(apiConformance, AnEighthEntryIsRefusedOnlyWhenItIsReached) {
    TextList fields{"NAME", "C10"};
    // A table with the indexes I1 and I2 only.
    dBASE3* db = DBCREAT(path("t").c_str(), fields, TextList{"I1", "NAME", "C10", "I2", "NAME", "C10"});
    ASSERT_NE(db, nullptr);
    DBCLOSE(db);

    struct Case {
        const char* what;
        bool create;
        std::string table;
        bool bad_second;
        int16_t code;
        const char* module;  // recorded module, or null when the location stays
    } cases[] = {
        {"open: no table", false, path("absent"), false, DB_ERR_DBF, nullptr},
        {"open: third index missing", false, path("t"), false, DB_ERR_NDX, nullptr},
        {"create: eight good entries", true, path("c"), false, DB_ERR_TOOMANY, nullptr},
        {"create: second entry refused", true, path("d"), true, DB_ERR_DEFINITION, "NCREAT"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> list = eight_entries(c.bad_second);
        std::strcpy(__err_func, "BEFORE");
        CountingHost::Scope counting;
        dBASE3* got = c.create ? DBCREAT(c.table.c_str(), fields, list.data())
                               : DBSOPEN(c.table.c_str(), list.data(), DB_READWRITE);
        EXPECT_EQ(got, nullptr) << c.what;
        EXPECT_EQ(DBERRORNO(), c.code) << c.what;
        if (c.module) {
            EXPECT_STREQ(__err_func, c.module) << c.what;
        } else if (c.code == DB_ERR_TOOMANY) {
            EXPECT_STREQ(__err_func, "BEFORE") << c.what;
        }
        EXPECT_EQ(CountingHost::files, 0) << c.what;
        EXPECT_EQ(CountingHost::blocks, 0) << c.what;
    }
    // The refused creation of eight entries made the table and the seven
    // index files before the eighth; they stay on disk, complete.
    EXPECT_TRUE(fs::exists(path("c.DBF")));
    for (const char* f : {"I1.NDX", "I3.NDX", "I7.NDX"}) {
        std::error_code ec;
        EXPECT_EQ(fs::file_size(path(f), ec), 1024u) << f;
    }
    EXPECT_FALSE(fs::exists(path("I8.NDX")));
    db = DBSOPEN(path("c").c_str(), TextList::tags({"I7"}), DB_READWRITE);
    EXPECT_NE(db, nullptr);
    DBCLOSE(db);
}

}  // namespace
}  // namespace tabulo::test
