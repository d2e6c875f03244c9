// Conversion of a table to SQL with its types kept: a script for PostgreSQL
// or SQLite on standard output (CREATE TABLE, the rows in one transaction,
// CREATE INDEX for the indexes named), or an SQLite database written
// directly through libsqlite3. Both are record writers, fed by export's scan.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "text_out.h"

namespace tabulo::cli {

enum class Dialect { postgres, sqlite };

// An index made in SQL: the dBASE index's expression as columns.
struct SqlIndex {
    std::string tag;
    std::vector<std::string> columns;  // the column keys, in the expression's order
    bool unique = false;
};

// What becomes of a table of the same name that is there already.
enum class Existing {
    refuse,   // nothing is written (a script: CREATE TABLE fails where it is loaded)
    append,   // the rows go into it, its columns being the export's
    replace,  // dropped and made anew (DROP TABLE IF EXISTS in a script)
};

struct SqlTarget {
    std::string table;                 // the SQL table's name
    Dialect dialect = Dialect::postgres;
    std::vector<SqlIndex> indexes;
    bool deletion_marks = false;       // a _deleted boolean column
    std::string database;              // an SQLite file to write; "" for a script
    Existing existing = Existing::refuse;
    bool lower_case = false;           // table, column and index names in lower case
};

// The SQL column type that keeps a field's values: varchar(width) for C,
// numeric(width, decimals) for N, date, boolean, text for memos and others.
std::string sql_type(const Column& c);
struct ExportOptions;
class Table;
// What export's options ask for: the table named after its file, the
// dialect, the indexes named (each of the exported columns).
SqlTarget sql_target(const Table& t, const ExportOptions& o, const std::vector<Column>& cols);

// The writer: a script to out, or the SQLite database of target.database
// (made new, or a table added to it in one transaction; a failure takes
// everything back). Throws Failure naming the database when it cannot.
std::unique_ptr<RecordWriter> make_sql_writer(const SqlTarget& target, std::FILE* out);

}  // namespace tabulo::cli
