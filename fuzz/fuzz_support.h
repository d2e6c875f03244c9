// Shared pieces of the fuzz targets: a private working directory, writing an
// input to a file, and the valid tables the targets put beside fuzzed files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "tabulo/tabulo.h"

namespace tabulo::fuzz {

// A directory of this process's own, made once.
inline const std::string& workdir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/tabulo-fuzz-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        return std::string(tmpl);
    }();
    return dir;
}

inline std::string file(const char* name) { return workdir() + "/" + name; }

inline void write_bytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

// Splits an input into two files' contents: the first two bytes give the
// length of the first part (little-endian), the rest is the second part.
struct Split {
    const uint8_t* first;
    size_t first_size;
    const uint8_t* second;
    size_t second_size;
};

inline Split split(const uint8_t* data, size_t size) {
    if (size < 2) return {data, 0, data, 0};
    size_t n = static_cast<size_t>(data[0] | (data[1] << 8));
    data += 2;
    size -= 2;
    if (n > size) n = size;
    return {data, n, data + n, size - n};
}

}  // namespace tabulo::fuzz
