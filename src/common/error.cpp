// The error state variables and the one table of codes and meanings.
#include "common/error.h"

#include <atomic>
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

thread_local ErrorState state = {};

// The exported copies are written by every thread; atomic stores keep
// threads from racing on them (a reader may see a mix of two threads'
// module names, which is why threaded programs ask the calls instead).
template <typename T>
void publish(T& shared, T value) {
    std::atomic_ref<T>(shared).store(value, std::memory_order_relaxed);
}

}  // namespace

const ErrorState& error_state() { return state; }

int16_t last_error() { return state.db_error; }

void record_block(int32_t block, int32_t child) {
    state.err_block[0] = block;
    state.err_block[1] = child;
    publish(__err_block[0], block);
    publish(__err_block[1], child);
}

int16_t fail(int16_t code, const char* module, int line) {
    size_t n = std::strlen(module);
    if (n > sizeof state.err_func - 1) n = sizeof state.err_func - 1;
    std::memcpy(state.err_func, module, n);
    std::memset(state.err_func + n, 0, sizeof state.err_func - n);
    state.err_line = static_cast<int16_t>(line);
    for (size_t i = 0; i < sizeof state.err_func; ++i) publish(__err_func[i], state.err_func[i]);
    publish(__err_line, state.err_line);
    return code;
}

int16_t set_error(int16_t code) {
    state.db_error = code;
    publish(__db_error, code);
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
