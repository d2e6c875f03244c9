// update, delete and undelete as python3-dbfread sees their results: the
// records chosen each way change and no other; a unique index refuses a key
// it holds, for that record alone; a dry run writes nothing; values are
// checked as import checks them; recalled records get the index entries a
// rebuild left out; a write that fails for the file puts back what was
// changed before it; and an update killed at any point leaves no index that
// opens out of step with the table.
#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "../values/value_cases.h"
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
        {{"--set", "ACTIVE=maybe"}, "tabulo: --set ACTIVE: \"maybe\" is not a logical value (T, Y, F, N or ?)\n"},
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
            EXPECT_EQ(r.err, "tabulo: " + table() + ": no field named \"NOPE\"; the fields are ID, NAME, AMOUNT, BORN, "
                             "ACTIVE, NOTE\n");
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

// The table of values every front end shares, each set by update --set on
// a record of one field: stored as the library's DBSETVALUE stores it, a
// longer text cut with a warning (refused with --strict), a refused value
// leaving the record as it was.
class CliValues : public CliTest {};  // needs no peer

TEST_F(CliValues, TheSharedTableOfValuesIsSetAsTheLibrarySetsIt) {
    std::vector<ValueCase> cases = value_cases();
    auto field_of = [&](const std::string& table) {
        auto b = read_file(table);
        size_t header = load16(b, 8), length = load16(b, 10);
        if (load32(b, 4) != 1 || b.size() < header + length) return std::string("no record 1");
        return std::string(reinterpret_cast<const char*>(&b[header + 1]), length - 1);
    };
    for (const std::string& type : case_types(cases)) {
        std::string t = path("V" + case_field(type) + ".DBF");
        ok({"create", t, "X:" + type, "--encoding", "UTF-8"});  // the shared texts are UTF-8
        spit(path("one.csv"), "X\n\"\"\n");
        ok({"import", t, path("one.csv")});
        for (const ValueCase& c : cases) {
            if (c.type != type) continue;
            SCOPED_TRACE("value_cases.tsv line " + std::to_string(c.line) + ": " + c.type + " \"" + c.text + "\"");
            std::string before = field_of(t);
            Outcome r = run({"update", t, "--record", "1", "--set", "X=" + c.text});
            if (!c.refused.empty()) {
                EXPECT_EQ(r.status, 2) << r.err;
                EXPECT_EQ(field_of(t), before);
                continue;
            }
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(field_of(t), c.stored);
            EXPECT_EQ(r.err.find("cut to ") != std::string::npos, c.cut) << r.err;
            if (!c.cut) continue;
            ok({"update", t, "--record", "1", "--set", "X="});
            r = run({"update", t, "--record", "1", "--set", "X=" + c.text, "--strict"});
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find("is longer than the field's"), std::string::npos) << r.err;
            EXPECT_EQ(field_of(t), std::string(c.stored.size(), ' '));
        }
    }
}

// import --strict skips a row whose text is longer than its field, naming
// its line, and keeps the others.
TEST_F(CliValues, ImportStrictRefusesATextItWouldCut) {
    ok({"create", path("S"), "A:C5", "--encoding", "CP936"});
    spit(path("s.csv"), "A\nabc\n中文字段\n");
    Outcome r = ok({"import", path("S"), path("s.csv"), "--strict"}, 1);
    EXPECT_EQ(r.err, "tabulo: " + path("s.csv") + ": line 3: A: the text of 4 characters (8 bytes) is longer than the "
                                                  "field's 5 bytes (--strict); row skipped\n");
    EXPECT_EQ(ok({"export", path("S"), "--csv"}).out, "A\nabc\n");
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

#ifdef TABULO_KILL_SHIM
// A disk that stays full once an update has begun (the preloaded shim fails
// every write from its n-th file-changing call on): the records the update
// cannot put back are named, and they are exactly the records left changed.
TEST_F(CliEdit, RecordsThatCannotBePutBackAreNamed) {
    const auto before = by_id();
    const char* files[] = {"PEOPLE.DBF", "PEOPLE.DBT", "ID.NDX", "NAME.NDX"};
    fs::create_directory(path("pristine"));
    for (const char* f : files) fs::copy_file(path(f), path("pristine/") + f);
    int named = 0;
    for (int from = 1;; ++from) {
        SCOPED_TRACE("writes failing from file-changing call " + std::to_string(from));
        ASSERT_LT(from, 400) << "the sweep does not end";
        for (const char* f : files) fs::copy_file(path("pristine/") + f, path(f), fs::copy_options::overwrite_existing);
        int signal = 0;
        Outcome r = run_with_shim(tmp.dir(), {"update", table(), "--set", "NAME=Gone", "--where", "ACTIVE=T", "--no-indexes"},
                                  TABULO_KILL_SHIM, "TABULO_FAIL_FROM_CALL", from, &signal);
        if (r.status == 0) break;
        const std::string said = "could not all be put back: record";
        size_t at = r.err.find(said);
        if (at == std::string::npos) continue;
        ++named;
        std::set<std::string> left;  // the IDs of the records named
        std::istringstream list(r.err.substr(at + said.size() + (r.err[at + said.size()] == 's' ? 1 : 0)));
        for (std::string word; list >> word && word != "stays" && word != "stay";) {
            char id[16];
            std::snprintf(id, sizeof id, "P%05d", std::atoi(word.c_str()));
            left.insert(id);
        }
        ASSERT_FALSE(left.empty()) << r.err;
        auto after = by_id();
        for (const auto& [id, line] : before) EXPECT_EQ(after[id] != line, left.count(id) == 1) << id << ": " << r.err;
    }
    EXPECT_GT(named, 0) << "no failure came while records were to be put back";
}

// import on a disk that fills from each file-changing call on, the last
// ones (the close's header writes) included: a run that leaves the table
// marked as not closed after a change never says it imported everything.
TEST_F(CliTest, AnImportWhoseCloseCannotClearTheMarkSaysSo) {
    std::string csv = "ID,NAME\n";
    for (int i = 0; i < 300; ++i) csv += "R" + std::to_string(10000 + i) + ",N" + std::to_string(i * 7919 % 10007) + "\n";
    spit(path("in.csv"), csv);
    int marked = 0;
    for (int from = 1;; ++from) {
        SCOPED_TRACE("writes failing from file-changing call " + std::to_string(from));
        ASSERT_LT(from, 400) << "the sweep does not end";
        ok({"create", "-q", path("T"), "ID:C6", "NAME:C12", "--index", "IDS:ID:C6U", "--index", "NAMES:NAME", "--force"});
        int signal = 0;
        Outcome r = run_with_shim(tmp.dir(), {"import", "-q", path("T"), path("in.csv")}, TABULO_KILL_SHIM,
                                  "TABULO_FAIL_FROM_CALL", from, &signal);
        ASSERT_EQ(signal, 0);
        Outcome checked = run({"check", path("T"), "IDS", "NAMES"});
        if (checked.out.find("the table was not closed after a change") != std::string::npos) {
            ++marked;
            EXPECT_NE(r.status, 0) << r.out;
            EXPECT_NE(r.out.find("then stopped"), std::string::npos) << r.out;
        }
        if (r.status == 0) {
            EXPECT_EQ(checked.status, 0) << checked.out;
            break;
        }
    }
    EXPECT_GT(marked, 0) << "no run left the table marked";
}

// update of an indexed field, killed before each of its file-changing calls
// in turn (the preloaded shim raises SIGKILL there): an index is refused as
// not closed after a change, or it agrees with the table: find reaches the
// record by its new key exactly when the table holds it, and list in the
// index's order is in key order.
class CliKill : public CliTest {
protected:
    std::string table() { return path("PEOPLE.DBF"); }
    static constexpr const char* kFiles[] = {"PEOPLE.DBF", "PEOPLE.DBT", "ID.NDX", "NAME.NDX"};

    // The NAME of record n as the table file holds it.
    std::string name_of(int n) {
        dBASE3* db = DBSOPEN(table().c_str(), nullptr, DB_READ);
        if (!db) return "(the table does not open: " + std::to_string(DBERRORNO()) + ")";
        std::string rec(static_cast<size_t>(DBRECLEN(db)), ' ');
        char name[16] = "";
        DBREADREC(db, n, rec.data());
        DBGETDATA(db, rec.data(), "NAME", name);
        DBCLOSE(db);
        std::string out = name;
        return out.substr(0, out.find_last_not_of(' ') + 1);
    }

    // Live records whose NAME the table file holds as `name`.
    long live_named(const std::string& name) {
        dBASE3* db = DBSOPEN(table().c_str(), nullptr, DB_READ);
        if (!db) return -1;
        std::string rec(static_cast<size_t>(DBRECLEN(db)), ' ');
        long n = 0;
        for (int32_t r = 1; r <= DBRECCOUNT(db); ++r) {
            char got[16] = "";
            if (DBREADREC(db, r, rec.data()) != 0) continue;
            DBGETDATA(db, rec.data(), "NAME", got);
            std::string text = got;
            n += text.substr(0, text.find_last_not_of(' ') + 1) == name;
        }
        DBCLOSE(db);
        return n;
    }

    // Runs a reading command; false when it refuses the index as left open.
    bool reads_index(const std::vector<std::string>& args, Outcome* out, int* refused) {
        *out = run(args);
        if (out->err.find("was not closed after a change") == std::string::npos) return true;
        EXPECT_NE(out->status, 0) << "a refused index with exit 0";
        ++*refused;
        return false;
    }
};

TEST_F(CliKill, AnUpdateKilledBeforeAnyWriteLeavesNoIndexOutOfStep) {
    make_people(table(), 300);
    fs::create_directory(path("pristine"));
    for (const char* f : kFiles) fs::copy_file(path(f), path("pristine/") + f);
    const std::vector<std::string> list_args{"list", table(), "--order", "NAME", "--csv", "--fields", "NAME", "--limit", "1000"};
    const std::string before = ok(list_args).out;
    const long live = std::count(before.begin(), before.end(), '\n') - 1;  // the header row is not a record
    int points = 0, refused = 0, changed = 0;
    for (int at = 1;; ++at) {
        SCOPED_TRACE("killed before file-changing call " + std::to_string(at));
        ASSERT_LT(at, 200) << "the sweep does not end";
        for (const char* f : kFiles) fs::copy_file(path("pristine/") + f, path(f), fs::copy_options::overwrite_existing);
        int signal = 0;
        Outcome done = run_with_shim(tmp.dir(), {"update", table(), "--set", "NAME=omega", "--record", "5", "--index", "ID",
                                   "--index", "NAME"}, TABULO_KILL_SHIM, "TABULO_KILL_AT_CALL", at, &signal);
        if (signal == 0) {
            EXPECT_EQ(done.status, 0) << done.err;
            break;
        }
        ASSERT_EQ(signal, SIGKILL) << done.err;
        ++points;
        const bool now_omega = name_of(5) == "omega";
        changed += now_omega;
        Outcome found, listed;
        if (reads_index({"find", table(), "NAME", "omega", "--csv", "--fields", "ID"}, &found, &refused)) {
            EXPECT_EQ(found.status, now_omega ? 0 : 1) << found.out << found.err;
            EXPECT_EQ(found.out.find("P00005") != std::string::npos, now_omega) << found.out;
        }
        if (reads_index(list_args, &listed, &refused)) {
            EXPECT_EQ(listed.status, 0) << listed.err;
            std::vector<std::string> names;
            std::istringstream lines(listed.out);
            for (std::string line; std::getline(lines, line);) names.push_back(line);
            ASSERT_FALSE(names.empty());
            names.erase(names.begin());  // the header row
            EXPECT_EQ(static_cast<long>(names.size()), live);
            EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << listed.out;
            EXPECT_EQ(std::count(names.begin(), names.end(), "omega"), now_omega ? 1 : 0);
        }
        ASSERT_FALSE(HasFailure());
    }
    EXPECT_GE(points, 3);
    EXPECT_GT(changed, 0) << "no kill came after the record was written";
    std::printf("update: %d kill points, the record changed at %d, %d refused reads\n", points, changed, refused);
}

// An update a unique index refuses, killed before each of its
// file-changing calls in turn: the record keeps its old key and the table
// checks clean (or repair makes it so, its unique index rebuilt), never a
// table holding a key its unique index refuses.
TEST_F(CliKill, ARefusedUpdateKilledAtAnyCallLeavesTheRecordAsItWas) {
    make_people(table(), 40);
    fs::create_directory(path("pristine"));
    for (const char* f : kFiles) fs::copy_file(path(f), path("pristine/") + f);
    auto id_of = [&](int32_t n) {
        dBASE3* db = DBSOPEN(table().c_str(), nullptr, DB_READ);
        if (!db) return std::string("(the table does not open)");
        std::string rec(static_cast<size_t>(DBRECLEN(db)), ' ');
        char id[16] = "";
        DBREADREC(db, n, rec.data());
        DBGETDATA(db, rec.data(), "ID", id);
        DBCLOSE(db);
        return std::string(id);
    };
    for (int at = 1;; ++at) {
        SCOPED_TRACE("killed before file-changing call " + std::to_string(at));
        ASSERT_LT(at, 200) << "the sweep does not end";
        for (const char* f : kFiles) fs::copy_file(path("pristine/") + f, path(f), fs::copy_options::overwrite_existing);
        int signal = 0;
        Outcome done = run_with_shim(tmp.dir(), {"update", table(), "--set", "ID=P00007", "--record", "5", "--index", "ID",
                                   "--index", "NAME"}, TABULO_KILL_SHIM, "TABULO_KILL_AT_CALL", at, &signal);
        EXPECT_EQ(id_of(5), "P00005");
        if (run({"check", table(), "ID", "NAME"}).status != 0) {
            Outcome mended = run({"repair", table(), "--index", "ID", "--index", "NAME", "--no-backup"});
            EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
        }
        if (signal == 0) {
            EXPECT_EQ(done.status, 1);
            EXPECT_NE(done.err.find("the unique index ID already holds the key \"P00007\" (record 7)"),
                      std::string::npos) << done.err;
            break;
        }
        ASSERT_EQ(signal, SIGKILL) << done.err;
        ASSERT_FALSE(HasFailure());
    }
}

// import of rows into a table with two indexes, killed before each of its
// file-changing calls in turn: each index is refused as not closed after a
// change, or lists in its key order exactly the records the table counts.
TEST_F(CliKill, AnImportKilledBeforeAnyWriteLeavesNoIndexOutOfStep) {
    make_people(table(), 300);
    std::string csv = "ID,NAME\n";
    for (int i = 0; i < 40; ++i) csv += "Q" + std::to_string(10000 + i) + ",Imported" + std::to_string(i * 7 % 40) + "\n";
    spit(path("rows.csv"), csv);
    fs::create_directory(path("pristine"));
    for (const char* f : kFiles) fs::copy_file(path(f), path("pristine/") + f);
    int points = 0, refused = 0;
    for (int at = 1;; ++at) {
        SCOPED_TRACE("killed before file-changing call " + std::to_string(at));
        ASSERT_LT(at, 200) << "the sweep does not end";
        for (const char* f : kFiles) fs::copy_file(path("pristine/") + f, path(f), fs::copy_options::overwrite_existing);
        int signal = 0;
        Outcome done = run_with_shim(tmp.dir(), {"import", table(), path("rows.csv"), "--index", "ID", "--index", "NAME"}, TABULO_KILL_SHIM, "TABULO_KILL_AT_CALL", at, &signal);
        if (signal == 0) {
            EXPECT_EQ(done.status, 0) << done.err;
            break;
        }
        ASSERT_EQ(signal, SIGKILL) << done.err;
        ++points;
        // The records as the table counts them, in record order.
        Outcome all = run({"list", table(), "--csv", "--fields", "ID,NAME", "--limit", "100000"});
        ASSERT_EQ(all.status, 0) << all.err;
        auto rows = [](const std::string& text) {
            std::vector<std::string> out;
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) out.push_back(line);
            if (!out.empty()) out.erase(out.begin());  // the header row
            return out;
        };
        std::vector<std::string> counted = rows(all.out);
        std::sort(counted.begin(), counted.end());
        for (const char* tag : {"ID", "NAME"}) {
            SCOPED_TRACE(tag);
            Outcome listed;
            if (!reads_index({"list", table(), "--order", tag, "--csv", "--fields", "ID,NAME", "--limit", "100000"},
                             &listed, &refused))
                continue;
            EXPECT_EQ(listed.status, 0) << listed.err;
            std::vector<std::string> in_order = rows(listed.out);
            std::vector<std::string> sorted = in_order;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_TRUE(sorted == counted) << in_order.size() << " records through the index, " << counted.size()
                                           << " counted by the table";
        }
        ASSERT_FALSE(HasFailure());
    }
    EXPECT_GE(points, 3);
    EXPECT_GT(refused, 0);
    std::printf("import: %d kill points, %d refused reads\n", points, refused);
}

// An update of many records killed at random moments: the same holds, with
// as many records listed under the new key as the table holds.
TEST_F(CliKill, AnUpdateKilledAtARandomMomentLeavesNoIndexOutOfStep) {
    make_people(table(), 3000);
    fs::create_directory(path("pristine"));
    for (const char* f : kFiles) fs::copy_file(path(f), path("pristine/") + f);
    const std::vector<std::string> update{"update", table(), "--set", "NAME=omega", "--where", "ACTIVE=T",
                                          "--index", "ID", "--index", "NAME"};
    auto started = std::chrono::steady_clock::now();
    ok(update);
    auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    const uint32_t seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", a whole run " + std::to_string(whole.count()) + " us");
    int refused = 0;
    for (int round = 0; round < 15; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const char* f : kFiles) fs::copy_file(path("pristine/") + f, path(f), fs::copy_options::overwrite_existing);
        Running run_(tmp.dir(), update);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (whole.count() + 1)));
        kill(run_.pid(), SIGKILL);
        run_.wait();
        const long omegas = live_named("omega");
        Outcome listed;
        if (reads_index({"list", table(), "--order", "NAME", "--csv", "--fields", "NAME", "--limit", "10000"}, &listed,
                        &refused)) {
            EXPECT_EQ(listed.status, 0) << listed.err;
            std::vector<std::string> names;
            std::istringstream lines(listed.out);
            for (std::string line; std::getline(lines, line);) names.push_back(line);
            ASSERT_FALSE(names.empty());
            names.erase(names.begin());
            EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
            EXPECT_EQ(std::count(names.begin(), names.end(), "omega"), omegas);
        }
        ASSERT_FALSE(HasFailure());
    }
    std::printf("random kills of update: %d of 15 left the NAME index refused\n", refused);
}
#endif

}  // namespace
}  // namespace tabulo::test
