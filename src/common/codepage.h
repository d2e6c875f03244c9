// The code pages of dBASE files: which one a header's language-driver byte
// (byte 29) names, which byte other programs write for a code page, and
// what a shapefile's .cpg file names. The one table of them, for the
// reader, the tool and the package.
#pragma once

#include <cstdint>

namespace tabulo {

// The code page a language byte names ("CP1251"), or null for 0 and bytes
// that name none.
const char* codepage_of_language(uint8_t language);
// The byte other programs write for a code page (any case, "cp1251",
// "1251", "windows-1251"), or 0 when none names it.
uint8_t language_of_codepage(const char* codepage);
// The code page a .cpg file's text names, in the same spelling ("UTF-8",
// "CP1252", "ISO-8859-1"), or null when it names none known. n bytes of text.
const char* codepage_of_cpg(const char* text, int32_t n);

}  // namespace tabulo
