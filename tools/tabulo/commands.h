// The subcommands of tabulo: one options record and one function each. A
// command returns its exit status, or throws Failure / UsageError, which
// main turns into one line on standard error and status 1 or 2.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text_out.h"

namespace tabulo::cli {

struct InfoOptions {
    std::string table;
    bool json = false;
};

struct CountOptions {
    std::string table;
    bool json = false;
    bool live = false;  // the number of live records alone
};

struct ListOptions {
    std::string table;
    std::vector<std::string> indexes;  // tags to open
    std::string order;                 // tag to list by; "" record order
    bool reverse = false;
    std::optional<std::string> from;
    int64_t limit = -1;                // -1: no limit
    std::string fields;                // comma-separated, "" all
    bool deleted = false;
    Format format = Format::table;
    std::string encoding;
    std::string sort;                  // fields to sort by, comma-separated
};

struct FindOptions {
    std::string table, tag;
    std::vector<std::string> keys;  // one value per field of the index's expression, or fewer
    std::string fields;
    Format format = Format::table;
    std::string encoding;
    int64_t limit = -1, skip = 0;   // of the records with the key
    bool prefix = false;            // the last value is the beginning of its field's text
};

struct CreateOptions {
    std::string table;
    std::vector<std::string> fields;   // NAME:TYPE
    std::vector<std::string> indexes;  // TAG:EXPR[:KEYTYPE]
    bool force = false;
    std::string encoding;              // the texts' code page, written as the language-driver byte
};

struct ImportOptions {
    std::string table, csv;
    std::vector<std::string> indexes;  // kept in step; all the table's when empty
    std::string encoding;
    char delimiter = ',';
    bool create = false;               // a new table with fields from the CSV
    bool logicals = false;             // --create: Y/N and yes/no make L fields too (else T/F, true/false only)
    bool no_inference = false;         // --create: every field C (M beyond 254 bytes)
    std::string types{};               // --create: NAME:TYPE,... set, the other fields inferred
    bool strict = false;               // refuse a text longer than its field, rather than cut it
    int64_t max_errors = 100;          // rows skipped and values warned of told line by line; the rest counted
    bool no_indexes = false;           // none kept in step
};

struct ExportOptions {
    std::string table;                 // "-": read from standard input
    Format format = Format::csv;
    std::string order;
    bool deleted = false;
    std::string encoding;
    std::string fields;                // comma-separated, "" all
    std::string sort;                  // fields to sort by, comma-separated
    int64_t limit = -1, skip = 0;
    char delimiter = ',';              // of CSV
    bool sql = false;                  // an SQL script
    std::string dialect = "postgres";
    std::string sqlite;                // an SQLite database to write
    std::string sql_table;             // the SQL table's name, "" the file's
    bool append = false, replace = false;  // into a table of that name there, or in its place
    bool lower_case = false;           // SQL names in lower case
    std::vector<std::string> indexes;  // made in SQL
};

struct IndexOptions {
    std::string table, tag, expression, key_type;
    bool force = false;
};

struct ReindexOptions {
    std::string table;
    std::vector<std::string> tags;
};

struct CheckOptions {
    std::string table;
    std::vector<std::string> tags;
};

struct DemoOptions {
    std::string dir = "tabulo-demo";
};

// The records update, delete and undelete act on: by number, by an index's
// key, or by field values.
struct RecordChoice {
    std::vector<int64_t> records;          // --record N, repeatable
    std::vector<std::string> key;          // --key TAG VALUE...
    std::vector<std::string> where;        // --where FIELD=VALUE, all of them
    bool all = false;                      // undelete --all
};

struct EditOptions {
    std::string table;
    std::vector<std::string> sets;         // update: FIELD=VALUE
    RecordChoice choice;
    std::vector<std::string> indexes;      // kept in step; all the table's when empty
    bool dry_run = false;
    std::string encoding;
    bool strict = false;                   // update: refuse a text longer than its field
    bool no_indexes = false;               // none kept in step (but the one --key names)
};

struct PackOptions {
    std::string table;
    std::vector<std::string> indexes;      // rebuilt; all the table's when empty
    bool no_indexes = false;               // none rebuilt
};

struct RepairOptions {
    std::string table;
    std::vector<std::string> indexes;      // rebuilt
    bool adopt = false;                    // count the whole records past the count
    bool no_backup = false;
};

int cmd_info(const InfoOptions& o);
int cmd_list(const ListOptions& o);
int cmd_count(const CountOptions& o);
int cmd_find(const FindOptions& o);
int cmd_export(const ExportOptions& o);
int cmd_create(const CreateOptions& o);
int cmd_import(const ImportOptions& o);
int cmd_index(const IndexOptions& o);
int cmd_reindex(const ReindexOptions& o);
int cmd_check(const CheckOptions& o);
int cmd_demo(const DemoOptions& o);
int cmd_update(const EditOptions& o);
int cmd_delete(const EditOptions& o);
int cmd_undelete(const EditOptions& o);
int cmd_pack(const PackOptions& o);
int cmd_repair(const RepairOptions& o);

// The sample CSV the demo fills its table from (generated at build time).
extern const char* const kDemoCsv;

}  // namespace tabulo::cli
