// Records in hand decoded (DBRDECODE): the bytes of each record of the real
// tables of every version give the values DBRREAD() gives for it; a record
// found through an index of a handle gives the values of its number; and
// the refusals of a length that is not the record's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "read_shown.h"
#include "real_files.h"
#include "tabulo/tabulo.h"
#include "tempdir.h"

namespace tabulo::test {
namespace {

// Code, flag and values in one string, so a single comparison covers all three and a failure
// prints both sides in full.
std::string shown(int16_t rc, char flag, const std::vector<TABULO_VALUE>& v) {
    return std::to_string(rc) + "/" + show_record(flag, v.data(), v.size());
}

TEST(Decode, RecordBytesOfEveryVersionGiveTheValuesOfTheirRead) {
    REQUIRE_REAL_FILES();
    for (const char* name : kRealTablesOfEveryVersion) {
        SCOPED_TRACE(name);
        int16_t code = 0;
        TABULO_TABLE* t = open_real(name, &code);
        ASSERT_TRUE(t) << code << " " << DBRPROBLEM();
        TABULO_TABLE_INFO info = info_of(t);
        std::FILE* f = std::fopen(real_path(name).c_str(), "rb");
        ASSERT_TRUE(f);
        std::vector<char> rec(static_cast<size_t>(info.record_length));
        std::vector<TABULO_VALUE> read(static_cast<size_t>(info.columns)), decoded(read.size());
        for (int32_t n = 1; n <= info.records_in_file; ++n) {
            char flag = 0, dflag = 0;
            int16_t rc = DBRREAD(t, n, read.data(), info.columns, &flag);
            // Turned into text before DBRDECODE runs on the same reader, so the comparison does
            // not depend on the texts of read outliving that call.
            std::string want = shown(rc, flag, read);
            // Record numbers start at 1: with a header of 100 bytes and records of 20, record 3
            // starts at 100 + 2 * 20 = 140.
            std::fseek(f, info.header_length + static_cast<long>(n - 1) * info.record_length, SEEK_SET);
            ASSERT_EQ(std::fread(rec.data(), 1, rec.size(), f), rec.size());
            int16_t drc = DBRDECODE(t, rec.data(), info.record_length, decoded.data(), info.columns, &dflag);
            std::memset(rec.data(), '#', rec.size());  // the values do not point into the record given
            ASSERT_EQ(shown(drc, dflag, decoded), want) << "record " << n;
        }
        std::fclose(f);
        DBRCLOSE(t);
    }
}

class DecodeFound : public TempDirTest {};

TEST_F(DecodeFound, ARecordFoundThroughAnIndexIsDecodedAsItsNumberReads) {
    std::string p = path("PEOPLE");
    // Pairs of name and type, ended by a null pointer; their order is the order of the decoded
    // values, so NOTE is decoded[3].
    const char* fields[] = {"ID", "C6", "SCORE", "N8.2", "BORN", "D", "NOTE", "M", nullptr};
    const char* keys[] = {"BYID", "ID", "C6U", nullptr};
    dBASE3* db = DBCREAT(p.c_str(), fields, keys);
    ASSERT_TRUE(db);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    for (int i = 1; i <= 30; ++i) {
        // The buffer is reused, so it is blanked for each record: an even one sets no NOTE and
        // would otherwise keep what the record before it stored there.
        std::memset(rec.data(), ' ', rec.size());
        std::string id = "P" + std::to_string(1000 + i);
        DBSETDATA(db, rec.data(), "ID", id.c_str());
        // to_string() writes six decimals, "3.250000" for record 1. SCORE is compared only between
        // the two ways of reading, not with this number.
        DBSETDATA(db, rec.data(), "SCORE", std::to_string(i * 3.25).c_str());
        DBSETDATA(db, rec.data(), "BORN", "19990102");
        if (i % 2) DBSETDATA(db, rec.data(), "NOTE", ("a memo of " + id).c_str());
        ASSERT_EQ(DBWRITE(db, rec.data()), 0);
    }
    // After the loop rec holds record 30, so record 7 is read into it before DBDELETE gets the
    // buffer.
    ASSERT_EQ(DBREADREC(db, 7, rec.data()), 0);
    ASSERT_EQ(DBDELETE(db, rec.data()), 0);
    int16_t code = 0;
    TABULO_TABLE* t = DBRATTACH(db, p.c_str(), &code);
    ASSERT_TRUE(t) << code;
    std::vector<TABULO_VALUE> read(4), decoded(4);
    // The first record, the deleted one (odd, so with a memo), an even one without a memo, and the
    // last.
    for (int i : {1, 7, 12, 30}) {
        SCOPED_TRACE(i);
        char key[TABULO_KEY_MAX] = {};
        std::snprintf(key, sizeof key, "P%d", 1000 + i);
        int16_t found = DBREADIDX(db, "BYID", key, rec.data());
        // A deleted record is still found through the index: -4 reports the deletion, and rec is
        // filled all the same, as the decoding below relies on.
        ASSERT_EQ(found, i == 7 ? -4 : 0);
        ASSERT_EQ(db->rec_no, i);
        int16_t drc = DBRDECODE(t, rec.data(), DBRECLEN(db), decoded.data(), 4, nullptr);
        // No flag is asked for in either call, so both strings get a fixed blank; the deletion of
        // record 7 shows in the code, "-4/" against "0/". The string is built before DBRREAD uses
        // the same reader.
        std::string got = shown(drc, ' ', decoded);
        int16_t rc = DBRREAD(t, i, read.data(), 4, nullptr);
        EXPECT_EQ(got, shown(rc, ' ', read));
        EXPECT_EQ(drc, i == 7 ? -4 : 0);
        // The memo's text lies outside the record's bytes, so decoding has to fetch it: record 7
        // gives "a memo of P1007", record 12 an empty text.
        EXPECT_EQ(std::string(decoded[3].text, static_cast<size_t>(decoded[3].length)), i % 2 ? "a memo of P" + std::to_string(1000 + i) : "");
    }
    // Fewer values than fields: the first ones; the room past them untouched.
    TABULO_VALUE two[3];
    // A marker in the element just past the two asked for; a decoder that filled all four fields
    // would overwrite it.
    two[2].integer = 77;
    ASSERT_EQ(DBREADREC(db, 2, rec.data()), 0);
    EXPECT_EQ(DBRDECODE(t, rec.data(), DBRECLEN(db), two, 2, nullptr), 0);
    EXPECT_EQ(std::string(two[0].text, static_cast<size_t>(two[0].length)), "P1002");
    EXPECT_EQ(two[2].integer, 77);
    // Refusals.
    EXPECT_EQ(DBRDECODE(t, rec.data(), DBRECLEN(db) - 1, decoded.data(), 4, nullptr), -27);
    // The length has to match exactly: a byte too many is refused as a byte too few is, and a
    // negative count of values gives the same -27.
    EXPECT_EQ(DBRDECODE(t, rec.data(), DBRECLEN(db) + 1, decoded.data(), 4, nullptr), -27);
    EXPECT_EQ(DBRDECODE(t, rec.data(), DBRECLEN(db), decoded.data(), -1, nullptr), -27);
    // A null record, table or value array gives -25, apart from the -27 of a wrong number.
    EXPECT_EQ(DBRDECODE(t, nullptr, DBRECLEN(db), decoded.data(), 4, nullptr), -25);
    EXPECT_EQ(DBRDECODE(nullptr, rec.data(), DBRECLEN(db), decoded.data(), 4, nullptr), -25);
    EXPECT_EQ(DBRDECODE(t, rec.data(), DBRECLEN(db), nullptr, 4, nullptr), -25);
    // The reader works over the files of db, so it is closed before the handle.
    DBRCLOSE(t);
    DBCLOSE(db);
}

}  // namespace
}  // namespace tabulo::test
