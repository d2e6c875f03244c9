// A real full disk: a small tmpfs (mounted here when the test may mount one)
// filled up to a few pages, then appended to until a write fails. Every
// record whose DBWRITE answered 0 must afterwards be found through every
// index by its key, and once room is made the table takes appends again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "consistency.h"
#include "small_disk.h"
#include "tempdir.h"

namespace tabulo {
namespace {

const char* const kFields[] = {"ID", "C6", "NAME", "C60", "NOTES", "M", nullptr};
const char* const kIndexes[] = {"IDS", "ID", "C6U", "NAMES", "NAME", "C60", nullptr, nullptr, nullptr};

using test::SmallDisk;

void put(dBASE3* db, std::vector<char>& rec, int i) {
    std::fill(rec.begin(), rec.end(), ' ');
    char id[16];
    std::snprintf(id, sizeof id, "K%05d", i);
    DBSETDATA(db, rec.data(), "ID", id);
    // Long names that sort apart from the IDs: splits land all over the tree.
    DBSETDATA(db, rec.data(), "NAME", (std::string(40, 'a' + (i * 7) % 26) + std::to_string(i)).c_str());
}

// Fills the disk but for about `room` bytes.
void fill(const SmallDisk& disk, size_t room) {
    std::ofstream filler(disk.path("FILLER"), std::ios::binary);
    const std::vector<char> page(4096, 'x');
    while (filler.write(page.data(), static_cast<std::streamsize>(page.size())) && filler.flush()) {}
    filler.close();
    auto size = std::filesystem::file_size(disk.path("FILLER"));
    std::filesystem::resize_file(disk.path("FILLER"), size > room ? size - room : 0);
}

// Every record of the table found through every index by its key.
void expect_all_found(const std::string& table, int32_t records) {
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_READ);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    EXPECT_EQ(db->dbf->h.number_of_record, records);
    for (int k = 0; k < db->key_su; ++k) {
        NDX* ndx = db->ip[k].ndx;
        EXPECT_TRUE(test::index_sound(ndx, records));
        std::vector<test::Entry> expected = test::expected_entries(db->dbf, ndx);
        EXPECT_EQ(static_cast<int32_t>(expected.size()), records);
        EXPECT_EQ(test::by_key_and_record(test::index_entries(ndx)), expected);
        EXPECT_TRUE(test::every_key_found(ndx, expected)) << db->ip[k].name;
    }
    DBCLOSE(db);
}

TEST(FullDisk, EveryRecordReportedWrittenIsFoundThroughEveryIndex) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; run as root to test a full disk";
    int failures_seen = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("room of " + std::to_string(round * 4) + " KiB");
        SmallDisk disk(256);
        if (!disk.mounted()) GTEST_SKIP() << "this machine refuses to mount a tmpfs; no full-disk test";
        const std::string table = disk.path("T");
        dBASE3* db = DBCREAT(table.c_str(), kFields, kIndexes);
        ASSERT_NE(db, nullptr) << DBERRORNO();
        std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
        fill(disk, static_cast<size_t>(round) * 4096);
        int32_t written = 0;
        int16_t code = 0;
        for (int i = 0; i < 5000 && code == 0; ++i) {
            put(db, rec, i);
            if (i % 5 == 0) DBSETDATA(db, rec.data(), "NOTES", std::string(600, 'm').c_str());
            code = DBWRITE(db, rec.data());
            if (code == 0) ++written;
        }
        EXPECT_LT(code, 0) << "the disk never filled";
        if (code < 0) ++failures_seen;
        // Closing only overwrites pages the files already have.
        DBCLOSE(db);
        expect_all_found(table, written);

        // With room again, the same table takes appends.
        std::filesystem::remove(disk.path("FILLER"));
        db = DBSOPEN(table.c_str(), kIndexes, DB_READWRITE);
        ASSERT_NE(db, nullptr) << DBERRORNO();
        for (int i = 5000; i < 5040; ++i) {
            put(db, rec, i);
            ASSERT_EQ(DBWRITE(db, rec.data()), 0);
        }
        DBCLOSE(db);
        expect_all_found(table, written + 40);
        if (HasFailure()) break;
    }
    EXPECT_GT(failures_seen, 0);
}

}  // namespace
}  // namespace tabulo
