// What every module does with the fields it found: columns laid out one
// after another from byte 1 of the record, Visual FoxPro's _NullFlags bits
// given out in field order, and the header's lengths checked against the
// fields and the file.
#include <cstring>
#include <string>

#include "common/le.h"
#include "read/reader.h"

namespace tabulo::read {

void add_column(Table& t, const FieldSpec& f, char family) {
    Column c{};
    size_t n = 0;
    while (n < f.name_max && n < sizeof c.pub.name - 1 && f.name[n]) ++n;
    std::memcpy(c.pub.name, f.name, n);
    c.pub.type = f.type;
    c.pub.width = f.width;
    c.pub.decimals = f.decimals;
    c.pub.flags = f.flags;
    int32_t end = 1;
    if (!t.columns.empty()) end = t.columns.back().pub.offset + t.columns.back().pub.width;
    c.pub.offset = end;
    c.ascii_memo = f.width != 4;
    c.decode = decoder_for(f.type, family, f.width, &c.pub.kind);
    if (f.type == '0' || std::strcmp(c.pub.name, "_NullFlags") == 0) c.pub.flags |= TABULO_COLUMN_SYSTEM;
    t.columns.push_back(c);
}

int probe_lengths(const uint8_t* h, int32_t least_header) {
    int32_t header = load_u16(h + 8), record = load_u16(h + 10);
    return header < least_header || record < 1 || h[2] > 12 || h[3] > 31 ? 1 : 10;
}

bool read_descriptors(Table& t, int32_t from, int32_t header, std::vector<uint8_t>* d) {
    int64_t room = header < t.file_size ? header : t.file_size;
    d->assign(room > from ? static_cast<size_t>(room - from) : 0, 0);
    if (d->empty() || read_at(t.fh, from, d->data(), static_cast<int32_t>(d->size()))) return true;
    t.problem = "the field descriptors cannot be read";
    return false;
}

namespace {

// Visual FoxPro: each V or Q field takes a bit telling that its last byte
// holds its length, then each nullable field a bit telling it is null, in
// field order.
void give_null_bits(Table& t) {
    int16_t next = 0;
    for (Column& c : t.columns) {
        if (c.pub.flags & TABULO_COLUMN_SYSTEM) {
            if (t.null_flags < 0) t.null_flags = c.pub.offset, t.null_flags_width = c.pub.width;
            continue;
        }
        if (c.pub.type == 'V' || c.pub.type == 'Q') c.varlen_bit = next++;
        if (c.pub.flags & TABULO_COLUMN_NULLABLE) c.null_bit = next++;
    }
}

}  // namespace

int16_t finish_layout(Table& t, int32_t header_length, int32_t record_length, int32_t count) {
    int32_t fields_end = t.columns.empty() ? 1 : t.columns.back().pub.offset + t.columns.back().pub.width;
    if (t.columns.empty()) {
        t.problem = "the header describes no field";
        return DB_ERR_DEFINITION;
    }
    if (record_length < fields_end) {
        t.warnings.push_back("the header's record length (" + std::to_string(record_length) + ") is below its fields' (" +
                             std::to_string(fields_end) + "): records are read by the fields");
        record_length = fields_end;
    }
    if (header_length > t.file_size) {
        t.warnings.push_back("the header's length (" + std::to_string(header_length) + ") is past the end of the file (" +
                             std::to_string(t.file_size) + " bytes): it holds no record");
    }
    t.info.header_length = header_length;
    t.info.record_length = record_length;
    t.info.records = count;
    give_null_bits(t);
    int64_t body = t.file_size - header_length;
    int64_t whole = body > 0 ? body / record_length : 0;
    if (count >= 0 && whole > count)
        t.warnings.push_back("the file holds " + std::to_string(whole) + " whole records, the header counts " +
                             std::to_string(count));
    else if (count > whole)
        t.warnings.push_back("the header counts " + std::to_string(count) + " records, the file holds " +
                             std::to_string(whole) + " whole ones");
    return 0;
}

}  // namespace tabulo::read
