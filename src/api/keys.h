// The key builder shared by the flat functions and the class DB3: turns an
// index's key expression and a record into the key bytes the index engine
// stores, removes and compares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo {

// Smallest key buffer the callers use: a 100-byte key and its zero byte.
constexpr size_t kKeyBufferSize = 101;

// Builds into keybuf the key that the expression iexpr (field names joined
// by '+', ending at its first blank, read up to 100 characters) makes from
// record (dbf->h.record_length bytes, deletion flag first):
//   - a C field contributes its stored bytes; an N or D field alone gives the
//     8-byte little-endian double of its text for a numeric index (numeric
//     true), its stored text for a character one (other programs index a
//     date as its YYYYMMDD text); in a compound key (any '+') N and D fields
//     contribute their stored text;
//   - the parts follow one another and a zero byte ends the key;
//   - key_length > 0 (the index's h.key_length): a shorter key is filled
//     with blanks to that length, so that made keys and search keys agree;
//     0 leaves the key as made;
//   - a key that would not fit keybuf_size bytes with its zero byte is cut
//     there (keybuf_size >= 1).
// Returns 0; -14 for a name that is no field of the table (FIELDNO
// recorded), -25 for a null dbf, iexpr, record or keybuf; -29 for a field of a type
// other than C, N or D, or a field lying outside the record (a damaged
// header; DMKKEY recorded). On failure keybuf is not to be used. Does not
// touch __db_error.
int16_t db_make_key(DBF* dbf, const char* iexpr, const char* record, char* keybuf, size_t keybuf_size,
                    int16_t key_length, bool numeric = true);

// The same key builder in two steps, for the keys of many records: the
// expression resolved against the table once (the codes db_make_key gives,
// found in the same order), then keys made from records with no lookup.
struct KeyPlan {
    struct Part {
        int16_t offset;  // the field's place in the record
        uint8_t width;
        bool number;     // an N or D field alone in a numeric index: the key is the double
        char type;       // the field's type
    };
    static constexpr int kMaxParts = 51;  // a 100-character expression: "A+B+..."
    Part part[kMaxParts];
    int parts;
    size_t cap;   // key bytes the buffer holds before its zero byte
    size_t want;  // the key length to blank-fill to
};
int16_t key_plan(DBF* dbf, const char* iexpr, size_t keybuf_size, int16_t key_length, KeyPlan* plan,
                 bool numeric = true);
// The key of record by the plan into keybuf (of the planned size).
void key_from_plan(const KeyPlan& plan, const char* record, char* keybuf);

namespace api {

// The key that a caller's search text looks up in ndx, an index of dbf, into
// key (kKeyBuf bytes):
//   - a date key (the expression one D field, in a numeric index or in a
//     character one): '/' and '-' are removed from the text, in the caller's
//     buffer, so that 2020/01/02, 2020-01-02 and 20200102 find one date;
//   - a character index: the text filled with blanks or cut to the key length;
//   - a numeric index: the double of the text's first 20 characters (a date's
//     first 8), a minus sign kept, so that negative keys are found.
// 0, or -29 for a header whose key length is outside 1-100.
int16_t search_key(DBF* dbf, const NDX* ndx, char* text, char* key);

}  // namespace api

}  // namespace tabulo
