// dBASE 7 tables (0x04, 0x8C with a memo file): a 68-byte header holding
// the language driver's name at 32, 48-byte field descriptors (names of up
// to 32 bytes) ended by 0x0D, then field properties up to header_length;
// types I, +, O and @ stored big-endian so that their bytes sort.
#include <cstring>
#include <vector>

#include "common/le.h"
#include "read/reader.h"

namespace tabulo::read {
namespace {

constexpr int32_t kHeader = 68;
constexpr int32_t kDescriptor = 48;

int probe(const uint8_t* h, int32_t n) {
    if (n < kHeader || (h[0] != 0x04 && h[0] != 0x8C)) return 0;
    return probe_lengths(h, kHeader + 1);
}

int16_t open(Table& t, const uint8_t* h, int32_t) {
    t.info.version = h[0];
    std::strncpy(t.info.version_name, "dBASE 7", sizeof t.info.version_name - 1);
    t.info.language = h[29];
    std::memcpy(t.info.language_name, h + 32, 32);
    t.info.language_name[32] = 0;
    t.info.year = header_year(h[1]), t.info.month = h[2], t.info.day = h[3];
    int32_t header = load_u16(h + 8);
    std::vector<uint8_t> d;
    if (!read_descriptors(t, kHeader, header, &d)) return DB_ERR_IO;
    bool memo_field = false;
    for (size_t at = 0; at + kDescriptor <= d.size() && d[at] != 0x0D; at += kDescriptor) {
        const uint8_t* f = d.data() + at;
        char type = static_cast<char>(f[32]);
        uint8_t flags = type == '+' ? TABULO_COLUMN_AUTOINCREMENT : 0;
        if (type == 'B' || type == 'G') flags |= TABULO_COLUMN_BINARY;
        if (type == 'M' || type == 'B' || type == 'G') memo_field = true;
        add_column(t, FieldSpec{f, 32, type, f[33], static_cast<int16_t>(f[34]), flags}, '7');
    }
    t.memo_kind = memo_field ? '4' : 0;
    return finish_layout(t, header, load_u16(h + 10), load_i32(h + 4));
}

const Module kModule{"dBASE 7", probe, open, kHeader, kDescriptor};

}  // namespace

const Module& dbase7_module() { return kModule; }

}  // namespace tabulo::read
