/*
 * db3.h - the class interface: a DB3 object owns a table, up to seven of its
 * indexes and a record buffer, and offers the operations of <tabulo/tabulo.h>
 * as methods.
 */
#ifndef TABULO_DB3_H
#define TABULO_DB3_H

#include "tabulo/tabulo.h"

#ifdef __cplusplus
class TABULO_API DB3;
#endif

#endif /* TABULO_DB3_H */
