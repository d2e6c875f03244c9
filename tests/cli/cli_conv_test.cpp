// The conveniences around the main commands: records one field a line,
// lookups of the beginning of a key, and the rest that users of sqlite3 and
// csvkit look for.
#include <poll.h>

#include <cstdlib>
#include <filesystem>

#include "cli_run.h"

namespace tabulo::test {
namespace {

// Out of key order on purpose, with a name that another begins with
// (Brown, Browning) and a memo of two lines.
const char* kPeople =
    "ID,LAST,FIRST,AGE,NOTE\n"
    "A3,Brown,Cy,40,x\n"
    "A1,Browning,Bob,,\n"
    "A2,Brown,Ann,7,\"two\nlines\"\n"
    "A4,Adams,Di,61,\n";

class CliConv : public CliTest {
protected:
    // What a run shows on a terminal that is its standard error, standard
    // output going to a file (bars drawn at once, without the pause that
    // spares short work one).
    std::string terminal_shows(const std::vector<std::string>& args, const std::string& stdin_path = "/dev/null") {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        std::string terminal = ptsname(master);
        std::vector<std::string> all{TABULO_CLI};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, stdin_path.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, path("shown.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, terminal.c_str(), O_RDWR, 0);
        setenv("TABULO_PROGRESS_AFTER_MS", "0", 1);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
        unsetenv("TABULO_PROGRESS_AFTER_MS");
        posix_spawn_file_actions_destroy(&fa);
        // Read while it runs, so that a full terminal does not hold it up.
        std::string shown;
        char buf[4096];
        for (pollfd p{master, POLLIN, 0}; poll(&p, 1, 10000) > 0 && (p.revents & POLLIN);) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            shown.append(buf, static_cast<size_t>(n));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        close(master);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
        return shown;
    }
    std::string table() { return path("P"); }
    void make_people() {
        ok({"create", table(), "ID:C4", "LAST:C8", "FIRST:C6", "AGE:N3", "NOTE:M", "--index", "ID:ID:U", "--index",
            "NAME:LAST+FIRST", "--index", "AGE:AGE", "--force"});
        spit(path("in.csv"), kPeople);
        ok({"import", table(), path("in.csv"), "--index", "ID", "--index", "NAME", "--index", "AGE"});
    }
};

TEST_F(CliConv, ListVerticalShowsOneFieldALine) {
    make_people();
    ok({"delete", table(), "--record", "4"});
    Outcome r = ok({"list", table(), "--vertical", "--deleted", "--fields", "LAST,AGE,NOTE", "--limit", "4"});
    EXPECT_EQ(r.out,
              "-[ record 1 ]-\n"
              "LAST = Brown\n"
              " AGE = 40\n"
              "NOTE = x\n"
              "\n"
              "-[ record 2 ]-\n"
              "LAST = Browning\n"
              " AGE =\n"
              "NOTE =\n"
              "\n"
              "-[ record 3 ]-\n"
              "LAST = Brown\n"
              " AGE = 7\n"
              "NOTE = two\n"
              "       lines\n"
              "\n"
              "-[ record 4, deleted ]-\n"
              "LAST = Adams\n"
              " AGE = 61\n"
              "NOTE =\n");
    EXPECT_EQ(r.err, "");
    // Without --deleted the deleted record is left out; the forms exclude each other.
    EXPECT_EQ(count_of(ok({"list", table(), "--vertical"}).out, "-[ record"), 3);
    EXPECT_EQ(run({"list", table(), "--vertical", "--csv"}).status, 2);
}

// find with part of a compound key or --prefix lists every record whose key
// begins so, in key order: 0 for a match, 1 for none; a whole key still
// finds that key or the next greater one.
TEST_F(CliConv, FindListsEveryKeyThatBeginsWithWhatIsGiven) {
    make_people();
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"NAME", "Brown"}, 0, "ID\nA2\nA3\n"},  // LAST filled to its width: not Browning
        {{"NAME", "Brown", "--prefix"}, 0, "ID\nA2\nA3\nA1\n"},
        {{"NAME", "Brown", "C", "--prefix"}, 0, "ID\nA3\n"},
        {{"NAME", "Br", "--prefix", "--skip", "1", "--limit", "1"}, 0, "ID\nA3\n"},
        {{"NAME", "Brow"}, 1, ""},  // filled to LAST's width, no one's
        {{"NAME", "Zed", "--prefix"}, 1, ""},
        {{"ID", "A", "--prefix"}, 0, "ID\nA1\nA2\nA3\nA4\n"},
        {{"ID", "A4"}, 0, "ID\nA4\n"},
        {{"ID", "A0"}, 1, "ID\nA1\n"},  // a whole key: the next greater
        {{"NAME", "Brown", "Bo"}, 1, "ID\nA3\n"},  // Brown Cy, before Browning
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"find", table()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--csv", "--fields", "ID"});
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        Outcome r = ok(args, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    Outcome r = ok({"find", table(), "NAME", "Brown", "--fields", "ID"});
    EXPECT_EQ(r.out, "keys beginning with \"Brown   \":\n     #  ID\n------  ----\n     3  A2\n     1  A3\n");
    r = ok({"find", table(), "NAME", "Zed", "--prefix"}, 1);
    EXPECT_EQ(r.out, "no key begins with \"Zed\"\n");
    // A numeric key has no beginning to look up.
    r = ok({"find", table(), "AGE", "4", "--prefix"}, 2);
    EXPECT_NE(r.err.find("--prefix: the index AGE holds numbers or dates"), std::string::npos) << r.err;
}


// A re-import whose rows are all refused tells the first --max-errors of
// them (and of the values cut) line by line, and the rest as a count; the
// rows stored and the exit status are those of a full report.
TEST_F(CliConv, ImportTellsAtMostMaxErrorsLinesAndCountsTheRest) {
    make_people();
    // Four rows the unique ID refuses, two values cut to LAST's width, in between.
    spit(path("again.csv"), std::string(kPeople) + "B1,Brownington,Al,1,\nB2,Fitzgeraldo,Em,2,\n");
    const struct {
        std::vector<std::string> args;
        int lines;          // told one by one
        std::string rest;   // the count at the end, "" when all are told
    } cases[] = {
        {{}, 6, ""},
        {{"--max-errors", "6"}, 6, ""},
        {{"--max-errors", "3"}, 3, "1 more row skipped and 2 more values not stored quite as given (past --max-errors 3"},
        {{"--max-errors", "5"}, 5, "1 more value not stored quite as given (past --max-errors 5"},
        {{"--max-errors", "0"}, 0, "4 more rows skipped and 2 more values not stored quite as given (past --max-errors 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        make_people();  // anew, without the rows of the last round
        std::vector<std::string> args{"import", table(), path("again.csv"), "--index", "ID", "--index", "NAME",
                                      "--index", "AGE"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r = ok(args, 1);
        EXPECT_EQ(r.out, "imported 2 rows into " + path("P.DBF") + ", skipped 4\n");
        EXPECT_EQ(count_of(r.err, ": line "), c.lines) << r.err;
        EXPECT_EQ(count_of(r.err, "\n"), c.lines + (c.rest.empty() ? 0 : 1)) << r.err;
        if (!c.rest.empty()) {
            EXPECT_NE(r.err.find(path("again.csv") + ": " + c.rest), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(run({"import", table(), path("again.csv"), "--max-errors", "-1"}).status, 2);
}


TEST_F(CliConv, CountTellsRecordsLiveAndDeleted) {
    ok({"create", table(), "ID:C4", "--force"});
    EXPECT_EQ(ok({"count", table()}).out, path("P.DBF") + ": 0 records, 0 live, 0 deleted\n");
    make_people();
    ok({"delete", table(), "--record", "2", "--record", "4"});
    EXPECT_EQ(ok({"count", table()}).out, path("P.DBF") + ": 4 records, 2 live, 2 deleted\n");
    EXPECT_EQ(ok({"count", table(), "--json"}).out, "{\"records\":4,\"live\":2,\"deleted\":2}\n");
    EXPECT_EQ(ok({"count", table(), "--live"}).out, "2\n");
    // A table cut short inside its last record: the count cannot be had, and says so.
    std::vector<uint8_t> b = read_file(path("P.DBF"));
    b.resize(b.size() - 10);
    write_file(path("P.DBF"), b);
    Outcome r = ok({"count", table()}, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("record 4: it lies past the end of the file"), std::string::npos) << r.err;
}


// Every command that reads a whole table or file draws a bar on a terminal
// (erased at the end), also where the total is not known beforehand; none
// with --quiet, and none when standard error is no terminal.
TEST_F(CliConv, ProgressBarsOnATerminalOnly) {
    make_people();
    // Tables of their own directory, whose indexes are no one else's.
    std::filesystem::create_directory(path("b"));
    std::filesystem::create_directory(path("c"));
    ok({"create", path("b/B"), "ID:C4", "--index", "BID:ID"});
    const struct {
        std::vector<std::string> args;
        std::string stdin_path;
        std::string drawn;  // the start of the bar
    } cases[] = {
        {{"list", table(), "--csv"}, "/dev/null", "\rlisting " + path("P.DBF") + " ["},
        {{"count", table()}, "/dev/null", "\rcounting " + path("P.DBF") + " ["},
        {{"export", table(), "--sort", "AGE"}, "/dev/null", "\rsorting " + path("P.DBF") + " ["},
        {{"export", table()}, "/dev/null", "\rexporting " + path("P.DBF") + " ["},
        {{"import", path("b/B"), "-", "--index", "BID"}, path("ids.csv"), "\rimporting standard input 0.0 MB"},
        {{"import", path("c/C"), path("ids.csv"), "--create"}, "/dev/null", "\rreading the types of " + path("ids.csv")},
        {{"index", table(), "FIRST", "FIRST"}, "/dev/null", "\rbuilding " + path("FIRST.NDX") + " ["},
        {{"check", table(), "NAME"}, "/dev/null", "\rchecking "},
    };
    spit(path("ids.csv"), "ID\nA1\nA2\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        std::string shown = terminal_shows(c.args, c.stdin_path);
        EXPECT_NE(shown.find(c.drawn), std::string::npos) << shown;
        EXPECT_TRUE(shown.ends_with("\r\033[K")) << shown;  // erased
        std::vector<std::string> quiet = c.args;
        quiet.push_back("--quiet");
        if (c.args[0] == "index") quiet.push_back("--force");
        if (c.args[0] == "import" && c.args.back() == "--create") std::filesystem::remove(path("c/C.DBF"));
        EXPECT_EQ(terminal_shows(quiet, c.stdin_path), "");
    }
    // Standard error in a file: not a byte of a bar.
    Outcome r = ok({"export", table(), "--sort", "AGE"});
    EXPECT_EQ(r.err, "");
}

// Mistakes told with what to do about them: the fields there are, where to
// see the indexes, what to add.
TEST_F(CliConv, ErrorsSayWhatToDo) {
    make_people();
    const struct {
        std::vector<std::string> args;
        int status;
        std::string said;
    } cases[] = {
        {{"list", table(), "--fields", "ID,AGES"}, 1, path("P.DBF") + ": no field named \"AGES\"; the fields are ID, LAST, "
                                                     "FIRST, AGE, NOTE\n"},
        {{"find", table(), "NAMES", "x"}, 1, path("NAMES.NDX") + ": the index cannot be opened: no such file (tabulo info " +
                                              path("P.DBF") + " lists the indexes beside the table)\n"},
        {{"export", table(), "--sql", "--index", "NAME", "--fields", "ID,LAST"}, 2,
         "--index NAME: its expression LAST+FIRST names the field FIRST, which the export leaves out (add it to "
         "--fields)\n"},
        {{"update", table(), "--set", "AGES=1", "--record", "1"}, 1,
         path("P.DBF") + ": no field named \"AGES\"; the fields are ID, LAST, FIRST, AGE, NOTE\n"},
        {{"import", table(), path("short.csv")}, 1, path("short.csv") + ": line 2: 1 value where the header names 2; row skipped\n"},
    };
    spit(path("short.csv"), "ID,AGE\nA9\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        EXPECT_EQ(ok(c.args, c.status).err, "tabulo: " + c.said);
    }
}

// --quiet keeps notes back, and warnings and errors still go out.
TEST_F(CliConv, QuietKeepsWarningsAndErrors) {
    make_people();
    // A table from standard input has no memo file beside it: a note says so.
    auto from_stdin = [&](std::vector<std::string> args) {
        return Running(tmp.dir(), args, {}, path("P.DBF"), "/dev/null").wait();
    };
    EXPECT_NE(from_stdin({"export", "-", "--csv"}).err.find("tabulo: note: "), std::string::npos);
    EXPECT_EQ(from_stdin({"export", "-", "--csv", "--quiet"}).err, "");
    spit(path("long.csv"), "ID,LAST\nZ1,Fitzgeraldo\n");
    Outcome r = ok({"import", table(), path("long.csv"), "-q", "--index", "ID", "--index", "NAME", "--index", "AGE"});
    EXPECT_NE(r.err.find("tabulo: warning: " + path("long.csv") + ": line 2: LAST: cut to"), std::string::npos) << r.err;
    r = ok({"find", table(), "ID", "Q", "--prefix", "-q"}, 1);
    EXPECT_EQ(r.out, "no key begins with \"Q\"\n");  // results are no notes
}

}  // namespace
}  // namespace tabulo::test
