// The sides of the comparison that run inside the driver's process. The
// xbase64 side is a separate 32-bit program (see xbase64_side.cpp).
#pragma once

#include "harness.h"

namespace bench {

extern const Side kFloor;      // one pwrite / pread per record
extern const Side kSqlite;     // a table with an index, in one transaction
extern const Side kShapelib;   // tables only
const char* sqlite_version();
#ifdef BENCH_HAVE_TABULO
extern const Side kTabulo;
extern const Side kTabuloDenyingWrite;  // W2-W5 through handles that deny others writing
extern const Side kTabuloTransaction;   // W1 and W3 of a shared handle in one transaction
extern const Side kTabuloByRecord;      // W6 as it was built before it sorted

// Host calls of TABULO per operation in W3 (per appended record) and W4
// (per lookup), counted by the counting host around the measured call.
struct HostCalls {
    double read, write, seek, other;   // other: open, creat, close, eof, locks
};
bool tabulo_host_calls(const Ctx& ctx, HostCalls* w3, HostCalls* w4);
#endif

}  // namespace bench
