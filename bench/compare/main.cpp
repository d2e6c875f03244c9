// bench/compare: the workloads W1-W6 on TABULO, xbase64, shapelib and
// SQLite, and the two floor rows, in one run. Prints, per table size and
// workload, each library's median, minimum and maximum seconds over the
// repetitions and its ratio to the fastest median, then the targets, then
// TABULO's host calls per operation for W3 and W4.
//
//   compare [--n 1000000,200000,2000] [--reps 3] [--lookups 100000] [--dir DIR]
//           [--sides floor,tabulo,tabulo-x,tabulo-txn,tabulo-rbr,xbase64,sqlite,shapelib]
//           [--workloads all] [--host-calls-n 20000] [--footprint]
//           --footprint adds each side's files and peak memory per workload
//   compare --side NAME --n N --dir DIR [--workloads W3] [--callgrind] [--dry]
//           [--keep]
//           one repetition of one side, printed line by line (callgrind.sh);
//           --keep leaves its files in DIR
#include <algorithm>
#include <climits>
#include <dirent.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

#include "sides.h"

namespace bench {

namespace {

// The 32-bit program cannot be linked into a 64-bit one, so it is run as a separate process and
// looked for under this name beside the running executable.
constexpr const char* kXbaseProgram = "compare_xbase64";

// The defaults describe a full run. A non-empty single switches main to run_single, which uses
// only the first entry of sizes and ignores reps and sides.
struct Options {
    std::vector<int32_t> sizes{1000000, 200000, 2000};
    int reps = 3;
    int32_t lookups = 100000;
    std::string dir;
    std::vector<std::string> sides{"floor", "tabulo", "tabulo-x", "tabulo-txn", "tabulo-rbr", "xbase64", "sqlite", "shapelib"};
    uint32_t workloads = (1u << kWorkloads) - 1;
    int32_t host_calls_n = 20000;
    std::string single;   // --side: one repetition of one side
    bool callgrind = false, dry = false, keep = false, footprint = false;
};

// Finds a side linked into this program. Null comes back for xbase64, for an unknown name, and for
// the TABULO sides in a build without BENCH_HAVE_TABULO; run_all passes over such a side, while
// run_single reports it.
const Side* in_process(const std::string& name) {
    if (name == "floor") return &kFloor;
    if (name == "sqlite") return &kSqlite;
    if (name == "shapelib") return &kShapelib;
#ifdef BENCH_HAVE_TABULO
    if (name == "tabulo") return &kTabulo;
    if (name == "tabulo-x") return &kTabuloDenyingWrite;
    if (name == "tabulo-rbr") return &kTabuloByRecord;
    if (name == "tabulo-txn") return &kTabuloTransaction;
#endif
    return nullptr;
}

std::string self_dir() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink does not terminate the buffer, so the string is built from the returned length.
    // Without a result the current directory stands in.
    if (n <= 0) return ".";
    std::string s(buf, static_cast<size_t>(n));
    return s.substr(0, s.rfind('/'));
}

std::string xbase_program() {
    std::string p = self_dir() + "/" + kXbaseProgram;
    // An empty string means that the program is absent or not executable; run_xbase and the
    // report's heading both test for it.
    return ::access(p.c_str(), X_OK) == 0 ? p : std::string();
}

// Why a child process ended, for the table.
std::string ending(int status) {
    if (status == -1) return "could not be run";
    if (WIFSIGNALED(status)) return std::string("died of signal ") + strsignal(WTERMSIG(status));
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // popen runs the command through a shell, which reports a child killed by a signal as 128 plus
    // its number: 139 means signal 11.
    if (code > 128) return std::string("died of signal ") + strsignal(code - 128);   // through the shell
    return "ended with status " + std::to_string(code);
}

// Reads the child's result lines into r; returns the workloads reported.
uint32_t read_lines(FILE* p, RepResult& r) {
    uint32_t seen = 0;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        int w = 0;
        char rest[1000] = "";
        // Lines that are not results, such as messages of the library, are skipped. The protocol
        // counts workloads from 1, the arrays from 0, hence the decrement below.
        if (std::sscanf(line, "W%d %999[^\n]", &w, rest) != 2 || w < 1 || w > kWorkloads) continue;
        --w;
        // An n/a or error line counts as reported too, so run_xbase does not run that workload
        // again.
        seen |= 1u << w;
        // For an error, rest + 6 steps over "error " to the reason. For a time, one converted
        // number is enough: a line without a memory figure leaves peak_kb as it was.
        if (std::strncmp(rest, "n/a", 3) == 0) r.seconds[w] = -1;
        else if (std::strncmp(rest, "error", 5) == 0) r.seconds[w] = -2, r.errors[w] = rest + 6;
        else if (std::sscanf(rest, "%lf %ld", &r.seconds[w], &r.peak_kb[w]) < 1) r.seconds[w] = -2;
    }
    return seen;
}

// One repetition of the 32-bit xbase64 program. When the program dies in a
// workload, that workload is marked with the cause and the program is run
// again for the workloads after it.
RepResult run_xbase(const Ctx& ctx, uint32_t chosen) {
    RepResult r;
    // Workloads the child never mentions keep these values and so count as not applicable.
    for (int w = 0; w < kWorkloads; ++w) r.seconds[w] = -1, r.peak_kb[w] = -1;
    std::string prog = xbase_program();
    if (prog.empty()) {
        // Marked as failed rather than not applicable, so that the table shows a row with the
        // reason instead of leaving the library out.
        for (int w = 0; w < kWorkloads; ++w) r.seconds[w] = -2, r.errors[w] = "compare_xbase64 not built";
        return r;
    }
    uint32_t left = chosen & ((1u << kWorkloads) - 1);
    // Each pass either leaves the loop or takes at least the failed workload out of left, so a
    // program that dies every time is started at most once per workload.
    while (left) {
        // With W3 and W4 left the mask becomes "W3,W4,"; parse_workloads ignores the commas, so
        // the last one does no harm.
        std::string mask;
        for (int w = 0; w < kWorkloads; ++w)
            if (left & (1u << w)) mask += "W" + std::to_string(w + 1) + ",";
        std::string cmd = "'" + prog + "' --n " + std::to_string(ctx.n) + " --lookups " +
                          std::to_string(ctx.lookups) + " --dir '" + ctx.dir + "' --workloads " + mask;
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) break;
        uint32_t seen = read_lines(p, r);
        int status = ::pclose(p);
        // Say all six were asked for and the program died after reporting W1 to W3: left keeps
        // bits 3 to 5, the lowest is W4, which gets the blame, and the next pass asks for W5 and
        // W6.
        left &= ~seen;
        if (status == 0 || !left) break;
        int w = __builtin_ctz(left);   // the workload it died in (or in its prerequisite)
        r.seconds[w] = -2;
        r.errors[w] = "xbase64 " + ending(status) + (prerequisite(w) >= 0 ? " (in W" + std::to_string(w + 1) +
                      " or its prerequisite W" + std::to_string(prerequisite(w) + 1) + ")" : "");
        left &= ~(1u << w);
    }
    // The files go before run_all could list them, so the footprint table shows "-" for this
    // side's files.
    remove_tree_files(ctx.dir);
    return r;
}

// Pass a negative w for a name not tied to a workload; only the floor's text depends on it. For an
// unknown side the result points into the argument and lives no longer than it.
const char* display_name(const std::string& side, int w) {
    if (side == "floor") return w < 0 ? "floor" : w == W1 ? "floor: one pwrite per record" : "floor: one pread per record";
    if (side == "tabulo") return "TABULO";
    if (side == "tabulo-x") return "TABULO, handle denying write";
    if (side == "tabulo-rbr") return "TABULO, record-by-record build (before)";
    if (side == "tabulo-txn") return "TABULO shared, in one transaction";
    if (side == "xbase64") return "xbase64 (i386 build)";
    if (side == "sqlite") return "SQLite";
    if (side == "shapelib") return "shapelib";
    return side.c_str();
}

// A median of -1 means that no repetition gave a time; error then tells a failure from a workload
// that does not apply.
struct Stats {
    double median = -1, min = -1, max = -1;
    std::string error;
};

// The vector is taken by value because sorting reorders it. With an even count the two middle
// values are averaged: 1, 2, 4 and 9 give 3.
Stats stats(std::vector<double> v, const std::string& error) {
    Stats s;
    s.error = error;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    size_t m = v.size() / 2;
    s.median = v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
    return s;
}

// Returns "?" when the file cannot be opened, so that the report's heading can be printed on any
// host. Trailing blanks and newlines are cut.
std::string first_line(const char* path) {
    FILE* f = std::fopen(path, "r");
    if (!f) return "?";
    char buf[256] = "";
    if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
    std::fclose(f);
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Takes the first "model name" line, as each processor repeats it; c + 2 steps over the colon and
// the blank after it. Hosts whose cpuinfo has no such line get "?".
std::string cpu_model() {
    FILE* f = std::fopen("/proc/cpuinfo", "r");
    if (!f) return "?";
    char buf[512];
    std::string model = "?";
    while (std::fgets(buf, sizeof buf, f)) {
        if (std::strncmp(buf, "model name", 10) == 0) {
            const char* c = std::strchr(buf, ':');
            model = c ? c + 2 : buf;
            while (!model.empty() && model.back() == '\n') model.pop_back();
            break;
        }
    }
    std::fclose(f);
    return model;
}

// results[side][w] holds the seconds of every repetition.
using Results = std::map<std::string, std::vector<std::vector<double>>>;
using Errors = std::map<std::string, std::vector<std::string>>;

// What a side leaves behind: per workload the most memory a repetition
// took, and the files of its last repetition with their sizes.
struct Footprint {
    // Starting at -1, the maximum taken in record() is replaced by any real measurement and stays
    // -1 when none was possible.
    std::vector<long> peak_kb = std::vector<long>(kWorkloads, -1);
    std::vector<std::pair<std::string, long long>> files;
};
using Footprints = std::map<std::string, Footprint>;

// Names are appended to dir as it stands, so dir must end with '/'. Hidden entries and anything
// but regular files are left out, and the result is sorted because readdir promises no order.
std::vector<std::pair<std::string, long long>> files_in(const std::string& dir) {
    std::vector<std::pair<std::string, long long>> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        struct stat st;
        if (e->d_name[0] == '.' || ::stat((dir + e->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        out.emplace_back(e->d_name, static_cast<long long>(st.st_size));
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Both vectors are sized to all workloads even if nothing was measured, so print_table can index
// them without a check.
void record(Results& res, Errors& err, const std::string& side, const RepResult& r, Footprint* fp = nullptr) {
    auto& times = res[side];
    auto& errors = err[side];
    times.resize(kWorkloads);
    errors.resize(kWorkloads);
    for (int w = 0; w < kWorkloads; ++w) {
        if (fp) fp->peak_kb[static_cast<size_t>(w)] = std::max(fp->peak_kb[static_cast<size_t>(w)], r.peak_kb[w]);
        // A failed repetition adds no time, and only the first reason is kept. The statistics rest
        // on the repetitions that succeeded; the error is shown only when there were none.
        if (r.seconds[w] >= 0) times[static_cast<size_t>(w)].push_back(r.seconds[w]);
        else if (r.seconds[w] == -2 && errors[static_cast<size_t>(w)].empty()) errors[static_cast<size_t>(w)] = r.errors[w];
    }
}

// Median seconds of a side for a workload, or -1.
double median_of(std::map<std::string, Stats>& row, const std::string& side) {
    // find() is used because operator[] would insert an empty row for a side that was not
    // measured.
    auto it = row.find(side);
    return it == row.end() ? -1 : it->second.median;
}

// A target: the median of side over the median of peer, for workload w,
// met when the ratio is at most limit (below it when strict).
struct Target {
    int w;
    const char* side;
    const char* peer;
    double limit;
    bool strict;
    const char* text;
};

// The ratio is side over peer, so smaller is better and "at least 3x faster" becomes a limit of
// 1/3: 1 s against 4 s gives 0.25 and meets it.
const Target kTargets[] = {
    {W1, "tabulo", "floor", 1.15, false, "W1 within 1.15x of the pwrite floor"},
    {W1, "tabulo", "sqlite", 1, true, "W1 ahead of SQLite"},
    {W2, "tabulo", "floor", 1.2, false, "W2 (shared) within 1.2x of the pread floor"},
    {W2, "tabulo", "shapelib", 1, true, "W2 (shared) ahead of shapelib"},
    {W2, "tabulo-x", "shapelib", 1, true, "W2 denying write ahead of shapelib"},
    {W3, "tabulo", "sqlite", 2, false, "W3 within 2x of SQLite"},
    {W3, "tabulo", "xbase64", 1 / 3.0, false, "W3 at least 3x faster than xbase64 (i386 build)"},
    {W3, "tabulo-x", "sqlite", 1, true, "W3 denying write ahead of SQLite"},
    {W1, "tabulo-txn", "sqlite", 1, false, "W1 shared in one transaction at least as fast as SQLite"},
    {W3, "tabulo-txn", "sqlite", 1, false, "W3 shared in one transaction at least as fast as SQLite"},
    {W4, "tabulo", "sqlite", 1 / 1.5, false, "W4 (shared) at least 1.5x ahead of SQLite"},
    {W4, "tabulo-x", "sqlite", 1 / 1.5, false, "W4 denying write at least 1.5x ahead of SQLite"},
    {W4, "tabulo", "xbase64", 1, true, "W4 ahead of xbase64 (i386 build)"},
    {W5, "tabulo", "sqlite", 1, true, "W5 (shared) ahead of SQLite"},
    {W5, "tabulo-x", "sqlite", 1, true, "W5 denying write ahead of SQLite"},
    {W5, "tabulo", "xbase64", 1, true, "W5 ahead of xbase64 (i386 build)"},
    {W6, "tabulo", "sqlite", 1, true, "W6 ahead of SQLite"},
    {W6, "tabulo", "tabulo-rbr", 1, true, "W6 ahead of the record-by-record build"},
    {W6, "tabulo", "xbase64", 1 / 3.0, false, "W6 at least 3x faster than xbase64 (i386 build)"},
};

// rows must already be filled by print_table. It holds only the chosen sides and workloads, so a
// target that needs others is listed as not measured.
void print_targets(int32_t n, std::map<std::string, Stats> rows[kWorkloads]) {
    std::printf("\nTargets at N = %d (set for N = 1000000), as ratios of medians:\n\n", n);
    for (const Target& t : kTargets) {
        double a = median_of(rows[t.w], t.side), b = median_of(rows[t.w], t.peer);
        // Besides the missing medians (-1) this turns away zero, which would make the division
        // below meaningless.
        if (a <= 0 || b <= 0) {
            std::printf("- %s: not measured\n", t.text);
            continue;
        }
        double r = a / b;
        // A ratio of exactly 1 meets "at least as fast" but misses "ahead of". The test uses the
        // full value while two decimals are printed, so 1.004 appears as 1.00 and still misses.
        bool met = t.strict ? r < t.limit : r <= t.limit;
        std::printf("- %s (%s/%s %.2f): %s\n", t.text, display_name(t.side, t.w), display_name(t.peer, t.w), r,
                    met ? "met" : "MISSED");
    }
}

// Each workload takes two passes over the sides: the first collects the statistics and the fastest
// median, the second prints, since no ratio can be given before all the medians are known.
void print_table(const Options& o, int32_t n, const Results& res, const Errors& err) {
    std::printf("\n### N = %d, %d repetitions, %d lookups in W4 (seconds)\n\n", n, o.reps, o.lookups);
    std::printf("| Workload | Library | median | min | max | x fastest |\n");
    std::printf("|---|---|--:|--:|--:|--:|\n");
    std::map<std::string, Stats> rows[kWorkloads];
    for (int w = 0; w < kWorkloads; ++w) {
        if (!(o.workloads & (1u << w))) continue;
        double fastest = -1;
        for (const auto& side : o.sides) {
            auto it = res.find(side);
            if (it == res.end()) continue;
            auto e = err.find(side);
            Stats s = stats(it->second[static_cast<size_t>(w)], e == err.end() ? "" : e->second[static_cast<size_t>(w)]);
            // Such a side gets no row at all, whereas a failed one is kept and printed with its
            // error.
            if (s.median < 0 && s.error.empty()) continue;   // not applicable
            rows[w][side] = s;
            if (s.median >= 0 && (fastest < 0 || s.median < fastest)) fastest = s.median;
        }
        bool first = true;
        for (const auto& side : o.sides) {
            auto it = rows[w].find(side);
            if (it == rows[w].end()) continue;
            const Stats& s = it->second;
            // The workload's text stands only in the first row of its group.
            const char* label = first ? workload_text(w) : "";
            first = false;
            if (s.median < 0)
                std::printf("| %s | %s | failed: %s | | | |\n", label, display_name(side, w), s.error.c_str());
            else
                std::printf("| %s | %s | %.3f | %.3f | %.3f | %.2f |\n", label, display_name(side, w), s.median,
                            s.min, s.max, s.median / fastest);
        }
    }
    // The targets reuse the statistics gathered above, including those of failed sides, whose
    // median of -1 marks them as not measured.
    print_targets(n, rows);
}

// The files each side left and the most memory each workload took (beyond
// what the process held before it: the records generated for the run).
void print_footprint(const Options& o, int32_t n, const Footprints& fps) {
    std::printf("\n### N = %d: files and peak memory\n\n| Library | files after the run (bytes) |", n);
    // The heading, the ruler and the rows all apply this same test of the workload mask; they must
    // agree or the Markdown columns no longer line up.
    for (int w = 0; w < kWorkloads; ++w)
        if (o.workloads & (1u << w)) std::printf(" W%d peak MiB |", w + 1);
    std::printf("\n|---|---|");
    for (int w = 0; w < kWorkloads; ++w)
        if (o.workloads & (1u << w)) std::printf("--:|");
    std::printf("\n");
    // Following o.sides keeps the order the user gave; the map itself would yield the names
    // alphabetically.
    for (const auto& side : o.sides) {
        auto it = fps.find(side);
        if (it == fps.end()) continue;
        std::string files;
        for (const auto& [name, size] : it->second.files)
            files += (files.empty() ? "" : ", ") + name + " " + std::to_string(size);
        std::printf("| %s | %s |", display_name(side, -1), files.empty() ? "-" : files.c_str());
        for (int w = 0; w < kWorkloads; ++w) {
            if (!(o.workloads & (1u << w))) continue;
            long kb = it->second.peak_kb[static_cast<size_t>(w)];
            // The cell stays empty when no repetition could measure the memory, for instance for a
            // workload the side does not offer.
            if (kb < 0) std::printf(" |");
            else std::printf(" %.1f |", static_cast<double>(kb) / 1024);
        }
        std::printf("\n");
    }
}

#ifdef BENCH_HAVE_TABULO
void print_host_calls(const Options& o) {
    // A count of zero or less switches this section off.
    if (o.host_calls_n <= 0) return;
    // This section makes its own records, so its size does not depend on --n.
    Data data = make_data(o.host_calls_n, o.lookups);
    Ctx ctx{&data, o.dir + "/hostcalls/", o.host_calls_n, o.lookups};
    HostCalls w3{}, w4{};
    std::printf("\n### TABULO host calls per operation, N = %d\n\n", o.host_calls_n);
    if (!tabulo_host_calls(ctx, &w3, &w4)) {
        std::printf("failed: %s\n", last_error().c_str());
        return;
    }
    remove_tree_files(ctx.dir);
    std::printf("| Workload | read (pread) | write (pwrite) | seek (no system call) | open, close, other |\n");
    std::printf("|---|--:|--:|--:|--:|\n");
    std::printf("| W3 per appended record | %.3f | %.3f | %.3f | %.5f |\n", w3.read, w3.write, w3.seek, w3.other);
    std::printf("| W4 per lookup | %.3f | %.3f | %.3f | %.5f |\n", w4.read, w4.write, w4.seek, w4.other);
}
#endif

int run_all(Options& o) {
    std::printf("## bench/compare\n\n");
    std::printf("- machine: %s, %ld processors online; load average at start %s\n", cpu_model().c_str(),
                ::sysconf(_SC_NPROCESSORS_ONLN), first_line("/proc/loadavg").c_str());
    std::printf("- files in %s; SQLite %s with synchronous=OFF; xbase64 as a 32-bit program%s\n", o.dir.c_str(),
                sqlite_version(), xbase_program().empty() ? " (not built)" : "");
    std::fflush(stdout);
    // The records are made once per size and shared by all in-process sides; data must outlive
    // each Ctx, which only points to it.
    for (int32_t n : o.sizes) {
        Data data = make_data(n, o.lookups);
        Results res;
        Errors err;
        Footprints fps;
        for (int rep = 0; rep < o.reps; ++rep) {
            // Each repetition starts with a different side, so that a noisy
            // stretch of the machine does not always hit the same library.
            for (size_t k = 0; k < o.sides.size(); ++k) {
                // With the eight default sides, repetition 0 starts at floor, while repetition 1
                // starts at tabulo and ends with floor.
                const std::string& side = o.sides[(k + static_cast<size_t>(rep)) % o.sides.size()];
                // The closing slash is required: Ctx and files_in append file names directly to
                // the directory.
                Ctx ctx{&data, o.dir + "/" + side + "/", n, o.lookups};
                // The files of the side before are written back first, so
                // that their write-back does not run during this side.
                ::sync();
                if (side == "xbase64") {
                    record(res, err, side, run_xbase(ctx, o.workloads), &fps[side]);
                } else if (const Side* s = in_process(side)) {
                    record(res, err, side, run_side(*s, ctx, o.workloads, false), &fps[side]);
                    // The listing has to come before the removal. Each repetition overwrites it,
                    // so the last one's files remain, while peak_kb keeps the maximum over all.
                    fps[side].files = files_in(ctx.dir);
                    remove_tree_files(ctx.dir);
                }
            }
            // Progress goes to stderr so that stdout holds only the Markdown report.
            std::fprintf(stderr, "compare: N = %d, repetition %d of %d done\n", n, rep + 1, o.reps);
        }
        print_table(o, n, res, err);
        if (o.footprint) print_footprint(o, n, fps);
        std::fflush(stdout);
    }
#ifdef BENCH_HAVE_TABULO
    print_host_calls(o);
#endif
    std::printf("\n- load average at end %s\n", first_line("/proc/loadavg").c_str());
    remove_tree_files(o.dir);
    return 0;
}

// Runs in this process without rotation or statistics and prints the line protocol that read_lines
// understands, not the tables.
int run_single(const Options& o) {
    int32_t n = o.sizes.front();
    Data data = make_data(n, o.lookups);
    Ctx ctx{&data, o.dir + "/", n, o.lookups};
    const Side* s = in_process(o.single);
    if (!s) {
        std::fprintf(stderr, "compare: no side %s in this program\n", o.single.c_str());
        return 2;
    }
    // In a dry run the chosen workloads keep -1 unless a prerequisite fails, so they are printed
    // as n/a.
    RepResult r = run_side(*s, ctx, o.workloads, o.callgrind, o.dry);
    print_rep(stdout, r);
    if (!o.keep) remove_tree_files(ctx.dir);
    return 0;
}

// The end of the string is handled like a comma, so the last piece is stored as well. Empty pieces
// are dropped: "a,,b," gives a and b.
std::vector<std::string> split(const char* s) {
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = s;; ++p) {
        if (*p == ',' || *p == 0) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
            if (*p == 0) break;
        } else {
            cur += *p;
        }
    }
    return out;
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
    bench::Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option at the very end gets an empty value, which atoi turns into 0 and split into an
        // empty list; for --n, --reps and --lookups the check after the loop then refuses it.
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        // Most options consume the next argument; the plain switches clear this so that the
        // argument after them is still read as an option.
        bool takes = true;
        if (a == "--n") {
            // The given sizes replace the defaults instead of adding to them.
            o.sizes.clear();
            for (auto& s : bench::split(v)) o.sizes.push_back(std::atoi(s.c_str()));
        } else if (a == "--reps") o.reps = std::atoi(v);
        else if (a == "--lookups") o.lookups = std::atoi(v);
        else if (a == "--dir") o.dir = v;
        else if (a == "--sides") o.sides = bench::split(v);
        else if (a == "--workloads") o.workloads = bench::parse_workloads(v);
        else if (a == "--host-calls-n") o.host_calls_n = std::atoi(v);
        else if (a == "--side") o.single = v;
        else if (a == "--callgrind") o.callgrind = true, takes = false;
        else if (a == "--dry") o.dry = true, takes = false;
        else if (a == "--keep") o.keep = true, takes = false;
        else if (a == "--footprint") o.footprint = true, takes = false;
        else {
            std::fprintf(stderr, "usage: see the comment at the top of bench/compare/main.cpp\n");
            return 2;
        }
        if (takes) ++i;
    }
    // empty() has to be tested first, because front() on an empty vector is undefined.
    if (o.sizes.empty() || o.sizes.front() <= 0 || o.reps <= 0 || o.lookups <= 0) {
        std::fprintf(stderr, "compare: sizes, repetitions and lookups must be positive\n");
        return 2;
    }
    if (o.dir.empty()) {
        // mkdtemp writes the chosen name over the X's, so the template must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/tabulo-compare-XXXXXX";
        if (!::mkdtemp(tmpl)) return 1;
        o.dir = tmpl;
    }
    return o.single.empty() ? bench::run_all(o) : bench::run_single(o);
}
