// demo: makes a small sample database from the CSV shipped with the tool
// (a table with C, N, D, L and M fields, a unique index and a compound one)
// and shows it, running each step as the command a user would type.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "commands.h"
#include "report.h"

namespace tabulo::cli {
namespace {

namespace fs = std::filesystem;

void show(const std::vector<std::string>& args) {
    std::string line = "$ tabulo";
    for (const std::string& a : args)
        line += " " + (a.find_first_of(" \"'") == std::string::npos ? a : "'" + a + "'");
    std::printf("\n%s\n", line.c_str());
    std::fflush(stdout);
}

// Remembers the worst exit status of the steps.
struct Steps {
    int status = kExitOk;
    void run(int rc) {
        std::fflush(stdout);
        if (rc > status) status = rc;
    }
};

}  // namespace

int cmd_demo(const DemoOptions& o) {
    fs::create_directories(o.dir);
    std::string csv = (fs::path(o.dir) / "people.csv").string();
    std::ofstream(csv, std::ios::binary) << kDemoCsv;
    std::string table = (fs::path(o.dir) / "PEOPLE.DBF").string();
    const std::string cp = "CP850";
    Steps steps;

    CreateOptions c{table,
                    {"ID:C4", "LAST:C12", "FIRST:C10", "BORN:D", "SALARY:N9.2", "ACTIVE:L", "NOTES:M"},
                    {"ID:ID:U", "NAME:LAST+FIRST"},
                    true,
                    ""};
    show({"create", table, "ID:C4", "LAST:C12", "FIRST:C10", "BORN:D", "SALARY:N9.2", "ACTIVE:L", "NOTES:M",
          "--index", "ID:ID:U", "--index", "NAME:LAST+FIRST", "--force"});
    steps.run(cmd_create(c));

    // The CSV repeats P003: the unique index refuses the second row.
    show({"import", table, csv, "--index", "ID", "--index", "NAME", "--encoding", cp});
    int imported = cmd_import(ImportOptions{table, csv, {"ID", "NAME"}, cp});
    steps.run(imported == kExitProblem ? kExitOk : imported);

    ListOptions by_id;
    by_id.table = table;
    by_id.order = "ID";
    by_id.encoding = cp;
    show({"list", table, "--order", "ID", "--encoding", cp});
    steps.run(cmd_list(by_id));

    ListOptions by_name = by_id;
    by_name.order = "NAME";
    by_name.fields = "LAST,FIRST,ID,BORN,SALARY";
    show({"list", table, "--order", "NAME", "--fields", by_name.fields, "--encoding", cp});
    steps.run(cmd_list(by_name));

    show({"find", table, "ID", "P007", "--encoding", cp});
    steps.run(cmd_find(FindOptions{table, "ID", {"P007"}, "", Format::table, cp}));
    // Part of a compound key: every record whose key begins with it.
    show({"find", table, "NAME", "Smith", "--fields", "LAST,FIRST,ID", "--encoding", cp});
    steps.run(cmd_find(FindOptions{table, "NAME", {"Smith"}, "LAST,FIRST,ID", Format::table, cp}));

    show({"check", table, "ID", "NAME"});
    steps.run(cmd_check(CheckOptions{table, {"ID", "NAME"}}));
    return steps.status;
}

}  // namespace tabulo::cli
