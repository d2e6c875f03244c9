// Completion of file names with a default extension. On this host both '\'
// and '/' separate directories; the separator the caller wrote is kept.
#include "common/fname.h"

#include <cstring>
#include <string>

#include "common/error.h"
#include "host/host.h"

namespace tabulo {

namespace {

bool is_bare_drive(const std::string& dir) { return dir.size() == 2 && dir[1] == ':'; }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Where the file part begins: after the last separator, else after a drive
// prefix, else at the start.
size_t file_part_offset(const char* name, size_t len) {
    size_t start = len >= 2 && is_letter(name[0]) && name[1] == ':' ? 2 : 0;
    for (size_t i = len; i-- > start;)
        if (name[i] == '\\' || name[i] == '/') return i + 1;
    return start;
}

}  // namespace

size_t extension_offset(const char* name, size_t len) {
    size_t start = file_part_offset(name, len);
    for (size_t i = len; i-- > start;)
        if (name[i] == '.') return i;
    return len;
}

int16_t _make_fname(const char* db_path, const char* extend, char* dst_path) {
    if (!db_path || std::strlen(db_path) >= TABULO_PATH_MAX) return TB_FAIL(DB_ERR_NAME, "MKFNAME");
    std::string rest(db_path), given;
    if (size_t dot = extension_offset(rest.c_str(), rest.size()); dot < rest.size()) {
        given = rest.substr(dot + 1);
        rest.erase(dot);
    }
    if (given.size() > 3) return TB_FAIL(DB_ERR_NAME, "MKFNAME");

    size_t sep = rest.find_last_of("\\/");
    if (sep != std::string::npos) {
        std::string dir = rest.substr(0, sep);
        if (!dir.empty() && !is_bare_drive(dir) && !host::ops().dir_exists(dir.c_str()))
            return TB_FAIL(DB_ERR_NODIR, "MKFNAME");
    }
    std::string full = rest + "." + (given.empty() ? std::string(extend) : given);
    if (full.size() >= TABULO_PATH_MAX) return TB_FAIL(DB_ERR_NAME, "MKFNAME");
    std::memcpy(dst_path, full.c_str(), full.size() + 1);
    return DB_OK;
}

}  // namespace tabulo
