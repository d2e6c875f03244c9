/* Prints the size and member offsets of the records of <tabulo/tabulo.h>
 * that the Python package reads through ctypes, one "RECORD.member offset"
 * or "RECORD size" line each, for the test that compares them. */
#include <stddef.h>
#include <stdio.h>

#include "tabulo/tabulo.h"

#define SIZE(type) printf(#type " %zu\n", sizeof(type))
#define AT(type, member) printf(#type "." #member " %zu\n", offsetof(type, member))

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
    return 0;
}
