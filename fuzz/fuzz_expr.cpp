// Fuzz target: key expressions parsed against a table and evaluated over a
// record, both from the fuzzer's bytes. The first byte picks the table: even
// a fixed one of every type, odd one whose descriptors (count, types, widths,
// record length) come from the bytes that follow, as a damaged file gives
// them. Then a length byte and the expression (not zero-terminated, up to
// the header's 100 bytes), then the record. A key longer than its plan says,
// or than a key holds, aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/keys.h"
#include "expr/expr.h"

using namespace tabulo;

namespace {

struct Reader {
    const uint8_t* data;
    size_t size, at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
};

STRUCT_DEF field(const char* name, char type, uint8_t width, int8_t dec = 0) {
    STRUCT_DEF sd{};
    std::strncpy(sd.field_name, name, sizeof sd.field_name - 1);
    sd.field_type = type;
    sd.field_length = width;
    sd.decimal_length = dec;
    return sd;
}

// NAME C10, QTY N8.2, BORN D, OK L, NOTE M, WIDE C254, BIG N20, CODE C1.
void fixed_table(std::vector<STRUCT_DEF>& sd, int32_t* record_length) {
    sd = {field("NAME", 'C', 10), field("QTY", 'N', 8, 2), field("BORN", 'D', 8),  field("OK", 'L', 1),
          field("NOTE", 'M', 10), field("WIDE", 'C', 254), field("BIG", 'N', 20), field("CODE", 'C', 1)};
    *record_length = 1;
    for (const STRUCT_DEF& d : sd) *record_length += d.field_length;
}

// Up to 8 fields A..H of any type letter and width, and any record length.
void lying_table(Reader& r, std::vector<STRUCT_DEF>& sd, int32_t* record_length) {
    static const char kTypes[] = {'C', 'N', 'D', 'L', 'M', 'F', 'X', '\0'};
    int n = r.byte() % 9;
    for (int i = 0; i < n; ++i) {
        char name[2] = {static_cast<char>('A' + i), '\0'};
        uint8_t type = r.byte();
        sd.push_back(field(name, kTypes[type % sizeof kTypes], r.byte(), static_cast<int8_t>(type >> 4)));
    }
    *record_length = r.byte() | (r.byte() << 8);
    if (*record_length > 0x7FFF) *record_length &= 0x7FFF;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    std::vector<STRUCT_DEF> sd;
    int32_t record_length = 0;
    if (r.byte() % 2 == 0) fixed_table(sd, &record_length);
    else lying_table(r, sd, &record_length);
    DBF dbf{};
    dbf.sd = sd.empty() ? nullptr : sd.data();
    dbf.number_of_field = static_cast<int16_t>(sd.size());
    dbf.h.record_length = static_cast<int16_t>(record_length);

    size_t len = r.byte() % (expr::kMaxExpression + 1);
    if (len > size - r.at) len = size - r.at;
    std::vector<char> text(data + r.at, data + r.at + len);  // exactly len bytes: no terminator to lean on
    r.at += len;
    std::vector<char> record(static_cast<size_t>(record_length) + 1, ' ');
    for (size_t i = 0; i < record.size() && r.at < size; ++i) record[i] = static_cast<char>(r.byte());

    expr::Plan plan;
    expr::Problem why;
    if (expr::compile(&dbf, text.data(), text.size(), &plan, &why) != 0) return 0;
    if (plan.type == expr::Type::Logic) std::abort();  // refused by compile
    std::vector<char> key(expr::kMaxKey);
    size_t n = expr::make_key(plan, record.data(), key.data());
    const expr::Node& top = plan.node[plan.root];
    if (n > expr::kMaxKey) std::abort();
    if (plan.type == expr::Type::Char && n > static_cast<size_t>(top.max)) std::abort();
    if (plan.type != expr::Type::Char && n != 8) std::abort();

    // The same expression as an index would key it, zero-terminated or not.
    text.push_back('\0');
    char keybuf[kKeyBufferSize];
    for (bool numeric : {true, false})
        db_make_key(&dbf, text.data(), record.data(), keybuf, sizeof keybuf, 100, numeric);
    return 0;
}
