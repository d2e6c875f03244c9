// A host that forwards to another one (the POSIX host by default), counts
// every call by kind, and fails (or, for writes, shortens) the n-th call of
// the chosen kinds, or ends the process before it. Tests, benchmarks and fuzz
// targets install it with FaultHost::Scope to count file transfers, sweep
// failure paths or sweep the points where a writer may be killed.
#pragma once

#include <array>
#include <cstdint>

#include "host/host.h"

namespace tabulo::host {

enum class Call : int {
    open, creat, read, write, seek, eof, close, size, truncate, claim_writing, others_writing,
    dir_exists, lock, unlock,
    today, alloc, stream_open, stream_write, map_head, count_
};

// Bit for a call kind in a mask.
constexpr uint32_t bit(Call c) { return 1u << static_cast<int>(c); }
constexpr uint32_t kAllCalls = (1u << static_cast<int>(Call::count_)) - 1;

struct FaultPlan {
    uint32_t mask = 0;        // kinds that take part in the countdown
    int64_t fail_at = 0;      // fail the n-th call (1-based) among them; 0 never
    bool persistent = false;  // keep failing every later call too
    bool short_write = false; // a failing write stores half its bytes first
    bool end_process = false; // the chosen call is not made: the process ends
                              // there at once (status kEndedStatus), as a
                              // writer killed before it would
};

// Exit status of a process ended by a plan with end_process.
constexpr int kEndedStatus = 86;

class FaultHost {
public:
    // Counts and faults go to the host `below` (the POSIX host when null).
    static void reset(const Ops* below = nullptr);
    static void plan(const FaultPlan& p);
    static int64_t calls(Call c);   // calls of that kind since reset
    static int64_t counted();       // calls in the plan's mask since plan()
    static bool injected();         // a fault was injected since plan()
    static Call injected_call();    // the kind of the first call that failed
    static const char* name(Call c);
    static const Ops& table();

    // Installs the fault host for the life of the scope, with fresh counts.
    class Scope {
    public:
        explicit Scope(const Ops* below = nullptr);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    private:
        const Ops* previous_;
    };
};

}  // namespace tabulo::host
