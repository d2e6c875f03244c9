// Code-page conversion through iconv and the width of texts on a terminal.
// iconv names: LATIN1 is ISO-8859-1; the CP names are iconv's own.
#include "encoding.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tabulo::cli {
namespace {

const char* iconv_name(const std::string& encoding) {
    if (encoding == "LATIN1") return "ISO-8859-1";
    return encoding.c_str();
}

// Length of the UTF-8 sequence starting with byte b, or 0 for a byte that
// cannot start one.
size_t utf8_length(unsigned char b) {
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

// Length of the valid UTF-8 sequence at text[i], or 0: the second byte's
// range depends on the first (no overlong forms, surrogates or code points
// past U+10FFFF), the others are 0x80-0xBF.
size_t sequence_at(std::string_view text, size_t i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    size_t len = utf8_length(b);
    if (len == 0 || len > text.size() - i) return 0;
    for (size_t k = 1; k < len; ++k) {
        unsigned char c = static_cast<unsigned char>(text[i + k]);
        unsigned char lo = 0x80, hi = 0xBF;
        if (k == 1 && b == 0xE0) lo = 0xA0;
        if (k == 1 && b == 0xED) hi = 0x9F;
        if (k == 1 && b == 0xF0) lo = 0x90;
        if (k == 1 && b == 0xF4) hi = 0x8F;
        if (c < lo || c > hi) return 0;
    }
    return len;
}

// Bytes at the start of text below 0x80, each a code point of its own.
size_t ascii_prefix(std::string_view text) {
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ULL) break;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

// Code points of a valid UTF-8 text, or npos.
size_t utf8_count(std::string_view text) {
    size_t n = ascii_prefix(text);
    for (size_t i = n; i < text.size(); ++n) {
        size_t len = sequence_at(text, i);
        if (len == 0) return std::string_view::npos;
        i += len;
    }
    return n;
}

// Language-driver bytes and the code pages they name, as dBASE, FoxPro and
// their readers use them.
struct Driver {
    uint8_t id;
    const char* code_page;
};
constexpr Driver kDrivers[] = {
    {0x01, "CP437"},  {0x02, "CP850"},  {0x03, "CP1252"}, {0x04, "MACINTOSH"}, {0x08, "CP865"},
    {0x09, "CP437"},  {0x0A, "CP850"},  {0x0B, "CP437"},  {0x0D, "CP437"},     {0x0E, "CP850"},
    {0x0F, "CP437"},  {0x10, "CP850"},  {0x11, "CP437"},  {0x12, "CP850"},     {0x13, "CP932"},
    {0x14, "CP850"},  {0x15, "CP437"},  {0x16, "CP850"},  {0x17, "CP865"},     {0x18, "CP437"},
    {0x19, "CP437"},  {0x1A, "CP850"},  {0x1B, "CP437"},  {0x1C, "CP863"},     {0x1D, "CP850"},
    {0x1F, "CP852"},  {0x22, "CP852"},  {0x23, "CP852"},  {0x24, "CP860"},     {0x25, "CP850"},
    {0x26, "CP866"},  {0x37, "CP850"},  {0x40, "CP852"},  {0x4D, "CP936"},     {0x4E, "CP949"},
    {0x4F, "CP950"},  {0x50, "CP874"},  {0x57, "CP1252"}, {0x58, "CP1252"},    {0x59, "CP1252"},
    {0x64, "CP852"},  {0x65, "CP866"},  {0x66, "CP865"},  {0x67, "CP861"},     {0x6A, "CP737"},
    {0x6B, "CP857"},  {0x6C, "CP863"},  {0x78, "CP950"},  {0x79, "CP949"},     {0x7A, "CP936"},
    {0x7B, "CP932"},  {0x7C, "CP874"},  {0x86, "CP737"},  {0x87, "CP852"},     {0x88, "CP857"},
    {0xC8, "CP1250"}, {0xC9, "CP1251"}, {0xCA, "CP1254"}, {0xCB, "CP1253"},    {0xCC, "CP1257"},
};

// The byte written for a code page: the drivers other programs write for it
// where several name the same one (0x01 and 0x09 both name CP437).
constexpr Driver kWritten[] = {
    {0x01, "CP437"},  {0x02, "CP850"},  {0x03, "CP1252"}, {0x04, "MACINTOSH"}, {0x64, "CP852"},  {0x65, "CP866"},
    {0x66, "CP865"},  {0x67, "CP861"},  {0x6A, "CP737"},  {0x6B, "CP857"},     {0x6C, "CP863"},  {0x24, "CP860"},
    {0x7A, "CP936"},  {0x7B, "CP932"},  {0x79, "CP949"},  {0x78, "CP950"},     {0x7C, "CP874"},  {0xC8, "CP1250"},
    {0xC9, "CP1251"}, {0xCA, "CP1254"}, {0xCB, "CP1253"}, {0xCC, "CP1257"},
};

bool names_utf8(const char* value) {
    if (!value) return false;
    std::string v = value;
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
}

}  // namespace

Converter::Converter(const std::string& encoding, Direction dir) : dir_(dir) {
    if (encoding.empty()) return;
    const char* cp = iconv_name(encoding);
    cd_ = dir == Direction::to_utf8 ? iconv_open("UTF-8", cp) : iconv_open(cp, "UTF-8");
    if (cd_ == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("the code page " + encoding + " is not available");
}

Converter::~Converter() {
    if (!identity()) iconv_close(cd_);
}

int32_t code_page_number(const std::string& code_page) {
    if (code_page.empty() || strcasecmp(code_page.c_str(), "UTF-8") == 0) return 65001;
    if (code_page.size() > 2 && strncasecmp(code_page.c_str(), "CP", 2) == 0 &&
        code_page.find_first_not_of("0123456789", 2) == std::string::npos && code_page.size() <= 7)
        return std::stoi(code_page.substr(2));
    return 0;
}

bool Converter::convert(std::string_view text, std::string& out) {
    out.clear();
    if (identity()) {
        out.assign(text);
        return true;
    }
    bool clean = true;
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char buf[512];
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    while (in_left > 0) {
        char* o = buf;
        size_t o_left = sizeof buf;
        size_t r = iconv(cd_, &in, &in_left, &o, &o_left);
        out.append(buf, static_cast<size_t>(o - buf));
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL: one character that cannot be converted. Skip a
        // whole UTF-8 sequence when the input is UTF-8, a byte otherwise.
        clean = false;
        out.push_back('?');
        size_t skip = 1;
        if (dir_ == Direction::from_utf8) {
            size_t len = utf8_length(static_cast<unsigned char>(*in));
            if (len > 1 && len <= in_left) skip = len;
        }
        in += skip;
        in_left -= skip;
    }
    return clean;
}

std::string code_page_of_driver(uint8_t driver) {
    for (const Driver& d : kDrivers) {
        if (d.id != driver) continue;
        // A code page this iconv lacks leaves the bytes as they are.
        iconv_t cd = iconv_open("UTF-8", d.code_page);
        if (cd == reinterpret_cast<iconv_t>(-1)) return "";
        iconv_close(cd);
        return d.code_page;
    }
    return "";
}

uint8_t driver_of_code_page(const std::string& code_page) {
    for (const Driver& d : kWritten)
        if (strcasecmp(d.code_page, code_page.c_str()) == 0) return d.id;
    return 0;
}

bool code_page_known(const std::string& code_page) {
    iconv_t cd = iconv_open("UTF-8", iconv_name(code_page));
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

bool is_utf8(std::string_view text) { return utf8_count(text) != std::string_view::npos; }

std::string valid_utf8(std::string_view text, size_t* replaced) {
    if (is_utf8(text)) return std::string(text);
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t len = sequence_at(text, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            if (replaced) ++*replaced;
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string_view utf8_prefix(std::string_view text, size_t max) {
    if (text.size() <= max) return text;
    size_t end = 0;
    for (size_t i = 0; i < text.size();) {
        size_t len = sequence_at(text, i);
        if (len == 0) len = 1;
        if (i + len > max) break;
        i += len;
        end = i;
    }
    return text.substr(0, end);
}

bool utf8_terminal() {
    if (!isatty(STDOUT_FILENO)) return false;
    // The first of these that is set decides, as for the C library's locale.
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && *value) return names_utf8(value);
    }
    return false;
}

size_t display_width(std::string_view text) {
    size_t n = utf8_count(text);
    return n == std::string_view::npos ? text.size() : n;
}

std::string_view display_prefix(std::string_view text, size_t width) {
    if (utf8_count(text) == std::string_view::npos) return text.substr(0, width);
    size_t i = 0;
    for (size_t chars = 0; i < text.size() && chars < width; ++chars) i += sequence_at(text, i);
    return text.substr(0, i);
}

}  // namespace tabulo::cli
