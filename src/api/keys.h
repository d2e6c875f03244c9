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
//     8-byte little-endian double of its text; in a compound key (any '+')
//     N and D fields contribute their stored text;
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
                    int16_t key_length);

}  // namespace tabulo
