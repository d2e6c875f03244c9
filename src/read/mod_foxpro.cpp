// FoxPro 2 and Visual FoxPro tables: the dBASE III layout with each
// descriptor's flags (byte 18: system, nullable, binary, autoincrement),
// Visual FoxPro's types (I B Y T V Q G W and the _NullFlags field), the
// 263-byte database backlink inside the header, and .FPT memo files.
#include <cstring>
#include <vector>

#include "common/le.h"
#include "read/reader.h"

namespace tabulo::read {
namespace {

struct Version {
    uint8_t byte;
    const char* name;
    int32_t backlink;  // bytes of the database backlink after the field list
};

const Version kVersions[] = {
    {0x30, "Visual FoxPro", 263}, {0x31, "Visual FoxPro", 263}, {0x32, "Visual FoxPro", 263},
    {0xF5, "FoxPro 2", 0},        {0xFB, "FoxBASE", 0},
};

const Version* version_of(uint8_t b) { return version_in(kVersions, b); }

int probe(const uint8_t* h, int32_t n) {
    if (n < 32 || !version_of(h[0])) return 0;
    return probe_lengths(h, 33);
}

uint8_t flags_of(uint8_t stored, char type) {
    uint8_t f = 0;
    if (stored & 0x01) f |= TABULO_COLUMN_SYSTEM;
    if (stored & 0x02) f |= TABULO_COLUMN_NULLABLE;
    if (stored & 0x08) f |= TABULO_COLUMN_AUTOINCREMENT;
    // Bit 0x04 (no code page translation) leaves a text a text: only the
    // binary types hold bytes.
    if (type == 'G' || type == 'W' || type == 'P' || type == 'Q') f |= TABULO_COLUMN_BINARY;
    return f;
}

int16_t open(Table& t, const uint8_t* h, int32_t) {
    const Version* v = version_of(h[0]);
    t.info.version = h[0];
    std::strncpy(t.info.version_name, v->name, sizeof t.info.version_name - 1);
    t.info.language = h[29];
    t.info.year = header_year(h[1]), t.info.month = h[2], t.info.day = h[3];
    int32_t header = load_u16(h + 8);
    std::vector<uint8_t> d;
    if (!read_descriptors(t, 32, header, &d)) return DB_ERR_IO;
    bool memo_field = false;
    for (size_t at = 0; at + 32 <= d.size() && d[at] != 0x0D; at += 32) {
        const uint8_t* f = d.data() + at;
        char type = static_cast<char>(f[11]);
        int32_t width = f[16];
        int16_t decimals = static_cast<int16_t>(f[17]);
        if (type == 'C') width |= decimals << 8, decimals = 0;
        if (type == 'M' || type == 'G' || type == 'W' || type == 'P') memo_field = true;
        add_column(t, FieldSpec{f, 11, type, width, decimals, flags_of(f[18], type)}, 'F');
    }
    t.memo_kind = memo_field ? 'F' : 0;
    return finish_layout(t, header, load_u16(h + 10), load_i32(h + 4));
}

int32_t backlink(uint8_t b) {
    const Version* v = version_of(b);
    return v ? v->backlink : 0;
}

const Module kModule{"FoxPro", probe, open, 32, 32, backlink};

}  // namespace

const Module& foxpro_module() { return kModule; }

}  // namespace tabulo::read
