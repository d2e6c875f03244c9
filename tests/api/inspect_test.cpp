// The index inspection (DBNDXINSPECT): the header of a good index and of
// one left open, the checker's problems in numbers and words for damaged
// trees (counts and child blocks beyond the file, record numbers beyond the
// bound), headers cut short, and the arguments it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "api_support.h"

namespace tabulo::test {
namespace {

class apiInspect : public TempDirTest {
protected:
    // PEOPLE with `rows` records and the index BYNAME (C10) over them.
    std::string make(int rows) {
        dBASE3* db = DBCREAT(path("PEOPLE").c_str(), TextList{"NAME", "C10", nullptr},
                             TextList{"BYNAME", "NAME", "C10", nullptr});
        EXPECT_NE(db, nullptr);
        for (int i = 0; i < rows; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "N%05d", (i * 7919) % 100000);
            std::string rec = make_record(db, {{"NAME", name}});
            EXPECT_EQ(DBWRITE(db, rec.data()), 0);
        }
        DBCLOSE(db);
        return path("BYNAME.NDX");
    }
    // Overwrites 4 bytes of the file at offset with a little-endian value.
    static void poke32(const std::string& file, long offset, int32_t value) {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(offset);
        unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
        f.write(reinterpret_cast<const char*>(b), 4);
    }
    static void poke8(const std::string& file, long offset, uint8_t value) {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(offset);
        f.put(static_cast<char>(value));
    }
    std::unique_ptr<DB_NDX_REPORT> report = std::make_unique<DB_NDX_REPORT>();
};

TEST_F(apiInspect, GoodIndexAtEachDepth) {
    std::string file = make(20);
    for (int16_t what : {DB_INSPECT_HEADER, DB_INSPECT_OPEN, DB_INSPECT_WALK}) {
        SCOPED_TRACE(what);
        ASSERT_EQ(DBNDXINSPECT(file.c_str(), what, 0, report.get()), 0);
        EXPECT_EQ(report->header.key_length, 10);
        EXPECT_STREQ(report->header.expression, "NAME");
        EXPECT_EQ(report->left_open, 0);
        EXPECT_EQ(report->walked, what == DB_INSPECT_WALK ? 1 : 0);
        EXPECT_EQ(report->entries, what == DB_INSPECT_WALK ? 20 : 0);
        EXPECT_EQ(report->problems, 0);
    }
    // Without its extension, as the other calls take an index's name.
    std::string bare = file.substr(0, file.size() - 4);
    EXPECT_EQ(DBNDXINSPECT(bare.c_str(), DB_INSPECT_WALK, 20, report.get()), 0);
    EXPECT_EQ(report->entries, 20);
    EXPECT_GE(report->depth, 1);
}

TEST_F(apiInspect, RefusedArguments) {
    std::string file = make(3), none = path("NONE.NDX");
    struct Case {
        const char* name;
        const char* index;
        int16_t what;
        int32_t max_record;
        bool out;
        int16_t code;
    } cases[] = {
        {"null name", nullptr, DB_INSPECT_HEADER, 0, true, DB_ERR_NODESC},
        {"null report", file.c_str(), DB_INSPECT_HEADER, 0, false, DB_ERR_NODESC},
        {"depth below", file.c_str(), -1, 0, true, DB_ERR_VALUE},
        {"depth above", file.c_str(), DB_INSPECT_WALK + 1, 0, true, DB_ERR_VALUE},
        {"negative bound", file.c_str(), DB_INSPECT_WALK, -1, true, DB_ERR_VALUE},
        {"no such file", none.c_str(), DB_INSPECT_HEADER, 0, true, DB_ERR_NDX},
        {"no such directory", "/nonexistent-dir-tabulo/NONE.NDX", DB_INSPECT_HEADER, 0, true, DB_ERR_NODIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(report.get(), 0x5A, sizeof *report);
        EXPECT_EQ(DBNDXINSPECT(c.index, c.what, c.max_record, c.out ? report.get() : nullptr), c.code);
        if (c.out) {
            EXPECT_EQ(report->walked, 0);  // zeroed, never left as it was
        }
    }
}

// A header cut short or unlike any index's is no header: nothing of it is
// given, and the open is never tried.
TEST_F(apiInspect, HeadersThatAreNone) {
    std::string file = make(3);
    struct Case {
        const char* name;
        uintmax_t keep;      // the file cut to this many bytes (0: whole)
        long offset;         // then this 32-bit field set
        int32_t value;
        int16_t code;
    } cases[] = {
        {"cut inside the header", 100, -1, 0, DB_ERR_IO},
        {"empty", 1, -1, 0, DB_ERR_IO},
        {"root past the next block", 0, 0, 1000, DB_ERR_DEFINITION},
        {"key length of zero", 0, 12, 0x00200000, DB_ERR_DEFINITION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string copy = path(std::string("H") + std::to_string(&c - cases) + ".NDX");
        test::copy_over(file, copy);
        if (c.keep) std::filesystem::resize_file(copy, c.keep);
        if (c.offset >= 0) poke32(copy, c.offset, c.value);
        for (int16_t what : {DB_INSPECT_HEADER, DB_INSPECT_WALK}) {
            EXPECT_EQ(DBNDXINSPECT(copy.c_str(), what, 0, report.get()), c.code);
            EXPECT_EQ(report->header.key_length, 0);
            EXPECT_EQ(report->walked, 0);
        }
    }
}

// Damage inside the tree: each fault found, its value named, and the walk
// bounded by the file whatever the blocks claim.
TEST_F(apiInspect, DamagedTrees) {
    std::string file = make(300);
    ASSERT_EQ(DBNDXINSPECT(file.c_str(), DB_INSPECT_HEADER, 0, report.get()), 0);
    const int32_t root = report->header.root_block, next = report->header.next_block;
    ASSERT_GT(next, 2) << "the tree has branches";
    struct Case {
        const char* name;
        long offset;
        int32_t value;
        int16_t fault;
        std::string words;
    } cases[] = {
        {"a child far past the file", root * 512L + 4, 99999, DB_NDX_RANGE, "(child block 99999)"},
        {"a negative child", root * 512L + 4, -7, DB_NDX_RANGE, "(child block -7)"},
        {"a child past the next block", root * 512L + 4, next, DB_NDX_RANGE, "(child block " + std::to_string(next) + ")"},
        {"a count past the capacity", root * 512L, 30000, DB_NDX_COUNT, "(count 30000)"},
        {"a negative count", root * 512L, -1, DB_NDX_COUNT, "(count -1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string copy = path("D.NDX");
        test::copy_over(file, copy);
        poke32(copy, c.offset, c.value);
        ASSERT_EQ(DBNDXINSPECT(copy.c_str(), DB_INSPECT_WALK, 300, report.get()), 0);
        EXPECT_EQ(report->walked, 1);
        ASSERT_GE(report->listed, 1);
        EXPECT_EQ(report->list[0].fault, c.fault);
        EXPECT_EQ(report->list[0].block, root);
        EXPECT_NE(std::strstr(report->list[0].text, c.words.c_str()), nullptr) << report->list[0].text;
        std::string where = "block " + std::to_string(root);
        EXPECT_EQ(std::string(report->list[0].text).rfind(where, 0), 0u) << report->list[0].text;
    }
    // Blocks the header counts but the file lacks: unreadable, said with the read's failure.
    std::string cut = path("C.NDX");
    test::copy_over(file, cut);
    std::filesystem::resize_file(cut, 512 * static_cast<uintmax_t>(root));  // the root itself is gone
    ASSERT_EQ(DBNDXINSPECT(cut.c_str(), DB_INSPECT_WALK, 300, report.get()), 0);
    ASSERT_GE(report->listed, 1);
    EXPECT_EQ(report->list[0].fault, DB_NDX_UNREADABLE);
    EXPECT_NE(std::strstr(report->list[0].text, "block cannot be read: "), nullptr) << report->list[0].text;
}

// Record numbers past the bound: every one counted, the first 64 listed.
TEST_F(apiInspect, RecordsPastTheBound) {
    std::string file = make(300);
    ASSERT_EQ(DBNDXINSPECT(file.c_str(), DB_INSPECT_WALK, 200, report.get()), 0);
    EXPECT_EQ(report->entries, 300);
    EXPECT_EQ(report->problems, 100);
    EXPECT_EQ(report->listed, 64);
    for (int i = 0; i < report->listed; ++i) {
        const DB_NDX_PROBLEM& p = report->list[i];
        EXPECT_EQ(p.fault, DB_NDX_RECORD);
        EXPECT_GT(p.detail, 200);
        EXPECT_NE(std::strstr(p.text, ("record number out of range (record " + std::to_string(p.detail) + ")").c_str()),
                  nullptr)
            << p.text;
    }
    // Bound 0 bounds none.
    ASSERT_EQ(DBNDXINSPECT(file.c_str(), DB_INSPECT_WALK, 0, report.get()), 0);
    EXPECT_EQ(report->problems, 0);
}

// An index a writer left open: its header read, the mark told; the open
// refuses it as the handles' opens do.
TEST_F(apiInspect, LeftOpen) {
    std::string file = make(5);
    poke8(file, 124, 0x01);
    ASSERT_EQ(DBNDXINSPECT(file.c_str(), DB_INSPECT_HEADER, 0, report.get()), 0);
    EXPECT_EQ(report->left_open, 1);
    EXPECT_EQ(report->header.key_length, 10);
    EXPECT_EQ(DBNDXINSPECT(file.c_str(), DB_INSPECT_WALK, 0, report.get()), DB_ERR_NDX);
    EXPECT_EQ(report->left_open, 1);
    EXPECT_EQ(report->walked, 0);
    EXPECT_NE(std::strstr(DBLASTERROR(), "NLEFTOPEN"), nullptr) << DBLASTERROR();
    EXPECT_EQ(DBSOPEN(path("PEOPLE").c_str(), TextList::tags({"BYNAME"}), DB_READ), nullptr);
}

}  // namespace
}  // namespace tabulo::test
