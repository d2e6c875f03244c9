// Small routines on zero-terminated texts and numbers shared by the engines
// and the front ends: fixed-width number text, numeric index keys, and string
// splitting, cutting, searching, padding and filtering. None touches a file
// or the error state.
#pragma once

#include <cstdint>

namespace tabulo {

// The number as text of exactly i_cnt characters (f_cnt <= 0) or
// i_cnt + 1 + f_cnt characters with '.' at position i_cnt, rounded to 10
// significant digits, high integer digits dropped, the fraction cut; a
// negative number has '-' over its first character. i_cnt + f_cnt + 1 <= 79.
void _num2str(double d_num, int16_t i_cnt, int16_t f_cnt, char* buf);
// Whether _num2str writes d_num in i_cnt integer positions without dropping
// anything of its integer part: its digits after the rounding to 10
// significant digits, and for a negative number the '-' in a position of
// its own. NaN and infinities never fit.
bool num_fits(double d_num, int16_t i_cnt);
// Leading zeros become blanks, except one before '.' or at the end; texts
// beginning with '-' stay unchanged. Returns buf.
char* _numzero(char* buf);
// The 8 little-endian bytes of the double read from width (<= 20)
// characters of rec (not terminated), -0 as 0. Writes keybuf[0..7] only.
void _make_num_key(const char* rec, int16_t width, char* keybuf);
// A number's key: the 8 bytes of the double, -0 as 0 (one value, one key,
// equal byte for byte wherever keys are compared so).
void store_num_key(char* keybuf, double value);
// Splits buf1 at the first (_strsep) or last (_strrsep) chr: buf1 ends
// there, buf2 receives what followed (empty without chr). Returns buf1.
char* _strsep(char* buf1, char* buf2, char chr);
char* _strrsep(char* buf1, char* buf2, char chr);
// Ends buf at the first chr. Returns buf.
char* _strcut(char* buf, char chr);
// Position of the first chr, or -1.
int16_t _strfind(const char* buf, char chr);
// Pads with blanks or cuts str to exactly len characters. Returns str.
char* _lenset(char* str, int16_t len);
// Removes every chr from buf. Returns buf, or null when no scratch memory
// could be had (buf unchanged).
char* _stromit(char* buf, char chr);

}  // namespace tabulo
