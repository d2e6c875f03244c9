// Whole records by number: positioning, one transfer of record_length bytes,
// and the four record operations built from them. Each operation is one seek
// and one transfer; nothing is cached and nothing is allocated.
#include "common/error.h"
#include "host/host.h"
#include "table/dbf.h"
#include "table/dbf_format.h"

namespace tabulo {

namespace {

// Bytes per record. A record_length below 1 (a file made elsewhere) leaves
// no room for the deletion flag and is refused before any buffer is touched.
int32_t record_bytes(const DBF* dbf) { return dbf->h.record_length; }
bool record_usable(const DBF* dbf) { return record_bytes(dbf) >= 1; }

}  // namespace

int16_t _dbf_seek(DBF* dbf, int32_t rec_no) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FSEEK");
    if (rec_no <= 0) return TB_FAIL(DB_ERR_BOF, "FSEEK");
    if (rec_no > dbf->h.number_of_record) return TB_FAIL(DB_ERR_EOF, "FSEEK");
    // 64-bit: record numbers above 32767 and positions past any 16- or
    // 32-bit bound stay exact.
    int64_t at = static_cast<int64_t>(static_cast<uint16_t>(dbf->h.header_length)) +
                 static_cast<int64_t>(record_bytes(dbf)) * (static_cast<int64_t>(rec_no) - 1);
    if (at < 0 || host::ops().seek(dbf->fd, at) != at) return TB_FAIL(DB_ERR_SEEK, "FSEEK");
    return DB_OK;
}

int16_t _dbf_read(DBF* dbf, char* record) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FREAD");
    if (!record_usable(dbf)) return TB_FAIL(DB_ERR_DEFINITION, "FREAD");
    int32_t want = record_bytes(dbf);
    int32_t n = host::ops().read(dbf->fd, record, want);
    if (n < 0) return TB_FAIL(DB_ERR_IO, "FREAD");
    if (n < want) return TB_FAIL(DB_ERR_EOF, "FREAD");  // the file ends inside the record
    return DB_OK;
}

int16_t _dbf_write(DBF* dbf, const char* record) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FWRITE");
    if (!record_usable(dbf)) return TB_FAIL(DB_ERR_DEFINITION, "FWRITE");
    int32_t want = record_bytes(dbf);
    // Fewer bytes stored than asked (a full disk) is a failure too.
    if (host::ops().write(dbf->fd, record, want) != want) return TB_FAIL(DB_ERR_IO, "FWRITE");
    dbf->update = 1;
    return DB_OK;
}

int16_t _dbf_get(DBF* dbf, int32_t rec_no, char* record) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FGET");
    if (int16_t r = _dbf_seek(dbf, rec_no); r != DB_OK) return r;
    if (int16_t r = _dbf_read(dbf, record); r != DB_OK) return r;
    if (record[0] == dbf::kDeleted) return TB_FAIL(DB_ERR_DELETED, "FGET");
    return DB_OK;
}

int16_t _dbf_append(DBF* dbf, char* record) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FAPND");
    if (!record_usable(dbf)) return TB_FAIL(DB_ERR_DEFINITION, "FAPND");
    if (dbf->h.number_of_record == INT32_MAX) return TB_FAIL(DB_ERR_EOF, "FAPND");
    ++dbf->h.number_of_record;
    int16_t r = _dbf_seek(dbf, dbf->h.number_of_record);
    if (r == DB_OK) {
        record[0] = dbf::kLive;
        r = _dbf_write(dbf, record);
    }
    if (r != DB_OK) --dbf->h.number_of_record;
    return r;
}

int16_t _dbf_modify(DBF* dbf, int32_t rec_no, const char* record) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FMODIFY");
    if (int16_t r = _dbf_seek(dbf, rec_no); r != DB_OK) return r;
    return _dbf_write(dbf, record);
}

int16_t _dbf_remove(DBF* dbf, int32_t rec_no, char* record) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FREMOVE");
    if (dbf->open_mode == dbf::kReadOnly) return TB_FAIL(DB_ERR_READONLY, "FREMOVE");
    if (!record_usable(dbf)) return TB_FAIL(DB_ERR_DEFINITION, "FREMOVE");
    if (record[0] == dbf::kDeleted) return TB_FAIL(DB_ERR_DELETED, "FREMOVE");
    record[0] = dbf::kDeleted;
    return _dbf_modify(dbf, rec_no, record);
}

int16_t _dbf_reclen(DBF* dbf) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FRECLEN");
    return dbf->h.record_length;
}

}  // namespace tabulo
