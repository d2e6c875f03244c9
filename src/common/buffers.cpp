// The scratch buffers of the index and memo engines, one set per thread.
#include "common/buffers.h"

namespace tabulo {

thread_local uint8_t __db_buff[512];
thread_local uint8_t __ndx_buff[512];
thread_local uint8_t __ndx_key[100];

}  // namespace tabulo
