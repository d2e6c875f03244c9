// What the files of the class DB3 share: the limits of an object and its
// lists, and the keys of its indexes made from a record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo::db3 {

constexpr int16_t kMaxIndexes = 7;    // entries of DB3::ip
constexpr size_t kKeySize = 256;      // key buffers: any key and its zero byte
constexpr int16_t kTagMax = 8;        // characters of a tag
constexpr size_t kExpressionMax = 99; // characters of a key expression
constexpr size_t kKeyTypeMax = 10;    // characters of a key type

// The key that ndx's expression makes from rec, filled with blanks to the
// index's key length, into key (kKeySize bytes). 0 or the key builder's code.
int16_t index_key(DBF* dbf, const NDX* ndx, const char* rec, char* key);

// 1 when a and b agree over the bytes ndx stores of a key.
bool same_key(const NDX* ndx, const char* a, const char* b);

}  // namespace tabulo::db3
