// The journal of renames beside a table: a file of its name that this tool
// did not write for the table is ignored and reported, never followed; a
// pending one is honoured by every command that opens the table; it is
// written whole or not at all on a full disk, and fits the longest table
// names. And the files pack, repair and create put in place: owned by the
// table's owner, never written through a symlink at their names.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "cli_jobs.h"
#include "small_disk.h"

namespace tabulo::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

bool root() { return ::geteuid() == 0; }

struct Stat {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};
Stat stat_of(const std::string& file) {
    struct stat st{};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return Stat{st.st_uid, st.st_gid, st.st_mode};
}

std::string in(const std::string& dir, const std::string& name) { return dir + "/" + name; }

void give(const std::string& file, uid_t uid, gid_t gid) { ASSERT_EQ(::lchown(file.c_str(), uid, gid), 0) << file; }

// The files of dir (none below it), by name, as they are now.
std::map<std::string, std::string> files_of(const std::string& dir) {
    std::map<std::string, std::string> f;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')
            f[e.path().filename().string()] = slurp(e.path().string());
    return f;
}

// The table's files named, as they are now ("" for one that is missing).
std::map<std::string, std::string> table_files(const std::string& dir, const std::vector<std::string>& names) {
    std::map<std::string, std::string> f;
    for (const std::string& n : names) f[n] = fs::exists(dir + "/" + n) ? slurp(dir + "/" + n) : "";
    return f;
}

// Runs args from the files of start once to its end, then again killed by
// the shim before its first change of a file, its second, and so on until
// a run ends by itself. After each kill, repair finishes a journal left, and
// the table's files are then the old ones or those of the whole run, byte
// for byte: never a mix. Returns the kills that left a journal.
int kill_before_each_change(const std::string& dir, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& start, const std::vector<std::string>& names) {
    auto reset = [&] {
        for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
        for (const auto& [n, bytes] : start) spit(dir + "/" + n, bytes);
    };
    reset();
    const auto before = table_files(dir, names);
    Outcome whole = tabulo(dir, args);
    EXPECT_EQ(whole.status, 0) << whole.out << whole.err;
    const auto done = table_files(dir, names);
    reset();
    EXPECT_EQ(tabulo(dir, args).status, 0);
    EXPECT_TRUE(table_files(dir, names) == done) << "two whole runs made different files";
    int journals = 0;
    for (int n = 1; n < 20000; ++n) {
        SCOPED_TRACE("killed before change " + std::to_string(n));
        reset();
        int signal = 0;
        Outcome o = run_with_shim(dir, args, TABULO_KILL_SHIM, "TABULO_KILL_AT_CALL", n, &signal);
        if (signal == 0) {
            EXPECT_EQ(o.status, 0) << o.out << o.err;
            EXPECT_TRUE(table_files(dir, names) == done);
            std::printf("%s: killed before each of %d changes, %d of them with a journal left\n", args[0].c_str(),
                        n - 1, journals);
            EXPECT_GT(journals, 0);
            return journals;
        }
        EXPECT_EQ(signal, SIGKILL);
        if (fs::exists(fs::path(dir) / (names[0] + ".renames"))) {
            ++journals;
            Outcome repaired = tabulo(dir, {"repair", dir + "/" + names[0]});
            EXPECT_EQ(repaired.status, 0) << repaired.out << repaired.err;
        }
        auto now = table_files(dir, names);
        EXPECT_TRUE(now == before || now == done) << "a mix of old and new files";
        if (now != before && now != done) return journals;
    }
    ADD_FAILURE() << "the run never ended by itself";
    return journals;
}

class CliJournal : public CliTest {
protected:
    void SetUp() override { REQUIRE_PEER(have_dbfread(), "python3-dbfread"); }
    std::string table() { return path("PEOPLE.DBF"); }
    std::string journal() { return table() + ".renames"; }
};

// Files of the journal's name that are no journal this tool wrote for the
// table, each planted in a directory everyone may write (sticky, as /tmp):
// every command goes on with a warning, repair renames nothing, and the
// planted files and the table stay as they were.
TEST_F(CliJournal, AJournalThisToolDidNotWriteForTheTableIsIgnored) {
    const std::string scratch = "~TB1234ABCD.DBF";
    const std::string over_table = "tabulo renames\n" + scratch + "\tPEOPLE.DBF\n";
    const struct {
        const char* name;
        bool other_account;  // needs root, to make files of another account
        std::function<void(const std::string& dir)> plant;
    } cases[] = {
        {"another account's journal and scratch file", true,
         [&](const std::string& d) {
             spit(in(d, scratch), "planted");
             spit(in(d, "PEOPLE.DBF.renames"), over_table);
             give(in(d, scratch), kNobody, kNobody);
             give(in(d, "PEOPLE.DBF.renames"), kNobody, kNobody);
         }},
        {"the owner's journal naming another account's scratch file", true,
         [&](const std::string& d) {
             spit(in(d, scratch), "planted");
             spit(in(d, "PEOPLE.DBF.renames"), over_table);
             give(in(d, scratch), kNobody, kNobody);
         }},
        {"root's journal beside a table of another account", true,
         [&](const std::string& d) {
             for (const char* f : {"PEOPLE.DBF", "PEOPLE.DBT", "ID.NDX", "NAME.NDX"}) give(in(d, f), kNobody, kNobody);
             spit(in(d, scratch), "planted");
             spit(in(d, "PEOPLE.DBF.renames"), over_table);
         }},
        {"a rename over a file that is not the table's", false,
         [&](const std::string& d) {
             spit(in(d, "~TB1234ABCD.NDX"), "planted");
             spit(in(d, "PEOPLE.DBF.renames"), "tabulo renames\n~TB1234ABCD.NDX\tnotes.txt\n");
         }},
        {"a scratch file renamed over a file of another kind", false,
         [&](const std::string& d) {
             spit(in(d, "~TB1234ABCD.NDX"), "planted");
             spit(in(d, "PEOPLE.DBF.renames"), "tabulo renames\n~TB1234ABCD.NDX\tPEOPLE.DBF\n");
         }},
        {"a name that is no scratch file", false,
         [&](const std::string& d) { spit(in(d, "PEOPLE.DBF.renames"), "tabulo renames\nnotes.txt\tPEOPLE.DBF\n"); }},
        {"a scratch file that is a second name of another file", false,
         [&](const std::string& d) {
             ASSERT_EQ(::link(in(d, "notes.txt").c_str(), in(d, scratch).c_str()), 0);
             spit(in(d, "PEOPLE.DBF.renames"), over_table);
         }},
        {"a scratch file that is a symlink", false,
         [&](const std::string& d) {
             fs::create_symlink(in(d, "notes.txt"), in(d, scratch));
             spit(in(d, "PEOPLE.DBF.renames"), over_table);
         }},
        {"a journal that is a symlink", false,
         [&](const std::string& d) {
             spit(in(d, scratch), "planted");
             spit(in(d, "elsewhere"), over_table);
             fs::create_symlink(in(d, "elsewhere"), in(d, "PEOPLE.DBF.renames"));
         }},
        {"an empty journal", false,
         [&](const std::string& d) {
             spit(in(d, scratch), "planted");
             spit(in(d, "PEOPLE.DBF.renames"), "");
         }},
        {"a journal whose last line is cut short", false,
         [&](const std::string& d) {
             spit(in(d, scratch), "planted");
             spit(in(d, "PEOPLE.DBF.renames"), over_table.substr(0, over_table.size() - 1));
         }},
    };
    const std::string warned = journal() + ": ignored: this is no journal of renames this tool wrote for the table";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.other_account && !root()) {
            std::printf("skipped \"%s\": making files of another account needs root\n", c.name);
            continue;
        }
        fs::remove_all(tmp.dir());
        fs::create_directory(tmp.dir());
        fs::permissions(tmp.dir(), fs::perms::all | fs::perms::sticky_bit);
        make_people(table(), 20);
        spit(path("notes.txt"), "my notes\n");
        c.plant(tmp.dir());
        auto before = files_of(tmp.dir());
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"find", table(), "ID", "P00002"}, {"check", table(), "ID"}, {"repair", table()}}) {
            Outcome r = ok(args);
            EXPECT_NE(r.err.find(warned), std::string::npos) << args[0] << ": " << r.err;
            EXPECT_EQ(count_of(r.err, "ignored:"), 1) << args[0] << ": " << r.err;
        }
        EXPECT_TRUE(files_of(tmp.dir()) == before) << "a file changed";
        EXPECT_TRUE(fs::exists(fs::symlink_status(journal()))) << "the journal is left for its owner to look at";
        Outcome updated = ok({"update", table(), "--set", "NAME=x", "--record", "1", "--index", "NAME"});
        EXPECT_NE(updated.out.find("updated 1 record"), std::string::npos) << updated.out;
        EXPECT_EQ(slurp(path("notes.txt")), "my notes\n");
    }
}

// A scratch file the journal names and that is not there when repair reads
// the journal, made by another program before repair comes to rename it (a
// symlink, planted by a shim just before repair's first rename): repair
// renames nothing over the table's file of that name and says so.
TEST_F(CliJournal, AScratchFilePlantedAfterTheJournalIsReadIsNotRenamed) {
    make_people(table(), 20);
    fs::permissions(tmp.dir(), fs::perms::all | fs::perms::sticky_bit);
    spit(path("notes.txt"), "my notes\n");
    fs::copy_file(path("ID.NDX"), path("~TB00000001.NDX"));
    spit(journal(), "tabulo renames\n~TB00000001.NDX\tID.NDX\n~TB00000002.NDX\tNAME.NDX\n");
    setenv("TABULO_PLANT_NAME", path("~TB00000002.NDX").c_str(), 1);
    setenv("TABULO_PLANT_TARGET", path("notes.txt").c_str(), 1);
    setenv("LD_PRELOAD", TABULO_PLANT_SHIM, 1);
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    Outcome r = tabulo(tmp.dir(), {"repair", table()});
    unsetenv("LD_PRELOAD");
    unsetenv("TABULO_PLANT_NAME");
    unsetenv("TABULO_PLANT_TARGET");
    unsetenv("ASAN_OPTIONS");
    EXPECT_FALSE(fs::is_symlink(path("NAME.NDX"))) << r.out << r.err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("NAME.NDX"))));
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("~TB00000002.NDX"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(path("notes.txt")), "my notes\n");
}

// A pack killed between its renames: every command that opens the table
// refuses it until repair has finished the renames, reading ones included.
TEST_F(CliJournal, EveryCommandRefusesATableWithAPendingJournal) {
    make_people(table(), 30);
    setenv("TABULO_KILL_AFTER_RENAMES", "1", 1);
    Running pack(tmp.dir(), {"pack", table(), "--index", "ID", "--index", "NAME"});
    pack.wait();
    unsetenv("TABULO_KILL_AFTER_RENAMES");
    ASSERT_EQ(pack.signal(), SIGKILL);
    ASSERT_TRUE(fs::exists(journal()));
    const std::vector<std::vector<std::string>> commands{
        {"find", table(), "ID", "P00002"},
        {"list", table()},
        {"export", table()},
        {"export", table(), "--sql"},
        {"info", table()},
        {"index", table(), "AMT", "AMOUNT"},
        {"reindex", table(), "ID"},
        {"update", table(), "--set", "NAME=x", "--record", "1"},
        {"import", table(), path("rows.csv")},
        {"pack", table()},
        {"create", table(), "A:C5", "--force"},
    };
    spit(path("rows.csv"), "ID,NAME\nX1,y\n");
    for (const auto& args : commands) {
        Outcome r = run(args);
        EXPECT_EQ(r.status, 1) << args[0] << ": " << r.out;
        EXPECT_NE(r.err.find("run 'tabulo repair " + table() + "' to finish it"), std::string::npos)
            << args[0] << ": " << r.err;
    }
    ok({"repair", table()});
    EXPECT_EQ(dbfread_records(table(), true), "");
    Outcome found = ok({"find", table(), "ID", "P00002"});
    EXPECT_NE(found.out.find("P00002"), std::string::npos) << found.out;
}

// A full disk while the journal is written: the sweep gives the pack one
// more page of room each time, and kills it after its first rename. Each
// run either stops with the old files and no journal, or leaves a journal
// that repair finishes to the packed files: never a journal that cannot be
// followed beside a mix of old and new files.
TEST_F(CliJournal, AJournalIsWholeOrAbsentOnAFullDisk) {
    if (!root()) GTEST_SKIP() << "a small tmpfs for a full disk needs root";
    SmallDisk disk(768);
    ASSERT_TRUE(disk.mounted());
    const std::string t = disk.path("PEOPLE.DBF");
    make_people(path("PEOPLE.DBF"), 40);
    const std::vector<std::string> names{"PEOPLE.DBF", "PEOPLE.DBT", "ID.NDX", "NAME.NDX"};
    std::string live = dbfread_records(table());
    auto pristine = files_of(tmp.dir());
    int refused_at_journal = 0, finished = 0;
    for (int pages = 0; pages < 64 && finished < 2; ++pages) {
        SCOPED_TRACE(std::to_string(pages) + " pages of room");
        for (const auto& e : fs::directory_iterator(disk.dir())) fs::remove(e.path());
        for (const auto& [name, bytes] : pristine) spit(disk.path(name), bytes);
        {
            // Fill the disk, then give back the pages of room wanted.
            std::ofstream fill(disk.path("fill"), std::ios::binary);
            std::string block(4096, 'x');
            while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
            }
        }
        uintmax_t filled = fs::file_size(disk.path("fill"));
        ASSERT_GT(filled, static_cast<uintmax_t>(pages) * 4096);
        fs::resize_file(disk.path("fill"), filled / 4096 * 4096 - static_cast<uintmax_t>(pages) * 4096);
        setenv("TABULO_KILL_AFTER_RENAMES", "1", 1);
        Running pack(disk.dir(), {"pack", t, "--index", "ID", "--index", "NAME"});
        Outcome r = pack.wait();
        unsetenv("TABULO_KILL_AFTER_RENAMES");
        if (pack.signal() == 0) {
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_FALSE(fs::exists(t + ".renames")) << r.err;
            EXPECT_EQ(scratch_files_in(disk.dir()), std::vector<std::string>{}) << r.err;
            for (const std::string& n : names) EXPECT_EQ(slurp(disk.path(n)), pristine[n]) << n;
            if (r.err.find(".renames: the journal of renames cannot be written: the disk is full; nothing was "
                           "replaced") != std::string::npos)
                ++refused_at_journal;
            continue;
        }
        ASSERT_EQ(pack.signal(), SIGKILL);
        ASSERT_TRUE(fs::exists(t + ".renames"));
        fs::remove(disk.path("fill"));
        Outcome repaired = ok({"repair", t});
        EXPECT_NE(repaired.out.find("finished an interrupted pack or repair"), std::string::npos) << repaired.out;
        EXPECT_EQ(dbfread_records(t), live);
        EXPECT_EQ(dbfread_records(t, true), "");
        ok({"check", t, "ID", "NAME"});
        ++finished;
    }
    EXPECT_GE(refused_at_journal, 1) << "no run had room for the new files and not for the journal";
    EXPECT_EQ(finished, 2);
}

// Table names as long as a directory takes, given in the table's directory
// (the library takes names of up to 255 characters): the journal's name is
// cut to fit, and pack and repair work and finish as for any name.
TEST_F(CliJournal, TheLongestTableNamesArePackedAndRepaired) {
    fs::path was = fs::current_path();
    fs::current_path(tmp.dir());
    auto here = [&](const std::vector<std::string>& args, int status) {
        Outcome r = Running(tmp.dir(), args, {}, "/dev/null", "", tmp.dir()).wait();
        EXPECT_EQ(r.status, status) << args[0] << ":\n" << r.out << r.err;
        return r;
    };
    for (size_t length : {247u, 251u, 255u}) {
        SCOPED_TRACE(std::to_string(length) + " characters");
        for (const auto& e : fs::directory_iterator(tmp.dir())) fs::remove(e.path());
        std::string t = std::string(length - 4, 'T') + ".DBF";
        make_people(t, 30);
        std::string live = dbfread_records(t);
        here({"pack", t, "--index", "ID"}, 0);
        EXPECT_EQ(dbfread_records(t), live);
        make_people(t, 30);
        setenv("TABULO_KILL_AFTER_RENAMES", "1", 1);
        Running pack(tmp.dir(), {"pack", t, "--index", "ID", "--index", "NAME"}, {}, "/dev/null", "", tmp.dir());
        pack.wait();
        unsetenv("TABULO_KILL_AFTER_RENAMES");
        ASSERT_EQ(pack.signal(), SIGKILL);
        std::vector<std::string> journals;
        for (const auto& e : fs::directory_iterator(tmp.dir()))
            if (e.path().extension() == ".renames") journals.push_back(e.path().filename().string());
        ASSERT_EQ(journals.size(), 1u);
        EXPECT_LE(journals[0].size(), 255u);
        EXPECT_EQ(journals[0].compare(0, 100, t, 0, 100), 0) << "the journal begins with the table's name";
        Outcome refused = here({"find", t, "ID", "P00002"}, 1);
        EXPECT_NE(refused.err.find(journals[0] + ": a pack or repair of the table was interrupted"), std::string::npos)
            << refused.err;
        here({"repair", t, "--no-backup"}, 0);
        EXPECT_EQ(dbfread_records(t, true), "");
        EXPECT_EQ(dbfread_records(t), live);
        EXPECT_EQ(scratch_files_in(tmp.dir()), std::vector<std::string>{});
    }
    fs::current_path(was);
}

// pack, repair, reindex and index run by root on a table of another
// account: the new files are that account's, with the old files' group and
// permission bits, so that the owner is not locked out of its own table.
TEST_F(CliJournal, NewFilesKeepTheOwnerAndGroupOfTheTable) {
    if (!root()) GTEST_SKIP() << "giving files to another account needs root";
    make_people(table(), 30);
    const std::vector<std::string> names{"PEOPLE.DBF", "PEOPLE.DBT", "ID.NDX", "NAME.NDX"};
    for (const std::string& n : names) {
        give(path(n), kNobody, kNobody);
        fs::permissions(path(n), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    const std::vector<std::vector<std::string>> commands{
        {"pack", table(), "--index", "ID", "--index", "NAME"},
        {"repair", table(), "--index", "ID"},
        {"reindex", table(), "NAME"},
        {"index", table(), "AMT", "AMOUNT"},
    };
    for (const auto& args : commands) {
        ok(args);
        for (const char* n : {"PEOPLE.DBF", "PEOPLE.DBT", "ID.NDX", "NAME.NDX", "AMT.NDX"}) {
            if (!fs::exists(path(n))) continue;
            Stat s = stat_of(path(n));
            EXPECT_EQ(s.uid, kNobody) << args[0] << ": " << n;
            EXPECT_EQ(s.gid, kNobody) << args[0] << ": " << n;
            EXPECT_EQ(s.mode & 07777, 0640u) << args[0] << ": " << n;
        }
    }
    EXPECT_EQ(stat_of(path("ID.NDX.bak")).uid, kNobody) << "repair's backup";
}

// Another account that may write the table's files but not give files to
// their owner: pack refuses before it replaces anything, since a journal of
// its own would not be followed for the table.
TEST_F(CliJournal, APackThatCannotKeepTheOwnerChangesNothing) {
    if (!root()) GTEST_SKIP() << "running as another account needs root";
    fs::permissions(tmp.dir(), fs::perms::all);
    make_people(table(), 30);
    for (const char* n : {"PEOPLE.DBF", "PEOPLE.DBT", "ID.NDX", "NAME.NDX"})
        fs::permissions(path(n), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    auto before = files_of(tmp.dir());
    // The tool as a copy the other account can run: the build may lie in a
    // directory only its owner can enter.
    TempDir bin;
    fs::permissions(bin.dir(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::copy_file(TABULO_CLI, bin.path("tabulo"));
    int status = 0;
    std::string out = tabulo::test::run("cd / && setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                                            bin.path("tabulo") + "' pack '" + table() + "' --index ID 2>&1",
                                        &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("the new file cannot be given the owner of " + table() + " (user 0)"), std::string::npos) << out;
    EXPECT_TRUE(files_of(tmp.dir()) == before) << "a file changed";
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_EQ(stat_of(table()).uid, 0u);
}

// create without --force refuses a memo file that is there, the table's own
// or the one it would share with a table of the same name up to the last
// dot; with --force it replaces it.
TEST_F(CliJournal, CreateRefusesAnExistingMemoFile) {
    const struct {
        const char* table;
        const char* memo;
    } cases[] = {{"T", "T.DBT"}, {"a.b.d", "a.b.DBT"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        spit(path(c.memo), "the memos of another table");
        Outcome r = run({"create", path(c.table), "ID:C5", "NOTE:M"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tabulo: " + path(c.memo) + ": the file exists already (--force replaces it)\n");
        EXPECT_EQ(slurp(path(c.memo)), "the memos of another table");
        EXPECT_FALSE(fs::exists(path(std::string(c.table) + (std::string(c.table) == "T" ? ".DBF" : ""))));
        ok({"create", path(c.table), "ID:C5", "NOTE:M", "--force"});
        EXPECT_NE(slurp(path(c.memo)), "the memos of another table");
    }
    // A table without memo fields leaves a memo file of that name alone.
    spit(path("U.DBT"), "kept");
    ok({"create", path("U"), "ID:C5"});
    EXPECT_EQ(slurp(path("U.DBT")), "kept");
}

// Symlinks at the names create makes: refused without --force, also one
// leading nowhere; replaced with --force, the files they lead to untouched.
// A directory under the name of a file that create --force would replace:
// refused before any journal is written, so that nothing is left for
// repair, and the directory stays as it was.
TEST_F(CliJournal, CreateRefusesToReplaceADirectory) {
    for (const char* name : {"NEW.DBF", "NEW.DBT", "IX.NDX"}) {
        SCOPED_TRACE(name);
        fs::remove_all(tmp.dir());
        fs::create_directory(tmp.dir());
        fs::create_directory(path(name));
        spit(path(name) + "/inside", "kept\n");
        Outcome r = run({"create", path("NEW"), "A:C5", "M:M", "--index", "IX:A", "--force"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(path(name) + ": it is a directory"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("NEW.DBF.renames")));
        EXPECT_EQ(slurp(path(name) + "/inside"), "kept\n");
        for (const auto& e : fs::directory_iterator(tmp.dir()))
            EXPECT_NE(e.path().filename().string().substr(0, 3), "~TB") << e.path();
    }
}

TEST_F(CliJournal, CreateReplacesSymlinksAndNeverWritesThroughThem) {
    fs::create_directory(path("elsewhere"));
    const std::vector<std::string> names{"T.DBF", "T.DBT", "K.NDX"};
    for (const std::string& n : names) {
        spit(path("elsewhere/" + n), "not to be written: " + n);
        fs::create_symlink(path("elsewhere/" + n), path(n));
    }
    fs::create_symlink(path("elsewhere/nothing"), path("D.DBF"));
    Outcome dangling = run({"create", path("D"), "ID:C5"});
    EXPECT_EQ(dangling.status, 1);
    EXPECT_NE(dangling.err.find("the file exists already"), std::string::npos) << dangling.err;
    EXPECT_FALSE(fs::exists(path("elsewhere/nothing")));
    ok({"create", path("T"), "ID:C5", "NOTE:M", "--index", "K:ID", "--force"});
    for (const std::string& n : names) {
        EXPECT_EQ(slurp(path("elsewhere/" + n)), "not to be written: " + n);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path(n)))) << n;
    }
    spit(path("rows.csv"), "ID,NOTE\nA1,first\n");
    ok({"import", path("T"), "--index", "K", path("rows.csv")});
    Outcome found = ok({"find", path("T"), "K", "A1"});
    EXPECT_NE(found.out.find("first"), std::string::npos) << found.out;
    ok({"check", path("T"), "K"});
}

// pack, repair and create --force killed before each change they make to a
// file in turn.
TEST_F(CliJournal, AKillBeforeAnyChangeLeavesTheOldFilesOrTheNew) {
    const std::vector<std::string> names{"PEOPLE.DBF", "PEOPLE.DBT", "ID.NDX", "NAME.NDX"};
    fs::create_directory(path("work"));
    make_people(table(), 24);
    auto start = table_files(tmp.dir(), names);
    const std::string t = path("work/PEOPLE.DBF");
    kill_before_each_change(path("work"), {"pack", t, "--index", "ID", "--index", "NAME"}, start, names);
    kill_before_each_change(path("work"), {"create", t, "ID:C6", "NOTE:M", "--index", "ID:ID", "--index", "NAME:ID", "--force"},
                            start, names);
    // A table cut short: repair counts its whole records and rebuilds ID.
    std::string& dbf = start["PEOPLE.DBF"];
    dbf.resize(dbf.size() - 100);
    kill_before_each_change(path("work"), {"repair", t, "--index", "ID", "--no-backup"}, start, names);
}

}  // namespace
}  // namespace tabulo::test
