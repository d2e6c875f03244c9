// The library-wide scratch buffers shared by the index and memo engines.
#pragma once

#include <cstdint>

namespace tabulo {

extern uint8_t __db_buff[512];   // header block and memo block scratch
extern uint8_t __ndx_buff[512];  // the node block last read or being changed
extern uint8_t __ndx_key[100];   // the key of the current index entry

}  // namespace tabulo
