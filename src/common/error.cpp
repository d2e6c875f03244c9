// The error state variables and the one table of codes and meanings.
#include "common/error.h"

#include <cstring>

extern "C" {
TABULO_API int16_t __db_error = 0;
TABULO_API int16_t __err_line = 0;
TABULO_API int32_t __err_block[2] = {0, 0};
TABULO_API char __err_func[16] = {0};
}

namespace tabulo {

namespace {

struct ErrorInfo {
    int16_t code;
    const char* name;
    const char* text;
};

#define TABULO_ERROR_ROW_(name, value, text) {value, #name, text},
constexpr ErrorInfo kErrors[] = {TABULO_ERRORS(TABULO_ERROR_ROW_)};
#undef TABULO_ERROR_ROW_

constexpr bool codes_unique() {
    for (const auto& a : kErrors)
        for (const auto& b : kErrors)
            if (&a != &b && a.code == b.code) return false;
    return true;
}
static_assert(codes_unique(), "every error code stands for one kind of failure");

const ErrorInfo* find(int16_t code) {
    for (const auto& e : kErrors)
        if (e.code == code) return &e;
    return nullptr;
}

}  // namespace

int16_t fail(int16_t code, const char* module, int line) {
    size_t n = std::strlen(module);
    if (n > sizeof __err_func - 1) n = sizeof __err_func - 1;
    std::memcpy(__err_func, module, n);
    __err_func[n] = '\0';
    __err_line = static_cast<int16_t>(line);
    return code;
}

int16_t set_error(int16_t code) {
    __db_error = code;
    return code;
}

const char* error_name(int16_t code) {
    const ErrorInfo* e = find(code);
    return e ? e->name : "DB_ERR_UNKNOWN";
}

const char* error_text(int16_t code) {
    const ErrorInfo* e = find(code);
    return e ? e->text : "unknown error";
}

}  // namespace tabulo
