// The real files written by other programs: ../shared/fixtures/real beside
// the project, or where the cache variable TABULO_FIXTURES_REAL pointed the
// build, or where the environment variable of that name points the run. A
// test that needs them skips without
// them, saying where they are expected, or fails when TABULO_REQUIRE_PEERS
// is set (CI), as a test whose peer program is missing does.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tabulo::test {

inline const char* fixtures_real() {
    const char* dir = std::getenv("TABULO_FIXTURES_REAL");
    return dir && *dir ? dir : TABULO_FIXTURES_REAL;
}

}  // namespace tabulo::test

// In a test body or a fixture's SetUp: returns from it when the files are missing.
#define REQUIRE_REAL_FILES()                                                                  \
    do {                                                                                      \
        const char* real_dir_ = ::tabulo::test::fixtures_real();                              \
        if (!std::filesystem::exists(real_dir_)) {                                            \
            if (std::getenv("TABULO_REQUIRE_PEERS")) FAIL() << "missing " << real_dir_;       \
            GTEST_SKIP() << "the real files are expected in " << real_dir_                    \
                         << " (../shared/fixtures/real beside the project, or set TABULO_FIXTURES_REAL)"; \
        }                                                                                     \
    } while (0)
