// SQL over tables in place, through the dbase SQLite module: the sql
// command, whose statement opens every table it names from its file, and
// the records a condition chooses, for list and export --filter.
#pragma once

#include <string>
#include <vector>

#include "text_out.h"

namespace tabulo::cli {

struct SqlOptions {
    std::string statement;             // one statement or several, ';' between
    std::vector<std::string> indexes;  // TABLE:TAG, repeatable
    Format format = Format::table;
    std::string encoding;              // the tables' code page, "" each its own
    bool write = false;                // INSERT, UPDATE, DELETE allowed
    int txn_limit = 0;                 // MiB a write's transaction may hold (the module's txnlimit=), 0 its own
};

int cmd_sql(const SqlOptions& o);

// Which records of a table the SQL condition chooses: element r for record
// r (element 0 unused). Records marked deleted are chosen only with
// deleted. Throws UsageError for a condition SQLite refuses.
std::vector<bool> filter_records(const std::string& table, const std::vector<std::string>& tags,
                                 const std::string& condition, bool deleted, const std::string& encoding);

}  // namespace tabulo::cli
