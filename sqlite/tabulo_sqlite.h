/**
 * \file tabulo_sqlite.h
 * \brief The SQLite virtual-table module "dbase" over dBASE tables in place.
 *
 * Loaded into the sqlite3 shell (`.load libtabulo_sqlite`), into Python's
 * sqlite3 (`enable_load_extension`), or registered by a program that links
 * SQLite and this library with tabulo_sqlite_register(). Then
 * `CREATE VIRTUAL TABLE cust USING dbase('CUST.DBF', indexes='CUSTNO,CITY')`
 * makes the table's records rows: rowid is the record number, the hidden
 * column `deleted` is 1 for a record marked deleted. docs/sql.md tells the
 * rest.
 */
#ifndef TABULO_SQLITE_H
#define TABULO_SQLITE_H

#include <sqlite3.h>

#if defined(_WIN32)
#  define TABULO_SQLITE_API
#else
#  define TABULO_SQLITE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** \brief Registers the module "dbase" on a connection.
 * \return SQLITE_OK, or SQLite's code of the refusal. */
TABULO_SQLITE_API int tabulo_sqlite_register(sqlite3* db);

#ifdef __cplusplus
}
#endif

#endif
