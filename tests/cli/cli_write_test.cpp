// Commands that write, when writing goes wrong: a disk that fills (a file
// size limit stands in for it) stops an import with what was stored and
// what to rebuild, and takes back a create's files; a second writer is
// refused while readers go on; index builds use scratch files of their own;
// damaged and unclosed indexes are refused by import and rebuilt by reindex.
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "cli_run.h"

namespace tabulo::test {
namespace {

class CliWrite : public CliTest {
protected:
    std::string table() { return path("T"); }
    // rows of an ID and, when memo, a memo text of some 600 bytes.
    void write_csv(int rows, bool memo) {
        std::string csv = memo ? "ID,NOTE\n" : "ID\n";
        for (int i = 0; i < rows; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "I%05d", i);
            csv += id;
            if (memo) csv += "," + std::string(60, 'm') + std::string(540, 'x');
            csv += "\n";
        }
        spit(path("in.csv"), csv);
    }
    int64_t records() {
        std::string info = ok({"info", table(), "--json"}).out;
        size_t at = info.find("\"records\":");
        return at == std::string::npos ? -1 : std::atoll(info.c_str() + at + 10);
    }
};

// The memo file or the table reaches the limit first; either way the import
// stops at once with one failure, says how many rows it stored, and that
// count is what the table holds.
TEST_F(CliWrite, AnImportThatRunsOutOfDiskStopsAndSaysWhatWasStored) {
    const struct {
        const char* name;
        bool memo;
        const char* file_at_fault;
    } cases[] = {{"the memo file fills", true, "T.DBT"}, {"the table fills", false, "T.DBF"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ok({"create", table(), "ID:C6", c.memo ? "NOTE:M" : "PAD:C200", "--index", "ID:ID:U", "--force"});
        write_csv(2000, c.memo);
        Outcome r = run({"import", table(), path("in.csv"), "--index", "ID"}, Limits{64 << 10, 0});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(count_of(r.err, "\n"), 2) << r.err;  // the failure, then what was stored
        EXPECT_EQ(count_of(r.err, "row skipped"), 0);
        EXPECT_NE(r.err.find("tabulo: " + path(c.file_at_fault) + ": line "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("(the disk may be full)"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the index ID may not match the table: run 'tabulo reindex " + path("T.DBF") + " ID'"),
                  std::string::npos) << r.err;
        long stored = std::atol(r.err.c_str() + r.err.rfind(path("T.DBF") + ": ") + path("T.DBF").size() + 2);
        EXPECT_GT(stored, 0);
        EXPECT_LT(stored, 2000);
        EXPECT_EQ(r.out, "imported " + std::to_string(stored) + " rows into " + path("T.DBF") + ", then stopped\n");
        EXPECT_EQ(records(), stored);
        Outcome rebuilt = run({"reindex", table(), "ID"});
        EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
        Outcome checked = run({"check", table(), "ID"});
        EXPECT_EQ(checked.status, 0) << checked.out;
    }
}

TEST_F(CliWrite, ACreateThatRunsOutOfDiskLeavesNoFileBehind) {
    std::vector<std::string> args{"create", table()};
    for (int i = 0; i < 40; ++i) args.push_back("F" + std::to_string(i) + ":C5");  // a header of 1313 bytes
    args.insert(args.end(), {"NOTE:M", "--index", "A:F1"});
    Outcome r = run(args, Limits{1024, 0});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tabulo: " + path("T.DBF") +
                         ": a read or write of a file failed (-24) (the disk may be full); nothing was created\n");
    for (const char* f : {"T.DBF", "T.DBT", "A.NDX"}) EXPECT_FALSE(std::filesystem::exists(path(f))) << f;
    ok(args);  // the second try, with room, is not refused
}

// A table of n records with one C8 field K, written directly: large tables
// in a moment. Keys are pseudo-random, so that a build splits all over.
void write_big_table(const std::string& file, uint32_t n) {
    std::vector<uint8_t> b(65 + static_cast<size_t>(n) * 9 + 1, ' ');
    std::memset(b.data(), 0, 65);
    b[0] = 0x03;
    b[1] = 124, b[2] = 1, b[3] = 1;
    store32(b, 4, n);
    b[8] = 65, b[10] = 9;
    std::memcpy(&b[32], "K", 1);
    b[43] = 'C', b[48] = 8;
    b[64] = 0x0D;
    uint32_t x = 12345;
    for (uint32_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        char key[16];
        std::snprintf(key, sizeof key, "%08u", (x >> 3) % 100000000u);
        std::memcpy(&b[65 + i * 9 + 1], key, 8);
    }
    b.back() = 0x1A;
    write_file(file, b);
}

std::vector<std::string> scratch_files(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("~", 0) == 0) found.push_back(e.path().filename().string());
    return found;
}

// Whether open-file-description locks (the sharing marks of an open) are
// held on the file, as /proc/locks lists them by inode.
bool has_ofd_locks(const std::string& file) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    std::string line, inode = ":" + std::to_string(st.st_ino) + " ";
    while (std::getline(locks, line))
        if (line.find("OFDLCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
    return false;
}

// Readers during an import that keeps an index on names spread all over
// it (its cache writes blocks back between its checkpoints) walk the index
// as one checkpoint left it: every older row once, in key order, exit 0.
TEST_F(CliWrite, ReadersDuringAnImportWalkAWholeCheckpoint) {
    constexpr int kOlder = 3000, kNew = 200000;
    auto rows = [](int from, int to) {
        std::string csv = "ID,NAME\n";
        for (int i = from; i < to; ++i) {
            char row[48];
            std::snprintf(row, sizeof row, "I%06d,N%09u\n", i, static_cast<unsigned>(i) * 2654435761u % 999999937u);
            csv += row;
        }
        return csv;
    };
    ok({"create", table(), "ID:C7", "NAME:C10", "--index", "NAMES:NAME"});
    spit(path("older.csv"), rows(0, kOlder));
    ok({"import", table(), path("older.csv"), "--index", "NAMES"});
    spit(path("new.csv"), rows(kOlder, kOlder + kNew));
    Running import(tmp.dir(), {"import", table(), path("new.csv"), "--index", "NAMES"});
    auto running = [&] {
        siginfo_t si{};
        return waitid(P_PID, static_cast<id_t>(import.pid()), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == 0;
    };
    // The walks begin once the import holds the table: a reader that came
    // first would keep it out.
    for (int i = 0; i < 2000 && running() && !has_ofd_locks(path("T.DBF")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int during = 0;
    for (bool last = false; !last;) {
        last = !running();
        Outcome r = tabulo(tmp.dir(), {"list", table(), "--order", "NAMES", "--csv"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream lines(r.out);
        std::string line, last_name;
        std::vector<char> seen(kOlder + kNew, 0);
        std::getline(lines, line);
        int older = 0, all = 0;
        while (std::getline(lines, line)) {
            const int id = std::atoi(line.c_str() + 1);
            const std::string name = line.substr(line.find(',') + 1);
            ASSERT_TRUE(id >= 0 && id < kOlder + kNew && !seen[static_cast<size_t>(id)]) << line;
            ASSERT_LE(last_name, name) << line;
            seen[static_cast<size_t>(id)] = 1;
            last_name = name;
            older += id < kOlder;
            ++all;
        }
        ASSERT_EQ(older, kOlder) << "older rows in a walk of " << all;
        during += !last && all < kOlder + kNew;
    }
    EXPECT_EQ(import.wait().status, 0);
    EXPECT_GT(during, 0) << "a walk ended while the import wrote";
    ok({"check", table(), "NAMES"});
}

// While one import holds the table (it waits on its standard input, a
// pipe), a second writer is refused at once, saying why, and readers work.
TEST_F(CliWrite, ASecondWriterIsRefusedWhileReadersGoOn) {
    ok({"create", table(), "ID:C6", "--index", "ID:ID:U"});
    write_csv(3, false);
    ok({"import", table(), path("in.csv"), "--index", "ID"});
    std::string fifo = path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::FILE* feed = nullptr;
    std::thread opener([&] { feed = std::fopen(fifo.c_str(), "w"); });  // meets the reader's open
    Running first(tmp.dir(), {"import", table(), "-", "--index", "ID"}, {}, fifo);
    opener.join();
    ASSERT_NE(feed, nullptr);
    // The first import holds the table once open-file-description locks on
    // it show in /proc/locks; looking there disturbs no open.
    bool holding = false;
    for (int i = 0; i < 2000 && !holding; ++i) {
        holding = has_ofd_locks(path("T.DBF"));
        if (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(holding);
    std::string held = "another program has it open for writing";
    const auto before = read_file(path("T.DBF"));
    spit(path("more.csv"), "ID\nX1\n");
    const std::vector<std::vector<std::string>> writers = {
        {"import", table(), path("more.csv"), "--index", "ID"},
        {"import", table(), path("more.csv")},
        {"reindex", table(), "ID"},
        {"index", table(), "K2", "ID"},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w[0]);
        Outcome r = ok(w, 1);
        EXPECT_EQ(r.err, "tabulo: " + path("T.DBF") + ": the table cannot be opened: " + held + " (wait until it is done)\n");
    }
    EXPECT_EQ(read_file(path("T.DBF")), before);
    EXPECT_FALSE(std::filesystem::exists(path("K2.NDX")));
    EXPECT_EQ(ok({"list", table(), "--order", "ID", "--csv"}).out, "ID\nI00000\nI00001\nI00002\n");
    ok({"check", table(), "ID"});

    // Once the writer has appended a record, the count on disk lags behind
    // the file: a reader says nothing of it while the writer is at work.
    const auto size = std::filesystem::file_size(path("T.DBF"));
    std::fputs("ID\nJ1\n", feed);
    std::fflush(feed);
    for (int i = 0; i < 2000 && std::filesystem::file_size(path("T.DBF")) == size; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Outcome beside = ok({"list", table(), "--csv"});
    EXPECT_EQ(beside.out, "ID\nI00000\nI00001\nI00002\n");
    EXPECT_EQ(beside.err, "");
    std::fputs("J2\n", feed);
    std::fclose(feed);
    Outcome done = first.wait();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(ok({"list", table(), "--order", "ID", "--csv"}).out, "ID\nI00000\nI00001\nI00002\nJ1\nJ2\n");
}

// While a reader lists the table (into a pipe not yet emptied), a writer is
// refused at once and told that a reader holds the table, not a writer;
// once the reader is done, the writer goes ahead.
TEST_F(CliWrite, AWriterIsToldThatAReaderHoldsTheTable) {
    write_big_table(path("A.DBF"), 40000);
    std::string fifo = path("out");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int drain = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets the reader's open of its output go on
    ASSERT_GE(drain, 0);
    Running reader(tmp.dir(), {"list", path("A")}, {}, "/dev/null", fifo);
    bool holding = false;
    for (int i = 0; i < 2000 && !holding; ++i) {
        holding = has_ofd_locks(path("A.DBF"));
        if (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(holding);
    const std::vector<std::string> update{"update", path("A"), "--set", "K=x", "--record", "1"};
    Outcome r = ok(update, 1);
    EXPECT_EQ(r.err, "tabulo: " + path("A.DBF") + ": the table cannot be opened: another program is reading it and "
                                                  "lets no one write meanwhile (wait until it is done)\n");
    fcntl(drain, F_SETFL, 0);
    char buf[65536];
    while (::read(drain, buf, sizeof buf) > 0) {
    }
    ::close(drain);
    EXPECT_EQ(reader.wait().status, 0);
    EXPECT_EQ(ok(update).out, "updated 1 record of " + path("A.DBF") + "\n");
}

// Two builds at once in one directory, each into its own scratch file:
// each index ends up with its own table's keys.
TEST_F(CliWrite, TwoBuildsInOneDirectoryKeepToTheirOwnFiles) {
    write_big_table(path("A.DBF"), 40000);
    write_big_table(path("B.DBF"), 30000);
    {
        Running a(tmp.dir(), {"index", path("A"), "KA", "K"});
        Running b(tmp.dir(), {"index", path("B"), "KB", "K"});
        EXPECT_EQ(a.wait().status, 0);
        EXPECT_EQ(b.wait().status, 0);
    }
    EXPECT_EQ(ok({"check", path("A"), "KA"}).out, path("A.DBF") + ": no problems (40000 records; KA 40000 entries)\n");
    EXPECT_EQ(ok({"check", path("B"), "KB"}).out, path("B.DBF") + ": no problems (30000 records; KB 30000 entries)\n");
    EXPECT_TRUE(scratch_files(tmp.dir()).empty());
}

// A symlink planted under the name every run once used points at a file
// elsewhere: builds never open it.
TEST_F(CliWrite, ABuildFollowsNoSymlinkPlantedForIt) {
    ok({"create", table(), "ID:C6", "--index", "ID:ID"});
    write_csv(50, false);
    ok({"import", table(), path("in.csv"), "--index", "ID"});
    std::filesystem::create_directories(path("elsewhere"));
    spit(path("elsewhere/victim"), "precious");
    std::filesystem::create_symlink(path("elsewhere/victim"), path("~TABULO~.NDX"));
    ok({"reindex", table(), "ID"});
    ok({"index", table(), "ID2", "ID"});
    EXPECT_EQ(slurp(path("elsewhere/victim")), "precious");
    EXPECT_EQ(scratch_files(tmp.dir()), std::vector<std::string>{"~TABULO~.NDX"});
}

// A build stopped by SIGTERM or SIGINT takes its scratch file with it and
// leaves the old index as it was.
TEST_F(CliWrite, AnInterruptedBuildLeavesNoScratchFile) {
    write_big_table(path("T.DBF"), 300000);
    ok({"index", table(), "K", "K"});
    const auto before = read_file(path("K.NDX"));
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Running r(tmp.dir(), {"reindex", table(), "K"});
        bool seen = false;
        for (int i = 0; i < 20000 && !seen; ++i) {
            seen = !scratch_files(tmp.dir()).empty();
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_TRUE(seen) << "the build ended before its scratch file was seen";
        kill(r.pid(), sig);
        Outcome o = r.wait();
        EXPECT_EQ(r.signal(), sig) << o.out << o.err;
        EXPECT_TRUE(scratch_files(tmp.dir()).empty());
        EXPECT_EQ(read_file(path("K.NDX")), before);
    }
}

// A rebuilt index keeps its file's permissions; a new one takes the
// table's (scratch files are made private, and an index renamed from one
// must not change who may read it).
TEST_F(CliWrite, BuiltIndexesKeepTheirFilesPermissions) {
    namespace fs = std::filesystem;
    ok({"create", table(), "ID:C6", "--index", "ID:ID"});
    write_csv(20, false);
    ok({"import", table(), path("in.csv"), "--index", "ID"});
    auto mode = [&](const char* file) { return fs::status(path(file)).permissions() & fs::perms::mask; };
    fs::permissions(path("T.DBF"), fs::perms(0640));
    fs::permissions(path("ID.NDX"), fs::perms(0604));
    const struct {
        std::vector<std::string> args;
        const char* file;
        fs::perms expected;
    } cases[] = {
        {{"reindex", table(), "ID"}, "ID.NDX", fs::perms(0604)},
        {{"index", table(), "K", "ID"}, "K.NDX", fs::perms(0640)},
        {{"index", "--force", table(), "ID", "ID"}, "ID.NDX", fs::perms(0604)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.file);
        ok(c.args);
        EXPECT_EQ(mode(c.file), c.expected);
    }
}

TEST_F(CliWrite, ReindexRebuildsWhatItCanAndReportsEachFailure) {
    ok({"create", table(), "ID:C6", "BORN:D", "--index", "ID:ID:U", "--index", "BORN:BORN", "--index", "BAD:ID"});
    spit(path("in.csv"), "ID,BORN\nA,2001-02-03\nB,1999-12-31\n");
    ok({"import", table(), path("in.csv"), "--index", "ID", "--index", "BORN", "--index", "BAD"});
    auto bad = read_file(path("BAD.NDX"));
    bad.resize(100);  // a header cut short
    write_file(path("BAD.NDX"), bad);
    auto marked = read_file(path("ID.NDX"));
    marked[124] = 0x01;  // the mark of an index changed and never closed
    write_file(path("ID.NDX"), marked);

    Outcome r = ok({"reindex", table(), "NOPE", "ID", "BAD", "BORN"}, 1);
    EXPECT_EQ(r.out, "rebuilt " + path("ID.NDX") + ": C6U by ID (it had been left as not closed after a change)\n" +
                         "rebuilt " + path("BORN.NDX") + ": D by BORN\n");
    EXPECT_NE(r.err.find("tabulo: " + path("NOPE.NDX") + ": the index file does not exist"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tabulo: " + path("BAD.NDX") + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("rebuild it with 'tabulo index --force " + path("T.DBF") + " BAD EXPR'"), std::string::npos);
    EXPECT_EQ(count_of(r.err, "\n"), 2) << r.err;
    EXPECT_EQ(ok({"check", table(), "ID", "BORN"}).status, 0);
    EXPECT_TRUE(scratch_files(tmp.dir()).empty());
}

// An import through a damaged index, or one never closed after a change,
// would add to the damage: refused before anything is written, with the
// way out; after reindex the import goes through.
TEST_F(CliWrite, ImportRefusesADamagedOrUnclosedIndex) {
    const struct {
        const char* name;
        void (*damage)(std::vector<uint8_t>& ndx);
        const char* said;
    } cases[] = {
        {"a branch key changed",
         [](std::vector<uint8_t>& b) { b[load32(b, 0) * 512 + 4 + 8] = 'Z'; },
         "the index is damaged (block "},
        {"left as not closed after a change", [](std::vector<uint8_t>& b) { b[124] = 0x01; },
         "the index was not closed after a change: its entries may not match the table (run tabulo reindex)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ok({"create", table(), "ID:C6", "--index", "ID:ID:U", "--force"});
        write_csv(300, false);  // a root that is a branch
        ok({"import", table(), path("in.csv"), "--index", "ID"});
        auto ndx = read_file(path("ID.NDX"));
        c.damage(ndx);
        write_file(path("ID.NDX"), ndx);
        const auto before = read_file(path("T.DBF"));
        spit(path("more.csv"), "ID\nX1\n");
        Outcome r = ok({"import", table(), path("more.csv"), "--index", "ID"}, 1);
        EXPECT_EQ(r.err.rfind("tabulo: " + path("ID.NDX") + ": " + c.said, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("reindex"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(path("T.DBF")), before);
        EXPECT_EQ(read_file(path("ID.NDX")), ndx);
        ok({"reindex", table(), "ID"});
        ok({"import", table(), path("more.csv"), "--index", "ID"});
        EXPECT_EQ(ok({"check", table(), "ID"}).status, 0);
    }
}

// Indexes beside the table that an import did not keep in step are named,
// with the command that brings them back; an index of another table in the
// same directory is not.
TEST_F(CliWrite, ImportNamesTheIndexesItLeftOutOfStep) {
    ok({"create", table(), "ID:C6", "NAME:C10", "--index", "ID:ID", "--index", "NAME:NAME", "--index", "BOTH:NAME+ID"});
    ok({"create", path("OTHER"), "X:C3", "--index", "OX:X"});
    spit(path("in.csv"), "ID,NAME\nA1,Alpha\n");
    Outcome r = ok({"import", table(), path("in.csv"), "--index", "ID"});
    EXPECT_EQ(r.err, "tabulo: warning: " + path("T.DBF") +
                         ": the indexes BOTH, NAME are beside the table but were not named with --index: they no "
                         "longer match the table (run 'tabulo reindex " + path("T.DBF") + " BOTH NAME')\n");
    // Out of step now: a write through them, named or by default, is refused
    // until reindex rebuilds them.
    const std::string refused = "tabulo: " + path("T.DBF") +
                                ": the indexes BOTH, NAME belong to the table but no longer match it; nothing was "
                                "imported: rebuild them first with 'tabulo reindex " + path("T.DBF") + " BOTH NAME'\n";
    const auto before = read_file(path("T.DBF"));
    EXPECT_EQ(ok({"import", table(), path("in.csv"), "--index", "ID", "--index", "name", "--index", "BOTH"}, 1).err, refused);
    EXPECT_EQ(ok({"import", table(), path("in.csv")}, 1).err, refused);
    EXPECT_EQ(read_file(path("T.DBF")), before);
    ok({"reindex", table(), "NAME", "BOTH"});
    // By default every index of the table is kept in step, and OTHER's is never named.
    EXPECT_EQ(ok({"import", table(), path("in.csv")}).err, "");
    spit(path("none.csv"), "ID,NAME\n");  // nothing added: nothing out of step
    EXPECT_EQ(ok({"import", table(), path("none.csv"), "--no-indexes"}).err, "");
    EXPECT_EQ(ok({"check", table(), "ID", "NAME", "BOTH"}).status, 0);
    r = ok({"import", table(), path("in.csv"), "--no-indexes"});
    EXPECT_EQ(r.err, "tabulo: warning: " + path("T.DBF") +
                         ": written with no index (--no-indexes): its indexes BOTH, ID, NAME no longer match the "
                         "table (run 'tabulo reindex " + path("T.DBF") + " BOTH ID NAME')\n");
    EXPECT_NE(ok({"import", table(), path("in.csv")}, 1).err.find("belong to the table but no longer match it"),
              std::string::npos);
    ok({"import", table(), path("in.csv"), "--index", "ID", "--no-indexes"}, 2);  // one or the other
}

}  // namespace
}  // namespace tabulo::test
