// Conversion of field texts between a table's code page and UTF-8, through
// iconv, and where a command takes a table's code page from: --encoding,
// else the language byte, else a .cpg file beside the table, else (reading)
// ISO-8859-1 as a guess that is said once, or (writing) ASCII alone. The
// identity code page ("") leaves bytes exactly as they are.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "tabulo/tabulo.h"

namespace tabulo::cli {

// The code pages --encoding accepts, as the user writes them.
inline constexpr const char* kEncodings[] = {"CP437",  "CP850",  "CP852",  "CP865", "CP866",
                                             "CP1250", "CP1251", "CP1252", "LATIN1"};

// The language-driver byte that names a code page (CP1251 gives 0xC9), the
// one other programs write for it; 0 for one no byte names (LATIN1).
uint8_t driver_of_code_page(const std::string& code_page);
// The number the library's value calls take for a code page (936 for
// CP936 and GBK, 932 for SHIFT_JIS, 65001 for utf8 and for "", whose bytes
// are shown as UTF-8; any of iconv's spellings), 0 for one of one byte a
// character that has no number.
int32_t code_page_number(const std::string& code_page);
// Whether iconv converts between the code page and UTF-8.
bool code_page_known(const std::string& code_page);
// Whether the code page writes each ASCII character as its own one byte, as
// a table's texts need (UTF-16 writes zero bytes, which end a value).
bool keeps_ascii(const std::string& code_page);

// The code page of a table's texts and where it was found.
struct CodePage {
    enum class From { given, language, cpg, none };
    std::string name;  // as iconv knows it; "" when none is named, or iconv lacks the one named
    From from = From::none;
    bool named() const { return from != From::none; }
};
// The code page reads take when the table names none.
inline constexpr const char* kGuessedCodePage = "LATIN1";

// The code page of a table the reader tells of (DBRINFO), given first
// (--encoding, when not empty).
CodePage code_page_of(const TABULO_TABLE_INFO& info, const std::string& given);
// The same of a table open for writing, through a reader over its handle's
// own files (path: the table file, for its .cpg); none named when no reader
// can be made.
CodePage code_page_of(dBASE3* db, const std::string& path, const std::string& given);
// The code page texts are read in: the one named, else the guess.
std::string read_code_page(const CodePage& cp);
// The one warning of a command that reads a table naming no code page in
// ISO-8859-1, at its first byte above 0x7F.
void say_guess(const std::string& file);
// How the code page is said by info: where it was found.
std::string code_page_words(const CodePage& cp, uint8_t language);

// Refuses (throws Failure naming --encoding) a text that is not ASCII
// bound for a table that names no code page; what names the value.
void refuse_unnamed_text(const CodePage& cp, std::string_view text, const std::string& file, const std::string& what);
// Whether text is ASCII alone.
bool is_ascii(std::string_view text);
// After a write that stored texts that are not ASCII in the code page
// given (--encoding) to a table that named none: records it in the
// language byte where a byte names it, else in a .cpg file beside the
// table (UTF-8, ISO-8859-1), else warns that nothing can name it. Returns
// the code of a failed DBSETLANGUAGE, -24 for a .cpg file that cannot be
// written (with a warning naming it), else 0.
int16_t record_code_page(dBASE3* db, const std::string& path, const CodePage& cp);
// The name a .cpg file gives a code page no language byte names ("UTF-8",
// "ISO-8859-1"), as shapefile programs write it; null for others.
const char* cpg_name(const std::string& code_page);
// Writes the .cpg file beside table (its name, the extension replaced);
// false, with a warning, when it cannot be written.
bool write_cpg(const std::string& table, const char* name);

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
    // Whether ASCII comes out as it goes in (always for the identity).
    bool keeps_ascii() const { return identity() || keeps_ascii_; }
    // From here on, the first text holding a byte above 0x7F draws the one
    // warning of the command that file's code page is a guess (when cp names
    // none, and only for reading).
    void warn_guess(const CodePage& cp, std::string file);

private:
    std::string guess_for_;  // the file whose code page is guessed, "" none
    Direction dir_;
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
    bool keeps_ascii_ = false;  // the code page writes ASCII as UTF-8 does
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
