/* The smallest application: links the library and reads its error state. */
#include <stdio.h>
#include <tabulo/tabulo.h>

int main(void) {
    printf("tabulo error state %d (%d means a file could not be read or written)\n", __db_error, DB_ERR_IO);
    return __db_error == 0 ? 0 : 1;
}
