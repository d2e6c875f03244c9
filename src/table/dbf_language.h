// The language-driver byte of a table's header (byte 29): which code page
// the texts of the table are in, for the programs that read it. This
// library stores texts as given and reads the byte only for its callers.
#pragma once

#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo {

// The byte as the table's header holds it; 0 names no code page (and for a
// null dbf).
uint8_t dbf_language_driver(const DBF* dbf);
// Sets the byte; the close writes the header with it (-25 for a null dbf,
// -26 for a table opened read only).
int16_t dbf_set_language_driver(DBF* dbf, uint8_t driver);

}  // namespace tabulo
