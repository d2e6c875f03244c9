// The real files written by other programs (../shared/fixtures/real beside
// the project, TABULO_FIXTURES_REAL): a test that needs them skips without
// them, saying where they are expected, or fails when TABULO_REQUIRE_PEERS
// is set (CI), as a test whose peer program is missing does.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

// In a test body or a fixture's SetUp: returns from it when the files are missing.
#define REQUIRE_REAL_FILES()                                                                             \
    do {                                                                                                 \
        if (!std::filesystem::exists(TABULO_FIXTURES_REAL)) {                                            \
            if (std::getenv("TABULO_REQUIRE_PEERS")) FAIL() << "missing " << TABULO_FIXTURES_REAL;       \
            GTEST_SKIP() << "the real files are expected in " << TABULO_FIXTURES_REAL                    \
                         << " (../shared/fixtures/real beside the project)";                             \
        }                                                                                                \
    } while (0)
