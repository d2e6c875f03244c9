// Conversion of field texts between a table's code page and UTF-8, through
// iconv. The default code page ("") leaves bytes exactly as they are.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tabulo::cli {

// The code pages --encoding accepts, as the user writes them.
inline constexpr const char* kEncodings[] = {"CP437",  "CP850",  "CP852",  "CP865", "CP866",
                                             "CP1250", "CP1251", "CP1252", "LATIN1"};

// The code page a table's language-driver byte (header byte 29) names, as
// iconv knows it, or "" for 0 and the values that name none.
std::string code_page_of_driver(uint8_t driver);
// The language-driver byte that names a code page (CP1251 gives 0xC9), the
// one other programs write for it; 0 for one no byte names (LATIN1).
uint8_t driver_of_code_page(const std::string& code_page);
// The number the library's value calls take for a code page (936 for
// CP936, 65001 for UTF-8 and for "", whose bytes are shown as UTF-8), 0 for
// one of one byte a character that has no number.
int32_t code_page_number(const std::string& code_page);
// Whether iconv converts between the code page and UTF-8.
bool code_page_known(const std::string& code_page);

// One direction of conversion, opened once and reused for every field.
class Converter {
public:
    enum class Direction { to_utf8, from_utf8 };
    // encoding empty: the identity. Throws std::runtime_error when iconv
    // does not know the code page.
    Converter(const std::string& encoding, Direction dir);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts text. Returns false when a character has no counterpart (or
    // the input is not valid): out then holds the rest converted, with '?'
    // in place of each such character.
    bool convert(std::string_view text, std::string& out);
    bool identity() const { return cd_ == reinterpret_cast<iconv_t>(-1); }

private:
    Direction dir_;
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

// Whether text is valid UTF-8 (no overlong forms, no surrogates).
bool is_utf8(std::string_view text);
// text with each byte sequence that is not UTF-8 replaced by U+FFFD; adds
// the replacements made to *replaced when given.
std::string valid_utf8(std::string_view text, size_t* replaced = nullptr);
// The longest prefix of text of at most max bytes that does not end inside
// a UTF-8 sequence (bytes that are no UTF-8 count one each).
std::string_view utf8_prefix(std::string_view text, size_t max);
// Whether standard output is a terminal that shows UTF-8, as the locale's
// environment variables name it.
bool utf8_terminal();

// Characters a text takes on a terminal: code points when the text is valid
// UTF-8, bytes otherwise.
size_t display_width(std::string_view text);
// The longest prefix of text taking at most width characters, cut on a
// character boundary.
std::string_view display_prefix(std::string_view text, size_t width);

}  // namespace tabulo::cli
