// The comparison harness shared by every program of bench/compare: the
// records all libraries write (generated from a seed, the same in every
// process), the workloads W1-W6, the interface a library implements for
// them, and the loop that times one repetition of every workload.
// Header-only, so that the 32-bit xbase64 program compiles it too.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#if defined(__has_include)
#  if __has_include(<valgrind/callgrind.h>)
#    include <valgrind/callgrind.h>
#    define BENCH_HAVE_CALLGRIND 1
#  endif
#endif
#ifndef BENCH_HAVE_CALLGRIND
#  define CALLGRIND_TOGGLE_COLLECT
#endif

namespace bench {

// ---- Records. -------------------------------------------------------------
// NAME C20, AMOUNT N10.2, BORN D, ACTIVE L: 40 bytes with the deletion flag.
constexpr int kRecordLength = 40;
constexpr int kNameWidth = 20;
constexpr uint64_t kSeed = 0x7ab1'05ee'd000'0001ULL;

struct Rec {
    char name[kNameWidth + 1];     // 10-20 capital letters, zero-terminated
    char amount_text[11];          // "%10.2f" of amount
    char born[9];                  // YYYYMMDD
    char active[2];                // "T" or "F"
    double amount;                 // 0.00 - 99999.99, whole cents
    char image[kRecordLength];     // the record as a dBASE III table stores it
};

inline uint64_t splitmix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

inline void make_rec(int64_t i, Rec& r) {
    uint64_t s = kSeed ^ (static_cast<uint64_t>(i) * 0x100000001b3ULL);
    uint64_t a = splitmix(s), b = splitmix(a), c = splitmix(b);
    int len = 10 + static_cast<int>(a % 11);
    uint64_t letters = b;
    for (int k = 0; k < len; ++k) {
        if (k == 12) letters = splitmix(letters);
        r.name[k] = static_cast<char>('A' + letters % 26);
        letters /= 26;
    }
    r.name[len] = 0;
    int64_t cents = static_cast<int64_t>(c % 10'000'000);
    r.amount = static_cast<double>(cents) / 100.0;
    std::snprintf(r.amount_text, sizeof r.amount_text, "%10.2f", r.amount);
    uint64_t d = splitmix(c);
    std::snprintf(r.born, sizeof r.born, "%04d%02d%02d", 1930 + static_cast<int>(d % 80),
                  1 + static_cast<int>((d >> 8) % 12), 1 + static_cast<int>((d >> 16) % 28));
    r.active[0] = (d >> 24) & 1 ? 'T' : 'F';
    r.active[1] = 0;
    std::memset(r.image, ' ', sizeof r.image);
    std::memcpy(r.image + 1, r.name, static_cast<size_t>(len));
    std::memcpy(r.image + 21, r.amount_text, 10);
    std::memcpy(r.image + 31, r.born, 8);
    r.image[39] = r.active[0];
}

struct Data {
    std::vector<Rec> recs;          // record i + 1 is recs[i]
    std::vector<int32_t> lookups;   // record numbers whose NAME W4 looks up
};

inline Data make_data(int32_t n, int32_t lookups) {
    Data d;
    d.recs.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) make_rec(i, d.recs[static_cast<size_t>(i)]);
    d.lookups.resize(static_cast<size_t>(lookups));
    uint64_t s = kSeed ^ 0x4c4f4f4b5550ULL;
    for (auto& l : d.lookups) {
        s = splitmix(s);
        l = 1 + static_cast<int32_t>(s % static_cast<uint64_t>(n));
    }
    return d;
}

// Whether text (possibly blank-padded to its field width) is the name.
inline bool same_name(const char* text, const char* name) {
    size_t n = std::strlen(name);
    if (std::strncmp(text, name, n) != 0) return false;
    for (const char* p = text + n; *p; ++p)
        if (*p != ' ') return false;
    return true;
}

// ---- Failures. ------------------------------------------------------------
// A workload that fails says why through fail() and returns false.
inline std::string& last_error() {
    static std::string e;
    return e;
}

inline bool fail(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    last_error() = buf;
    return false;
}

// ---- Workloads. -----------------------------------------------------------
enum Workload { W1, W2, W3, W4, W5, W6, kWorkloads };

inline const char* workload_text(int w) {
    static const char* const kText[kWorkloads] = {
        "W1 create, append N records, close",
        "W2 open, read every record by number, every field as text",
        "W3 append N records keeping an index on NAME",
        "W4 random exact lookups by NAME, reading each record",
        "W5 walk the NAME index first to last, reading every record",
        "W6 build the NAME index from the N-record table",
    };
    return kText[w];
}

// What a workload works on. Each library has its own directory: W1 makes
// table A there, W2 reads it, W3 makes table B with its index, W4 and W5
// use B, W6 indexes A.
struct Ctx {
    const Data* data;
    std::string dir;     // ends with '/'
    int32_t n;
    int32_t lookups;
    std::string a() const { return dir + "a"; }   // table A, without extension
    std::string b() const { return dir + "b"; }   // table B
};

// A library's side: one function per workload, null where the library has
// nothing to offer (shapelib has no indexes; the floors only write or read).
// A side may run a workload only as another one's prerequisite: measured
// names the workloads it reports.
struct Side {
    const char* name;
    bool (*run[kWorkloads])(const Ctx&);
    uint32_t measured = (1u << kWorkloads) - 1;
};

// The workload each one needs done first (W2 and W6 need table A, W4 and W5
// need table B with its index), or -1.
inline int prerequisite(int w) {
    switch (w) {
        case W2: case W6: return W1;
        case W4: case W5: return W3;
        default: return -1;
    }
}

inline double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

inline void remove_tree_files(const std::string& dir) {
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "compare: cannot clear %s\n", dir.c_str());
}

inline bool make_dir(const std::string& dir) {
    std::string cmd = "mkdir -p '" + dir + "'";
    return std::system(cmd.c_str()) == 0;
}

// Seconds per workload of one repetition; a negative value means not
// applicable (-1) or failed (-2, with the reason in errors[w]). peak_kb: the
// most memory the process held during the workload beyond what it held
// before, or -1 where the host cannot tell.
struct RepResult {
    double seconds[kWorkloads];
    std::string errors[kWorkloads];
    long peak_kb[kWorkloads];
};

// ---- Memory. --------------------------------------------------------------
// Linux's resident-set figures of this process, in KiB, or -1.
inline long status_kb(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::atol(line + n + 1);
    std::fclose(f);
    return kb;
}

// Starts a measurement of peak memory: the high-water mark is reset to the
// present resident size, which is returned.
inline long peak_start() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return -1;
    bool reset = std::fputs("5", f) >= 0;
    if (std::fclose(f) != 0 || !reset) return -1;
    return status_kb("VmRSS");
}

inline long peak_since(long start) {
    long hwm = status_kb("VmHWM");
    return start < 0 || hwm < 0 ? -1 : hwm - start;
}

// The line protocol between a side's process and the driver: one line per
// workload, "W<k> <seconds>" or "W<k> n/a" or "W<k> error <text>", printed
// as soon as the workload ends, so that a library that crashes the process
// still reports what it finished.
inline void print_one(FILE* out, const RepResult& r, int w) {
    if (r.seconds[w] >= 0)
        std::fprintf(out, "W%d %.9f %ld\n", w + 1, r.seconds[w], r.peak_kb[w]);
    else if (r.seconds[w] == -1)
        std::fprintf(out, "W%d n/a\n", w + 1);
    else
        std::fprintf(out, "W%d error %s\n", w + 1, r.errors[w].empty() ? "(no reason given)" : r.errors[w].c_str());
    std::fflush(out);
}

inline void print_rep(FILE* out, const RepResult& r) {
    for (int w = 0; w < kWorkloads; ++w) print_one(out, r, w);
}

// Runs the chosen workloads of one side once each, in order, in a fresh
// directory, printing each result to progress when it is not null. With
// callgrind set, instructions are collected only inside the measured calls
// (valgrind --collect-atstart=no). With dry set, only the prerequisites
// run: what a measured run costs beyond a dry one is the workload's own
// (the system-call counts of the callgrind script).
inline RepResult run_side(const Side& side, const Ctx& base, uint32_t chosen, bool callgrind, bool dry = false,
                          FILE* progress = nullptr) {
    RepResult r;
    Ctx ctx = base;
    remove_tree_files(ctx.dir);
    make_dir(ctx.dir);
    bool done[kWorkloads] = {};
    for (int w = 0; w < kWorkloads; ++w) r.seconds[w] = -1, r.peak_kb[w] = -1;
    for (int w = 0; w < kWorkloads; ++w) {
        if (!(chosen & side.measured & (1u << w)) || !side.run[w]) continue;
        int pre = prerequisite(w);
        if (pre >= 0 && !done[pre]) {
            if (!side.run[pre] || !side.run[pre](ctx)) {
                r.seconds[w] = -2;
                r.errors[w] = "prerequisite failed: " + last_error();
                if (progress) print_one(progress, r, w);
                continue;
            }
            done[pre] = true;
        }
        if (dry) continue;
        long mem = callgrind ? -1 : peak_start();
        if (callgrind) CALLGRIND_TOGGLE_COLLECT;
        double t0 = now();
        bool ok = side.run[w](ctx);
        double t1 = now();
        if (callgrind) CALLGRIND_TOGGLE_COLLECT;
        r.peak_kb[w] = peak_since(mem);
        if (ok) {
            r.seconds[w] = t1 - t0;
            done[w] = true;
        } else {
            r.seconds[w] = -2;
            r.errors[w] = last_error();
        }
        if (progress) print_one(progress, r, w);
    }
    return r;
}

// Workload names ("W1,W3" or "all") to a mask.
inline uint32_t parse_workloads(const char* s) {
    if (std::strcmp(s, "all") == 0) return (1u << kWorkloads) - 1;
    uint32_t m = 0;
    for (const char* p = s; *p; ++p)
        if ((*p == 'W' || *p == 'w') && p[1] >= '1' && p[1] <= '6') m |= 1u << (p[1] - '1');
    return m;
}

}  // namespace bench
