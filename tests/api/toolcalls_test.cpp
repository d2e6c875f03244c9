// The calls a checking and mending program uses beside the handles: an
// index's entries walked (DBNDXSTEP), a table's header facts as stored
// (DBTABLEFACTS), names as completed (DBFILENAME), files held in a sharing
// mode (DBHOLD), a memo file's blocks (DBMEMOINSPECT, DBMEMOCOUNTER), and
// what is written anew (DBCOPYTABLE, DBBUILDNDX, DBSETFIELD, DBRECALL).
// Each with the arguments it refuses and damaged files whose counts and
// block numbers reach past what the file holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api_support.h"

namespace tabulo::test {
namespace {

namespace fs = std::filesystem;

// Builds a small table with a memo file and an index in the test's own directory, then drives the
// calls against it and against files damaged on purpose. Tests get a fresh handle from make(), or
// close it and use reopen(), so that what they check has been through the disk. poke() overwrites
// bytes in a closed file, and entries() walks the index from one end to the other. Handles belong
// to the test that asked for them and must be closed before the files under them are changed.
class apiToolCalls : public TempDirTest {
protected:
    // PEOPLE: NAME C8, AGE N3, NOTE M, with the index BYNAME over NAME
    // (unique when asked), one record per name; record 2 is marked deleted.
    dBASE3* make(std::vector<std::string> names = {"delta", "alpha", "echo", "bravo", "charlie"}, bool unique = false) {
        // The index is created together with the table, so the writes below fill it entry by
        // entry. The list of "C8U" instead of "C8" is what makes it unique.
        dBASE3* db = DBCREAT(path("PEOPLE").c_str(), TextList{"NAME", "C8", "AGE", "N3", "NOTE", "M", nullptr},
                             TextList{"BYNAME", "NAME", unique ? "C8U" : "C8", nullptr});
        EXPECT_NE(db, nullptr);
        int age = 20;
        for (const std::string& n : names) {
            std::string rec = make_record(db, {{"NAME", n.c_str()}, {"AGE", std::to_string(age++).c_str()}});
            // The memo is set before the record is written, so the record goes out with its block
            // number in NOTE. As memos are made in record order and each fits one block, record n
            // names block n; the memo tests count on that.
            EXPECT_EQ(DBSETDATA(db, rec.data(), "NOTE", ("memo of " + n).c_str()), 0);
            EXPECT_EQ(DBWRITE(db, rec.data()), 0);
        }
        std::string rec = blank_record(db);
        // DBDELETE is given no record number, so the read before it settles which record is
        // marked. A table of one name keeps its record live.
        if (names.size() >= 2) {
            EXPECT_EQ(DBREADREC(db, 2, rec.data()), 0);
            EXPECT_EQ(DBDELETE(db, rec.data()), 0);
        }
        return db;
    }
    // Opens with BYNAME attached, unlike the bare opens with a null tag list elsewhere in these
    // tests.
    dBASE3* reopen(int16_t mode = DB_OPEN_SHARED) {
        dBASE3* db = DBSOPEN(path("PEOPLE").c_str(), TextList::tags({"BYNAME"}), mode);
        EXPECT_NE(db, nullptr);
        return db;
    }
    // Opening for both input and output keeps the rest of the file and makes no file where there
    // is none. The stream closes on return, so the bytes are written out before the next open
    // reads them.
    static void poke(const std::string& file, long offset, const std::string& bytes) {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(offset);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The record numbers of a whole walk one way, and the code that ended it.
    static std::vector<int32_t> entries(dBASE3* db, bool forward, int16_t* end) {
        std::vector<int32_t> out;
        DB_NDX_ENTRY e{};
        // The first step picks the end to start from and the loop then moves away from it. Any
        // code but 0 ends the walk, so *end is never 0, and an empty result still comes with its
        // code.
        int16_t rc = DBNDXSTEP(db, "BYNAME", forward ? DB_STEP_FIRST : DB_STEP_LAST, nullptr, &e);
        while (rc == 0) {
            out.push_back(e.rec_no);
            rc = DBNDXSTEP(db, "BYNAME", forward ? DB_STEP_NEXT : DB_STEP_PRIOR, nullptr, &e);
        }
        *end = rc;
        return out;
    }
};

// ---- DBNDXSTEP ---------------------------------------------------------------

TEST_F(apiToolCalls, StepsWalkEveryEntryDeletedOnesIncluded) {
    dBASE3* db = make();
    int16_t end = 0;
    // alpha 2 (deleted), bravo 4, charlie 5, delta 1, echo 3.
    EXPECT_EQ(entries(db, true, &end), (std::vector<int32_t>{2, 4, 5, 1, 3}));
    EXPECT_EQ(end, DB_ERR_EOF);
    EXPECT_EQ(entries(db, false, &end), (std::vector<int32_t>{3, 1, 5, 4, 2}));
    EXPECT_EQ(end, DB_ERR_BOF);
    DB_NDX_ENTRY e{};
    ASSERT_EQ(DBNDXSTEP(db, "BYNAME", DB_STEP_FIRST, nullptr, &e), 0);
    EXPECT_EQ(e.key_length, 8);
    // Keys are padded with blanks to the index's length, so the five letters of "alpha" come back
    // as eight bytes, with a NUL after them.
    EXPECT_EQ(std::string(e.key, 8), "alpha   ");
    EXPECT_EQ(e.key[8], '\0');
    // Block 0 is the index header, so an entry can lie in block 1 at the earliest.
    EXPECT_GE(e.block, 1);
    DBCLOSE(db);
}

TEST_F(apiToolCalls, StepsFindKeysAndMakeThem) {
    dBASE3* db = make();
    DB_NDX_ENTRY key{}, at{};
    struct Case {
        const char* text;
        int16_t code;    // of the find
        int32_t rec_no;  // arrived at (0: none)
    } cases[] = {
        {"charlie", 0, 5},                  // exact
        {"c", DB_ERR_NOMATCH, 5},           // the next greater key
        {"", DB_ERR_NOMATCH, 2},            // before every key
        {"zulu", DB_ERR_EOF, 0},            // past the last
        {"alpha-and-more", DB_ERR_NOMATCH, 4},  // cut to the key length: "alpha-an", before "bravo"
    };
    // Each text is first made into a key and then looked up with it. "c" becomes c and seven
    // blanks; a blank sorts before the h of "charlie", so the find lands on record 5 without
    // matching. "alpha-an" sorts after "alpha   " because a hyphen is greater than a blank, which
    // leaves "bravo", record 4.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(DBNDXSTEP(db, "BYNAME", DB_STEP_KEY, c.text, &key), 0);
        EXPECT_EQ(key.key_length, 8);
        EXPECT_EQ(DBNDXSTEP(db, "BYNAME", DB_STEP_FIND, key.key, &at), c.code);
        EXPECT_EQ(at.rec_no, c.rec_no);
    }
    // The key a record makes is the key its entry holds.
    std::string rec = blank_record(db);
    // The record buffer takes the place of the key text in the next step, so it has to hold record
    // 5 first.
    ASSERT_EQ(DBREADREC(db, 5, rec.data()), 0);
    ASSERT_EQ(DBNDXSTEP(db, "BYNAME", DB_STEP_RECORD, rec.data(), &key), 0);
    EXPECT_EQ(std::string(key.key, 8), "charlie ");
    ASSERT_EQ(DBNDXSTEP(db, "BYNAME", DB_STEP_FIND, key.key, &at), 0);
    EXPECT_EQ(at.rec_no, 5);
    EXPECT_EQ(std::string(at.key, 8), "charlie ");
    DBCLOSE(db);
}

TEST_F(apiToolCalls, StepRefusals) {
    dBASE3* db = make();
    std::string rec = blank_record(db);
    DB_NDX_ENTRY e{};
    // The out flag says whether an entry is passed at all. The tag with one letter more than
    // BYNAME makes sure names are compared whole and not just by their start.
    struct Case {
        const char* name;
        dBASE3* db;
        const char* tag;
        int16_t how;
        const char* key;
        bool out;
        int16_t code;
    } cases[] = {
        {"null handle", nullptr, "BYNAME", DB_STEP_FIRST, nullptr, true, DB_ERR_NODESC},
        {"null tag", db, nullptr, DB_STEP_FIRST, nullptr, true, DB_ERR_NODESC},
        {"null entry", db, "BYNAME", DB_STEP_FIRST, nullptr, false, DB_ERR_NODESC},
        {"find without a key", db, "BYNAME", DB_STEP_FIND, nullptr, true, DB_ERR_NODESC},
        {"key without a text", db, "BYNAME", DB_STEP_KEY, nullptr, true, DB_ERR_NODESC},
        {"record key without a record", db, "BYNAME", DB_STEP_RECORD, nullptr, true, DB_ERR_NODESC},
        {"a tag not open", db, "BYAGE", DB_STEP_FIRST, nullptr, true, DB_ERR_NAME},
        {"a tag of one letter more", db, "BYNAMES", DB_STEP_FIRST, nullptr, true, DB_ERR_NAME},
        {"an unknown step", db, "BYNAME", 7, nullptr, true, DB_ERR_VALUE},
        {"a negative step", db, "BYNAME", -1, nullptr, true, DB_ERR_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filling the entry with 0x5A makes sure that a rec_no of 0 afterwards was put there by
        // the call and isn't left from an earlier row.
        std::memset(&e, 0x5A, sizeof e);
        EXPECT_EQ(DBNDXSTEP(c.db, c.tag, c.how, c.key, c.out ? &e : nullptr), c.code);
        if (c.out) {
            EXPECT_EQ(e.rec_no, 0);  // zeroed, never left as it was
        }
    }
    // A handle without indexes has no tag at all.
    dBASE3* bare = DBSOPEN(path("PEOPLE").c_str(), nullptr, DB_READ);
    // This second handle is open on the same table while db still is. The table is the same, so
    // DB_ERR_NAME depends on what this handle opened and not on BYNAME.NDX being there.
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(DBNDXSTEP(bare, "BYNAME", DB_STEP_FIRST, nullptr, &e), DB_ERR_NAME);
    DBCLOSE(bare);
    DBCLOSE(db);
}

// A leaf whose count claims more entries than a block holds, and a child
// past the file: the walk stops with a code, reading nothing outside.
TEST_F(apiToolCalls, StepsThroughDamagedIndexesStopWithACode) {
    std::vector<std::string> names;
    // Numbers from 1000 to 1199 keep all names the same length, and 200 of them are more than one
    // 512-byte block can hold.
    for (int i = 0; i < 200; ++i) names.push_back("n" + std::to_string(1000 + i));
    DBCLOSE(make(names));
    std::unique_ptr<DB_NDX_REPORT> r = std::make_unique<DB_NDX_REPORT>();
    ASSERT_EQ(DBNDXINSPECT(path("BYNAME.NDX").c_str(), DB_INSPECT_HEADER, 0, r.get()), 0);
    const long root = r->header.root_block;
    // With the header in block 0 and a single leaf in block 1 the next block would be 2. More than
    // that means the tree has split and the root holds child numbers, which the offsets below rely
    // on.
    ASSERT_GT(r->header.next_block, 2);
    std::string original = path("KEEP.NDX");
    fs::copy_file(path("BYNAME.NDX"), original);
    // Numbers are stored with the low byte first: 9F 86 01 00 is 0x1869F, or 99999. The explicit
    // length of 4 keeps the trailing NUL in the string. Likewise 30 75 00 00 below is 0x7530, a
    // count of 30000.
    const std::string far_child("\x9f\x86\x01\x00", 4);  // block 99999
    struct Case {
        const char* name;
        long offset;
        std::string bytes;
    } cases[] = {
        {"a child past the file", root * 512 + 4, far_child},
        {"a child and the next block past the file", root * 512 + 4, far_child},
        {"a count past a block's room", root * 512, std::string("\x30\x75\x00\x00", 4)},
    };
    int opened = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the undamaged copy, so that one case's damage doesn't carry over
        // into the next.
        test::copy_over(original, path("BYNAME.NDX"));
        poke(path("BYNAME.NDX"), c.offset, c.bytes);
        // The struct has room for one patch only, so the second case gets its other one here. With
        // the header's next block at 100000, child 99999 lies below that limit, and only the
        // length of the file can tell that it isn't there.
        if (&c == &cases[1]) poke(path("BYNAME.NDX"), 4, std::string("\xa0\x86\x01\x00", 4));  // next block 100000
        dBASE3* db = DBSOPEN(path("PEOPLE").c_str(), TextList::tags({"BYNAME"}), DB_READ);
        if (!db) continue;  // an open that refuses the header is as good
        ++opened;
        int16_t end = 0;
        std::vector<int32_t> met = entries(db, true, &end);
        EXPECT_NE(end, 0);
        // DB_ERR_EOF is the code of a walk that reached its proper end, so getting it here would
        // pass a shortened list off as complete.
        EXPECT_NE(end, DB_ERR_EOF) << "a walk that lost entries says so";
        EXPECT_LT(met.size(), names.size());
        DBCLOSE(db);
    }
    // Without this the test would pass even if every open were refused and no walk had run.
    EXPECT_GE(opened, 2) << "the damage lies in the tree, past the header's checks";
}

// ---- DBTABLEFACTS, DBFILENAME, DBHOLD ------------------------------------------

TEST_F(apiToolCalls, FactsAsStored) {
    DBCLOSE(make());
    dBASE3* db = reopen(DB_READ);
    DB_TABLE_FACTS f{};
    ASSERT_EQ(DBTABLEFACTS(db, &f), 0);
    EXPECT_EQ(f.version, DB_VERSION_MEMO);
    EXPECT_EQ(f.memo_open, 1);
    EXPECT_EQ(f.fields, 3);
    // 32 bytes of fixed header, 32 for each of the three fields and one closing byte make 129.
    EXPECT_EQ(f.header_length, 33 + 32 * 3);
    // One byte for the deletion flag, then NAME 8, AGE 3 and the 10 characters of a memo's block
    // number: 22 in all.
    EXPECT_EQ(f.record_length, 1 + 8 + 3 + 10);
    EXPECT_EQ(f.records, 5);
    EXPECT_EQ(f.whole_records, 5);
    EXPECT_EQ(f.file_size, static_cast<int64_t>(fs::file_size(path("PEOPLE.DBF"))));
    EXPECT_EQ(f.left_open, 0);
    // This is the month of the last update. Only its range is checked, since its value depends on
    // the day the test runs.
    EXPECT_GE(f.update[1], 1);
    EXPECT_LE(f.update[1], 12);
    DBCLOSE(db);
    EXPECT_EQ(DBTABLEFACTS(nullptr, &f), DB_ERR_NODESC);
    // The handle is opened inside the call's argument and kept in db, so that the line below can
    // close it.
    EXPECT_EQ(DBTABLEFACTS(db = reopen(DB_READ), nullptr), DB_ERR_NODESC);
    DBCLOSE(db);
}

// Lengths the handles read signed are given as stored; a file cut short
// holds fewer whole records than the count; the marks of the header.
TEST_F(apiToolCalls, FactsOfDamagedHeaders) {
    DBCLOSE(make());
    fs::copy_file(path("PEOPLE.DBF"), path("GOOD.DBF"));
    // The cut file keeps the 129 header bytes, three records of 22 and 7 bytes of the fourth, so 3
    // records are whole. The length FF FF would be -1 as a signed 16-bit number but must come back
    // as 65535, and the 110 bytes of records can't fill even one record of that size.
    struct Case {
        const char* name;
        long offset;
        std::string bytes;
        uintmax_t keep;  // the file cut to this length (0: whole)
        int32_t record_length;
        int64_t whole;
        int16_t left_open;
        uint8_t language;
    } cases[] = {
        {"as made", 0, "", 0, 22, 5, 0, 0},
        {"cut inside record 4", 0, "", 33 + 96 + 3 * 22 + 7, 22, 3, 0, 0},
        {"left open, a language byte", 29, std::string("\x57\x01", 2), 0, 22, 5, 1, 0x57},
        {"a record length of 65535", 10, std::string("\xff\xff", 2), 0, 65535, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::copy_over(path("GOOD.DBF"), path("PEOPLE.DBF"));
        if (c.keep) fs::resize_file(path("PEOPLE.DBF"), c.keep);
        if (!c.bytes.empty()) poke(path("PEOPLE.DBF"), c.offset, c.bytes);
        dBASE3* db = DBSOPEN(path("PEOPLE").c_str(), nullptr, DB_READ);
        if (!db) {
            // Unlike the damaged indexes above, each of these headers has to open; a refusal
            // counts as a failure, and the loop goes on to the next case.
            ADD_FAILURE() << "opens: " << DBLASTERROR();
            continue;
        }
        DB_TABLE_FACTS f{};
        ASSERT_EQ(DBTABLEFACTS(db, &f), 0);
        EXPECT_EQ(f.record_length, c.record_length);
        EXPECT_EQ(f.whole_records, c.whole);
        EXPECT_EQ(f.left_open, c.left_open);
        EXPECT_EQ(f.language, c.language);
        // None of the cases touches the count in the header, so it stays 5 even where fewer whole
        // records are left.
        EXPECT_EQ(f.records, 5);
        DBCLOSE(db);
    }
}

TEST_F(apiToolCalls, FileNames) {
    fs::create_directory(path("sub"));
    std::string sub = path("sub");
    // A name with an extension keeps it and others get the one passed in. An extension of four
    // letters is refused from either side, and a missing directory has a code of its own.
    struct Case {
        std::string name;
        const char* extension;
        int16_t code;
        std::string want;
    } cases[] = {
        {sub + "/A", "DBF", 0, sub + "/A.DBF"},
        {sub + "/A.X", "DBF", 0, sub + "/A.X"},
        {sub + "\\A", "NDX", 0, sub + "\\A.NDX"},  // the separator as given: the host reads it
        {sub + "/A.LONG", "DBF", DB_ERR_NAME, ""},
        {sub + "/A", "LONG", DB_ERR_NAME, ""},
        {path("nosuchdir") + "/A", "DBF", DB_ERR_NODIR, ""},
        {std::string(300, 'a'), "DBF", DB_ERR_NAME, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 80));
        char out[TABULO_PATH_MAX] = "untouched";
        EXPECT_EQ(DBFILENAME(c.name.c_str(), c.extension, out), c.code);
        if (c.code == 0) {
            EXPECT_EQ(std::string(out), c.want);
        }
    }
    char out[TABULO_PATH_MAX];
    EXPECT_EQ(DBFILENAME(nullptr, "DBF", out), DB_ERR_NODESC);
    EXPECT_EQ(DBFILENAME("A", nullptr, out), DB_ERR_NODESC);
    EXPECT_EQ(DBFILENAME("A", "DBF", nullptr), DB_ERR_NODESC);
}

TEST_F(apiToolCalls, HoldsKeepOtherWritersOut) {
    DBCLOSE(make());
    const std::string table = path("PEOPLE.DBF");
    // A successful hold returns a number of 0 or more, which DBUNHOLD needs later; the refusals
    // checked below are negative codes.
    int16_t hold = DBHOLD(table.c_str(), DB_READWRITE | DB_DENY_WRITE);
    ASSERT_GE(hold, 0);
    EXPECT_EQ(DBSOPEN(path("PEOPLE").c_str(), nullptr, DB_OPEN_SHARED), nullptr) << "a writer is kept out";
    dBASE3* reader = DBSOPEN(path("PEOPLE").c_str(), nullptr, DB_READ);
    EXPECT_NE(reader, nullptr) << "a reader is not";
    DBCLOSE(reader);
    EXPECT_EQ(DBUNHOLD(hold), 0);
    EXPECT_EQ(DBUNHOLD(hold), DB_ERR_VALUE) << "released once";
    dBASE3* writer = DBSOPEN(path("PEOPLE").c_str(), nullptr, DB_OPEN_SHARED);
    EXPECT_NE(writer, nullptr);
    DBCLOSE(writer);
    // Nothing holds the table any more at this point, so the refusals of the last three rows come
    // from the mode alone.
    struct Case {
        const char* name;
        const char* file;
        int16_t mode;
        int16_t code;
    } cases[] = {
        {"null name", nullptr, DB_READ, DB_ERR_NODESC},
        {"no such file", "/nonexistent-dir-tabulo/X.DBF", DB_READ, DB_ERR_DBF},
        {"unknown mode bits", table.c_str(), 0x100, DB_ERR_VALUE},
        {"no mode", table.c_str(), 0, DB_ERR_VALUE},
        {"the create bit", table.c_str(), static_cast<int16_t>(DB_CREATE), DB_ERR_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DBHOLD(c.file, c.mode), c.code);
    }
    for (int16_t h : {int16_t{-1}, int16_t{0}, int16_t{999}}) EXPECT_EQ(DBUNHOLD(h), DB_ERR_VALUE) << h;
}

// ---- DBMEMOINSPECT, DBMEMOCOUNTER ---------------------------------------------

TEST_F(apiToolCalls, MemoBlocksAsFieldsName) {
    DBCLOSE(make());
    dBASE3* db = reopen(DB_READ);
    DB_MEMO_REPORT m{};
    ASSERT_EQ(DBMEMOINSPECT(db, DB_MEMO_FILE, nullptr, 0, nullptr, 0, &m), 0);
    EXPECT_EQ(m.block_size, 512);
    EXPECT_EQ(m.next_block, 6);  // the header and five memos of one block
    EXPECT_EQ(m.file_size, static_cast<int64_t>(fs::file_size(path("PEOPLE.DBT"))));
    EXPECT_EQ(m.blocks_in_file, 6);
    EXPECT_EQ(m.used_past_counter, 0);
    // The number in a field may be padded with blanks in front or with NULs behind. Blanks or
    // zeros mean no memo and give block 0, while text that isn't a plain number gives -1. Blocks 1
    // to 5 hold memos, so 6 is the first past the end, and 9999999999 needs more than 32 bits,
    // hence the int64_t.
    struct Case {
        const char* name;
        std::string field;
        int64_t block;
        int32_t length;  // DB_MEMO_READ
        int16_t marked;
    } cases[] = {
        {"a memo", "         2", 2, 13, 1},
        {"left-aligned with NULs", std::string("2\0\0\0\0\0\0\0\0\0", 10), 2, 13, 1},
        {"blank", "          ", 0, 0, 0},
        {"zeros", "0000000000", 0, 0, 0},
        {"no number", "       1e3", -1, 0, 0},
        {"negative", "        -5", -1, 0, 0},
        {"the header block past none", "         6", 6, DB_ERR_EOF, DB_ERR_EOF},
        {"far past the file", "     99999", 99999, DB_ERR_EOF, DB_ERR_EOF},
        {"past 32 bits", "9999999999", 9999999999LL, DB_ERR_EOF, DB_ERR_EOF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(DBMEMOINSPECT(db, DB_MEMO_BLOCK, c.field.data(), 10, nullptr, 0, &m), 0);
        EXPECT_EQ(m.block, c.block);
        // The report is reused, so from the second row on this also shows that the length left by
        // the read before has been reset.
        EXPECT_EQ(m.length, 0) << "a block alone reads no memo";
        char text[64];
        // The call itself returns 0 even when the field leads nowhere; what became of the memo is
        // told in length and marked.
        ASSERT_EQ(DBMEMOINSPECT(db, DB_MEMO_READ, c.field.data(), 10, text, sizeof text, &m), 0);
        EXPECT_EQ(m.block, c.block);
        EXPECT_EQ(m.length, c.length);
        EXPECT_EQ(m.marked, c.marked);
        if (c.length > 0) {
            EXPECT_EQ(std::string(text), "memo of alpha");
        }
    }
    // A text room smaller than the memo: cut and terminated, the length whole.
    char small[5];
    // Five bytes of room take four letters and the NUL, while length still gives the 13 the memo
    // has, so a caller can see that text was cut.
    ASSERT_EQ(DBMEMOINSPECT(db, DB_MEMO_READ, "         2", 10, small, sizeof small, &m), 0);
    EXPECT_EQ(m.length, 13);
    EXPECT_STREQ(small, "memo");
    DBCLOSE(db);
}

TEST_F(apiToolCalls, MemoFilesCutShortAndWrittenPastTheCounter) {
    std::vector<std::string> names = {"a", "b", std::string(8, 'x')};
    dBASE3* db = make(names);
    std::string rec = blank_record(db);
    ASSERT_EQ(DBREADREC(db, 3, rec.data()), 0);
    // The three memos made first take blocks 1 to 3, so the next free block is 4. 2000 characters
    // need four blocks of 512, which moves the counter to 8. The rewrite below is needed to store
    // the new block number in the record.
    ASSERT_EQ(DBSETDATA(db, rec.data(), "NOTE", std::string(2000, 'm').c_str()), 0);  // blocks 4-7
    ASSERT_EQ(DBREWRITE(db, rec.data()), 0);
    DBCLOSE(db);
    // The memo file cut inside the long memo: the memo runs into the end.
    fs::resize_file(path("PEOPLE.DBT"), 5 * 512 + 100);
    db = reopen(DB_READ);
    DB_MEMO_REPORT m{};
    // A null text with size 0 is allowed and only measures the memo.
    ASSERT_EQ(DBMEMOINSPECT(db, DB_MEMO_READ, "         4", 10, nullptr, 0, &m), 0);
    EXPECT_EQ(m.marked, 0);
    // The file now ends at byte 2660. Block 4 is there in full and 100 bytes of block 5 follow, so
    // 612 characters are read without meeting an end mark.
    EXPECT_EQ(m.length, 512 + 100);
    // Blocks 0 to 5 count, the last one though only part of it is left.
    EXPECT_EQ(m.blocks_in_file, 6);
    ASSERT_EQ(DBMEMOINSPECT(db, DB_MEMO_FILE, nullptr, 0, nullptr, 0, &m), 0);
    EXPECT_EQ(m.next_block, 8);
    EXPECT_LT(m.blocks_in_file, m.next_block);
    // The handle has to go first, since DBMEMOCOUNTER refuses a memo file that a handle has open.
    DBCLOSE(db);
    // A counter set back below a memo that is there: told as used past it.
    ASSERT_EQ(DBMEMOCOUNTER(path("PEOPLE.DBT").c_str(), 3), 0);
    db = reopen(DB_READ);
    ASSERT_EQ(DBMEMOINSPECT(db, DB_MEMO_FILE, nullptr, 0, nullptr, 0, &m), 0);
    EXPECT_EQ(m.next_block, 3);
    EXPECT_EQ(m.used_past_counter, 1);
    // The memo past it is read whole all the same, as is every memo under a
    // counter below 1.
    char text[8] = {};
    ASSERT_EQ(DBMEMOINSPECT(db, DB_MEMO_READ, "         4", 10, text, sizeof text, &m), 0);
    EXPECT_EQ(m.length, 512 + 100);
    EXPECT_STREQ(text, "mmmmmmm");
    DBCLOSE(db);
    std::string counter_zero(4, '\0');
    // The counter is the first four bytes of the file. It is written directly because
    // DBMEMOCOUNTER refuses anything below 1.
    poke(path("PEOPLE.DBT"), 0, counter_zero);
    db = reopen(DB_READ);
    ASSERT_EQ(DBMEMOINSPECT(db, DB_MEMO_READ, "1", 1, text, sizeof text, &m), 0);
    EXPECT_EQ(m.next_block, 0);
    EXPECT_EQ(m.marked, 1);
    EXPECT_EQ(m.length, 9);  // "memo of a"
    EXPECT_STREQ(text, "memo of");
    DBCLOSE(db);
    ASSERT_EQ(DBMEMOCOUNTER(path("PEOPLE").c_str(), 6), 0) << "the extension is added";
    db = reopen(DB_READ);
    ASSERT_EQ(DBMEMOINSPECT(db, DB_MEMO_FILE, nullptr, 0, nullptr, 0, &m), 0);
    EXPECT_EQ(m.next_block, 6);
    // The last block in the file is 5, so with the counter at 6 nothing lies at or past it.
    EXPECT_EQ(m.used_past_counter, 0);
    DBCLOSE(db);
}

TEST_F(apiToolCalls, MemoRefusals) {
    DBCLOSE(make());
    dBASE3* db = reopen(DB_READ);
    // Without an M field the table gets no memo file, which is what the second case needs.
    dBASE3* plain = DBCREAT(path("PLAIN").c_str(), TextList{"NAME", "C8", nullptr}, nullptr);
    ASSERT_NE(plain, nullptr);
    DB_MEMO_REPORT m{};
    char text[8];
    struct Case {
        const char* name;
        dBASE3* db;
        int16_t what;
        const char* field;
        int16_t width;
        char* text;
        int32_t size;
        bool out;
        int16_t code;
    } cases[] = {
        {"null handle", nullptr, DB_MEMO_FILE, nullptr, 0, nullptr, 0, true, DB_ERR_NODESC},
        {"a table without a memo file", plain, DB_MEMO_FILE, nullptr, 0, nullptr, 0, true, DB_ERR_NODESC},
        {"null report", db, DB_MEMO_FILE, nullptr, 0, nullptr, 0, false, DB_ERR_NODESC},
        {"a block without a field", db, DB_MEMO_BLOCK, nullptr, 10, nullptr, 0, true, DB_ERR_NODESC},
        {"an unknown depth", db, 3, nullptr, 0, nullptr, 0, true, DB_ERR_VALUE},
        {"a negative width", db, DB_MEMO_BLOCK, "1", -1, nullptr, 0, true, DB_ERR_VALUE},
        {"a negative size", db, DB_MEMO_READ, "1", 1, text, -1, true, DB_ERR_VALUE},
        {"room without a text", db, DB_MEMO_READ, "1", 1, nullptr, 8, true, DB_ERR_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DBMEMOINSPECT(c.db, c.what, c.field, c.width, c.text, c.size, c.out ? &m : nullptr), c.code);
    }
    EXPECT_EQ(DBMEMOCOUNTER(nullptr, 1), DB_ERR_NODESC);
    // The open handle db has this memo file too, yet the answer is DB_ERR_VALUE and not
    // DB_ERR_DBT: the counter's value is judged before the file.
    EXPECT_EQ(DBMEMOCOUNTER(path("PEOPLE.DBT").c_str(), 0), DB_ERR_VALUE);
    EXPECT_EQ(DBMEMOCOUNTER(path("PEOPLE.DBT").c_str(), -5), DB_ERR_VALUE);
    EXPECT_LT(DBMEMOCOUNTER(path("NONE.DBT").c_str(), 1), 0);
    EXPECT_FALSE(fs::exists(path("NONE.DBT"))) << "no memo file is made";
    DBCLOSE(plain);
    DBCLOSE(db);
}

// ---- DBCOPYTABLE, DBBUILDNDX, DBSETFIELD, DBRECALL ------------------------------

TEST_F(apiToolCalls, CopiesAsPlanned) {
    DBCLOSE(make());
    dBASE3* db = reopen(DB_READ);
    // The first number of a plan is the count the copy's header gets, the second how many fields
    // to take, with -1 for all, and the third how many records to copy. {3, -1, 5, -1} therefore
    // copies five records and counts three.
    struct Case {
        const char* name;
        DB_COPY_PLAN plan;
        int16_t code;
        int32_t records;  // the copy's count
    } cases[] = {
        {"the header alone", {0, -1, 0, -1}, 0, 0},
        {"every record", {5, -1, 5, -1}, 0, 5},
        {"fewer counted than copied", {3, -1, 5, -1}, 0, 3},
        {"the first two fields", {5, 2, 5, -1}, 0, 5},
        {"records past the file", {9, -1, 9, -1}, DB_ERR_VALUE, -1},
        {"fields past the list", {0, 40, 0, -1}, DB_ERR_VALUE, -1},
        {"a negative count", {-1, -1, 0, -1}, DB_ERR_VALUE, -1},
        {"records from before the file", {0, -1, 0, -7}, DB_ERR_VALUE, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's place in the array goes into the name, so each case writes a file of its own.
        std::string to = path("COPY" + std::to_string(&c - cases) + ".DBF");
        ASSERT_EQ(DBCOPYTABLE(db, to.c_str(), &c.plan), c.code);
        if (c.code != 0) continue;
        dBASE3* copy = DBSOPEN(to.c_str(), nullptr, DB_READ);
        ASSERT_NE(copy, nullptr) << DBLASTERROR();
        EXPECT_EQ(DBRECCOUNT(copy), c.records);
        // Only copies that count at least four records can be asked for record 4, "bravo".
        if (c.records >= 4) {
            std::string rec = blank_record(copy);
            ASSERT_EQ(DBREADREC(copy, 4, rec.data()), 0);
            EXPECT_EQ(field(copy, rec, "NAME"), "bravo   ");
            EXPECT_EQ(DBREADREC(copy, 2, rec.data()), DB_ERR_DELETED) << "the deletion flag as stored";
        }
        DBCLOSE(copy);
    }
    DB_COPY_PLAN plan{0, -1, 0, -1};
    EXPECT_EQ(DBCOPYTABLE(nullptr, path("X.DBF").c_str(), &plan), DB_ERR_NODESC);
    EXPECT_EQ(DBCOPYTABLE(db, nullptr, &plan), DB_ERR_NODESC);
    EXPECT_EQ(DBCOPYTABLE(db, path("X.DBF").c_str(), nullptr), DB_ERR_NODESC);
    DBCLOSE(db);
}

// The files these calls make anew are emptied first: one a handle has open
// (the very handle's table, memo file or index among them) is refused and
// stays whole, whatever name reaches it. A shared or read-only handle denies
// no one, so that only this check stands between the call and its files.
TEST_F(apiToolCalls, FilesAHandleHasAreNeverMadeAnew) {
    DBCLOSE(make());
    for (int16_t mode : {DB_OPEN_SHARED, DB_READ}) {
        SCOPED_TRACE(mode);
        dBASE3* db = reopen(mode);
        std::string table = path("PEOPLE"), memo = path("PEOPLE.DBT"), index = path("BYNAME.NDX");
        DB_COPY_PLAN plan{5, -1, 5, -1};
        // The code names the kind of file that stood in the way. PEOPLE.NEW is itself free, but
        // the memo file of such a copy would be PEOPLE.DBT, hence DB_ERR_DBT. "./PEOPLE.DBF"
        // reaches the same table by another spelling, so comparing names as text isn't enough.
        struct Case {
            const char* name;
            int16_t code;
            std::function<int16_t()> call;
        } cases[] = {
            {"a copy over its own table", DB_ERR_DBF, [&] { return DBCOPYTABLE(db, table.c_str(), &plan); }},
            {"a copy over its own table, named otherwise", DB_ERR_DBF,
             [&] { return DBCOPYTABLE(db, path("./PEOPLE.DBF").c_str(), &plan); }},
            {"a copy whose memo file is its own", DB_ERR_DBF, [&] { return DBCOPYTABLE(db, memo.c_str(), &plan); }},
            {"a copy beside its own memo file", DB_ERR_DBT,
             [&] { return DBCOPYTABLE(db, path("PEOPLE.NEW").c_str(), &plan); }},
            {"a copy over its index", DB_ERR_DBF, [&] { return DBCOPYTABLE(db, index.c_str(), &plan); }},
            {"an index over its index", DB_ERR_NDX,
             [&] { return DBBUILDNDX(db, path("BYNAME").c_str(), "NAME", "C8", nullptr, nullptr, nullptr); }},
            {"an index over its table", DB_ERR_NDX,
             [&] { return DBBUILDNDX(db, path("PEOPLE.DBF").c_str(), "NAME", "C8", nullptr, nullptr, nullptr); }},
            {"an index over its memo file", DB_ERR_NDX,
             [&] { return DBBUILDNDX(db, memo.c_str(), "NAME", "C8", nullptr, nullptr, nullptr); }},
            {"the counter of its memo file", DB_ERR_DBT, [&] { return DBMEMOCOUNTER(table.c_str(), 1); }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.call(), c.code);
        }
        DBCLOSE(db);
        // A refusal over the memo file must not leave the table of the copy behind.
        EXPECT_FALSE(fs::exists(path("PEOPLE.NEW")));
        // Opened afresh, the table's count, a memo and the whole index walk are read back, one
        // check for each of the three files.
        db = reopen(DB_READ);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(DBRECCOUNT(db), 5);
        std::string rec = blank_record(db);
        ASSERT_EQ(DBREADREC(db, 4, rec.data()), 0);
        EXPECT_EQ(field(db, rec, "NOTE"), "memo of bravo");
        int16_t end = 0;
        EXPECT_EQ(entries(db, true, &end), (std::vector<int32_t>{2, 4, 5, 1, 3}));
        DBCLOSE(db);
    }
    // Closed, the same files are the caller's to make anew.
    dBASE3* db = reopen(DB_READ);
    ASSERT_EQ(DBBUILDNDX(db, path("OTHER.NDX").c_str(), "NAME", "C8", nullptr, nullptr, nullptr), 0);
    DBCLOSE(db);
    // The same call on the same file was refused inside the loop; the only difference is that no
    // handle has it open now.
    EXPECT_EQ(DBMEMOCOUNTER(path("PEOPLE").c_str(), 9), 0);
}

// Keeps only the latest count. The context has to point to an int32_t that outlives the build.
void count_progress(int32_t done, void* context) { *static_cast<int32_t*>(context) = done; }

TEST_F(apiToolCalls, BuildsIndexesUnderAnyName) {
    DBCLOSE(make({"delta", "alpha", "echo", "alpha", "bravo", "echo"}));
    dBASE3* db = reopen(DB_READ);
    int32_t done = -1;
    NDX_HEADER made{};
    ASSERT_EQ(DBBUILDNDX(db, path("~scratch.NDX").c_str(), "UPPER(NAME)", "C8", count_progress, &done, &made), 0);
    // Starting from -1, the 6 shows that the callback ran and that its last report covers all six
    // records, the deleted one included.
    EXPECT_EQ(done, 6);
    EXPECT_EQ(made.key_length, 8);
    EXPECT_STREQ(made.expression, "UPPER(NAME)");
    std::unique_ptr<DB_NDX_REPORT> r = std::make_unique<DB_NDX_REPORT>();
    ASSERT_EQ(DBNDXINSPECT(path("~scratch.NDX").c_str(), DB_INSPECT_WALK, 6, r.get()), 0);
    // Record 2 is marked deleted and gets no entry in a newly built index, whereas BYNAME keeps
    // the entry it had before the deletion.
    EXPECT_EQ(r->entries, 5) << "the live records";
    EXPECT_EQ(r->problems, 0);
    // The unique index fails over "echo", live in records 3 and 6. The two "alpha" records don't
    // clash, as record 2 is deleted and stays out.
    struct Case {
        const char* name;
        const char* expression;
        const char* type;
        int16_t code;
    } cases[] = {
        {"a unique index of a key two live records share", "NAME", "C8U", DB_ERR_DUPLICATE},
        {"a field the table lacks", "NAMES", "C8", DB_ERR_NAME},
        {"an unknown function", "UPCAS(NAME)", "C8", DB_ERR_DEFINITION},
        {"a text key of a number", "AGE", "C3", DB_ERR_DEFINITION},
        {"a memo as the key", "NOTE", "C10", DB_ERR_DEFINITION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DBBUILDNDX(db, path("B.NDX").c_str(), c.expression, c.type, nullptr, nullptr, &made), c.code);
    }
    EXPECT_EQ(DBBUILDNDX(nullptr, path("B.NDX").c_str(), "NAME", "C8", nullptr, nullptr, nullptr), DB_ERR_NODESC);
    EXPECT_EQ(DBBUILDNDX(db, nullptr, "NAME", "C8", nullptr, nullptr, nullptr), DB_ERR_NODESC);
    EXPECT_EQ(DBBUILDNDX(db, path("B.NDX").c_str(), nullptr, "C8", nullptr, nullptr, nullptr), DB_ERR_NODESC);
    EXPECT_EQ(DBBUILDNDX(db, path("B.NDX").c_str(), "NAME", nullptr, nullptr, nullptr, nullptr), DB_ERR_NODESC);
    DBCLOSE(db);
}

TEST_F(apiToolCalls, SetsFieldsByNumber) {
    DBCLOSE(make());
    dBASE3* db = reopen();
    std::string rec = blank_record(db);
    ASSERT_EQ(DBREADREC(db, 1, rec.data()), 0);
    // Fields are numbered from 0, so 1 is AGE and 2 is NOTE. The number is set to the right of its
    // three places.
    EXPECT_EQ(DBSETFIELD(db, rec.data(), 1, "42"), 0);
    EXPECT_EQ(field(db, rec, "AGE"), " 42");
    EXPECT_EQ(DBSETFIELD(db, rec.data(), 2, "a memo set by number"), 0);
    ASSERT_EQ(DBREWRITE(db, rec.data()), 0);
    char memo[64] = {};
    EXPECT_EQ(DBGETMEMO(db, rec.data(), "NOTE", memo, sizeof memo), 20);
    EXPECT_STREQ(memo, "a memo set by number");
    // With three fields the last number is 2, which makes 3 the first one past the list.
    for (int16_t n : {int16_t{-1}, int16_t{3}, int16_t{255}}) EXPECT_EQ(DBSETFIELD(db, rec.data(), n, "1"), DB_ERR_NAME) << n;
    EXPECT_EQ(DBSETFIELD(nullptr, rec.data(), 0, "x"), DB_ERR_NODESC);
    EXPECT_EQ(DBSETFIELD(db, nullptr, 0, "x"), DB_ERR_NODESC);
    EXPECT_EQ(DBSETFIELD(db, rec.data(), 0, nullptr), DB_ERR_NODESC);
    DBCLOSE(db);
    dBASE3* reader = reopen(DB_READ);
    EXPECT_EQ(DBSETFIELD(reader, rec.data(), 0, "x"), DB_ERR_READONLY) << "a handle that reads";
    DBCLOSE(reader);
}

TEST_F(apiToolCalls, RecallsWithTheIndexesInStep) {
    DBCLOSE(make({"delta", "alpha", "echo"}, true));
    dBASE3* db = reopen();
    std::string rec = blank_record(db);
    EXPECT_EQ(DBRECALL(db, rec.data()), DB_ERR_BOF) << "no current record";
    // The read reports the deletion but still fills the buffer and makes record 2 current, and the
    // recall depends on both.
    ASSERT_EQ(DBREADREC(db, 2, rec.data()), DB_ERR_DELETED);
    ASSERT_EQ(DBRECALL(db, rec.data()), 0);
    // The first byte of a record is its deletion flag, and a blank means live.
    EXPECT_EQ(rec[0], ' ');
    ASSERT_EQ(DBREADREC(db, 2, rec.data()), 0) << "live on the disk";
    EXPECT_EQ(DBRECALL(db, rec.data()), 0) << "a live record stays";
    // Taken out of the index and then another record takes its key: the
    // unique index refuses the recall.
    ASSERT_EQ(DBERASE(db, rec.data()), 0);
    std::string other = make_record(db, {{"NAME", "alpha"}});
    ASSERT_EQ(DBWRITE(db, other.data()), 0);
    // DBRECALL works on the current record, so record 2 has to be read again after the other
    // record was written.
    ASSERT_EQ(DBREADREC(db, 2, rec.data()), DB_ERR_DELETED);
    EXPECT_EQ(DBRECALL(db, rec.data()), DB_ERR_DUPLICATE);
    ASSERT_EQ(DBREADREC(db, 2, rec.data()), DB_ERR_DELETED) << "nothing changed";
    EXPECT_EQ(DBRECALL(nullptr, rec.data()), DB_ERR_NODESC);
    EXPECT_EQ(DBRECALL(db, nullptr), DB_ERR_NODESC);
    DBCLOSE(db);
}

}  // namespace
}  // namespace tabulo::test
