// What the files of the class DB3 share: the limits of an object and its
// lists. The keys of its indexes come from api::record_key (api/handle.h),
// shared with the flat functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo::db3 {

constexpr int16_t kMaxIndexes = 7;    // entries of DB3::ip
constexpr size_t kKeySize = 256;      // key buffers: any key and its zero byte
constexpr int16_t kTagMax = 8;        // characters of a tag

}  // namespace tabulo::db3
