// The tool's conventions: --help and --version, exit status 2 for command
// lines it cannot carry out, status 1 and one line naming the file and the
// code's meaning for a failure, and the definitions create refuses.
#include "cli_run.h"

namespace tabulo::test {
namespace {

class CliUsage : public CliTest {};

TEST_F(CliUsage, VersionAndHelpOfEveryCommand) {
    Outcome v = ok({"--version"});
    EXPECT_EQ(v.out, "tabulo 1.0.0\n");
    Outcome top = ok({"--help"});
    for (const char* cmd : {"info", "list", "count", "find", "create", "import", "export", "index", "reindex", "check", "demo"}) {
        SCOPED_TRACE(cmd);
        EXPECT_NE(top.out.find(cmd), std::string::npos);
        Outcome h = ok({cmd, "--help"});
        EXPECT_NE(h.out.find(std::string("tabulo ") + cmd), std::string::npos) << h.out;
        EXPECT_EQ(h.err, "");
    }
}

TEST_F(CliUsage, CommandLinesThatCannotBeCarriedOutGiveStatus2) {
    ok({"create", path("T"), "A:C5"});
    const std::vector<std::vector<std::string>> cases = {
        {},                                                   // no command
        {"frobnicate"},                                       // no such command
        {"list"},                                             // TABLE missing
        {"list", path("T"), "--csv", "--json"},               // two formats
        {"list", path("T"), "--encoding", "EBCDIC"},          // unknown code page
        {"list", path("T"), "--limit", "-3"},                 // negative limit
        {"list", path("T"), "--from", "x"},                   // --from without an index
        {"find", path("T"), "A"},                             // KEY missing
        {"create", path("U"), "A"},                           // no type
        {"create", path("U"), "A:X5"},                        // no such type
        {"create", path("U"), "A:C0"},                        // width out of range
        {"create", path("U"), "A:C300"},
        {"create", path("U"), "A:N21"},
        {"create", path("U"), "A:N5.4"},                      // too many decimals
        {"create", path("U"), "ELEVENCHARS:C5"},              // name too long
        {"create", path("U"), "A:C5", "--index", "A"},        // no expression
        {"create", path("U"), "A:C5", "--index", "NINECHARS:A"},
        {"create", path("U"), "A:C5", "--index", "I:B"},      // no field B
        {"create", path("U"), "A:C5", "B:L", "--index", "I:B"},  // L cannot be a key
        {"index", path("T"), "I", "A+"},                      // empty name after +
        {"list", path("T"), "--limit", "1e3"},                // a limit in digits only
        {"create", path("U"), "A:C5", "a:C3"},                // a field named twice
        {"create", path("U"), "A:C5", "--index", "I:A:X"},    // no such key type
        {"create", path("U"), "A:C5", "--index", "I:A:C101"}, // key too long
        {"index", path("T"), "I", "A", "C0"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        SCOPED_TRACE(line);
        Outcome r = run(args);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_EQ(count_of(r.err, "\n"), 1) << r.err;
        EXPECT_EQ(r.err.rfind("tabulo: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");  // refused before anything is written
    }
    EXPECT_FALSE(std::filesystem::exists(path("U.DBF")));
    EXPECT_FALSE(std::filesystem::exists(path("I.NDX")));
}

// What a refused command line says: the mistake in words and where to read on.
TEST_F(CliUsage, UsageMessagesSayWhatIsWrongAndWhichHelpToRead) {
    ok({"create", path("T"), "A:C5"});
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{}, "tabulo: name a command: info, list, count, find, export, create, import, index, reindex, check, demo, "
             "update, delete, undelete, pack, repair (see tabulo --help)\n"},
        {{"frobnicate"}, "tabulo: no command \"frobnicate\"; the commands are info, list, count, find, export, create, "
                         "import, index, reindex, check, demo, update, delete, undelete, pack, repair (see "
                         "tabulo --help)\n"},
        {{"list", path("T"), "--limit", "-3"},
         "tabulo: --limit: \"-3\" is not a number of records (0 or more) (see tabulo list --help)\n"},
        {{"find", path("T"), "A"}, "tabulo: KEY is required (see tabulo find --help)\n"},
        {{"create", path("U"), "A:C5", "A:N3"}, "tabulo: field \"A\" is named twice\n"},
        {{"index", path("T"), "I", "A", "X"},
         "tabulo: key type \"X\": a key type is C<length> (1 to 100), N or D, with U for unique, as in C20U\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        Outcome r = ok(c.args, 2);
        EXPECT_EQ(r.err, c.said);
    }
}

// Failures whose cause the user can remove: the message says how.
TEST_F(CliUsage, FailuresSayWhatToDo) {
    ok({"create", path("T"), "A:C5"});
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"reindex", path("T"), "NOPE"},
         "tabulo: " + path("NOPE.NDX") + ": the index file does not exist (make it with 'tabulo index " + path("T.DBF") +
             " NOPE EXPR')\n"},
        {{"import", path("T"), "-"}, "tabulo: standard input: no header row naming the fields\n"},  // /dev/null
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        Outcome r = ok(c.args, 1);
        EXPECT_EQ(r.err, c.said);
        EXPECT_EQ(r.out, "");
    }
}

// A directory with a dot in its name, as home and temporary directories
// often have: tables named without extension, their memo files and indexes.
TEST_F(CliUsage, TablesInADottedDirectoryWork) {
    std::filesystem::create_directories(path("my.dir"));
    std::string t = path("my.dir/T");
    ok({"create", t, "A:C5", "M:M", "--index", "A:A"});
    spit(path("in.csv"), "A,M\nx1,memo one\nx2,memo two\n");
    ok({"import", t, path("in.csv"), "--index", "A"});
    Outcome listed = ok({"list", t, "--order", "A", "--csv"});
    EXPECT_NE(listed.out.find("memo two"), std::string::npos) << listed.out;
    Outcome checked = ok({"check", t, "A"});
    EXPECT_NE(checked.out.find("no problems"), std::string::npos) << checked.out;
    ok({"demo", path("my.dir/demo")});
}

// A type byte that is no letter is shown as a number, never written raw.
TEST_F(CliUsage, AFieldTypeThatIsNoLetterIsShownAsANumber) {
    ok({"create", path("T"), "A:C5", "B:C3"});
    auto b = read_file(path("T.DBF"));
    b[32 + 32 + 11] = 0;  // the second field's type
    write_file(path("T.DBF"), b);
    Outcome info = ok({"info", path("T")});
    EXPECT_NE(info.out.find("    B           0x00      3    0       6\n"), std::string::npos) << info.out;
    Outcome check = ok({"check", path("T")});
    EXPECT_NE(check.out.find(path("T.DBF") + ": note: field B has the type 0x00, shown as stored\n"),
              std::string::npos) << check.out;
    EXPECT_EQ(info.out.find('\0'), std::string::npos);
    EXPECT_EQ(check.out.find('\0'), std::string::npos);
}

TEST_F(CliUsage, KeyTypesMayBeWrittenInLowerCase) {
    Outcome r = ok({"create", path("T"), "A:C5", "B:N4", "--index", "I:A:c5u", "--index", "J:B:n"});
    EXPECT_EQ(r.out, "created " + path("T.DBF") + ": 2 fields, 10 bytes a record; indexes I (C5U by A), J (N by B)\n");
    spit(path("in.csv"), "A,B\nx,1\nx,2\n");
    r = ok({"import", path("T"), path("in.csv"), "--index", "I", "--index", "J"}, 1);  // unique: the second x
    EXPECT_NE(r.err.find("line 3: the unique index I already holds the key \"x\""), std::string::npos) << r.err;
}

TEST_F(CliUsage, FailuresNameTheFileAndTheMeaningOfTheCode) {
    Outcome r = ok({"info", path("PEOPLE")}, 1);
    EXPECT_EQ(r.err, "tabulo: " + path("PEOPLE.DBF") + ": the table cannot be opened: no such file\n");
    EXPECT_EQ(r.out, "");

    ok({"create", path("T"), "A:C5"});
    r = ok({"list", path("T"), "--index", "NOPE"}, 1);
    EXPECT_EQ(r.err, "tabulo: " + path("NOPE.NDX") + ": the index cannot be opened: no such file (tabulo info " +
                         path("T.DBF") + " lists the indexes beside the table)\n");

    r = ok({"list", path("T"), "--fields", "A,Z"}, 1);
    EXPECT_EQ(r.err, "tabulo: " + path("T.DBF") + ": no field named \"Z\"; the fields are A\n");

    r = ok({"create", path("T"), "A:C5"}, 1);  // exists already
    EXPECT_NE(r.err.find(path("T.DBF") + ": the file exists already"), std::string::npos) << r.err;
    ok({"create", path("M"), "A:C5", "B:M"});
    std::filesystem::remove(path("M.DBT"));
    r = ok({"check", path("M")}, 1);
    EXPECT_EQ(r.err, "tabulo: " + path("M.DBT") +
                         ": the memo file the table's version byte names cannot be opened: no such file\n");

    // A table named without its extension whose files are in lower case:
    // the messages and the checks find the files the library opens.
    // (A field T lacks: an empty index that both empty tables could own
    // would be neither's.)
    ok({"create", path("L"), "K:C5", "N:M", "--index", "A:K"});
    spit(path("in.csv"), "K,N\nx,memo\n");
    ok({"import", path("L"), path("in.csv"), "--index", "A"});
    std::filesystem::rename(path("L.DBF"), path("l.dbf"));
    std::filesystem::rename(path("L.DBT"), path("l.dbt"));
    r = ok({"info", path("L")});
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("table       " + path("l.dbf") + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("memo file   " + path("l.dbt") + ", next free block 2"), std::string::npos) << r.out;
    r = ok({"check", path("L"), "A"});
    EXPECT_EQ(r.out, path("l.dbf") + ": no problems (1 records; A 1 entries)\n");
    r = ok({"list", path("L"), "--index", "NOPE"}, 1);
    EXPECT_EQ(r.err, "tabulo: " + path("NOPE.NDX") + ": the index cannot be opened: no such file (tabulo info " +
                         path("l.dbf") + " lists the indexes beside the table)\n");

    ok({"create", path("T"), "B:N4", "--force"});
    EXPECT_NE(ok({"info", path("T")}).out.find("B           N"), std::string::npos);
}

// -0, which another program may leave in a numeric field, is the key 0:
// looked up as 0 or as -0, both records of the key are found, exactly.
TEST_F(CliUsage, FindTakesMinusZeroForZero) {
    ok({"create", path("Z"), "ZIP:N5", "NAME:C4", "--index", "BYZIP:ZIP"});
    spit(path("in.csv"), "ZIP,NAME\n0,zero\n7,sev\n");
    ok({"import", path("Z"), path("in.csv")});
    auto b = read_file(path("Z.DBF"));
    std::memcpy(&b[load16(b, 8) + load16(b, 10) + 1], "   -0", 5);
    write_file(path("Z.DBF"), b);
    ok({"reindex", path("Z"), "BYZIP"});
    for (const char* key : {"0", "-0", "-0.0"}) {
        SCOPED_TRACE(key);
        std::string out = ok({"find", path("Z"), "BYZIP", key, "--csv", "--fields", "NAME"}).out;
        EXPECT_TRUE(out == "NAME\nzero\nsev\n" || out == "NAME\nsev\nzero\n") << out;
    }
}

// A compound key is looked up by one value per field, each filled to its
// field's width as the field stores it; a numeric index takes numbers only,
// negative ones too, and walks in value order.
TEST_F(CliUsage, FindTakesOneValuePerFieldOfTheKey) {
    ok({"create", path("CUST"), "NAME:C10", "CITY:C8", "ZIP:N5", "--index", "NAMECITY:NAME+CITY", "--index",
        "NAMEZIP:NAME+ZIP", "--index", "BYZIP:ZIP"});
    spit(path("in.csv"), "NAME,CITY,ZIP\nAnne,Bern,1024\nAnne,Basel,4000\nBob,Bern,3000\n");
    ok({"import", path("CUST"), path("in.csv"), "--index", "NAMECITY", "--index", "NAMEZIP", "--index", "BYZIP"});
    const struct {
        std::vector<std::string> key;
        int status;
        std::string out;
    } cases[] = {
        {{"NAMECITY", "Anne", "Bern"}, 0, "NAME,CITY\nAnne,Bern\n"},
        {{"NAMECITY", "Anne", "Basel"}, 0, "NAME,CITY\nAnne,Basel\n"},
        {{"NAMECITY", "Anne"}, 0, "NAME,CITY\nAnne,Basel\nAnne,Bern\n"},  // part of the key: all of them
        {{"NAMECITY", "Ann"}, 1, ""},                                  // filled to NAME's width: no Anne
        {{"NAMECITY", "Bob", "B"}, 1, "NAME,CITY\nBob,Bern\n"},        // a whole key: the next greater
        {{"NAMEZIP", "Anne", "1024"}, 0, "NAME,CITY\nAnne,Bern\n"},
        {{"NAMEZIP", "Anne", "4000.0"}, 0, "NAME,CITY\nAnne,Basel\n"},
        {{"NAMEZIP", "Anne", "3999.5"}, 0, "NAME,CITY\nAnne,Basel\n"},  // rounded as import stores it
        {{"BYZIP", "3000"}, 0, "NAME,CITY\nBob,Bern\n"},
        {{"BYZIP", "-5"}, 1, "NAME,CITY\nAnne,Bern\n"},    // below every ZIP: the lowest
        {{"BYZIP", "2000"}, 1, "NAME,CITY\nBob,Bern\n"},   // the next greater value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key[0] + " " + c.key[1]);
        std::vector<std::string> args{"find", path("CUST")};
        args.insert(args.end(), c.key.begin(), c.key.end());
        args.insert(args.end(), {"--csv", "--fields", "NAME,CITY"});
        EXPECT_EQ(ok(args, c.status).out, c.out);
    }
    const struct {
        std::vector<std::string> key;
        std::string said;
    } refused[] = {
        {{"NAMECITY", "Anne", "Bern", "CH"}, "the index NAMECITY is by NAME+CITY: give at most 2 values"},
        {{"BYZIP", "Anne"}, "index BYZIP holds numbers: \"Anne\" is not a number"},
        {{"BYZIP", "10x"}, "index BYZIP holds numbers: \"10x\" is not a number"},
        {{"BYZIP", "0x10"}, "index BYZIP holds numbers: \"0x10\" is not a number"},
        {{"BYZIP", "inf"}, "index BYZIP holds numbers: \"inf\" is not a number"},
        {{"NAMEZIP", "Anne", "0x10"}, "index NAMEZIP, field ZIP: \"0x10\" is not a number"},
        {{"NAMEZIP", "Anne", "zip"}, "index NAMEZIP, field ZIP: \"zip\" is not a number"},
        {{"NAMEZIP", "Anne", "123456"}, "index NAMEZIP, field ZIP: \"123456\" does not fit the field's width 5"},
        {{"NAMECITY", "Annemarie-Louise", "Bern"}, "index NAMECITY, field NAME: \"Annemarie-Louise\" is longer than"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> args{"find", path("CUST")};
        args.insert(args.end(), c.key.begin(), c.key.end());
        Outcome r = ok(args, 2);
        EXPECT_EQ(r.err.rfind("tabulo: " + c.said, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // A numeric index walks in value order, and says nothing about it.
    Outcome r = ok({"list", path("CUST"), "--order", "BYZIP", "--csv", "--fields", "ZIP"});
    EXPECT_EQ(r.out, "ZIP\n1024\n3000\n4000\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ok({"list", path("CUST"), "--order", "NAMECITY"}).err, "");
}

// Why a table cannot be opened, in words: what the file is, or is not.
TEST_F(CliUsage, ATableThatCannotBeOpenedSaysWhy) {
    std::filesystem::create_directories(path("DIR.DBF"));
    spit(path("EMPTY.DBF"), "");
    spit(path("CSV.DBF"), "ID,NAME,CITY\n1,Anne,Bern\n2,Bob,Basel\n3,Carla,Chur\n");
    std::string noise(3000, '\0');
    uint32_t x = 7;
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    noise[0] = static_cast<char>(0xD1);  // no dBASE version byte
    noise[32] = 0x01;                    // and no field name there
    spit(path("NOISE.DBF"), noise);
    spit(path("TINY.DBF"), std::string(10, '\x03'));
    const struct {
        const char* table;
        std::string said;
    } cases[] = {
        {"NONE", "the table cannot be opened: no such file"},
        {"DIR", "the table cannot be opened: it is a directory"},
        {"EMPTY", "not a dBASE table: the file is empty"},
        {"TINY", "not a dBASE table: the file holds 10 bytes, fewer than a table's header"},
        {"CSV", "not a dBASE table: its first byte 0x49 is no dBASE version and no field list follows its header"},
        {"NOISE", "not a dBASE table: its first byte 0xD1 is no dBASE version and no field list follows its header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        for (const char* cmd : {"info", "list", "check"}) {
            Outcome r = ok({cmd, path(c.table)}, 1);
            EXPECT_EQ(r.err, "tabulo: " + path(std::string(c.table) + ".DBF") + ": " + c.said + "\n");
            EXPECT_EQ(r.out, "");
        }
    }
    if (geteuid() != 0) {  // root reads whatever the permissions say
        ok({"create", path("LOCKED"), "A:C3"});
        std::filesystem::permissions(path("LOCKED.DBF"), std::filesystem::perms::none);
        Outcome r = ok({"list", path("LOCKED")}, 1);
        EXPECT_EQ(r.err, "tabulo: " + path("LOCKED.DBF") + ": the table cannot be opened: permission denied\n");
    }
}

// A memo file the table's version byte names and the library cannot open is
// the file named, with the reason, not the table with a failed read.
TEST_F(CliUsage, AMemoFileThatCannotBeOpenedSaysWhy) {
    ok({"create", path("GONE"), "A:C3", "M:M"});
    std::filesystem::remove(path("GONE.DBT"));
    ok({"create", path("DIR"), "A:C3", "M:M"});
    std::filesystem::remove(path("DIR.DBT"));
    std::filesystem::create_directories(path("DIR.DBT"));
    const struct {
        const char* table;
        const char* why;
    } cases[] = {{"GONE", "no such file"}, {"DIR", "it is a directory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        for (const char* cmd : {"info", "list", "export", "check"}) {
            Outcome r = ok({cmd, path(c.table)}, 1);
            EXPECT_EQ(r.err, "tabulo: " + path(std::string(c.table) + ".DBT") +
                                 ": the memo file the table's version byte names cannot be opened: " + c.why + "\n");
        }
    }
}

}  // namespace
}  // namespace tabulo::test
