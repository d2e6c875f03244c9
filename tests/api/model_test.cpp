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

}  // namespace
}  // namespace tabulo::test
