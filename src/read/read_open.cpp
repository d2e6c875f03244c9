// Opening a table of any version: the modules bid on the header, the
// surest lays out the fields, the memo file is found beside the table;
// then records are read whole and their fields decoded. The flat calls of
// the reading interface (DBROPEN, DBRATTACH, DBRINFO, DBRCOLUMN, DBRREAD,
// DBRREADMANY, DBRCLOSE). Each read takes part in the steps of the shared
// mode's writers, so that it never answers from records of two states.
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "common/codepage.h"
#include "common/error.h"
#include "common/fname.h"
#include "host/host.h"
#include "read/reader.h"

namespace tabulo::read {
namespace {

thread_local std::string last_problem;

// The memo file's name: the table's with its extension replaced.
std::string memo_name(const std::string& table, const char* ext) {
    size_t dot = extension_offset(table.c_str(), table.size());
    return table.substr(0, dot) + "." + ext;
}

// The memo file's block size and kind from its header.
void read_memo_header(Table& t) {
    t.memo.size = host::ops().size(t.memo.fh);
    uint8_t head[8] = {};
    if (t.memo.size < 8 || !read_at(t.memo.fh, 0, head, 8)) return;  // every read of it fails then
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
}

bool open_memo(Table& t) {
    const char* ext = t.memo_kind == 'F' ? "FPT" : "DBT";
    t.memo.fh = host::ops().open(memo_name(t.path, ext).c_str(), 0);
    if (t.memo.fh < 0) return false;
    read_memo_header(t);
    return true;
}

// The code page: the language byte's, else a .cpg file's beside the table.
void find_code_page(Table& t) {
    const char* cp = codepage_of_language(t.info.language);
    char from = cp ? 'L' : 0;
    if (!cp && !t.path.empty()) {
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

void close_files(Table& t) {
    if (!t.borrowed && t.fh >= 0) host::ops().close(t.fh);
    if (!t.borrowed && t.memo.fh >= 0) host::ops().close(t.memo.fh);
    t.fh = t.memo.fh = -1;
}

int16_t refuse(Table* t, int16_t code, const std::string& why) {
    last_problem = why;
    if (t) close_files(*t);
    return code;
}

// How many whole records the file holds now: a table that grows while it
// is open (through a handle of DBSOPEN) is read to its new end.
void count_records(Table& t) {
    int64_t size = host::ops().size(t.fh);
    if (size >= 0) t.file_size = size;
    int64_t body = t.file_size - t.info.header_length;
    int64_t whole = body > 0 && t.info.record_length > 0 ? body / t.info.record_length : 0;
    t.info.records_in_file = static_cast<int32_t>(whole > INT32_MAX ? INT32_MAX : whole);
    if (t.memo.fh >= 0) {
        int64_t memo = host::ops().size(t.memo.fh);
        if (memo >= 0) t.memo.size = memo;
    }
}

// What follows the opening of the table file: the module chosen and the
// fields laid out, the memo file found (memo_fh: a handle's own, else
// opened beside the table), the code page named.
int16_t read_header(Table& t, int16_t memo_fh) {
    t.file_size = host::ops().size(t.fh);
    uint8_t head[kProbeBytes] = {};
    int32_t n = t.file_size < kProbeBytes ? static_cast<int32_t>(t.file_size > 0 ? t.file_size : 0) : kProbeBytes;
    if (n > 0 && !read_at(t.fh, 0, head, n)) return refuse(&t, DB_ERR_IO, "the header cannot be read");
    const Module* m = choose_module(head, n);
    if (!m) {
        char first[8];
        std::snprintf(first, sizeof first, "0x%02X", head[0]);
        return refuse(&t, DB_ERR_DEFINITION, n < 32 ? "the file is too short to be a table"
                                                    : std::string("its first byte ") + first +
                                                          " names no dBASE version, or its header is no table's");
    }
    if (int16_t rc = m->open(t, head, n)) return refuse(&t, rc, t.problem);
    t.info.columns = static_cast<int16_t>(t.columns.size());
    // The record's room is taken when a record is read: the fields' widths
    // are the header's claim, which a file holding no record need not back.
    t.record.clear();
    t.text_at.assign(t.columns.size() + 1, 0);
    if (t.memo_kind && t.borrowed && memo_fh >= 0) {
        t.memo.fh = memo_fh;
        read_memo_header(t);
    } else if (t.memo_kind && (t.borrowed || !open_memo(t))) {
        t.info.memo_missing = 1;
        t.warnings.push_back("the memo file is missing: memo fields are null");
    }
    t.info.memo_kind = t.memo.kind;
    count_records(t);
    find_code_page(t);
    last_problem.clear();
    return 0;
}

int16_t open_table(Table& t, const char* path) {
    char full[TABULO_PATH_MAX + 1];
    if (int16_t rc = _make_fname(path, "DBF", full)) return refuse(&t, rc, "the file name cannot be used");
    t.path = full;
    t.fh = host::ops().open(full, 0);
    if (t.fh < 0) return refuse(&t, DB_ERR_DBF, "the file cannot be opened");
    return read_header(t, -1);
}

int16_t attach_table(Table& t, const dBASE3& db, const char* path) {
    if (path) {
        char full[TABULO_PATH_MAX + 1];
        if (int16_t rc = _make_fname(path, "DBF", full)) return refuse(&t, rc, "the file name cannot be used");
        t.path = full;
    }
    t.borrowed = true;
    t.fh = db.dbf->fd;
    return read_header(t, db.dbf->dbt ? db.dbf->dbt->fd : -1);
}

}  // namespace

void decode_record(Table& t, const uint8_t* rec, TABULO_VALUE* values, size_t n, size_t at) {
    t.current = rec;
    for (size_t i = 0; i < n; ++i) {
        const Column& c = t.columns[i];
        TABULO_VALUE& v = values[i];
        v = TABULO_VALUE{};
        t.text_at[at + i] = t.text.size();
        if (!c.decode) {
            v.note = TABULO_NOTE_UNKNOWN_TYPE;
            continue;
        }
        if (null_flag(t, c.null_bit)) continue;
        c.decode(t, c, rec + c.pub.offset, v);
    }
}

void point_texts(Table& t, TABULO_VALUE* values, size_t count, size_t stride, size_t n) {
    for (size_t r = 0; r < count; ++r) {
        for (size_t i = 0; i < n; ++i) {
            TABULO_VALUE& v = values[r * stride + i];
            if (v.length > 0 || v.kind == TABULO_KIND_TEXT || v.kind == TABULO_KIND_DECIMAL || v.kind == TABULO_KIND_BYTES)
                v.text = t.text.data() + t.text_at[r * n + i];
        }
    }
}

namespace {

constexpr int64_t kChunkBytes = 1 << 18;  // records read at once by DBRREADMANY

// A read as a step of the shared mode. Writers of this library raise the
// table's change counter (header bytes 20-23) before their first write of a
// step and again after their last, and write the header's count with the
// second raise; the read compares the counter before and after and takes
// itself again on a change, as a sequence lock's reader does. One that keeps
// meeting changes (or a counter a writer killed halfway left odd) is taken
// under the step lock, shared, which waits for the writer. Tables that no
// writer of this library shares keep their counter: one look each way.
constexpr int kTriesUnlocked = 32;
constexpr int32_t kLockWaitMs = 10000;  // the flat handles' default wait
constexpr int32_t kCounterAt = 20;

uint32_t load_u32(const uint8_t* b) { return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24; }

bool read_counter(const Table& t, uint32_t* counter) {
    uint8_t b[4];
    if (!read_at(t.fh, kCounterAt, b, 4)) return false;
    *counter = load_u32(b);
    return true;
}

// The state a read starts from, in one read of the header's first bytes:
// the counter and the header's count (dBASE II keeps its count elsewhere
// and has no counter). When the counter moved, the file is measured again
// and memo bytes read ahead are dropped, as memo blocks past a
// rolled-back writer's may be written again.
bool begin_read(Table& t, uint32_t* counter) {
    uint8_t b[kCounterAt + 4];
    if (!read_at(t.fh, 0, b, sizeof b)) return false;
    *counter = load_u32(b + kCounterAt);
    if (t.info.version != 0x02) {
        int32_t count = static_cast<int32_t>(load_u32(b + 4));
        if (count >= 0) t.info.records = count;
    }
    if (*counter != t.counter) {
        t.memo.window_at = -1;
        count_records(t);
    }
    t.counter = *counter;
    return true;
}

// What a read answers when the file came short of what it measured: a
// writer cut records past the count meanwhile (a rollback); taken again.
constexpr int32_t kShort = INT32_MIN;

// The read once more, the file measured first: a short read is the read
// failing now.
template <class Read>
int32_t read_as_is(Table& t, const char* module, Read&& read) {
    uint32_t counter = 0;
    if (!begin_read(t, &counter)) return TB_FAIL(DB_ERR_IO, module);
    int32_t rc = read();
    return rc == kShort ? TB_FAIL(DB_ERR_IO, module) : rc;
}

template <class Read>
int32_t read_in_step(Table& t, const char* module, Read&& read) {
    // The counter the last read ended with stands for the one before this
    // read: unchanged after it, no writer's step came between the two, and
    // the count and length measured then still hold.
    if (t.counter_known && (t.counter & 1u) == 0) {
        uint32_t after = 0;
        int32_t rc = read();
        if (!read_counter(t, &after)) return TB_FAIL(DB_ERR_IO, module);
        if (after == t.counter && rc != kShort) return rc;
    }
    t.counter_known = false;
    for (int attempt = 0; attempt < kTriesUnlocked; ++attempt) {
        uint32_t before = 0, after = 0;
        if (!begin_read(t, &before)) return TB_FAIL(DB_ERR_IO, module);
        if ((before & 1u) == 0) {
            int32_t rc = read();
            if (!read_counter(t, &after)) return TB_FAIL(DB_ERR_IO, module);
            if (after == before && rc != kShort) {
                t.counter_known = true;
                return rc;
            }
        }
        std::this_thread::yield();
    }
    // A handle's own descriptor (DBRATTACH) may hold the lock already, in
    // its transaction: the read then goes as it is.
    if (t.borrowed) return read_as_is(t, module, read);
    if (host::ops().step_lock(t.fh, 1, kLockWaitMs) != 0) return TB_FAIL(DB_ERR_BUSY, module);
    int32_t rc = read_as_is(t, module, read);
    host::ops().step_lock(t.fh, 0, 0);
    return rc;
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

TABULO_API TABULO_TABLE* DBRATTACH(dBASE3* db, const char* path, int16_t* code) {
    int16_t rc = 0;
    TABULO_TABLE* table = nullptr;
    if (!db || !db->dbf) {
        rc = refuse(nullptr, TB_FAIL(DB_ERR_NODESC, "RATTACH"), "no handle");
    } else {
        try {
            table = new TABULO_TABLE;
            rc = attach_table(table->t, *db, path);
        } catch (const std::bad_alloc&) {
            rc = refuse(table ? &table->t : nullptr, TB_FAIL(DB_ERR_NOMEM, "RATTACH"), "out of memory");
        }
        if (rc != 0) {
            delete table;
            table = nullptr;
        }
    }
    if (code) *code = rc;
    return table;
}

TABULO_API int16_t DBRREAD(TABULO_TABLE* table, int32_t rec_no, TABULO_VALUE* values, int16_t count, char* flag) {
    if (!table || (!values && count > 0)) return TB_FAIL(DB_ERR_NODESC, "RREAD");
    if (count < 0) return TB_FAIL(DB_ERR_VALUE, "RREAD");
    Table& t = table->t;
    size_t n = static_cast<size_t>(count) < t.columns.size() ? static_cast<size_t>(count) : t.columns.size();
    int32_t rc = read_in_step(t, "RREAD", [&]() -> int32_t {
        if (rec_no > t.info.records_in_file) count_records(t);
        if (rec_no < 1 || rec_no > t.info.records_in_file) return DB_ERR_EOF;
        int64_t at = t.info.header_length + static_cast<int64_t>(rec_no - 1) * t.info.record_length;
        try {
            t.record.resize(static_cast<size_t>(t.info.record_length));  // the file holds this record
            if (t.text_at.size() < n) t.text_at.resize(n);
        } catch (const std::bad_alloc&) {
            return TB_FAIL(DB_ERR_NOMEM, "RREAD");
        }
        if (!read_at(t.fh, at, t.record.data(), t.info.record_length)) return kShort;
        t.text.clear();
        t.memo_left = t.memo.size;
        try {
            decode_record(t, t.record.data(), values, n, 0);
        } catch (const std::bad_alloc&) {
            return TB_FAIL(DB_ERR_NOMEM, "RREAD");
        }
        return 0;
    });
    if (rc != 0) return static_cast<int16_t>(rc);
    point_texts(t, values, 1, n, n);
    char f = static_cast<char>(t.record[0]);
    if (flag) *flag = f;
    return f == '*' ? DB_ERR_DELETED : 0;
}

TABULO_API int32_t DBRREADMANY(TABULO_TABLE* table, int32_t first, int32_t count, TABULO_VALUE* values,
                               int16_t per_record, char* flags) {
    if (!table || (!values && per_record > 0 && count > 0)) return TB_FAIL(DB_ERR_NODESC, "RREADMANY");
    if (count < 0 || per_record < 0) return TB_FAIL(DB_ERR_VALUE, "RREADMANY");
    if (first < 1) return DB_ERR_EOF;
    Table& t = table->t;
    size_t n = static_cast<size_t>(per_record) < t.columns.size() ? static_cast<size_t>(per_record) : t.columns.size();
    size_t stride = static_cast<size_t>(per_record);
    int32_t length = t.info.record_length;
    int32_t per_chunk = static_cast<int32_t>(kChunkBytes / length > 0 ? kChunkBytes / length : 1);
    t.text.clear();
    // Each stretch of records is one read step: taken again whole, its
    // texts too, when a writer changed the table meanwhile.
    int32_t total = 0;
    for (int32_t done = 0;;) {
        const size_t texts = t.text.size();
        int32_t k = read_in_step(t, "RREADMANY", [&]() -> int32_t {
            t.text.resize(texts);  // what an attempt given up decoded
            // A table a handle of this process appends to without steps
            // (DBRATTACH) grows all the same: measured at each call.
            if (done == 0) count_records(t);
            int32_t left = first + done > t.info.records_in_file ? 0 : t.info.records_in_file - (first + done) + 1;
            int32_t want = count - done < left ? count - done : left;
            int32_t k = want < per_chunk ? want : per_chunk;
            if (k <= 0) return 0;
            try {
                t.text_at.resize((static_cast<size_t>(done) + static_cast<size_t>(k)) * n + 1);
                t.chunk.resize(static_cast<size_t>(k) * static_cast<size_t>(length));
                int64_t at = t.info.header_length + static_cast<int64_t>(first - 1 + done) * length;
                if (!read_at(t.fh, at, t.chunk.data(), k * length)) return kShort;
                for (int32_t r = 0; r < k; ++r) {
                    const uint8_t* rec = t.chunk.data() + static_cast<size_t>(r) * static_cast<size_t>(length);
                    size_t index = static_cast<size_t>(done + r);
                    if (flags) flags[index] = static_cast<char>(rec[0]);
                    t.memo_left = t.memo.size;  // each record's memos take at most the memo file
                    if (n) decode_record(t, rec, values + index * stride, n, index * n);
                }
            } catch (const std::bad_alloc&) {
                t.text.resize(texts);
                return TB_FAIL(DB_ERR_NOMEM, "RREADMANY");
            }
            return k;
        });
        if (k < 0) return k;
        done += k;
        total = done;
        // A stretch short of a whole one met the table's end as that step
        // found it: records past it belong to a later state, which a later
        // call reads, so that a batch of one stretch is of one state.
        if (k < per_chunk || done >= count) break;
    }
    if (n) point_texts(t, values, static_cast<size_t>(total), stride, n);
    return total;
}

TABULO_API const char* DBCODEPAGE(int16_t language) {
    return language > 0 && language < 256 ? codepage_of_language(static_cast<uint8_t>(language)) : nullptr;
}

TABULO_API int16_t DBLANGUAGE(const char* codepage) { return language_of_codepage(codepage); }

TABULO_API void DBRCLOSE(TABULO_TABLE* table) {
    if (!table) return;
    close_files(table->t);
    delete table;
}

}  // extern "C"
