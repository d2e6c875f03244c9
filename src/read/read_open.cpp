// Opening a table of any version: the modules bid on the header, the
// surest lays out the fields, the memo file is found beside the table;
// then records are read whole and their fields decoded. The flat calls of
// the reading interface (DBROPEN, DBRINFO, DBRCOLUMN, DBRREAD, DBRCLOSE).
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/codepage.h"
#include "common/error.h"
#include "common/fname.h"
#include "host/host.h"
#include "read/reader.h"

struct TABULO_TABLE {
    tabulo::read::Table t;
};

namespace tabulo::read {
namespace {

thread_local std::string last_problem;

const Module* const kModules[] = {&dbase3_module(), &foxpro_module(), &dbase7_module(), &dbase2_module()};

// The module surest of the header, or null when none takes it.
const Module* choose(const uint8_t* head, int32_t n) {
    const Module* best = nullptr;
    int best_score = 0;
    for (const Module* m : kModules) {
        int score = m->probe(head, n);
        if (score > best_score) best = m, best_score = score;
    }
    return best;
}

// The memo file's name: the table's with its extension replaced.
std::string memo_name(const std::string& table, const char* ext) {
    size_t dot = extension_offset(table.c_str(), table.size());
    return table.substr(0, dot) + "." + ext;
}

bool open_memo(Table& t) {
    const char* ext = t.memo_kind == 'F' ? "FPT" : "DBT";
    t.memo.fh = host::ops().open(memo_name(t.path, ext).c_str(), 0);
    if (t.memo.fh < 0) return false;
    t.memo.size = host::ops().size(t.memo.fh);
    uint8_t head[8] = {};
    if (t.memo.size < 8 || !read_at(t.memo.fh, 0, head, 8)) return true;  // every read of it fails then
    if (t.memo_kind == 'F') {
        int32_t block = (head[6] << 8) | head[7];
        t.memo.block = block > 0 ? block : 1;
    } else if (t.memo_kind == '4') {
        uint8_t size[2] = {};
        if (t.memo.size >= 22 && read_at(t.memo.fh, 20, size, 2)) {
            int32_t block = size[0] | (size[1] << 8);
            t.memo.block = block >= 8 ? block : 512;
        }
    }
    t.memo.kind = t.memo_kind;
    return true;
}

// The code page: the language byte's, else a .cpg file's beside the table.
void find_code_page(Table& t) {
    const char* cp = codepage_of_language(t.info.language);
    char from = cp ? 'L' : 0;
    if (!cp) {
        int16_t fh = host::ops().open(memo_name(t.path, "cpg").c_str(), 0);
        if (fh >= 0) {
            char text[64];
            int64_t size = host::ops().size(fh);
            int32_t n = size > 0 && size < static_cast<int64_t>(sizeof text) ? static_cast<int32_t>(size) : 0;
            if (n > 0 && read_at(fh, 0, text, n)) cp = codepage_of_cpg(text, n);
            host::ops().close(fh);
            from = cp ? 'C' : 0;
        }
    }
    if (cp) std::strncpy(t.info.code_page, cp, sizeof t.info.code_page - 1);
    t.info.code_page_from = from;
}

int16_t refuse(Table* t, int16_t code, const std::string& why) {
    last_problem = why;
    if (t) {
        if (t->fh >= 0) host::ops().close(t->fh);
        if (t->memo.fh >= 0) host::ops().close(t->memo.fh);
        t->fh = t->memo.fh = -1;
    }
    return code;
}

int16_t open_table(Table& t, const char* path) {
    char full[TABULO_PATH_MAX + 1];
    if (int16_t rc = _make_fname(path, "DBF", full)) return refuse(&t, rc, "the file name cannot be used");
    t.path = full;
    t.fh = host::ops().open(full, 0);
    if (t.fh < 0) return refuse(&t, DB_ERR_DBF, "the file cannot be opened");
    t.file_size = host::ops().size(t.fh);
    uint8_t head[kProbeBytes] = {};
    int32_t n = t.file_size < kProbeBytes ? static_cast<int32_t>(t.file_size > 0 ? t.file_size : 0) : kProbeBytes;
    if (n > 0 && !read_at(t.fh, 0, head, n)) return refuse(&t, DB_ERR_IO, "the header cannot be read");
    const Module* m = choose(head, n);
    if (!m) {
        char first[8];
        std::snprintf(first, sizeof first, "0x%02X", head[0]);
        return refuse(&t, DB_ERR_DEFINITION, n < 32 ? "the file is too short to be a table"
                                                    : std::string("its first byte ") + first +
                                                          " names no dBASE version, or its header is no table's");
    }
    if (int16_t rc = m->open(t, head, n)) return refuse(&t, rc, t.problem);
    t.info.columns = static_cast<int16_t>(t.columns.size());
    int64_t body = t.file_size - t.info.header_length;
    int64_t whole = body > 0 && t.info.record_length > 0 ? body / t.info.record_length : 0;
    t.info.records_in_file = static_cast<int32_t>(whole > INT32_MAX ? INT32_MAX : whole);
    t.record.assign(static_cast<size_t>(t.info.record_length), 0);
    t.text_at.assign(t.columns.size() + 1, 0);
    if (t.memo_kind && !open_memo(t)) {
        t.info.memo_missing = 1;
        t.warnings.push_back("the memo file is missing: memo fields are null");
    }
    t.info.memo_kind = t.memo.kind;
    find_code_page(t);
    last_problem.clear();
    return 0;
}

// Record reads go through a window of the records that follow, read at
// once: a reader walking the table costs one read per window, not one per
// record. The window's size is bounded (a record at least), and the file is
// read where the record lies, so that the header's counts never size it.
constexpr int64_t kWindow = 64 * 1024;

bool read_record(Table& t, int64_t at) {
    const int64_t length = t.info.record_length;
    if (t.window_at < 0 || at < t.window_at || at + length > t.window_at + static_cast<int64_t>(t.window.size())) {
        int64_t want = length > kWindow ? length : kWindow - kWindow % length;
        int64_t left = t.file_size - at;
        if (left < length) return false;
        int64_t n = want < left ? want : left;
        t.window.resize(static_cast<size_t>(n));
        t.window_at = -1;
        if (!read_at(t.fh, at, t.window.data(), static_cast<int32_t>(n))) return false;
        t.window_at = at;
    }
    std::memcpy(t.record.data(), t.window.data() + (at - t.window_at), static_cast<size_t>(length));
    return true;
}

}  // namespace

bool read_at(int16_t fh, int64_t off, void* buf, int32_t n) {
    if (host::ops().seek(fh, off) != off) return false;
    return host::ops().read(fh, buf, n) == n;
}

}  // namespace tabulo::read

using namespace tabulo;
using namespace tabulo::read;

extern "C" {

TABULO_API TABULO_TABLE* DBROPEN(const char* path, int16_t* code) {
    int16_t rc = 0;
    TABULO_TABLE* table = nullptr;
    if (!path) {
        rc = refuse(nullptr, TB_FAIL(DB_ERR_NODESC, "ROPEN"), "no file name");
    } else {
        try {
            table = new TABULO_TABLE;
            rc = open_table(table->t, path);
        } catch (const std::bad_alloc&) {
            rc = refuse(table ? &table->t : nullptr, TB_FAIL(DB_ERR_NOMEM, "ROPEN"), "out of memory");
        }
        if (rc != 0) {
            delete table;
            table = nullptr;
        }
    }
    if (code) *code = rc;
    return table;
}

TABULO_API const char* DBRPROBLEM(void) { return last_problem.c_str(); }

TABULO_API const char* DBRWARNING(const TABULO_TABLE* table, int16_t i) {
    if (!table || i < 0 || static_cast<size_t>(i) >= table->t.warnings.size()) return nullptr;
    return table->t.warnings[static_cast<size_t>(i)].c_str();
}

TABULO_API int16_t DBRINFO(const TABULO_TABLE* table, TABULO_TABLE_INFO* out) {
    if (!table || !out) return TB_FAIL(DB_ERR_NODESC, "RINFO");
    *out = table->t.info;
    return 0;
}

TABULO_API int16_t DBRCOLUMN(const TABULO_TABLE* table, int16_t i, TABULO_COLUMN* out) {
    if (!table || !out) return TB_FAIL(DB_ERR_NODESC, "RCOLUMN");
    if (i < 0 || static_cast<size_t>(i) >= table->t.columns.size()) return DB_ERR_EOF;
    *out = table->t.columns[static_cast<size_t>(i)].pub;
    return 0;
}

TABULO_API int16_t DBRREAD(TABULO_TABLE* table, int32_t rec_no, TABULO_VALUE* values, int16_t count, char* flag) {
    if (!table || (!values && count > 0)) return TB_FAIL(DB_ERR_NODESC, "RREAD");
    if (count < 0) return TB_FAIL(DB_ERR_VALUE, "RREAD");
    Table& t = table->t;
    if (rec_no < 1 || rec_no > t.info.records_in_file) return DB_ERR_EOF;
    int64_t at = t.info.header_length + static_cast<int64_t>(rec_no - 1) * t.info.record_length;
    if (!read_record(t, at)) return TB_FAIL(DB_ERR_IO, "RREAD");
    t.text.clear();
    size_t n = static_cast<size_t>(count) < t.columns.size() ? static_cast<size_t>(count) : t.columns.size();
    try {
        for (size_t i = 0; i < n; ++i) {
            const Column& c = t.columns[i];
            TABULO_VALUE& v = values[i];
            v = TABULO_VALUE{};
            t.text_at[i] = t.text.size();
            if (!c.decode) {
                v.note = TABULO_NOTE_UNKNOWN_TYPE;
                continue;
            }
            if (null_flag(t, c.null_bit)) continue;
            c.decode(t, c, t.record.data() + c.pub.offset, v);
        }
    } catch (const std::bad_alloc&) {
        return TB_FAIL(DB_ERR_NOMEM, "RREAD");
    }
    // Texts were laid out in one buffer that may have moved as it grew: point
    // each value at its place now.
    for (size_t i = 0; i < n; ++i) {
        TABULO_VALUE& v = values[i];
        if (v.length > 0 || v.kind == TABULO_KIND_TEXT || v.kind == TABULO_KIND_DECIMAL || v.kind == TABULO_KIND_BYTES)
            v.text = t.text.data() + t.text_at[i];
    }
    char f = static_cast<char>(t.record[0]);
    if (flag) *flag = f;
    return f == '*' ? DB_ERR_DELETED : 0;
}

TABULO_API const char* DBCODEPAGE(int16_t language) {
    return language > 0 && language < 256 ? codepage_of_language(static_cast<uint8_t>(language)) : nullptr;
}

TABULO_API int16_t DBLANGUAGE(const char* codepage) { return language_of_codepage(codepage); }

TABULO_API void DBRCLOSE(TABULO_TABLE* table) {
    if (!table) return;
    if (table->t.fh >= 0) host::ops().close(table->t.fh);
    if (table->t.memo.fh >= 0) host::ops().close(table->t.memo.fh);
    delete table;
}

}  // extern "C"
