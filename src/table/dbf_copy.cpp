// Writing a table file anew from an open table (FCOPY): the header bytes
// read back from the model's file, so that whatever other programs keep in
// them (a language byte, descriptor bytes this library leaves alone) stays;
// then the records in large transfers.
#include "table/dbf_copy.h"

#include <cstring>

#include "common/error.h"
#include "common/fname.h"
#include "host/host.h"
#include "memo/dbt.h"
#include "table/dbf.h"
#include "table/dbf_format.h"

namespace tabulo {
namespace {

constexpr int32_t kChunk = 1 << 20;  // bytes of records moved per transfer

// Reads n bytes at off of the model's file into buf.
bool read_at(int16_t fd, int64_t off, void* buf, int32_t n) {
    const host::Ops& os = host::ops();
    return os.seek(fd, off) == off && os.read(fd, buf, n) == n;
}

// The new header and field list, with the plan's count and layout.
int16_t write_header(DBF* model, int16_t out, const DbfCopyPlan& plan, int32_t* new_length) {
    const host::Ops& os = host::ops();
    int32_t old_length = static_cast<uint16_t>(model->h.header_length);
    int32_t length = plan.fields < 0 ? old_length : dbf::kHeaderSize + dbf::kDescriptorSize * plan.fields + 1;
    int32_t from_file = plan.fields < 0 ? old_length : length - 1;
    int64_t size = os.size(model->fd);
    if (size < 0) return TB_FAIL(DB_ERR_IO, "FCOPY");
    if (from_file < dbf::kHeaderSize || from_file > size) return TB_FAIL(DB_ERR_VALUE, "FCOPY");
    auto* head = static_cast<uint8_t*>(host::ops().alloc(static_cast<size_t>(length)));
    if (!head) return TB_FAIL(DB_ERR_NOMEM, "FCOPY");
    int16_t rc = DB_OK;
    if (!read_at(model->fd, 0, head, from_file)) {
        rc = TB_FAIL(DB_ERR_IO, "FCOPY");
    } else {
        DBF_HEADER h;
        std::memcpy(&h, head, sizeof h);
        h.number_of_record = plan.count;
        h.header_length = static_cast<int16_t>(length);
        if (h.filler[dbf::kMarkAt] == dbf::kMarked) h.filler[dbf::kMarkAt] = dbf::kUnmarked;
        std::memcpy(head, &h, sizeof h);
        if (plan.fields >= 0) head[length - 1] = dbf::kTerminator;
        if (os.write(out, head, length) != length) rc = TB_FAIL(DB_ERR_IO, "FCOPY");
    }
    host::ops().release(head);
    *new_length = length;
    return rc;
}

// The first `records` records of the model, as stored, after the new header.
int16_t copy_records(DBF* model, int16_t out, int32_t records, int64_t at) {
    const host::Ops& os = host::ops();
    int64_t from = at >= 0 ? at : static_cast<uint16_t>(model->h.header_length);
    int64_t bytes = static_cast<int64_t>(records) * model->h.record_length;
    int64_t size = os.size(model->fd);
    if (size < 0) return TB_FAIL(DB_ERR_IO, "FCOPY");
    if (from > size || bytes > size - from) return TB_FAIL(DB_ERR_VALUE, "FCOPY");
    auto* buf = static_cast<uint8_t*>(os.alloc(static_cast<size_t>(bytes < kChunk ? (bytes > 0 ? bytes : 1) : kChunk)));
    if (!buf) return TB_FAIL(DB_ERR_NOMEM, "FCOPY");
    int16_t rc = DB_OK;
    for (int64_t done = 0; done < bytes && rc == DB_OK;) {
        int32_t n = static_cast<int32_t>(bytes - done < kChunk ? bytes - done : kChunk);
        if (!read_at(model->fd, from + done, buf, n)) rc = TB_FAIL(DB_ERR_IO, "FCOPY");
        else if (os.write(out, buf, n) != n) rc = TB_FAIL(DB_ERR_IO, "FCOPY");
        done += n;
    }
    os.release(buf);
    return rc;
}

// The new table and its memo file are made anew, which would empty them
// under an open that has them: the model's own files among them.
int16_t targets_free(const DBF* model, const char* database) {
    char name[TABULO_PATH_MAX];
    if (int16_t rc = _make_fname(database, "DBF", name); rc != DB_OK) return rc;
    if (host::open_elsewhere(name)) return TB_FAIL(DB_ERR_DBF, "FCOPY");
    if (model->h.has_memo_field != dbf::kVersionMemo) return DB_OK;
    if (int16_t rc = _dbt_name(database, name); rc != DB_OK) return rc;
    return host::open_elsewhere(name) ? TB_FAIL(DB_ERR_DBT, "FCOPY") : int16_t{DB_OK};
}

}  // namespace

int16_t dbf_write_copy(DBF* model, const char* database, const DbfCopyPlan& plan) {
    if (!model || !database) return TB_FAIL(DB_ERR_NODESC, "FCOPY");
    if (model->h.record_length < 1 || model->h.header_length == 0) return TB_FAIL(DB_ERR_DEFINITION, "FCOPY");
    // Records a batch gathers are not in the model's file yet.
    int32_t first = 0, gathered = 0;
    dbf_gathered(model, &first, &gathered);
    if (plan.count < 0 || plan.records < 0 || (plan.records > 0 && gathered > 0) ||
        (plan.fields >= 0 && plan.fields > (INT16_MAX - dbf::kHeaderSize - 1) / dbf::kDescriptorSize))
        return TB_FAIL(DB_ERR_VALUE, "FCOPY");
    if (int16_t rc = targets_free(model, database); rc != DB_OK) return rc;
    DBF* out = _dbf_open(database, static_cast<int16_t>(dbf::kCreateBit));
    if (!out) return last_error();
    int32_t length = 0;
    int16_t rc = write_header(model, out->fd, plan, &length);
    if (rc == DB_OK) rc = copy_records(model, out->fd, plan.records, plan.records_at);
    if (rc == DB_OK && plan.records == 0 && plan.count == 0) {
        static const uint8_t kEmptyTail = 0x00;  // as a new table ends
        if (host::ops().write(out->fd, &kEmptyTail, 1) != 1) rc = TB_FAIL(DB_ERR_IO, "FCOPY");
    }
    host::ops().close(out->fd);
    host::ops().release(out);
    if (rc != DB_OK || model->h.has_memo_field != dbf::kVersionMemo) return rc;
    DBT* dbt = _dbt_creat(database);
    if (!dbt) return TB_FAIL(last_error(), "FCOPY");
    return _dbt_finish(dbt) == DB_OK ? int16_t{DB_OK} : TB_FAIL(DB_ERR_IO, "FCOPY");
}

}  // namespace tabulo
