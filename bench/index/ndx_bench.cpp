// Index benchmark: builds a character index (key length 20) of N keys in
// random order, looks N random keys up exactly, walks the index forwards,
// and prints per phase the time and the host file transfers per operation.
// Usage: ndx_bench [N] [directory]   (N defaults to 1000000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/buffers.h"
#include "host/fault_host.h"
#include "index/ndx.h"

using namespace tabulo;
using host::Call;
using host::FaultHost;

namespace {

// A snapshot of the running counters; a phase takes one at each end and reports the difference.
struct Counts {
    int64_t reads, writes, seeks;
    static Counts now() {
        return {FaultHost::calls(Call::read), FaultHost::calls(Call::write),
                FaultHost::calls(Call::seek)};
    }
};

// Measures the block it is declared in: the constructor takes the starting values and the
// destructor prints, even when the block is left by an early return. ops is the divisor of the
// averages.
class Phase {
public:
    Phase(const char* name, int64_t ops) : name_(name), ops_(ops), c0_(Counts::now()),
                                           t0_(std::chrono::steady_clock::now()) {}
    ~Phase() {
        // The clock is read before the counters here and started after them in the constructor, so
        // taking the snapshots is not timed.
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
        Counts c = Counts::now();
        double n = static_cast<double>(ops_);
        std::printf("%-8s %9lld ops %8.3f s %8.0f ns/op  reads/op %.3f  writes/op %.3f  seeks/op %.3f\n",
                    name_, static_cast<long long>(ops_), s, s * 1e9 / n,
                    static_cast<double>(c.reads - c0_.reads) / n,
                    static_cast<double>(c.writes - c0_.writes) / n,
                    static_cast<double>(c.seeks - c0_.seeks) / n);
    }

private:
    const char* name_;
    int64_t ops_;
    Counts c0_;
    std::chrono::steady_clock::time_point t0_;
};

// Writes exactly 20 bytes without a terminator. For 10 the key is K, 17 zeros and 10; the zero
// padding makes byte order agree with numeric order.
void make_key(uint32_t n, char* key) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "K%019u", n);
    std::copy(buf, buf + 20, key);
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t n = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const std::string dir = argc > 2 ? argv[2] : ".";
    const std::string name = dir + "/BENCH.NDX";
    const uint32_t seed = 12345;
    std::printf("ndx_bench: %lld keys of 20 bytes, seed %u, file %s\n",
                static_cast<long long>(n), seed, name.c_str());
    std::mt19937 rng(seed);
    std::vector<uint32_t> keys(static_cast<size_t>(n));
    // Gives 3, 10, 17 and so on. The values are distinct, so each lookup has one matching key.
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<uint32_t>(i * 7 + 3);
    std::shuffle(keys.begin(), keys.end(), rng);

    // Declared before the first phase and alive to the end of main, so the counters run through
    // all phases.
    FaultHost::Scope counting;
    NDX* ndx = _ndx_creat(name.c_str(), "KEY", "C20");
    if (!ndx) {
        std::fprintf(stderr, "cannot create %s: %d\n", name.c_str(), __db_error);
        return 1;
    }
    char key[20];
    {
        Phase p("insert", n);
        for (int64_t i = 0; i < n; ++i) {
            make_key(keys[static_cast<size_t>(i)], key);
            // Record numbers run from 1 to n in insertion order, whatever the key.
            if (int16_t r = _ndx_append(ndx, key, static_cast<int32_t>(i + 1))) {
                std::fprintf(stderr, "append %lld: %d\n", static_cast<long long>(i), r);
                return 1;
            }
        }
    }
    // Shuffled again so that the lookups do not follow the order of insertion.
    std::shuffle(keys.begin(), keys.end(), rng);
    int64_t misses = 0;
    {
        Phase p("lookup", n);
        int32_t rec = 0;
        for (int64_t i = 0; i < n; ++i) {
            make_key(keys[static_cast<size_t>(i)], key);
            if (_ndx_find(ndx, key, &rec) != 0) ++misses;
        }
    }
    int64_t walked = 0;
    {
        Phase p("walk", n);
        int32_t rec = 0;
        // Each step passes the block at the index's current position. An error also ends the loop,
        // and walked then falls short of n, which makes the exit status 1.
        for (int16_t r = _ndx_find_first(ndx, &rec); r == 0;
             r = _ndx_next(ndx, ndx->p[ndx->p_index].block, &rec))
            ++walked;
    }
    {
        // Counted as a single operation, so the figures per operation are the totals of closing,
        // including blocks written at that point.
        Phase p("close", 1);
        if (int16_t r = _ndx_finish(ndx)) std::fprintf(stderr, "close: %d\n", r);
    }
    // Reopened for reading, so that the check works on what reached the file and not on the state
    // of the handle that built it.
    ndx = _ndx_ready(name.c_str(), DB_READ);
    NdxCheck check;
    if (!ndx || ndx_check(ndx, static_cast<int32_t>(n), &check) != 0) return 1;
    std::printf("lookups missed %lld, walk visited %lld; check: %d problems, %d blocks, depth %d\n",
                static_cast<long long>(misses), static_cast<long long>(walked), check.problems,
                check.blocks, check.depth);
    _ndx_finish(ndx);
    std::remove(name.c_str());
    return misses == 0 && walked == n && check.problems == 0 ? 0 : 1;
}
