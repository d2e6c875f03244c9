// The model-based randomized test through the flat functions: random
// writes, modifications, deletions, erasures, rewrites, flushes and reopens
// on a table with three indexes, checked against the model of db_model.h.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api_support.h"
#include "db_model.h"
#include "flat_db.h"

namespace tabulo::test {
namespace {

class apiModel : public TempDirTest {};

TEST_F(apiModel, RandomOperationsAgreeWithTheModel) {
    model::run_seeds({20240501u, 7u, 1234567u}, 700,
                     [&](uint32_t seed) { return std::make_unique<FlatDb>(path("m" + std::to_string(seed))); });
}

// Reopened denying others write access, the handle keeps the records it read
// in sequence and the index blocks it read or wrote: what it reads and
// writes stays the model's. (The indexes here fit the 99 slots; the kept
// blocks beyond them are tested in index/ndx_cache_test.cpp.)
TEST_F(apiModel, RandomOperationsDenyingWritesAgreeWithTheModel) {
    model::run_seeds({20240502u, 8u}, 700, [&](uint32_t seed) {
        return std::make_unique<FlatDb>(path("x" + std::to_string(seed)), DB_READWRITE | DB_DENY_WRITE);
    });
}

}  // namespace
}  // namespace tabulo::test
