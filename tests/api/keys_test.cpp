// The key builder: which bytes each expression makes from a record, the
// blank fill to the index's key length, the cut at the buffer's size, and
// the names and types it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/keys.h"
#include "api_support.h"

namespace tabulo::test {
namespace {

std::string double_bytes(double d) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &d, 8);  // the host is little-endian
    return s;
}

class apiKeys : public TempDirTest {
protected:
    void SetUp() override {
        TextList fields{"LAST", "C10", "FIRST", "C8", "AMT", "N8.2", "BORN", "D",
                        "FLAG", "L",    "NOTE",  "M",  "CODE", "C4",  "ABCDEFGHIJ", "C2"};
        db = DBCREAT(path("keys").c_str(), fields, nullptr);
        ASSERT_NE(db, nullptr);
        rec = make_record(db, {{"LAST", "SMITH"}, {"FIRST", "JOHN"}, {"AMT", "123.45"},
                               {"BORN", "19930517"}, {"FLAG", "T"}, {"CODE", "AB"}, {"ABCDEFGHIJ", "XY"}});
    }
    void TearDown() override { DBCLOSE(db); }

    dBASE3* db = nullptr;
    std::string rec;
};

struct KeyCase {
    const char* expr;
    int16_t key_length;
    int16_t code;
    std::string key;  // the bytes before the zero byte
};

TEST_F(apiKeys, ExpressionsMakeTheirKeys) {
    const KeyCase cases[] = {
        {"LAST", 0, 0, "SMITH     "},
        {"LAST+FIRST", 0, 0, "SMITH     JOHN    "},
        {"AMT", 0, 0, double_bytes(123.45)},
        {"BORN", 0, 0, double_bytes(19930517.0)},
        {"AMT+LAST", 0, 0, "  123.45SMITH     "},
        {"BORN+CODE", 0, 0, "19930517AB  "},
        {"LAST +FIRST", 0, 0, "SMITH     JOHN    "},  // blanks may stand anywhere
        {"CODE", 10, 0, "AB        "},         // filled with blanks to the key length
        {"CODE+CODE", 12, 0, "AB  AB      "},
        {"LAST", 4, 0, "SMITH     "},          // a key length below the key does not cut it
        {"ABCDEFGHIJKL", 0, 0, "XY"},          // a name is looked up by its first 10 characters
        {"last", 0, 0, "SMITH     "},  // names in any case
        {"LAST+", 0, DB_ERR_NAME, ""},
        {"", 0, DB_ERR_NAME, ""},
        {" LAST", 0, 0, "SMITH     "},
        {"LAST+NONE", 0, DB_ERR_NAME, ""},
        {"FLAG", 0, DB_ERR_DEFINITION, ""},
        {"NOTE", 0, DB_ERR_DEFINITION, ""},
        {"LAST+FLAG", 0, DB_ERR_DEFINITION, ""},
        {"CODE+NOTE", 0, DB_ERR_DEFINITION, ""},
    };
    for (const KeyCase& c : cases) {
        char key[kKeyBufferSize];
        std::memset(key, 0x55, sizeof key);
        int16_t rc = db_make_key(db->dbf, c.expr, rec.data(), key, sizeof key, c.key_length);
        EXPECT_EQ(rc, c.code) << c.expr;
        if (rc != 0 || c.code != 0) continue;
        EXPECT_EQ(std::string(key, c.key.size()), c.key) << c.expr;
        EXPECT_EQ(key[c.key.size()], '\0') << c.expr;
    }
}

TEST_F(apiKeys, AKeyWiderThanTheBufferIsCutThere) {
    struct Cut {
        const char* expr;
        size_t size;
        std::string key;
    } cases[] = {
        {"LAST", 6, "SMITH"},
        {"LAST+FIRST", 12, "SMITH     J"},
        {"AMT", 4, double_bytes(123.45).substr(0, 3)},
        {"CODE", 1, ""},
    };
    for (const Cut& c : cases) {
        char key[32];
        std::memset(key, 0x55, sizeof key);
        ASSERT_EQ(db_make_key(db->dbf, c.expr, rec.data(), key, c.size, 20), 0) << c.expr;
        EXPECT_EQ(std::string(key, c.key.size()), c.key) << c.expr;
        EXPECT_EQ(key[c.key.size()], '\0') << c.expr;
        EXPECT_EQ(key[c.size], 0x55) << c.expr << ": written past the buffer";
    }
}

TEST_F(apiKeys, AnExpressionIsReadUpToTheHeaderFieldsWidth) {
    // As an index header holds it: 100 bytes, here with no zero among them,
    // the last one a '+'. What follows must not be taken as a name.
    char expr[112] = {};
    for (int i = 0; i < 20; ++i) std::memcpy(expr + 5 * i, "CODE+", 5);
    std::memcpy(expr + 100, "CODE", 4);
    char key[kKeyBufferSize];
    EXPECT_EQ(db_make_key(db->dbf, expr, rec.data(), key, sizeof key, 0), DB_ERR_NAME);
}

TEST_F(apiKeys, MissingArgumentsAreRefused) {
    char key[kKeyBufferSize];
    EXPECT_EQ(db_make_key(nullptr, "LAST", rec.data(), key, sizeof key, 0), DB_ERR_NODESC);
    EXPECT_EQ(db_make_key(db->dbf, nullptr, rec.data(), key, sizeof key, 0), DB_ERR_NODESC);
    EXPECT_EQ(db_make_key(db->dbf, "LAST", nullptr, key, sizeof key, 0), DB_ERR_NODESC);
    EXPECT_EQ(db_make_key(db->dbf, "LAST", rec.data(), nullptr, sizeof key, 0), DB_ERR_NODESC);
}

TEST_F(apiKeys, LeavesTheStoredErrorCodeAlone) {
    int16_t before = __db_error;
    char key[kKeyBufferSize];
    EXPECT_EQ(db_make_key(db->dbf, "NONE", rec.data(), key, sizeof key, 0), DB_ERR_NAME);
    EXPECT_EQ(db_make_key(db->dbf, "FLAG", rec.data(), key, sizeof key, 0), DB_ERR_DEFINITION);
    EXPECT_EQ(__db_error, before);
}

}  // namespace
}  // namespace tabulo::test
