// Code pages: any one iconv knows for --encoding; create and import
// --create write the language-driver byte other programs read (python3-
// dbfread decodes the texts by it, with no code page given); reading takes
// the code page from that byte; and import --create types its fields from
// the values. A table's code page comes from --encoding, else its language
// byte, else a .cpg file beside it, else reads guess ISO-8859-1 with one
// warning and writes of texts that are not ASCII are refused: the tool and
// the Python package answer each case alike.
#include <cstring>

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

// A code page that writes ASCII otherwise than as its own bytes (UTF-16
// puts zero bytes in "abc", which end a value) is refused by every command
// before anything is written, as the package refuses it.
TEST_F(CliCodePage, ACodePageThatDoesNotKeepAsciiIsRefused) {
    ok({"create", path("T"), "A:C10"});
    spit(path("in.csv"), "A\nabc\n\xC3\x89t\xC3\xA9\n");
    auto before = read_file(path("T.DBF"));
    for (const char* encoding : {"UTF-16", "UTF-32LE", "UCS-2", "IBM037"}) {
        SCOPED_TRACE(encoding);
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"import", path("T"), path("in.csv")}, {"list", path("T")},
              {"update", path("T"), "--record", "1", "--set", "A=abc"}, {"create", path("U"), "A:C3"}}) {
            std::vector<std::string> args = command;
            args.insert(args.end(), {"--encoding", encoding});
            Outcome r = run(args);
            EXPECT_EQ(r.status, 2) << r.out;
            EXPECT_NE(r.err.find("does not write ASCII characters as their own bytes"), std::string::npos) << r.err;
        }
        EXPECT_EQ(read_file(path("T.DBF")), before);
        EXPECT_FALSE(std::filesystem::exists(path("U.DBF")));
    }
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

// The cases of where a code page comes from, each read and written by the
// tool and by the Python package from copies of one table: one record of a
// C10 field NAME holding bytes, with a language byte or a .cpg file or
// neither.
#ifdef TABULO_LIBRARY_FILE
class CliCodePageRules : public CliTest {
protected:
    struct Table {
        const char* what;
        uint8_t language;
        const char* cpg;    // the .cpg file's text, null none
        const char* bytes;  // NAME of record 1 as stored
        const char* read;   // how it reads, UTF-8
        bool guessed;       // its code page is a guess, said once when not ASCII
    };
    static constexpr Table kTables[] = {
        {"language byte CP1252", 0x03, nullptr, "Caf\xE9", "Caf\xC3\xA9", false},
        {".cpg UTF-8 only", 0x00, "UTF-8", "Caf\xC3\xA9", "Caf\xC3\xA9", false},
        {"neither, ASCII", 0x00, nullptr, "Cafe", "Cafe", false},
        {"neither, Latin-1 bytes", 0x00, nullptr, "Caf\xE9", "Caf\xC3\xA9", true},
        {"neither, UTF-8 bytes", 0x00, nullptr, "Caf\xC3\xA9", "Caf\xC3\x83\xC2\xA9", true},
    };

    // The table of a case in directory dir (made fresh): T.DBF, and T.cpg.
    std::string make(const Table& c, const std::string& dir) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::string table = dir + "/T.DBF";
        ok({"create", table, "NAME:C10", "--force"});
        spit(dir + "/in.csv", "NAME\nxxxx\n");
        ok({"import", table, dir + "/in.csv"});
        auto b = read_file(table);
        b[29] = c.language;
        std::string text = c.bytes + std::string(10 - std::strlen(c.bytes), ' ');
        std::memcpy(&b[load16(b, 8) + 1], text.data(), 10);
        write_file(table, b);
        if (c.cpg) spit(dir + "/T.cpg", c.cpg);
        return table;
    }

    // The package run over a table: the helper's output line.
    static std::string package(const std::vector<std::string>& args) {
        std::string cmd = "TABULO_LIBRARY='" TABULO_LIBRARY_FILE "' PYTHONPATH='" TABULO_SOURCE_DIR "/python' "
                          "bash -c 'source " TABULO_SOURCE_DIR "/tests/python/sanitizers.sh \"$TABULO_LIBRARY\" && "
                          "exec /usr/bin/python3 " TABULO_CLI_TESTS "/codepage_package.py \"$@\"' _";
        for (const std::string& a : args) cmd += " '" + a + "'";
        int status = 0;
        std::string out = tabulo::test::run(cmd + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        return out;
    }

    // What a write left that a reader sees: the language byte, the record
    // count, the records' bytes and the .cpg file.
    static std::string written(const std::string& dir) {
        auto b = read_file(dir + "/T.DBF");
        std::string out = std::to_string(b[29]) + " " + std::to_string(load32(b, 4)) + " |";
        out.append(b.begin() + load16(b, 8), b.end());
        std::error_code ec;
        return out + "| " + (std::filesystem::exists(dir + "/T.cpg", ec) ? slurp(dir + "/T.cpg") : "no .cpg");
    }
};

constexpr CliCodePageRules::Table CliCodePageRules::kTables[];

TEST_F(CliCodePageRules, ReadingTakesTheNamedCodePageElseGuessesLatin1Once) {
    const std::string guess = "names no code page (no language byte, no .cpg file): its texts are read as ISO-8859-1";
    for (const Table& c : kTables) {
        SCOPED_TRACE(c.what);
        std::string table = make(c, path("r"));
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"export", table, "--json"}, {"list", table, "--json", "--fields", "NAME"}}) {
            Outcome r = ok(command);
            EXPECT_NE(r.out.find("\"NAME\":\"" + std::string(c.read) + "\""), std::string::npos) << r.out;
            EXPECT_EQ(count_of(r.err, guess), c.guessed ? 1 : 0) << r.err;
            if (c.guessed) {
                EXPECT_NE(r.err.find("--encoding"), std::string::npos) << r.err;
            }
        }
        // Given, --encoding decides and nothing is guessed.
        Outcome given = ok({"export", table, "--json", "--encoding", "CP850"});
        EXPECT_EQ(given.err, "");
        // info says where the code page comes from.
        std::string info = ok({"info", table, "--json"}).out;
        const char* from = c.language ? "language" : c.cpg ? "cpg" : "guess";
        EXPECT_NE(info.find("\"code_page_from\":\"" + std::string(from) + "\""), std::string::npos) << info;
        EXPECT_EQ(package({"read", table}),
                  "{\"names\": [\"" + std::string(c.read) + "\"], \"warned\": " + (c.guessed ? "1" : "0") + "}\n");
    }
}

TEST_F(CliCodePageRules, WritingNonAsciiNeedsACodePageAndRecordsTheOneGiven) {
    const char* text = "Zo\xC3\xAB";  // Zoë
    const struct {
        const char* encoding;  // "" none given
        bool taken_unnamed;    // by a table naming no code page
    } encodings[] = {{"", false}, {"CP850", true}, {"LATIN1", true}};
    for (const Table& c : kTables) {
        for (const auto& e : encodings) {
            SCOPED_TRACE(std::string(c.what) + ", --encoding " + e.encoding);
            std::string tool_dir = path("tool"), package_dir = path("package");
            std::string tool_table = make(c, tool_dir), package_table = make(c, package_dir);
            std::string before = written(tool_dir);
            spit(path("zoe.csv"), std::string("NAME\n") + text + "\n");
            std::vector<std::string> args = {"import", tool_table, path("zoe.csv")};
            if (*e.encoding) args.insert(args.end(), {"--encoding", e.encoding});
            Outcome r = run(args);
            bool taken = c.language || c.cpg || e.taken_unnamed;
            EXPECT_EQ(r.status, taken ? 0 : 1) << r.err;
            if (!taken) {
                EXPECT_NE(r.err.find("names no code page"), std::string::npos) << r.err;
                EXPECT_NE(r.err.find("--encoding"), std::string::npos) << r.err;
                EXPECT_EQ(written(tool_dir), before);
            }
            std::vector<std::string> pargs = {"append", package_table, text};
            if (*e.encoding) pargs.push_back(e.encoding);
            EXPECT_EQ(package(pargs), taken ? "taken\n" : "refused\n");
            EXPECT_EQ(written(tool_dir), written(package_dir));
        }
    }
    // The code page recorded for a table that named none: CP850 by its
    // byte, ISO-8859-1 by a .cpg file; an ASCII write records nothing.
    std::string dir = path("tool");
    std::string table = make(kTables[2], dir);
    spit(path("ascii.csv"), "NAME\nplain\n");
    ok({"import", table, path("ascii.csv"), "--encoding", "CP850"});
    EXPECT_EQ(read_file(table)[29], 0);
    ok({"import", table, path("zoe.csv"), "--encoding", "CP850"});
    EXPECT_EQ(read_file(table)[29], 0x02);
    EXPECT_NE(ok({"export", table, "--json"}).out.find(text), std::string::npos);
    table = make(kTables[2], dir);
    ok({"import", table, path("zoe.csv"), "--encoding", "LATIN1"});
    EXPECT_EQ(slurp(dir + "/T.cpg"), "ISO-8859-1");
    EXPECT_NE(ok({"info", table}).out.find("code page   ISO-8859-1 (named by its .cpg file)"), std::string::npos);
}

// A symlink planted where the .cpg file goes is replaced, never written
// through, by the tool and the package alike; a .cpg name the tool cannot
// write (a directory) stops the import with a failure, not a success.
TEST_F(CliCodePageRules, TheCpgFileIsNeverWrittenThroughASymlink) {
    spit(path("victim"), "precious");
    for (const char* who : {"tool", "package", "create"}) {
        SCOPED_TRACE(who);
        std::string dir = path(who);
        std::string table = make(kTables[2], dir);
        std::filesystem::create_symlink(path("victim"), dir + "/T.cpg");
        spit(path("zoe.csv"), "NAME\nZo\xC3\xAB\n");
        if (std::string(who) == "tool") {
            ok({"import", table, path("zoe.csv"), "--encoding", "LATIN1"});
        } else if (std::string(who) == "package") {
            EXPECT_EQ(package({"append", table, "Zo\xC3\xAB", "LATIN1"}), "taken\n");
        } else {
            ok({"create", table, "NAME:C10", "--force", "--encoding", "UTF-8"});
        }
        EXPECT_EQ(slurp(path("victim")), "precious");
        EXPECT_FALSE(std::filesystem::is_symlink(dir + "/T.cpg"));
        EXPECT_EQ(slurp(dir + "/T.cpg"), std::string(who) == "create" ? "UTF-8" : "ISO-8859-1");
    }
    std::string dir = path("d");
    std::string table = make(kTables[2], dir);
    std::filesystem::create_directory(dir + "/T.cpg");
    Outcome r = run({"import", table, path("zoe.csv"), "--encoding", "LATIN1"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("T.cpg: cannot be written"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("then stopped"), std::string::npos) << r.out;
}

// update's --set is held to the same rule; create records a code page no
// byte names in a .cpg file.
TEST_F(CliCodePageRules, UpdateAndCreateKeepTheRule) {
    std::string dir = path("u");
    std::string table = make(kTables[2], dir);
    std::string before = written(dir);
    Outcome r = run({"update", table, "--where", "NAME=Cafe", "--set", "NAME=Zo\xC3\xAB"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--set NAME: the text is not ASCII and the table names no code page"), std::string::npos)
        << r.err;
    EXPECT_EQ(written(dir), before);
    ok({"update", table, "--where", "NAME=Cafe", "--set", "NAME=Zo\xC3\xAB", "--encoding", "CP1252"});
    EXPECT_EQ(read_file(table)[29], 0x03);
    EXPECT_EQ(ok({"export", table, "--csv"}).out, "NAME\nZo\xC3\xAB\n");
    // A --where on a table naming no code page reads it as list does.
    table = make(kTables[3], dir);
    ok({"update", table, "--where", "NAME=Caf\xC3\xA9", "--set", "NAME=plain"});
    Outcome made = ok({"create", path("U8"), "NAME:C10", "--encoding", "UTF-8"});
    EXPECT_NE(made.out.find("code page UTF-8 (named by its .cpg file)"), std::string::npos) << made.out;
    EXPECT_EQ(slurp(path("U8.cpg")), "UTF-8");
    // import refuses a CSV file with such a text before it stores any row.
    table = make(kTables[2], dir);
    before = written(dir);
    spit(path("two.csv"), "NAME\nplain\nZo\xC3\xAB\n");
    r = run({"import", table, path("two.csv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("line 3: NAME: the text is not ASCII"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was imported"), std::string::npos) << r.err;
    EXPECT_EQ(written(dir), before);
    // From standard input, read once, the row is refused and the others stored.
    r = Running(tmp.dir(), {"import", table, "-"}, {}, path("two.csv")).wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("standard input: line 3: NAME: the text is not ASCII"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("imported 1 row into"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(table)[29], 0);
    // import --create without a code page refuses texts that are not ASCII before it makes the table.
    spit(path("zoe.csv"), "NAME\nZo\xC3\xAB\n");
    EXPECT_EQ(run({"import", path("NEW"), path("zoe.csv"), "--create"}).status, 1);
    EXPECT_FALSE(std::filesystem::exists(path("NEW.DBF")));
}

// sql --write keeps import's rule: for every table of the cases, an ASCII
// and a non-ASCII text, with and without --encoding, an INSERT leaves the
// table file, its language byte and its .cpg file as import leaves them
// (refused with the table unchanged, or stored and the code page given
// recorded for a table that named none).
TEST_F(CliCodePageRules, SqlWriteKeepsTheRuleOfImport) {
    const char* texts[] = {"plain", "Zo\xC3\xAB"};
    const char* encodings[] = {"", "CP850", "LATIN1"};
    for (const Table& c : kTables) {
        for (const char* text : texts) {
            for (const char* encoding : encodings) {
                SCOPED_TRACE(std::string(c.what) + ", " + text + ", --encoding " + encoding);
                std::string sql_dir = path("sql"), import_dir = path("import");
                make(c, sql_dir);
                std::string import_table = make(c, import_dir), before = written(sql_dir);
                spit(path("one.csv"), std::string("NAME\n") + text + "\n");
                std::vector<std::string> imp = {"import", import_table, path("one.csv")},
                                         sql = {"sql", std::string("INSERT INTO T (NAME) VALUES ('") + text + "')", "--write"};
                if (*encoding) imp.insert(imp.end(), {"--encoding", encoding}), sql.insert(sql.end(), {"--encoding", encoding});
                Outcome i = run(imp), q = Running(tmp.dir(), sql, {}, "/dev/null", "", sql_dir).wait();
                EXPECT_EQ(q.status, i.status) << q.err << i.err;
                EXPECT_EQ(written(sql_dir), written(import_dir));
                if (q.status != 0) {
                    EXPECT_EQ(written(sql_dir), before);
                    EXPECT_NE(q.err.find("NAME: the text is not ASCII and the table names no code page"), std::string::npos) << q.err;
                    EXPECT_NE(q.err.find("give --encoding CODEPAGE"), std::string::npos) << q.err;
                    EXPECT_NE(q.err.find("nothing was written"), std::string::npos) << q.err;
                }
            }
        }
    }
    // A refusal after a row was stored takes the statement back whole; a
    // statement before it that stored a text keeps it, with its code page.
    std::string dir = path("sql");
    make(kTables[2], dir);
    std::string before = written(dir);
    Outcome r = Running(tmp.dir(), {"sql", "INSERT INTO T (NAME) VALUES ('one'), ('Zo\xC3\xAB')", "--write"}, {},
                        "/dev/null", "", dir).wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nothing of the statement is written"), std::string::npos) << r.err;
    EXPECT_EQ(written(dir), before);
    r = Running(tmp.dir(), {"sql", "INSERT INTO T (NAME) VALUES ('Zo\xC3\xAB'); INSERT INTO T (NAME) VALUES ('toolongtext')",
                            "--write", "--encoding", "CP1252"}, {}, "/dev/null", "", dir).wait();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(read_file(dir + "/T.DBF")[29], 0x03);
    EXPECT_EQ(ok({"export", dir + "/T.DBF", "--csv"}).out, "NAME\nCafe\nZo\xC3\xAB\n");
}
#endif

}  // namespace
}  // namespace tabulo::test
