// Indexes keyed by expressions as dBASE writes them, through the tool: made
// with their key type from the expression, listed by info, checked, looked
// up and kept in step; and a field name met twice (dbase_03.dbf), refused
// in a key and reached by the name the tool shows it by.
#include <fstream>

#include "cli_run.h"
#include "real_files.h"

namespace tabulo::test {
namespace {

class CliExpr : public CliTest {
protected:
    std::string table() { return path("T"); }
    void people() {
        ok({"create", table(), "NAME:C10", "CITY:C8", "CUSTNO:N6", "BORN:D"});
        spit(path("in.csv"), "NAME,CITY,CUSTNO,BORN\nsmith,Rome,42,1993-05-17\nAdams,Oslo,7,\nbaker,Rome,130,1971-03-14\n");
        ok({"import", table(), path("in.csv")});
    }
};

TEST_F(CliExpr, AnIndexOfFunctionsIsBuiltListedCheckedAndFound) {
    people();
    struct Case {
        const char* tag;
        const char* expr;
        const char* built;  // the key type reported
    } cases[] = {
        {"UP", "UPPER(NAME)", "C10"},
        {"BYBORN", "DTOS(BORN) + NAME", "C18"},
        {"BYCUST", "CITY+STR(CUSTNO,6)", "C14"},
        {"PART", "substr(city,1,2)", "C2"},
        {"LOWER", "name+city", "C18"},  // joined fields, named in any case
    };
    for (const Case& c : cases)
        EXPECT_EQ(ok({"index", table(), c.tag, c.expr}).out,
                  "built " + path(std::string(c.tag) + ".NDX") + ": " + c.built + " by " + c.expr + "\n");
    std::string info = ok({"info", table()}).out;
    for (const Case& c : cases)
        EXPECT_NE(info.find(std::string(c.tag) + " (" + c.built + " by " + c.expr + ")"), std::string::npos) << info;
    ok({"check", table(), "UP", "BYBORN", "BYCUST", "PART", "LOWER"});
    EXPECT_NE(ok({"find", table(), "LOWER", "baker", "Rome", "--csv"}).out.find("baker,Rome"), std::string::npos);
    EXPECT_EQ(ok({"list", table(), "--order", "UP", "--csv", "--fields", "NAME"}).out, "NAME\nAdams\nbaker\nsmith\n");
    EXPECT_EQ(ok({"list", table(), "--order", "BYBORN", "--csv", "--fields", "NAME"}).out,
              "NAME\nAdams\nbaker\nsmith\n");  // a blank date's eight blanks sort first
    EXPECT_NE(ok({"find", table(), "UP", "BAKER", "--csv"}).out.find("baker"), std::string::npos);
    // Changed through the tool, the index stays in step; reindex keeps it.
    ok({"update", table(), "--where", "NAME=smith", "--set", "NAME=Zed", "--index", "UP"});
    ok({"check", table(), "UP"});
    EXPECT_EQ(ok({"list", table(), "--order", "UP", "--csv", "--fields", "NAME"}).out, "NAME\nAdams\nbaker\nZed\n");
    EXPECT_EQ(ok({"reindex", table(), "UP"}).out, "rebuilt " + path("UP.NDX") + ": C10 by UPPER(NAME)\n");
}

TEST_F(CliExpr, ExpressionsTheTableCannotEvaluateAreRefusedWithTheReason) {
    people();
    struct Case {
        const char* expr;
        const char* type;
        const char* why;
    } cases[] = {
        {"SOUNDEX(NAME)", "", "unknown function SOUNDEX"},
        {"UPPER(NAME", "", "')' is missing"},
        {"UPPER(NOSUCH)", "", "no field is named NOSUCH"},
        {"UPPER(NAME)", "N", "key type \"N\": the expression's key is C10"},
        {"TRIM(NAME)", "", "its key of blank fields has 0 characters"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"index", table(), "X", c.expr};
        if (*c.type) args.push_back(c.type);
        Outcome r = ok(args, 2);
        EXPECT_NE(r.err.find(c.why), std::string::npos) << c.expr << ": " << r.err;
    }
    EXPECT_EQ(ok({"index", table(), "X", "TRIM(NAME)", "C6"}).out, "built " + path("X.NDX") + ": C6 by TRIM(NAME)\n");
}

// dbase_03.dbf has two fields named Point_ID (C12 and N9): an index of the
// name would be typed from one and filled from the other.
TEST_F(CliExpr, ANameTwoFieldsBearIsRefusedInAKeyAndSetByItsShownName) {
    REQUIRE_REAL_FILES();
    spit(path("dbase_03.dbf"), slurp(std::string(TABULO_FIXTURES_REAL) + "/dbase_03.dbf"));
    std::string t = path("dbase_03.dbf");
    Outcome r = ok({"index", t, "PID", "Point_ID"}, 2);
    EXPECT_NE(r.err.find("both named Point_ID (shown as Point_ID and Point_ID_2)"), std::string::npos) << r.err;
    EXPECT_FALSE(std::ifstream(path("PID.NDX")).good());
    ok({"update", t, "--where", "Point_ID_2=401", "--set", "Point_ID_2=7"});
    ok({"update", t, "--where", "Point_ID=0507122", "--set", "Point_ID=X"});
    EXPECT_EQ(ok({"list", t, "--csv", "--fields", "Point_ID,Point_ID_2", "--limit", "3"}).out,
              "Point_ID,Point_ID_2\n0507121,7\nX,402\n0507123,403\n");
}

}  // namespace
}  // namespace tabulo::test
