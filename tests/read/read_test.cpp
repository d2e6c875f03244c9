// The reader of every version: the real tables read value for value as
// python3-dbfread reads them, odd shapes of values, and damaged headers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interop/peers.h"
#include "real_files.h"
#include "tabulo/tabulo.h"
#include "tempdir.h"

namespace tabulo::test {
namespace {

namespace fs = std::filesystem;

std::string hex(const char* p, int32_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (int32_t i = 0; i < n; ++i) s += d[static_cast<uint8_t>(p[i]) >> 4], s += d[static_cast<uint8_t>(p[i]) & 15];
    return s;
}

// A value in the canonical form of tests/read/dbfread_values.py.
std::string canon(const TABULO_VALUE& v) {
    char buf[64];
    switch (v.kind) {
        case TABULO_KIND_TEXT: return "s:" + hex(v.text, v.length);
        case TABULO_KIND_BYTES: return "x:" + hex(v.text, v.length);
        case TABULO_KIND_INTEGER: std::snprintf(buf, sizeof buf, "n:%.12g", static_cast<double>(v.integer)); return buf;
        case TABULO_KIND_REAL:
        case TABULO_KIND_DECIMAL: std::snprintf(buf, sizeof buf, "n:%.12g", v.real); return buf;
        case TABULO_KIND_LOGICAL: return "b:" + std::to_string(v.integer);
        case TABULO_KIND_DATE: return "d:" + std::to_string(v.integer);
        case TABULO_KIND_DATETIME: return "t:" + std::to_string(v.integer) + ":" + std::to_string(v.millis);
        default: return "null";
    }
}

struct Opened {
    TABULO_TABLE* t = nullptr;
    TABULO_TABLE_INFO info{};
    std::vector<TABULO_COLUMN> cols;
    int16_t code = 0;
    explicit Opened(const std::string& path) {
        t = DBROPEN(path.c_str(), &code);
        if (!t) return;
        DBRINFO(t, &info);
        cols.resize(static_cast<size_t>(info.columns));
        for (int16_t i = 0; i < info.columns; ++i) DBRCOLUMN(t, i, &cols[static_cast<size_t>(i)]);
    }
    ~Opened() { DBRCLOSE(t); }
    std::vector<TABULO_VALUE> read(int32_t n, int16_t* rc = nullptr, char* flag = nullptr) {
        std::vector<TABULO_VALUE> v(cols.size());
        int16_t r = DBRREAD(t, n, v.data(), static_cast<int16_t>(v.size()), flag);
        if (rc) *rc = r;
        return v;
    }
    std::vector<std::string> warnings() const {
        std::vector<std::string> w;
        for (int16_t i = 0; const char* s = DBRWARNING(t, i); ++i) w.push_back(s);
        return w;
    }
};

// Our records, live ones first and then deleted ones, as the script prints;
// the field skip (when not -1) left out, as from the script's output.
std::string ours(const std::string& path, int skip = -1) {
    Opened o(path);
    if (!o.t) return "refused " + std::to_string(o.code) + ": " + DBRPROBLEM();
    std::string live, deleted;
    for (int32_t n = 1; n <= o.info.records && n <= o.info.records_in_file; ++n) {
        char flag = 0;
        std::vector<TABULO_VALUE> v = o.read(n, nullptr, &flag);
        std::string line = flag == '*' ? "deleted" : "live";
        for (size_t i = 0; i < v.size(); ++i)
            if (static_cast<int>(i) != skip) line += " " + canon(v[i]);
        (flag == '*' ? deleted : live) += line + "\n";
    }
    return live + deleted;
}

// Every real table with the memo file beside it, read as python3-dbfread
// reads it. Left out: dbase_02 (dBASE II) and dbase_8c (dBASE 7), which
// python3-dbfread does not read; mazovia, whose records are flagged 0x00,
// neither live nor deleted, which python3-dbfread then leaves out of both
// (see below); dbase_32, whose varchar field it gives
// with its length byte as text; and dbase_8b's memos, which it reads up to
// a 0x1F byte rather than by the length their blocks give, so that texts
// an edit shortened show the old text's end ("Fifth memoo\n" for "Fifth
// memo"): those are compared with Perl's XBase below.
TEST(RealTables, ReadAsPython3DbfreadReadsThem) {
    REQUIRE_REAL_FILES();
    REQUIRE_PEER(have_python_module("dbfread"), "python3-dbfread");
    const std::string script = std::string(TABULO_SOURCE_DIR) + "/tests/read/dbfread_values.py";
    struct Case {
        const char* name;
        int skip;  // a field left out of the comparison, or -1
    } cases[] = {{"cp1251.dbf", -1},   {"dbase_03.dbf", -1},          {"dbase_03_cyrillic.dbf", -1},
                 {"dbase_30.dbf", -1}, {"dbase_31.dbf", -1},          {"dbase_83.dbf", -1},
                 {"dbase_83_missing_memo.dbf", -1}, {"dbase_8b.dbf", 5}, {"dbase_f5.dbf", -1},
                 {"foxprodb/calls.dbf", -1},    {"foxprodb/contacts.dbf", -1},
                 {"foxprodb/setup.dbf", -1}, {"foxprodb/types.dbf", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = std::string(fixtures_real()) + "/" + c.name;
        int status = 0;
        std::string theirs = run("/usr/bin/python3 '" + script + "' '" + path + "' " + std::to_string(c.skip), &status);
        ASSERT_EQ(status, 0) << theirs;
        EXPECT_EQ(ours(path, c.skip), theirs);
    }
}

// dBASE IV memos by the length their blocks carry, as Perl's XBase reads them.
TEST(RealTables, DbaseFourMemosAsPerlXBaseReadsThem) {
    REQUIRE_REAL_FILES();
    REQUIRE_PEER(have_program("/usr/bin/perl") && std::system("/usr/bin/perl -MXBase -e 1 2>/dev/null") == 0,
                 "libdbd-xbase-perl");
    TempDir dir;
    for (const char* ext : {".dbf", ".dbt"})
        fs::copy_file(std::string(fixtures_real()) + "/dbase_8b" + ext, dir.path(std::string("dbase_8b") + ext));
    std::string theirs = run("cd '" + dir.dir() + "' && /usr/bin/perl -MXBase -e 'my $t = XBase->new(\"dbase_8b.dbf\") or die; "
                             "for my $i (0 .. $t->last_record) { my @r = $t->get_record($i); print unpack(\"H*\", $r[6]), \"\\n\" }'");
    Opened o(dir.path("dbase_8b.dbf"));
    ASSERT_TRUE(o.t) << DBRPROBLEM();
    std::string mine;
    for (int32_t n = 1; n <= o.info.records; ++n) {
        TABULO_VALUE v = o.read(n)[5];
        mine += (v.kind == TABULO_KIND_TEXT ? hex(v.text, v.length) : "") + "\n";
    }
    EXPECT_EQ(mine, theirs);
}

// Records read in sequence come through a window read ahead: reads that
// jump, step back and run on give each record as a read of it alone does.
TEST(RealTables, ReadsInAnyOrderGiveWhatReadsInSequenceGive) {
    REQUIRE_REAL_FILES();
    std::string path = std::string(fixtures_real()) + "/dbase_f5.dbf";
    Opened seq(path), jumps(path);
    ASSERT_NE(seq.t, nullptr);
    int32_t n = std::min(seq.info.records, seq.info.records_in_file);
    ASSERT_GT(n, 900);
    std::vector<std::string> want(static_cast<size_t>(n) + 1);
    for (int32_t r = 1; r <= n; ++r)
        for (const TABULO_VALUE& v : seq.read(r)) want[static_cast<size_t>(r)] += canon(v) + " ";
    std::vector<int32_t> order;
    for (int32_t r = n; r >= n - 5; --r) order.push_back(r);      // backwards
    for (int32_t r = 1; r <= n; r += 97) order.push_back(r);      // jumps
    for (int32_t r = 400; r <= n; ++r) order.push_back(r);        // a run past several windows to the end
    for (int32_t r = 10; r <= 20; ++r) order.push_back(r), order.push_back(r);  // each twice
    for (int32_t r : order) {
        std::string got;
        for (const TABULO_VALUE& v : jumps.read(r)) got += canon(v) + " ";
        ASSERT_EQ(got, want[static_cast<size_t>(r)]) << "record " << r;
    }
}

TEST(RealTables, VersionsAndWhatTheHeaderSays) {
    REQUIRE_REAL_FILES();
    struct Case {
        const char* name;
        const char* version;
        char memo;
        int32_t records;
    } cases[] = {
        {"dbase_02.dbf", "dBASE II", 0, 9},       {"dbase_03.dbf", "dBASE III", 0, 14},
        {"dbase_83.dbf", "dBASE III", 'D', 67},   {"dbase_8b.dbf", "dBASE IV", '4', 10},
        {"dbase_8c.dbf", "dBASE 7", 0, 10},       {"dbase_f5.dbf", "FoxPro 2", 'F', 975},
        {"dbase_30.dbf", "Visual FoxPro", 'F', 34}, {"dbase_32.dbf", "Visual FoxPro", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o(std::string(fixtures_real()) + "/" + c.name);
        ASSERT_TRUE(o.t) << DBRPROBLEM();
        EXPECT_STREQ(o.info.version_name, c.version);
        EXPECT_EQ(o.info.memo_kind, c.memo);
        EXPECT_EQ(o.info.records, c.records);
    }
    // dBASE 7, which no peer here reads: 48-byte descriptors, big-endian
    // integers, the memo file not beside it.
    Opened seven(std::string(fixtures_real()) + "/dbase_8c.dbf");
    EXPECT_STREQ(seven.info.language_name, "DB437US0");
    EXPECT_EQ(seven.info.memo_missing, 1);
    ASSERT_EQ(seven.cols.size(), 6u);
    EXPECT_STREQ(seven.cols[3].name, "Length CM");
    std::vector<TABULO_VALUE> fish = seven.read(2);
    EXPECT_EQ(canon(fish[0]), "n:2");
    EXPECT_EQ(canon(fish[1]), "s:" + hex("Giant Maori Wrasse", 18));
    EXPECT_EQ(canon(fish[3]), "n:228");
    EXPECT_EQ(fish[4].note, TABULO_NOTE_NO_MEMO);
}

// dBASE II, which no peer reads: the first record as the file holds it.
TEST(RealTables, DbaseTwoReadsItsOwnLayout) {
    REQUIRE_REAL_FILES();
    Opened o(std::string(fixtures_real()) + "/dbase_02.dbf");
    ASSERT_TRUE(o.t) << DBRPROBLEM();
    ASSERT_GE(o.cols.size(), 3u);
    EXPECT_STREQ(o.cols[0].name, "EMP:NMBR");
    std::vector<TABULO_VALUE> v = o.read(1);
    EXPECT_EQ(canon(v[0]), "n:2");
    EXPECT_EQ(std::string(v[1].text, static_cast<size_t>(v[1].length)), "Stegman");
}

// Records flagged neither ' ' nor '*': read, with the flag as stored for the
// front ends to tell.
TEST(RealTables, OtherDeletionFlagsAreGivenAsStored) {
    REQUIRE_REAL_FILES();
    Opened o(std::string(fixtures_real()) + "/mazovia.dbf");
    ASSERT_TRUE(o.t) << DBRPROBLEM();
    char flag = 'x';
    int16_t rc = -1;
    std::vector<TABULO_VALUE> v = o.read(2, &rc, &flag);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(flag, '\0');
    EXPECT_EQ(canon(v[1]), "s:98d78889e7f59e");
}

// Visual FoxPro's varchar: _NullFlags tells that the last byte is the length.
TEST(RealTables, VarcharTakesItsLengthFromTheLastByte) {
    REQUIRE_REAL_FILES();
    Opened o(std::string(fixtures_real()) + "/dbase_32.dbf");
    ASSERT_TRUE(o.t) << DBRPROBLEM();
    std::vector<TABULO_VALUE> v = o.read(1);
    EXPECT_EQ(std::string(v[0].text, static_cast<size_t>(v[0].length)), "Bad Meets Evil");
    EXPECT_TRUE(o.cols[1].flags & TABULO_COLUMN_SYSTEM);
}

// A dBASE III table made byte by byte: fields (name, type, width,
// decimals) and records of their stored bytes.
struct Field {
    std::string name;
    char type;
    int width;
    int decimals;
};

std::string make_table(const std::vector<Field>& fields, const std::vector<std::string>& records, uint8_t version = 0x03,
                       int record_length_change = 0) {
    int32_t rec_len = 1;
    for (const Field& f : fields) rec_len += f.width;
    std::string h(32, '\0');
    h[0] = static_cast<char>(version);
    h[1] = 124, h[2] = 1, h[3] = 2;
    uint32_t n = static_cast<uint32_t>(records.size());
    std::memcpy(&h[4], &n, 4);
    uint16_t hl = static_cast<uint16_t>(32 + 32 * fields.size() + 1), rl = static_cast<uint16_t>(rec_len + record_length_change);
    std::memcpy(&h[8], &hl, 2), std::memcpy(&h[10], &rl, 2);
    for (const Field& f : fields) {
        std::string d(32, '\0');
        std::memcpy(&d[0], f.name.data(), f.name.size());
        d[11] = f.type, d[16] = static_cast<char>(f.width), d[17] = static_cast<char>(f.decimals);
        h += d;
    }
    h += '\x0D';
    for (const std::string& r : records) h += r;
    return h;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class Shapes : public TempDirTest {};

// Numbers, dates and texts as other programs leave them.
TEST_F(Shapes, ValuesComeTypedOrWithANote) {
    struct Case {
        char type;
        std::string stored;
        std::string value;  // canonical
        int16_t note;
    } cases[] = {
        {'N', "1.166785e+001", "n:11.66785", 0},
        {'N', "          13.", "n:13", 0},
        {'N', std::string("1") + std::string(12, '\0'), "n:1", 0},
        {'N', "   -5.50     ", "n:-5.5", 0},
        {'N', "*************", "null", TABULO_NOTE_OVERFLOW},
        {'N', "          abc", "s:616263", TABULO_NOTE_NOT_A_NUMBER},
        {'N', "             ", "null", 0},
        {'N', "  .5         ", "n:0.5", 0},
        {'N', "1.2.3        ", "s:312e322e33", TABULO_NOTE_NOT_A_NUMBER},
        {'F', "  1.25e-2    ", "n:0.0125", 0},
        {'D', "00000000", "null", 0},
        {'D', std::string(8, '\0'), "null", 0},
        {'D', "        ", "null", 0},
        {'D', "20241301", "null", TABULO_NOTE_BAD_DATE},
        {'D', "abcdefgh", "null", TABULO_NOTE_BAD_DATE},
        {'D', "20240229", "d:20240229", 0},
        {'D', "20230229", "null", TABULO_NOTE_BAD_DATE},
        {'C', std::string("ab") + std::string(6, '\0'), "s:6162", 0},
        {'L', "Y", "b:1", 0},
        {'L', "n", "b:0", 0},
        {'L', "?", "null", 0},
        {'L', " ", "null", 0},
        {'L', "X", "null", TABULO_NOTE_NOT_A_LOGICAL},
        {'L', "", "null", 0},  // no bytes at all, at the record's end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " " + hex(c.stored.data(), static_cast<int32_t>(c.stored.size())));
        std::string p = path("T.DBF");
        write_file(p, make_table({{"V", c.type, static_cast<int>(c.stored.size()), c.type == 'N' ? 2 : 0}}, {" " + c.stored}));
        Opened o(p);
        ASSERT_TRUE(o.t) << DBRPROBLEM();
        std::vector<TABULO_VALUE> v = o.read(1);
        EXPECT_EQ(canon(v[0]), c.value);
        EXPECT_EQ(v[0].note, c.note);
    }
}

// The decimal's text keeps its decimals and drops what only pads it: the
// zeros some programs write before the digits, a '+', a trailing point.
TEST_F(Shapes, DecimalsComeAsWrittenExactly) {
    const struct {
        const char* stored;
        const char* text;
    } cases[] = {{"     -12.3400", "-12.3400"}, {"    -00001.25", "-1.25"}, {"     +0007.50", "7.50"},
                 {"      0000000", "0"},        {"        -00.5", "-0.5"},  {"          13.", "13"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        write_file(path("T.DBF"), make_table({{"A", 'N', 13, 4}}, {std::string(" ") + c.stored}));
        Opened o(path("T.DBF"));
        std::vector<TABULO_VALUE> v = o.read(1);
        ASSERT_EQ(v[0].kind, TABULO_KIND_DECIMAL);
        EXPECT_EQ(std::string(v[0].text, static_cast<size_t>(v[0].length)), c.text);
    }
}

TEST_F(Shapes, FieldNamesAboveAsciiAreNames) {
    write_file(path("T.DBF"), make_table({{"\xD0\xA8\xD0\x90", 'C', 3, 0}}, {" abc"}));
    Opened o(path("T.DBF"));
    ASSERT_TRUE(o.t) << DBRPROBLEM();
    EXPECT_STREQ(o.cols[0].name, "\xD0\xA8\xD0\x90");
    EXPECT_TRUE(o.warnings().empty());
}

class Damage : public TempDirTest {};

TEST_F(Damage, ARecordLengthShortOfTheFieldsIsReadByTheFields) {
    write_file(path("T.DBF"), make_table({{"A", 'C', 3, 0}, {"B", 'C', 2, 0}}, {" abcde", " fghij"}, 0x03, -1));
    Opened o(path("T.DBF"));
    ASSERT_TRUE(o.t) << DBRPROBLEM();
    ASSERT_FALSE(o.warnings().empty());
    EXPECT_NE(o.warnings()[0].find("below its fields'"), std::string::npos) << o.warnings()[0];
    EXPECT_EQ(canon(o.read(2)[1]), "s:" + hex("ij", 2));
}

TEST_F(Damage, NoTableAtAllIsRefusedWithTheReason) {
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"an HTML page", "<!DOCTYPE html><html><head><title>Not found</title></head><body></body></html>\n"},
        {"a few bytes", "\x03\x01"},
        {"an empty file", ""},
        {"no fields", make_table({}, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path("T.DBF"), c.bytes);
        int16_t code = 0;
        TABULO_TABLE* t = DBROPEN(path("T.DBF").c_str(), &code);
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(code, DB_ERR_DEFINITION);
        EXPECT_STRNE(DBRPROBLEM(), "");
        DBRCLOSE(t);
    }
    int16_t code = 0;
    EXPECT_EQ(DBROPEN(path("NONE.DBF").c_str(), &code), nullptr);
    EXPECT_EQ(code, DB_ERR_DBF);
}

// A header claiming 65535 bytes on a file of a few hundred: the fields are
// looked for in the file only.
TEST_F(Damage, AHeaderLengthPastTheFileCostsOnlyTheFile) {
    std::string t = make_table({{"A", 'C', 3, 0}}, {" abc"});
    t[8] = '\xFF', t[9] = '\xFF';
    write_file(path("T.DBF"), t);
    Opened o(path("T.DBF"));
    ASSERT_TRUE(o.t) << DBRPROBLEM();
    EXPECT_EQ(o.cols.size(), 1u);
    EXPECT_EQ(o.info.records_in_file, 0);
    int16_t rc = 0;
    o.read(1, &rc);
    EXPECT_EQ(rc, DB_ERR_EOF);
}

// Resident memory of this process, in bytes.
int64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

// A header of a thousand character fields 65535 bytes wide each (the width's
// high byte in the decimals byte) and no record: a record of 65 MB that the
// 32 KB file does not hold costs no memory.
TEST_F(Damage, FieldsWiderThanTheFileCostOnlyTheFile) {
    std::vector<Field> fields;
    for (int i = 0; i < 1000; ++i) fields.push_back({"C" + std::to_string(i), 'C', 255, 255});
    write_file(path("T.DBF"), make_table(fields, {}));
    int64_t before = resident_bytes();
    Opened o(path("T.DBF"));
    ASSERT_TRUE(o.t) << DBRPROBLEM();
    EXPECT_LT(resident_bytes() - before, 16 << 20);
    EXPECT_EQ(o.info.record_length, 1 + 1000 * 65535);
    EXPECT_EQ(o.info.records_in_file, 0);
    int16_t rc = 0;
    o.read(1, &rc);
    EXPECT_EQ(rc, DB_ERR_EOF);
}

// Memo pointers that name no memo of the file, in each memo-file kind.
TEST_F(Damage, MemosOutsideTheirFileAreNullWithANote) {
    write_file(path("T.DBF"), make_table({{"M", 'M', 20, 0}}, {"                    1", "                  999",
                                                               "                   1x", " 77777777777777777777"}, 0x83));
    std::string dbt(512, '\0');
    dbt[0] = 2;
    dbt += "text\x1A\x1A";
    write_file(path("T.DBT"), dbt);
    Opened o(path("T.DBF"));
    ASSERT_TRUE(o.t) << DBRPROBLEM();
    EXPECT_EQ(canon(o.read(1)[0]), "s:" + hex("text", 4));
    EXPECT_EQ(o.read(2)[0].note, TABULO_NOTE_BAD_MEMO);
    EXPECT_EQ(o.read(3)[0].note, TABULO_NOTE_BAD_MEMO);
    EXPECT_EQ(o.read(4)[0].note, TABULO_NOTE_BAD_MEMO);  // more digits than any block number
    // FoxPro: a length past the end of the file.
    std::string t = make_table({{"M", 'M', 4, 0}}, {std::string(" \x01\0\0\0", 5)}, 0x30);
    write_file(path("F.DBF"), t);
    std::string fpt(64, '\0');
    fpt[7] = 64;
    fpt += std::string("\0\0\0\x01\x7F\xFF\xFF\xFFxyz", 11);
    write_file(path("F.FPT"), fpt);
    Opened f(path("F.DBF"));
    ASSERT_TRUE(f.t) << DBRPROBLEM();
    EXPECT_EQ(f.read(1)[0].note, TABULO_NOTE_BAD_MEMO);
}

// A dBASE III memo the memo file ends inside keeps its text as far as it
// goes, with a note; one ended by its mark carries none.
TEST_F(Damage, AMemoCutByTheFilesEndIsKeptWithANote) {
    write_file(path("T.DBF"), make_table({{"M", 'M', 10, 0}}, {"          1", "          2"}, 0x83));
    std::string dbt(512, '\0');
    dbt[0] = 3;
    dbt += "whole\x1A" + std::string(506, ' ') + "cut sh";
    write_file(path("T.DBT"), dbt);
    Opened o(path("T.DBF"));
    ASSERT_TRUE(o.t) << DBRPROBLEM();
    TABULO_VALUE whole = o.read(1)[0];
    EXPECT_EQ(canon(whole), "s:" + hex("whole", 5));
    EXPECT_EQ(whole.note, TABULO_NOTE_NONE);
    TABULO_VALUE cut = o.read(2)[0];
    EXPECT_EQ(canon(cut), "s:" + hex("cut sh", 6));
    EXPECT_EQ(cut.note, TABULO_NOTE_MEMO_CUT);
}

// Records and memos are read ahead in windows: reads in any order, across
// the windows' edges, give each record its own values and each memo its
// own text, and a memo longer than a window comes whole.
TEST_F(Damage, ReadsInAnyOrderAcrossTheReadAheadGiveEachRecordItsOwn) {
    const int kRecords = 3000;  // 3000 records of 17 bytes: the table is several windows long
    std::vector<std::string> records;
    std::string dbt(512, '\0');
    const uint32_t next = 1 + kRecords + 300;  // the next free block, past the long memo
    for (int b = 0; b < 4; ++b) dbt[static_cast<size_t>(b)] = static_cast<char>(next >> (8 * b));
    for (int i = 1; i <= kRecords; ++i) {
        char rec[32];
        std::snprintf(rec, sizeof rec, " %06d%10d", i, i);
        records.push_back(rec);
        std::string memo = "memo " + std::to_string(i) + "\x1A\x1A";
        dbt += memo + std::string(512 - memo.size(), '\0');
    }
    char last_rec[32];
    std::snprintf(last_rec, sizeof last_rec, " 000000%10d", kRecords + 1);
    records.push_back(last_rec);
    std::string longest(150000, 'x');  // longer than a window, from block kRecords + 1 on
    dbt += longest + "\x1A\x1A";
    write_file(path("T.DBF"), make_table({{"K", 'C', 6, 0}, {"M", 'M', 10, 0}}, records, 0x83));
    write_file(path("T.DBT"), dbt);
    Opened o(path("T.DBF"));
    ASSERT_TRUE(o.t) << DBRPROBLEM();
    std::vector<int32_t> order;
    for (int32_t i = 1; i <= kRecords; i += 7) order.push_back(i);
    for (int32_t i = kRecords; i >= 1; i -= 13) order.push_back(i);
    for (int32_t i : order) {
        std::vector<TABULO_VALUE> v = o.read(i);
        char key[8];
        std::snprintf(key, sizeof key, "%06d", i);
        ASSERT_EQ(canon(v[0]), "s:" + hex(key, 6)) << i;
        std::string memo = "memo " + std::to_string(i);
        ASSERT_EQ(canon(v[1]), "s:" + hex(memo.data(), static_cast<int32_t>(memo.size()))) << i;
    }
    TABULO_VALUE last = o.read(kRecords + 1)[1];
    ASSERT_EQ(last.kind, TABULO_KIND_TEXT);
    EXPECT_EQ(std::string(last.text, static_cast<size_t>(last.length)), longest);
}

// Memo pointers of more digits than any file has blocks, in a field wider
// than dBASE's ten: outside the file, however many digits.
TEST_F(Damage, MemoPointersOfManyDigitsAreOutsideTheFile) {
    const std::string pointers[] = {"     100000000000000000", "99999999999999999999999", "00000000000000000000001"};
    std::vector<std::string> records;
    for (const std::string& p : pointers) records.push_back(" " + p);
    write_file(path("T.DBF"), make_table({{"M", 'M', 23, 0}}, records, 0x83));
    std::string dbt(512, '\0');
    dbt[0] = 2;
    dbt += "text\x1A\x1A";
    write_file(path("T.DBT"), dbt);
    Opened o(path("T.DBF"));
    ASSERT_TRUE(o.t) << DBRPROBLEM();
    EXPECT_EQ(o.read(1)[0].note, TABULO_NOTE_BAD_MEMO);
    EXPECT_EQ(o.read(2)[0].note, TABULO_NOTE_BAD_MEMO);
    EXPECT_EQ(canon(o.read(3)[0]), "s:" + hex("text", 4));
    // FoxPro with the largest block size: the block's offset would be past
    // any 64-bit number.
    write_file(path("F.DBF"), make_table({{"M", 'M', 20, 0}}, {"     9999999999999999"}, 0x30));
    std::string fpt(64, '\0');
    fpt[6] = '\xFF', fpt[7] = '\xFF';
    write_file(path("F.FPT"), fpt);
    Opened f(path("F.DBF"));
    ASSERT_TRUE(f.t) << DBRPROBLEM();
    EXPECT_EQ(f.read(1)[0].note, TABULO_NOTE_BAD_MEMO);
}

// Two hundred memo fields of one record naming the same memo of a megabyte:
// the record's memos cost what the memo file holds, not the file two hundred
// times; the first is read and those that repeat it are damage.
TEST_F(Damage, MemosOfARecordCostAtMostTheMemoFile) {
    std::vector<Field> fields;
    std::string record = " ";
    for (int i = 0; i < 200; ++i) fields.push_back({"M" + std::to_string(i), 'M', 10, 0}), record += "         1";
    write_file(path("T.DBF"), make_table(fields, {record}, 0x83));
    std::string dbt(512, '\0');
    dbt[0] = 2;
    dbt += std::string(1 << 20, 'x') + "\x1A";
    write_file(path("T.DBT"), dbt);
    Opened o(path("T.DBF"));
    ASSERT_TRUE(o.t) << DBRPROBLEM();
    int64_t before = resident_bytes();
    std::vector<TABULO_VALUE> v = o.read(1);
    EXPECT_LT(resident_bytes() - before, 16 << 20);
    EXPECT_EQ(v[0].length, 1 << 20);
    EXPECT_EQ(v[199].note, TABULO_NOTE_BAD_MEMO);
}

TEST_F(Damage, MemoEndingInZerosEndsThere) {
    write_file(path("T.DBF"), make_table({{"M", 'M', 10, 0}, {"N", 'M', 10, 0}}, {"          1         2"}, 0x83));
    std::string dbt(512, '\0');
    dbt[0] = 3;
    dbt += "first" + std::string(506, '\0') + "\x1A";
    dbt += "second\x1A\x1A" + std::string(504, '\0');
    write_file(path("T.DBT"), dbt);
    Opened o(path("T.DBF"));
    std::vector<TABULO_VALUE> v = o.read(1);
    EXPECT_EQ(canon(v[0]), "s:" + hex("first", 5));
    EXPECT_EQ(canon(v[1]), "s:" + hex("second", 6));
}

// Fields that another program left with no width, last in the record so
// that their bytes would begin past it: each holds no value and nothing is
// read beyond the record.
TEST_F(Damage, FieldsOfNoWidthHoldNoValue) {
    for (char type : {'L', 'C', 'N', 'D', 'M'}) {
        SCOPED_TRACE(std::string(1, type));
        write_file(path("T.DBF"), make_table({{"A", 'C', 3, 0}, {"Z", type, 0, 0}}, {" abc"}));
        Opened o(path("T.DBF"));
        ASSERT_TRUE(o.t) << DBRPROBLEM();
        ASSERT_EQ(o.info.record_length, 4);
        std::vector<TABULO_VALUE> v = o.read(1);
        EXPECT_EQ(canon(v[0]), "s:" + hex("abc", 3));
        EXPECT_TRUE(v[1].kind == TABULO_KIND_NULL || v[1].length == 0) << canon(v[1]);
    }
}

// Visual FoxPro: a nullable field whose bit of _NullFlags is set is null.
TEST_F(Damage, NullFlagsMakeNulls) {
    std::string t = make_table({{"A", 'I', 4, 0}, {"B", 'I', 4, 0}, {"_NullFlags", '0', 1, 0}},
                               {std::string(" \x05\0\0\0\x07\0\0\0\x02", 10)}, 0x30);
    // Both I fields nullable: bits 0 and 1; the record's flags say B is null.
    t[32 + 18] = 0x02, t[64 + 18] = 0x02, t[96 + 18] = 0x05;
    write_file(path("T.DBF"), t);
    Opened o(path("T.DBF"));
    ASSERT_TRUE(o.t) << DBRPROBLEM();
    std::vector<TABULO_VALUE> v = o.read(1);
    EXPECT_EQ(canon(v[0]), "n:5");
    EXPECT_EQ(canon(v[1]), "null");
}

}  // namespace
}  // namespace tabulo::test

namespace tabulo::test {
namespace {

// The code page a table names: its language byte first, else a shapefile's
// .cpg file beside it.
TEST_F(Shapes, CodePageFromTheLanguageByteOrACpgFile) {
    struct Case {
        uint8_t language;
        const char* cpg;  // null: no .cpg file
        const char* code_page;
        char from;
    } cases[] = {
        {0xC9, nullptr, "CP1251", 'L'}, {0xC9, "UTF-8\n", "CP1251", 'L'}, {0, "UTF-8\r\n", "UTF-8", 'C'},
        {0, "1252", "CP1252", 'C'},     {0, " ISO 88591 ", "", 0},          {0, "88591", "ISO-8859-1", 'C'},
        {0, nullptr, "", 0},            {0x57, nullptr, "CP1252", 'L'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.language) + " " + (c.cpg ? c.cpg : "-"));
        std::string t = make_table({{"A", 'C', 1, 0}}, {" a"});
        t[29] = static_cast<char>(c.language);
        write_file(path("T.DBF"), t);
        fs::remove(path("T.cpg"));
        if (c.cpg) write_file(path("T.cpg"), c.cpg);
        Opened o(path("T.DBF"));
        ASSERT_TRUE(o.t) << DBRPROBLEM();
        EXPECT_STREQ(o.info.code_page, c.code_page);
        EXPECT_EQ(o.info.code_page_from, c.from);
    }
}

TEST(CodePages, LanguageBytesBothWays) {
    EXPECT_STREQ(DBCODEPAGE(0xC9), "CP1251");
    EXPECT_STREQ(DBCODEPAGE(0x09), "CP437");
    EXPECT_EQ(DBCODEPAGE(0), nullptr);
    EXPECT_EQ(DBCODEPAGE(0xFF), nullptr);
    EXPECT_EQ(DBCODEPAGE(300), nullptr);
    for (const char* name : {"CP1251", "cp1251", "1251", "windows-1251"}) EXPECT_EQ(DBLANGUAGE(name), 0xC9) << name;
    EXPECT_EQ(DBLANGUAGE("CP437"), 0x01);  // the byte written, of the several read
    EXPECT_EQ(DBLANGUAGE("UTF-8"), 0);
    EXPECT_EQ(DBLANGUAGE(nullptr), 0);
    // Every byte written reads back as its code page.
    for (int b = 1; b < 256; ++b) {
        if (const char* cp = DBCODEPAGE(static_cast<int16_t>(b))) {
            EXPECT_STREQ(DBCODEPAGE(DBLANGUAGE(cp)), cp) << b;
        }
    }
}

}  // namespace
}  // namespace tabulo::test
