// Fuzz target: a table of any version and its memo file made of the
// fuzzer's bytes, opened by the reader, every column and every record read.
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tabulo::fuzz::Split parts = tabulo::fuzz::split(data, size);
    tabulo::fuzz::write_bytes(tabulo::fuzz::file("R.DBF"), parts.first, parts.first_size);
    // The memo file under both names, so that every version finds one.
    tabulo::fuzz::write_bytes(tabulo::fuzz::file("R.DBT"), parts.second, parts.second_size);
    tabulo::fuzz::write_bytes(tabulo::fuzz::file("R.FPT"), parts.second, parts.second_size);
    int16_t code = 0;
    TABULO_TABLE* t = DBROPEN(tabulo::fuzz::file("R.DBF").c_str(), &code);
    if (!t) return 0;
    TABULO_TABLE_INFO info;
    DBRINFO(t, &info);
    for (int16_t i = 0; DBRWARNING(t, i); ++i) {
    }
    for (int16_t i = 0; i < info.columns; ++i) {
        TABULO_COLUMN c;
        DBRCOLUMN(t, i, &c);
    }
    std::vector<TABULO_VALUE> values(info.columns > 0 ? static_cast<size_t>(info.columns) : 1);
    volatile uint8_t sink = 0;
    for (int32_t n = 1; n <= info.records_in_file && n <= 64; ++n) {
        char flag = 0;
        int16_t r = DBRREAD(t, n, values.data(), info.columns, &flag);
        if (r != 0 && r != -4) break;
        // Touch every byte a value claims, so that a length past its text shows.
        for (int16_t i = 0; i < info.columns; ++i) {
            const TABULO_VALUE& v = values[static_cast<size_t>(i)];
            for (int32_t k = 0; v.text && k < v.length; ++k) sink = static_cast<uint8_t>(sink + static_cast<uint8_t>(v.text[k]));
        }
    }
    DBRCLOSE(t);
    return 0;
}
