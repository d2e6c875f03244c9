// File-name completion: default extensions, directory tests and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/error.h"
#include "common/fname.h"
#include "host/fault_host.h"
#include "tempdir.h"

namespace tabulo {
namespace {

using host::Call;
using host::FaultHost;

class FileName : public test::TempDirTest {
protected:
    // Completes name; returns the code and leaves the result in out.
    int16_t complete(const std::string& name, const char* ext) {
        std::memset(out, '@', sizeof out);
        out[sizeof out - 1] = '\0';
        return _make_fname(name.c_str(), ext, out);
    }
    char out[TABULO_PATH_MAX + 8];
};

TEST_F(FileName, CompletionWithoutDirectoryTest) {
    const struct {
        const char* name;
        const char* ext;
        const char* full;
    } cases[] = {
        {"DATA", "DBF", "DATA.DBF"},   {"DATA", "NDX", "DATA.NDX"}, {"DATA.OLD", "DBF", "DATA.OLD"},
        {"DATA.OLD", "NDX", "DATA.OLD"}, {"DATA.", "DBF", "DATA.DBF"}, {"\\DATA", "DBF", "\\DATA.DBF"},
        {"C:\\DATA", "DBF", "C:\\DATA.DBF"}, {"C:DATA", "DBT", "C:DATA.DBT"}, {"/DATA", "NDX", "/DATA.NDX"},
        {"data", "DBF", "data.DBF"},
    };
    FaultHost::Scope scope;
    for (const auto& c : cases) {
        EXPECT_EQ(complete(c.name, c.ext), 0) << c.name;
        EXPECT_STREQ(out, c.full) << c.name;
    }
    EXPECT_EQ(FaultHost::calls(Call::dir_exists), 0);  // root, bare drive or no directory at all
}

TEST_F(FileName, DirectoryIsTestedWithEitherSeparator) {
    std::filesystem::create_directory(path("DB"));
    std::string dir = tmp.dir();
    EXPECT_EQ(complete(dir + "/DB/DATA", "DBF"), 0);
    EXPECT_EQ(std::string(out), dir + "/DB/DATA.DBF");
    EXPECT_EQ(complete(dir + "/DB\\DATA", "NDX"), 0);
    EXPECT_EQ(std::string(out), dir + "/DB\\DATA.NDX");
#ifdef _WIN32
    EXPECT_EQ(complete(dir + "\\DB\\DATA", "DBF"), 0);  // dir starts with its drive letter here
#else
    EXPECT_EQ(complete("C:" + dir + "\\DB\\DATA", "DBF"), 0);  // a drive prefix is dropped on this host
#endif
}

// Directory tests answered yes, the last directory asked remembered: the
// names below need no directories of their own.
std::string asked_dir;
int16_t any_dir(const char* dir) {
    asked_dir = dir;
    return 1;
}

TEST_F(FileName, ExtensionIsReadFromTheFilePartOnly) {
    const struct {
        const char* name;
        const char* ext;
        const char* full;
        const char* dir;  // the directory tested, or null for none
    } cases[] = {
        {"./ab", "DBF", "./ab.DBF", "."},               // not "/ab" for an extension
        {"d.x/a", "DBF", "d.x/a.DBF", "d.x"},           // not "x/a"
        {"d.x/a", "DBT", "d.x/a.DBT", "d.x"},
        {"../DATA", "DBF", "../DATA.DBF", ".."},
        {"..\\DATA", "NDX", "..\\DATA.NDX", ".."},
        {"C:DATA", "DBF", "C:DATA.DBF", nullptr},
        {"C:\\DB\\DATA", "DBF", "C:\\DB\\DATA.DBF", "C:\\DB"},
        {"C:a.b", "DBF", "C:a.b", nullptr},
        {"a.b.c", "DBF", "a.b.c", nullptr},             // the last dot of the file part
        {"dir.x\\t.dbf", "NDX", "dir.x\\t.dbf", "dir.x"},
        {"d.x/a.", "DBF", "d.x/a.DBF", "d.x"},          // a trailing dot: the default
        {".hidden.DBF", "DBF", ".hidden.DBF", nullptr},
    };
    host::Ops ops = host::posix();
    ops.dir_exists = any_dir;
    FaultHost::Scope scope(&ops);
    for (const auto& c : cases) {
        asked_dir = "(none)";
        EXPECT_EQ(complete(c.name, c.ext), 0) << c.name;
        EXPECT_STREQ(out, c.full) << c.name;
        EXPECT_EQ(asked_dir, c.dir ? c.dir : "(none)") << c.name;
    }
}

TEST_F(FileName, Refusals) {
    std::string missing = tmp.dir() + "/NOPE/DATA";
    const struct {
        std::string name;
        int16_t code;
    } cases[] = {
        {"DATA.DBFX", DB_ERR_NAME},
        {"d.x/a.DBFX", DB_ERR_NAME},
        {"C:DATA.ABCD", DB_ERR_NAME},
        {".hidden", DB_ERR_NAME},  // a leading dot starts an extension too: "hidden" is too long
        {"d.x/.hidden", DB_ERR_NAME},
        {missing, DB_ERR_NODIR},
        {std::string(256, 'A'), DB_ERR_NAME},
        {std::string(252, 'A'), DB_ERR_NAME},  // fits, but not with ".DBF" added
    };
    for (const auto& c : cases) {
        __db_error = 7;
        std::strcpy(__err_func, "none");
        EXPECT_EQ(complete(c.name, "DBF"), c.code) << c.name;
        EXPECT_EQ(out[0], '@') << "nothing written on failure";
        EXPECT_STREQ(__err_func, "MKFNAME");
        EXPECT_EQ(__db_error, 7) << "the caller stores the code";
    }
    __db_error = 0;
}

TEST_F(FileName, LongestNameFits) {
    std::string name(251, 'A');  // 251 + ".DBF" = 255 characters
    EXPECT_EQ(complete(name, "DBF"), 0);
    EXPECT_EQ(std::strlen(out), 255u);
}

}  // namespace
}  // namespace tabulo
