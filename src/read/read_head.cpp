// A table file's header as stored, of any version (DBTABLEHEAD): the
// reader's probe names the version and its module reads the date, the
// module's layout says where the field list lies; a damaged header is
// described, never refused. Also the year rule of every module's header
// date, and the choice of a module, which the open shares.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/error.h"
#include "common/fname.h"
#include "common/values.h"
#include "host/host.h"
#include "read/reader.h"

namespace tabulo::read {

namespace {

const Module* const kModules[] = {&dbase3_module(), &foxpro_module(), &dbase7_module(), &dbase2_module()};

constexpr int32_t kShortestHeader = 32;  // the reader takes no shorter file for a table
constexpr int32_t kHeaderRoom = 65536;   // bytes a 16-bit header length can reach, and one past
constexpr uint8_t kTerminator = 0x0D;

// Version bytes of the dBASE family: dBASE II to 7 and FoxPro in the low
// three bits (memo and SQL flags above them), Visual FoxPro's 0x30 to 0x32.
bool of_the_family(uint8_t b) {
    int level = b & 0x07;
    return (level >= 2 && level <= 5) || (b >= 0x30 && b <= 0x32);
}

// The descriptors before the terminator, names beginning with a printable
// byte (ASCII, or above 0x7F in UTF-8, Big5 or a Cyrillic code page); -1
// when a blank or control byte, or the bytes' end, comes first.
int16_t descriptors_listed(const std::vector<uint8_t>& head, int32_t from, int32_t size) {
    int16_t n = 0;
    for (size_t at = static_cast<size_t>(from); at < head.size(); at += static_cast<size_t>(size), ++n) {
        uint8_t first = head[at];
        if (first == kTerminator) return n;
        if (first <= 0x20 || first == 0x7F) return -1;
    }
    return -1;
}

// Whether year, month and day make a date of the calendar the fields keep.
bool is_date(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 0 || month > 99 || day < 0 || day > 99) return false;
    char text[16], stored[9];
    std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
    return values::date_text(text, stored) == values::taken;
}

// The update date: the module's reading (dBASE II keeps it elsewhere),
// else bytes 1-3 as the 32-byte layouts hold them.
void decode_date(const Module* m, const Table& t, DB_TABLE_HEAD* out) {
    bool none;
    if (m) {
        out->year = t.info.year, out->month = t.info.month, out->day = t.info.day;
        none = out->month == 0 && out->day == 0 && (m == &dbase2_module() ? out->year == 0 : out->update[0] == 0);
    } else {
        out->year = header_year(out->update[0]), out->month = out->update[1], out->day = out->update[2];
        none = out->update[0] == 0 && out->update[1] == 0 && out->update[2] == 0;
    }
    if (none) {
        out->year = out->month = out->day = 0;
        return;
    }
    out->date = is_date(out->year, out->month, out->day) ? 1 : -1;
}

// Fills out from the file's first bytes; the module, when one takes them,
// reads the version's name and the date on a reader's table over fh.
void describe(int16_t fh, const std::vector<uint8_t>& head, DB_TABLE_HEAD* out) {
    int32_t n = static_cast<int32_t>(head.size() < static_cast<size_t>(kProbeBytes) ? head.size() : kProbeBytes);
    uint8_t probe[kProbeBytes] = {};
    if (n > 0) std::memcpy(probe, head.data(), static_cast<size_t>(n));
    out->version = probe[0];
    out->family = of_the_family(probe[0]) ? 1 : 0;
    std::memcpy(out->update, probe + 1, sizeof out->update);
    out->short_file = out->file_size < kShortestHeader ? 1 : 0;
    const Module* m = choose_module(probe, n);
    Table t;
    if (m) {
        t.fh = fh;
        t.borrowed = true;  // the caller closes fh
        t.file_size = out->file_size;
        m->open(t, probe, n);  // a damaged header still names its version and date
        std::memcpy(out->version_name, t.info.version_name, sizeof out->version_name - 1);
    }
    out->fields_at = m ? m->fields_at : 32;
    out->descriptor = m ? m->descriptor : 32;
    out->backlink = m && m->backlink ? m->backlink(probe[0]) : 0;
    out->fields = descriptors_listed(head, out->fields_at, out->descriptor);
    out->list_end = out->fields < 0 ? -1 : out->fields_at + out->fields * out->descriptor + 1;
    decode_date(m, t, out);
}

}  // namespace

const Module* choose_module(const uint8_t* head, int32_t n) {
    const Module* best = nullptr;
    int best_score = 0;
    for (const Module* m : kModules) {
        int score = m->probe(head, n);
        if (score > best_score) best = m, best_score = score;
    }
    return best;
}

int16_t header_year(uint8_t yy) { return static_cast<int16_t>(yy < 80 ? 2000 + yy : 1900 + yy); }

}  // namespace tabulo::read

using namespace tabulo;
using namespace tabulo::read;

static_assert(sizeof(DB_TABLE_HEAD) == 64 && offsetof(DB_TABLE_HEAD, fields_at) == 40 &&
                  offsetof(DB_TABLE_HEAD, file_size) == 56,
              "the header's layout is part of the interface (front ends over the C API mirror it)");

extern "C" {

TABULO_API int16_t DBTABLEHEAD(const char* path, DB_TABLE_HEAD* out) {
    if (out) std::memset(out, 0, sizeof *out);
    if (!path || !out) return TB_FAIL(DB_ERR_NODESC, "DHEAD");
    char full[TABULO_PATH_MAX + 1];
    if (int16_t rc = _make_fname(path, "DBF", full)) return TB_FAIL(rc, "DHEAD");
    const host::Ops& os = host::ops();
    int16_t fh = os.open(full, 0);
    if (fh < 0) return TB_FAIL(DB_ERR_DBF, "DHEAD");
    int64_t size = os.size(fh);
    if (size < 0) {
        os.close(fh);
        return TB_FAIL(DB_ERR_IO, "DHEAD");
    }
    out->file_size = size;
    std::vector<uint8_t> head(static_cast<size_t>(size < kHeaderRoom ? size : kHeaderRoom));
    if (!head.empty() && !read_at(fh, 0, head.data(), static_cast<int32_t>(head.size()))) {
        os.close(fh);
        return TB_FAIL(DB_ERR_IO, "DHEAD");
    }
    describe(fh, head, out);
    os.close(fh);
    return 0;
}

}  // extern "C"
