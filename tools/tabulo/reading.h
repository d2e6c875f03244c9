// A table opened through the library's reader of every version: its fields
// as columns, each record's values typed as the reader gives them and shown
// as the tool shows them, and the notes on values that are not what their
// field promises, counted per field and said once at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encoding.h"
#include "table.h"
#include "tabulo/tabulo.h"
#include "text_out.h"

namespace tabulo::cli {

class ReadTable {
public:
    // Opens the table; throws Failure naming the file and the reader's
    // reason when it is no table of a version read here.
    explicit ReadTable(const std::string& path);
    ~ReadTable();
    ReadTable(const ReadTable&) = delete;
    ReadTable& operator=(const ReadTable&) = delete;

    const TABULO_TABLE_INFO& info() const { return info_; }
    const std::string& file() const { return file_; }
    // The fields the tool shows (_NullFlags left out), keys made unique.
    const std::vector<Column>& columns() const { return cols_; }
    // Whether the table is dBASE III, the only version the library's handles
    // open (for indexes and writes).
    bool dbase3() const;
    // Whether a memo file of the table's name is beside it, opened or not.
    bool memo_file_there() const;
    // The records the reader can give: the header's count, or the whole
    // records the file holds when it holds fewer.
    int32_t count() const;
    // The code page of the table's texts: given (--encoding) when not
    // empty, else the one the table names and where.
    CodePage code_page(const std::string& given = "") const { return code_page_of(info_, given); }

    // Reads record rec_no's values of cols (columns of this table) into
    // values, texts converted by conv; *flag receives the deletion flag.
    // Throws Failure when the read fails.
    void read(int32_t rec_no, const std::vector<Column>& cols, Converter& conv, std::vector<Value>& values,
              char* flag = nullptr);

    // The typed value of column c (of this table) in the record last read.
    const TABULO_VALUE& raw(const Column& c) const { return cur_[c.field]; }

    // Counts the notes of the values of cols last read: those of a record
    // shown (a record passed over is not counted).
    void tally(const std::vector<Column>& cols);

    // What the open found wrong and read past (DBRWARNING), or null past
    // the last.
    const char* warning(int16_t i) const { return DBRWARNING(t_, i); }
    // The notes counted so far as the warnings say them, one per field and
    // note (odd deletion flags first); memos: those of memos too.
    std::vector<std::string> notes(bool sql = false, bool memos = true) const;

    // Warns of what the open found wrong (DBRWARNING), once; memo_said:
    // the caller has said why no memo file is beside the table.
    void warn_open(bool memo_said = false) const;
    // Warns once per field of the notes its values carried, with the count;
    // sql: texts of numeric fields were written as NULL. The number of
    // memos the memo file held but could not give (a missing memo file is
    // said by the open): a command that met any has not shown the table.
    int64_t warn_notes(bool sql) const;

private:
    std::string open_problem(int16_t code) const;
    bool from_batch(int32_t rec_no, int16_t needed, char* flag);
    int16_t read_one(int32_t rec_no, int16_t needed, char* flag);
    static constexpr int32_t kBatch = 256;  // records a batch reads

    std::string file_;
    TABULO_TABLE* t_ = nullptr;
    TABULO_TABLE_INFO info_{};
    int32_t read_ = 0;  // the record cur_ holds
    const TABULO_VALUE* cur_ = nullptr;           // its values: in raw_ or in batch_
    std::vector<TABULO_VALUE> batch_;             // kBatch records of batch_per_ values
    std::vector<char> batch_flags_;
    int32_t batch_first_ = 0, batch_n_ = 0, next_ = 1;  // next_: the record after the last read
    int16_t batch_per_ = 0;
    std::vector<Column> cols_;
    std::vector<TABULO_VALUE> raw_;               // one per field of the table, _NullFlags included
    struct Tally {
        int64_t count = 0;
        int32_t first = 0;  // the first record that carried the note
    };
    std::vector<std::vector<Tally>> notes_;       // per field of the table, per note
    Tally odd_flags_;                             // records read whose deletion flag is neither ' ' nor '*'
    char odd_flag_ = 0;                           // the first of them
};

// Whether file's first byte is dBASE III's (0x03, 0x83 with a memo file),
// the version the library's handles open.
bool dbase3_file(const std::string& file);

// The source of a read command's records: the reader, which reads every
// version and gives the values; and for a dBASE III table the library's
// handle too, whose indexes give key order and whose open makes the checks
// every command makes (a pending journal, a header past the file's end, the
// count against the file's length), in its words.
struct Source {
    ReadTable r;
    std::unique_ptr<Table> t;  // dBASE III tables with their memo file only

    // Throws Failure when the table cannot be read, UsageError when tags
    // (indexes to open) are given for a table that has none the tool opens.
    // spooled: the table is a copy of standard input, whose lack of a memo
    // file the spooler has said.
    Source(const std::string& path, const std::vector<std::string>& tags, bool spooled = false);
    // The code page the texts are read in (ISO-8859-1 for a table naming none).
    std::string code_page(const std::string& given) const { return read_code_page(r.code_page(given)); }
    // Makes conv, the reading of the texts, say once when the code page is a guess.
    void watch(Converter& conv, const std::string& given) const { conv.warn_guess(r.code_page(given), r.file()); }
};

// Reads the records of an order into values (of the columns cols) and
// visits each, at most limit of them (-1: all): by the handle's scan for a
// dBASE III table, else in record order. The notes of the records visited
// are counted. Throws UsageError for an order only the handle gives.
using RecordVisit = std::function<bool(int32_t rec_no, bool deleted)>;
void visit_records(Source& s, const ScanOrder& order, const std::vector<Column>& cols, Converter& conv,
                   std::vector<Value>& values, int64_t limit, const RecordVisit& visit);

// The records of the reader in the order of the values of the fields a
// --sort names (sort.cpp), for the tables the handles do not open: each
// record number visited in that order, until visit returns false.
using ReaderVisit = std::function<bool(int32_t rec_no)>;
void scan_sorted(ReadTable& r, const ScanOrder& order, const ReaderVisit& visit);

// A value of the reader as the tool shows it: texts converted, numbers in
// their shortest exact text, dates YYYY-MM-DD, date-times "YYYY-MM-DD
// HH:MM:SS[.mmm]", logicals T or F, bytes in hexadecimal.
void shown_value(const TABULO_VALUE& raw, Converter& conv, Value& v);

}  // namespace tabulo::cli
