// The table engine: open tables (DBF), their records by number and their
// fields by name inside a caller's record buffer. Results are 0 or a negative
// code of <tabulo/tabulo.h>; only opening and creating store a code in
// __db_error. Every recorded failure names its module (FOPEN, FGET, ...).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo {

// ---- Opening, creating, closing (dbf_open.cpp). -----------------------------
// A zero-filled DBF with fd, open_mode and path_of_dbf set. sw with bit
// 0x8000 creates (or truncates) the file, open_mode 4; otherwise sw is the
// host open mode and becomes open_mode. Null with __db_error on failure.
DBF* _dbf_open(const char* database, int16_t sw);
// Opens an existing table: header, descriptors, and the memo file when the
// version byte is 0x83. Null with __db_error on failure (nothing leaks).
DBF* _dbf_ready(const char* database, int16_t sw);
// Creates a table from pairs of texts (name, type: "C20", "N10.2", "D", "L",
// "M") ended by a null pointer; writes header, descriptors, 0x0D 0x00, and
// makes the memo file for an M field. Null with __db_error on failure.
DBF* _dbf_creat(const char* database, const char* const* fields);
// Writes the memo file's block counter when a memo was written, then
// rewrites the header (count, today's date, the mark cleared; kept when the
// counter could not be written) when something was written, closes the
// table and its memo file, releases everything. -25 for null; otherwise 0,
// or -28/-24 from the header's or the counter's write.
int16_t _dbf_finish(DBF* dbf);
// True when the table carries the mark (byte 30 of the header is 0x01): it
// did when it was opened (a writer that never closed it, or one still at
// work: host::Ops::others_writing tells them apart), or this open has
// marked it before its first record write. False for a null dbf.
bool dbf_left_open(const DBF* dbf);
// A checkpoint of an open table: the memo file's block counter, then the
// header with the record count and today's date, the mark left set (the
// table stays open for changes). 0, -25, or the failing write's code.
int16_t dbf_checkpoint(DBF* dbf);

// ---- Several handles at once (dbf_share.cpp). ---------------------------------
// A handle that others may change the table beside (not denying them write)
// works in steps, each under the host's step lock the front end holds.
// Takes the header as the file has it now (count, mark, counter, date) and
// the memo file's block counter; -24 when they cannot be read, -29 when the
// record layout differs from the one opened.
int16_t dbf_refresh(DBF* dbf);
// Begins a step: the first record write of it raises the header's counter
// (written with the count before that write), dbf_step_end raises it again
// with the new count, after the memo file's counter. 0 or the write's code.
void dbf_step_begin(DBF* dbf);
int16_t dbf_step_end(DBF* dbf);
// A step whose writes could not all be made: the record it overwrote gets
// its image back, the records it appended leave (count and file), and the
// header its count and counter, as the step found them. 0 or the code of a
// write that failed again.
int16_t dbf_step_undo(DBF* dbf);
// Before a step overwrites record rec_no: its image on disk is kept, once a
// step. 0, -13 or -24.
int16_t dbf_keep_before(DBF* dbf, int32_t rec_no);

// Transactions, within a step: records appended go past the count the file's
// header keeps, records of the file changed are held in memory (and read
// from there), memos go to the memo file as ever (their counter first, so
// that a kill leaves them unused blocks no record names), and the table's
// header is not written; so the files mean what they meant until the commit. The commit
// writes the held records; dbf_step_end then writes the counters and the
// header. The rollback drops what is held and cuts what was appended.
void dbf_txn_begin(DBF* dbf);
int16_t dbf_txn_commit(DBF* dbf);
void dbf_txn_rollback(DBF* dbf);
size_t dbf_held_bytes(const DBF* dbf);
// Within a transaction, the held image of record rec_no into record: true;
// false when it holds none (dbf_record.cpp reads the file then). A record
// to hold: 0 or -13.
bool dbf_held_get(const DBF* dbf, int32_t rec_no, char* record);
int16_t dbf_held_put(DBF* dbf, int32_t rec_no, const char* record);
// Before the first write a step makes to the file: the mark and the raised
// counter written with the header, as a record write writes them.
int16_t dbf_mark_changing(DBF* dbf);
// Releases the held records.
void dbf_held_release(DBF* dbf);
// Releases the held records and the images a step kept; the descriptor is
// being released.
void dbf_share_release(DBF* dbf);

// ---- Records (dbf_record.cpp). ------------------------------------------------
// Positions at record rec_no (1-based): -3 below 1, -2 above the count,
// -28 when the seek fails. These three steps also answer -25 for a null dbf,
// and read and write -29 for a record_length below 1 (a file made elsewhere).
int16_t _dbf_seek(DBF* dbf, int32_t rec_no);
// record_length bytes at the current position: -2 when the file ends first.
int16_t _dbf_read(DBF* dbf, char* record);
// Records first to first + count - 1 (all within the count) in one transfer
// into buf (count records long), those gathered by a batch copied from it:
// the number of whole records read, fewer when the file ends first (then
// *partial bytes of the next one follow them); or _dbf_seek's codes, -29 for
// a record_length below 1, -27 for a count outside the records or beyond
// what one transfer takes, -24 when the read fails.
int32_t dbf_read_records(DBF* dbf, int32_t first, int32_t count, char* buf, int32_t* partial);
// record_length bytes at the current position; sets update. The mark is
// the caller's business (_dbf_append and _dbf_modify see to it).
int16_t _dbf_write(DBF* dbf, const char* record);
// Record rec_no into record: 0 live, -4 marked deleted (bytes delivered).
// A record a batch gathered comes from the batch.
int16_t _dbf_get(DBF* dbf, int32_t rec_no, char* record);
// Adds record as the new last record (number_of_record after the call),
// with byte 0 set live in the caller's buffer. Until an append of this open
// went through, the count is the file's: refused with -29, nothing written,
// when its place lies more than one record past the end of the file (a
// damaged count); -24 when the file's size cannot be had. A failed write is
// undone as dbf_undo_append does. The first record write of a session
// writes the header with the mark first; its failure (-28, -24, module
// FMARK) fails the append with nothing else written. While a batch is on
// the record is gathered instead of written; -27 when the batch is full
// (the front end writes it first).
int16_t _dbf_append(DBF* dbf, char* record);
// Takes back the last record appended, for a front end whose index refused
// it: the count drops by one and the file is cut where the counted records
// end (an empty table keeps the 0x00 after its terminator), so that no
// reader meets the record. -25 null, -3 no record counted, -24 or -28 when
// the file cannot be cut (the count has dropped all the same). A gathered
// record just leaves the batch.
int16_t dbf_undo_append(DBF* dbf);
// Overwrites record rec_no with the buffer as it is, deletion flag included;
// marks the table first, as _dbf_append does. -27 for a record a batch
// holds: the front end writes the batch first.
int16_t _dbf_modify(DBF* dbf, int32_t rec_no, const char* record);
// Marks the record in the buffer deleted and rewrites it: -4 when the
// buffer is marked already, -26 on a read-only table.
int16_t _dbf_remove(DBF* dbf, int32_t rec_no, char* record);
// record_length, or -25 for a null dbf.
int16_t _dbf_reclen(DBF* dbf);

// ---- Batched appends (dbf_batch.cpp, dbf_record.cpp). ------------------------
// While a batch is on, _dbf_append gathers records in one buffer of 256 KiB
// (one record at least) instead of writing each; reads serve them from
// there, the count counts them, and the header written by a checkpoint or
// the close counts only the records of the file. The front end decides
// when they go to the file, since only it can take their index keys back
// when that write fails.
// Begins a batch (0 also when one is on): -27 for a table not opened
// denying others write access (DB_DENY_WRITE, DB_DENY_ALL), since a reader
// elsewhere would miss the records; -26 an open that cannot write; -29 a
// record_length below 1; -13; -25 null.
int16_t dbf_batch_begin(DBF* dbf);
// Ends the batch: records still gathered are dropped (dbf_drop_gathered,
// whose code it gives); the buffer is released.
int16_t dbf_batch_end(DBF* dbf);
// Whether a batch is on with no room left.
bool dbf_batch_full(const DBF* dbf);
// Whether a batch is on.
bool dbf_batch_on(const DBF* dbf);
// The gathered records, one after another (null when none), *first the
// number of the first, *count how many (0 when none).
const char* dbf_gathered(const DBF* dbf, int32_t* first, int32_t* count);
// Writes the gathered records after the file's in one transfer: 0 (also
// with none), and they are the file's. -28 or -24 (a failed or short write)
// leave them gathered, for the front end to take their keys back before it
// drops them. -25 null.
int16_t dbf_write_gathered(DBF* dbf);
// Takes the gathered records back: the count falls to the records of the
// file and the file is cut where they end, as dbf_undo_append cuts, so
// that nothing a failed write stored past them remains. 0 (also with none),
// or -24/-28 when the cut fails (the count has fallen all the same).
int16_t dbf_drop_gathered(DBF* dbf);

// ---- The rule of a field definition (dbf_define.cpp). ---------------------------
namespace dbf {
// Whether a table made here takes the field: a name of 1 to 10 characters
// (null: not checked) and a type letter (0: not checked) with its width and
// decimals, 0 for D, L and M (their width is fixed). The width the field
// takes (0 for a name alone), or -29 with the reason in why (size bytes,
// cut to fit; may be null with size 0).
int16_t field_check(const char* name, char type, int32_t width, int32_t decimals, char* why, int32_t size);
}  // namespace dbf

// ---- Fields (dbf_field.cpp). ----------------------------------------------------
// Index (0-based) of the field named exactly fieldname, its offset in the
// record in *offset (when offset is not null). -14 no such field, -29 the
// field reaches past record_length, -25 null dbf.
int16_t _dbf_fieldno(DBF* dbf, const char* fieldname, int16_t* offset);
// The field as text into data: C and N as stored (width + 1 bytes), D as
// YYYY/MM/DD (11), L its character (2), M the memo's text (4097, and the
// memo engine's result). Other type letters leave data untouched.
int16_t _dbf_get_data(DBF* dbf, const char* record, const char* fieldname, char* data);
// Sets the field from text in record; a refused text (-27) changes nothing.
// An M field stores the text as a new memo at once.
int16_t _dbf_set_data(DBF* dbf, char* record, const char* fieldname, const char* data);
// The same for the field of number field (0-based), for a name that more
// than one field bears; -14 for a number out of range.
int16_t dbf_set_field(DBF* dbf, char* record, int16_t field, const char* data);
// Sets an N field from a number (-29 for another type).
int16_t _dbf_set_numdata(DBF* dbf, char* record, const char* fieldname, double num);
// Sets a D field to today's date (-27 for another type).
int16_t _dbf_set_today(DBF* dbf, char* record, const char* fieldname);

}  // namespace tabulo
