// Reading tables of every dBASE version through one interface: a module per
// version family probes the header and lays out the fields; the values are
// decoded by type letter (read_values.cpp) and memos by memo-file kind
// (read_memo.cpp). Read only: writing stays with the table engine.
//
// Module contract: probe(head, n) answers how sure it is that the header is
// its format (0 not at all, higher surer; head holds the file's first n
// bytes, up to kProbeBytes); open(t, head, n) fills t.columns, t.info and
// t.memo_kind from the header, everything checked against t.file_size, or
// answers a code with t.problem set to the reason in the user's words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tabulo/tabulo.h"

namespace tabulo::read {

constexpr int32_t kProbeBytes = 68;   // enough for the longest fixed header (dBASE 7)

struct Table;
struct Column;

// Decodes one field of the record into a value; texts it makes go to t.text.
using Decoder = void (*)(Table& t, const Column& c, const uint8_t* field, TABULO_VALUE& out);

struct Column {
    TABULO_COLUMN pub;       // what DBRCOLUMN gives
    Decoder decode;          // by type letter; null for a type not read
    int16_t null_bit = -1;   // bit of _NullFlags that makes the value null
    int16_t varlen_bit = -1; // bit of _NullFlags telling the field's last byte holds its length
    bool ascii_memo = true;  // memo pointer as 10 digits (else 4 bytes little-endian)
};

// A memo file opened beside the table.
struct Memo {
    int16_t fh = -1;
    char kind = 0;           // 0 none, 'D' dBASE III, '4' dBASE IV (length headers), 'F' FoxPro
    int64_t size = 0;        // the file's length
    int32_t block = 512;     // block size
    std::vector<uint8_t> window;  // bytes read ahead, from window_at (bounded)
    int64_t window_at = -1;
};

struct Module {
    const char* name;        // the version family, for diagnostics
    int (*probe)(const uint8_t* head, int32_t n);
    int16_t (*open)(Table& t, const uint8_t* head, int32_t n);
    int32_t fields_at = 32;    // where the field descriptors begin
    int32_t descriptor = 32;   // bytes of a field descriptor
    // Bytes a version keeps between the field list and the records (Visual
    // FoxPro's database backlink); null: none.
    int32_t (*backlink)(uint8_t version) = nullptr;
};

// The module surest of the header, or null when none takes it.
const Module* choose_module(const uint8_t* head, int32_t n);
// The year of a header's update date from its year byte: years after 1900,
// and a byte below 80 after 1999 (programs that stored two digits).
int16_t header_year(uint8_t yy);

struct Table {
    int16_t fh = -1;
    bool borrowed = false;          // fh and memo.fh belong to a handle of DBSOPEN (DBRATTACH)
    int64_t file_size = 0;
    TABULO_TABLE_INFO info{};
    std::vector<Column> columns;
    char memo_kind = 0;             // what the module expects beside the table
    Memo memo;
    int32_t null_flags = -1;        // offset of the _NullFlags field in the record
    int32_t null_flags_width = 0;
    std::vector<uint8_t> record;    // the last record read by DBRREAD
    std::vector<uint8_t> chunk;     // records read at once by DBRREADMANY
    const uint8_t* current = nullptr;  // the record being decoded
    std::string text;               // texts of the last record's values
    int64_t memo_left = 0;          // memo bytes the record's memos may still take: together
                                    // they are at most the memo file, as memos do not overlap
    std::vector<size_t> text_at;    // where each value's text begins in text, for every value of the last read
    std::string problem;            // why the open failed, in the user's words
    std::vector<std::string> warnings;  // what the open found wrong and read past
    std::string path;
    uint32_t counter = 0;           // the table's change counter (bytes 20-23) at the last read
    bool counter_known = false;     // the last read ended finding counter unchanged
};

// The modules, surest first on a tie.
const Module& dbase3_module();
const Module& dbase7_module();
const Module& foxpro_module();
const Module& dbase2_module();

// A field as a module found it in its descriptor.
struct FieldSpec {
    const uint8_t* name;     // not necessarily zero-terminated
    size_t name_max;         // bytes of the name's room
    char type;
    int32_t width;
    int16_t decimals;
    uint8_t flags;           // TABULO_COLUMN_* already mapped
};
// Adds a field after the last one, in the family's meaning of its letter.
void add_column(Table& t, const FieldSpec& f, char family);
// The common checks once the fields are laid out: the record length
// against the fields' (read by the fields, with a warning, where the header
// gives too few bytes), the header against the file's size, the date.
int16_t finish_layout(Table& t, int32_t header_length, int32_t record_length, int32_t count);
// The row of a module's table of versions whose byte is b, or null.
template <class Version, size_t N>
const Version* version_in(const Version (&versions)[N], uint8_t b) {
    for (const Version& v : versions)
        if (v.byte == b) return &v;
    return nullptr;
}
// How sure a module whose version byte matched may be of a header of the
// 32-byte layout: 10 when its lengths and date look like a table's
// (header at least least_header bytes, a record of a byte at least), else 1.
int probe_lengths(const uint8_t* h, int32_t least_header);
// The bytes of the field descriptors, from byte from to the header's end or
// the file's, whichever comes first; false with t.problem set when the read fails.
bool read_descriptors(Table& t, int32_t from, int32_t header, std::vector<uint8_t>* d);
// Whether bit of the current record's _NullFlags is set.
bool null_flag(const Table& t, int16_t bit);
// The decoder of a type letter for a family ('3' dBASE III, '4' dBASE IV,
// '7' dBASE 7, 'F' FoxPro and Visual FoxPro, '2' dBASE II) and a width, and
// the kind of its values; null for a letter or width not read.
Decoder decoder_for(char type, char family, int32_t width, int16_t* kind);

// A memo's text by its block number into t.text; false (with *note) when
// the block is outside the file, the memo cannot be read, or the record's
// memos would together take more than the memo file holds (pointers that
// name one memo many times).
bool read_memo(Table& t, int64_t block, int16_t* note);

// Decodes the n first fields of the record at rec into values; their texts
// go to t.text, each value's place in it to t.text_at from at on.
void decode_record(Table& t, const uint8_t* rec, TABULO_VALUE* values, size_t n, size_t at);
// Texts were laid out in one buffer that may have moved as it grew: points
// each of the count values at its place now.
void point_texts(Table& t, TABULO_VALUE* values, size_t count, size_t stride, size_t n);

// Reads n bytes at off of a handle; false when fewer arrive.
bool read_at(int16_t fh, int64_t off, void* buf, int32_t n);

}  // namespace tabulo::read

// The reader behind the flat calls' handle.
struct TABULO_TABLE {
    tabulo::read::Table t;
};
