"""The shared library through ctypes: where it is found, the records of
<tabulo/tabulo.h> the package reads (a handle's field descriptors and index
headers, the reader's tables, columns and values), and the prototypes of the flat functions it calls."""

import ctypes
import os

# Named in <tabulo/tabulo.h>.
FIELD_TEXT_MAX = 4097
KEY_MAX = 256
MAX_INDEXES = 7
PATH_MAX = 256

DB_READ = 0x01
DB_READWRITE = 0x04
DB_DENY_ALL = 0x10
DB_DENY_NONE = 0x40


class DBF_HEADER(ctypes.Structure):
    _fields_ = [("has_memo_field", ctypes.c_uint8),
                ("modify_date_yy", ctypes.c_uint8),
                ("modify_date_mm", ctypes.c_uint8),
                ("modify_date_dd", ctypes.c_uint8),
                ("number_of_record", ctypes.c_int32),
                ("header_length", ctypes.c_int16),
                ("record_length", ctypes.c_int16),
                ("filler", ctypes.c_uint8 * 20)]


class STRUCT_DEF(ctypes.Structure):
    _fields_ = [("field_name", ctypes.c_char * 11),
                ("field_type", ctypes.c_char),
                ("filler0", ctypes.c_uint8 * 4),
                ("field_length", ctypes.c_uint8),
                ("decimal_length", ctypes.c_int8),
                ("filler1", ctypes.c_uint8 * 14)]


class DBT(ctypes.Structure):
    _fields_ = [("fd", ctypes.c_int16),
                ("update", ctypes.c_int16),
                ("number_of_block", ctypes.c_int32)]


class DBF(ctypes.Structure):
    _fields_ = [("fd", ctypes.c_int16),
                ("open_mode", ctypes.c_int16),
                ("update", ctypes.c_int16),
                ("number_of_field", ctypes.c_int16),
                ("path_of_dbf", ctypes.c_char * 256),
                ("h", DBF_HEADER),
                ("sd", ctypes.POINTER(STRUCT_DEF)),
                ("dbt", ctypes.POINTER(DBT))]


class NDX_HEADER(ctypes.Structure):
    _fields_ = [("root_block", ctypes.c_int32),
                ("next_block", ctypes.c_int32),
                ("filler0", ctypes.c_int32),
                ("key_length", ctypes.c_int16),
                ("number_of_entry", ctypes.c_int16),
                ("is_num_key", ctypes.c_int16),
                ("entry_length", ctypes.c_int16),
                ("filler1", ctypes.c_uint8 * 3),
                ("is_unique", ctypes.c_uint8),
                ("expression", ctypes.c_char * 100)]


class NDX(ctypes.Structure):
    # Only the header is read; the search path and the cache follow it.
    _fields_ = [("fd", ctypes.c_int16),
                ("open_mode", ctypes.c_int16),
                ("update", ctypes.c_int16),
                ("h", NDX_HEADER)]


class NDX_PTR(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char * 9),
                ("ndx", ctypes.POINTER(NDX))]


class dBASE3(ctypes.Structure):
    _fields_ = [("dbf", ctypes.POINTER(DBF)),
                ("key_su", ctypes.c_int16),
                ("ip", NDX_PTR * MAX_INDEXES),
                ("ndx_ptr", ctypes.POINTER(NDX)),
                ("rec_no", ctypes.c_int32)]


class DBKEYINFO(ctypes.Structure):
    _fields_ = [("key_type", ctypes.c_char),
                ("key_length", ctypes.c_int16),
                ("field_count", ctypes.c_int16),
                ("fields", ctypes.c_int16 * 32),
                ("problem", ctypes.c_char * 96)]


class DB_INDEX_FILE(ctypes.Structure):
    _fields_ = [("tag", ctypes.c_char * PATH_MAX),
                ("file", ctypes.c_char * PATH_MAX),
                ("owner", ctypes.c_char * PATH_MAX),
                ("reason", ctypes.c_char * PATH_MAX),
                ("verdict", ctypes.c_int16)]


# DBINDEXES' verdicts.
DB_INDEX_BELONGS, DB_INDEX_STALE, DB_INDEX_OTHER, DB_INDEX_UNDECIDED = 0, 1, 2, 3
class TABULO_TABLE_INFO(ctypes.Structure):
    _fields_ = [("version_name", ctypes.c_char * 24),
                ("version", ctypes.c_uint8),
                ("language", ctypes.c_uint8),
                ("columns", ctypes.c_int16),
                ("records", ctypes.c_int32),
                ("records_in_file", ctypes.c_int32),
                ("header_length", ctypes.c_int32),
                ("record_length", ctypes.c_int32),
                ("year", ctypes.c_int16),
                ("month", ctypes.c_int16),
                ("day", ctypes.c_int16),
                ("language_name", ctypes.c_char * 33),
                ("memo_kind", ctypes.c_char),
                ("memo_missing", ctypes.c_int16),
                ("code_page", ctypes.c_char * 16),
                ("code_page_from", ctypes.c_char)]


class TABULO_COLUMN(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char * 33),
                ("type", ctypes.c_char),
                ("kind", ctypes.c_int16),
                ("decimals", ctypes.c_int16),
                ("flags", ctypes.c_int16),
                ("width", ctypes.c_int32),
                ("offset", ctypes.c_int32)]


class TABULO_VALUE(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int16),
                ("note", ctypes.c_int16),
                ("millis", ctypes.c_int32),
                ("integer", ctypes.c_int64),
                ("real", ctypes.c_double),
                ("text", ctypes.c_void_p),
                ("length", ctypes.c_int32)]


class DB_WRITE_STOP(ctypes.Structure):
    _fields_ = [("row", ctypes.c_int32),
                ("field", ctypes.c_int16),
                ("code", ctypes.c_int16)]


HANDLE = ctypes.POINTER(dBASE3)
READER = ctypes.c_void_p
_texts = ctypes.POINTER(ctypes.c_char_p)
_i16, _i32, _buf, _text = ctypes.c_int16, ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p

# name: (result, argument types)
_PROTOTYPES = {
    "DBSOPEN": (HANDLE, [_text, _texts, _i16]),
    "DBCREAT": (HANDLE, [_text, _texts, _texts]),
    "DBCREATNDX": (_i16, [_text, _texts, _buf]),
    "DBCLOSE": (None, [HANDLE]),
    "NDXFLUSH": (_i16, [HANDLE]),
    "DBRECLEN": (_i16, [HANDLE]),
    "DBERRORNO": (_i16, []),
    "DBREADFIRST": (_i16, [HANDLE, _text, _buf]),
    "DBREADLAST": (_i16, [HANDLE, _text, _buf]),
    "DBREADNEXT": (_i16, [HANDLE, _buf]),
    "DBREADPRIOR": (_i16, [HANDLE, _buf]),
    "DBREADIDX": (_i16, [HANDLE, _text, _buf, _buf]),
    "DBREADREC": (_i16, [HANDLE, _i32, _buf]),
    "DBRECCOUNT": (_i32, [HANDLE]),
    "DBWRITE": (_i16, [HANDLE, _buf]),
    "DBMODIFY": (_i16, [HANDLE, _buf]),
    "DBREWRITE": (_i16, [HANDLE, _buf]),
    "DBDELETE": (_i16, [HANDLE, _buf]),
    "DBSETDATA": (_i16, [HANDLE, _buf, _text, _text]),
    "DBSETVALUE": (_i16, [HANDLE, _buf, _text, _text, _i32, _i16]),
    "DBNUMTEXT": (_i16, [_text, _i16, _i16, _buf]),
    "DBDATETEXT": (_i16, [_text, _buf]),
    "DBTEXTCUT": (_i32, [_buf, _i32, _i32, _i32, ctypes.POINTER(_i32)]),
    "DBGETDATA": (_i16, [HANDLE, _buf, _text, _buf]),
    "DBGETMEMO": (_i32, [HANDLE, _buf, _text, _buf, _i32]),
    "DBLOCK": (_i16, [HANDLE]),
    "DBUNLOCK": (_i16, [HANDLE]),
    "DBERRORTEXT": (_text, [_i16]),
    "DBLASTERROR": (_text, []),
    "DBVERSION": (_text, []),
    "DBKEYCHECK": (_i16, [HANDLE, _text, ctypes.POINTER(DBKEYINFO)]),
    "DBKEYMAKE": (_i16, [HANDLE, _text, _buf, _i16, _buf, _i16]),
    "DBINDEXES": (_i16, [_text, ctypes.POINTER(DB_INDEX_FILE), _i16]),
    "DBBATCH": (_i16, [HANDLE, _i16]),
    "DBRATTACH": (READER, [HANDLE, _text, ctypes.POINTER(_i16)]),
    "DBRPROBLEM": (_text, []),
    "DBRINFO": (_i16, [READER, ctypes.POINTER(TABULO_TABLE_INFO)]),
    "DBRCOLUMN": (_i16, [READER, _i16, ctypes.POINTER(TABULO_COLUMN)]),
    "DBRREADMANY": (_i32, [READER, _i32, _i32, ctypes.POINTER(TABULO_VALUE), _i16, _buf]),
    "DBRCLOSE": (None, [READER]),
    "DBCODEPAGE": (_text, [_i16]),
    "DBLANGUAGE": (_i16, [_text]),
    "DBSETLANGUAGE": (_i16, [HANDLE, _i16]),
    "DBSETTIMEOUT": (_i16, [HANDLE, _i32]),
    "DBBEGIN": (_i16, [HANDLE]),
    "DBCOMMIT": (_i16, [HANDLE]),
    "DBROLLBACK": (_i16, [HANDLE]),
    "DBTXNLIMIT": (_i16, [HANDLE, _i32]),
    "DBRREADLIST": (_i32, [READER, ctypes.POINTER(_i32), _i32, ctypes.POINTER(TABULO_VALUE), _i16, _buf, _buf,
                           _i32]),
    "DBREADSTEPS": (_i32, [HANDLE, _i16, _i32, ctypes.POINTER(_i32), _buf, ctypes.POINTER(_i16)]),
    "DBWRITEMANY": (_i32, [HANDLE, _texts, _buf, _i32, _i32, _i32, _i16, ctypes.POINTER(DB_WRITE_STOP)]),
}


def _candidates():
    """Where the library may be, in order: TABULO_LIBRARY, the path recorded
    when the package was installed beside the library, the loader's own
    search (LD_LIBRARY_PATH, the system directories)."""
    env = os.environ.get("TABULO_LIBRARY")
    if env:
        return [env]
    found = []
    try:
        from . import _libpath  # written by `cmake --install`
        found.append(os.path.join(os.path.dirname(__file__), _libpath.LIBRARY))
    except ImportError:
        pass
    found.append("libtabulo.so.1")
    return found


def _load():
    failures = []
    for path in _candidates():
        try:
            # PyDLL keeps the interpreter lock during each call: the library
            # runs one call at a time, as it was made to.
            return ctypes.PyDLL(path)
        except OSError as e:
            failures.append(str(e))
    raise ImportError("tabulo: cannot load libtabulo.so.1 (set TABULO_LIBRARY to its path): "
                      + "; ".join(failures))


lib = _load()
for _name, (_result, _args) in _PROTOTYPES.items():
    _fn = getattr(lib, _name)
    _fn.restype = _result
    _fn.argtypes = _args


def text_list(items):
    """A null-terminated array of texts for the index and field lists."""
    array = (ctypes.c_char_p * (len(items) + 1))()
    array[:len(items)] = items
    return array
