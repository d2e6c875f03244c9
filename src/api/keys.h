// The key builder shared by the flat functions and the class DB3: turns an
// index's key expression and a record into the key bytes the index engine
// stores, removes and compares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "expr/expr.h"
#include "tabulo/tabulo.h"

namespace tabulo {

// Smallest key buffer the callers use: a 100-byte key and its zero byte.
constexpr size_t kKeyBufferSize = 101;

// Builds into keybuf the key that the key expression iexpr (read up to 100
// characters; expr/expr.h tells what it may hold) makes from record
// (dbf->h.record_length bytes, deletion flag first):
//   - a character value gives its bytes; a number or a date gives the
//     8-byte little-endian double (a date as the number YYYYMMDD), an N or
//     D field alone that of its stored text;
//   - field names joined by '+' give the fields' stored text one after
//     another, N and D fields included;
//   - key_length > 0 (the index's h.key_length): a longer key is cut there
//     and a shorter one filled with blanks to it, so that made keys and
//     search keys agree; 0 leaves the key as made;
//   - a key that would not fit keybuf_size bytes with its zero byte is cut
//     there (keybuf_size >= 1); a zero byte follows the key.
// Returns 0; -14 for a name that is no field of the table, -25 for a null
// dbf, iexpr, record or keybuf; -29 for anything else the expression
// evaluator refuses (an unknown function, an L or M field as the key, a
// name two fields bear, a field lying outside the record). On failure
// keybuf is not to be used. Does not touch __db_error.
int16_t db_make_key(DBF* dbf, const char* iexpr, const char* record, char* keybuf, size_t keybuf_size,
                    int16_t key_length);

// The same key builder in two steps, for the keys of many records: the
// expression parsed against the table once (the codes db_make_key gives),
// then keys made from records with no lookup and no allocation.
struct KeyPlan {
    expr::Plan plan;
    size_t cap;   // key bytes the buffer holds before its zero byte
    size_t want;  // the key length to cut or blank-fill to; 0 none
};
int16_t key_plan(DBF* dbf, const char* iexpr, size_t keybuf_size, int16_t key_length, KeyPlan* plan,
                 expr::Problem* why = nullptr);
// The key of record by the plan into keybuf (of the planned size).
void key_from_plan(const KeyPlan& plan, const char* record, char* keybuf);

}  // namespace tabulo
