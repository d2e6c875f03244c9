// The tool on damaged files: walks through an index that end before the
// index's end fail naming the file at fault after printing what they got,
// the header's count is compared with the file's length by every reading
// command, and check stays within the file's real size whatever the header
// claims.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_run.h"
#include "real_files.h"

namespace tabulo::test {
namespace {

constexpr int kRows = 300;  // a tree of two levels for the ID index

class CliDamage : public CliTest {
protected:
    std::string table() { return path("T"); }
    void SetUp() override { make(); }
    void make() {
        for (const auto& f : std::filesystem::directory_iterator(tmp.dir())) std::filesystem::remove_all(f.path());
        ok({"create", table(), "ID:C5", "NAME:C10", "NOTE:M", "--index", "ID:ID:U", "--index", "NAME:NAME"});
        std::string csv = "ID,NAME,NOTE\n";
        for (int i = 0; i < kRows; ++i) {
            char row[64];
            std::snprintf(row, sizeof row, "I%04d,N%04d,%s\n", i, (i * 37) % kRows, i % 3 ? "" : "memo");
            csv += row;
        }
        spit(path("in.csv"), csv);
        ok({"import", table(), path("in.csv"), "--index", "ID", "--index", "NAME"});
    }
};

// Where record n of a table's bytes begins.
size_t record_at(const std::vector<uint8_t>& b, size_t n) { return load16(b, 8) + load16(b, 10) * (n - 1); }
void cut(const std::string& file, size_t size) { std::filesystem::resize_file(file, size); }
void set_count(const std::string& dir, uint32_t n) {
    auto b = read_file(dir + "/T.DBF");
    store32(b, 4, n);
    write_file(dir + "/T.DBF", b);
}

// One kind of damage, a command over it, and what must come out.
struct Walk {
    const char* name;
    void (*damage)(const std::string& dir);
    std::vector<std::string> args;  // after the table
    const char* file_at_fault;      // named by the error
    const char* said;               // in the error
    int rows;                       // data lines printed before it, -1 unchecked
};

TEST_F(CliDamage, AWalkThatEndsBeforeTheIndexsEndFailsNamingTheFileAtFault) {
    auto cut_table = [](const std::string& dir) {
        cut(dir + "/T.DBF", record_at(read_file(dir + "/T.DBF"), 101) + 7);  // 100 whole records and a piece
    };
    auto cut_index = [](const std::string& dir) { cut(dir + "/ID.NDX", 1024); };
    auto foreign_record = [](const std::string& dir) {
        auto b = read_file(dir + "/ID.NDX");
        size_t leaf = load32(b, load32(b, 0) * 512 + 4) * 512;  // the first leaf
        store32(b, leaf + 4 + 3 * load16(b, 18) + 4, 999);       // its entry 3 names record 999
        write_file(dir + "/ID.NDX", b);
    };
    const Walk cases[] = {
        {"list by an index over a table cut short", cut_table, {"list", "--order", "ID", "--csv", "--fields", "ID"},
         "T.DBF", "record 101: it lies past the end of the file, which holds 100 whole records", 100},
        {"export by an index over a table cut short", cut_table, {"export", "--order", "ID"}, "T.DBF",
         "record 101: it lies past the end", 100},
        {"find beyond the cut", cut_table, {"find", "ID", "I0200", "--csv"}, "T.DBF", "record 201: it lies past", 0},
        {"list in record order over a table cut short", cut_table, {"list", "--csv", "--fields", "ID"}, "T.DBF",
         "record 101: it lies past the end", 100},
        {"list by an index cut short", cut_index, {"list", "--order", "ID", "--csv"}, "ID.NDX",
         "the walk through the index stopped after", -1},
        {"find in an index cut short", cut_index, {"find", "ID", "I0005", "--csv"}, "ID.NDX",
         "the walk through the index stopped after 0 entries", 0},
        {"an entry naming a record the table lacks", foreign_record, {"list", "--order", "ID", "--csv"}, "ID.NDX",
         "entry 4 of the walk names record 999, but the table counts 300", 3},
    };
    for (const Walk& w : cases) {
        SCOPED_TRACE(w.name);
        make();
        w.damage(tmp.dir());
        std::vector<std::string> args{w.args[0], table()};
        args.insert(args.end(), w.args.begin() + 1, w.args.end());
        Outcome r = ok(args, 1);
        std::string error = "tabulo: " + path(w.file_at_fault) + ": " + w.said;
        EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("no key equal"), std::string::npos) << r.out;
        if (w.rows >= 0) {
            EXPECT_EQ(count_of(r.out, "\n"), w.rows + (w.rows ? 1 : 0)) << r.out;  // and a header line
        }
    }
}

// A build reads the table to its end: over a table cut short it would give
// an index without the records past the cut, so it fails and keeps the old.
TEST_F(CliDamage, NoIndexIsBuiltOverATableCutShort) {
    cut(path("T.DBF"), record_at(read_file(path("T.DBF")), 101));
    const auto before = read_file(path("NAME.NDX"));
    Outcome r = ok({"index", table(), "K2", "NAME"}, 1);
    EXPECT_NE(r.err.find("tabulo: " + path("K2.NDX") +
                         ": a record lies past the end of the table's file, which holds 100 whole records of the 300 "
                         "its header counts (the table is cut short); the index was not built"),
              std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(path("K2.NDX")));
    ok({"reindex", table(), "NAME"}, 1);
    EXPECT_EQ(read_file(path("NAME.NDX")), before);
}

// A header counting 2^31 - 1 records in a file of 300: a walk through an
// index costs what the file holds, so that it runs within a heap of 64 MiB
// (checked where no sanitizer's shadow memory counts against the heap).
TEST_F(CliDamage, AWalkCostsTheFileNotTheHeadersCount) {
    set_count(tmp.dir(), 0x7FFFFFFF);
    Limits small;
    small.data_bytes = 64 << 20;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", table(), "--order", "ID", "--csv", "--fields", "ID"},
          std::vector<std::string>{"find", table(), "ID", "I0299"}}) {
        SCOPED_TRACE(args[0]);
        Outcome r = run(args, small);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("I0299"), std::string::npos) << r.err;
    }
    EXPECT_EQ(count_of(run({"list", table(), "--order", "ID", "--csv", "--fields", "ID"}, small).out, "\n"), kRows + 1);
}

// A FIFO planted under the table's name or an index's is refused at once
// and in words, by reading and writing commands alike (the test holds the
// FIFO's other end, so that a command that took it would wait in its reads).
TEST_F(CliDamage, AFifoUnderAFilesNameIsNoFileToOpen) {
    for (const char* name : {"T.DBF", "ID.NDX"}) {
        SCOPED_TRACE(name);
        make();
        std::filesystem::remove(path(name));
        ASSERT_EQ(::mkfifo(path(name).c_str(), 0600), 0);
        int writer = ::open(path(name).c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"list", table(), "--order", "ID"}, std::vector<std::string>{"find", table(), "ID", "I0001"},
              std::vector<std::string>{"delete", table(), "--record", "1", "--index", "ID"}}) {
            SCOPED_TRACE(args[0]);
            Outcome r = run(args);
            EXPECT_NE(r.status, 0);
            EXPECT_NE(r.err.find(path(name)), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("no regular file"), std::string::npos) << r.err;
        }
        ::close(writer);
    }
}

TEST_F(CliDamage, EveryReadingCommandWarnsOnceWhenTheCountDisagreesWithTheLength) {
    const struct {
        const char* name;
        void (*damage)(const std::string& dir);
        std::string said;
    } cases[] = {
        {"records missing", [](const std::string& dir) { set_count(dir, kRows + 5); },
         "the header counts 305 records, the file holds 300 whole records: 5 are missing (the file is cut short)"},
        {"whole records past the count", [](const std::string& dir) { set_count(dir, kRows - 2); },
         "the file holds 2 whole records past the 298 the header counts (not part of the table"},
        {"whole records past the count of a table left open",
         [](const std::string& dir) {
             set_count(dir, kRows - 2);
             auto b = read_file(dir + "/T.DBF");
             b[30] = 0x01;
             write_file(dir + "/T.DBF", b);
         },
         "the file holds 2 whole records past the 298 the header counts: the table was not closed after a change, "
         "and they are not part of it"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"info"}, {"list", "--limit", "1"}, {"export"}, {"find", "ID", "I0001"}, {"list", "--order", "NAME", "--limit", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        c.damage(tmp.dir());
        for (const auto& cmd : commands) {
            SCOPED_TRACE(cmd[0]);
            std::vector<std::string> args{cmd[0], table()};
            args.insert(args.end(), cmd.begin() + 1, cmd.end());
            Outcome r = run(args);
            EXPECT_EQ(count_of(r.err, "tabulo: warning: " + path("T.DBF") + ": " + c.said), 1) << r.err;
            EXPECT_EQ(count_of(r.err, "warning"), 1) << r.err;
        }
        Outcome checked = run({"check", table()});
        EXPECT_NE(checked.out.find(c.said), std::string::npos) << checked.out;
    }
}

// Headers that claim what the file cannot hold: check reports the claim as
// the problem, reads no more than the file holds, and prints only its own
// words. The heap limit turns an allocation after the header's claims into
// a failure that would show.
TEST_F(CliTest, CheckReportsAHostileHeaderInItsOwnWords) {
    REQUIRE_REAL_FILES();
    const std::string real = std::string(fixtures_real()) + "/dbase_03.dbf";
    const struct {
        const char* name;
        size_t offset;
        int bytes;
        uint32_t value;
        const char* said;
    } cases[] = {
        {"a count of 2^31", 4, 4, 0x80000000u, "the header's record count -2147483648 is no count of records"},
        {"a count of -1", 4, 4, 0xFFFFFFFFu, "the header's record count -1 is no count of records"},
        {"a count of 2^31 - 1", 4, 4, 0x7FFFFFFFu, "the header counts 2147483647 records, the file holds 14 whole records"},
        {"a record length of 65535", 10, 2, 0xFFFF, "the record length 65535 in the header is no length a record can have"},
        {"a record length of 0", 10, 2, 0, "the record length 0 in the header is no length a record can have"},
        {"a header length of 65535", 8, 2, 0xFFFF,
         "the header length 65535 disagrees with the field list, which takes 1025 bytes, and reaches past the end of "
         "the file"},
        {"a header length past the file", 8, 2, 30000,
         "the header length 30000 disagrees with the field list, which takes 1025 bytes, and reaches past the end of "
         "the file (9286 bytes)"},
        {"a header length inside the field list", 8, 2, 100,
         "the header length 100 ends inside the field list, which takes 1025 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = read_file(real);
        ASSERT_FALSE(b.empty()) << real;
        for (int i = 0; i < c.bytes; ++i) b[c.offset + i] = static_cast<uint8_t>(c.value >> (8 * i));
        write_file(path("H.DBF"), b);
        Outcome r = run({"check", path("H.DBF")}, Limits{0, 256 << 20});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("no problems"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_LT(count_of(r.out, "\n"), 5) << r.out;
    }
}

// Every combination of extreme counts and lengths in a table's header: the
// reading commands end with a status of their own and words of their own,
// never a crash (under the sanitizers, never undefined behaviour either).
TEST_F(CliTest, NoHeaderValueTakesTheToolOffItsRails) {
    ok({"create", path("T"), "A:C5", "N:N6.2", "D:D"});
    spit(path("in.csv"), "A,N,D\nx,1.5,2001-02-03\ny,-2,\n");
    ok({"import", path("T"), path("in.csv")});
    const auto sound = read_file(path("T.DBF"));
    const uint32_t counts[] = {0, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u};
    const uint16_t header_lengths[] = {0, 33, 0x7FFF, 0x8000, 0xFFFF};
    const uint16_t record_lengths[] = {0, 1, 0x7FFF, 0xFFFF};
    for (uint32_t count : counts)
        for (uint16_t header : header_lengths)
            for (uint16_t record : record_lengths) {
                SCOPED_TRACE(std::to_string(count) + " " + std::to_string(header) + " " + std::to_string(record));
                auto b = sound;
                store32(b, 4, count);
                b[8] = static_cast<uint8_t>(header), b[9] = static_cast<uint8_t>(header >> 8);
                b[10] = static_cast<uint8_t>(record), b[11] = static_cast<uint8_t>(record >> 8);
                write_file(path("T.DBF"), b);
                for (const char* cmd : {"check", "export", "info"}) {
                    Outcome r = run({cmd, path("T"), cmd == std::string("export") ? "--json" : "--"});
                    EXPECT_TRUE(r.status == 0 || r.status == 1) << cmd << " " << r.status << "\n" << r.err;
                    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
                    EXPECT_EQ(r.err.find("std::"), std::string::npos) << r.err;
                }
            }
}

}  // namespace
}  // namespace tabulo::test
