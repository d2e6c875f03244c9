// The tool on headers that lie and on files at fault: lengths shown as the
// file stores them, a header date that is no date, a header cut short or
// disagreeing with its field list, dates the calendar lacks, memo problems
// named on the memo file, and a directory the tool cannot write in.
#include <sys/stat.h>

#include <cstdlib>

#include "cli_run.h"

namespace tabulo::test {
namespace {

// A small table with a memo file and a unique index: PEOPLE.DBF of six
// fields (a 225-byte header, 38-byte records), four records.
class CliHeader : public CliTest {
protected:
    std::string table() { return path("PEOPLE"); }
    std::string dbf() { return path("PEOPLE.DBF"); }
    void SetUp() override {
        ok({"create", table(), "ID:C5", "NAME:C10", "BORN:D", "NOTES:M", "AGE:N3", "OK:L", "--index", "ID:ID:U",
            "--index", "BORN:BORN"});
        spit(path("in.csv"),
             "ID,NAME,BORN,NOTES,AGE,OK\nP001,Ann,2001-02-03,first,30,T\nP002,Bob,1999-12-31,second,40,F\n"
             "P003,Cy,2000-01-01,third,50,T\nP004,Di,,,,\n");
        ok({"import", table(), path("in.csv"), "--index", "ID", "--index", "BORN"});
    }
    // Writes bytes into the table's file at offset.
    void poke(size_t offset, std::vector<uint8_t> bytes) {
        auto b = read_file(dbf());
        ASSERT_LE(offset + bytes.size(), b.size());
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
        write_file(dbf(), b);
    }
};

// The library keeps the header's 16-bit lengths signed; the tool shows them
// as the file stores them.
TEST_F(CliHeader, LengthsAreShownAsTheFileStoresThem) {
    const struct {
        uint16_t record_length;
        const char* text;
    } cases[] = {{0xFFFF, "65535"}, {0x9C40, "40000"}, {0x8000, "32768"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        poke(10, {static_cast<uint8_t>(c.record_length), static_cast<uint8_t>(c.record_length >> 8)});
        Outcome text = run({"info", table()});
        EXPECT_NE(text.out.find(std::string("\nrecord      ") + c.text + " bytes\n"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("\nheader      225 bytes\n"), std::string::npos) << text.out;
        Outcome json = run({"info", table(), "--json"});
        EXPECT_NE(json.out.find(std::string("\"header_length\":225,\"record_length\":") + c.text + ","),
                  std::string::npos) << json.out;
        Outcome checked = run({"check", table()});
        EXPECT_NE(checked.out.find(std::string("the record length ") + c.text), std::string::npos) << checked.out;
        EXPECT_EQ(checked.out.find("length -"), std::string::npos) << checked.out;
    }
}

// The date of the last update in bytes 1-3: info and check say the same of
// one that is no date, and check counts it as a problem.
TEST_F(CliHeader, AHeaderDateThatIsNoDateIsAProblem) {
    const struct {
        std::vector<uint8_t> bytes;
        const char* said;  // nullptr: a date
    } cases[] = {
        {{88, 14, 37}, "the date of the last update in the header is no date (bytes 1-3: 88 14 37)"},
        {{123, 2, 29}, "the date of the last update in the header is no date (bytes 1-3: 123 2 29)"},
        {{124, 2, 29}, nullptr},  // 2024-02-29
        {{0, 0, 0}, nullptr},     // never updated
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes[0]) + " " + std::to_string(c.bytes[1]) + " " + std::to_string(c.bytes[2]));
        poke(1, c.bytes);
        Outcome info = ok({"info", table()});
        Outcome checked = run({"check", table()});
        if (c.said) {
            EXPECT_EQ(info.err, "tabulo: warning: " + dbf() + ": " + c.said + "\n");
            EXPECT_EQ(checked.status, 1);
            EXPECT_NE(checked.out.find(dbf() + ": " + c.said + "\n"), std::string::npos) << checked.out;
            EXPECT_NE(checked.out.find(dbf() + ": 1 problem (4 records)"), std::string::npos) << checked.out;
        } else {
            EXPECT_EQ(info.err, "");
            EXPECT_EQ(checked.status, 0) << checked.out;
        }
    }
}

// find reads dates as import does: the same forms, the calendar checked,
// and a text that is no date refused in import's words, on one line.
TEST_F(CliHeader, FindTakesTheDatesImportTakes) {
    ok({"index", table(), "NB", "NAME+BORN"});
    const struct {
        const char* date;
        const char* refused;  // nullptr: P001's date, found
    } cases[] = {
        {"2001-02-03", nullptr},
        {"2001/02/03", nullptr},
        {"2001.02.03", nullptr},
        {"20010203", nullptr},
        {"2019-13-45", "\"2019-13-45\" is not a date: there is no month 13"},
        {"2001-02-29", "\"2001-02-29\" is not a date: month 02 of 2001 has 28 days"},
        {"0000-01-01", "\"0000-01-01\" is not a date: there is no year 0"},
        {"2001-2-3", "\"2001-2-3\" is not a date (YYYY-MM-DD)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        const std::vector<std::vector<std::string>> lookups = {{"BORN", c.date}, {"NB", "Ann", c.date}};
        for (const auto& lookup : lookups) {
            std::vector<std::string> args{"find", table()};
            args.insert(args.end(), lookup.begin(), lookup.end());
            args.insert(args.end(), {"--csv", "--fields", "ID"});
            Outcome r = run(args);
            if (!c.refused) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.out, "ID\nP001\n");
                continue;
            }
            EXPECT_EQ(r.status, 2) << r.out;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(count_of(r.err, "\n"), 1) << r.err;
            EXPECT_NE(r.err.find(c.refused), std::string::npos) << r.err;
        }
        if (c.refused) {
            spit(path("bad.csv"), std::string("ID,BORN\nP009,") + c.date + "\n");
            Outcome imported = run({"import", table(), path("bad.csv"), "--index", "ID", "--index", "BORN"});
            EXPECT_NE(imported.err.find(std::string("BORN: ") + c.refused + "; row skipped"), std::string::npos)
                << imported.err;
        }
    }
}

// A table cut inside its header opens as no table: every command refuses it
// on one line (where the fields would have come out blank, and the records
// from the bytes after the cut), and check reports it.
TEST_F(CliHeader, ATableCutInsideItsHeaderIsRefused) {
    const auto sound = read_file(dbf());
    const std::vector<std::vector<std::string>> commands = {
        {"info"}, {"info", "--json"}, {"list"}, {"export", "--csv"}, {"find", "ID", "P001"},
        {"import", "in.csv"}, {"index", "K", "NAME"}, {"reindex", "ID"}, {"update", "--record", "1", "--set", "NAME=x"},
    };
    for (size_t size : {200, 40, 224}) {
        SCOPED_TRACE(size);
        write_file(dbf(), std::vector<uint8_t>(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(size)));
        const std::string said = dbf() + ": the file ends inside its 225-byte header: it holds " + std::to_string(size) +
                                 " bytes (the file is cut short)\n";
        for (const auto& cmd : commands) {
            SCOPED_TRACE(cmd[0]);
            std::vector<std::string> args{cmd[0], table()};
            for (size_t i = 1; i < cmd.size(); ++i) args.push_back(cmd[i] == "in.csv" ? path("in.csv") : cmd[i]);
            Outcome r = run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "tabulo: " + said);
        }
        EXPECT_EQ(read_file(dbf()).size(), size);
        EXPECT_FALSE(std::filesystem::exists(path("K.NDX")));
        Outcome checked = run({"check", table()});
        EXPECT_EQ(checked.status, 1);
        EXPECT_EQ(checked.out, said + dbf() + ": 1 problem (4 records)\n");
    }
}

// A header length that disagrees with the field list is reported as such,
// once, by every command that reads the table, and by check: not as records
// missing or past the count, which the header's lengths made up.
TEST_F(CliHeader, AHeaderLengthThatDisagreesWithTheFieldListIsReportedAsSuch) {
    const struct {
        size_t offset;
        uint16_t value;
        const char* said;
        bool refused;  // no command reads on
    } cases[] = {
        {8, 0xFFFF,
         "the header length 65535 disagrees with the field list, which takes 225 bytes, and reaches past the end of "
         "the file (377 bytes) (the header is damaged)",
         true},
        {8, 600, "the header length 600 disagrees with the field list, which takes 225 bytes, and reaches past", true},
        // No field fits inside the header: refused, with the reason.
        {8, 0, "the header length 0 ends inside the field list, which takes 225 bytes (the header is damaged)", true},
        {8, 20, "the header length 20 ends inside the field list, which takes 225 bytes", true},
        {8, 161, "the header length 161 ends inside the field list, which takes 225 bytes", false},
        {10, 0xFFFF, "the record length 65535 in the header is no length a record can have (the header is damaged)",
         false},
    };
    const auto sound = read_file(dbf());
    const std::vector<std::vector<std::string>> commands = {
        {"info"}, {"list"}, {"export", "--csv"}, {"find", "ID", "P001"}, {"list", "--order", "ID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        write_file(dbf(), sound);
        poke(c.offset, {static_cast<uint8_t>(c.value), static_cast<uint8_t>(c.value >> 8)});
        for (const auto& cmd : commands) {
            SCOPED_TRACE(cmd[0]);
            std::vector<std::string> args{cmd[0], table()};
            args.insert(args.end(), cmd.begin() + 1, cmd.end());
            Outcome r = run(args);
            std::string prefix = std::string("tabulo: ") + (c.refused ? "" : "warning: ") + dbf() + ": " + c.said;
            EXPECT_EQ(count_of(r.err, prefix), 1) << r.err;
            EXPECT_EQ(count_of(r.err, "header length"), c.offset == 8 ? 1 : 0) << r.err;
            EXPECT_EQ(r.err.find("cut short"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("the header counts"), std::string::npos) << r.err;
            if (c.refused) {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, "");
            }
        }
        Outcome checked = run({"check", table()});
        EXPECT_EQ(checked.status, 1);
        EXPECT_EQ(count_of(checked.out, c.said), 1) << checked.out;
        EXPECT_EQ(checked.out.find("cut short"), std::string::npos) << checked.out;
        EXPECT_NE(checked.out.find(dbf() + ": 1 problem (4 records)"), std::string::npos) << checked.out;
    }
}

// import onto a damaged header refuses before it writes a byte, in the words
// check reports the damage with, and points to repair; it had tried every
// row and printed the library's codes for each.
TEST_F(CliHeader, ImportRefusesADamagedHeaderBeforeWritingAnything) {
    const struct {
        size_t offset;
        std::vector<uint8_t> bytes;
        const char* said;  // as check says it
    } cases[] = {
        {4, {0xFF, 0xFF, 0xFF, 0xFF}, "the header's record count -1 is no count of records"},
        {4, {9, 0, 0, 0}, "the header counts 9 records, the file holds 4 whole records: 5 are missing"},
        {4, {0, 0, 0, 0x80}, "the header's record count -2147483648 is no count of records"},
        {8, {0, 0}, "the header length 0 ends inside the field list, which takes 225 bytes"},
    };
    const auto sound = read_file(dbf());
    const auto memo = read_file(path("PEOPLE.DBT")), index = read_file(path("ID.NDX"));
    spit(path("two.csv"), "ID,NAME,NOTES\nP101,X,a memo\nP102,Y,\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        write_file(dbf(), sound);
        poke(c.offset, c.bytes);
        const auto damaged = read_file(dbf());
        Outcome r = run({"import", table(), path("two.csv"), "--index", "ID"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(count_of(r.err, "\n"), 1) << r.err;
        EXPECT_EQ(r.err.find("tabulo: " + dbf() + ": the header is damaged: " + c.said), 0u) << r.err;
        EXPECT_NE(r.err.find("; nothing was imported: mend it with 'tabulo repair " + dbf() + "'\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("(-"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(dbf()), damaged);
        EXPECT_EQ(read_file(path("PEOPLE.DBT")), memo);
        EXPECT_EQ(read_file(path("ID.NDX")), index);
        Outcome checked = run({"check", table()});
        EXPECT_NE(checked.out.find(dbf() + ": " + c.said), std::string::npos) << checked.out;
    }
    Outcome help = ok({"--help"});
    EXPECT_NE(help.out.find("  repair"), std::string::npos) << "the refusal points to a command the tool has";
}

// A field of no width shifts every later field onto another's bytes: an
// update of AGE would write into what the file holds as ID. Every write
// refuses such a field list before it writes, and check names the field.
TEST_F(CliHeader, WritesRefuseAFieldOfNoWidth) {
    poke(32 + 16, {0});  // ID, C5
    const auto damaged = read_file(dbf());
    const auto memo = read_file(path("PEOPLE.DBT")), index = read_file(path("ID.NDX"));
    spit(path("two.csv"), "ID,NAME,NOTES\nP101,X,a memo\n");
    const std::string said = dbf() + ": field ID has the width 0, which holds no value (the header is damaged)";
    const std::vector<std::vector<std::string>> writes = {
        {"update", table(), "--record", "1", "--set", "AGE=7"},
        {"delete", table(), "--record", "2"},
        {"import", table(), path("two.csv")},
        {"pack", table()},
    };
    for (const auto& args : writes) {
        SCOPED_TRACE(args[0]);
        Outcome r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(said + "; nothing was"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(dbf()), damaged);
        EXPECT_EQ(read_file(path("PEOPLE.DBT")), memo);
        EXPECT_EQ(read_file(path("ID.NDX")), index);
    }
    Outcome checked = run({"check", table()});
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.out.find(said.substr(0, said.find(" (the header"))), std::string::npos) << checked.out;
}

// A memo that cannot be read is null, warned about once for its field with
// the count and the first record, whether the memo file lost a block its
// counter names (cut short) or a record names a block it never had.
TEST_F(CliHeader, AMemoProblemNamesTheFileAtFault) {
    const auto sound = read_file(dbf());
    const struct {
        const char* name;
        size_t memo_size;   // the memo file cut to this, 0 kept
        const char* block;  // record 3's memo pointer, nullptr kept
        const char* said;   // for export and list; find shows record 3 alone
    } cases[] = {
        {"a memo file cut short", 1024, nullptr, "2 memos cannot be read (the first in record 2)"},
        {"a pointer past the memo file's counter", 0, "       999", "1 memo cannot be read (record 3)"},
    };
    const auto memo = read_file(path("PEOPLE.DBT"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dbf(), sound);
        write_file(path("PEOPLE.DBT"), memo);
        if (c.memo_size) std::filesystem::resize_file(path("PEOPLE.DBT"), c.memo_size);
        if (c.block) poke(225 + 2 * 38 + 24, std::vector<uint8_t>(c.block, c.block + 10));
        const std::vector<std::vector<std::string>> commands = {
            {"export", table(), "--csv"}, {"list", table()}, {"find", table(), "ID", "P003"}};
        for (const auto& args : commands) {
            SCOPED_TRACE(args[0]);
            Outcome r = run(args);
            EXPECT_EQ(r.status, 1);
            const std::string said = "tabulo: warning: " + dbf() + ": field NOTES: " +
                                     (args[0] == "find" ? "1 memo cannot be read (record 3)" : c.said);
            EXPECT_EQ(count_of(r.err, said), 1) << r.err;
            EXPECT_EQ(count_of(r.err, "\n"), 1) << r.err;
        }
    }
}

// Runs tabulo in a directory it cannot write in: as the user nobody when the
// test runs as root (root writes anywhere), the directory root's; otherwise
// with the directory made read-only. The table's files stay writable.
class ReadOnlyDirectory {
public:
    explicit ReadOnlyDirectory(const std::string& dir) : dir_(dir) {
        as_root_ = geteuid() == 0;
        if (!as_root_) {
            chmod(dir_.c_str(), 0555);
            return;
        }
        chmod(std::filesystem::path(dir_).parent_path().c_str(), 0755);
        for (const auto& f : std::filesystem::directory_iterator(dir_)) {
            if (chown(f.path().c_str(), 65534, 65534) != 0) ready_ = false;
        }
        ready_ &= access("/usr/bin/setpriv", X_OK) == 0;
    }
    ~ReadOnlyDirectory() { chmod(dir_.c_str(), 0755); }
    bool ready() const { return ready_; }
    Outcome run(const std::vector<std::string>& args) const {
        std::string line = as_root_ ? "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
        line += std::string("'") + TABULO_CLI + "'";
        for (const std::string& a : args) line += " '" + a + "'";
        const std::string out = dir_ + "/../ro.out", err = dir_ + "/../ro.err";
        int ws = std::system((line + " >'" + out + "' 2>'" + err + "' </dev/null").c_str());
        Outcome r{WIFEXITED(ws) ? WEXITSTATUS(ws) : -1, slurp(out), slurp(err)};
        std::filesystem::remove(out);
        std::filesystem::remove(err);
        return r;
    }

private:
    std::string dir_;
    bool as_root_ = false;
    bool ready_ = true;
};

// An index built in a directory the tool cannot write in names the index
// and the directory in the tool's words (it named the scratch file's random
// name and the C library's text), and leaves the old index as it was.
TEST_F(CliHeader, AnIndexThatCannotBeWrittenNamesTheIndexAndTheDirectory) {
    const std::string dir = path("ro");
    std::filesystem::create_directory(dir);
    for (const char* f : {"PEOPLE.DBF", "PEOPLE.DBT", "ID.NDX"}) std::filesystem::copy_file(path(f), dir + "/" + f);
    const auto index = read_file(dir + "/ID.NDX");
    ReadOnlyDirectory ro(dir);
    if (!ro.ready()) GTEST_SKIP() << "cannot run the tool as nobody";
    const struct {
        std::vector<std::string> args;
        const char* index;
    } cases[] = {
        {{"reindex", dir + "/PEOPLE", "ID"}, "ID.NDX"},
        {{"index", dir + "/PEOPLE", "K", "NAME"}, "K.NDX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Outcome r = ro.run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tabulo: " + dir + "/" + c.index + ": cannot write in the table's directory " + dir +
                             ": permission denied; the index was not built\n");
    }
    EXPECT_EQ(read_file(dir + "/ID.NDX"), index);
    EXPECT_FALSE(std::filesystem::exists(dir + "/K.NDX"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 3);
}

}  // namespace
}  // namespace tabulo::test
