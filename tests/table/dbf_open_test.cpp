// Opening, creating and closing tables: field lists and their refusals, the
// exact bytes of new files and of headers after closing, files made by other
// programs, and every failure on the way releasing what it built.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "host/fault_host.h"
#include "table/dbf.h"
#include "support/real_files.h"
#include "support/tempdir.h"
#include "table_files.h"

namespace tabulo {
namespace {

using host::Call;
using host::FaultHost;
using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

// Every table lives in the fixture's temporary directory. base() gives the name without an
// extension, so the engine itself has to settle on data.DBF, and on data.DBT for the memo file.
class DbfOpenTest : public test::TempDirTest {
protected:
    std::string base() const { return path("data"); }
    // Copying a file carries its permission bits along, so a read-only fixture would yield a
    // read-only copy; owner write is added so that the DB_READWRITE open can succeed.
    void copy_real(const std::string& name, const std::string& as) {
        fs::copy_file(std::string(test::fixtures_real()) + "/" + name, path(as));
        fs::permissions(path(as), fs::perms::owner_write, fs::perm_options::add);
    }
};

// One field list and what creating it must give. A record_length of 0 can stand for a refusal
// because even a table without fields has records of 1 byte, the deletion flag.
struct Created {
    const char* what;
    std::vector<const char*> texts;  // without the final null
    int16_t record_length;           // 0: refused with -29
    int16_t header_length;
    uint8_t version;
};

TEST_F(DbfOpenTest, FieldListsAndTheirRefusals) {
    static std::vector<std::string> many_names;
    std::vector<const char*> pairs256, wide_ok, wide_over;
    // All the names are in place before the first c_str() is taken in the next loop. Growing the
    // vector moves its strings, which would leave pointers taken earlier dangling.
    for (int i = 0; i < 256; ++i) many_names.push_back("F" + std::to_string(i));
    for (int i = 0; i < 256; ++i) pairs256.insert(pairs256.end(), {many_names[i].c_str(), "L"});
    // Each field is two pointers, a name and a type text, so dropping two of the 512 leaves 255
    // whole fields.
    std::vector<const char*> pairs255(pairs256.begin(), pairs256.end() - 2);
    // Fifteen fields of 254 make 3810. The last field brings the widths to 3999 with C189 or 4000
    // with C190, and the deletion flag adds one more byte, so the pair straddles a record length
    // of 4000.
    for (int i = 0; i < 15; ++i) wide_ok.insert(wide_ok.end(), {many_names[i].c_str(), "C254"});
    wide_over = wide_ok;
    wide_ok.insert(wide_ok.end(), {"LAST", "C189"});    // widths 3999: record 4000
    wide_over.insert(wide_over.end(), {"LAST", "C190"});  // widths 4000

    // An accepted list gives a record of 1 plus the field widths, where D takes 8, L 1 and M 10,
    // and a header of 32 per field plus 33. The first case is 1 + 8 + 10 + 10 = 29 and 32 * 3 + 33
    // = 129. For decimals, N5.3 and N20.18 leave two places of the width over and pass, while N5.4
    // leaves one and is refused. A memo field turns the version into 0x83.
    const Created cases[] = {
        {"date, amount, memo", {"DATE", "D", "AMOUNT", "N10.2", "NOTE", "M"}, 29, 129, 0x83},
        {"C20 and N10.2", {"NAME", "C20", "VALUE", "N10.2"}, 31, 97, 0x03},
        {"no fields", {}, 1, 33, 0x03},
        {"N5.3", {"A", "N5.3"}, 6, 65, 0x03},
        {"N20.18", {"A", "N20.18"}, 21, 65, 0x03},
        {"N8", {"A", "N8"}, 9, 65, 0x03},
        {"C254", {"A", "C254"}, 255, 65, 0x03},
        {"text after D, L, M ignored", {"A", "Dxx", "B", "L9", "C", "M2"}, 20, 129, 0x83},
        {"10-character name", {"ABCDEFGHIJ", "C1"}, 2, 65, 0x03},
        {"255 fields", pairs255, 256, 32 * 255 + 33, 0x03},
        {"record of 4000", wide_ok, 4000, 32 * 16 + 33, 0x03},
        {"N5.4", {"A", "N5.4"}, 0, 0, 0},
        {"N21", {"A", "N21"}, 0, 0, 0},
        {"C255", {"A", "C255"}, 0, 0, 0},
        {"C300", {"A", "C300"}, 0, 0, 0},
        {"C0", {"A", "C0"}, 0, 0, 0},
        {"C without width", {"A", "C"}, 0, 0, 0},
        {"C-3", {"A", "C-3"}, 0, 0, 0},
        {"N0", {"A", "N0"}, 0, 0, 0},
        {"N8.-1", {"A", "N8.-1"}, 0, 0, 0},
        {"11-character name", {"ABCDEFGHIJK", "C1"}, 0, 0, 0},
        {"empty name", {"", "C1"}, 0, 0, 0},
        {"lower-case letter", {"A", "c20"}, 0, 0, 0},
        {"letter F", {"A", "F"}, 0, 0, 0},
        {"empty type text", {"A", ""}, 0, 0, 0},
        {"missing type text", {"A", "C1", "B"}, 0, 0, 0},
        {"256 fields", pairs256, 0, 0, 0},
        {"widths above 3999", wide_over, 0, 0, 0},
    };
    for (const Created& c : cases) {
        SCOPED_TRACE(c.what);
        // A memo file left by an earlier case would make the existence checks below answer for the
        // wrong table.
        fs::remove(path("data.DBT"));
        std::vector<const char*> list = c.texts;
        // The list ends at a null pointer. In the "missing type text" case this null falls where
        // the type of B is expected, which is how that refusal comes about.
        list.push_back(nullptr);
        // Cleared so that FCREAT can only have been put there by this call, not by the refusal
        // before it.
        __err_func[0] = '\0';
        DBF* dbf = _dbf_creat(base().c_str(), list.data());
        if (c.record_length == 0) {
            EXPECT_EQ(dbf, nullptr);
            EXPECT_EQ(__db_error, -29);
            EXPECT_STREQ(__err_func, "FCREAT");
            EXPECT_FALSE(fs::exists(path("data.DBT")));
            if (dbf) _dbf_finish(dbf);
            continue;
        }
        ASSERT_NE(dbf, nullptr);
        EXPECT_EQ(__db_error, 0);
        EXPECT_EQ(dbf->h.record_length, c.record_length);
        EXPECT_EQ(dbf->h.header_length, c.header_length);
        EXPECT_EQ(dbf->h.has_memo_field, c.version);
        // The header length worked backwards: 129 gives (129 - 33) / 32 = 3 fields.
        EXPECT_EQ(dbf->number_of_field, (c.header_length - 33) / 32);
        EXPECT_EQ(dbf->open_mode, 4);
        EXPECT_EQ(dbf->update, 1);
        // The open memo handle and the memo file on disk must both agree with the version byte, so
        // a table without a memo field creates neither.
        EXPECT_EQ(dbf->dbt != nullptr, c.version == 0x83);
        EXPECT_EQ(fs::exists(path("data.DBT")), c.version == 0x83);
        EXPECT_EQ(_dbf_finish(dbf), 0);
    }
}

// The whole file of a table created and closed without records.
TEST_F(DbfOpenTest, BytesOfANewEmptyTable) {
    // The clock stays fixed until after _dbf_finish, since closing writes the date into the
    // header.
    test::FixedDateHost clock(2026, 3, 7);
    test::FieldList list{"NAME", "C20", "VALUE", "N10.2", "WHEN", "D", "OK", "L"};
    DBF* dbf = _dbf_creat(base().c_str(), list.get());
    ASSERT_NE(dbf, nullptr);
    ASSERT_EQ(_dbf_finish(dbf), 0);

    // Starting from zeros also checks the bytes not set below: the record count at 4 to 7 and the
    // high bytes of the two lengths at 9 and 11, which are zero because 161 and 40 each fit in one
    // byte.
    std::vector<uint8_t> want(32, 0);
    want[0] = 0x03;
    want[1] = 126;  // 2026 - 1900
    want[2] = 3;
    want[3] = 7;
    want[8] = 161;  // 32 * 4 + 33
    want[10] = 40;  // 1 + 20 + 10 + 8 + 1
    struct D {
        const char* name;
        char type;
        uint8_t width, decimals;
    } fields[] = {{"NAME", 'C', 20, 0}, {"VALUE", 'N', 10, 2}, {"WHEN", 'D', 8, 0}, {"OK", 'L', 1, 0}};
    for (const D& d : fields) {
        std::vector<uint8_t> sd(32, 0);
        // The name goes in without its terminator; the zeros already there fill the rest of the 11
        // bytes before the type.
        std::memcpy(sd.data(), d.name, std::strlen(d.name));
        sd[11] = static_cast<uint8_t>(d.type);
        sd[16] = d.width;
        sd[17] = d.decimals;
        want.insert(want.end(), sd.begin(), sd.end());
    }
    // 0x0D is the last byte of the 161 the header length counts. The 0x00 after it lies at offset
    // 161, where the first record will go, so an empty table is one byte longer than its header.
    want.push_back(0x0D);
    want.push_back(0x00);
    EXPECT_EQ(read_file(path("data.DBF")), want);
}

// The header after appending: the count and the date of closing, the year
// byte as years since 1900.
TEST_F(DbfOpenTest, HeaderAfterAppendingCarriesCountAndDate) {
    test::FieldList list{"NAME", "C4"};
    // The year 2000 must give 100 and not 0, which tells years since 1900 apart from the last two
    // digits of the year.
    for (auto [year, byte] : {std::pair{2026, 126}, {2000, 100}, {1999, 99}}) {
        SCOPED_TRACE(year);
        {
            // The table is made under a different date, so the bytes checked below can only come
            // from the second close. The inner block ends this clock before the next one is set.
            test::FixedDateHost clock(1994, 1, 2);
            DBF* dbf = _dbf_creat(base().c_str(), list.get());
            ASSERT_NE(dbf, nullptr);
            ASSERT_EQ(_dbf_finish(dbf), 0);
        }
        test::FixedDateHost clock(year, 12, 31);
        DBF* dbf = _dbf_ready(base().c_str(), DB_READWRITE);
        ASSERT_NE(dbf, nullptr);
        // Four characters and the string's null are exactly the 5 bytes of a record, so the null
        // is stored as the field's last byte.
        char rec[5] = "*abc";
        for (int i = 0; i < 3; ++i) ASSERT_EQ(_dbf_append(dbf, rec), 0);
        ASSERT_EQ(_dbf_finish(dbf), 0);
        std::vector<uint8_t> f = read_file(path("data.DBF"));
        EXPECT_EQ(f[0], 0x03);
        EXPECT_EQ(f[1], byte);
        EXPECT_EQ(f[2], 12);
        EXPECT_EQ(f[3], 31);
        EXPECT_EQ(test::u32_at(f, 4), 3u);
        EXPECT_EQ(f.size(), 65u + 3 * 5);  // no byte after the last record
    }
}

// Files from elsewhere: opened and closed without writes they stay byte for
// byte; only the exact version 0x83 opens a memo file.
TEST_F(DbfOpenTest, RealFilesOpenAndCloseUnchanged) {
    REQUIRE_REAL_FILES();
    struct Case {
        const char* file;
        const char* memo;  // copied beside it, or null
        bool has_dbt;
        int16_t fields;
    };
    const Case cases[] = {
        {"dbase_03.dbf", nullptr, false, -1},
        {"dbase_83.dbf", "dbase_83.dbt", true, -1},
        {"dbase_8b.dbf", nullptr, false, -1},  // 0x8B: no memo file even without one
        {"cp1251.dbf", nullptr, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // copy_file fails when its target exists, so each pass relies on the removals at the end
        // of the loop. The memo copy is named .DBT in capitals because that is the name the engine
        // looks for, even beside a lower-case .dbf.
        copy_real(c.file, "real.dbf");
        if (c.memo) copy_real(c.memo, "real.DBT");
        std::vector<uint8_t> before = read_file(path("real.dbf"));
        std::vector<uint8_t> memo_before = c.memo ? read_file(path("real.DBT")) : std::vector<uint8_t>{};
        {
            FaultHost::Scope scope;
            DBF* dbf = _dbf_ready(path("real.dbf").c_str(), DB_READWRITE);
            ASSERT_NE(dbf, nullptr);
            EXPECT_EQ(dbf->dbt != nullptr, c.has_dbt);
            // The cast keeps a header length above 32767 from being read as negative in the signed
            // field.
            EXPECT_EQ(dbf->number_of_field, (static_cast<uint16_t>(dbf->h.header_length) - 33) / 32);
            std::vector<char> rec(static_cast<size_t>(dbf->h.record_length));
            for (int32_t n = 1; n <= dbf->h.number_of_record; ++n) {
                int16_t r = _dbf_get(dbf, n, rec.data());
                // A result of -4 is a record marked deleted, which is still read into the buffer;
                // files from elsewhere may hold some.
                EXPECT_TRUE(r == 0 || r == -4) << n;
            }
            EXPECT_EQ(_dbf_finish(dbf), 0);
            // The table was open for writing, yet closing it must not rewrite the header, or the
            // date bytes would change in a file that was only read.
            EXPECT_EQ(FaultHost::calls(Call::write), 0);
            EXPECT_EQ(FaultHost::calls(Call::close), c.has_dbt ? 2 : 1);
        }
        EXPECT_EQ(read_file(path("real.dbf")), before);
        if (c.memo) {
            EXPECT_EQ(read_file(path("real.DBT")), memo_before);
        }
        fs::remove(path("real.dbf"));
        fs::remove(path("real.DBT"));
    }
}

#ifndef _WIN32
// A new table and its memo file are readable and writable as far as the
// umask lets others in, as any file a program makes.
TEST_F(DbfOpenTest, NewFilesTakeTheUmask) {
    test::FieldList list{"NOTE", "M"};
    // Both files start from 0666 and lose the umask's bits: 0666 without 022 is 0644, without 077
    // it is 0600.
    for (auto [bits, want] : {std::pair<mode_t, mode_t>{022, 0644}, {077, 0600}}) {
        SCOPED_TRACE(bits);
        // The umask acts only when a file is created; one left from the previous pass would keep
        // its old mode.
        fs::remove(path("data.DBF"));
        fs::remove(path("data.DBT"));
        // The umask belongs to the whole process, so it is put back before the first assertion,
        // which could leave the test early.
        mode_t was = umask(bits);
        DBF* dbf = _dbf_creat(base().c_str(), list.get());
        umask(was);
        ASSERT_NE(dbf, nullptr);
        ASSERT_EQ(_dbf_finish(dbf), 0);
        for (const char* name : {"data.DBF", "data.DBT"}) {
            struct stat st;
            ASSERT_EQ(stat(path(name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, want) << name;
        }
    }
}
#endif

TEST_F(DbfOpenTest, MemoTableOpenedWithAnExtensionFindsItsDbt) {
    test::FieldList list{"NOTE", "M"};
    DBF* dbf = _dbf_creat(path("data.DBF").c_str(), list.get());
    ASSERT_NE(dbf, nullptr);
    ASSERT_EQ(_dbf_finish(dbf), 0);
    ASSERT_TRUE(fs::exists(path("data.DBT")));
    dbf = _dbf_ready(path("data.DBF").c_str(), DB_READ);
    ASSERT_NE(dbf, nullptr);
    EXPECT_NE(dbf->dbt, nullptr);
    EXPECT_EQ(_dbf_finish(dbf), 0);

    fs::remove(path("data.DBT"));  // a memo table without its memo file
    // The marker shows that this failure reports its code alone and leaves the module name as it
    // was.
    std::strcpy(__err_func, "MARK");
    EXPECT_EQ(_dbf_ready(path("data").c_str(), DB_READ), nullptr);
    EXPECT_EQ(__db_error, -24);
    EXPECT_STREQ(__err_func, "MARK");
}

TEST_F(DbfOpenTest, NamesExtensionsAndDirectoryPart) {
    fs::create_directory(path("sub"));
    fs::path was = fs::current_path();
    // The names below are relative, so they resolve against the working directory. That is shared
    // by the whole process and is set back at the end.
    fs::current_path(tmp.dir());
    struct Case {
        const char* name;
        const char* file;  // the file made, relative to the directory
        const char* path_of_dbf;
    };
    // path_of_dbf keeps the directory part as the caller spelled it, drive prefix and backslash
    // included, while the file made uses the translated path. A name ending in a backslash has an
    // empty base name: its file is sub/.DBF, and only a drive prefix remains in path_of_dbf.
    const Case cases[] = {
        {"DATA", "DATA.DBF", ""},
        {"DATA.OLD", "DATA.OLD", ""},
#ifndef _WIN32  // a drive prefix is dropped on POSIX; on Windows A: is another drive
        {"A:DATA", "DATA.DBF", "A:"},
#endif
        {"sub\\DATA", "sub/DATA.DBF", "sub\\"},
        {"sub/DATA", "sub/DATA.DBF", "sub/"},
#ifndef _WIN32
        {"A:sub\\DATA", "sub/DATA.DBF", "A:sub\\"},
#endif
        {"sub\\", "sub/.DBF", ""},
#ifndef _WIN32
        {"A:sub\\", "sub/.DBF", "A:"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DBF* dbf = _dbf_open(c.name, static_cast<int16_t>(DB_CREATE));
        ASSERT_NE(dbf, nullptr);
        EXPECT_EQ(__db_error, 0);
        EXPECT_STREQ(dbf->path_of_dbf, c.path_of_dbf);
        EXPECT_TRUE(fs::exists(c.file));
        EXPECT_EQ(_dbf_finish(dbf), 0);
        // Several names lead to the same file, so it must go before the next case can prove that
        // it made its own.
        fs::remove(c.file);
    }
    {
        FaultHost::Scope scope;
        EXPECT_EQ(_dbf_ready("DATA.DBFX", DB_READ), nullptr);
        EXPECT_EQ(__db_error, -14);
        // Checked before the next open, because the counts run on through the scope: a four-letter
        // extension is refused without asking the host for any file.
        EXPECT_EQ(FaultHost::calls(Call::open) + FaultHost::calls(Call::creat), 0);
        EXPECT_EQ(_dbf_ready("nodir\\DATA", DB_READ), nullptr);
        EXPECT_EQ(__db_error, -20);
        EXPECT_EQ(_dbf_ready("MISSING", DB_READ), nullptr);
        EXPECT_EQ(__db_error, -91);
        EXPECT_STREQ(__err_func, "FOPEN");
    }
    fs::current_path(was);
}

TEST_F(DbfOpenTest, HeadersFromElsewhere) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int16_t code;    // of _dbf_ready: 0 opens
        int16_t fields;  // number_of_field when it opens
    };
    // A header length of 100 gives (100 - 33) / 32 = 2 fields, the remainder being ignored.
    std::vector<uint8_t> two = test::dbf_image(0x03, 0, 100, 6, {{"A", 'C', 3}, {"B", 'C', 2}});
    std::vector<uint8_t> tiny = test::dbf_image(0x03, 0, 32, 1, {});
    std::vector<uint8_t> cut = two;
    // Shorter than the 32 bytes of the fixed header, so the open itself fails.
    cut.resize(20);
    std::vector<uint8_t> descriptors_cut = two;
    // The 40 bytes end 8 bytes into the first descriptor. That part holds its name and still
    // counts as a field, hence one field and not two.
    descriptors_cut.resize(40);  // the second descriptor is missing: zero
    std::vector<uint8_t> huge = test::dbf_image(0x03, 0, 0xFFFF, 6, {{"A", 'C', 3}});
    // A header length of 65535 in a file of 180 bytes: the fields are the
    // descriptors the file holds, not the 2046 the header claims.
    std::vector<uint8_t> claims_past_end = test::dbf_image(0x03, 0, 0xFFFF, 1, {});
    // After the 32-byte header 148 bytes remain, four whole descriptors and part of a fifth, and
    // the part counts: 5 fields.
    claims_past_end.resize(180);
    const Case cases[] = {
        {"header length not 32n+33", two, 0, 2},
        {"header length below 33", tiny, 0, 0},
        {"header cut short", cut, -24, 0},
        {"empty file", {}, -24, 0},
        {"descriptors cut short (the second is missing)", descriptors_cut, 0, 1},
        {"header length 65535", huge, 0, 2046},
        {"header length 65535 in a file of 180 bytes", claims_past_end, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path("data.DBF"), c.file);
        DBF* dbf = _dbf_ready(base().c_str(), DB_READ);
        if (c.code) {
            EXPECT_EQ(dbf, nullptr);
            EXPECT_EQ(__db_error, c.code);
            EXPECT_STREQ(__err_func, "FREADY");
            continue;
        }
        ASSERT_NE(dbf, nullptr);
        EXPECT_EQ(dbf->number_of_field, c.fields);
        EXPECT_EQ(_dbf_finish(dbf), 0);
    }
}

TEST_F(DbfOpenTest, FinishFailures) {
    EXPECT_EQ(_dbf_finish(nullptr), -25);
    EXPECT_STREQ(__err_func, "FFINISH");
    test::FieldList list{"NOTE", "M"};
    // A new table has its header to write at close, so the first seek and the first write after
    // the plan is set both belong to _dbf_finish.
    for (auto [kind, code] : {std::pair{Call::seek, -28}, {Call::write, -24}}) {
        DBF* dbf = _dbf_creat(base().c_str(), list.get());
        ASSERT_NE(dbf, nullptr);
        // Opened after the creation, so the fault and the counts concern the close alone.
        FaultHost::Scope scope;
        FaultHost::plan({host::bit(kind), 1});
        // A failed finish still closes both handles, so the table must not be used or finished
        // again after it.
        EXPECT_EQ(_dbf_finish(dbf), code);
        EXPECT_EQ(FaultHost::calls(Call::close), 2);  // the table and its memo file
    }
}

// Fail the n-th host call of a creation and of an open, for every n: only
// the codes those operations may answer, nothing leaked (the sanitizer
// build checks memory, the counts check handles), until a run meets no fault.
TEST_F(DbfOpenTest, EveryFailureOfCreateAndOpen) {
    test::FieldList list{"NAME", "C10", "NOTE", "M"};
    const std::vector<int16_t> allowed = {-13, -24, -28, -91, -92, -20};
    const size_t fds_before = test::open_descriptors();
    // Creation comes first because its last, faultless run leaves a complete table and memo file
    // on disk, which the sweep over opening then needs.
    for (bool creating : {true, false}) {
        for (int64_t n = 1;; ++n) {
            SCOPED_TRACE(n);
            FaultHost::Scope scope;
            // Close is left out of the mask, so n numbers only the other calls and the cleanup
            // after a fault can release its handles.
            FaultHost::plan({host::kAllCalls & ~host::bit(Call::close), n});
            DBF* dbf = creating ? _dbf_creat(base().c_str(), list.get()) : _dbf_ready(base().c_str(), DB_READWRITE);
            bool injected = FaultHost::injected();
            if (dbf) {
                EXPECT_EQ(__db_error, 0);
                // In the last run the planned fault is still pending; without an empty plan it
                // would strike inside _dbf_finish.
                FaultHost::plan({});
                _dbf_finish(dbf);
            } else {
                EXPECT_NE(std::find(allowed.begin(), allowed.end(), __db_error), allowed.end()) << __db_error;
            }
            EXPECT_EQ(test::open_descriptors(), fds_before);
            // No fault was met, so the operation made fewer than n calls and every one of them has
            // been failed once.
            if (!injected) {
                EXPECT_GT(n, 8);  // the sweep reached past the memo file's creation
                break;
            }
        }
    }
}

}  // namespace
}  // namespace tabulo
