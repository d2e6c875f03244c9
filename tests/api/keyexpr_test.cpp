// Key expressions as dBASE writes them: the keys a table of expressions
// makes from one record (blank padding, STR widths and rounding, DTOS of a
// blank date, '-' moving trailing blanks), the key type and length a new
// index takes from its expression, the refusals, and an index whose
// expression the table cannot evaluate: read as ever, never written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "api_support.h"

namespace tabulo::test {
namespace {

namespace fs = std::filesystem;

std::string double_bytes(double d) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &d, 8);  // the host is little-endian
    return s;
}

class apiKeyExpr : public TempDirTest {
protected:
    void SetUp() override {
        TextList fields{"NAME", "C10", "CITY", "C8", "CUSTNO", "N6", "AMT", "N8.3", "BORN", "D", "NOBORN", "D",
                        "ZIP",  "C5",  "ID",   "C4", "classId", "C3", "FLAG", "L", "NOTE", "M"};
        db = DBCREAT(path("cust").c_str(), fields, nullptr);
        ASSERT_NE(db, nullptr);
        rec = make_record(db, {{"NAME", "Smith"}, {"CITY", "Rome"}, {"CUSTNO", "42"}, {"AMT", "12.345"},
                               {"BORN", "19930517"}, {"ZIP", "12345"}, {"ID", "A1"}, {"classId", "xyz"},
                               {"FLAG", "T"}});
    }
    void TearDown() override { DBCLOSE(db); }

    // The key DBKEYMAKE gives at the expression's own length.
    std::string key_of(const char* expression, int16_t* rc) {
        char key[256];
        *rc = DBKEYMAKE(db, expression, rec.data(), 0, key, sizeof key);
        return *rc < 0 ? std::string() : std::string(key, static_cast<size_t>(*rc));
    }

    // BAKER and ADAMS appended, the table closed, the indexes of defs made,
    // and ODD.NDX (UPPER(NAME) among them) given another program's function
    // of the same length, which the library does not know.
    void make_unevaluable_odd(const TextList& defs) {
        for (const char* name : {"BAKER", "ADAMS"}) {
            std::string r = make_record(db, {{"NAME", name}});
            ASSERT_EQ(DBWRITE(db, r.data()), 0);
        }
        DBCLOSE(db);
        db = nullptr;
        char scan[256];
        ASSERT_EQ(DBCREATNDX(path("cust").c_str(), defs, scan), 0);
        FILE* f = std::fopen(path("ODD.NDX").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fseek(f, 24, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite("UPCAS(NAME)", 1, 12, f), 12u);
        std::fclose(f);
    }

    dBASE3* db = nullptr;
    std::string rec;
};

TEST_F(apiKeyExpr, ExpressionsMakeTheKeysDBaseGives) {
    struct Case {
        const char* expr;
        std::string key;
    } cases[] = {
        {"UPPER(NAME)", "SMITH     "},
        {" upper ( name ) ", "SMITH     "},          // blanks anywhere, names in any case
        {"LOWER(CITY)", "rome    "},
        {"classid", "xyz"},
        {"DTOS(BORN)+ID", "19930517A1  "},
        {"DTOS(NOBORN)+ID", "        A1  "},       // a blank date is eight blanks
        {"CITY+STR(CUSTNO,6)", "Rome        42"},
        {"STR(CUSTNO)", "        42"},              // ten wide by default
        {"STR(AMT,6,2)", " 12.35"},                  // 12.345 rounds up, as written
        {"STR(AMT,4,2)", "12.3"},                    // fewer decimals when it does not fit
        {"STR(CUSTNO*1000,3)", "***"},               // no room for the integer part
        {"STR(-AMT,7,1)", "  -12.3"},
        {"STR(-0.04,5,1)", "  0.0"},                 // a zero shows no sign
        {"SUBSTR(ZIP,1,3)", "123"},
        {"SUBSTR(ZIP,4)", "45"},
        {"SUBS(NAME,2,3)", "mit"},                   // a function by its first four letters
        {"LEFT(NAME,3)+RIGHT(ZIP,2)", "Smi45"},
        {"TRIM(NAME)+CITY", "SmithRom"},             // cut to the length of blank fields' value (8)
        {"NAME-CITY", "SmithRome" + std::string(9, ' ')},  // NAME's five blanks go to the end
        {"LTRIM(STR(CUSTNO))", "4"},                 // a blank number's STR is "0": one character
        {"DTOC(BORN)", "05/17/93"},
        {"DTOC(NOBORN)", "  /  /  "},
        {"DTOS(BORN+30)", "19930616"},
        {"DTOS(CTOD('02/28/1996')+1)", "19960229"},
        {"IIF(FLAG, NAME, CITY)", "Smith   "},       // CITY's length: a blank FLAG is false
        {"IIF(CUSTNO > 40 .AND. .NOT. FLAG, 'BIG', 'SMALL')", "SMALL"},
        {"CITY + [X] + \"Y\"", "Rome    XY"},
        {"LAST->ZIP", "12345"},
        {"CUSTNO+1", double_bytes(43)},
        {"VAL(ZIP)/5", double_bytes(2469)},
        {"YEAR(BORN)*100+MONTH(BORN)", double_bytes(199305)},
        {"BORN+1", double_bytes(19930518)},         // a date key is its YYYYMMDD as a number
        {"NOBORN+1", double_bytes(0)},
        {"BORN", double_bytes(19930517)},
        {"CUSTNO+ZIP", "    4212345"},              // field names joined: stored text
        {"CUSTNO+AMT", "    42  12.345"},
    };
    for (const Case& c : cases) {
        int16_t rc = 0;
        EXPECT_EQ(key_of(c.expr, &rc), c.key) << c.expr << " (code " << rc << ")";
    }
}

TEST_F(apiKeyExpr, ANewIndexTakesItsKeyFromTheExpression) {
    struct Case {
        const char* expr;
        char type;
        int16_t length;
        std::vector<int16_t> fields;
    } cases[] = {
        {"UPPER(NAME)", 'C', 10, {0}},
        {"CITY+STR(CUSTNO,6)", 'C', 14, {1, 2}},
        {"DTOS(BORN)+ID+DTOS(BORN)", 'C', 20, {4, 7}},
        {"TRIM(NAME)+CITY", 'C', 8, {0, 1}},
        {"TRIM(NAME)", 'C', 0, {0}},
        {"STR(AMT)", 'C', 10, {3}},
        {"CUSTNO+1", 'N', 8, {2}},
        {"BORN+1", 'D', 8, {4}},
        {"IIF(FLAG,1,2)", 'N', 8, {9}},
    };
    for (const Case& c : cases) {
        DBKEYINFO info;
        ASSERT_EQ(DBKEYCHECK(db, c.expr, &info), 0) << c.expr << ": " << info.problem;
        EXPECT_EQ(info.key_type, c.type) << c.expr;
        EXPECT_EQ(info.key_length, c.length) << c.expr;
        EXPECT_EQ(std::vector<int16_t>(info.fields, info.fields + info.field_count), c.fields) << c.expr;
        EXPECT_STREQ(info.problem, "") << c.expr;
    }
}

TEST_F(apiKeyExpr, WhatTheTableCannotEvaluateIsRefused) {
    struct Case {
        const char* expr;
        int16_t code;
        const char* problem;  // a part of the reason given
    } cases[] = {
        {"NOSUCH", DB_ERR_NAME, "NOSUCH"},
        {"", DB_ERR_NAME, "missing"},
        {"NAME+", DB_ERR_NAME, "missing"},
        {"SOUNDEX(NAME)", DB_ERR_DEFINITION, "unknown function SOUNDEX"},
        {"SOUNDEX(NOSUCH, 1)", DB_ERR_NAME, "NOSUCH"},  // another table's index, whatever the function
        {"UPPER(NAME", DB_ERR_DEFINITION, "')'"},
        {"UPPER()", DB_ERR_DEFINITION, "too few"},
        {"LEFT(NAME,1,2)", DB_ERR_DEFINITION, "too many"},
        {"NAME*2", DB_ERR_DEFINITION, "types"},
        {"UPPER(NAME)+CUSTNO", DB_ERR_DEFINITION, "types"},
        {"NAME+CUSTNO+1", DB_ERR_DEFINITION, "types"},
        {"FLAG", DB_ERR_DEFINITION, "logical"},
        {"CUSTNO > 1", DB_ERR_DEFINITION, "logical"},
        {"NOTE", DB_ERR_DEFINITION, "NOTE"},
        {"NAME CITY", DB_ERR_DEFINITION, "CITY"},
        {"'abc", DB_ERR_DEFINITION, "quote"},
    };
    for (const Case& c : cases) {
        DBKEYINFO info;
        EXPECT_EQ(DBKEYCHECK(db, c.expr, &info), c.code) << c.expr;
        EXPECT_NE(std::strstr(info.problem, c.problem), nullptr) << c.expr << ": " << info.problem;
        char key[256];
        EXPECT_EQ(DBKEYMAKE(db, c.expr, rec.data(), 0, key, sizeof key), c.code) << c.expr;
    }
    EXPECT_EQ(DBKEYCHECK(nullptr, "NAME", nullptr), DB_ERR_NODESC);
    EXPECT_EQ(DBKEYCHECK(db, nullptr, nullptr), DB_ERR_NODESC);
    char key[4];
    EXPECT_EQ(DBKEYMAKE(db, "NAME", rec.data(), 0, key, sizeof key), DB_ERR_VALUE);  // ten bytes and a zero
    EXPECT_EQ(DBKEYMAKE(db, "NAME", rec.data(), 3, key, sizeof key), 3);
    EXPECT_EQ(std::string(key), "Smi");
}

// Two fields of one name (as dbase_03.dbf has): either could be meant, so
// an expression naming it is refused, with both fields in the reason.
TEST_F(apiKeyExpr, ANameTwoFieldsBearIsRefused) {
    TextList fields{"Point_ID", "C12", "Type", "C20", "Point_ID", "N9"};
    dBASE3* twice = DBCREAT(path("twice").c_str(), fields, nullptr);
    ASSERT_NE(twice, nullptr);
    DBKEYINFO info;
    EXPECT_EQ(DBKEYCHECK(twice, "Point_ID", &info), DB_ERR_DEFINITION);
    EXPECT_STREQ(info.problem, "fields 1 and 3 are both named Point_ID");
    EXPECT_EQ(std::vector<int16_t>(info.fields, info.fields + info.field_count), (std::vector<int16_t>{0, 2}));
    EXPECT_EQ(DBKEYCHECK(twice, "UPPER(point_id)", &info), DB_ERR_DEFINITION);
    EXPECT_EQ(DBKEYCHECK(twice, "TYPE", &info), 0);
    DBCLOSE(twice);
    char scan[64];
    ASSERT_EQ(DBCREATNDX(path("twice").c_str(), TextList{"TYP", "TYPE", "C"}, scan), 0);
    EXPECT_EQ(DBCREATNDX(path("twice").c_str(), TextList{"PID", "Point_ID", "C12"}, scan), DB_ERR_DEFINITION);
    EXPECT_FALSE(fs::exists(path("PID.NDX")));
}

// DBCREATNDX with a function key: the key type from the expression ("C"
// alone takes its length), a type that does not fit refused, and the index
// kept in step by the writes.
TEST_F(apiKeyExpr, AnIndexOfAFunctionIsBuiltAndKeptInStep) {
    for (const char* name : {"baker", "Adams", "clark"}) {
        std::string r = make_record(db, {{"NAME", name}, {"CITY", "Oslo"}});
        ASSERT_EQ(DBWRITE(db, r.data()), 0);
    }
    DBCLOSE(db);
    db = nullptr;
    char scan[256];
    const char* const bad_types[][2] = {
        {"UPPER(NAME)", "N"}, {"UPPER(NAME)", "D"}, {"CUSTNO+1", "C8"}, {"TRIM(NAME)", "C"}, {"NAME", "C101"}};
    for (const auto& t : bad_types) {
        const char* const list[] = {"BAD", t[0], t[1], nullptr};
        EXPECT_EQ(DBCREATNDX(path("cust").c_str(), list, scan), DB_ERR_DEFINITION) << t[0] << " " << t[1];
        EXPECT_FALSE(fs::exists(path("BAD.NDX"))) << t[0] << " " << t[1];
    }
    ASSERT_EQ(DBCREATNDX(path("cust").c_str(), TextList{"UP", "UPPER(NAME)", "C", "BYCITY", "CITY-NAME", "C18U"}, scan),
              0);
    db = DBSOPEN(path("cust").c_str(), TextList::tags({"UP", "BYCITY"}), DB_READWRITE);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->ip[0].ndx->h.key_length, 10);
    EXPECT_STREQ(db->ip[0].ndx->h.expression, "UPPER(NAME)");
    std::string r = make_record(db, {{"NAME", "Bart"}, {"CITY", "Oslo"}});
    ASSERT_EQ(DBWRITE(db, r.data()), 0);
    EXPECT_EQ(walk_forward(db, "UP").recs, (std::vector<int32_t>{2, 1, 4, 3}));
    char key[16] = "BAKER";
    EXPECT_EQ(DBREADIDX(db, "UP", key, r.data()), 0);
    EXPECT_EQ(field(db, r, "NAME"), "baker     ");
    // The unique index: the same city and name again is refused.
    r = make_record(db, {{"NAME", "bart"}, {"CITY", "Oslo"}});
    ASSERT_EQ(DBWRITE(db, r.data()), 0);
    r = make_record(db, {{"NAME", "Bart"}, {"CITY", "Oslo"}});
    EXPECT_EQ(DBWRITE(db, r.data()), DB_ERR_DUPLICATE);
}

// An index whose expression uses what the library does not know: it opens,
// walks and finds by the caller's text; every write through it is refused
// and leaves the table and the index as they were.
TEST_F(apiKeyExpr, AnIndexTheTableCannotEvaluateIsReadButNeverWritten) {
    ASSERT_NO_FATAL_FAILURE(make_unevaluable_odd(TextList{"ODD", "UPPER(NAME)", "C10"}));
    const std::string file = path("ODD.NDX");
    db = DBSOPEN(path("cust").c_str(), TextList::tags({"ODD"}), DB_READWRITE);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    EXPECT_EQ(walk_forward(db, "ODD").recs, (std::vector<int32_t>{2, 1}));
    std::string r(static_cast<size_t>(DBRECLEN(db)), ' ');
    char key[16] = "BAKER";
    EXPECT_EQ(DBREADIDX(db, "ODD", key, r.data()), 0);
    EXPECT_EQ(DBSETDATA(db, r.data(), "NAME", "ZED"), 0);
    EXPECT_EQ(DBMODIFY(db, r.data()), DB_ERR_DEFINITION);
    std::string added = make_record(db, {{"NAME", "CLARK"}});
    EXPECT_EQ(DBWRITE(db, added.data()), DB_ERR_DEFINITION);
    EXPECT_EQ(DBRECCOUNT(db), 2);
    DBKEYINFO info;
    EXPECT_EQ(DBKEYCHECK(db, db->ip[0].ndx->h.expression, &info), DB_ERR_DEFINITION);
    EXPECT_STREQ(info.problem, "unknown function UPCAS");
    DBCLOSE(db);
    db = nullptr;
    db = DBSOPEN(path("cust").c_str(), TextList::tags({"ODD"}), DB_READ);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(walk_forward(db, "ODD").recs, (std::vector<int32_t>{2, 1}));
    r.assign(static_cast<size_t>(DBRECLEN(db)), ' ');
    EXPECT_EQ(DBREADREC(db, 1, r.data()), 0);
    EXPECT_EQ(field(db, r, "NAME"), "BAKER     ");
}

// STR's width is the same cap however large the literal: a width past what
// an int holds made a one-character key while a smaller one made 254.
TEST_F(apiKeyExpr, AnyStrWidthLiteralIsCappedAlike) {
    struct Case {
        const char* expr;
        int16_t length;
    } cases[] = {
        {"STR(CUSTNO,0)", 1},           {"STR(CUSTNO,254)", 254},        {"STR(CUSTNO,9999)", 254},
        {"STR(CUSTNO,2147483648)", 254}, {"STR(CUSTNO,99999999999)", 254}, {"STR(CUSTNO,99999999999999999999)", 254},
    };
    for (const Case& c : cases) {
        DBKEYINFO info;
        ASSERT_EQ(DBKEYCHECK(db, c.expr, &info), 0) << c.expr;
        EXPECT_EQ(info.key_length, c.length) << c.expr;
        int16_t rc = 0;
        std::string key = key_of(c.expr, &rc);
        ASSERT_EQ(rc, c.length) << c.expr;
        EXPECT_EQ(key.back(), c.length > 1 ? '2' : '*') << c.expr << ": 42 right-aligned in the width";
    }
}

// A table's descriptors come from its file: an N field claiming 255
// characters, alone in a character index, gives its stored text as the key,
// which must not run past the longest key a plan holds.
TEST_F(apiKeyExpr, AStoredTextKeyOfALyingWidthStaysInItsBuffer) {
    DBCLOSE(db);
    db = DBCREAT(path("wide").c_str(), TextList{"V", "C254", "W", "C1"}, nullptr);
    ASSERT_NE(db, nullptr);
    DBCLOSE(db);
    db = nullptr;
    char scan[256];
    ASSERT_EQ(DBCREATNDX(path("wide").c_str(), TextList{"BYV", "V", "C100"}, scan), 0);
    {
        // V becomes an N field of 255 characters, still inside the 256-byte record.
        FILE* f = std::fopen(path("wide.DBF").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        const unsigned char n_type = 'N', width = 255;
        ASSERT_EQ(std::fseek(f, 32 + 11, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(&n_type, 1, 1, f), 1u);
        ASSERT_EQ(std::fseek(f, 32 + 16, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(&width, 1, 1, f), 1u);
        std::fclose(f);
    }
    db = DBSOPEN(path("wide").c_str(), TextList::tags({"BYV"}), DB_READWRITE);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    std::string r = blank_record(db);
    std::memset(r.data() + 1, '7', 255);
    ASSERT_EQ(DBWRITE(db, r.data()), 0);
    std::string key(100, '7');
    std::string back = blank_record(db);
    EXPECT_EQ(DBREADIDX(db, "BYV", key.data(), back.data()), 0);
    EXPECT_EQ(back, r);
}

// An index the table cannot evaluate beside one it can: a change refused
// for its sake leaves the other index as it was, every record reachable.
TEST_F(apiKeyExpr, AChangeRefusedForAnUnwritableIndexLeavesTheOthersAlone) {
    ASSERT_NO_FATAL_FAILURE(
        make_unevaluable_odd(TextList{"GOOD", "NAME", "C10", "ODD", "UPPER(NAME)", "C10"}));
    db = DBSOPEN(path("cust").c_str(), TextList::tags({"GOOD", "ODD"}), DB_READWRITE);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    std::string r(static_cast<size_t>(DBRECLEN(db)), ' ');
    char key[16] = "BAKER";
    ASSERT_EQ(DBREADIDX(db, "GOOD", key, r.data()), 0);
    EXPECT_EQ(DBERASE(db, r.data()), DB_ERR_DEFINITION);
    ASSERT_EQ(DBREADIDX(db, "GOOD", key, r.data()), 0);
    EXPECT_EQ(DBSETDATA(db, r.data(), "NAME", "ZED"), 0);
    EXPECT_EQ(DBMODIFY(db, r.data()), DB_ERR_DEFINITION);
    std::string added = make_record(db, {{"NAME", "CLARK"}});
    EXPECT_EQ(DBWRITE(db, added.data()), DB_ERR_DEFINITION);
    DBCLOSE(db);
    db = DBSOPEN(path("cust").c_str(), TextList::tags({"GOOD"}), DB_READ);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(walk_forward(db, "GOOD").recs, (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(DBRECCOUNT(db), 2);
    r.assign(static_cast<size_t>(DBRECLEN(db)), ' ');
    ASSERT_EQ(DBREADREC(db, 1, r.data()), 0);
    EXPECT_EQ(field(db, r, "NAME"), "BAKER     ");
}

// A random well-typed expression of the kind ('@' text, '%' number, '&'
// date, '~' logical; the same marks stand for operands in the forms), at
// most depth deep.
std::string random_expression(std::mt19937& rng, char kind, int depth) {
    static const std::vector<std::string> forms[] = {
        {"NAME", "city", "ZIP", "'ab c'", "UPPER(@)", "SUBSTR(@,%,%)", "LEFT(@,%)", "RIGHT(@,%)", "TRIM(@)",
         "LTRIM(@)", "@+@", "@-@", "STR(%,%,%)", "STR(%)", "DTOS(&)", "DTOC(&)", "IIF(~,@,@)", "SPACE(%)",
         "REPLICATE(@,%)"},
        {"CUSTNO", "AMT", "7", "-3", "99999999999999999999", ".5", "%+%", "%-%", "%*%", "%/%", "VAL(@)", "YEAR(&)",
         "IIF(~,%,%)", "-%", "&-&"},
        {"BORN", "NOBORN", "&+%", "&-%", "CTOD(@)"},
        {"FLAG", "%>%", "@=@", "@$@", "~.AND.~", ".NOT.~", "&<=&"},
    };
    static const std::string kinds = "@%&~";
    static const size_t leaves[] = {4, 6, 2, 1};  // the first forms of each kind take no operand
    const size_t k = kinds.find(kind);
    const std::vector<std::string>& f = forms[k];
    const std::string& form = f[depth <= 0 ? rng() % leaves[k] : rng() % f.size()];
    std::string out;
    for (char ch : form) out += kinds.find(ch) == std::string::npos ? std::string(1, ch) : random_expression(rng, ch, depth - 1);
    return out;
}

// Expressions come from index files, so any text may arrive: random token
// soups, random well-typed expressions and extremes over records of random
// bytes give one of the three codes, and a key of the length DBKEYCHECK
// gives, written inside the buffer.
TEST_F(apiKeyExpr, AnyTextIsAnsweredWithinItsBounds) {
    static const char* const tokens[] = {
        "NAME", "city", "CUSTNO", "AMT", "BORN", "NOBORN", "FLAG", "NOTE", "ZIP", "NOSUCH", "UPPER(", "SUBSTR(",
        "STR(", "IIF(", "DTOS(", "DTOC(", "VAL(", "CTOD(", "SPACE(", "REPLICATE(", "LEFT(", "RIGHT(", "TRIM(",
        "LTRIM(", "YEAR(", "'ab c'", "[x]", "\"", "0", "7", "-3", "1000", "99999999999999999999", ".5", "+", "-",
        "*", "/", "(", ")", ",", "=", "<>", "<", ">=", "$", ".AND.", ".OR.", ".NOT.", ".T.", "->", " ", "#", "!"};
    const char* const extremes[] = {
        "REPLICATE(REPLICATE(NAME,254),254)", "SPACE(-5)+NAME", "SUBSTR(NAME,-3,1000)", "SUBSTR(NAME,1000)",
        "STR(1/0*0,20,5)", "STR(CUSTNO*1E300,254,254)", "STR(99999999999999999999999*9999999999,254,200)",
        "DTOS(BORN+99999999)", "DTOS(BORN-999999999)", "DTOC(CTOD('13/45/99'))", "RIGHT(NAME,-1)+LEFT(NAME,999)",
        "((((((((((((((((((((((((((((((((((((((((NAME))))))))))))))))))))))))))))))))))))))))",
        "NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME",
        "STR(1+2+3+4+5+6+7+8+9+1+2+3+4+5+6+7+8+9+1+2+3+4+5+6+7+8+9+1+2+3+4+5+6+7+8+9+1+2+3+4+5+6+7+8+9)"};
    const char* env = std::getenv("TABULO_SEED");
    const unsigned seed = env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 20270102u;
    std::printf("seed %u (TABULO_SEED to change)\n", seed);
    std::mt19937 rng(seed);
    std::vector<std::string> texts(std::begin(extremes), std::end(extremes));
    for (int i = 0; i < 20000; ++i) {
        std::string e;
        for (int n = 1 + static_cast<int>(rng() % 12); n > 0; --n) e += tokens[rng() % std::size(tokens)];
        texts.push_back(e.substr(0, 100));
        texts.push_back(random_expression(rng, "@%&"[rng() % 3], 3).substr(0, 100));
    }
    std::string record = rec;
    int made = 0;
    for (const std::string& e : texts) {
        if (rng() % 4 == 0)
            for (size_t i = 1; i < record.size(); ++i) record[i] = static_cast<char>(rng());
        DBKEYINFO info;
        int16_t rc = DBKEYCHECK(db, e.c_str(), &info);
        ASSERT_TRUE(rc == 0 || rc == DB_ERR_NAME || rc == DB_ERR_DEFINITION) << e << ": " << rc;
        if (rc != 0) continue;
        ASSERT_TRUE(info.key_type == 'C' ? info.key_length >= 0 && info.key_length <= 254 : info.key_length == 8) << e;
        std::vector<char> key(static_cast<size_t>(info.key_length) + 9, '\x55');
        ASSERT_EQ(DBKEYMAKE(db, e.c_str(), record.data(), 0, key.data(), static_cast<int16_t>(info.key_length + 1)),
                  info.key_length)
            << e;
        EXPECT_EQ(key[static_cast<size_t>(info.key_length)], '\0') << e;
        EXPECT_EQ(key[static_cast<size_t>(info.key_length) + 1], '\x55') << e << ": written past the key";
        ++made;
    }
    std::printf("%d of %zu texts made keys\n", made, texts.size());
    EXPECT_GT(made, 1000);  // the soup reaches the evaluator, not only the parser's refusals
}

}  // namespace
}  // namespace tabulo::test
