/* Prints the size and member offsets of the records of <tabulo/tabulo.h>
 * that the Python package reads through ctypes, one "RECORD.member offset"
 * or "RECORD size" line each, for the test that compares them. */
#include <stddef.h>
#include <stdio.h>

#include "tabulo/tabulo.h"

/* The # turns the argument into text as it is spelled at the use, so the printed name and the
   measured type cannot drift apart. */
#define SIZE(type) printf(#type " %zu\n", sizeof(type))
/* Adjacent string literals join into one format: AT(DBF, h) prints through "DBF.h %zu\n". A member
   renamed or removed in the header stops the build here instead of printing a stale offset. */
#define AT(type, member) printf(#type "." #member " %zu\n", offsetof(type, member))

/* The numbers are those of the compiler and target that build this program, so they hold for a
   library built with the same ones. */
int main(void) {
    SIZE(DBF_HEADER);
    AT(DBF_HEADER, number_of_record);
    AT(DBF_HEADER, header_length);
    AT(DBF_HEADER, record_length);
    AT(DBF_HEADER, filler);
    SIZE(STRUCT_DEF);
    AT(STRUCT_DEF, field_type);
    AT(STRUCT_DEF, field_length);
    AT(STRUCT_DEF, decimal_length);
    /* DBF, like NDX below, gets offsets but no size line: a member added after the printed ones
       leaves the output unchanged. */
    AT(DBF, number_of_field);
    AT(DBF, path_of_dbf);
    AT(DBF, h);
    AT(DBF, sd);
    AT(DBF, dbt);
    SIZE(NDX_HEADER);
    AT(NDX_HEADER, key_length);
    AT(NDX_HEADER, is_num_key);
    AT(NDX_HEADER, is_unique);
    AT(NDX_HEADER, expression);
    AT(NDX, h);
    SIZE(NDX_PTR);
    AT(NDX_PTR, ndx);
    SIZE(dBASE3);
    AT(dBASE3, key_su);
    AT(dBASE3, ip);
    AT(dBASE3, ndx_ptr);
    AT(dBASE3, rec_no);
    SIZE(DB_INDEX_FILE);
    AT(DB_INDEX_FILE, file);
    AT(DB_INDEX_FILE, owner);
    AT(DB_INDEX_FILE, reason);
    AT(DB_INDEX_FILE, verdict);
    SIZE(TABULO_TABLE_INFO);
    AT(TABULO_TABLE_INFO, language);
    AT(TABULO_TABLE_INFO, columns);
    AT(TABULO_TABLE_INFO, records_in_file);
    AT(TABULO_TABLE_INFO, language_name);
    AT(TABULO_TABLE_INFO, memo_missing);
    AT(TABULO_TABLE_INFO, code_page);
    AT(TABULO_TABLE_INFO, code_page_from);
    SIZE(TABULO_COLUMN);
    AT(TABULO_COLUMN, type);
    AT(TABULO_COLUMN, kind);
    AT(TABULO_COLUMN, decimals);
    AT(TABULO_COLUMN, flags);
    AT(TABULO_COLUMN, width);
    SIZE(TABULO_VALUE);
    AT(TABULO_VALUE, note);
    AT(TABULO_VALUE, millis);
    AT(TABULO_VALUE, integer);
    AT(TABULO_VALUE, real);
    AT(TABULO_VALUE, text);
    AT(TABULO_VALUE, length);
    return 0;
}
