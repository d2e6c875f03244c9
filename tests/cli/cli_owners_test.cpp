// The indexes the write commands keep in step: a table's own in a folder
// of several tables whose fields overlap, every one of them by default,
// narrowed by --index or none with --no-indexes; another table's index is
// never opened, rebuilt or named in advice, and a stale one stops writes
// until reindex rebuilds it.
#include "cli_run.h"

namespace tabulo::test {
namespace {

class CliOwners : public CliTest {
protected:
    // CUST (NAME, CITY) with CNAME by NAME and CCITY by CITY; NAMES (NAME)
    // with the unique NAMESNM by NAME; CUST2 (NAME) with no index.
    void SetUp() override {
        ok({"create", path("CUST"), "NAME:C10", "CITY:C10", "--index", "CNAME:NAME", "--index", "CCITY:CITY"});
        spit(path("cust.csv"), "NAME,CITY\nada,rome\nbob,oslo\ncyd,lima\n");
        ok({"import", path("CUST"), path("cust.csv")});
        ok({"create", path("NAMES"), "NAME:C10", "--index", "NAMESNM:NAME:U"});
        spit(path("names.csv"), "NAME\nzed\nyan\n");
        ok({"import", path("NAMES"), path("names.csv")});
        ok({"create", path("CUST2"), "NAME:C10"});
        spit(path("cust2.csv"), "NAME\nkim\nlee\nmax\nned\n");
    }
    std::string file(const char* name) { return path(name); }
    int check(const char* table, std::initializer_list<const char*> tags) {
        std::vector<std::string> args{"check", path(table)};
        args.insert(args.end(), tags.begin(), tags.end());
        return run(args).status;
    }
};

// The user's case: writes to CUST2 name none of the others' indexes, and
// reindex refuses to rebuild NAMES' index from CUST2.
TEST_F(CliOwners, AnotherTablesIndexIsNeverWrittenRebuiltOrNamed) {
    Outcome r = ok({"import", path("CUST2"), path("cust2.csv")});
    EXPECT_EQ(r.err, "");
    r = ok({"update", path("CUST2"), "--record", "1", "--set", "NAME=zed"});
    EXPECT_EQ(r.err, "");
    const auto names_index = read_file(path("NAMESNM.NDX")), cust_index = read_file(path("CNAME.NDX"));
    r = ok({"reindex", path("CUST2"), "NAMESNM"}, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(path("NAMESNM.NDX") + ": the index is not " + path("CUST2.DBF") + "'s ("), std::string::npos)
        << r.err;
    EXPECT_EQ(ok({"reindex", path("CUST2")}, 1).err,
              "tabulo: " + path("CUST2.DBF") + ": no index beside the table is its own: nothing was rebuilt\n");
    r = ok({"pack", path("CUST2")});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(path("NAMESNM.NDX")), names_index);
    EXPECT_EQ(read_file(path("CNAME.NDX")), cust_index);
    EXPECT_EQ(check("NAMES", {"NAMESNM"}), 0);
    EXPECT_EQ(check("CUST", {"CNAME", "CCITY"}), 0);
    // Named with --index, another table's index is refused before anything is written.
    const auto before = read_file(path("CUST2.DBF"));
    r = ok({"import", path("CUST2"), path("cust2.csv"), "--index", "NAMESNM"}, 1);
    EXPECT_NE(r.err.find("the index is not " + path("CUST2.DBF") + "'s"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(path("CUST2.DBF")), before);
}

// Each write command, with no --index, keeps every index of the table in
// step, and the unique one refuses a key it holds.
TEST_F(CliOwners, EveryWriteKeepsAllTheTablesIndexesByDefault) {
    const struct {
        std::vector<std::string> args;
        int status;
    } writes[] = {
        {{"update", "CUST", "--where", "NAME=ada", "--set", "NAME=abe", "--set", "CITY=bern"}, 0},
        {{"delete", "CUST", "--record", "2"}, 0},
        {{"undelete", "CUST", "--all"}, 0},
        {{"import", "CUST", "cust.csv"}, 0},
        {{"delete", "CUST", "--record", "1"}, 0},
        {{"pack", "CUST"}, 0},
    };
    for (const auto& w : writes) {
        std::vector<std::string> args = w.args;
        SCOPED_TRACE(args[0]);
        args[1] = path(args[1]);
        if (args[0] == "import") args[2] = path(args[2]);
        Outcome r = ok(args, w.status);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(check("CUST", {"CNAME", "CCITY"}), 0);
    }
    EXPECT_NE(ok({"pack", path("CUST")}).out.find("; rebuilt CCITY, CNAME"), std::string::npos);

    spit(path("dup.csv"), "NAME\nyan\nxia\n");
    Outcome r = ok({"import", path("NAMES"), path("dup.csv")}, 1);
    EXPECT_NE(r.err.find("the unique index NAMESNM already holds the key \"yan\""), std::string::npos) << r.err;
    EXPECT_EQ(ok({"update", path("NAMES"), "--record", "1", "--set", "NAME=yan"}, 1).status, 1);
    EXPECT_EQ(check("NAMES", {"NAMESNM"}), 0);
}

// A write that leaves indexes behind names them; the next write is refused
// until reindex (by default: every index of the table) rebuilds them.
TEST_F(CliOwners, IndexesLeftBehindStopTheNextWriteUntilRebuilt) {
    Outcome r = ok({"import", path("CUST"), path("cust.csv"), "--index", "CCITY"});
    EXPECT_EQ(r.err, "tabulo: warning: " + path("CUST.DBF") +
                         ": the index CNAME is beside the table but was not named with --index: it no longer "
                         "matches the table (run 'tabulo reindex " + path("CUST.DBF") + " CNAME')\n");
    r = ok({"update", path("CUST"), "--record", "1", "--set", "CITY=bern", "--no-indexes"});
    EXPECT_EQ(r.err, "tabulo: warning: " + path("CUST.DBF") +
                         ": written with no index (--no-indexes): its index CCITY no longer matches the table "
                         "(run 'tabulo reindex " + path("CUST.DBF") + " CCITY')\n");
    const auto before = read_file(path("CUST.DBF"));
    for (const char* command : {"update", "delete"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{command, path("CUST"), "--record", "2"};
        if (std::string(command) == "update") args.insert(args.end(), {"--set", "CITY=kiev"});
        r = ok(args, 1);
        EXPECT_EQ(r.err, "tabulo: " + path("CUST.DBF") +
                             ": the indexes CCITY, CNAME belong to the table but no longer match it; nothing was "
                             "changed: rebuild them first with 'tabulo reindex " + path("CUST.DBF") + " CCITY CNAME'\n");
    }
    EXPECT_EQ(read_file(path("CUST.DBF")), before);
    r = ok({"reindex", path("CUST")});
    EXPECT_NE(r.out.find("rebuilt " + path("CCITY.NDX")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rebuilt " + path("CNAME.NDX")), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("NAMESNM"), std::string::npos) << r.out;
    EXPECT_EQ(check("CUST", {"CNAME", "CCITY"}), 0);
    EXPECT_EQ(ok({"update", path("CUST"), "--record", "2", "--set", "CITY=kiev"}).err, "");
    // A pack with no index renumbers the records under every index of the table.
    ok({"delete", path("CUST"), "--record", "1"});
    r = ok({"pack", path("CUST"), "--no-indexes"});
    EXPECT_EQ(r.err, "tabulo: warning: " + path("CUST.DBF") +
                         ": written with no index (--no-indexes): its indexes CCITY, CNAME no longer match the table "
                         "(run 'tabulo reindex " + path("CUST.DBF") + " CCITY CNAME')\n");
    // Renumbered, their entries no longer name the records of their keys, but
    // the keys are still the table's: they are still its own, out of step.
    r = ok({"update", path("CUST"), "--record", "1", "--set", "CITY=rome"}, 1);
    EXPECT_NE(r.err.find("rebuild it with 'tabulo reindex " + path("CUST.DBF")), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("cannot tell"), std::string::npos) << r.err;
    r = ok({"reindex", path("CUST")});
    EXPECT_NE(r.out.find("rebuilt " + path("CNAME.NDX")), std::string::npos) << r.out;
    EXPECT_EQ(check("CUST", {"CNAME", "CCITY"}), 0);
}

// An index two tables could own whose entries fit neither: named as
// undecided by every write, and never written or rebuilt.
TEST_F(CliOwners, AnUndecidedIndexIsNamedAndLeftAlone) {
    ok({"import", path("CUST2"), path("cust2.csv")});  // GONE alone has no records
    ok({"create", path("GONE"), "NAME:C10", "--index", "GONENM:NAME"});
    spit(path("gone.csv"), "NAME\nqua\nrex\nsal\ntim\numa\n");
    ok({"import", path("GONE"), path("gone.csv")});
    std::filesystem::remove(path("GONE.DBF"));
    const auto index = read_file(path("GONENM.NDX"));
    Outcome r = ok({"import", path("CUST2"), path("cust2.csv")});
    EXPECT_NE(r.err.find("tabulo: warning: " + path("GONENM.NDX") + ": cannot tell whether this index is " +
                         path("CUST2.DBF") + "'s ("),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("): it is neither written nor rebuilt\n"), std::string::npos) << r.err;
    EXPECT_EQ(ok({"reindex", path("CUST2"), "GONENM"}, 1).out, "");
    EXPECT_EQ(read_file(path("GONENM.NDX")), index);
}

// An index reached under a second name beside the table (a symbolic or a
// hard link to it): writes keep the file in step once, under its own name,
// and say why the other name is left alone, instead of refusing the write.
TEST_F(CliOwners, AnIndexUnderTwoNamesIsKeptOnce) {
    namespace fs = std::filesystem;
    fs::create_symlink("CNAME.NDX", path("ALIAS.NDX"));
    fs::create_hard_link(path("CCITY.NDX"), path("BCITY.NDX"));
    Outcome r = ok({"import", path("CUST"), path("cust.csv")});
    for (const char* alias : {"ALIAS.NDX", "CCITY.NDX"})
        EXPECT_NE(r.err.find("tabulo: warning: " + path(alias) + ": cannot tell whether this index is " +
                             path("CUST.DBF") + "'s (it is the file "),
                  std::string::npos)
            << r.err;
    EXPECT_NE(r.err.find("(it is the file CNAME.NDX, judged under that name)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(it is the file BCITY.NDX"), std::string::npos) << r.err;  // the first of two alike
    EXPECT_EQ(check("CUST", {"CNAME", "CCITY"}), 0);
    EXPECT_NE(run({"count", path("CUST")}).out.find(": 6 records"), std::string::npos);
}

// A symbolic link beside the table to an index elsewhere (planted in a
// shared folder, to a copy of the table's index kept in another folder):
// writes never go through it, and say so.
TEST_F(CliOwners, AnIndexLinkedFromElsewhereIsNeverWrittenThrough) {
    namespace fs = std::filesystem;
    fs::create_directory(path("backup"));
    fs::copy_file(path("CNAME.NDX"), path("backup/CNAME.NDX"));
    fs::create_symlink(path("backup/CNAME.NDX"), path("PLANTED.NDX"));
    const auto kept = read_file(path("backup/CNAME.NDX"));
    Outcome r = ok({"import", path("CUST"), path("cust.csv")});
    EXPECT_NE(r.err.find("tabulo: warning: " + path("PLANTED.NDX") + ": cannot tell whether this index is " +
                         path("CUST.DBF") + "'s (it is a symbolic link to " + path("backup/CNAME.NDX") +
                         ", and writes never go through one)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(path("backup/CNAME.NDX")), kept);
    EXPECT_EQ(check("CUST", {"CNAME", "CCITY"}), 0);
}

// A copy of an index beside it under a name that differs only in case (as
// a planted file may be): no tag can open the copy, so it is named and left
// alone, and writes keep the index itself in step instead of failing.
TEST_F(CliOwners, AnIndexNamedOnlyInCaseApartIsLeftAlone) {
    std::filesystem::copy_file(path("CNAME.NDX"), path("cname.ndx"));
    const auto copy = read_file(path("cname.ndx"));
    Outcome r = ok({"import", path("CUST"), path("cust.csv")});
    EXPECT_NE(r.err.find("tabulo: warning: " + path("cname.ndx") + ": cannot tell whether this index is " +
                         path("CUST.DBF") + "'s (its name differs only in case from CNAME.NDX"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(check("CUST", {"CNAME", "CCITY"}), 0);
    EXPECT_EQ(read_file(path("cname.ndx")), copy);
}

// A copy of an index under a name longer than a tag (as another program may
// name one): no tag opens it, so it is named and left alone, and writes go on.
TEST_F(CliOwners, AnIndexNamedLongerThanATagIsLeftAlone) {
    std::filesystem::copy_file(path("CNAME.NDX"), path("CUSTBYNAME.NDX"));
    const auto copy = read_file(path("CUSTBYNAME.NDX"));
    Outcome r = ok({"import", path("CUST"), path("cust.csv")});
    EXPECT_NE(r.err.find("tabulo: warning: " + path("CUSTBYNAME.NDX") + ": cannot tell whether this index is " +
                         path("CUST.DBF") + "'s (its name is longer than a tag's 8 characters, so no tag opens it)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(check("CUST", {"CNAME", "CCITY"}), 0);
    EXPECT_EQ(read_file(path("CUSTBYNAME.NDX")), copy);
}

// More indexes of the table than a table opens with: a write names them and
// asks for the ones to keep; --index then narrows the set.
TEST_F(CliOwners, MoreIndexesThanAnOpenHoldsAreNamed) {
    for (int i = 1; i <= 7; ++i) ok({"index", path("CUST"), "CX" + std::to_string(i), "CITY"});
    const auto before = read_file(path("CUST.DBF"));
    Outcome r = ok({"import", path("CUST"), path("cust.csv")}, 1);
    EXPECT_NE(r.err.find(path("CUST.DBF") + ": 9 indexes belong to the table (CCITY, CNAME, CX1"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("name those to keep in step with --index"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(path("CUST.DBF")), before);
    r = ok({"import", path("CUST"), path("cust.csv"), "--index", "CNAME", "--index", "CCITY"});
    EXPECT_NE(r.err.find("the indexes CX1, CX2, CX3, CX4, CX5, CX6, CX7 are beside the table"), std::string::npos)
        << r.err;
    EXPECT_EQ(check("CUST", {"CNAME", "CCITY"}), 0);
}

}  // namespace
}  // namespace tabulo::test
