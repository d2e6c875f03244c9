// The texts that define fields and indexes on the command line: NAME:TYPE
// for a field, TAG:EXPR[:KEYTYPE] for an index, and the key type an
// expression implies when none is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text_out.h"

namespace tabulo::cli {

struct FieldDef {
    std::string name;
    std::string type;  // as the library takes it: C20, N10.2, D, L, M
};

struct IndexDef {
    std::string tag, expression, key_type;
};

// Days of a month (1-12) of the calendar, February of leap years 29.
int days_in_month(int year, int month);

// A date of the calendar (years 1 to 9999) as a field stores it, YYYYMMDD,
// from YYYY-MM-DD, YYYY/MM/DD, YYYY.MM.DD or YYYYMMDD; "" when the text is
// none, with *why saying so ("\"2023-02-30\" is not a date: month 02 of
// 2023 has 28 days").
std::string calendar_date(std::string_view text, std::string* why);

// Throw UsageError with the reason when the text is not a definition.
FieldDef parse_field(const std::string& text);
IndexDef parse_index(const std::string& text);
void check_tag(const std::string& tag);

// The columns a list of definitions makes (offsets included).
std::vector<Column> columns_of(const std::vector<FieldDef>& defs);

// Whether an index takes a C key of the length, and the longest it takes.
bool key_taken(int32_t length);
int longest_key();

// Why a key type text is refused (C<len>, N or D, each with an optional U),
// or "".
std::string key_type_problem(const std::string& type);

// The key type for an expression over cols: given unchanged when it names a
// type; for field names joined by '+', inferred (C<total width>, or N / D
// for one numeric or date field) when empty or "U", with the U kept; for
// any other expression, empty or "U" as given, for the library to infer
// when it makes the index. Throws UsageError for a field the table lacks or
// one that cannot be in a key (L, M).
std::string key_type_for(const std::vector<Column>& cols, const std::string& expression,
                         const std::string& given);

}  // namespace tabulo::cli
