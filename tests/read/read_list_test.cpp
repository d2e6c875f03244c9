// Records of a list of numbers read in one call (DBRREADLIST): the values
// and flags one DBRREAD each gives, in the list's order, repeats included,
// every text (memos among them) in the caller's buffer and valid at once;
// where the call ends early, and what the next call from there answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "read_shown.h"
#include "real_files.h"
#include "tabulo/tabulo.h"

namespace tabulo::test {
namespace {

std::string one(TABULO_TABLE* t, int32_t n) {
    std::vector<TABULO_VALUE> v(static_cast<size_t>(info_of(t).columns));
    char flag = 0;
    EXPECT_GE(DBRREAD(t, n, v.data(), static_cast<int16_t>(v.size()), &flag), -4);
    return show_record(flag, v.data(), v.size());
}

// The list read through, the texts held in size bytes (doubled when a
// record's alone do not fit): the records as one() shows them, each checked
// to point into the buffer; and the calls made.
std::vector<std::string> listed(TABULO_TABLE* t, const std::vector<int32_t>& numbers, int32_t size, int* calls) {
    size_t per = static_cast<size_t>(info_of(t).columns);
    std::vector<TABULO_VALUE> v(per * numbers.size());
    std::vector<char> flags(numbers.size()), texts(static_cast<size_t>(size));
    std::vector<std::string> out;
    *calls = 0;
    for (size_t at = 0; at < numbers.size();) {
        int32_t k = DBRREADLIST(t, numbers.data() + at, static_cast<int32_t>(numbers.size() - at), v.data(),
                                static_cast<int16_t>(per), flags.data(), texts.data(), size);
        ++*calls;
        if (k == DB_ERR_VALUE && size < (1 << 24)) {
            size *= 2;
            texts.resize(static_cast<size_t>(size));
            continue;
        }
        EXPECT_GT(k, 0) << "at " << at;
        if (k <= 0) break;
        for (int32_t r = 0; r < k; ++r) {
            std::string line(1, flags[static_cast<size_t>(r)]);
            for (size_t i = 0; i < per; ++i) {
                const TABULO_VALUE& x = v[static_cast<size_t>(r) * per + i];
                if (x.text) {
                    EXPECT_TRUE(x.text >= texts.data() && x.text + x.length <= texts.data() + size)
                        << "a text outside the buffer";
                }
                line += "|" + show(x);
            }
            out.push_back(line);
        }
        at += static_cast<size_t>(k);
    }
    return out;
}

TEST(ReadList, RecordsOfAListReadAsOneDbrReadEachInTheListsOrder) {
    REQUIRE_REAL_FILES();
    for (const char* name : {"dbase_83.dbf", "dbase_8b.dbf", "dbase_f5.dbf", "foxprodb/contacts.dbf",
                             "foxprodb/types.dbf", "cp1251.dbf"}) {
        SCOPED_TRACE(name);
        TABULO_TABLE* t = open_real(name, nullptr);
        ASSERT_TRUE(t) << DBRPROBLEM();
        int32_t records = info_of(t).records_in_file;
        ASSERT_GT(records, 0);
        // Backwards, every third forwards, the last twice.
        std::vector<int32_t> numbers;
        for (int32_t n = records; n >= 1; --n) numbers.push_back(n);
        for (int32_t n = 1; n <= records; n += 3) numbers.push_back(n);
        numbers.push_back(records);
        std::vector<std::string> expected;
        for (int32_t n : numbers) expected.push_back(one(t, n));
        int calls = 0;
        EXPECT_TRUE(listed(t, numbers, 1 << 20, &calls) == expected);
        EXPECT_EQ(calls, 1);
        // A buffer of a few hundred bytes: the calls end before a record whose texts no longer fit.
        EXPECT_TRUE(listed(t, numbers, 200, &calls) == expected);
        DBRCLOSE(t);
    }
}

TEST(ReadList, ANumberPastTheRecordsOrTextsThatCannotFitEndTheCall) {
    REQUIRE_REAL_FILES();
    TABULO_TABLE* t = open_real("dbase_83.dbf", nullptr);  // memos of some hundred bytes
    ASSERT_TRUE(t) << DBRPROBLEM();
    TABULO_TABLE_INFO s = info_of(t);
    std::vector<TABULO_VALUE> v(static_cast<size_t>(s.columns) * 4);
    std::vector<char> texts(1 << 16);
    char flags[4];
    std::vector<int32_t> past{1, 2, s.records_in_file + 1, 3};
    EXPECT_EQ(DBRREADLIST(t, past.data(), 4, v.data(), s.columns, flags, texts.data(), 1 << 16), 2);
    EXPECT_EQ(DBRREADLIST(t, past.data() + 2, 2, v.data(), s.columns, flags, texts.data(), 1 << 16), -2);
    // Texts for the first record exactly: the call ends before the second.
    char flag = 0;
    ASSERT_EQ(DBRREAD(t, 1, v.data(), s.columns, &flag), 0);
    int32_t first_texts = 0;
    for (int16_t c = 0; c < s.columns; ++c) {
        const TABULO_VALUE& x = v[static_cast<size_t>(c)];
        first_texts += x.text ? x.length : 0;
    }
    EXPECT_EQ(DBRREADLIST(t, past.data(), 2, v.data(), s.columns, flags, texts.data(), first_texts), 1);
    EXPECT_EQ(DBRREADLIST(t, past.data(), 1, v.data(), s.columns, flags, texts.data(), first_texts - 1), -27);
    std::vector<int32_t> zero{0};
    EXPECT_EQ(DBRREADLIST(t, zero.data(), 1, v.data(), s.columns, flags, texts.data(), 1 << 16), -2);
    std::vector<int32_t> first{1};
    EXPECT_EQ(DBRREADLIST(t, first.data(), 1, v.data(), s.columns, flags, texts.data(), 4), -27);
    EXPECT_EQ(DBRREADLIST(t, first.data(), 1, nullptr, 0, flags, nullptr, 0), 1);  // flags alone
    EXPECT_EQ(DBRREADLIST(t, first.data(), -1, v.data(), s.columns, flags, texts.data(), 16), -27);
    EXPECT_EQ(DBRREADLIST(t, nullptr, 1, v.data(), s.columns, flags, texts.data(), 16), -25);
    EXPECT_EQ(DBRREADLIST(nullptr, first.data(), 1, v.data(), s.columns, flags, texts.data(), 16), -25);
    EXPECT_EQ(DBRREADLIST(t, first.data(), 0, v.data(), s.columns, flags, texts.data(), 16), 0);
    DBRCLOSE(t);
}

}  // namespace
}  // namespace tabulo::test
