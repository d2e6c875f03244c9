// Key expressions as dBASE writes them (UPPER(NAME), DTOS(BORN)+ID,
// CITY+STR(CUSTNO,6), ...): parsed once against a table into a plan of
// fixed size, then evaluated for each record into the caller's buffer with
// no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo::expr {

enum class Type : uint8_t { Char, Number, Date, Logic };

enum class Op : uint8_t {
    Field,      // a field's value by its type
    FieldText,  // a field's stored text (N and D joined by '+' to other fields)
    Text, Number, Logic,  // literals
    Add, Sub, Mul, Div, Neg,
    Eq, Ne, Lt, Le, Gt, Ge, Contains, And, Or, Not,
    Upper, Lower, Trim, Ltrim, Alltrim, Substr, Left, Right, Str, Dtos, Dtoc, Ctod, Val, Iif,
    Day, Month, Year, Space, Replicate,
};

constexpr int kMaxNodes = 64;
constexpr int kMaxArgs = 3;
constexpr int kPoolSize = 100;      // literal text: the expression holds no more
constexpr int kMaxText = 254;       // longest character value, as dBASE's
constexpr int kScratchSize = 16384; // character values of one evaluation
constexpr int kMaxFields = 32;      // distinct fields an expression names
constexpr size_t kMaxExpression = 100;  // an index header's expression field

struct Node {
    Op op;
    Type type;
    uint8_t argc;
    int16_t arg[kMaxArgs];  // children, indexes into Plan::node
    int16_t offset;         // Field: its place in the record
    uint8_t width;          // Field: its width
    int16_t text_at;        // Text: its bytes in Plan::pool; Char: its value's place in the scratch
    int16_t text_len;       // Text: its length
    int16_t max;            // Char: the longest value it can give
    double number;          // Number literal; Logic literal (0 or 1)
};

struct Plan {
    Node node[kMaxNodes];
    int16_t nodes;
    int16_t root;
    char pool[kPoolSize];
    int16_t pool_used;
    int16_t scratch;          // scratch bytes an evaluation needs
    Type type;                // the value's type
    bool field_alone;         // one field name and nothing else
    int16_t field[kMaxFields];  // the fields named (0-based), in order of first use
    int16_t fields;
};

// Why an expression was refused, for a person.
struct Problem {
    char text[96];
    int16_t twice[2];  // a name two fields bear: those fields (0-based); else -1
};

// Parses text[0..len) (len <= kMaxExpression; blanks anywhere, names in any
// case, functions by their name or its first four letters or more) against
// the fields of dbf. 0; -14 a name that is no field of the table, or an
// operand missing (an empty expression, one ending in '+'); -29 anything
// else refused: an unknown function, a syntax or type fault, a memo field, a
// name two fields bear, a field lying outside the record, an expression too
// big for a plan; -25 null arguments. why (may be null) says which.
int16_t compile(const DBF* dbf, const char* text, size_t len, Plan* plan, Problem* why);

// Longest key a plan makes: a character value or the 8 bytes of a double.
constexpr size_t kMaxKey = kMaxText;

// The key the plan makes from record (the table's record, deletion flag
// first) into key (kMaxKey bytes at least): a character value's bytes, or
// for a number or a date the 8 little-endian bytes of a double (a date as
// the number YYYYMMDD, a blank one 0; a field alone as its stored text read
// as a number). Returns the key's length. The plan's type must not be Logic.
size_t make_key(const Plan& plan, const char* record, char* key);

}  // namespace tabulo::expr
