// Table benchmark: appends N records of a table with C20, N10.2, D and L
// fields (each field set through the field operations), then reads them all
// back by number, every field as text. Prints per phase the time and the
// host file transfers per record, counted by FaultHost.
// Usage: table_bench [N] [directory]   (N defaults to 1000000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/fault_host.h"
#include "table/dbf.h"

using namespace tabulo;
using host::Call;
using host::FaultHost;

namespace {

struct Counts {
    int64_t reads, writes, seeks;
    static Counts now() {
        return {FaultHost::calls(Call::read), FaultHost::calls(Call::write), FaultHost::calls(Call::seek)};
    }
};

class Phase {
public:
    Phase(const char* name, int64_t records)
        : name_(name), records_(records), c0_(Counts::now()), t0_(std::chrono::steady_clock::now()) {}
    ~Phase() {
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
        Counts c = Counts::now();
        double n = static_cast<double>(records_);
        std::printf("%-7s %9lld records %8.3f s %7.0f ns/record  reads/rec %.3f  writes/rec %.3f  seeks/rec %.3f\n",
                    name_, static_cast<long long>(records_), s, s * 1e9 / n, (c.reads - c0_.reads) / n,
                    (c.writes - c0_.writes) / n, (c.seeks - c0_.seeks) / n);
    }

private:
    const char* name_;
    int64_t records_;
    Counts c0_;
    std::chrono::steady_clock::time_point t0_;
};

int fail(const char* what, int code) {
    std::fprintf(stderr, "%s failed: %d\n", what, code);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int32_t n = argc > 1 ? static_cast<int32_t>(std::atol(argv[1])) : 1000000;
    std::string dir = argc > 2 ? argv[2] : ".";
    std::string name = dir + "/bench_table";
    const char* fields[] = {"NAME", "C20", "AMOUNT", "N10.2", "WHEN", "D", "OK", "L", nullptr};

    FaultHost::Scope scope;  // counts only: no fault planned
    DBF* dbf = _dbf_creat(name.c_str(), fields);
    if (!dbf) return fail("create", __db_error);
    std::vector<char> rec(static_cast<size_t>(_dbf_reclen(dbf)));
    char text[32];
    {
        Phase p("append", n);
        for (int32_t i = 1; i <= n; ++i) {
            std::snprintf(text, sizeof text, "name %d", i);
            _dbf_set_data(dbf, rec.data(), "NAME", text);
            _dbf_set_numdata(dbf, rec.data(), "AMOUNT", i * 0.25);
            std::snprintf(text, sizeof text, "2026%02d%02d", i % 12 + 1, i % 28 + 1);
            _dbf_set_data(dbf, rec.data(), "WHEN", text);
            _dbf_set_data(dbf, rec.data(), "OK", (i & 1) ? "T" : "F");
            if (int16_t r = _dbf_append(dbf, rec.data())) return fail("append", r);
        }
    }
    if (int16_t r = _dbf_finish(dbf)) return fail("close", r);

    dbf = _dbf_ready(name.c_str(), DB_READ);
    if (!dbf) return fail("open", __db_error);
    int64_t chars = 0;  // keeps the reads from being optimised away
    {
        Phase p("read", n);
        for (int32_t i = 1; i <= n; ++i) {
            if (int16_t r = _dbf_get(dbf, i, rec.data())) return fail("read", r);
            for (const char* f : {"NAME", "AMOUNT", "WHEN", "OK"}) {
                _dbf_get_data(dbf, rec.data(), f, text);
                chars += text[0];
            }
        }
    }
    _dbf_finish(dbf);
    std::remove((name + ".DBF").c_str());
    std::printf("checksum %lld\n", static_cast<long long>(chars));
    return 0;
}
