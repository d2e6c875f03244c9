// Spooling standard input to a scratch table.
#include "spool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "report.h"
#include "tabulo/tabulo.h"

namespace tabulo::cli {
namespace {

// Blanks the memo fields of every record of the spooled table, which no
// memo file backs.
void blank_memo_fields(const std::string& file) {
    dBASE3* db = DBSOPEN(file.c_str(), nullptr, DB_READWRITE | DB_DENY_WRITE);
    if (!db) return;  // the reader that opens it next says why
    std::vector<char> rec(static_cast<size_t>(std::max<int16_t>(DBRECLEN(db), 1)));
    // Byte 0 of a record is its deletion mark, so the fields start at 1: with widths 10 and 8, the
    // first lies at 1 and the second at 11.
    int offset = 1;
    std::vector<std::pair<int, int>> memos;  // offset, width
    for (int i = 0; i < db->dbf->number_of_field; ++i) {
        const STRUCT_DEF& d = db->dbf->sd[i];
        // A memo field that would reach past the record is left out, which keeps the memset below
        // inside rec. The offset advances past every field, memo or not.
        if (d.field_type == 'M' && offset + d.field_length <= DBRECLEN(db)) memos.emplace_back(offset, d.field_length);
        offset += d.field_length;
    }
    for (int32_t r = 1; !memos.empty() && r <= DBRECCOUNT(db); ++r) {
        int16_t rc = DBREADREC(db, r, rec.data());
        // Records marked deleted are blanked as well.
        if (rc != 0 && rc != DB_ERR_DELETED) break;
        for (const auto& [at, width] : memos) std::memset(rec.data() + at, ' ', static_cast<size_t>(width));
        if (DBREWRITE(db, rec.data()) != 0) break;
    }
    DBCLOSE(db);
}

}  // namespace

SpooledTable::SpooledTable()
    : file_(std::make_unique<ScratchFile>(std::filesystem::temp_directory_path().string(), "DBF")) {
    std::FILE* out = std::fopen(file_->path().c_str(), "wb");
    if (!out) throw Failure(file_->path(), std::string("cannot be written: ") + std::strerror(errno));
    char buf[1 << 16];
    size_t n;
    bool first = true, memo = false, ok = true;
    while (ok && (n = std::fread(buf, 1, sizeof buf, stdin)) > 0) {
        // Only the first byte of the whole input is the version byte. Without the flag, a later
        // chunk that happens to begin with the same value would have its data changed. The loop
        // condition ensures that buf[0] was read.
        if (first && static_cast<uint8_t>(buf[0]) == DB_VERSION_MEMO) {
            buf[0] = static_cast<char>(DB_VERSION_PLAIN);
            memo = true;
        }
        first = false;
        ok = std::fwrite(buf, 1, n, out) == n;
    }
    // fread returns 0 both at the end of input and on a read error, so ferror tells a broken input
    // from a complete one. The flush brings out a write error still held in the buffer while it
    // can be reported.
    ok = ok && !std::ferror(stdin) && std::fflush(out) == 0;
    std::fclose(out);
    if (!ok) throw Failure("standard input", "the table cannot be spooled to " + file_->path() + " (the disk may be full)");
    // The copy is closed by now, so blank_memo_fields can open it by its path. Input without the
    // memo version byte stays a byte-for-byte copy and needs no second pass.
    if (!memo) return;
    blank_memo_fields(file_->path());
    print_note("standard input", "a table read from standard input has no memo file beside it: its memo fields "
                                 "are null (name the table's file to export its memos)");
}

}  // namespace tabulo::cli
