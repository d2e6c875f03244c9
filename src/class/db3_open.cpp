// DB3 objects coming and going: construction and destruction, opening and
// creating a table with its indexes and record buffer, building index files
// from a table, and closing (module DB3_0). Each open gets a flat handle of
// its own (DB3::handle), which the methods call through and the close
// closes as DBCLOSE does.
#include <cstring>

#include "api/handle.h"
#include "api/keys.h"
#include "class/db3_util.h"
#include "common/error.h"
#include "host/host.h"
#include "index/ndx.h"
#include "table/dbf.h"
#include "tabulo/db3.h"

using namespace tabulo;
using namespace tabulo::db3;

namespace {

constexpr char kModule[] = "DB3_0";
static_assert(kKeySize == api::kKeyBuf, "the class's key buffers are those api::record_key fills");
constexpr uint16_t kCreateBit = 0x8000;
constexpr size_t kNameSize = TABULO_PATH_MAX + kTagMax + 1;  // directory, tag, zero

// -29 (recorded as this module's) when an entry of key_buf cannot be used,
// by the same rules as the flat functions' (api::check_index_list): every
// entry is checked, also beyond the seventh, so that nothing is opened for a
// list that is refused. `full` asks for the creating paths' checks of the
// expression and key type.
int16_t check_list(const char* const* key_buf, bool full) {
    int16_t rc = api::check_index_list(key_buf, full);
    return rc < 0 ? TB_FAIL(rc, kModule) : 0;
}

void index_name(const DBF* dbf, const char* tag, char (&name)[kNameSize]) {
    api::index_file_name(dbf, tag, name, sizeof name);
}

// Makes db.record hold record_length + 1 bytes of the open table. A buffer
// large enough is kept as it is; a first or larger one starts blank.
bool fit_record(DB3& db) {
    int32_t need = static_cast<int32_t>(db.dbf->h.record_length) + 1;
    if (need < 1) need = 1;
    if (db.record && db.record_size >= need) return true;
    auto* buf = static_cast<char*>(host::ops().alloc(static_cast<size_t>(need)));
    if (!buf) return false;
    std::memset(buf, ' ', static_cast<size_t>(need) - 1);
    buf[need - 1] = '\0';
    if (db.record) host::ops().release(db.record);
    db.record = buf;
    db.record_size = need;
    return true;
}

// A fresh flat handle for an open: its wait, transaction limit and marks
// start anew. false without memory.
bool take_handle(DB3& db) {
    if (db.handle) host::ops().release(db.handle);
    db.handle = api::new_handle();
    return db.handle != nullptr;
}

// Second half of Open and Creat, the table being open: the record buffer,
// then each index of the list opened (or created) in order.
int16_t attach(DB3& db, const char* const* key_buf, int16_t cntl, bool create) {
    db.key_su = 0;
    db.np = -1;
    db.rec_no = 0;
    if (!fit_record(db)) {
        db.Close();
        return DB_ERR_NOMEM;
    }
    for (int16_t k = 0; key_buf && key_buf[3 * k]; ++k) {
        // The table and seven indexes stay open: the caller closes them.
        if (db.key_su == kMaxIndexes) return DB_ERR_TOOMANY;
        const char* const* e = key_buf + 3 * k;
        char name[kNameSize];
        index_name(db.dbf, e[0], name);
        NDX* ndx = create ? api::create_index(db.dbf, name, e[1], e[2]) : _ndx_ready(name, cntl);
        if (!ndx) {
            db.Close();
            return last_error();
        }
        std::memcpy(db.ip[k].name, e[0], strnlen(e[0], kTagMax));
        db.ip[k].ndx = ndx;
        ++db.key_su;
    }
    return 0;
}

}  // namespace
DB3::DB3() noexcept
    : dbf(nullptr), ip{}, key_su(0), np(-1), rec_no(0), record(nullptr), record_size(0), handle(nullptr) {}

DB3::DB3(const char* database, const char* const* key_buf, int16_t cntl) noexcept : DB3() {
    if (Open(database, key_buf, cntl) != 0 && dbf) Close();
}

DB3::DB3(const char* database, const char* const* fields, const char* const* key_buf,
         int16_t cntl) noexcept
    : DB3() {
    int16_t rc = Open(database, key_buf, cntl);
    if (rc == DB_ERR_DBF) {
        rc = Creat(database, fields, key_buf);
    } else if (rc == DB_ERR_NDX) {
        rc = CreatNdx(database, key_buf);
        if (rc == 0) rc = Open(database, key_buf, cntl);
    }
    if (rc != 0 && dbf) Close();
}

DB3::~DB3() {
    if (dbf) Close();
    if (handle) host::ops().release(handle);  // an open that found no table
    if (record) host::ops().release(record);
}

int16_t DB3::operator!() const noexcept { return dbf == nullptr ? 1 : 0; }

int16_t DB3::Open(const char* database, const char* const* key_buf, int16_t cntl) noexcept {
    if (!database) return TB_FAIL(DB_ERR_NODESC, kModule);
    if (int16_t rc = check_list(key_buf, false)) return rc;
    if (dbf) Close();
    // The creating bit belongs to Creat: an open never truncates a file.
    if (static_cast<uint16_t>(cntl) & kCreateBit) return set_error(TB_FAIL(DB_ERR_DBF, kModule));
    if (!take_handle(*this)) return DB_ERR_NOMEM;
    dbf = _dbf_ready(database, cntl);
    if (!dbf) return last_error();
    return attach(*this, key_buf, cntl, false);
}

int16_t DB3::Creat(const char* database, const char* const* fields, const char* const* key_buf) noexcept {
    if (!database || !fields) return TB_FAIL(DB_ERR_NODESC, kModule);
    if (int16_t rc = check_list(key_buf, true)) return rc;
    if (dbf) Close();
    if (!take_handle(*this)) return DB_ERR_NOMEM;
    dbf = _dbf_creat(database, fields);
    if (!dbf) return last_error();
    return attach(*this, key_buf, 0, true);
}

int16_t DB3::CreatNdx(const char* database, const char* const* key_buf) noexcept {
    if (!key_buf) return 0;
    if (!database) return TB_FAIL(DB_ERR_NODESC, kModule);
    const int16_t count = api::check_index_list(key_buf, true);
    if (count < 0) return TB_FAIL(count, kModule);
    if (dbf) Close();
    dbf = _dbf_ready(database, DB_READWRITE);
    if (!dbf) return last_error();
    int32_t size = static_cast<int32_t>(dbf->h.record_length) + 1;
    auto* scan = static_cast<char*>(host::ops().alloc(size > 0 ? static_cast<size_t>(size) : 1));
    // Every entry of the list, also beyond the seventh.
    int16_t rc = scan ? api::build_indexes(dbf, key_buf, count, scan) : int16_t{DB_ERR_NOMEM};
    _dbf_finish(dbf);
    dbf = nullptr;
    if (scan) host::ops().release(scan);
    return rc;
}

void DB3::Close() noexcept {
    if (dbf) {
        api::close_handle(flat(*this));
    } else {
        // A null table records FFINISH in the error state and closes nothing.
        _dbf_finish(nullptr);
    }
    if (handle) host::ops().release(handle);
    handle = nullptr;
    std::memset(ip, 0, sizeof ip);
    dbf = nullptr;
    key_su = 0;
    np = -1;
}
