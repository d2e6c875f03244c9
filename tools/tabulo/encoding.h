// Conversion of field texts between a table's code page and UTF-8, through
// iconv. The default code page ("") leaves bytes exactly as they are.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

namespace tabulo::cli {

// The code pages --encoding accepts, as the user writes them.
inline constexpr const char* kEncodings[] = {"CP437", "CP850", "CP1252", "LATIN1"};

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

// Characters a text takes on a terminal: code points when the text is valid
// UTF-8, bytes otherwise.
size_t display_width(std::string_view text);
// The longest prefix of text taking at most width characters, cut on a
// character boundary.
std::string_view display_prefix(std::string_view text, size_t width);

}  // namespace tabulo::cli
