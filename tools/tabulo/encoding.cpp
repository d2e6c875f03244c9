// Code-page conversion through iconv and the width of texts on a terminal.
// iconv names: LATIN1 is ISO-8859-1; the CP names are iconv's own.
#include "encoding.h"

#include "tabulo/tabulo.h"


#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "files.h"
#include "report.h"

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

// A command of several tables says it once.
void say_guess(const std::string& file) {
    static bool said = false;
    if (said) return;
    said = true;
    print_warning(file, "the table names no code page (no language byte, no .cpg file): its texts are read as "
                        "ISO-8859-1; give --encoding to choose another");
}

namespace {

}  // namespace

CodePage code_page_of(const TABULO_TABLE_INFO& info, const std::string& given) {
    if (!given.empty()) return CodePage{given, CodePage::From::given};
    if (!info.code_page[0]) return CodePage{};
    CodePage::From from = info.code_page_from == 'C' ? CodePage::From::cpg : CodePage::From::language;
    // A code page this iconv lacks leaves the bytes as they are.
    return CodePage{code_page_known(info.code_page) ? info.code_page : "", from};
}

CodePage code_page_of(dBASE3* db, const std::string& path, const std::string& given) {
    if (!given.empty()) return CodePage{given, CodePage::From::given};
    TABULO_TABLE* r = DBRATTACH(db, path.c_str(), nullptr);
    if (!r) return CodePage{};
    TABULO_TABLE_INFO info{};
    DBRINFO(r, &info);
    DBRCLOSE(r);
    return code_page_of(info, "");
}

std::string read_code_page(const CodePage& cp) { return cp.named() ? cp.name : kGuessedCodePage; }

std::string code_page_words(const CodePage& cp, uint8_t language) {
    char driver[8];
    std::snprintf(driver, sizeof driver, "0x%02X", language);
    switch (cp.from) {
        case CodePage::From::language:
            return (cp.name.empty() ? "one iconv lacks: texts as stored" : cp.name) + " (language driver " + driver + ")";
        case CodePage::From::cpg:
            return (cp.name.empty() ? "one iconv lacks: texts as stored" : cp.name) + " (named by its .cpg file)";
        case CodePage::From::given: return cp.name + " (given by --encoding)";
        case CodePage::From::none: break;
    }
    return std::string("none named (language driver ") + driver +
           ", no .cpg file): texts read as ISO-8859-1, a guess; --encoding chooses another";
}

bool is_ascii(std::string_view text) { return ascii_prefix(text) == text.size(); }

void refuse_unnamed_text(const CodePage& cp, std::string_view text, const std::string& file, const std::string& what) {
    if (cp.named() || is_ascii(text)) return;
    throw Failure(file, what + ": the text is not ASCII and the table names no code page (no language byte, no .cpg "
                               "file): give --encoding CODEPAGE for the code page to write it in, which is then "
                               "recorded in the table; nothing was changed");
}

const char* cpg_name(const std::string& code_page) {
    std::string upper;
    for (char c : code_page) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "UTF-8" || upper == "UTF8") return "UTF-8";
    if (upper == "LATIN1" || upper == "LATIN-1" || upper == "ISO-8859-1" || upper == "ISO8859-1") return "ISO-8859-1";
    return nullptr;
}

// The file is made new and put in the .cpg file's place, so that a symlink
// planted there is replaced, never written through; a file there keeps its
// owner and mode.
bool write_cpg(const std::string& table, const char* name) {
    std::string file = std::filesystem::path(table).replace_extension(".cpg").string();
    try {
        std::string dir = std::filesystem::path(file).parent_path().string();
        ScratchFile made(dir.empty() ? "." : dir, "cpg");
        made.write(name);
        struct stat st;
        if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(file.c_str()) != 0)
            throw Failure(file, std::strerror(errno));
        if (made.take_owner_of(file) || ownership_of(file)) {
            made.replace(file);
        } else {
            made.publish(file);
        }
        return true;
    } catch (const Failure& f) {
        print_warning(file, std::string("cannot be written (") + f.what() + "): the table's code page " + name +
                                " is not recorded");
        return false;
    }
}

int16_t record_code_page(dBASE3* db, const std::string& path, const CodePage& cp) {
    if (cp.from != CodePage::From::given || code_page_of(db, path, "").named()) return 0;
    if (int16_t byte = DBLANGUAGE(cp.name.c_str())) return DBSETLANGUAGE(db, byte);
    if (const char* name = cpg_name(cp.name)) return write_cpg(path, name) ? 0 : DB_ERR_IO;
    print_warning(path, "no language-driver byte or .cpg file names " + cp.name +
                            ": the table does not record its code page (give it with --encoding when you read it)");
    return 0;
}

void Converter::warn_guess(const CodePage& cp, std::string file) {
    if (!cp.named() && dir_ == Direction::to_utf8) guess_for_ = std::move(file);
}

namespace {

// Whether the conversion gives every ASCII character back as it is, as the
// code pages of dBASE tables do (EBCDIC and UTF-16 do not): then a text of
// ASCII only needs no conversion.
bool maps_ascii_to_itself(iconv_t cd) {
    char ascii[127];
    for (int c = 1; c < 128; ++c) ascii[c - 1] = static_cast<char>(c);
    char out[sizeof ascii * 4];
    char* in = ascii;
    char* o = out;
    size_t in_left = sizeof ascii, out_left = sizeof out;
    const bool whole = iconv(cd, &in, &in_left, &o, &out_left) != static_cast<size_t>(-1) && in_left == 0;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return whole && static_cast<size_t>(o - out) == sizeof ascii && std::memcmp(out, ascii, sizeof ascii) == 0;
}

}  // namespace

Converter::Converter(const std::string& encoding, Direction dir) : dir_(dir) {
    if (encoding.empty()) return;
    const char* cp = iconv_name(encoding);
    cd_ = dir == Direction::to_utf8 ? iconv_open("UTF-8", cp) : iconv_open(cp, "UTF-8");
    if (cd_ == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("the code page " + encoding + " is not available");
    keeps_ascii_ = maps_ascii_to_itself(cd_);
}

Converter::~Converter() {
    if (!identity()) iconv_close(cd_);
}

// The names iconv knows a code page of several bytes a character by, folded
// (upper case, no '-' or '_'), with the number the value calls cut it by:
// a text in one of them cut as one byte a character would split characters.
struct CutName {
    const char* folded;
    int32_t number;
};
constexpr CutName kCutNames[] = {
    {"UTF8", 65001},     {"SHIFTJIS", 932}, {"SJIS", 932},   {"MS932", 932},  {"WINDOWS31J", 932},
    {"GBK", 936},        {"GB2312", 936},   {"EUCCN", 936},  {"MS936", 936},  {"EUCKR", 949},
    {"UHC", 949},        {"BIG5", 950},     {"BIG5HKSCS", 950},
};

int32_t code_page_number(const std::string& code_page) {
    if (code_page.empty()) return 65001;
    std::string folded;
    for (char c : code_page)
        if (c != '-' && c != '_') folded += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const CutName& n : kCutNames)
        if (folded == n.folded) return n.number;
    if (folded.size() > 2 && folded.compare(0, 2, "CP") == 0 &&
        folded.find_first_not_of("0123456789", 2) == std::string::npos && folded.size() <= 7)
        return std::stoi(folded.substr(2));
    return 0;
}

bool Converter::convert(std::string_view text, std::string& out) {
    out.clear();
    const bool ascii = is_ascii(text);
    if (!guess_for_.empty() && !ascii) {
        say_guess(guess_for_);
        guess_for_.clear();
    }
    // Every code page a table names keeps ASCII as it is (as UTF-8 does):
    // most texts need no conversion.
    if (identity() || (ascii && keeps_ascii_)) {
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
    // A shifting code page (ISO-2022-JP) ends the text back in ASCII.
    char* o = buf;
    size_t o_left = sizeof buf;
    if (iconv(cd_, nullptr, nullptr, &o, &o_left) != static_cast<size_t>(-1)) out.append(buf, static_cast<size_t>(o - buf));
    return clean;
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

bool keeps_ascii(const std::string& code_page) {
    try {
        return Converter(code_page, Converter::Direction::from_utf8).keeps_ascii();
    } catch (const std::runtime_error&) {
        return false;
    }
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
