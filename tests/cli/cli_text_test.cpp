// Texts: the code page a table's language-driver byte names, output that is
// UTF-8 wherever it must be (JSON always, the aligned table on a UTF-8
// terminal), field names that occur twice, cuts on character boundaries,
// control bytes of names kept off the terminal.
#include <fcntl.h>

#include <cstring>

#include "cli_run.h"
#include "real_files.h"

namespace tabulo::test {
namespace {

class CliText : public CliTest {
protected:
    // A table T with one C field A whose record 1 holds bytes as given, and
    // the language-driver byte driver.
    void table_of_bytes(const std::string& bytes, uint8_t driver) {
        ok({"create", path("T"), "A:C12", "--force"});
        spit(path("in.csv"), "A\nx\n");
        ok({"import", path("T"), path("in.csv")});
        auto b = read_file(path("T.DBF"));
        b[29] = driver;
        std::string text = bytes + std::string(12 - bytes.size(), ' ');
        std::memcpy(&b[load16(b, 8) + 1], text.data(), 12);
        write_file(path("T.DBF"), b);
    }
};

TEST_F(CliText, TheLanguageDriverByteNamesTheCodePage) {
    // 0x02 names CP850, where ü is 0x81; 0xC9 names CP1251, where Ж is 0xC6.
    table_of_bytes("M\x81ller", 0x02);
    EXPECT_EQ(ok({"list", path("T"), "--json", "--fields", "A"}).out, "{\"_record\":1,\"A\":\"M\xC3\xBCller\"}\n");
    EXPECT_EQ(ok({"export", path("T")}).out, "A\nM\xC3\xBCller\n");
    // import converts the same way: the table holds CP850, the CSV UTF-8.
    spit(path("more.csv"), "A\n\xC3\x98ystein\n");  // Ø is 0x9D
    ok({"import", path("T"), path("more.csv")});
    auto b = read_file(path("T.DBF"));
    EXPECT_EQ(b[load16(b, 8) + load16(b, 10) + 1], 0x9D);
    EXPECT_EQ(ok({"export", path("T")}).out, "A\nM\xC3\xBCller\n\xC3\x98ystein\n");
    // --encoding still decides when given.
    EXPECT_EQ(ok({"export", path("T"), "--encoding", "LATIN1"}).out, "A\nM\xC2\x81ller\n\xC2\x9Dystein\n");

    table_of_bytes("\xC6\xE0\xF0", 0xC9);
    EXPECT_EQ(ok({"export", path("T"), "--json"}).out, "{\"A\":\"\xD0\x96\xD0\xB0\xD1\x80\"}\n");  // Жар
}

TEST_F(CliText, AVisualFoxProTableInCodePage1251ReadsAsItsFieldsAndTexts) {
    REQUIRE_REAL_FILES();
    spit(path("cp1251.dbf"), slurp(std::string(fixtures_real()) + "/cp1251.dbf"));
    Outcome r = ok({"list", path("cp1251.dbf"), "--json", "--limit", "2"});
    EXPECT_EQ(r.out,
              "{\"_record\":1,\"RN\":1,\"NAME\":\"\xD0\xB0\xD0\xBC\xD0\xB1\xD1\x83\xD0\xBB\xD0\xB0\xD1\x82\xD0\xBE\xD1\x80"
              "\xD0\xBD\xD0\xBE-\xD0\xBF\xD0\xBE\xD0\xBB\xD0\xB8\xD0\xBA\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xB8\xD1\x87\xD0\xB5"
              "\xD1\x81\xD0\xBA\xD0\xBE\xD0\xB5\"}\n"
              "{\"_record\":2,\"RN\":2,\"NAME\":\"\xD0\xB1\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xBD\xD0\xB8\xD1\x87\xD0\xBD\xD0\xBE"
              "\xD0\xB5\"}\n");
    EXPECT_EQ(r.err, "");
}

// A table naming no code page reads as ISO-8859-1, in every output, with
// one warning at the first byte above 0x7F that the code page is a guess;
// its bytes never reach the output as they are.
TEST_F(CliText, JsonIsAlwaysUtf8) {
    table_of_bytes("\xFF\xFE" "ab\xC3\xA9z\xE9", 0);
    const std::string latin1 = "\xC3\xBF\xC3\xBE" "ab\xC3\x83\xC2\xA9z\xC3\xA9";  // ÿþabÃ©zé
    const std::string guess = "tabulo: warning: " + path("T.DBF") +
                              ": the table names no code page (no language byte, no .cpg file): its texts are read "
                              "as ISO-8859-1; give --encoding to choose another\n";
    Outcome r = ok({"export", path("T"), "--json"});
    EXPECT_EQ(r.out, "{\"A\":\"" + latin1 + "\"}\n");
    EXPECT_EQ(r.err, guess);
    r = ok({"export", path("T")});
    EXPECT_EQ(r.out, "A\n" + latin1 + "\n");
    EXPECT_EQ(r.err, guess);
    // SQL texts are UTF-8 too: the script and the SQLite file say so alike.
    r = ok({"export", path("T"), "--sql"});
    EXPECT_NE(r.out.find("'" + latin1 + "'"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, guess);
    r = ok({"export", path("T"), "--sqlite", path("t.sqlite")});
    EXPECT_EQ(r.err, guess);
    // So does the sql command, and --filter matches the texts as shown.
    r = Running(tmp.dir(), {"sql", "SELECT A FROM T", "--csv"}, {}, "/dev/null", "", tmp.dir()).wait();
    EXPECT_EQ(r.out, "A\n" + latin1 + "\n");
    EXPECT_EQ(r.err, "tabulo: warning: T.DBF: the table names no code page (no language byte, no .cpg file): its "
                     "texts are read as ISO-8859-1; give --encoding to choose another\n");
    EXPECT_EQ(ok({"list", path("T"), "--csv", "--filter", "A LIKE '%z\xC3\xA9'"}).out, "A\n" + latin1 + "\n");
    // ASCII alone says nothing; a .cpg file naming UTF-8 is believed.
    table_of_bytes("plain", 0);
    EXPECT_EQ(ok({"list", path("T"), "--json"}).err, "");
    table_of_bytes("\xD0\x96\xE2\x82\xAC", 0);
    spit(path("T.cpg"), "UTF-8");
    r = ok({"list", path("T"), "--json"});
    EXPECT_EQ(r.out, "{\"_record\":1,\"A\":\"\xD0\x96\xE2\x82\xAC\"}\n");
    EXPECT_EQ(r.err, "");
}

// The aligned table on a terminal whose locale is UTF-8 shows only UTF-8.
TEST_F(CliText, TheTableOnAUtf8TerminalIsUtf8) {
    table_of_bytes("ab\xE9", 0);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    const char* old = std::getenv("LC_ALL");
    std::string saved = old ? old : "";
    setenv("LC_ALL", "C.UTF-8", 1);
    Outcome r;
    {
        Running run(tmp.dir(), {"list", path("T")}, {}, "/dev/null", slave);
        r = run.wait();
    }
    if (old) setenv("LC_ALL", saved.c_str(), 1); else unsetenv("LC_ALL");
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string shown;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<size_t>(n));
    close(master);
    EXPECT_EQ(r.status, 0);
    // The byte 0xE9 of a table naming no code page shows as ISO-8859-1's é.
    EXPECT_NE(shown.find("     1  ab\xC3\xA9"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("ab\xE9"), std::string::npos);
    EXPECT_NE(r.err.find("its texts are read as ISO-8859-1"), std::string::npos) << r.err;
}

// dbase_03.dbf names two fields Point_ID: the second is Point_ID_2 in every
// output and for --fields.
TEST_F(CliText, AFieldNameThatOccursTwiceGetsAKeyOfItsOwn) {
    REQUIRE_REAL_FILES();
    spit(path("dbase_03.dbf"), slurp(std::string(fixtures_real()) + "/dbase_03.dbf"));
    std::string t = path("dbase_03.dbf");
    EXPECT_EQ(ok({"list", t, "--csv", "--fields", "Point_ID,Point_ID_2", "--limit", "2"}).out,
              "Point_ID,Point_ID_2\n0507121,401\n0507122,402\n");
    std::string json = ok({"export", t, "--json"}).out;
    EXPECT_EQ(count_of(json, "\"Point_ID\":"), 14);
    EXPECT_EQ(count_of(json, "\"Point_ID_2\":"), 14);
    std::string csv = ok({"export", t}).out;
    EXPECT_EQ(csv.substr(0, csv.find('\n')).find("Point_ID_2"), csv.substr(0, csv.find('\n')).rfind("Point_ID"));
    // The second cannot be written by its name, which reaches the first.
    spit(path("in.csv"), "Point_ID_2\n7\n");
    Outcome r = ok({"import", t, path("in.csv")}, 1);
    EXPECT_EQ(r.err, "tabulo: " + path("in.csv") +
                         ": line 1: the field Point_ID_2 has the name of an earlier field, Point_ID, and cannot be "
                         "written by it\n");
}

// Control bytes in a text show as spaces in the aligned table, so that a
// NUL does not cut the printed line short and each record keeps one line.
TEST_F(CliText, ControlBytesKeepATableLineWhole) {
    table_of_bytes(std::string("ab\0cd\x1b\x1a\ne", 9), 0);
    EXPECT_EQ(ok({"list", path("T")}).out, "     #  A\n------  ------------\n     1  ab cd   e\n");
}

// The C1 controls of UTF-8 (U+009B is CSI, U+009D OSC to a terminal) show
// as spaces too, in the table and in --vertical; other characters of that
// lead byte (U+00A0) and of others stay.
TEST_F(CliText, C1ControlsKeepOffTheTerminal) {
    table_of_bytes("a\xC2\x9B" "1m\xC2\x9D" "0\xC2\xA0\xC3\xA9", 0);
    spit(path("T.cpg"), "UTF-8");
    EXPECT_EQ(ok({"list", path("T")}).out, "     #  A\n------  ------------\n     1  a 1m 0\xC2\xA0\xC3\xA9\n");
    EXPECT_EQ(ok({"list", path("T"), "--vertical"}).out, "-[ record 1 ]-\nA = a 1m 0\xC2\xA0\xC3\xA9\n");
}

// A text longer than its field is cut between two characters of the
// table's code page, and the warning counts characters and bytes truly:
// in UTF-8 (a .cpg file names it) a character takes up to four bytes; in
// CP936 a character of two bytes is never split; in CP850 a character is a
// byte.
TEST_F(CliText, TextsAreCutBetweenCharacters) {
    ok({"create", path("T"), "A:C5", "--encoding", "UTF-8"});
    spit(path("in.csv"), "A\n\xC3\xA9\xC3\xA9\xC3\xA9\nabcdefg\n");  // ééé: 6 bytes
    Outcome r = ok({"import", path("T"), path("in.csv")});
    EXPECT_EQ(r.err, "tabulo: warning: " + path("in.csv") +
                         ": line 2: A: cut to 2 of its 3 characters (4 of its 6 bytes), to fit the field's 5 bytes\n" +
                         "tabulo: warning: " + path("in.csv") +
                         ": line 3: A: cut to 5 of its 7 characters (5 of its 7 bytes), to fit the field's 5 bytes\n");
    EXPECT_EQ(ok({"export", path("T"), "--json"}).out, "{\"A\":\"\xC3\xA9\xC3\xA9\"}\n{\"A\":\"abcde\"}\n");
    ok({"create", path("U"), "A:C5", "--encoding", "CP850"});
    r = ok({"import", path("U"), path("in.csv"), "--encoding", "CP850"});
    EXPECT_EQ(r.err, "tabulo: warning: " + path("in.csv") +
                         ": line 3: A: cut to 5 of its 7 characters (5 of its 7 bytes), to fit the field's 5 bytes\n");
    // 中文字段: four characters of two bytes in CP936; five bytes hold two.
    ok({"create", path("G"), "A:C5", "--encoding", "CP936"});
    spit(path("zh.csv"), "A\n中文字段\na中文字段\n");
    r = ok({"import", path("G"), path("zh.csv")});
    EXPECT_EQ(r.err, "tabulo: warning: " + path("zh.csv") +
                         ": line 2: A: cut to 2 of its 4 characters (4 of its 8 bytes), to fit the field's 5 bytes\n" +
                         "tabulo: warning: " + path("zh.csv") +
                         ": line 3: A: cut to 3 of its 5 characters (5 of its 9 bytes), to fit the field's 5 bytes\n");
    EXPECT_EQ(ok({"export", path("G"), "--csv"}).out, "A\n中文\na中文\n");
    EXPECT_EQ(read_file(path("G.DBF"))[29], 0x7A);
}

// --encoding names a code page of several bytes a character as iconv
// spells it, in any case, or one the library's cut does not know: its
// texts are cut between two characters too, never through one, and the
// warning counts their characters.
TEST_F(CliText, EveryNameOfACodePageCutsBetweenCharacters) {
    const struct {
        const char* encoding;
        const char* utf8;    // the row, as the CSV file holds it
        std::string stored;  // what the C5 field keeps, in that code page
    } cases[] = {
        {"utf8", "\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9 "},  // ééé: 6 bytes, two fit
        {"Utf-8", "a\xE2\x82\xAC\xE2\x82\xAC", "a\xE2\x82\xAC "},     // a€€
        {"SHIFT_JIS", "日本語", "\x93\xFA\x96\x7B "},                        // 日本
        {"sjis", "a日本語", "a\x93\xFA\x96\x7B"},
        {"GBK", "中文字段", "\xD6\xD0\xCE\xC4 "},                               // 中文
        {"EUC-KR", "한국어", "\xC7\xD1\xB1\xB9 "},                              // 한국
        {"BIG5", "中文字段", "\xA4\xA4\xA4\xE5 "},
        // Ones the library's cut takes for one byte a character.
        {"EUC-JP", "日本語", "\xC6\xFC\xCB\xDC "},
        {"GB18030", "ab¢¢", "ab   "},  // ¢ is four bytes
        {"ISO-2022-JP", "ab日本", "ab   "},  // 日 takes 8 bytes, its shifts in and out
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        std::filesystem::remove(path("T.DBF"));
        std::filesystem::remove(path("T.cpg"));
        ok({"create", path("T"), "A:C5"});
        spit(path("in.csv"), std::string("A\n") + c.utf8 + "\n");
        Outcome r = ok({"import", path("T"), path("in.csv"), "--encoding", c.encoding});
        EXPECT_NE(r.err.find(": cut to "), std::string::npos) << r.err;
        if (std::string(c.encoding) == "EUC-JP") {
            EXPECT_NE(r.err.find("cut to 2 of its 3 characters (4 of its 6 bytes)"), std::string::npos) << r.err;
        }
        auto dbf = read_file(path("T.DBF"));
        size_t record = load16(dbf, 8);
        ASSERT_GE(dbf.size(), record + 6);
        EXPECT_EQ(std::string(dbf.begin() + record + 1, dbf.begin() + record + 6), c.stored);
    }
    // A text of a shifting code page ends shifted back to ASCII, as others read it.
    ok({"create", path("J"), "A:C10"});
    spit(path("in.csv"), "A\n日\n");
    ok({"import", path("J"), path("in.csv"), "--encoding", "ISO-2022-JP"});
    auto dbf = read_file(path("J.DBF"));
    EXPECT_EQ(std::string(dbf.begin() + load16(dbf, 8) + 1, dbf.begin() + load16(dbf, 8) + 11),
              "\x1B$BF|\x1B(B  ");
}

// Names met before get the first suffix no earlier key holds, in any case;
// many equal names (empty ones from a damaged header) each get their own.
TEST_F(CliText, EqualFieldNamesGetTheFirstFreeSuffix) {
    const struct {
        std::vector<std::string> names;
        const char* header;  // of list --csv
    } cases[] = {
        {{"A", "A", "A_2"}, "A,A_2,A_2_2"},
        {{"A_2", "A", "A"}, "A_2,A,A_3"},
        {{"a", "A", "b"}, "a,A_2,b"},
        {{"", "", ""}, ",_2,_3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        ok({"create", path("T"), "F1:C1", "F2:C1", "F3:C1", "--force"});
        auto b = read_file(path("T.DBF"));
        for (size_t i = 0; i < c.names.size(); ++i) {
            std::memset(&b[32 * (i + 1)], 0, 11);
            std::memcpy(&b[32 * (i + 1)], c.names[i].data(), c.names[i].size());
        }
        write_file(path("T.DBF"), b);
        EXPECT_EQ(ok({"list", path("T"), "--csv"}).out, std::string(c.header) + "\n");
    }
    // 2046 empty names in a header of 65535 bytes that the file holds.
    auto b = read_file(path("T.DBF"));
    b.resize(65535 + 1);
    std::fill(b.begin() + 32, b.end(), 0);
    b[8] = 0xFF;
    b[9] = 0xFF;
    b[10] = 1;
    b[11] = 0;
    write_file(path("T.DBF"), b);
    std::string header = ok({"list", path("T"), "--csv"}).out;
    EXPECT_EQ(header.substr(0, 9), ",_2,_3,_4");
    EXPECT_EQ(header.substr(header.size() - 13), ",_2045,_2046\n");
}

// Field names holding escape sequences (a screen clear, a window title)
// reach the terminal as values do, their control bytes as spaces: in list's
// header and its labels of --vertical, in info, in check's notes and in messages on standard error.
TEST_F(CliText, EscapeBytesInFieldNamesDoNotReachTheTerminal) {
    ok({"create", path("T"), "NAME:C8", "QTY:N5"});
    spit(path("in.csv"), "NAME,QTY\nab,1\n");
    ok({"import", path("T"), path("in.csv")});
    auto b = read_file(path("T.DBF"));
    const std::string name("N\x1b[2J", 5), qty("Q\x1b]0;X\x07", 7);
    std::memset(&b[32], 0, 11);
    std::memcpy(&b[32], name.data(), name.size());
    std::memset(&b[64], 0, 11);
    std::memcpy(&b[64], qty.data(), qty.size());
    b[64 + 11] = 'X';  // a type of no dBASE: check notes the field by its name
    write_file(path("T.DBF"), b);
    const struct {
        std::vector<std::string> args;
        const char* shown;  // in the output or the message
    } cases[] = {
        {{"list", path("T")}, "N [2J"},
        {{"list", path("T"), "--vertical"}, "N [2J = ab"},
        {{"info", path("T")}, "Q ]0;X "},
        {{"check", path("T")}, "field Q ]0;X  has the type 'X'"},
        {{"update", path("T"), "--set", name + "=x", "--set", "NOPE=1", "--record", "1"}, "no field named"},
        {{"list", path("T"), "--sort", qty + ",NOPE"}, "NOPE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Outcome r = run(c.args);
        const std::string both = r.out + r.err;
        EXPECT_NE(both.find(c.shown), std::string::npos) << both;
        for (char ch : both)
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 && ch != '\n') << "byte " << int(ch) << " in:\n" << both;
    }
}

}  // namespace
}  // namespace tabulo::test
