// The error state: kept per thread, so that threads with handles of their
// own see their own codes, and copied to the library-wide variables of
// <tabulo/tabulo.h> (the last thread's, for programs written against them);
// the one place that records where a failure was detected, and the text of
// each code.
#pragma once

#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo {

// The calling thread's error state: the code of its last open or creation,
// and the module, line and index blocks of its last recorded failure.
struct ErrorState {
    int16_t db_error;    // as __db_error
    int16_t err_line;    // as __err_line
    int32_t err_block[2];  // as __err_block
    char err_func[16];   // as __err_func
};
const ErrorState& error_state();

// The calling thread's code of its last open or creation (DBERRORNO).
int16_t last_error();

// Records the block and first child of a step through an index.
void record_block(int32_t block, int32_t child);

// Records module and line in __err_func/__err_line and returns code, so that
// a failure reads `return fail(DB_ERR_IO, "NREAD", __LINE__);`. Out of line:
// one place to put a breakpoint for every recorded failure.
int16_t fail(int16_t code, const char* module, int line);

// Stores code in __db_error (the opening and creating operations only) and
// returns it.
int16_t set_error(int16_t code);

// Name ("DB_ERR_IO") and meaning of a code; "unknown error" for others.
const char* error_name(int16_t code);
const char* error_text(int16_t code);

}  // namespace tabulo

// Records the calling module and line, yielding the code.
#define TB_FAIL(code, module) ::tabulo::fail((code), (module), __LINE__)
