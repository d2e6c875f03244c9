// File-name completion: the one place where the library's name rules live.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tabulo {

// Completes db_path with the default extension extend ("DBF", "NDX", "DBT")
// when it has none, testing that a named directory exists. dst_path holds at
// least TABULO_PATH_MAX characters. Returns 0, -14 (extension longer than 3
// characters, or a name longer than 255) or -20 (no such directory), module
// MKFNAME recorded on failure; nothing is written to dst_path then.
int16_t _make_fname(const char* db_path, const char* extend, char* dst_path);

// Where the extension of the len characters of name begins: the offset of
// the last '.' of its file part (what follows the last '\' or '/', or a
// drive prefix "C:"), or len when the file part has no '.'. A dot in a
// directory's name (../DATA, d.x/a) is never taken for one.
size_t extension_offset(const char* name, size_t len);

}  // namespace tabulo
