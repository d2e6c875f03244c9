// import's values and its CSV reading at their edges: numbers rounded to a
// field's decimals on their digits as written (half away from zero, any
// length, exponents too), dates and logical words as each field stores
// them, and rows whose lines reach across the reader's blocks.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "../values/value_cases.h"
#include "cli_run.h"
#include "small_disk.h"

namespace tabulo::test {
namespace {

class CliImport : public CliTest {
protected:
    // The records of T.DBF, each without its deletion flag.
    std::vector<std::string> records() {
        auto b = read_file(path("T.DBF"));
        size_t header = load16(b, 8), length = load16(b, 10), count = load32(b, 4);
        std::vector<std::string> found;
        for (size_t i = 0; i < count && header + (i + 1) * length <= b.size(); ++i)
            found.emplace_back(reinterpret_cast<const char*>(&b[header + i * length + 1]), length - 1);
        return found;
    }
};

std::string quoted(const std::string& v) {
    std::string q = "\"";
    for (char c : v) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// The table of values every front end shares, imported a field type at a
// time: each value stored as the library's DBSETVALUE stores it, a longer
// text cut with a warning, a refused one reported and its row skipped.
TEST_F(CliImport, TheSharedTableOfValuesIsStoredAsTheLibrarySetsIt) {
    std::vector<ValueCase> cases = value_cases();
    ASSERT_FALSE(cases.empty());
    for (const std::string& type : case_types(cases)) {
        SCOPED_TRACE(type);
        std::string csv = "X\n";
        std::vector<const ValueCase*> kept;
        size_t refused = 0, cut = 0;
        for (const ValueCase& c : cases) {
            if (c.type != type) continue;
            csv += quoted(c.text) + "\n";
            if (c.refused.empty()) kept.push_back(&c);
            refused += !c.refused.empty();
            cut += c.cut;
        }
        // The shared texts are UTF-8: the table says so in its .cpg file.
        ok({"create", path("T"), "X:" + type, "--force", "--encoding", "UTF-8"});
        spit(path("in.csv"), csv);
        Outcome r = ok({"import", path("T"), path("in.csv")}, refused ? 1 : 0);
        size_t skipped = 0, warned = 0;
        for (size_t at = 0; (at = r.err.find("; row skipped", at)) != std::string::npos; ++at) ++skipped;
        for (size_t at = 0; (at = r.err.find(": cut to ", at)) != std::string::npos; ++at) ++warned;
        EXPECT_EQ(skipped, refused) << r.err;
        EXPECT_EQ(warned, cut) << r.err;
        std::vector<std::string> stored = records();
        ASSERT_EQ(stored.size(), kept.size()) << r.err;
        for (size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(stored[i], kept[i]->stored) << "value_cases.tsv line " << kept[i]->line << ": \"" << kept[i]->text << "\"";
    }
}

// Each value imported into a field X of the type: stored as it shows (the
// field's bytes), or refused with the words given.
TEST_F(CliImport, EachValueIsStoredAsItsFieldHoldsItOrRefusedInWords) {
    struct Case {
        const char* type;
        const char* value;
        const char* stored;   // the field's bytes; null when refused
        const char* refused;  // why, after "X: "
    } cases[] = {
        // Rounded to the decimals on the digits, a carry reaching the whole part.
        {"N5.2", "1.239", " 1.24", nullptr},
        {"N5.2", "-1.239", "-1.24", nullptr},
        {"N5.2", "0.1251", " 0.13", nullptr},
        {"N5.2", "9.996", "10.00", nullptr},
        {"N5.2", "99.996", nullptr, "99.996 does not fit N5.2"},
        // A half in the digits goes away from zero, trailing zeros or not,
        // whatever double lies nearest (0.145 and 2.675 lie below their texts).
        {"N5.2", "0.125", " 0.13", nullptr},
        {"N5.2", "0.1250", " 0.13", nullptr},
        {"N5.2", "0.375", " 0.38", nullptr},
        {"N5.2", "0.145", " 0.15", nullptr},
        {"N5.2", "2.675", " 2.68", nullptr},
        {"N5.2", "-2.675", "-2.68", nullptr},
        {"N3", "2.5", "  3", nullptr},
        {"N3", "3.5", "  4", nullptr},
        {"N3", "2.6", "  3", nullptr},
        {"N3", "999.5", nullptr, "999.5 does not fit N3"},
        // Signs, zeros and points as written; a minus counts in the width.
        {"N5.2", "-0.001", " 0.00", nullptr},
        {"N5.2", "+7", " 7.00", nullptr},
        {"N5.2", "007.50", " 7.50", nullptr},
        {"N5.2", ".5", " 0.50", nullptr},
        {"N5.2", "5.", " 5.00", nullptr},
        {"N5.2", " 3.25 ", " 3.25", nullptr},
        {"N1", "-0", "0", nullptr},
        {"N1", "-1", nullptr, "-1 does not fit N1"},
        {"N1", "9", "9", nullptr},
        // Every digit as written counts, beyond a double's too.
        {"N20.6", "1234567890.123456", "   1234567890.123456", nullptr},
        {"N20.2", "12345678901234567.505", "12345678901234567.51", nullptr},
        {"N20.6", "12345678901234.5", nullptr, "12345678901234.5 does not fit N20.6"},
        {"N20.6", "0.000000000000001", "            0.000000", nullptr},
        // Exponents shift the digits; hexadecimal is no number.
        {"N5.2", "1e1", "10.00", nullptr},
        {"N5.2", "1.005E+1", "10.05", nullptr},
        {"N5.2", "0x10", nullptr, "\"0x10\" is not a number"},
        {"N5.2", "1e2", nullptr, "1e2 does not fit N5.2"},
        {"N5.2", "1e-400", " 0.00", nullptr},
        {"N5.2", "1e", nullptr, "\"1e\" is not a number"},
        {"N5.2", "inf", nullptr, "\"inf\" is not a number"},
        {"N5.2", "1.2.3", nullptr, "\"1.2.3\" is not a number"},
        {"N5.2", "+", nullptr, "\"+\" is not a number"},
        {"N5.2", ".", nullptr, "\".\" is not a number"},
        {"N5.2", "1,5", nullptr, "\"1,5\" is not a number"},
        // Dates in their four forms, the calendar checked.
        {"D", "2024/02/29", "20240229", nullptr},
        {"D", "2024.02.29", "20240229", nullptr},
        {"D", " 20000229 ", "20000229", nullptr},
        {"D", "9999-12-31", "99991231", nullptr},
        {"D", "2024-02/29", nullptr, "\"2024-02/29\" is not a date (YYYY-MM-DD)"},
        {"D", "2024-2-29", nullptr, "\"2024-2-29\" is not a date (YYYY-MM-DD)"},
        {"D", "202402290", nullptr, "\"202402290\" is not a date (YYYY-MM-DD)"},
        {"D", "2024-00-10", nullptr, "\"2024-00-10\" is not a date: there is no month 00"},
        {"D", "2024-01-00", nullptr, "\"2024-01-00\" is not a date: month 01 of 2024 has 31 days"},
        {"D", "2100-02-29", nullptr, "\"2100-02-29\" is not a date: month 02 of 2100 has 28 days"},
        // Logical words in any case.
        {"L", "yEs", "T", nullptr},
        {"L", " .t. ", "T", nullptr},
        {"L", "False", "F", nullptr},
        {"L", "0", "F", nullptr},
        {"L", "?", "?", nullptr},
        {"L", "TT", nullptr, "\"TT\" is not a logical value (T, Y, F, N or ?)"},
        {"L", "ja", nullptr, "\"ja\" is not a logical value (T, Y, F, N or ?)"},
        // A memo may hold no end mark: the memo file would cut it there.
        {"M", "plain", "         1", nullptr},
        {"M", "abc\x1a" "def", nullptr, "the memo holds the byte 0x1A (at byte 4), which ends a memo in the memo file"},
        {"M", "\x1a", nullptr, "the memo holds the byte 0x1A (at byte 1), which ends a memo in the memo file"},
    };
    // One import a field type, its cases a line each in their order.
    std::vector<std::string> types;
    for (const Case& c : cases)
        if (std::find(types.begin(), types.end(), c.type) == types.end()) types.push_back(c.type);
    for (const std::string& type : types) {
        SCOPED_TRACE(type);
        std::string csv = "X\n", said;
        std::vector<const Case*> of_type;
        for (const Case& c : cases) {
            if (c.type != type) continue;
            of_type.push_back(&c);
            csv += quoted(c.value) + "\n";
            if (c.refused)
                said += "tabulo: " + path("in.csv") + ": line " + std::to_string(of_type.size() + 1) + ": X: " +
                        c.refused + "; row skipped\n";
        }
        ok({"create", path("T"), "X:" + type, "--force"});
        spit(path("in.csv"), csv);
        Outcome r = ok({"import", path("T"), path("in.csv")}, said.empty() ? 0 : 1);
        EXPECT_EQ(r.err, said);
        std::vector<std::string> stored = records();
        size_t next = 0;
        for (const Case* c : of_type) {
            if (!c->stored) continue;
            ASSERT_LT(next, stored.size()) << c->value;
            EXPECT_EQ(stored[next++], c->stored) << c->value;
        }
        EXPECT_EQ(next, stored.size());
    }
}

// Lines far longer than a read of the stream, and rows that begin and end
// on either side of the reads: every row arrives whole, and the lines
// messages name are the file's.
TEST_F(CliImport, RowsAcrossTheReadsKeepTheirLines) {
    ok({"create", path("T"), "A:C8", "N:N6", "NOTE:M"});
    const std::string long_note = std::string(300000, 'a') + "\n" + std::string(300000, 'b');  // two lines
    std::string csv = "A,N,NOTE\n";
    long line = 2;
    std::string said;
    for (int i = 0; i < 30000; ++i, ++line) {
        std::string note = i % 7 ? std::string(static_cast<size_t>(i % 50), 'n') : "";
        if (i == 12000) {
            csv += "long," + std::to_string(i) + "," + quoted(long_note) + "\n";
            ++line;  // its second line
            continue;
        }
        bool bad = i % 5000 == 4999;  // a number refused: its line is told
        csv += "r" + std::to_string(i) + "," + (bad ? "x" : std::to_string(i)) + "," + note + "\n";
        if (bad)
            said += "tabulo: " + path("in.csv") + ": line " + std::to_string(line) + ": N: \"x\" is not a number; row skipped\n";
    }
    // A quote left open: its row is told, the lines after it are rows again.
    csv += "open,1,\"" + std::string(400000, 'o') + "\n";
    said += "tabulo: " + path("in.csv") + ": line " + std::to_string(line) + ": a quoted field is not closed; row skipped\n";
    for (int i = 0; i < 3; ++i) csv += "after" + std::to_string(i) + "," + std::to_string(i) + ",\n";
    spit(path("in.csv"), csv);
    Outcome r = ok({"import", path("T"), path("in.csv")}, 1);
    EXPECT_EQ(r.err, said);
    EXPECT_EQ(r.out, "imported 29997 rows into " + path("T.DBF") + ", skipped 7\n");
    std::string exported = ok({"export", "--csv", "--fields", "A,NOTE", path("T")}).out;
    EXPECT_NE(exported.find("\nlong," + quoted(long_note) + "\n"), std::string::npos);
    EXPECT_NE(exported.find("\nr11999," + std::string(11999 % 50, 'n') + "\nlong,"), std::string::npos);
    EXPECT_TRUE(exported.ends_with("\nr29998," + std::string(29998 % 50, 'n') + "\nafter0,\nafter1,\nafter2,\n"));
    EXPECT_EQ(count_of(exported, "\n"), 29997 + 2);  // the header, and the long note's second line
}

// A CSV that cannot be read is no empty CSV: the import says why and
// stops, exit 1, with nothing stored.
TEST_F(CliImport, ACsvThatCannotBeReadIsTold) {
    ok({"create", path("T"), "A:C8"});
    std::filesystem::create_directory(path("dir.csv"));
    Outcome r = ok({"import", path("T"), path("dir.csv")}, 1);
    EXPECT_EQ(r.err, "tabulo: " + path("dir.csv") + ": line 1: the file cannot be read: " + std::strerror(EISDIR) + "\n");
    EXPECT_TRUE(records().empty());
}

// A disk that fills while rows gather in memory: the import stores as many
// rows as fit (not only whole gatherings), stops at the first that does not,
// says how many the table holds, and leaves its index in step with them.
TEST_F(CliImport, AFullDiskStoresTheRowsThatFitAndTellsTheirNumber) {
    const struct {
        const char* name;
        const char* second;  // the field beside ID
        std::string value;   // its value in every row
        const char* full;    // the file that fills
    } cases[] = {
        {"the table fills", "PAD:C200", std::string(200, 'p'), "T.DBF"},
        {"the memo file fills", "NOTE:M", std::string(600, 'm'), "T.DBT"},
    };
    constexpr rlim_t kLimit = 200 << 10;  // below what the rows gather before a write
    constexpr int kRows = 3000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ok({"create", path("T"), "ID:C6", c.second, "--index", "ID:ID:U", "--force"});
        std::string csv = "ID," + std::string(c.second, std::strchr(c.second, ':')) + "\n";
        for (int i = 0; i < kRows; ++i) csv += "I" + std::to_string(100000 + i).substr(1) + "," + c.value + "\n";
        spit(path("in.csv"), csv);
        Outcome r = run({"import", path("T"), path("in.csv"), "--index", "ID"}, Limits{kLimit, 0});
        EXPECT_EQ(r.status, 1);
        std::string table = path("T.DBF") + ": ";
        size_t told = r.err.rfind(table);
        ASSERT_NE(told, std::string::npos) << r.err;
        long stored = std::atol(r.err.c_str() + told + table.size());
        // The first row not stored is the one the failure names.
        EXPECT_EQ(r.err.find("tabulo: " + path(c.full) + ": line " + std::to_string(stored + 2) + ": "), 0u) << r.err;
        EXPECT_EQ(count_of(r.err, "\n"), 2) << r.err;
        EXPECT_EQ(r.out, "imported " + std::to_string(stored) + " rows into " + path("T.DBF") + ", then stopped\n");
        // As many as fit: one more row would have passed the limit.
        auto bytes_of = [&](const char* file) { return std::filesystem::file_size(path(file)); };
        size_t row_bytes = std::string(c.full) == "T.DBF" ? load16(read_file(path("T.DBF")), 10) : 1024;
        EXPECT_GT(bytes_of(c.full) + row_bytes, kLimit) << bytes_of(c.full);
        EXPECT_EQ(records().size(), static_cast<size_t>(stored));
        EXPECT_LT(stored, kRows);
        Outcome checked = run({"check", path("T"), "ID"});
        EXPECT_EQ(checked.status, 0) << checked.out;
        EXPECT_NE(checked.out.find("ID " + std::to_string(stored) + " entries"), std::string::npos) << checked.out;
    }
}

// A real full disk that the memo file and the table share, filling while
// rows gather: the failure names the first row not stored (not a later one
// whose memo found no room), and the table holds exactly the rows it says.
TEST_F(CliImport, ASharedFullDiskNamesTheFirstRowNotStored) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; run as root to test a full disk";
    SmallDisk disk(256);
    if (!disk.mounted()) GTEST_SKIP() << "this machine refuses to mount a tmpfs; no full-disk test";
    std::string csv = "ID,NOTE\n";
    for (int i = 0; i < 2000; ++i) csv += "I" + std::to_string(1000000 + i) + "," + std::string(400, 'z') + "\n";
    spit(path("in.csv"), csv);
    ok({"create", disk.path("T"), "ID:C8", "NOTE:M"});
    Outcome r = ok({"import", disk.path("T"), path("in.csv")}, 1);
    std::string said = disk.path("T.DBF") + ": ";
    size_t told = r.err.rfind(said);
    ASSERT_NE(told, std::string::npos) << r.err;
    long stored = std::atol(r.err.c_str() + told + said.size());
    ASSERT_GT(stored, 0) << r.err;
    EXPECT_NE(r.err.find(": line " + std::to_string(stored + 2) + ": "), std::string::npos) << r.err;
    std::string ids = ok({"export", "--csv", "--fields", "ID", disk.path("T")}).out;
    EXPECT_EQ(count_of(ids, "\n"), stored + 1);
    EXPECT_TRUE(ids.ends_with("I" + std::to_string(1000000 + stored - 1) + "\n")) << ids.substr(ids.size() - 40);
    ok({"check", disk.path("T")});
}

}  // namespace
}  // namespace tabulo::test
