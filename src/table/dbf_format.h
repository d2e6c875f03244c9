// The bytes of a table file (.DBF) and the checks that let the header and
// the field descriptors move between file and memory as whole images.
//
//   OFFSET           SIZE            MEANING
//   0                32              header (DBF_HEADER)
//   32               32 * n          field descriptors (STRUCT_DEF), in field order
//   32 + 32 * n      1               terminator 0x0D
//   header_length    record_length   record 1, then record 2, ...
// A file made here has a 0x00 after the terminator until the first append
// overwrites it. No end-of-file mark follows the last record. An append
// undone (an index refused its key) cuts the file where the counted records
// end; an empty table keeps its 0x00 after the terminator.
//
// Header, 32 bytes              Field descriptor, 32 bytes
//   0  version (0x03, 0x83 memo)  0   name, zero-filled (11 bytes)
//   1  year - 1900                11  type letter C N D L M
//   2  month 1-12                 12  zero (4 bytes)
//   3  day 1-31                   16  width (unsigned)
//   4  record count (i32)         17  decimals (signed)
//   8  header_length (i16)        18  zero (14 bytes)
//   10 record_length (i16)
//   12 kept as read (20 bytes), but for bytes 20-23 and 30:
//   20 the change counter (u32): raised by a shared writer before its first
//      write of a step and again after its last, so that other handles can
//      tell what changed since they looked. Within 16-27, which dBASE III
//      and IV reserve for their network versions and every file we have met
//      (dBASE III, IV, FoxPro, Visual FoxPro) and every peer leave zero.
//   30 the mark: 0x01 while changes of a session that has not closed yet
//      may be on disk, set by a header write before the first record write
//      after open or create, cleared by the header write of a clean close.
//      Any other value (dBASE IV uses 28 and 29; 30 and 31 are reserved
//      everywhere) is no mark and is written back as read.
// Record: byte 0 the deletion flag (' ' live, '*' deleted), then the fields.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo::dbf {

static_assert(std::endian::native == std::endian::little,
              "header and descriptor images are moved as stored, little-endian");
static_assert(sizeof(DBF_HEADER) == 32);
static_assert(offsetof(DBF_HEADER, has_memo_field) == 0);
static_assert(offsetof(DBF_HEADER, modify_date_yy) == 1);
static_assert(offsetof(DBF_HEADER, modify_date_mm) == 2);
static_assert(offsetof(DBF_HEADER, modify_date_dd) == 3);
static_assert(offsetof(DBF_HEADER, number_of_record) == 4);
static_assert(offsetof(DBF_HEADER, header_length) == 8);
static_assert(offsetof(DBF_HEADER, record_length) == 10);
static_assert(offsetof(DBF_HEADER, filler) == 12);
static_assert(sizeof(STRUCT_DEF) == 32);
static_assert(offsetof(STRUCT_DEF, field_name) == 0);
static_assert(offsetof(STRUCT_DEF, field_type) == 11);
static_assert(offsetof(STRUCT_DEF, filler0) == 12);
static_assert(offsetof(STRUCT_DEF, field_length) == 16);
static_assert(offsetof(STRUCT_DEF, decimal_length) == 17);
static_assert(offsetof(STRUCT_DEF, filler1) == 18);

constexpr int32_t kHeaderSize = 32;
constexpr int32_t kDescriptorSize = 32;
constexpr uint8_t kTerminator = 0x0D;
constexpr uint8_t kVersionPlain = 0x03;
constexpr uint8_t kVersionMemo = 0x83;   // only this value means a memo file
constexpr char kLive = ' ';
constexpr char kDeleted = '*';
constexpr int16_t kReadOnly = 1;         // the one open mode refused for changes
constexpr int16_t kWriteAccess = 0x06;   // open-mode bits that let the host write
constexpr size_t kMarkAt = 30 - offsetof(DBF_HEADER, filler);  // the mark in filler[]
constexpr size_t kCounterAt = 20 - offsetof(DBF_HEADER, filler);  // the change counter in filler[]
constexpr uint8_t kUnmarked = 0x00;
constexpr uint8_t kMarked = 0x01;
// DBF::update: 0 the header on disk is current; kHeaderDirty it must be
// rewritten at close (creation, the mark and every record write set it);
// kAppended as well, and an append of this open has checked the count read
// from the file against the file's size: later appends follow the count this
// open keeps itself and need no check.
constexpr int16_t kHeaderDirty = 1;
constexpr int16_t kAppended = 2;
constexpr uint16_t kCreateBit = 0x8000;
constexpr int16_t kCreatePerm = 0x180;  // readable and writable; the host maps it
constexpr size_t kNameMax = 10;          // characters of a field name
constexpr int kFieldsMax = 255;
constexpr int32_t kRecordMax = 4000;     // record_length of a table made here
constexpr int32_t kCharWidthMax = 254;
constexpr int32_t kNumWidthMax = 20;
constexpr size_t kNumTextMax = 20;       // numeric texts taken in
constexpr int32_t kDateWidth = 8;
constexpr int32_t kLogicalWidth = 1;
constexpr int32_t kMemoWidth = 10;

// Header values are read as unsigned: a count of fields can never go below
// zero, and a header shorter than 33 bytes holds none.
inline int32_t field_count(const DBF_HEADER& h) {
    int32_t len = static_cast<uint16_t>(h.header_length);
    return len < kHeaderSize + 1 ? 0 : (len - kHeaderSize - 1) / kDescriptorSize;
}
// The fields of a header that claims `claimed` of them in a file of `size`
// bytes (negative when unknown): only the descriptors the file holds, whole
// or begun, so that a header length past the file's end costs neither
// memory nor work for fields that are not there.
inline int32_t held_fields(int32_t claimed, int64_t size) {
    if (size < 0) return claimed;
    int64_t held = size > kHeaderSize ? (size - kHeaderSize + kDescriptorSize - 1) / kDescriptorSize : 0;
    return held < claimed ? static_cast<int32_t>(held) : claimed;
}

inline uint32_t counter_of(const DBF_HEADER& h) {
    return static_cast<uint32_t>(h.filler[kCounterAt]) | static_cast<uint32_t>(h.filler[kCounterAt + 1]) << 8 |
           static_cast<uint32_t>(h.filler[kCounterAt + 2]) << 16 | static_cast<uint32_t>(h.filler[kCounterAt + 3]) << 24;
}
inline void set_counter(DBF_HEADER& h, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) h.filler[kCounterAt + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace tabulo::dbf
