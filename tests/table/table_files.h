// Helpers of the table tests: images of table files as other programs may
// write them, a host whose clock stands still, and small record utilities.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"
#include "tabulo/tabulo.h"

namespace tabulo::test {

struct Desc {
    std::string name;  // up to 11 bytes; 11 leaves no terminating zero
    char type;
    uint8_t width;
    int8_t decimals = 0;
};

// A table file: header, descriptors, 0x0D, zero bytes up to header_length,
// then the records given.
inline std::vector<uint8_t> dbf_image(uint8_t version, int32_t count, uint16_t header_length,
                                      uint16_t record_length, const std::vector<Desc>& fields,
                                      const std::string& records = "") {
    std::vector<uint8_t> f(32, 0);
    f[0] = version;
    for (int i = 0; i < 4; ++i) f[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(count) >> (8 * i));
    f[8] = static_cast<uint8_t>(header_length);
    f[9] = static_cast<uint8_t>(header_length >> 8);
    f[10] = static_cast<uint8_t>(record_length);
    f[11] = static_cast<uint8_t>(record_length >> 8);
    for (const Desc& d : fields) {
        std::vector<uint8_t> sd(32, 0);
        std::memcpy(sd.data(), d.name.data(), d.name.size() < 11 ? d.name.size() : 11);
        sd[11] = static_cast<uint8_t>(d.type);
        sd[16] = d.width;
        sd[17] = static_cast<uint8_t>(d.decimals);
        f.insert(f.end(), sd.begin(), sd.end());
    }
    f.push_back(0x0D);
    if (f.size() < header_length) f.resize(header_length, 0);
    f.insert(f.end(), records.begin(), records.end());
    return f;
}

// The POSIX host with a clock that gives one fixed date.
class FixedDateHost {
public:
    FixedDateHost(int year, int month, int day) : previous_(nullptr) {
        date_ = {year, month, day};
        ops_ = host::posix();
        ops_.today = [](int* y, int* m, int* d) {
            *y = date_.y;
            *m = date_.m;
            *d = date_.d;
        };
        previous_ = host::install(&ops_);
    }
    ~FixedDateHost() { host::install(previous_); }
    FixedDateHost(const FixedDateHost&) = delete;
    FixedDateHost& operator=(const FixedDateHost&) = delete;
    const host::Ops* table() const { return &ops_; }

private:
    struct Date {
        int y, m, d;
    };
    static inline Date date_{};
    host::Ops ops_;
    const host::Ops* previous_;
};

// The field list of _dbf_creat from pairs, null-terminated.
class FieldList {
public:
    FieldList(std::initializer_list<const char*> texts) : texts_(texts) { texts_.push_back(nullptr); }
    const char* const* get() const { return texts_.data(); }
    std::vector<const char*>& texts() { return texts_; }

private:
    std::vector<const char*> texts_;
};

inline uint16_t u16_at(const std::vector<uint8_t>& f, size_t at) {
    return static_cast<uint16_t>(f[at] | (f[at + 1] << 8));
}
inline uint32_t u32_at(const std::vector<uint8_t>& f, size_t at) {
    return f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (static_cast<uint32_t>(f[at + 3]) << 24);
}

// Descriptors this process holds open: a handle leaked by a failed open
// shows here.
inline size_t open_descriptors() {
#ifdef _WIN32
    return 0;  // no count of a process's handles under Wine; the Linux build checks for leaks
#else
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator{}));
#endif
}

}  // namespace tabulo::test
