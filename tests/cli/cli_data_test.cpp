// Moving data in and out: create and info, import through the indexes
// (refused rows reported by line and skipped), list and export in their
// orders and forms, find, and code-page conversion on the way.
#include <cerrno>
#include <cstring>

#include "cli_run.h"

namespace tabulo::test {
namespace {

// Quoted commas, doubled quotes, a line break inside a memo, blanks.
const char* kCsv =
    "ID,NAME,BORN,PAY,OK,NOTE\n"
    "A1,\"Smith, Anne\",1983-09-17,4105.5,T,Payroll.\n"
    "A2,Brown,1981-08-08,-12.25,F,\"two\nlines\"\n"
    "A3,\"The \"\"Boss\"\"\",,,,\n"
    "A4,Adams,19900101,7,Y,\n";

// Commands are given the table's name without its extension, while messages and direct file reads
// use PEOPLE.DBF. make_people prepares the table, its indexes and in.csv but imports nothing, so
// each test runs the import itself with the options and exit status it is about.
class CliData : public CliTest {
protected:
    std::string table() { return path("PEOPLE"); }
    // A test with rows of its own passes them here. The CSV header may name only some of the
    // fields, and in any order; the fields it leaves out come out blank.
    void make_people(const std::string& csv = kCsv) {
        // In a record the deletion flag is byte 0, ID starts at 1, NAME at 5, BORN at 19, PAY at
        // 27, OK at 35 and NOTE at 36, for 46 bytes in all. Tests below patch records at these
        // offsets, so a change to this field list must be carried over to them. The ID index is
        // unique and refuses duplicates; the NAME index accepts them, which the find test needs.
        ok({"create", table(), "ID:C4", "NAME:C14", "BORN:D", "PAY:N8.2", "OK:L", "NOTE:M", "--index", "ID:ID:U",
            "--index", "NAME:NAME"});
        spit(path("in.csv"), csv);
    }
};

TEST_F(CliData, InfoShowsTheHeaderAndTheFields) {
    make_people();
    // Taken before the import, so the counts are those of a new table: no records, and memo block
    // 1 free because block 0 is the memo file's own header.
    Outcome r = ok({"info", table()});
    EXPECT_NE(r.out.find("version     dBASE III (0x83), with a memo file\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("records     0\n"), std::string::npos);
    EXPECT_NE(r.out.find("header      225 bytes"), std::string::npos);  // 33 + 6 * 32
    EXPECT_NE(r.out.find("record      46 bytes"), std::string::npos);   // 1 + 4 + 14 + 8 + 8 + 1 + 10
    // The last column is the field's offset in the record: 1 + 4 + 14 + 8 = 27.
    EXPECT_NE(r.out.find("    PAY         N         8    2      27\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("next free block 1"), std::string::npos);
    EXPECT_NE(r.out.find("code page   none named (language driver 0x00, no .cpg file): texts read as ISO-8859-1, a guess; "
                             "--encoding chooses another\n"), std::string::npos);
    EXPECT_NE(r.out.find("indexes     ID (C4U by ID), NAME (C14 by NAME)\n"), std::string::npos) << r.out;
    ok({"import", table(), path("in.csv")});
    r = ok({"info", table(), "--json"});
    EXPECT_NE(r.out.find("\"records\":4,\"records_by_length\":4,\"header_length\":225,\"record_length\":46"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"name\":\"BORN\",\"key\":\"BORN\",\"type\":\"D\",\"width\":8,\"decimals\":0,\"offset\":19}"),
              std::string::npos);
    // The whole JSON answer is one line, so a script can read it as a single record.
    EXPECT_EQ(count_of(r.out, "\n"), 1);
}

// The header's date: a year byte below 80 is after 1999, bytes that are no
// date are said to be none; a date index shows as D, as create takes it.
TEST_F(CliData, InfoReadsTheDateAndTheIndexesAsTheyAreMeant) {
    ok({"create", table(), "ID:C4", "BORN:D", "--index", "BORN:BORN", "--index", "ID:ID:U"});
    // The bytes hold the year, month and day. A year byte from 80 up counts from 1900 and a lower
    // one from 2000, so 79 gives 2079, 80 gives 1980 and 126 gives 2026. The two 29 February cases
    // fix the leap years: 100 is 2000, which has that day, and 101 is 2001, which does not.
    const struct {
        uint8_t yy, mm, dd;
        const char* shown;
    } cases[] = {
        {5, 7, 13, "updated     2005-07-13\n"},
        {79, 12, 31, "updated     2079-12-31\n"},
        {80, 1, 1, "updated     1980-01-01\n"},
        {126, 2, 28, "updated     2026-02-28\n"},
        {88, 14, 37, "updated     no date (bytes 1-3: 88 14 37)\n"},
        {100, 2, 29, "updated     2000-02-29\n"},
        {101, 2, 29, "updated     no date (bytes 1-3: 101 2 29)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        auto b = read_file(path("PEOPLE.DBF"));
        // Only header bytes 1 to 3 change, so one table serves every case and its index list must
        // read the same each time.
        b[1] = c.yy, b[2] = c.mm, b[3] = c.dd;
        write_file(path("PEOPLE.DBF"), b);
        Outcome r = ok({"info", table()});
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("indexes     BORN (D by BORN), ID (C4U by ID)\n"), std::string::npos) << r.out;
        bool bad = std::string(c.shown).find("no date") != std::string::npos;
        // The warning repeats the text info shows. substr skips the 12 characters of "updated" and
        // its padding, and the count of size - 13 also drops the final line break, leaving for
        // example "no date (bytes 1-3: 88 14 37)". A valid date must leave standard error empty.
        EXPECT_EQ(r.err, bad ? "tabulo: warning: " + path("PEOPLE.DBF") +
                                   ": the date of the last update in the header is " +
                                   std::string(c.shown).substr(12, std::string(c.shown).size() - 13) + "\n"
                             : "");
        // A date that cannot be read is null in JSON, not a string holding the raw bytes, and the
        // command still succeeds.
        EXPECT_NE(ok({"info", table(), "--json"}).out.find(bad ? "\"updated\":null" : "\"updated\":\""),
                  std::string::npos);
    }
}

TEST_F(CliData, ExportGivesBackWhatWasImported) {
    make_people();
    Outcome imp = ok({"import", table(), path("in.csv"), "--index", "ID", "--index", "NAME"});
    EXPECT_EQ(imp.out, "imported 4 rows into " + path("PEOPLE.DBF") + "\n");
    Outcome csv = ok({"export", table()});
    // Export writes one form for each type whatever form was imported: 4105.5 gains the second
    // decimal of N8.2, 19900101 becomes 1990-01-01 and Y becomes T. Values holding a comma, a
    // quote or a line break are quoted again.
    EXPECT_EQ(csv.out,
              "ID,NAME,BORN,PAY,OK,NOTE\n"
              "A1,\"Smith, Anne\",1983-09-17,4105.50,T,Payroll.\n"
              "A2,Brown,1981-08-08,-12.25,F,\"two\nlines\"\n"
              "A3,\"The \"\"Boss\"\"\",,,,\n"
              "A4,Adams,1990-01-01,7.00,T,\n");
    // The export is itself an import file: a second table takes it unchanged.
    spit(path("again.csv"), csv.out);
    ok({"create", path("COPY"), "ID:C4", "NAME:C14", "BORN:D", "PAY:N8.2", "OK:L", "NOTE:M"});
    ok({"import", path("COPY"), path("again.csv")});
    // The first export is already in the normal form, so a second trip through a table must give
    // the same bytes.
    EXPECT_EQ(ok({"export", path("COPY")}).out, csv.out);

    // By NAME the order is Adams, Brown, Smith, The. Blank values of each type become null,
    // numbers keep their decimals without quotes, and the memo's line break is escaped so that a
    // record stays on one line.
    Outcome json = ok({"export", table(), "--json", "--order", "NAME"});
    EXPECT_EQ(json.out,
              "{\"ID\":\"A4\",\"NAME\":\"Adams\",\"BORN\":\"1990-01-01\",\"PAY\":7.00,\"OK\":true,\"NOTE\":null}\n"
              "{\"ID\":\"A2\",\"NAME\":\"Brown\",\"BORN\":\"1981-08-08\",\"PAY\":-12.25,\"OK\":false,\"NOTE\":\"two\\nlines\"}\n"
              "{\"ID\":\"A1\",\"NAME\":\"Smith, Anne\",\"BORN\":\"1983-09-17\",\"PAY\":4105.50,\"OK\":true,\"NOTE\":\"Payroll.\"}\n"
              "{\"ID\":\"A3\",\"NAME\":\"The \\\"Boss\\\"\",\"BORN\":null,\"PAY\":null,\"OK\":null,\"NOTE\":null}\n");
}

// Output that cannot all be written (a full disk) fails the command, which
// says so, whatever command printed it.
TEST_F(CliData, OutputThatCannotBeWrittenIsAFailure) {
    make_people();
    ok({"import", table(), path("in.csv")});
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"export", table()}, {"export", "--sql", table()}, {"list", table()}, {"info", table()}}) {
        SCOPED_TRACE(args.front());
        // Standard output is /dev/full, a Linux device that refuses each write with ENOSPC. The
        // message can therefore only arrive on standard error, which is still captured.
        Outcome r = Running(tmp.dir(), args, {}, "/dev/null", "/dev/full").wait();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("tabulo: standard output cannot be written (") + std::strerror(ENOSPC) +
                             "): what it shows is incomplete\n");
    }
}

TEST_F(CliData, ADuplicateRowIsReportedWithItsLineAndSkipped) {
    // Line 4 holds a two-line memo, so the duplicate A1 starts on line 6.
    make_people("ID,NAME,NOTE\nA1,Zeta,\nA2,Alpha,\nA3,Mid,\"a\nb\"\nA1,Again,dup\nA4,Beta,\n");
    // The second argument is the exit status expected: one skipped row makes it 1 even though the
    // other four were imported.
    Outcome r = ok({"import", table(), path("in.csv"), "--index", "ID", "--index", "NAME"}, 1);
    EXPECT_EQ(r.err, "tabulo: " + path("in.csv") +
                         ": line 6: the unique index ID already holds the key \"A1\" (record 1); row skipped\n");
    EXPECT_EQ(r.out, "imported 4 rows into " + path("PEOPLE.DBF") + ", skipped 1\n");
    // Zeta is still there and Again is not, so the first row with the key stays. Beta comes after
    // the refused row in the file, which shows that the import went on.
    EXPECT_EQ(ok({"list", table(), "--order", "NAME", "--csv", "--fields", "NAME"}).out,
              "NAME\nAlpha\nBeta\nMid\nZeta\n");
    EXPECT_EQ(ok({"list", table(), "--order", "ID", "--csv", "--fields", "ID"}).out, "ID\nA1\nA2\nA3\nA4\n");
    // NAME would have accepted "Again", so its count of 4 shows that the refused row left no entry
    // in the other index either.
    Outcome c = ok({"check", table(), "ID", "NAME"});
    EXPECT_NE(c.out.find("no problems (4 records; ID 4 entries; NAME 4 entries)"), std::string::npos) << c.out;
}

TEST_F(CliData, RowsWithValuesTheFieldsCannotHoldAreSkipped) {
    make_people("ID,PAY,BORN,OK\nB1,1,2020-01-01,T\nB2,123456.789,,\nB3,x1,,\nB4,,2020-13-01,\nB5,,,maybe\nB6,2\n"
                "B7,,2021/02/03,no\nB8,,2023-02-30,\nB9,,1900-02-29,\nBA,,2024-02-29,\nBB,,0000-01-01,\n");
    Outcome r = ok({"import", table(), path("in.csv")}, 1);
    const char* why[] = {"line 3: PAY: 123456.789 does not fit N8.2", "line 4: PAY: \"x1\" is not a number",
                         "line 5: BORN: \"2020-13-01\" is not a date: there is no month 13",
                         "line 6: OK: \"maybe\" is not a logical", "line 7: 2 values where the header names 4",
                         "line 9: BORN: \"2023-02-30\" is not a date: month 02 of 2023 has 28 days",
                         "line 10: BORN: \"1900-02-29\" is not a date: month 02 of 1900 has 28 days",
                         "line 12: BORN: \"0000-01-01\" is not a date: there is no year 0"};
    for (const char* w : why) EXPECT_NE(r.err.find(w), std::string::npos) << w << "\n" << r.err;
    // The exact count also catches a good row being refused, which the search for each message
    // would miss.
    EXPECT_EQ(count_of(r.err, "row skipped\n"), 8);
    // The file's header has ID, PAY, BORN, OK, but export follows the table's field order, with
    // NAME and NOTE empty. 2024 is a leap year; 1900, divisible by 100 and not by 400, is not.
    EXPECT_NE(ok({"export", table()}).out.find("BA,,2024-02-29,,,\n"), std::string::npos);
    // Slashes are accepted in a date and "no" as a logical, and both come back in the normal form.
    EXPECT_NE(ok({"export", table()}).out.find("B7,,2021-02-03,,F,\n"), std::string::npos);

    spit(path("bad.csv"), "ID,WHAT\nC1,x\n");
    r = ok({"import", table(), path("bad.csv")}, 1);
    EXPECT_EQ(r.err, "tabulo: " + path("bad.csv") + ": line 1: no field named \"WHAT\" in " + path("PEOPLE.DBF") +
                         ": the fields are ID, NAME, BORN, PAY, OK, NOTE (the header row names the fields)\n");
}

TEST_F(CliData, CsvShapesAndTheLinesRowsBeginOn) {
    struct Case {
        const char* name;
        std::string csv;
        int status;
        const char* exported;  // the A column after the import
        const char* said;      // on standard error, "" for nothing
    } cases[] = {
        {"CRLF and a blank line", "A,B\r\nx,1\r\n\r\ny,\"2\r\n2\"\r\nx,3\r\n", 1, "A\nx\ny\n",
         "line 6: the unique index A already holds the key \"x\" (record 1); row skipped\n"},
        {"a byte-order mark, no final line break", "\xEF\xBB\xBF" "A,B\nx,1\ny,2", 0, "A\nx\ny\n", ""},
        {"a quoted field left open", "A,B\nx,1\ny,\"2\nz,3\n", 1, "A\nx\nz\n",
         "line 3: a quoted field is not closed; row skipped\n"},
        {"a quote left open on the last line", "A,B\nx,1\ny,\"2", 1, "A\nx\n",
         "line 3: a quoted field is not closed; row skipped\n"},
        {"a NUL byte inside a field", std::string("A,B\nx,1\ny,a\0b\nz,3\n", 18), 1, "A\nx\nz\n",
         "line 3: B: the value holds a NUL byte; row skipped\n"},
        {"blanks kept around unquoted values", "A,B\n x ,1\n", 0, "A\n\" x\"\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case makes T anew, hence --force. The unique index on A is what refuses the second
        // x in the first case.
        ok({"create", path("T"), "A:C3", "B:C5", "--index", "A:A:U", "--force"});
        spit(path("in.csv"), c.csv);
        Outcome r = ok({"import", path("T"), path("in.csv"), "--index", "A"}, c.status);
        // The whole of standard error is compared, so an empty `said` demands silence and any
        // other allows just that one message.
        EXPECT_EQ(r.err, *c.said ? "tabulo: " + path("in.csv") + ": " + c.said : "");
        EXPECT_EQ(ok({"list", path("T"), "--csv", "--fields", "A"}).out, c.exported);
    }
}

TEST_F(CliData, ListInRecordOrderAndKeyOrders) {
    make_people("ID,NAME\nD1,Delta\nB1,Bravo\nA1,Alpha\nC1,Charlie\nE1,Echo\n");
    ok({"import", table(), path("in.csv"), "--index", "ID", "--index", "NAME"});
    // The rows were imported as D1, B1, A1, C1, E1, so record order differs from key order and the
    // two cannot be confused. --from starts at the first key equal to or above its value, and with
    // --reverse the list runs down from there. A limit of 0 means no rows, not no limit.
    struct Case {
        std::vector<std::string> args;
        std::string ids;
    } cases[] = {
        {{}, "D1 B1 A1 C1 E1"},
        {{"--reverse"}, "E1 C1 A1 B1 D1"},
        {{"--order", "NAME"}, "A1 B1 C1 D1 E1"},
        {{"--index", "NAME"}, "A1 B1 C1 D1 E1"},
        {{"--order", "NAME", "--reverse"}, "E1 D1 C1 B1 A1"},
        {{"--order", "NAME", "--from", "C"}, "C1 D1 E1"},          // next greater key
        {{"--order", "NAME", "--from", "Delta"}, "D1 E1"},         // exact key
        {{"--order", "NAME", "--from", "Charlie", "--reverse"}, "C1 B1 A1"},
        {{"--order", "NAME", "--from", "Zulu"}, ""},
        {{"--order", "ID", "--limit", "2"}, "A1 B1"},
        {{"--limit", "0"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"list", table(), "--csv", "--fields", "ID"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string want = "ID\n";
        // The expected IDs are two characters and a blank apart, so each step of 3 lands on the
        // next one: "D1 B1" gives D1 at 0 and B1 at 3. An empty string leaves the header row
        // alone.
        for (size_t i = 0; i < c.ids.size(); i += 3) want += c.ids.substr(i, 2) + "\n";
        SCOPED_TRACE(c.ids);
        EXPECT_EQ(ok(args).out, want);
    }
    // The form for people shows the record number, 3 for Alpha, not its place in the list. Blank
    // columns at the end of a line leave no trailing spaces.
    Outcome t = ok({"list", table(), "--order", "NAME", "--limit", "1"});
    EXPECT_EQ(t.out,
              "     #  ID    NAME            BORN             PAY  OK  NOTE\n"
              "------  ----  --------------  ----------  --------  --  ------------------------------\n"
              "     3  A1    Alpha\n");
}

TEST_F(CliData, DeletedRecordsAreLeftOutUnlessAskedFor) {
    make_people("ID,NAME\nA1,Alpha\nB1,Bravo\nC1,Charlie\n");
    ok({"import", table(), path("in.csv"), "--index", "ID", "--index", "NAME"});
    auto dbf = read_file(path("PEOPLE.DBF"));
    // Bytes 8 and 10 of the header hold the header length and the record length, 16 bits each.
    // Record 2 starts one record after the header, at 225 + 46 = 271, and its first byte is the
    // deletion flag: '*' for deleted, a blank for live. Writing it straight into the file leaves
    // B1's index entries in place.
    dbf[load16(dbf, 8) + load16(dbf, 10) * 1] = '*';  // record 2
    write_file(path("PEOPLE.DBF"), dbf);
    EXPECT_EQ(ok({"list", table(), "--csv", "--fields", "ID"}).out, "ID\nA1\nC1\n");
    // The NAME index still leads to B1, so a walk through the index has to check the flag in the
    // record itself.
    EXPECT_EQ(ok({"list", table(), "--csv", "--fields", "ID", "--order", "NAME", "--reverse"}).out, "ID\nC1\nA1\n");
    // --deleted adds the deleted records to the live ones rather than showing them alone, and a
    // first column tells them apart.
    EXPECT_EQ(ok({"list", table(), "--csv", "--fields", "ID", "--deleted"}).out, "_deleted,ID\n,A1\n*,B1\n,C1\n");
    // --from B lands on Bravo, the deleted record, which is a valid starting point here.
    EXPECT_EQ(ok({"list", table(), "--json", "--fields", "ID", "--deleted", "--order", "NAME", "--from", "B"}).out,
              "{\"_record\":2,\"_deleted\":true,\"ID\":\"B1\"}\n{\"_record\":3,\"_deleted\":false,\"ID\":\"C1\"}\n");
    EXPECT_EQ(ok({"export", table(), "--deleted"}).out.substr(0, 9), "_deleted,");
    // A deleted record may keep its index entries: the indexes are still sound.
    ok({"check", table(), "ID", "NAME"});
}

TEST_F(CliData, FindSaysWhetherTheKeyWasFound) {
    make_people("ID,NAME\nA1,Smith\nA2,Jones\nA3,Smith\nA4,Smithers\n");
    ok({"import", table(), path("in.csv"), "--index", "ID", "--index", "NAME"});
    // Keys are compared over their whole width, so Smith finds both records with that name and
    // does not take Smithers, which only begins with it.
    Outcome exact = ok({"find", table(), "NAME", "Smith", "--fields", "ID"});
    EXPECT_EQ(exact.out.substr(0, 13), "exact match:\n");
    EXPECT_EQ(count_of(exact.out, "  A"), 2) << exact.out;  // both Smiths, not Smithers
    EXPECT_NE(exact.out.find("A1"), std::string::npos);
    EXPECT_NE(exact.out.find("A3"), std::string::npos);

    // A key that is not there gives exit status 1 even though a record is shown. In CSV form the
    // line saying so is left out, so the status is the only sign that the match is not exact.
    Outcome next = ok({"find", table(), "NAME", "Smi", "--csv", "--fields", "ID,NAME"}, 1);
    EXPECT_EQ(next.out, "ID,NAME\nA3,Smith\n");  // equal keys, newest first
    Outcome words = ok({"find", table(), "NAME", "Smithe"}, 1);
    EXPECT_EQ(words.out.substr(0, 38), "no exact match; the next greater key:\n");
    EXPECT_NE(words.out.find("Smithers"), std::string::npos);
    // Zed is above the last key, so there is no next record to offer.
    Outcome none = ok({"find", table(), "NAME", "Zed"}, 1);
    EXPECT_EQ(none.out, "no key equal to or above \"Zed\"\n");
    EXPECT_EQ(ok({"find", table(), "ID", "A2", "--json", "--fields", "NAME"}).out,
              "{\"_record\":2,\"NAME\":\"Jones\"}\n");
}

// A text in each code page with the byte its character is stored as.
struct CodePageCase {
    // Also part of the table's name, so cases with the same code page reuse one table.
    const char* encoding;
    const char* utf8;
    // Unsigned, so that values from 0x80 up compare equal to the bytes read from the file; as a
    // signed char 0x81 would be negative.
    unsigned char byte;
};

TEST_F(CliData, EncodingConvertsTextsBothWays) {
    // The euro sign and the 5 are separate literals because 5 is a hex digit and would be read as
    // part of the escape.
    const CodePageCase cases[] = {
        {"CP850", "M\xC3\xBCller", 0x81},   // ü
        {"CP850", "\xC3\x98ystein", 0x9D},  // Ø
        {"CP437", "\xC3\xA9t\xC3\xA9", 0x82},   // é
        {"CP1252", "\xE2\x82\xAC" "5", 0x80},   // €
        {"LATIN1", "\xC3\xBF", 0xFF},           // ÿ
    };
    for (const CodePageCase& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + " " + c.utf8);
        std::string t = path(std::string("T") + c.encoding);
        // Both CP850 cases use the table TCP850, so the second has to replace the first.
        ok({"create", t, "NAME:C10", "NOTE:M", "--force"});
        // The same text goes into a character field and a memo, since these are stored in
        // different files and both must be converted.
        spit(path("in.csv"), std::string("NAME,NOTE\n") + c.utf8 + "," + c.utf8 + " memo\n");
        ok({"import", t, path("in.csv"), "--encoding", c.encoding});
        auto dbf = read_file(t + ".DBF");
        auto memo = read_file(t + ".DBT");
        // Looking for the single stored byte shows that the text was converted on disk; the round
        // trip below would also succeed if UTF-8 had been stored and read back unchanged.
        EXPECT_NE(std::find(dbf.begin(), dbf.end(), c.byte), dbf.end());
        EXPECT_NE(std::find(memo.begin(), memo.end(), c.byte), memo.end());
        EXPECT_EQ(ok({"export", t, "--encoding", c.encoding}).out,
                  std::string("NAME,NOTE\n") + c.utf8 + "," + c.utf8 + " memo\n");
        // The import recorded the code page for the table, which named none:
        // read without --encoding, the texts come back the same.
        EXPECT_EQ(ok({"export", t, "--csv"}).out, std::string("NAME,NOTE\n") + c.utf8 + "," + c.utf8 + " memo\n");
    }
    // A character the code page lacks refuses its row.
    ok({"create", path("P"), "NAME:C10"});
    spit(path("in.csv"), "NAME\n\xC5\x81odz\nok\n");  // Ł is not in CP850
    Outcome r = ok({"import", path("P"), path("in.csv"), "--encoding", "CP850"}, 1);
    EXPECT_NE(r.err.find("line 2: NAME: the text has characters that CP850 cannot hold; row skipped"), std::string::npos)
        << r.err;
}

TEST_F(CliData, FindAndListFromTakeTheKeyInUtf8) {
    ok({"create", path("T"), "NAME:C10", "--index", "NAME:NAME"});
    spit(path("in.csv"), "NAME\nM\xC3\xBCller\nMa\n");
    ok({"import", path("T"), path("in.csv"), "--index", "NAME", "--encoding", "CP850"});
    // The index holds keys in the table's code page, where the ü is the byte 0x81, so the key
    // typed in UTF-8 must be converted before the search.
    Outcome r = ok({"find", path("T"), "NAME", "M\xC3\xBCller", "--encoding", "CP850", "--csv"});
    EXPECT_EQ(r.out, "NAME\nM\xC3\xBCller\n");
    // "Mü" becomes 4D 81, which is above Ma (4D 61) and below Müller, so the list starts at
    // Müller. Left in UTF-8 it would be 4D C3 BC, above both keys, and nothing would be listed.
    EXPECT_EQ(ok({"list", path("T"), "--order", "NAME", "--from", "M\xC3\xBC", "--encoding", "CP850", "--csv"}).out,
              "NAME\nM\xC3\xBCller\n");
}

// Memo texts that cannot be read are null and one that ends early is kept
// as far as it goes, said once for their field with the count and the
// first record, and the command fails: what it showed is not the whole
// table.
TEST_F(CliData, UnreadableMemosAreWarnedAboutOnceByField) {
    const struct {
        const char* name;
        // A plain function pointer, so the lambdas can capture nothing and get the directory as an
        // argument.
        void (*damage)(const std::string& dir);
        std::string listed;
        std::string said;
    } cases[] = {
        {"memo blocks beyond the memo file",
         [](const std::string& dir) {
             auto b = read_file(dir + "/PEOPLE.DBF");
             const size_t header = load16(b, 8), length = load16(b, 10);
             // Offset 36 is where NOTE starts in the record, and the ten characters fill the field
             // exactly, without the literal's closing NUL. Block 999 lies far beyond the end of
             // this small memo file.
             for (size_t r = 0; r < 3; ++r) std::memcpy(&b[header + r * length + 36], "       999", 10);
             write_file(dir + "/PEOPLE.DBF", b);
         },
         "ID,NOTE\nA1,\nA2,\nA3,\n",
         "tabulo: warning: " + path("PEOPLE.DBF") + ": field NOTE: 3 memos cannot be read (the first in record 1)"},
        {"a memo field that is no block number",
         [](const std::string& dir) {
             auto b = read_file(dir + "/PEOPLE.DBF");
             const size_t header = load16(b, 8), length = load16(b, 10);
             // Two records are skipped, so this is record 3. A reader that took 1e0 for a number
             // would show "one" in it.
             std::memcpy(&b[header + 2 * length + 36], "       1e0", 10);  // not block 1, record 1's memo
             write_file(dir + "/PEOPLE.DBF", b);
         },
         "ID,NOTE\nA1,one\nA2,two\nA3,\n",
         "tabulo: warning: " + path("PEOPLE.DBF") + ": field NOTE: 1 memo cannot be read (record 3)"},
        {"a memo file cut inside the last memo",
         [](const std::string& dir) {
             // Each short memo takes one block of 512 bytes after the header block, so "three"
             // starts at 3 * 512 and the file keeps its first two bytes.
             std::filesystem::resize_file(dir + "/PEOPLE.DBT", 3 * 512 + 2);  // "th" of "three"
         },
         "ID,NOTE\nA1,one\nA2,two\nA3,th\n",
         "tabulo: warning: " + path("PEOPLE.DBF") +
             ": field NOTE: 1 memo runs into the end of the memo file (record 3) (the file is cut short): shown as far "
             "as it goes\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty directory, so that no damaged file of the case before is
        // left.
        for (const auto& f : std::filesystem::directory_iterator(tmp.dir())) std::filesystem::remove(f.path());
        make_people("ID,NOTE\nA1,one\nA2,two\nA3,three\n");
        ok({"import", table(), path("in.csv"), "--index", "ID", "--index", "NAME"});
        c.damage(tmp.dir());
        // The damage must be reported alike by a walk in record order and by one through the ID
        // index.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"list", table(), "--csv", "--fields", "ID,NOTE"},
              std::vector<std::string>{"export", table(), "--order", "ID"}}) {
            Outcome r = ok(args, 1);
            if (args[0] == "list") {
                EXPECT_EQ(r.out, c.listed);
            }
            // One line even when three memos are damaged: the warning is per field, not per
            // record.
            EXPECT_EQ(count_of(r.err, "\n"), 1) << r.err;
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        }
        // Record 3 has a damaged memo in every case. The key is found, and the status is 1 for the
        // memo alone, so here the status does not mean that there was no match.
        EXPECT_EQ(ok({"find", table(), "ID", "A3"}, 1).out.substr(0, 13), "exact match:\n");
    }
}

// A table whose version byte is dBASE IV's reads the memo file beside it,
// as dBASE IV does (its memos carry no length header when dBASE III wrote
// them); the indexes, opened by the dBASE III handle, are refused for it.
TEST_F(CliData, ADbaseFourVersionByteReadsItsMemos) {
    make_people("ID,NOTE\nA1,one\nA2,two\n");
    ok({"import", table(), path("in.csv"), "--index", "ID", "--index", "NAME"});
    auto b = read_file(path("PEOPLE.DBF"));
    ASSERT_FALSE(b.empty());
    // The version byte of a dBASE IV table with a memo file. Only this byte changes; the memos
    // remain as they were written for dBASE III.
    b[0] = 0x8B;
    write_file(path("PEOPLE.DBF"), b);
    Outcome r = ok({"list", table(), "--csv", "--fields", "ID,NOTE"});
    EXPECT_EQ(r.out, "ID,NOTE\nA1,one\nA2,two\n");
    EXPECT_EQ(r.err, "");
    // Status 2, not 1: the command is refused outright rather than carried out with something left
    // over.
    Outcome ordered = ok({"list", table(), "--order", "ID"}, 2);
    EXPECT_NE(ordered.err.find("is a dBASE IV table: indexes (--order, --index) are read for dBASE III tables only"),
              std::string::npos) << ordered.err;
}

// Memos of any length go in and come out whole.
TEST_F(CliData, LongMemosComeOutWhole) {
    make_people();
    std::string longest(100000, 'x');
    // A different letter every 97 bytes, a step that does not divide the 512-byte block, so
    // neighbouring blocks differ and a block lost, repeated or out of place changes the text.
    for (size_t i = 0; i < longest.size(); i += 97) longest[i] = 'y';
    // 4097 is one byte more than eight blocks of 512, so the second memo's text runs just past a
    // block boundary. This file replaces the one make_people wrote, which was not imported.
    spit(path("in.csv"), "ID,NOTE\nL1,\"" + longest + "\"\nL2," + longest.substr(0, 4097) + "\n");
    Outcome imp = ok({"import", table(), path("in.csv"), "--index", "ID", "--index", "NAME"});
    EXPECT_EQ(imp.err, "");  // no word of the memos' length
    Outcome out = ok({"export", table()});
    EXPECT_EQ(out.out, "ID,NAME,BORN,PAY,OK,NOTE\nL1,,,,," + longest + "\nL2,,,,," + longest.substr(0, 4097) + "\n");
    EXPECT_EQ(out.err, "");
}

}  // namespace
}  // namespace tabulo::test
