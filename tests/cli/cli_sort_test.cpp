// list --sort and export --sort: records in the order of field values
// (numbers as numbers, dates as dates, texts by their bytes, blanks first,
// ties in record order), the same when the keys spill to sorted runs on
// disk, merged in one pass or in several, with no run file left behind.
#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "cli_jobs.h"
#include "support/real_files.h"

namespace tabulo::test {
namespace {

namespace fs = std::filesystem;

class CliSort : public CliTest {
protected:
    std::string table() { return path("PEOPLE.DBF"); }
    // The IDs of export --json's lines, in order.
    std::vector<std::string> ids(const std::vector<std::string>& args) {
        std::vector<std::string> all{"export", table(), "--json", "--fields", "ID"};
        all.insert(all.end(), args.begin(), args.end());
        Outcome r = ok(all);
        std::vector<std::string> out;
        for (size_t at = 0; (at = r.out.find("\"ID\":\"", at)) != std::string::npos; at += 6)
            out.push_back(r.out.substr(at + 6, 6));
        return out;
    }
};

std::string id(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "P%05d", i);
    return b;
}

// make_people's live records in an order of their values, ties by number.
std::vector<std::string> expected(int n, const std::function<std::tuple<int, double, std::string>(int)>& key) {
    std::vector<int> live;
    for (int i = 1; i <= n; ++i)
        if (i % 3) live.push_back(i);
    std::stable_sort(live.begin(), live.end(), [&](int a, int b) { return key(a) < key(b); });
    std::vector<std::string> out;
    for (int i : live) out.push_back(id(i));
    return out;
}

double amount(int i) { return (i % 2 ? -1 : 1) * i * 1.25; }
std::string born(int i) {
    if (i % 11 == 0) return "";
    char b[16];
    std::snprintf(b, sizeof b, "%04d%02d%02d", 1950 + i % 60, 1 + i % 12, 1 + i % 28);
    return b;
}
std::string name(int i) { return std::string("Name") + static_cast<char>('A' + i % 26) + std::to_string(i % 97); }

TEST_F(CliSort, RecordsComeInTheOrderOfTheirValues) {
    make_people(table(), 120);
    const struct {
        const char* sort;
        std::function<std::tuple<int, double, std::string>(int)> key;
    } cases[] = {
        {"AMOUNT", [](int i) { return std::make_tuple(1, amount(i), std::string()); }},
        {"BORN,NAME", [](int i) { return std::make_tuple(born(i).empty() ? 0 : 1, 0.0, born(i) + "|" + name(i)); }},
        {"ACTIVE,AMOUNT", [](int i) { return std::make_tuple(i % 4 ? 2 : 1, amount(i), std::string()); }},
        {"NAME", [](int i) { return std::make_tuple(1, 0.0, name(i)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sort);
        std::vector<std::string> want = expected(120, c.key);
        EXPECT_EQ(ids({"--sort", c.sort}), want);
        std::reverse(want.begin(), want.end());
        Outcome listed = ok({"list", table(), "--sort", c.sort, "--reverse", "--fields", "ID", "--csv"});
        std::string lines;
        for (const std::string& i : want) lines += i + "\n";
        EXPECT_EQ(listed.out, "ID\n" + lines);
    }
    std::vector<std::string> page = ids({"--sort", "AMOUNT", "--skip", "5", "--limit", "3"});
    std::vector<std::string> all = expected(120, cases[0].key);
    EXPECT_EQ(page, std::vector<std::string>(all.begin() + 5, all.begin() + 8));
}

// Beyond the memory bound the keys go to runs in the temporary directory:
// the order is the same, a note says so, and no run is left.
TEST_F(CliSort, KeysBeyondTheBoundSpillToRunsOnDisk) {
    ok({"create", table(), "ID:C6", "AMOUNT:N9.2"});
    std::string csv = "ID,AMOUNT\n";
    const int kRows = 20000;
    for (int i = 1; i <= kRows; ++i) csv += id(i) + "," + std::to_string((i * 7919) % 10007 - 5000) + ".5\n";
    spit(path("in.csv"), csv);
    ok({"import", table(), path("in.csv")});
    std::vector<std::string> in_memory = ids({"--sort", "AMOUNT"});
    ASSERT_EQ(in_memory.size(), static_cast<size_t>(kRows));
    fs::create_directory(path("tmp"));
    setenv("TMPDIR", path("tmp").c_str(), 1);
    for (const char* bound : {"65536", "1024"}) {  // a few runs, then some 330: a merge in two passes
        SCOPED_TRACE(bound);
        setenv("TABULO_SORT_MEMORY", bound, 1);
        Outcome r = ok({"export", table(), "--json", "--fields", "ID", "--sort", "AMOUNT"});
        std::vector<std::string> spilled;
        for (size_t at = 0; (at = r.out.find("\"ID\":\"", at)) != std::string::npos; at += 6)
            spilled.push_back(r.out.substr(at + 6, 6));
        EXPECT_EQ(spilled, in_memory);
        EXPECT_NE(r.err.find("runs on disk"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(path("tmp")));
    }
    unsetenv("TABULO_SORT_MEMORY");
    unsetenv("TMPDIR");
    // The order itself: by value, ties by record number.
    std::vector<int> order(kRows);
    std::iota(order.begin(), order.end(), 1);
    std::stable_sort(order.begin(), order.end(),
                     [](int a, int b) { return (a * 7919) % 10007 < (b * 7919) % 10007; });
    for (int k = 0; k < kRows; k += 997) EXPECT_EQ(in_memory[static_cast<size_t>(k)], id(order[static_cast<size_t>(k)]));
}

TEST_F(CliSort, WhatCannotBeSortedIsSaid) {
    make_people(table(), 10);
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"list", table(), "--sort", "NOTE"}, "tabulo: --sort: NOTE is a memo field; memo texts have no order here\n"},
        {{"list", table(), "--sort", "AMOUNT", "--order", "ID"},
         "tabulo: --sort orders by values: it goes with neither --order nor --from\n"},
        {{"export", table(), "--sort", "NOPE"}, nullptr},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.err, c.said ? c.said : "tabulo: " + table() + ": no field named \"NOPE\"; the fields are ID, NAME, "
                                                             "AMOUNT, BORN, ACTIVE, NOTE\n");
    }
}

// Tables of the versions the handles do not open sort by the reader's typed
// values: integers, currency, numbers, floats, dates and logicals by value,
// texts by their bytes, nulls first. The order is checked against the
// tool's own record-order values, sorted apart (sort_order.py).
TEST_F(CliSort, OtherVersionsSortByTheirTypedValues) {
    REQUIRE_REAL_FILES();
    const std::string real = fixtures_real();
    const struct {
        const char* table;
        const char* field;
        bool reverse;
    } cases[] = {
        {"dbase_31.dbf", "PRODUCTNAM", false},  // Visual FoxPro: C
        {"dbase_31.dbf", "UNITPRICE", false},   // Y, currency
        {"dbase_31.dbf", "UNITPRICE", true},
        {"dbase_31.dbf", "SUPPLIERID", true},   // I, with ties
        {"dbase_31.dbf", "DISCONTINU", false},  // L
        {"dbase_30.dbf", "CATDATE", false},     // D, with blank dates
        {"dbase_30.dbf", "ACQVALUE", false},    // N, with nulls
        {"dbase_f5.dbf", "DATN", false},        // FoxPro 2
        {"dbase_f5.dbf", "NOM", true},
        {"dbase_8b.dbf", "FLOAT", false},       // dBASE IV: F
        {"dbase_8b.dbf", "DATE", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.field + (c.reverse ? " reversed" : ""));
        const std::string table = real + "/" + c.table;
        std::vector<std::string> args{"list", table, "--json", "--encoding", "latin1", "--fields", c.field};
        spit(path("rows.jsonl"), ok(args).out);
        int status = 0;
        std::string want = ::tabulo::test::run("/usr/bin/python3 " TABULO_CLI_TESTS "/sort_order.py '" + path("rows.jsonl") +
                                                   "' " + c.field + (c.reverse ? " 1" : " 0") + " 2>&1",
                                               &status);
        ASSERT_EQ(status, 0) << want;
        args.insert(args.end(), {"--sort", c.field});
        if (c.reverse) args.push_back("--reverse");
        std::string got;
        std::string out = ok(args).out;
        for (size_t at = 0; (at = out.find("{\"_record\":", at)) != std::string::npos; at += 11)
            got += std::to_string(std::atol(out.c_str() + at + 11)) + "\n";
        EXPECT_GT(std::count(got.begin(), got.end(), '\n'), 1);
        EXPECT_EQ(got, want);
    }
    // A memo field has no order here either.
    Outcome r = run({"list", real + "/dbase_30.dbf", "--sort", "CLASSES"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tabulo: --sort: CLASSES is a memo field; memo texts have no order here\n");
}

}  // namespace
}  // namespace tabulo::test
