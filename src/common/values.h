// Values from text as front ends take them from users and CSV files: a
// number rounded to a field's decimals on its digits as written, a date of
// the calendar, a logical letter or word, a text cut at a character
// boundary of its code page. Pure text work: no file, no error state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tabulo::values {

// The outcomes, as the public header numbers them (DB_VALUE_...).
enum Outcome : int16_t {
    taken = 0,
    cut = 1,          // a text cut to its field, taken
    too_long = 2,     // a text longer than its field
    not_number = 3,
    too_wide = 4,     // a number whose digits do not fit the field
    not_date = 5,
    not_logical = 6,
    no_type = 7,      // a field type not written from text
};

// The number of text (blanks around it allowed; sign, digits, point,
// exponent) rounded half away from zero to decimals places, right-aligned
// in width characters into out (width + 1 bytes, zero-terminated).
// Returns taken, not_number or too_wide (out then unspecified).
Outcome number_text(const char* text, int width, int decimals, char* out);
// The date of text, YYYYMMDD or YYYY-MM-DD (or with '/' or '.'), blanks
// around allowed, checked against the calendar of years 1 to 9999, as the
// field stores it into out (9 bytes). Returns taken or not_date.
Outcome date_text(const char* text, char* out);
// T for T t Y y and the words TRUE YES .T. 1, F for F f N n FALSE NO .F. 0
// (either case), ? for ?: into out[0]. Returns taken or not_logical.
Outcome logical_text(const char* text, char* out);
// Bytes of the longest prefix of text[0..length) of at most width bytes
// that ends on a character boundary of the code page (932, 936, 949, 950
// double-byte, 65001 UTF-8, any other one byte a character); *chars, when
// given, receives the characters in that prefix. A byte that starts no
// character of the code page counts as one.
size_t text_prefix(const char* text, size_t length, size_t width, int32_t code_page, size_t* chars);

}  // namespace tabulo::values
