// Code-page conversion through iconv and the width of texts on a terminal.
// iconv names: LATIN1 is ISO-8859-1; the CP names are iconv's own.
#include "encoding.h"

#include <cerrno>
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

// Code points of a valid UTF-8 text, or npos.
size_t utf8_count(std::string_view text) {
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++n) {
        size_t len = utf8_length(static_cast<unsigned char>(text[i]));
        if (len == 0 || len > text.size() - i) return std::string_view::npos;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return std::string_view::npos;
        i += len;
    }
    return n;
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

size_t display_width(std::string_view text) {
    size_t n = utf8_count(text);
    return n == std::string_view::npos ? text.size() : n;
}

std::string_view display_prefix(std::string_view text, size_t width) {
    if (utf8_count(text) == std::string_view::npos) return text.substr(0, width);
    size_t i = 0;
    for (size_t chars = 0; i < text.size() && chars < width; ++chars)
        i += utf8_length(static_cast<unsigned char>(text[i]));
    return text.substr(0, i);
}

}  // namespace tabulo::cli
