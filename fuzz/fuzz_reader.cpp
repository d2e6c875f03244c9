// Fuzz target: a table and its memo file made of the fuzzer's bytes (the
// table seeds' layout), read through the reader of every version: one
// record at a time and many at a time, every value's text looked at.
#include <vector>

#include "fuzz_support.h"
#include "tabulo/tabulo.h"

using namespace tabulo;

namespace {

volatile uint32_t sink;

void look(const TABULO_VALUE* v, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        for (int32_t k = 0; k < v[i].length; ++k) sum += static_cast<uint8_t>(v[i].text[k]);
    sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Split s = fuzz::split(data, size);
    fuzz::write_bytes(fuzz::file("R.DBF"), s.first, s.first_size);
    fuzz::write_bytes(fuzz::file("R.DBT"), s.second, s.second_size);
    fuzz::write_bytes(fuzz::file("R.FPT"), s.second, s.second_size);
    TABULO_TABLE* t = DBROPEN(fuzz::file("R.DBF").c_str(), nullptr);
    if (!t) return 0;
    TABULO_TABLE_INFO info{};
    DBRINFO(t, &info);
    size_t per = static_cast<size_t>(info.columns);
    std::vector<TABULO_VALUE> one(per), many(per * 3);
    char flags[3];
    for (int32_t n = 1; n <= info.records_in_file && n <= 64; ++n) {
        if (DBRREAD(t, n, one.data(), info.columns, nullptr) == 0) look(one.data(), per);
    }
    for (int32_t n = 1, k; n <= 64 && (k = DBRREADMANY(t, n, 3, many.data(), info.columns, flags)) > 0; n += k)
        look(many.data(), per * static_cast<size_t>(k));
    DBRCLOSE(t);
    return 0;
}
