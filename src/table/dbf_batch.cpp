// The batch of appends (dbf_batch.h): its buffer, begun and ended at the
// front end's word, records gathered into it and read back out of it. The
// transfer to the file and the drop after a failed one are record writes
// (dbf_record.cpp).
#include "table/dbf_batch.h"

#include <cstring>

#include "common/error.h"
#include "host/host.h"
#include "table/dbf.h"
#include "table/dbf_format.h"
#include "table/dbf_opened.h"
#include "table/dbf_window.h"

namespace tabulo {

namespace dbf {

namespace {

size_t record_bytes(const DBF* dbf) { return static_cast<size_t>(dbf->h.record_length); }

char* slot(const DBF* dbf, int32_t i) { return batch_of(dbf).bytes + static_cast<size_t>(i) * record_bytes(dbf); }

}  // namespace

int32_t file_records(const DBF* dbf) { return dbf->h.number_of_record - batch_of(dbf).count; }

bool batch_full(const DBF* dbf) {
    const Batch& b = batch_of(dbf);
    return b.bytes && b.count >= b.capacity;
}

int32_t batch_copy(const DBF* dbf, int32_t rec_no, int32_t count, char* buf) {
    const Batch& b = batch_of(dbf);
    const int32_t on_file = file_records(dbf);
    if (b.count < 1 || count < 1 || rec_no <= on_file) return 0;
    const int32_t at = rec_no - on_file - 1;
    const int32_t n = b.count - at < count ? b.count - at : count;
    if (n < 1) return 0;
    std::memcpy(buf, slot(dbf, at), static_cast<size_t>(n) * record_bytes(dbf));
    return n;
}

bool batch_add(DBF* dbf, char* record) {
    Batch& b = batch_of(dbf);
    if (!b.bytes || b.count >= b.capacity) return false;
    record[0] = kLive;
    std::memcpy(slot(dbf, b.count), record, record_bytes(dbf));
    ++b.count;
    ++dbf->h.number_of_record;
    return true;
}

bool batch_take_last(DBF* dbf) {
    Batch& b = batch_of(dbf);
    if (b.count < 1) return false;
    --b.count;
    return true;
}

void batch_release(DBF* dbf) {
    Batch& b = batch_of(dbf);
    if (b.bytes) host::ops().release(b.bytes);
    b = Batch{};
}

}  // namespace dbf

int16_t dbf_batch_begin(DBF* dbf) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FBATCH");
    if (dbf::batch_of(dbf).bytes) return DB_OK;
    // Only a table no one else can write may hold records back from its
    // file: one denying others write, or one within a transaction, which
    // holds the step lock until its commit writes them.
    if (!dbf::keeps_records(dbf) && !dbf::share_of(dbf).txn) return TB_FAIL(DB_ERR_VALUE, "FBATCH");
    if (!(dbf->open_mode & dbf::kWriteAccess)) return TB_FAIL(DB_ERR_READONLY, "FBATCH");
    if (dbf->h.record_length < 1) return TB_FAIL(DB_ERR_DEFINITION, "FBATCH");
    const int32_t per = dbf::kBatchBytes / dbf->h.record_length;
    const int32_t capacity = per > 0 ? per : 1;
    auto* bytes = static_cast<char*>(host::ops().alloc(static_cast<size_t>(capacity) * dbf::record_bytes(dbf)));
    if (!bytes) return TB_FAIL(DB_ERR_NOMEM, "FBATCH");
    dbf::batch_of(dbf) = {bytes, capacity, 0};
    return DB_OK;
}

int16_t dbf_batch_end(DBF* dbf) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FBATCH");
    int16_t r = dbf_drop_gathered(dbf);
    dbf::batch_release(dbf);
    return r;
}

bool dbf_batch_full(const DBF* dbf) { return dbf && dbf::batch_full(dbf); }
bool dbf_batch_on(const DBF* dbf) { return dbf && dbf::batch_of(dbf).bytes; }

const char* dbf_gathered(const DBF* dbf, int32_t* first, int32_t* count) {
    const int32_t n = dbf ? dbf::batch_of(dbf).count : 0;
    *first = n > 0 ? dbf::file_records(dbf) + 1 : 0;
    *count = n;
    return n > 0 ? dbf::batch_of(dbf).bytes : nullptr;
}

}  // namespace tabulo
