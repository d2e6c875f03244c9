// DBTABLEHEAD: a table file's header as stored, of every version the reader
// knows and of damaged files the open refuses: where the field list ends,
// the bytes a version keeps after it, the update date by one year rule,
// the version told from a file that is no table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api_support.h"
#include "host/fault_host.h"
#include "real_files.h"

namespace tabulo::test {
namespace {

namespace fs = std::filesystem;
using host::Call;
using host::FaultHost;
using host::FaultPlan;

class apiTableHead : public TempDirTest {
protected:
    // PEOPLE: NAME C8, AGE N3, NOTE M (version 0x83), one record.
    std::string make() {
        std::string t = path("PEOPLE.DBF");
        dBASE3* db = DBCREAT(t.c_str(), TextList{"NAME", "C8", "AGE", "N3", "NOTE", "M", nullptr}, nullptr);
        EXPECT_NE(db, nullptr);
        std::string rec = make_record(db, {{"NAME", "ann"}, {"AGE", "30"}});
        EXPECT_EQ(DBWRITE(db, rec.data()), 0);
        DBCLOSE(db);
        return t;
    }
    DB_TABLE_HEAD head(const std::string& file) {
        DB_TABLE_HEAD h;
        std::memset(&h, 0x5A, sizeof h);
        EXPECT_EQ(DBTABLEHEAD(file.c_str(), &h), 0);
        return h;
    }
};

TEST_F(apiTableHead, ATableOfTheHandlesListsItsFieldsWhereTheHeaderLengthSays) {
    std::string t = make();
    DB_TABLE_HEAD h = head(path("PEOPLE"));  // the extension added as the opens add it
    EXPECT_STREQ(h.version_name, "dBASE III");
    EXPECT_EQ(h.version, DB_VERSION_MEMO);
    EXPECT_EQ(h.family, 1);
    EXPECT_EQ(h.short_file, 0);
    EXPECT_EQ(h.fields, 3);
    EXPECT_EQ(h.fields_at, 32);
    EXPECT_EQ(h.descriptor, 32);
    EXPECT_EQ(h.list_end, 32 + 3 * 32 + 1);
    EXPECT_EQ(h.backlink, 0);
    EXPECT_EQ(h.file_size, static_cast<int64_t>(fs::file_size(t)));
    dBASE3* db = DBSOPEN(t.c_str(), nullptr, DB_READ);
    ASSERT_NE(db, nullptr);
    DB_TABLE_FACTS f{};
    ASSERT_EQ(DBTABLEFACTS(db, &f), 0);
    DBCLOSE(db);
    EXPECT_EQ(f.header_length, h.list_end);
    EXPECT_EQ(std::memcmp(f.update, h.update, 3), 0);
    EXPECT_EQ(h.date, f.update[1] ? 1 : 0);
}

// Bytes poked into a table of the handles, each a way a header is damaged
// or no table's; what the header then says.
TEST_F(apiTableHead, DamagedHeadersAreDescribedNeverRefused) {
    std::string text;
    while (text.size() < 64) text += "hello, world\n";
    const std::vector<uint8_t> kText(text.begin(), text.begin() + 64);
    const struct {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
        size_t cut;  // the file cut to this length first; 0 kept
        int16_t fields;
        const char* name;
        uint8_t family;
        uint8_t short_file;
    } cases[] = {
        {"the terminator a printable byte", 128, {'X'}, 0, -1, "dBASE III", 1, 0},
        {"the terminator a zero byte", 128, {0}, 0, -1, "dBASE III", 1, 0},
        {"a name beginning with a blank", 64, {' '}, 0, -1, "dBASE III", 1, 0},
        {"a name beginning with a control byte", 96, {0x7F}, 0, -1, "dBASE III", 1, 0},
        {"a name in a code page's letters", 32, {0xC9}, 0, 3, "dBASE III", 1, 0},
        {"header and record lengths of zero", 8, {0, 0, 0, 0}, 0, 3, "dBASE III", 1, 0},
        {"a header length past the file", 8, {0xFF, 0xFF}, 0, 3, "dBASE III", 1, 0},
        {"cut inside the field list", 0, {}, 100, -1, "dBASE III", 1, 0},
        {"cut inside the fixed header", 0, {}, 31, -1, "", 1, 1},
        {"a version of the family no module reads", 0, {0x05}, 0, 3, "", 1, 0},
        {"Visual FoxPro's version byte", 0, {0x30}, 0, 3, "Visual FoxPro", 1, 0},
        {"a text", 0, kText, 64, -1, "", 0, 0},
        {"a first byte of no version before a field list", 0, {'?'}, 0, 3, "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string t = make();
        std::vector<uint8_t> b = read_file(t);
        if (c.cut) b.resize(c.cut);
        std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(c.at));
        write_file(t, b);
        DB_TABLE_HEAD h = head(t);
        EXPECT_EQ(h.fields, c.fields);
        EXPECT_EQ(h.list_end, c.fields < 0 ? -1 : 33 + 32 * c.fields);
        EXPECT_STREQ(h.version_name, c.name);
        EXPECT_EQ(h.family, c.family);
        EXPECT_EQ(h.short_file, c.short_file);
        EXPECT_EQ(h.file_size, static_cast<int64_t>(b.size()));
        EXPECT_EQ(h.version, b[0]);
        EXPECT_EQ(h.backlink, b[0] == 0x30 ? 263 : 0);
    }
}

// The update date's bytes 1-3: years after 1900, a byte below 80 after
// 1999; the reader's DBRINFO reads the same year of the same bytes.
TEST_F(apiTableHead, TheUpdateDateIsDecodedByOneRule) {
    const struct {
        uint8_t yy, mm, dd;
        int16_t date, year;
    } cases[] = {
        {5, 7, 13, 1, 2005},   {79, 12, 31, 1, 2079}, {80, 1, 1, 1, 1980},  {126, 2, 28, 1, 2026},
        {124, 2, 29, 1, 2024}, {123, 2, 29, -1, 0},   {88, 14, 37, -1, 0},  {100, 2, 29, 1, 2000},
        {101, 4, 31, -1, 0},   {0, 0, 0, 0, 0},       {126, 0, 0, -1, 0},   {0, 1, 1, 1, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.yy) + " " + std::to_string(c.mm) + " " + std::to_string(c.dd));
        std::string t = make();
        std::vector<uint8_t> b = read_file(t);
        b[1] = c.yy, b[2] = c.mm, b[3] = c.dd;
        write_file(t, b);
        DB_TABLE_HEAD h = head(t);
        EXPECT_EQ(h.update[0], c.yy);
        EXPECT_EQ(h.update[1], c.mm);
        EXPECT_EQ(h.update[2], c.dd);
        EXPECT_EQ(h.date, c.date);
        if (c.date == 1) {
            EXPECT_EQ(h.year, c.year);
            EXPECT_EQ(h.month, c.mm);
            EXPECT_EQ(h.day, c.dd);
        }
        if (c.date == 0) {
            EXPECT_EQ(h.year, 0);
        }
        TABULO_TABLE* r = DBROPEN(t.c_str(), nullptr);
        ASSERT_NE(r, nullptr);
        TABULO_TABLE_INFO info{};
        DBRINFO(r, &info);
        DBRCLOSE(r);
        if (c.date == 1) {
            EXPECT_EQ(info.year, c.year);
        }
    }
}

// The real files of other programs: each version's layout, its field list
// ending where the reader's fields and the header length say.
TEST_F(apiTableHead, RealTablesOfEveryVersion) {
    REQUIRE_REAL_FILES();
    const struct {
        const char* file;
        const char* name;
        int32_t fields_at, descriptor, backlink;
    } cases[] = {
        {"dbase_03.dbf", "dBASE III", 32, 32, 0},      {"dbase_83.dbf", "dBASE III", 32, 32, 0},
        {"dbase_8b.dbf", "dBASE IV", 32, 32, 0},       {"dbase_30.dbf", "Visual FoxPro", 32, 32, 263},
        {"dbase_31.dbf", "Visual FoxPro", 32, 32, 263}, {"dbase_f5.dbf", "FoxPro 2", 32, 32, 0},
        {"dbase_8c.dbf", "dBASE 7", 68, 48, 0},        {"dbase_02.dbf", "dBASE II", 8, 16, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string file = std::string(fixtures_real()) + "/" + c.file;
        DB_TABLE_HEAD h = head(file);
        EXPECT_STREQ(h.version_name, c.name);
        EXPECT_EQ(h.fields_at, c.fields_at);
        EXPECT_EQ(h.descriptor, c.descriptor);
        EXPECT_EQ(h.backlink, c.backlink);
        TABULO_TABLE* r = DBROPEN(file.c_str(), nullptr);
        ASSERT_NE(r, nullptr);
        TABULO_TABLE_INFO info{};
        DBRINFO(r, &info);
        DBRCLOSE(r);
        EXPECT_EQ(h.fields, info.columns);
        EXPECT_EQ(h.list_end, c.fields_at + info.columns * c.descriptor + 1);
        // Records begin after the list and what the version keeps there
        // (dBASE 7's field properties and dBASE II's room for 32 fields come after it).
        if (c.fields_at == 32) {
            EXPECT_EQ(info.header_length, h.list_end + h.backlink);
        }
        EXPECT_LE(h.list_end + h.backlink, info.header_length);
        EXPECT_EQ(h.year, info.year);
        EXPECT_EQ(h.month, info.month);
        EXPECT_EQ(h.day, info.day);
    }
}

TEST_F(apiTableHead, RefusalsAndAFailedRead) {
    DB_TABLE_HEAD h;
    EXPECT_EQ(DBTABLEHEAD(nullptr, &h), DB_ERR_NODESC);
    EXPECT_EQ(DBTABLEHEAD(path("PEOPLE").c_str(), nullptr), DB_ERR_NODESC);
    EXPECT_EQ(DBTABLEHEAD(path("NOSUCH").c_str(), &h), DB_ERR_DBF);
    EXPECT_EQ(DBTABLEHEAD(path("PEOPLE.DBFX").c_str(), &h), DB_ERR_NAME);
    std::string t = make();
    {
        FaultHost::Scope faults;
        FaultHost::plan(FaultPlan{host::bit(Call::read), 1});
        EXPECT_EQ(DBTABLEHEAD(t.c_str(), &h), DB_ERR_IO);
        EXPECT_TRUE(FaultHost::injected());
    }
    // An empty file is read, and said to be shorter than any header.
    write_file(t, {});
    h = head(t);
    EXPECT_EQ(h.file_size, 0);
    EXPECT_EQ(h.short_file, 1);
    EXPECT_EQ(h.fields, -1);
    EXPECT_EQ(h.date, 0);
}

}  // namespace
}  // namespace tabulo::test
