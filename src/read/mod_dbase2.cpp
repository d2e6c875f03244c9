// dBASE II tables (0x02): an 8-byte header (a 16-bit record count, the date
// as month, day, year, a 16-bit record length), up to 32 field descriptors
// of 16 bytes ended by 0x0D, records from byte 521. Types C, N and L.
#include <cstring>

#include "common/le.h"
#include "read/reader.h"

namespace tabulo::read {
namespace {

constexpr int32_t kFieldsAt = 8;
constexpr int32_t kDescriptor = 16;
constexpr int32_t kFieldsMax = 32;
constexpr int32_t kRecordsAt = kFieldsAt + kFieldsMax * kDescriptor + 1;  // 521

int probe(const uint8_t* h, int32_t n) {
    if (n < kFieldsAt + kDescriptor || h[0] != 0x02) return 0;
    char type = static_cast<char>(h[kFieldsAt + 11]);
    bool field = h[kFieldsAt] >= 'A' && h[kFieldsAt] <= 'Z' && (type == 'C' || type == 'N' || type == 'L');
    return field && load_u16(h + 6) > 0 ? 10 : 0;
}

int16_t open(Table& t, const uint8_t*, int32_t) {
    uint8_t h[kRecordsAt] = {};
    int32_t n = t.file_size < kRecordsAt ? static_cast<int32_t>(t.file_size) : kRecordsAt;
    if (!read_at(t.fh, 0, h, n)) {
        t.problem = "the header cannot be read";
        return DB_ERR_IO;
    }
    t.info.version = 0x02;
    std::strncpy(t.info.version_name, "dBASE II", sizeof t.info.version_name - 1);
    t.info.month = h[3], t.info.day = h[4];
    t.info.year = h[5] ? header_year(h[5]) : 0;
    for (int32_t at = kFieldsAt; at + kDescriptor <= n && h[at] != 0x0D && h[at] != 0; at += kDescriptor) {
        const uint8_t* f = h + at;
        add_column(t, FieldSpec{f, 11, static_cast<char>(f[11]), f[12], static_cast<int16_t>(f[15]), 0}, '2');
    }
    return finish_layout(t, kRecordsAt, load_u16(h + 6), load_u16(h + 1));
}

const Module kModule{"dBASE II", probe, open, kFieldsAt, kDescriptor};

}  // namespace

const Module& dbase2_module() { return kModule; }

}  // namespace tabulo::read
