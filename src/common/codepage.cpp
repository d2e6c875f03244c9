// The language-driver bytes other programs write and read, and the names
// shapefile .cpg files use. A name is compared without case, and the forms
// "1251", "CP1251", "windows-1251" and "ANSI 1251" are one code page.
#include "common/codepage.h"

#include <cctype>
#include <cstring>
#include <string>

namespace tabulo {
namespace {

struct Driver {
    uint8_t id;
    const char* code_page;
};

// Every byte read: dBASE, FoxPro and Visual FoxPro drivers.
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
    {0x7B, "CP932"},  {0x7C, "CP874"},  {0x7D, "CP1255"}, {0x7E, "CP1256"},    {0x86, "CP737"},
    {0x87, "CP852"},  {0x88, "CP857"},  {0xC8, "CP1250"}, {0xC9, "CP1251"},    {0xCA, "CP1254"},
    {0xCB, "CP1253"}, {0xCC, "CP1257"},
};

// The byte written for a code page where several name it (0x01 and 0x09
// both name CP437): the one other programs write.
constexpr Driver kWritten[] = {
    {0x01, "CP437"},  {0x02, "CP850"},  {0x03, "CP1252"}, {0x04, "MACINTOSH"}, {0x64, "CP852"},  {0x65, "CP866"},
    {0x66, "CP865"},  {0x67, "CP861"},  {0x6A, "CP737"},  {0x6B, "CP857"},     {0x6C, "CP863"},  {0x24, "CP860"},
    {0x7A, "CP936"},  {0x7B, "CP932"},  {0x79, "CP949"},  {0x78, "CP950"},     {0x7C, "CP874"},  {0xC8, "CP1250"},
    {0xC9, "CP1251"}, {0xCA, "CP1254"}, {0xCB, "CP1253"}, {0xCC, "CP1257"},    {0x7D, "CP1255"}, {0x7E, "CP1256"},
};

// Names that are no "CPnnnn", as a .cpg file may give them, and the name
// each stands for.
struct Alias {
    const char* name;
    const char* means;
};
constexpr Alias kAliases[] = {
    {"UTF-8", "UTF-8"},           {"UTF8", "UTF-8"},          {"ISO-8859-1", "ISO-8859-1"},
    {"ISO8859-1", "ISO-8859-1"},  {"LATIN1", "ISO-8859-1"},   {"88591", "ISO-8859-1"},
};

// "cp1251", "1251", "windows-1251", "ANSI 1251" -> "CP1251"; others upper-cased.
std::string canonical(const char* name, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    for (const char* prefix : {"WINDOWS-", "ANSI ", "ANSI_", "CP", "IBM"}) {
        size_t len = std::strlen(prefix);
        if (s.compare(0, len, prefix) == 0 && s.size() > len && std::isdigit(static_cast<unsigned char>(s[len]))) {
            s.erase(0, len);
            break;
        }
    }
    bool digits = !s.empty();
    for (char c : s) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    return digits ? "CP" + s : s;
}

}  // namespace

const char* codepage_of_language(uint8_t language) {
    for (const Driver& d : kDrivers)
        if (d.id == language) return d.code_page;
    return nullptr;
}

uint8_t language_of_codepage(const char* codepage) {
    if (!codepage) return 0;
    std::string want = canonical(codepage, std::strlen(codepage));
    for (const Driver& d : kWritten)
        if (want == d.code_page) return d.id;
    return 0;
}

const char* codepage_of_cpg(const char* text, int32_t n) {
    if (!text || n <= 0) return nullptr;
    size_t len = static_cast<size_t>(n);
    while (len > 0 && std::isspace(static_cast<unsigned char>(text[len - 1]))) --len;
    size_t start = 0;
    while (start < len && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    std::string upper;
    for (size_t i = start; i < len; ++i) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    for (const Alias& a : kAliases)
        if (upper == a.name) return a.means;
    std::string name = canonical(text + start, len - start);
    for (const Driver& d : kDrivers)
        if (name == d.code_page) return d.code_page;
    return nullptr;
}

}  // namespace tabulo
