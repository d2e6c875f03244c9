// Code pages: any one iconv knows for --encoding; create and import
// --create write the language-driver byte other programs read (python3-
// dbfread decodes the texts by it, with no code page given); reading takes
// the code page from that byte; and import --create types its fields from
// the values.
#include "cli_jobs.h"
#include "real_files.h"

namespace tabulo::test {
namespace {

class CliCodePage : public CliTest {
protected:
    void SetUp() override { REQUIRE_PEER(have_dbfread(), "python3-dbfread"); }
    // python3-dbfread's reading of field NAME, decoded as the byte says.
    std::string dbfread_names(const std::string& table) {
        int status = 0;
        std::string out = tabulo::test::run("/usr/bin/python3 -c \"import dbfread,sys; "
                                            "[sys.stdout.buffer.write((r['NAME'] + '\\n').encode('utf-8')) "
                                            "for r in dbfread.DBF('" + table + "')]\" 2>&1",
                                            &status);
        EXPECT_EQ(status, 0) << out;
        return out;
    }
};

TEST_F(CliCodePage, CreateWritesTheByteOthersDecodeBy) {
    const struct {
        const char* code_page;
        int driver;
        const char* text;  // UTF-8, every character in the code page
    } cases[] = {
        {"CP866", 0x65, "Съешь же ещё этих мягких булок"},
        {"CP1251", 0xC9, "Широкая электрификация"},
        {"CP852", 0x64, "Příliš žluťoučký kůň"},
        {"CP1250", 0xC8, "Zażółć gęślą jaźń"},
        {"CP936", 0x7A, "中文字段的值"},
        {"cp850", 0x02, "Ça déjà été"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code_page);
        std::string table = path(std::string("T") + c.code_page + ".DBF");
        Outcome made = ok({"create", table, "NAME:C40", "--encoding", c.code_page});
        EXPECT_NE(made.out.find("(language driver 0x"), std::string::npos) << made.out;
        spit(path("in.csv"), std::string("NAME\n") + c.text + "\n");
        ok({"import", table, path("in.csv"), "--encoding", c.code_page});
        EXPECT_EQ(read_file(table)[29], c.driver);
        EXPECT_EQ(dbfread_names(table), std::string(c.text) + "\n");
        // Read back with no code page named: the byte decides.
        EXPECT_EQ(ok({"export", table, "--csv"}).out, std::string("NAME\n") + c.text + "\n");
        std::string info = ok({"info", table, "--json"}).out;
        EXPECT_NE(info.find(",\"language_driver\":" + std::to_string(c.driver)), std::string::npos) << info;
    }
}

// The real file of another program: Cyrillic by its byte, as dbfread reads it.
TEST_F(CliCodePage, TheRealCp1251TableReadsAsCyrillic) {
    REQUIRE_REAL_FILES();
    std::string table = std::string(fixtures_real()) + "/cp1251.dbf";
    std::string names = ok({"export", table, "--csv", "--fields", "NAME"}).out;
    EXPECT_EQ(names, "NAME\n" + dbfread_names(table));
    EXPECT_NE(names.find("амбулаторно-поликлиническое"), std::string::npos) << names;
}

TEST_F(CliCodePage, ACodePageIconvLacksIsRefused) {
    Outcome r = run({"create", path("T"), "A:C3", "--encoding", "CP99999"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tabulo: --encoding: the code page \"CP99999\" is not one iconv knows (iconv --list names "
                     "them) (see tabulo create --help)\n");
    // One iconv knows and no byte names: the table is made, and says nothing.
    Outcome koi = ok({"create", path("K"), "A:C3", "--encoding", "KOI8-R"});
    EXPECT_NE(koi.err.find("no language-driver byte names KOI8-R"), std::string::npos) << koi.err;
    EXPECT_EQ(read_file(path("K.DBF"))[29], 0);
}

TEST_F(CliCodePage, ImportCreateTypesTheFieldsFromTheValues) {
    spit(path("in.csv"), "ID,NAME,AMOUNT,BORN,ACTIVE,NOTE\n"
                         "1,Анна,-13.75,1999-01-31,T,short\n"
                         "22,Борис,2,,no," + std::string(300, 'x') + "\n");
    Outcome r = ok({"import", path("P"), path("in.csv"), "--create", "--encoding", "CP1251"});
    EXPECT_EQ(r.out, "created " + path("P.DBF") + ": 6 fields, 34 bytes a record; code page CP1251 (language driver "
                     "0xC9)\nimported 2 rows into " + path("P.DBF") + "\n");
    std::string info = ok({"info", path("P"), "--json"}).out;
    for (const char* field : {"{\"name\":\"ID\",\"key\":\"ID\",\"type\":\"N\",\"width\":2,\"decimals\":0",
                              "{\"name\":\"NAME\",\"key\":\"NAME\",\"type\":\"C\",\"width\":5,",
                              "{\"name\":\"AMOUNT\",\"key\":\"AMOUNT\",\"type\":\"N\",\"width\":6,\"decimals\":2",
                              "{\"name\":\"BORN\",\"key\":\"BORN\",\"type\":\"D\",",
                              "{\"name\":\"ACTIVE\",\"key\":\"ACTIVE\",\"type\":\"C\",",  // "no": text without --logicals
                              "{\"name\":\"NOTE\",\"key\":\"NOTE\",\"type\":\"M\","})
        EXPECT_NE(info.find(field), std::string::npos) << field << "\n" << info;
    EXPECT_EQ(dbfread_names(path("P.DBF")), "Анна\nБорис\n");
    EXPECT_EQ(run({"import", path("P"), path("in.csv"), "--create"}).status, 1);  // the table exists now
}

// What import --create makes of each column, with and without the options
// that say otherwise: the types as info --json gives them.
TEST_F(CliCodePage, ImportCreateKeepsTextsANumberOrLogicalWouldChange) {
    spit(path("in.csv"), "ID,CODE,AMOUNT,YESNO,TF,SIGNED,SPACED,PLUS,ZERO\n"
                         "1,0507121,-13.75,yes,T,-0,5,+1,0.5\n"
                         "22,0012,2,no,f,-4, 7,2,0\n");
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> types;  // NAME:TYPE width.decimals, in field order
    } cases[] = {
        {{}, {"ID:N2.0", "CODE:C7.0", "AMOUNT:N6.2", "YESNO:C3.0", "TF:L1.0", "SIGNED:C2.0", "SPACED:C2.0",
              "PLUS:C2.0", "ZERO:N3.1"}},
        {{"--logicals"}, {"ID:N2.0", "CODE:C7.0", "AMOUNT:N6.2", "YESNO:L1.0", "TF:L1.0", "SIGNED:C2.0",
                          "SPACED:C2.0", "PLUS:C2.0", "ZERO:N3.1"}},
        {{"--no-inference"}, {"ID:C2.0", "CODE:C7.0", "AMOUNT:C6.0", "YESNO:C3.0", "TF:C1.0", "SIGNED:C2.0",
                              "SPACED:C2.0", "PLUS:C2.0", "ZERO:C3.0"}},
        {{"--types", "CODE:N10,AMOUNT:N12.4"}, {"ID:N2.0", "CODE:N10.0", "AMOUNT:N12.4", "YESNO:C3.0", "TF:L1.0",
                                                 "SIGNED:C2.0", "SPACED:C2.0", "PLUS:C2.0", "ZERO:N3.1"}},
        {{"--no-inference", "--types", "ID:N4"}, {"ID:N4.0", "CODE:C7.0", "AMOUNT:C6.0", "YESNO:C3.0", "TF:C1.0",
                                                  "SIGNED:C2.0", "SPACED:C2.0", "PLUS:C2.0", "ZERO:C3.0"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string table = path("T" + std::to_string(n++));
        std::vector<std::string> args = {"import", table, path("in.csv"), "--create"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(args.back());
        ok(args);
        std::string info = ok({"info", table, "--json"}).out;
        for (const std::string& t : c.types) {
            size_t colon = t.find(':'), dot = t.find('.');
            std::string name = t.substr(0, colon), type = t.substr(colon + 1, 1);
            std::string want = "{\"name\":\"" + name + "\",\"key\":\"" + name + "\",\"type\":\"" + type +
                               "\",\"width\":" + t.substr(colon + 2, dot - colon - 2) + ",\"decimals\":" + t.substr(dot + 1);
            EXPECT_NE(info.find(want), std::string::npos) << want << "\n" << info;
        }
        // What was read comes back as written, where no type said otherwise.
        std::string listed = ok({"export", table, "--csv"}).out;
        EXPECT_EQ(listed.find("0507121") != std::string::npos, c.types[1] == "CODE:C7.0") << listed;
    }
    EXPECT_EQ(run({"import", path("U"), path("in.csv"), "--create", "--types", "NOPE:C3"}).status, 2);
    EXPECT_EQ(run({"import", path("U"), path("in.csv"), "--create", "--types", "ID"}).status, 2);
}

}  // namespace
}  // namespace tabulo::test
