// The error state: the library-wide variables of <tabulo/tabulo.h>, the one
// place that records where a failure was detected, and the text of each code.
#pragma once

#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo {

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
