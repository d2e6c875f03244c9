// Commands that write, when writing goes wrong: a disk that fills (a file
// size limit stands in for it) stops an import with what was stored and
// what to rebuild, and takes back a create's files.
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
                         ": a read or write of a file failed (-24) (the disk may be full); the files it had made are "
                         "removed\n");
    for (const char* f : {"T.DBF", "T.DBT", "A.NDX"}) EXPECT_FALSE(std::filesystem::exists(path(f))) << f;
    ok(args);  // the second try, with room, is not refused
}

}  // namespace
}  // namespace tabulo::test
