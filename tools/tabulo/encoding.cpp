// Code-page conversion through iconv and the width of texts on a terminal.
// iconv names: LATIN1 is ISO-8859-1; the CP names are iconv's own.
#include "encoding.h"

#include "tabulo/tabulo.h"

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
    const char* cp = DBCODEPAGE(driver);
    if (!cp) return "";
    // A code page this iconv lacks leaves the bytes as they are.
    iconv_t cd = iconv_open("UTF-8", cp);
    if (cd == reinterpret_cast<iconv_t>(-1)) return "";
    iconv_close(cd);
    return cp;
}

uint8_t driver_of_code_page(const std::string& code_page) {
    return static_cast<uint8_t>(DBLANGUAGE(code_page.c_str()));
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
