// What import shares with the other commands that write fields: a value
// checked against its field as import checks it, a unique index's refusal
// told in words, and the indexes a write must not go through or leaves out
// of step.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "encoding.h"
#include "owners.h"
#include "table.h"
#include "text_out.h"

namespace tabulo::cli {

// A text from the command line or a CSV file, made ready for its field.
struct Prepared {
    enum Kind { blank, set, refuse } kind = blank;
    std::string text;     // for set: what DBSETDATA takes; for refuse: why
    std::string warning;  // set, but not quite as given
};

// Checks value (UTF-8, conv into the table's code page, named encoding in
// messages) against the field: a number that fits, a date of the calendar,
// a logical, a text (cut to a C field's width between two characters with
// a warning, or refused when strict). The rules are the library's value
// calls; the text set is the field's stored form, for DBSETVALUE. The first
// form fills out, reusing its strings, for a caller that prepares many.
void prepare(const Column& c, std::string_view value, Converter& conv, const std::string& encoding, Prepared& out,
             bool strict = false);
Prepared prepare(const Column& c, std::string_view value, Converter& conv, const std::string& encoding,
                 bool strict = false);

// The meaning of an outcome of the library's value calls (DB_VALUE_...).
std::string value_problem(int16_t outcome);

// s without the blanks and tabs around it, as field names and the values
// of N, D and L fields are read.
std::string_view trim_blanks(std::string_view s);

// Which open unique index already holds the key record makes, and for which
// record, in words: why a write was refused with -5.
std::string refused_by(const Table& t, const char* record);

// A write through a damaged index, or one not closed after a change, adds to
// the damage: throws Failure before anything is written, saying to reindex;
// undone ends the message ("nothing was imported").
void refuse_damaged(Table& t, const std::string& tag, const std::string& undone);

// A write onto a table whose header is damaged (a count that is none or
// beyond the file's records, lengths that disagree with the field list)
// adds to the damage: throws Failure before anything is written, saying
// what is wrong in check's words and to run repair; undone ends the message.
void refuse_damaged_header(const Table& t, const std::string& undone);

struct ImportOptions;
// import --create (infer.cpp): the fields of a new table as create takes
// them (NAME:TYPE), named by the CSV's header row and typed by its values.
std::vector<std::string> fields_from_csv(const ImportOptions& o);

}  // namespace tabulo::cli
