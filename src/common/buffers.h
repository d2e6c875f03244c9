// The scratch buffers of the index and memo engines: one set per thread, so
// that threads working on handles of their own do not share them.
#pragma once

#include <cstdint>

namespace tabulo {

extern thread_local uint8_t __db_buff[512];   // header block and memo block scratch
extern thread_local uint8_t __ndx_buff[512];  // the node block last read or being changed
extern thread_local uint8_t __ndx_key[100];   // the key of the current index entry

}  // namespace tabulo
