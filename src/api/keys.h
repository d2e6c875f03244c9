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
//     D field alone that of its stored text; but an N or D field alone in
//     a character index (numeric false) gives its stored text, as other
//     programs index a date by its YYYYMMDD text;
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
                    int16_t key_length, bool numeric = true);

// The same key builder in two steps, for the keys of many records: the
// expression parsed against the table once (the codes db_make_key gives),
// then keys made from records with no lookup and no allocation.
struct KeyPlan {
    expr::Plan plan;
    size_t cap;           // key bytes the buffer holds before its zero byte
    size_t want;          // the key length to cut or blank-fill to; 0 none
    bool stored_text;     // an N or D field alone in a character index: its stored text
    int16_t text_offset;  // that field's place in the record
    uint8_t text_width;   // and its width
};
int16_t key_plan(DBF* dbf, const char* iexpr, size_t keybuf_size, int16_t key_length, KeyPlan* plan,
                 expr::Problem* why = nullptr, bool numeric = true);
// The key of record by the plan into keybuf (of the planned size).
void key_from_plan(const KeyPlan& plan, const char* record, char* keybuf);

// The key an expression gives over a table's fields, as dBASE fixes it when
// it creates an index: 'C' and the length of the expression's value for a
// record of blank fields (0 to 254: an index needs 1 to 100), or 'N' or 'D'
// and 8 for a number or a date. The codes of key_plan; -13 no memory.
struct KeyShape {
    char type;       // 'C', 'N' or 'D'
    int16_t length;  // key bytes
};
int16_t key_shape(DBF* dbf, const char* iexpr, KeyShape* shape, expr::Problem* why = nullptr);

// The key type text of a new index, type (the caller's: "C<length>", "N" or
// "D", a 'U' anywhere for a unique index) checked against the expression's
// shape: the letter must be C for a character key and N or D for the others;
// a length given is kept, the keys then cut or blank-filled to it, and "C"
// alone takes the key's length; either must be 1 to 100. "" or "U" alone
// take the expression's key type and length.
// Writes into out (kKeyTypeSize bytes) the type to create the index with.
// 0; key_shape's codes; -29 a type that does not fit (why says how).
constexpr size_t kKeyTypeSize = 16;
int16_t fit_key_type(DBF* dbf, const char* iexpr, const char* type, char* out, expr::Problem* why = nullptr);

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
