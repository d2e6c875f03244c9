// update, delete and undelete as python3-dbfread sees their results: the
// records chosen each way change and no other; a unique index refuses a key
// it holds, for that record alone; a dry run writes nothing; values are
// checked as import checks them; recalled records get the index entries a
// rebuild left out; and a write that fails for the file puts back what was
// changed before it.
#include <map>
#include <set>

#include "cli_jobs.h"

namespace tabulo::test {
namespace {

namespace fs = std::filesystem;

class CliEdit : public CliTest {
protected:
    void SetUp() override {
        REQUIRE_PEER(have_dbfread(), "python3-dbfread");
        make_people(table(), 30);
    }
    std::string table() { return path("PEOPLE.DBF"); }
    // python3-dbfread's records by ID (live ones, or those marked deleted).
    std::map<std::string, std::string> by_id(bool deleted = false) {
        std::map<std::string, std::string> out;
        std::string text = dbfread_records(table(), deleted);
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
            std::string line = text.substr(at, nl - at);
            size_t id = line.find("\"ID\": \"");
            if (id != std::string::npos) out[line.substr(id + 7, 6)] = line;
        }
        return out;
    }
    std::set<std::string> ids(bool deleted = false) {
        std::set<std::string> out;
        for (const auto& [id, line] : by_id(deleted)) out.insert(id);
        return out;
    }
    void expect_clean() {
        Outcome c = run({"check", table(), "ID", "NAME"});
        EXPECT_EQ(c.status, 0) << c.out;
    }
};

std::string id(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "P%05d", i);
    return b;
}

// Each way of choosing records reaches the records it names, live ones only,
// and the update changes them and nothing else.
TEST_F(CliEdit, UpdateChangesTheChosenRecordsAndNoOther) {
    const struct {
        const char* name;
        std::vector<std::string> choice;
        std::set<std::string> changed;
    } cases[] = {
        {"by number", {"--record", "4", "--record", "5"}, {id(4), id(5)}},
        {"by key", {"--key", "ID", "P00007"}, {id(7)}},
        {"by the key of an index that is not unique", {"--key", "NAME", "NameF5"}, {id(5)}},
        {"by value: a logical", {"--where", "ACTIVE=F"}, {id(4), id(8), id(16), id(20), id(28)}},
        {"by values: a number and a date", {"--where", "AMOUNT=-8.75", "--where", "BORN=1957-08-08"}, {id(7)}},
        {"by value: a blank date", {"--where", "BORN="}, {id(11), id(22)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp.dir());
        fs::create_directory(tmp.dir());
        make_people(table(), 30);
        auto before = by_id();
        std::vector<std::string> args{"update", table(), "--set", "NAME=Changed", "--set", "AMOUNT=77.25",
                                      "--index", "ID", "--index", "NAME"};
        args.insert(args.end(), c.choice.begin(), c.choice.end());
        Outcome r = ok(args);
        EXPECT_EQ(r.out, "updated " + std::to_string(c.changed.size()) + " record" + (c.changed.size() == 1 ? "" : "s") +
                             " of " + table() + "\n");
        auto after = by_id();
        ASSERT_EQ(after.size(), before.size());
        for (const auto& [key, line] : after) {
            bool changed = c.changed.count(key) > 0;
            EXPECT_EQ(line.find("\"NAME\": \"Changed\"") != std::string::npos, changed) << line;
            EXPECT_EQ(line.find("\"AMOUNT\": \"77.25\"") != std::string::npos, changed) << line;
            if (!changed) {
                EXPECT_EQ(line, before[key]);
            }
        }
        expect_clean();
        Outcome found = ok({"find", table(), "NAME", "Changed"});
        EXPECT_EQ(count_of(found.out, "Changed"), static_cast<int>(c.changed.size()));
    }
}

// A unique index that holds the new key refuses that record alone; a dry
// run says so and writes nothing.
TEST_F(CliEdit, AUniqueIndexRefusesAKeyItHolds) {
    auto pristine = read_file(table());
    Outcome dry = ok({"update", table(), "--set", "ID=P00001", "--set", "NAME=Dup", "--record", "2", "--record", "4",
                      "--index", "ID", "--dry-run"}, 1);
    EXPECT_EQ(dry.out, "record 2: ID \"P00002\" -> \"P00001\", NAME \"NameC2\" -> \"Dup\" (refused: the unique index "
                       "ID already holds the key \"P00001\" (record 1))\n"
                       "record 4: ID \"P00004\" -> \"P00001\", NAME \"NameE4\" -> \"Dup\" (refused: the unique index "
                       "ID already holds the key \"P00001\" (record 1))\n"
                       "would update 0 records of " + table() + ", 2 refused (a dry run: nothing was written)\n");
    EXPECT_EQ(read_file(table()), pristine);
    auto before = by_id();
    Outcome r = ok({"update", table(), "--set", "ID=P09999", "--record", "2", "--record", "4", "--index", "ID",
                    "--index", "NAME"}, 1);
    EXPECT_EQ(r.err, "tabulo: " + table() + ": record 4: the unique index ID already holds the key \"P09999\" "
                                            "(record 2); not changed\n");
    EXPECT_EQ(r.out, "updated 1 record of " + table() + ", 1 refused\n");
    auto after = by_id();
    EXPECT_EQ(after.count("P00002"), 0u);
    EXPECT_EQ(after["P00004"], before["P00004"]);
    EXPECT_EQ(after.size(), before.size());
    expect_clean();
}

TEST_F(CliEdit, ValuesAreCheckedAsImportChecksThem) {
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"--set", "AMOUNT=12x"}, "tabulo: --set AMOUNT: \"12x\" is not a number\n"},
        {{"--set", "AMOUNT=1234567.5"}, "tabulo: --set AMOUNT: 1234567.5 does not fit N9.2\n"},
        {{"--set", "BORN=2023-02-30"}, "tabulo: --set BORN: \"2023-02-30\" is not a date: month 02 of 2023 has 28 days\n"},
        {{"--set", "ACTIVE=maybe"}, "tabulo: --set ACTIVE: \"maybe\" is not a logical value (T or F)\n"},
        {{"--set", "NOTE=abc\x1a" "def"},
         "tabulo: --set NOTE: the memo holds the byte 0x1A (at byte 4), which ends a memo in the memo file\n"},
        {{"--set", "NOPE=1"}, nullptr},
        {{"--set", "NAME"}, "tabulo: --set \"NAME\": write FIELD=VALUE\n"},
    };
    auto pristine = read_file(table());
    for (const auto& c : cases) {
        std::vector<std::string> args{"update", table(), "--record", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r = run(args);
        EXPECT_NE(r.status, 0) << c.args[1];
        if (c.said) {
            EXPECT_EQ(r.err, c.said);
        } else {
            EXPECT_EQ(r.err, "tabulo: " + table() + ": no field named \"NOPE\"\n");
        }
    }
    EXPECT_EQ(read_file(table()), pristine);
    Outcome none = run({"update", table(), "--set", "NAME=x", "--where", "NAME=nobody"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "no record of " + table() + " matches; nothing was changed\n");
    EXPECT_EQ(run({"update", table(), "--set", "NAME=x"}).err,
              "tabulo: choose the records: --record N, --key TAG VALUE..., --where FIELD=VALUE\n");
}

// A memo set anew, or blanked, is what python3-dbfread reads.
TEST_F(CliEdit, AMemoSetAnewOrBlankedIsWhatOthersRead) {
    ok({"update", table(), "--set", "NOTE=a new note", "--record", "1"});
    EXPECT_NE(by_id()["P00001"].find("\"NOTE\": \"a new note\""), std::string::npos) << by_id()["P00001"];
    ok({"update", table(), "--set", "NOTE=", "--where", "ID=P00002"});
    EXPECT_NE(by_id()["P00002"].find("\"NOTE\": null"), std::string::npos) << by_id()["P00002"];
    expect_clean();
}

// Deleted records keep their entries; undelete recalls them, giving an
// entry to an index rebuilt meanwhile, unless a unique key is taken.
TEST_F(CliEdit, DeleteAndUndeleteKeepTheIndexesInStep) {
    std::set<std::string> deleted_before = ids(true);
    ok({"delete", table(), "--where", "ACTIVE=F", "--index", "ID"});
    std::set<std::string> deleted = ids(true);
    for (int i : {4, 8, 16, 20, 28}) EXPECT_EQ(deleted.count(id(i)), 1u) << i;
    EXPECT_EQ(deleted.size(), deleted_before.size() + 5);
    EXPECT_EQ(count_of(ok({"list", table(), "--deleted", "--fields", "ID"}).out, " *  P"),
              static_cast<int>(deleted.size()));
    expect_clean();

    ok({"reindex", table(), "ID", "NAME"});  // the deleted records leave the indexes
    ok({"update", table(), "--set", "ID=P00004", "--record", "1", "--index", "ID", "--index", "NAME"});
    // A dry run tells of the refusal the recall will meet, and writes nothing.
    auto pristine = read_file(table());
    auto pristine_index = read_file(path("ID.NDX"));
    Outcome dry = ok({"undelete", table(), "--all", "--index", "ID", "--index", "NAME", "--dry-run"}, 1);
    EXPECT_NE(dry.out.find("record 3: would be recalled\n"
                           "record 4: would be refused: the unique index ID already holds the key \"P00004\" (record 1)\n"),
              std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("would recall " + std::to_string(deleted.size() - 1) + " records of " + table() +
                           ", 1 refused (a dry run: nothing was written)\n"),
              std::string::npos) << dry.out;
    EXPECT_EQ(read_file(table()), pristine);
    EXPECT_EQ(read_file(path("ID.NDX")), pristine_index);
    Outcome r = ok({"undelete", table(), "--all", "--index", "ID", "--index", "NAME"}, 1);
    EXPECT_EQ(r.err, "tabulo: " + table() + ": record 4: the unique index ID already holds the key \"P00004\" "
                                            "(record 1); not changed\n");
    EXPECT_EQ(r.out, "recalled " + std::to_string(deleted.size() - 1) + " records of " + table() + ", 1 refused\n");
    EXPECT_EQ(ids(true), std::set<std::string>{id(4)});
    expect_clean();
    EXPECT_EQ(ok({"find", table(), "ID", "P00003"}).status, 0);
}

// A disk that fills while memos are written: the command stops, and the
// records changed before are put back.
TEST_F(CliEdit, AWriteThatFailsForTheFilePutsTheChangesBack) {
    auto before = by_id();
    std::string note(3000, 'n');
    Outcome r = run({"update", table(), "--set", "NOTE=" + note, "--set", "NAME=Gone", "--where", "ACTIVE=T",
                     "--index", "ID", "--index", "NAME"},
                    Limits{static_cast<rlim_t>(fs::file_size(path("PEOPLE.DBT")) + 20000), 0});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("record 1:"), std::string::npos) << "the first record failed: nothing to put back";
    EXPECT_NE(r.err.find("(the disk may be full); the records changed before it were put back as they were"),
              std::string::npos) << r.err;
    auto after = by_id();
    EXPECT_EQ(after, before);
    expect_clean();
}

}  // namespace
}  // namespace tabulo::test
