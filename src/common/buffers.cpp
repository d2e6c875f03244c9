// The library-wide scratch buffers of the index and memo engines.
#include "common/buffers.h"

namespace tabulo {

uint8_t __db_buff[512];
uint8_t __ndx_buff[512];
uint8_t __ndx_key[100];

}  // namespace tabulo
