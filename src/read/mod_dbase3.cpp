// dBASE III and IV tables (also what shapefile libraries, Clipper and most
// other programs write): a 32-byte header, 32-byte field descriptors ended
// by 0x0D, records after header_length. dBASE IV adds F fields and memo
// files whose memos carry their length.
#include <cstring>
#include <vector>

#include "common/le.h"
#include "read/reader.h"

namespace tabulo::read {
namespace {

struct Version {
    uint8_t byte;
    const char* name;
    char family;
    char memo;  // the memo file's kind, 0 for none
};

const Version kVersions[] = {
    {0x03, "dBASE III", '3', 0}, {0x83, "dBASE III", '3', 'D'}, {0x8B, "dBASE IV", '4', '4'},
    {0x7B, "dBASE IV", '4', '4'}, {0xCB, "dBASE IV", '4', '4'},  {0x43, "dBASE IV", '4', 0},
    {0x63, "dBASE IV", '4', 0},
};

const Version* version_of(uint8_t b) { return version_in(kVersions, b); }

int probe(const uint8_t* h, int32_t n) {
    if (n < 32 || !version_of(h[0])) return 0;
    return probe_lengths(h, 33);
}

int16_t open(Table& t, const uint8_t* h, int32_t) {
    const Version* v = version_of(h[0]);
    t.info.version = h[0];
    std::strncpy(t.info.version_name, v->name, sizeof t.info.version_name - 1);
    t.info.language = h[29];
    t.info.year = header_year(h[1]), t.info.month = h[2], t.info.day = h[3];
    int32_t header = load_u16(h + 8);
    // Descriptors up to the terminator, within the header and the file.
    std::vector<uint8_t> d;
    if (!read_descriptors(t, 32, header, &d)) return DB_ERR_IO;
    bool memo_field = false;
    for (size_t at = 0; at + 32 <= d.size() && d[at] != 0x0D; at += 32) {
        const uint8_t* f = d.data() + at;
        int32_t width = f[16];
        int16_t decimals = static_cast<int16_t>(f[17]);
        // Clipper and others store a character field wider than 255 with the
        // high byte of its width in the decimals byte.
        if (f[11] == 'C') width |= decimals << 8, decimals = 0;
        if (f[11] == 'M' || f[11] == 'G' || f[11] == 'B') memo_field = true;
        add_column(t, FieldSpec{f, 11, static_cast<char>(f[11]), width, decimals, 0}, v->family);
    }
    t.memo_kind = memo_field ? (v->memo ? v->memo : 'D') : 0;
    return finish_layout(t, header, load_u16(h + 10), load_i32(h + 4));
}

const Module kModule{"dBASE III and IV", probe, open};

}  // namespace

const Module& dbase3_module() { return kModule; }

}  // namespace tabulo::read
