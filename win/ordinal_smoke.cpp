// Loads TABULO.DLL with LoadLibrary, resolves all its exports by ordinal and
// checks that each ordinal is the function it should be: the name resolves
// to the same address, and every function, called only through its ordinal
// pointer, does what only it does (create a table with an index, write,
// read in key order and by key, change, delete, lock, close, reopen; the
// same with the class DB3). Works in a fresh directory under %TEMP%.
// Exit code 0 when everything holds; each failure is printed.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "tabulo/db3.h"

namespace {

// Counts failed expectations for the whole run. CHECK adds to it and lets the run go on, while
// main looks at it at fixed points: after the ordinals are resolved, after the work directory is
// made, and for the exit code.
int failures = 0;

// The condition is evaluated once, so it may hold calls that change the table, and many checks do.
// In a chain with && the first false part skips the calls behind it, so one failure can bring
// others further down. The do/while makes the macro a single statement, usable after an if without
// braces.
#define CHECK(cond)                                                             \
    do {                                                                        \
        if (!(cond)) {                                                          \
            std::printf("FAILED line %d: %s\n", __LINE__, #cond);               \
            ++failures;                                                         \
        }                                                                       \
    } while (0)

// Sizes both the name table and the pointer table, and main expects nothing at the ordinal just
// above it. A new export therefore needs this number raised, its name added at the matching place
// and a wrapper with its signature. A name forgotten at the end leaves a null entry, which main
// takes to mean that the ordinal must be empty.
constexpr int kExports = 120;

// The exports by ordinal; index 0 is unused.
const char* const kNames[kExports + 1] = {
    nullptr, "WEP",
    "_ZN3DB3C1Ev", "_ZN3DB3C1EPKcPKS1_s", "_ZN3DB3C1EPKcPKS1_S3_s", "_ZN3DB3D1Ev", "_ZNK3DB3ntEv",
    "_ZN3DB34OpenEPKcPKS1_s", "_ZN3DB35CreatEPKcPKS1_S3_", "_ZN3DB38CreatNdxEPKcPKS1_", "_ZN3DB35CloseEv",
    "_ZN3DB39ReadFirstEPKc", "_ZN3DB38ReadLastEPKc", "_ZN3DB39ReadIndexEPKcPc", "_ZN3DB38ReadNextEv",
    "_ZN3DB39ReadPriorEv", "_ZN3DB37GetDataEPKcPc", "_ZN3DB37GetDataEPKcPh", "_ZN3DB37GetDataEPKc",
    "_ZN3DB37SetDataEPKcS1_", "_ZN3DB37SetDataEPKcd", "_ZN3DB37SetDataEPKci", "_ZN3DB38SetTodayEPKc",
    "_ZN3DB39SetRecordEPKc", "_ZN3DB35WriteEv", "_ZN3DB37RewriteEv", "_ZN3DB36ModifyEv", "_ZN3DB36DeleteEv",
    "_ZN3DB35EraseEv", "_ZNK3DB312RecordLengthEv", "_ZNK3DB37ErrorNoEv", "_ZN3DB34LockEv", "_ZN3DB36UnlockEv",
    "DBCLOSE", "DBCREAT", "DBCREATNDX", "DBDELETE", "DBERASE", "DBREADFIRST", "DBGETDATA", "DBREADLAST",
    "DBLOCK", "DBMODIFY", "DBREADNEXT", "DBREADPRIOR", "DBREADIDX", "DBRECLEN", "DBREWRITE", "DBSETDATA",
    "DBSETNUMDATA", "DBSETTODAY", "DBSOPEN", "_DUMPCASHE", "DBUNLOCK", "DBWRITE", "DBERRORNO", "NDXFLUSH",
    "DBGETMEMO", "DBREADREC", "DBRECCOUNT", "DBERRORTEXT", "DBLASTERROR", "DBVERSION",
    "_ZN3DB37GetMemoEPKcPci", "_ZN3DB310ReadRecordEi", "_ZNK3DB311RecordCountEv", "_ZN3DB39ErrorTextEs",
    "_ZN3DB39LastErrorEv", "_ZN3DB37VersionEv", "DBBATCH", "DBSETVALUE", "DBNUMTEXT", "DBDATETEXT", "DBLOGTEXT",
    "DBTEXTCUT", "DBROPEN", "DBRPROBLEM", "DBRINFO", "DBRCOLUMN", "DBRREAD", "DBRWARNING", "DBRCLOSE", "DBCODEPAGE",
    "DBLANGUAGE", "DBKEYCHECK", "DBKEYMAKE", "DBINDEXES", "DBRREADMANY", "DBRATTACH", "DBSETLANGUAGE",
    "DBSETTIMEOUT", "DBBEGIN", "DBCOMMIT", "DBROLLBACK", "DBTXNLIMIT",
    "DBWRITEMANY", "DBRREADLIST", "DBREADSTEPS", "_ZN3DB35BatchEs", "DBRDECODE",
    "DBNDXINSPECT", "DBNDXSTEP", "DBTABLEFACTS", "DBFILENAME", "DBMEMOINSPECT", "DBMEMOCOUNTER", "DBCOPYTABLE",
    "DBBUILDNDX", "DBSETFIELD", "DBRECALL", "DBHOLD", "DBUNHOLD",
    "_ZN3DB35BeginEv", "_ZN3DB36CommitEv", "_ZN3DB38RollbackEv", "_ZN3DB310SetTimeoutEi", "_ZN3DB316TransactionLimitEi",
    "DBTABLEHEAD",
    "DBFIELDCHECK", "DBMEMOEND", "DBKEYTYPECHECK",
};

// Filled by main before the first wrapper is called. Slot 0 stays null, so an index here is the
// ordinal itself.
FARPROC by_ordinal[kExports + 1];

// The function at an ordinal, as type F. A method is called as a function
// whose first argument is the object: on x64 that is how `this` is passed;
// 32-bit MinGW passes it in ECX (thiscall), which METHOD asks for.
#if defined(__i386__)
#define METHOD __attribute__((thiscall))
#else
#define METHOD
#endif

// F has to match the export's real signature by hand: the pointer carries no type, so neither
// compiler nor linker notices a wrong argument list or return type. The mangled names in kNames
// show the argument types of the methods, for instance s for int16_t and i for int32_t.
template <class F>
F fn(int ordinal) {
    // Passing through void* keeps GCC from warning about a cast between unrelated function types.
    return reinterpret_cast<F>(reinterpret_cast<void*>(by_ordinal[ordinal]));
}

// A field's text without the blanks around it.
std::string trim(const char* s) {
    std::string t(s);
    // For "  ab " a is 2 and b is 3, which gives two characters from position 2. A text of blanks
    // alone, or an empty one, has no such position, so a is npos and the result is empty.
    size_t a = t.find_first_not_of(' '), b = t.find_last_not_of(' ');
    return a == std::string::npos ? "" : t.substr(a, b - a + 1);
}

// ---- The flat functions, each reached only through its ordinal. ----------
auto WEP_ = [] { return fn<int16_t (*)(int16_t)>(1); };
// Each wrapper is a lambda that looks its pointer up when it is called. A plain variable set to
// the pointer here would be initialised before main has filled by_ordinal and would stay null.
// This is also why calls carry two pairs of parentheses: the first fetches the function, the
// second calls it.
auto CLOSE = [] { return fn<void (*)(dBASE3*)>(33); };
auto CREAT = [] { return fn<dBASE3* (*)(const char*, const char* const*, const char* const*)>(34); };
auto CREATNDX = [] { return fn<int16_t (*)(const char*, const char* const*, char*)>(35); };
// The underscore is needed because the Windows headers define DELETE as a macro.
auto DELETE_ = [] { return fn<int16_t (*)(dBASE3*, char*)>(36); };
auto ERASE = [] { return fn<int16_t (*)(dBASE3*, char*)>(37); };
auto FIRST = [] { return fn<int16_t (*)(dBASE3*, const char*, char*)>(38); };
auto GETDATA = [] { return fn<int16_t (*)(dBASE3*, const char*, const char*, char*)>(39); };
auto LAST = [] { return fn<int16_t (*)(dBASE3*, const char*, char*)>(40); };
auto LOCK = [] { return fn<int16_t (*)(dBASE3*)>(41); };
auto MODIFY = [] { return fn<int16_t (*)(dBASE3*, char*)>(42); };
auto NEXT = [] { return fn<int16_t (*)(dBASE3*, char*)>(43); };
auto PRIOR = [] { return fn<int16_t (*)(dBASE3*, char*)>(44); };
auto READIDX = [] { return fn<int16_t (*)(dBASE3*, const char*, char*, char*)>(45); };
auto RECLEN = [] { return fn<int16_t (*)(dBASE3*)>(46); };
auto REWRITE = [] { return fn<int16_t (*)(dBASE3*, char*)>(47); };
auto SETDATA = [] { return fn<int16_t (*)(dBASE3*, char*, const char*, const char*)>(48); };
auto SETNUM = [] { return fn<int16_t (*)(dBASE3*, char*, const char*, double)>(49); };
auto SETTODAY = [] { return fn<int16_t (*)(dBASE3*, char*, const char*)>(50); };
auto SOPEN = [] { return fn<dBASE3* (*)(const char*, const char* const*, int16_t)>(51); };
auto DUMP = [] { return fn<int16_t (*)(NDX*)>(52); };
auto UNLOCK = [] { return fn<int16_t (*)(dBASE3*)>(53); };
auto WRITE = [] { return fn<int16_t (*)(dBASE3*, char*)>(54); };
auto ERRORNO = [] { return fn<int16_t (*)()>(55); };
auto FLUSH = [] { return fn<int16_t (*)(dBASE3*)>(56); };
auto GETMEMO = [] { return fn<int32_t (*)(dBASE3*, const char*, const char*, char*, int32_t)>(57); };
auto READREC = [] { return fn<int16_t (*)(dBASE3*, int32_t, char*)>(58); };
auto RECCOUNT = [] { return fn<int32_t (*)(dBASE3*)>(59); };
auto ERRORTEXT = [] { return fn<const char* (*)(int16_t)>(60); };
auto LASTERROR = [] { return fn<const char* (*)()>(61); };
auto VERSION = [] { return fn<const char* (*)()>(62); };
auto BATCH = [] { return fn<int16_t (*)(dBASE3*, int16_t)>(69); };
auto SETVALUE = [] { return fn<int16_t (*)(dBASE3*, char*, const char*, const char*, int32_t, int16_t)>(70); };
auto NUMTEXT = [] { return fn<int16_t (*)(const char*, int16_t, int16_t, char*)>(71); };
auto DATETEXT = [] { return fn<int16_t (*)(const char*, char*)>(72); };
auto LOGTEXT = [] { return fn<int16_t (*)(const char*, char*)>(73); };
auto TEXTCUT = [] { return fn<int32_t (*)(const char*, int32_t, int32_t, int32_t, int32_t*)>(74); };
auto ROPEN = [] { return fn<TABULO_TABLE* (*)(const char*, int16_t*)>(75); };
auto RPROBLEM = [] { return fn<const char* (*)()>(76); };
auto RINFO = [] { return fn<int16_t (*)(const TABULO_TABLE*, TABULO_TABLE_INFO*)>(77); };
auto RCOLUMN = [] { return fn<int16_t (*)(const TABULO_TABLE*, int16_t, TABULO_COLUMN*)>(78); };
auto RREAD = [] { return fn<int16_t (*)(TABULO_TABLE*, int32_t, TABULO_VALUE*, int16_t, char*)>(79); };
auto RWARNING = [] { return fn<const char* (*)(const TABULO_TABLE*, int16_t)>(80); };
auto RCLOSE = [] { return fn<void (*)(TABULO_TABLE*)>(81); };
auto CODEPAGE = [] { return fn<const char* (*)(int16_t)>(82); };
auto LANGUAGE = [] { return fn<int16_t (*)(const char*)>(83); };
auto KEYCHECK = [] { return fn<int16_t (*)(dBASE3*, const char*, DBKEYINFO*)>(84); };
auto KEYMAKE = [] { return fn<int16_t (*)(dBASE3*, const char*, const char*, int16_t, char*, int16_t)>(85); };
auto SETTIMEOUT = [] { return fn<int16_t (*)(dBASE3*, int32_t)>(90); };
auto BEGIN = [] { return fn<int16_t (*)(dBASE3*)>(91); };
auto COMMIT = [] { return fn<int16_t (*)(dBASE3*)>(92); };
auto ROLLBACK = [] { return fn<int16_t (*)(dBASE3*)>(93); };
auto TXNLIMIT = [] { return fn<int16_t (*)(dBASE3*, int32_t)>(94); };
auto NDXINSPECT = [] { return fn<int16_t (*)(const char*, int16_t, int32_t, DB_NDX_REPORT*)>(100); };
auto NDXSTEP = [] { return fn<int16_t (*)(dBASE3*, const char*, int16_t, const char*, DB_NDX_ENTRY*)>(101); };
auto TABLEFACTS = [] { return fn<int16_t (*)(dBASE3*, DB_TABLE_FACTS*)>(102); };
auto FILENAME = [] { return fn<int16_t (*)(const char*, const char*, char*)>(103); };
auto MEMOINSPECT = [] {
    return fn<int16_t (*)(dBASE3*, int16_t, const char*, int16_t, char*, int32_t, DB_MEMO_REPORT*)>(104);
};
auto MEMOCOUNTER = [] { return fn<int16_t (*)(const char*, int32_t)>(105); };
auto COPYTABLE = [] { return fn<int16_t (*)(dBASE3*, const char*, const DB_COPY_PLAN*)>(106); };
auto BUILDNDX = [] {
    return fn<int16_t (*)(dBASE3*, const char*, const char*, const char*, DB_BUILD_PROGRESS, void*, NDX_HEADER*)>(107);
};
auto SETFIELD = [] { return fn<int16_t (*)(dBASE3*, char*, int16_t, const char*)>(108); };
auto RECALL = [] { return fn<int16_t (*)(dBASE3*, char*)>(109); };
auto HOLD = [] { return fn<int16_t (*)(const char*, int16_t)>(110); };
auto UNHOLD = [] { return fn<int16_t (*)(int16_t)>(111); };
auto TABLEHEAD = [] { return fn<int16_t (*)(const char*, DB_TABLE_HEAD*)>(117); };
auto FIELDCHECK = [] { return fn<int16_t (*)(const char*, char, int32_t, int32_t, char*, int32_t)>(118); };
auto MEMOEND = [] { return fn<int32_t (*)(const char*, int32_t)>(119); };
auto KEYTYPECHECK = [] { return fn<int16_t (*)(char, int32_t, char*, int32_t)>(120); };
auto INDEXES = [] { return fn<int16_t (*)(const char*, DB_INDEX_FILE*, int16_t)>(86); };
auto RREADMANY = [] { return fn<int32_t (*)(TABULO_TABLE*, int32_t, int32_t, TABULO_VALUE*, int16_t, char*)>(87); };
auto WRITEMANY = [] {
    return fn<int32_t (*)(dBASE3*, const char* const*, const char*, int32_t, int32_t, int32_t, int16_t,
                          DB_WRITE_STOP*)>(95);
};
auto RREADLIST = [] {
    return fn<int32_t (*)(TABULO_TABLE*, const int32_t*, int32_t, TABULO_VALUE*, int16_t, char*, char*, int32_t)>(96);
};
auto READSTEPS = [] { return fn<int32_t (*)(dBASE3*, int16_t, int32_t, int32_t*, char*, int16_t*)>(97); };
auto RATTACH = [] { return fn<TABULO_TABLE* (*)(dBASE3*, const char*, int16_t*)>(88); };
auto SETLANGUAGE = [] { return fn<int16_t (*)(dBASE3*, int16_t)>(89); };
auto RDECODE = [] { return fn<int16_t (*)(TABULO_TABLE*, const char*, int32_t, TABULO_VALUE*, int16_t, char*)>(99); };

// Returns a field as trimmed text, so callers can compare a right-aligned number such as AGE with
// "30" whatever its padding. A failing read is counted here, and the line printed is the one in
// this helper, not the caller's.
std::string field(dBASE3* db, const char* rec, const char* name) {
    char data[4100] = {};
    CHECK(GETDATA()(db, rec, name, data) == 0);
    return trim(data);
}

// Reads the names along the index from the first record on.
std::string names_forward(dBASE3* db, const char* tag, char* rec) {
    std::string out;
    // The walk ends at the first nonzero code, whether that is the end of the index or an error,
    // so a walk cut short shows up as a string that is too short. Each name is followed by a
    // blank, which is why the expected strings end with one. Afterwards rec still holds what the
    // last calls left in it.
    for (int16_t rc = FIRST()(db, tag, rec); rc == 0; rc = NEXT()(db, rec)) out += field(db, rec, "NAME") + " ";
    return out;
}

// The calls from ordinal 57 on: a memo longer than the field read's 4096
// bytes read whole, the table walked by record number, the texts, the value
// calls.
void beyond_the_design(const std::string& table, const char* const* keys) {
    // The table is the one flat_functions leaves behind, and the record numbers and names expected
    // below depend on the changes made there. The handle is closed and opened again between groups
    // of checks, so that later groups read what reached the files.
    dBASE3* db = SOPEN()(table.c_str(), keys, 0x44);
    CHECK(db != nullptr);
    if (!db) return;
    char rec[64];
    // Deleting and erasing leave the record in its place, so the count is still the four records
    // that were written.
    CHECK(RECCOUNT()(db) == 4);
    std::string names;
    for (int32_t n = 1; n <= RECCOUNT()(db); ++n) {
        // A deleted record gives DB_ERR_DELETED but is still read into rec, which is what lets its
        // name be listed with a star.
        int16_t rc = READREC()(db, n, rec);
        CHECK(db->rec_no == n);
        names += (rc == DB_ERR_DELETED ? "*" : "") + field(db, rec, "NAME") + " ";
    }
    // Record order is the order of writing: delta, alpha, charlie, bravo. Since then delta was
    // erased, charlie renamed to echo and bravo deleted. Both ways of removing a record show the
    // star here; they differ in what happens to the index entry.
    CHECK(names == "*delta alpha echo *bravo ");
    CHECK(READREC()(db, 5, rec) == DB_ERR_EOF);

    std::string text(5000, 'm');
    // A different last character shows that the very end of the memo comes back, beyond what a
    // field read would give.
    text[4999] = 'z';
    CHECK(READREC()(db, 2, rec) == 0);
    CHECK(SETDATA()(db, rec, "NOTE", text.c_str()) == 0);
    CHECK(REWRITE()(db, rec) == 0);
    // With no buffer the call only reports the length. The next call passes 5001 bytes, the 5000
    // of the text and one for the closing null.
    CHECK(GETMEMO()(db, rec, "NOTE", nullptr, 0) == 5000);
    std::string back(5001, '\0');
    CHECK(GETMEMO()(db, rec, "NOTE", back.data(), 5001) == 5000 && back.c_str() == text);
    // NAME is a character field, so asking for its memo is refused as an error of definition.
    CHECK(GETMEMO()(db, rec, "NAME", back.data(), 5001) == DB_ERR_DEFINITION);
    CLOSE()(db);

    CHECK(std::strcmp(ERRORTEXT()(DB_ERR_EOF), "past the end") == 0);
    CHECK(SOPEN()((table + "X").c_str(), nullptr, 0x44) == nullptr);
    CHECK(std::strstr(LASTERROR()(), "FOPEN") && std::strstr(LASTERROR()(), "DBERRORNO -91"));
    CHECK(std::strcmp(VERSION()(), TABULO_VERSION_STRING) == 0);

    // A batch: refused for a shared handle; on a handle denying write the
    // record gathered is read back by its key before the batch is written.
    db = SOPEN()(table.c_str(), keys, 0x44);
    CHECK(db != nullptr && BATCH()(db, 1) == DB_ERR_VALUE);
    CLOSE()(db);
    db = SOPEN()(table.c_str(), keys, 0x24);
    CHECK(db != nullptr);
    if (!db) return;
    CHECK(BATCH()(db, 1) == 0);
    std::memset(rec, ' ', sizeof rec);
    SETDATA()(db, rec, "NAME", "foxtrot");
    // The count already includes the gathered record, 5 instead of 4, before the batch is written
    // out. Only BYNAME is open on this handle, so BYAGE gets no entry for foxtrot; the check of
    // the indexes further down relies on that.
    CHECK(WRITE()(db, rec) == 0 && RECCOUNT()(db) == 5);
    char key[16] = "foxtrot";
    CHECK(READIDX()(db, "BYNAME", key, rec) == 0 && db->rec_no == 5);
    // Switching the batch off writes what was gathered. The table is then closed and opened anew,
    // so the count of 5 comes from the files and not from the handle's memory.
    CHECK(BATCH()(db, 0) == 0);
    CLOSE()(db);
    db = SOPEN()(table.c_str(), keys, 0x44);
    CHECK(db != nullptr && RECCOUNT()(db) == 5);
    CLOSE()(db);

    // The value calls: a number rounded on its digits, a date checked, a
    // logical read, a double-byte text cut between characters, a field set.
    char out[32];
    // As a double, 1.005 lies slightly below its decimal value and would round to 1.00. Working on
    // the digits gives 1.01, set to the right in six places.
    CHECK(NUMTEXT()("1.005", 6, 2, out) == 0 && std::strcmp(out, "  1.01") == 0);
    CHECK(DATETEXT()("2024-02-30", out) == DB_VALUE_NOT_DATE);
    CHECK(LOGTEXT()("y", out) == 0 && std::strcmp(out, "T") == 0);
    int32_t chars = 0;
    // In code page 936 these four bytes are two characters of two bytes each. A limit of 3 bytes
    // would split the second one, so the cut falls after 2 bytes and one character is counted.
    CHECK(TEXTCUT()("\xc4\xe3\xba\xc3", 4, 3, 936, &chars) == 2 && chars == 1);
    db = SOPEN()(table.c_str(), keys, 0x44);
    CHECK(db != nullptr);
    if (!db) return;
    std::memset(rec, ' ', sizeof rec);
    // AGE has no decimals, so 2.5 must be rounded, and the half goes up to 3 rather than to the
    // even 2. Only rec changes; the record is not written.
    CHECK(SETVALUE()(db, rec, "AGE", "2.5", 0, 0) == 0 && field(db, rec, "AGE") == "3");
    CLOSE()(db);

    // The reader: the table's header, its fields and a record as values.
    int16_t code = -1;
    // The code starts at -1 so that a call which failed to set it would be noticed. The parts run
    // from left to right: first the open, then the code it stored, then the problem text, which
    // must not be empty. After the successful open below, the same text must be empty.
    CHECK(ROPEN()((table + "_NOSUCH.DBF").c_str(), &code) == nullptr && code == DB_ERR_DBF && *RPROBLEM()());
    TABULO_TABLE* t = ROPEN()((table + ".DBF").c_str(), &code);
    CHECK(t != nullptr && code == 0 && *RPROBLEM()() == 0);
    if (!t) return;
    TABULO_TABLE_INFO info{};
    TABULO_COLUMN col{};
    CHECK(RINFO()(t, &info) == 0 && info.records == 5 && info.columns == 4 && info.memo_kind == 'D');
    // Columns are counted from 0, so 1 is AGE, while records are counted from 1.
    CHECK(RCOLUMN()(t, 1, &col) == 0 && std::strcmp(col.name, "AGE") == 0 && col.kind == TABULO_KIND_DECIMAL);
    TABULO_VALUE v[4];
    // Record 2 is alpha, with the age of 77 set by Rewrite and the memo of 5000 characters stored
    // above. A value's text is taken by its length, not up to a null, and comes without the blanks
    // that fill the ten places of NAME. The memo arrives as text like any character field.
    CHECK(RREAD()(t, 2, v, 4, nullptr) == 0 && v[0].kind == TABULO_KIND_TEXT &&
          std::string(v[0].text, static_cast<size_t>(v[0].length)) == "alpha" && v[1].real == 77 &&
          v[3].kind == TABULO_KIND_TEXT && v[3].length == 5000);
    CHECK(RWARNING()(t, 0) == nullptr);
    TABULO_VALUE many[8];
    char flags[2] = {};
    // Values of several records lie one record after another, four to a record here, so many[4] is
    // the NAME of the second record read. The flags hold one character a record, a blank for one
    // that is not deleted.
    CHECK(RREADMANY()(t, 1, 2, many, 4, flags) == 2 && many[4].length == v[0].length && flags[1] == ' ');
    RCLOSE()(t);
    CHECK(std::strcmp(CODEPAGE()(0xC9), "CP1251") == 0 && LANGUAGE()("cp1251") == 0xC9);
    // A reader over a handle's files, and a code page the handle records.
    db = SOPEN()(table.c_str(), keys, 0x44);
    CHECK(db != nullptr);
    if (!db) return;
    t = RATTACH()(db, (table + ".DBF").c_str(), &code);
    CHECK(t != nullptr && code == 0 && RREADMANY()(t, 2, 1, many, 4, flags) == 1 &&
          std::string(many[0].text, static_cast<size_t>(many[0].length)) == "alpha");
    // The reader works on the files of the handle, and here and at the end of this function it is
    // closed before the handle is.
    RCLOSE()(t);
    // Setting the code page back to 0 lets the remaining checks run on a table that names none.
    CHECK(SETLANGUAGE()(db, 0xC9) == 0 && SETLANGUAGE()(db, 0) == 0);
    CLOSE()(db);

    // The table's two indexes beside it: BYNAME in step; BYAGE, left out of
    // the handles that appended foxtrot, the table's but stale.
    static DB_INDEX_FILE found[3];
    CHECK(INDEXES()(table.c_str(), found, 3) == 2);
    CHECK(std::strcmp(found[0].tag, "BYAGE") == 0 && found[0].verdict == DB_INDEX_STALE);
    CHECK(std::strcmp(found[1].tag, "BYNAME") == 0 && found[1].verdict == DB_INDEX_BELONGS);

    // The index inspection: BYNAME's tree walked, its entries counted, no problem.
    static DB_NDX_REPORT report;
    // The file name comes from the list just filled, so this check depends on BYNAME having been
    // found in second place.
    CHECK(NDXINSPECT()(found[1].file, DB_INSPECT_WALK, 0, &report) == 0 && report.walked == 1 &&
          report.entries > 0 && report.problems == 0 && report.header.key_length == 10);

    // The key-expression calls: a function's key, its type and length.
    db = SOPEN()(table.c_str(), keys, 0x44);
    CHECK(db != nullptr);
    if (!db) return;
    DBKEYINFO info_key{};
    CHECK(KEYCHECK()(db, "UPPER(NAME)", &info_key) == 0 && info_key.key_type == 'C' && info_key.key_length == 10);
    // The function name is misspelled on purpose: the expression must be refused and the reason
    // must be given in words.
    CHECK(KEYCHECK()(db, "UPCAS(NAME)", &info_key) == DB_ERR_DEFINITION && info_key.problem[0] != 0);
    std::memset(rec, ' ', sizeof rec);
    SETDATA()(db, rec, "NAME", "alpha");
    char made[16] = {};
    // The key is filled with blanks to its ten characters, and the length is returned. The buffer
    // of 16 leaves room for the closing null that strcmp needs.
    CHECK(KEYMAKE()(db, "UPPER(NAME)", rec, 10, made, sizeof made) == 10 && std::strcmp(made, "ALPHA     ") == 0);

    // What a checking and mending program reaches: the header's facts, an
    // index's entries, the memo file, names, holds, copies and builds.
    DB_TABLE_FACTS facts{};
    CHECK(TABLEFACTS()(db, &facts) == 0 && facts.records == RECCOUNT()(db) && facts.version == DB_VERSION_MEMO &&
          facts.memo_open == 1 && facts.whole_records == facts.records);
    DB_TABLE_HEAD head{};
    // A dBASE III header has 32 bytes of its own, 32 for each field and one byte that ends the
    // list. With the four fields of this table that makes 161.
    CHECK(TABLEHEAD()(table.c_str(), &head) == 0 && head.version == DB_VERSION_MEMO && head.fields > 0 &&
          head.list_end == 32 * head.fields + 33 && std::strcmp(head.version_name, "dBASE III") == 0);
    char why[96] = {};
    CHECK(FIELDCHECK()("AMOUNT", 'N', 10, 2, why, sizeof why) == 10 && why[0] == '\0');
    // A date has a fixed length, so 8 comes back although 0 was asked for. The field name and the
    // buffer for the reason may both be null.
    CHECK(FIELDCHECK()(nullptr, 'D', 0, 0, nullptr, 0) == 8);
    CHECK(FIELDCHECK()("NAME", 'C', 255, 0, why, sizeof why) == DB_ERR_DEFINITION && std::strstr(why, "254"));
    // The byte 1A ends a memo's text, so the first call stops at 2, and without that byte the
    // whole length counts. The literal is written in two pieces because a hex escape takes in as
    // many hex digits as follow, and c and d are hex digits.
    CHECK(MEMOEND()("ab\x1a" "cd", 5) == 2 && MEMOEND()("abcd", 4) == 4);
    // A character key may be up to 100 long, and a longer one is refused with the limit named in
    // the text. A numeric key is 8 bytes whatever length is given.
    CHECK(KEYTYPECHECK()('C', 100, why, sizeof why) == 100 && KEYTYPECHECK()('N', 0, why, sizeof why) == 8 &&
          KEYTYPECHECK()('C', 101, why, sizeof why) == DB_ERR_DEFINITION && std::strstr(why, "100"));
    static DB_NDX_ENTRY entry;
    CHECK(NDXSTEP()(db, "BYNAME", DB_STEP_FIRST, nullptr, &entry) == 0 && entry.rec_no >= 1 && entry.key_length == 10);
    CHECK(NDXSTEP()(db, "NOSUCH", DB_STEP_FIRST, nullptr, &entry) == DB_ERR_NAME);
    DB_MEMO_REPORT memo{};
    CHECK(MEMOINSPECT()(db, DB_MEMO_FILE, nullptr, 0, nullptr, 0, &memo) == 0 && memo.block_size == 512 &&
          memo.next_block > 1);
    char name[TABULO_PATH_MAX];
    CHECK(FILENAME()("PEOPLE", "DBF", name) == 0 && std::strcmp(name, "PEOPLE.DBF") == 0);
    int16_t hold = HOLD()((table + ".DBF").c_str(), DB_READ);
    // The second release of the same hold must fail, which shows that the first one really ended
    // it. This rests on && running its parts in order.
    CHECK(hold >= 0 && UNHOLD()(hold) == 0 && UNHOLD()(hold) == DB_ERR_VALUE);
    const DB_COPY_PLAN plan{RECCOUNT()(db), -1, RECCOUNT()(db), -1};
    // The copy and the index built next go to files of their own, with a 2 in the name, so PEOPLE
    // and its memo file are left as they are for the checks below.
    CHECK(COPYTABLE()(db, (table + "2.DBF").c_str(), &plan) == 0 && MEMOCOUNTER()((table + "2.DBT").c_str(), 1) == 0);
    NDX_HEADER built{};
    CHECK(BUILDNDX()(db, (table + "2.NDX").c_str(), "AGE", "N", nullptr, nullptr, &built) == 0 && built.key_length == 8);
    // SETFIELD takes the field by its number, counted from 0, so 1 is AGE again. The change stays
    // in rec, and reading it back by name shows that both ways reach the same field.
    CHECK(READREC()(db, RECCOUNT()(db), rec) == 0 && SETFIELD()(db, rec, 1, "12") == 0 && field(db, rec, "AGE") == "12");
    // The first byte of a record is its deletion flag. After the recall it must be blank again in
    // the caller's buffer.
    CHECK(DELETE_()(db, rec) == 0 && RECALL()(db, rec) == 0 && rec[0] == ' ');

    // A transaction of the shared mode: an append taken back, then one kept.
    CHECK(SETTIMEOUT()(db, 2000) == 0 && TXNLIMIT()(db, 16) == 0);
    int32_t count = RECCOUNT()(db);
    std::memset(rec, ' ', sizeof rec);
    SETDATA()(db, rec, "NAME", "golf");
    // The record is prepared once and written in both transactions. The first append must leave
    // the count where it was, the second must raise it by one.
    CHECK(BEGIN()(db) == 0 && WRITE()(db, rec) == 0 && ROLLBACK()(db) == 0 && RECCOUNT()(db) == count);
    CHECK(BEGIN()(db) == 0 && WRITE()(db, rec) == 0 && COMMIT()(db) == 0 && RECCOUNT()(db) == count + 1);

    // Many records a call: two rows appended from their texts, the index
    // walked in one call, two records read by number in one call.
    const char* name_list[] = {"NAME", nullptr};
    DB_WRITE_STOP stop{};
    count = RECCOUNT()(db);
    // The texts lie one behind the other, each ended by a null: 6 bytes for hotel and 6 for india,
    // the last null being the literal's own, which makes 12. With one field in the list each text
    // is one row. A stop.row of -1 says that no row was held up.
    CHECK(WRITEMANY()(db, name_list, "hotel\0india", 12, 2, 0, 0, &stop) == 2 && stop.row == -1 &&
          RECCOUNT()(db) == count + 2);
    static int32_t numbers[16];
    static char records[16 * 512];
    int16_t end = 0;
    // The buffer holds 16 records of at most 512 bytes, so the record length is checked against
    // that. FIRST sets the place in BYNAME from which the next call steps on.
    CHECK(RECLEN()(db) <= 512 && FIRST()(db, "BYNAME", rec) == 0);
    int32_t k = READSTEPS()(db, 0, 16, numbers, records, &end);
    // Fewer than 16 entries are left, so the walk has to report the end of the index. Record count
    // + 2 is india, appended a moment ago, and must turn up exactly once. Testing k first keeps a
    // negative result from being used as a range.
    CHECK(k >= 2 && end == DB_ERR_EOF && std::count(numbers, numbers + k, count + 2) == 1);
    t = RATTACH()(db, (table + ".DBF").c_str(), &code);
    CHECK(t != nullptr);
    if (!t) return;
    // The numbers run backwards on purpose: results must come in the order of the list, india and
    // then alpha, not in that of the file. The text buffer has to be large because alpha's memo
    // alone has 5000 characters.
    int32_t list[2] = {count + 2, 2};
    static char texts[1 << 16];
    CHECK(RREADLIST()(t, list, 2, many, 4, flags, texts, sizeof texts) == 2 &&
          std::string(many[0].text, static_cast<size_t>(many[0].length)) == "india" &&
          std::string(many[4].text, static_cast<size_t>(many[4].length)) == "alpha");
    // A record read through the handle decoded by the reader: the last one
    // appended, "india".
    char flag = 0;
    CHECK(READREC()(db, count + 2, rec) == 0 && RDECODE()(t, rec, RECLEN()(db), many, 4, &flag) == 0 &&
          std::string(many[0].text, static_cast<size_t>(many[0].length)) == "india");
    RCLOSE()(t);
    CLOSE()(db);
}

// Drives the flat calls through the life of a table: create, write, read along the index and by
// key, change, remove, close and reopen. The state it leaves is the input of beyond_the_design, so
// changing the people or the edits here means changing the figures there too.
void flat_functions(const std::string& dir) {
    CHECK(WEP_()(0) == 1);
    std::string table = dir + "\\PEOPLE";
    CHECK(SOPEN()((dir + "\\NOSUCH").c_str(), nullptr, 0x44) == nullptr);
    CHECK(ERRORNO()() == DB_ERR_DBF);

    // Fields are given as pairs of name and type, indexes as triples of tag, key expression and
    // key type, and each list is ended by a null pointer.
    const char* fields[] = {"NAME", "C10", "AGE", "N3", "BORN", "D", "NOTE", "M", nullptr};
    const char* keys[] = {"BYNAME", "NAME", "C10", nullptr};
    dBASE3* db = CREAT()(table.c_str(), fields, keys);
    CHECK(db != nullptr);
    if (!db) return;
    // One byte for the deletion flag, then 10 for NAME, 3 for AGE, 8 for the date and 10 for the
    // memo field, whose text lies outside the record: 32 in all, well within rec.
    CHECK(RECLEN()(db) == 1 + 10 + 3 + 8 + 10);
    char rec[64];
    const struct {
        const char* name;
        double age;
    } people[] = {{"delta", 40}, {"alpha", 10}, {"charlie", 30}, {"bravo", 20}};
    // The names are written out of order, so that reading along the index gives a different
    // sequence from reading by record number.
    for (const auto& p : people) {
        // Blanks clear the fields of the record before, and a blank first byte marks the new one
        // as not deleted.
        std::memset(rec, ' ', sizeof rec);
        CHECK(SETDATA()(db, rec, "NAME", p.name) == 0);
        CHECK(SETNUM()(db, rec, "AGE", p.age) == 0);
        CHECK(SETTODAY()(db, rec, "BORN") == 0);
        CHECK(SETDATA()(db, rec, "NOTE", (std::string("memo of ") + p.name).c_str()) == 0);
        CHECK(WRITE()(db, rec) == 0);
    }
    CHECK(FLUSH()(db) == 0);
    CHECK(names_forward(db, "BYNAME", rec) == "alpha bravo charlie delta ");
    // The call that ran past the end must leave the last record in rec.
    CHECK(field(db, rec, "NAME") == "delta");
    CHECK(LAST()(db, "BYNAME", rec) == 0 && field(db, rec, "NAME") == "delta");
    CHECK(PRIOR()(db, rec) == 0 && field(db, rec, "NAME") == "charlie");
    CHECK(PRIOR()(db, rec) == 0 && field(db, rec, "NAME") == "bravo");
    SYSTEMTIME t;
    GetLocalTime(&t);
    char today[16];
    // The date takes 8 bytes in the record but is read back with slashes, ten characters long.
    std::snprintf(today, sizeof today, "%04d/%02d/%02d", t.wYear, t.wMonth, t.wDay);
    CHECK(field(db, rec, "BORN") == today);
    CHECK(field(db, rec, "NOTE") == "memo of bravo");

    char key[16] = "charlie";
    CHECK(READIDX()(db, "BYNAME", key, rec) == 0 && field(db, rec, "AGE") == "30");
    std::strcpy(key, "b");
    // With no such key the search fails, yet it stops at the next higher entry and reads that
    // record: after "b" comes bravo.
    CHECK(READIDX()(db, "BYNAME", key, rec) == DB_ERR_NOMATCH && field(db, rec, "NAME") == "bravo");

    CHECK(LOCK()(db) == 0);
    CHECK(UNLOCK()(db) == 0);
    // The lock is already gone, so a second unlock is an error.
    CHECK(UNLOCK()(db) == DB_ERR_LOCK);

    std::strcpy(key, "charlie");  // Modify moves the index entry...
    // Reading by key makes the record the current one, which the change that follows applies to.
    // The result is not tested here; a missed key would show in the walk further down.
    READIDX()(db, "BYNAME", key, rec);
    SETDATA()(db, rec, "NAME", "echo");
    CHECK(MODIFY()(db, rec) == 0);
    std::strcpy(key, "alpha");  // ...Rewrite leaves the indexes alone
    READIDX()(db, "BYNAME", key, rec);
    // AGE is not the key of the open index, so the index stays right although Rewrite does not
    // touch it.
    SETNUM()(db, rec, "AGE", 77);
    CHECK(REWRITE()(db, rec) == 0);
    std::strcpy(key, "bravo");  // Delete keeps the entry...
    READIDX()(db, "BYNAME", key, rec);
    CHECK(DELETE_()(db, rec) == 0);
    // The entry is still there and leads to a record marked as deleted, which gives a code of its
    // own, not "no match".
    CHECK(READIDX()(db, "BYNAME", key, rec) == DB_ERR_DELETED);
    std::strcpy(key, "delta");  // ...Erase takes it out
    READIDX()(db, "BYNAME", key, rec);
    CHECK(ERASE()(db, rec) == 0);
    // With the entry gone, the search ends at the next higher key. The entries left are alpha,
    // bravo and echo, so delta leads to echo.
    CHECK(READIDX()(db, "BYNAME", key, rec) == DB_ERR_NOMATCH && field(db, rec, "NAME") == "echo");
    // The entry for bravo still lies between these two, so the walk has to step over a deleted
    // record without stopping.
    CHECK(names_forward(db, "BYNAME", rec) == "alpha echo ");
    CHECK(DUMP()(db->ip[0].ndx) == 0);
    WIN32_FILE_ATTRIBUTE_DATA dump;
    // The dump goes to the current directory, which main has set to the fresh one. The expected
    // size is 512 + 99 * 768 = 76544 bytes. The structure is only looked at once the call has
    // filled it.
    CHECK(GetFileAttributesExA("@cashe.dat", GetFileExInfoStandard, &dump) && dump.nFileSizeLow == 512 + 99 * 768);
    CLOSE()(db);

    db = SOPEN()(table.c_str(), keys, 0x44);
    CHECK(db != nullptr);
    if (!db) return;
    CHECK(names_forward(db, "BYNAME", rec) == "alpha echo ");
    std::strcpy(key, "alpha");
    CHECK(READIDX()(db, "BYNAME", key, rec) == 0 && field(db, rec, "AGE") == "77");
    CLOSE()(db);

    const char* by_age[] = {"BYAGE", "AGE", "N", nullptr};
    // The index is built while the table is closed, and the table is then opened with this index
    // alone.
    CHECK(CREATNDX()(table.c_str(), by_age, rec) == 0);
    db = SOPEN()(table.c_str(), by_age, 0x44);
    CHECK(db != nullptr);
    if (!db) return;
    // Numeric keys order by their stored bytes, so look them up one by one:
    // the rebuilt index holds the live records only.
    const struct {
        const char* age;
        const char* name;
    } by_key[] = {{"30", "echo"}, {"77", "alpha"}, {"20", nullptr}, {"40", nullptr}};
    // A null name marks a key that must not be found: 20 belonged to bravo, which was deleted, and
    // 40 to delta, which was erased.
    for (const auto& k : by_key) {
        std::strcpy(key, k.age);
        int16_t rc = READIDX()(db, "BYAGE", key, rec);
        CHECK(k.name ? rc == 0 && field(db, rec, "NAME") == k.name : rc != 0);
    }
    CLOSE()(db);
    // The handle is closed first, and the table goes on with BYNAME only, which is how BYAGE falls
    // behind when records are appended there.
    beyond_the_design(table, keys);
}


// ---- The class, each method reached only through its ordinal. ------------
auto CTOR0 = [] { return fn<void (METHOD *)(DB3*)>(2); };
// Constructors and the destructor are called here like ordinary functions, so the caller has to
// supply the memory and pair each construction with a destruction itself.
auto CTOR_OPEN = [] { return fn<void (METHOD *)(DB3*, const char*, const char* const*, int16_t)>(3); };
auto CTOR_MAKE = [] { return fn<void (METHOD *)(DB3*, const char*, const char* const*, const char* const*, int16_t)>(4); };
auto DTOR = [] { return fn<void (METHOD *)(DB3*)>(5); };
auto NOT = [] { return fn<int16_t (METHOD *)(const DB3*)>(6); };
auto OPEN = [] { return fn<int16_t (METHOD *)(DB3*, const char*, const char* const*, int16_t)>(7); };
auto MCREAT = [] { return fn<int16_t (METHOD *)(DB3*, const char*, const char* const*, const char* const*)>(8); };
auto MCREATNDX = [] { return fn<int16_t (METHOD *)(DB3*, const char*, const char* const*)>(9); };
auto MCLOSE = [] { return fn<void (METHOD *)(DB3*)>(10); };
auto MFIRST = [] { return fn<int16_t (METHOD *)(DB3*, const char*)>(11); };
auto MLAST = [] { return fn<int16_t (METHOD *)(DB3*, const char*)>(12); };
auto MINDEX = [] { return fn<int16_t (METHOD *)(DB3*, const char*, char*)>(13); };
auto MNEXT = [] { return fn<int16_t (METHOD *)(DB3*)>(14); };
auto MPRIOR = [] { return fn<int16_t (METHOD *)(DB3*)>(15); };
// GetData and SetData are overloaded, and each overload has its own ordinal. The wrappers need
// separate names, since nothing but the number tells them apart here.
auto GET_TEXT = [] { return fn<int16_t (METHOD *)(DB3*, const char*, char*)>(16); };
auto GET_BYTES = [] { return fn<int16_t (METHOD *)(DB3*, const char*, unsigned char*)>(17); };
auto GET_NUM = [] { return fn<double (METHOD *)(DB3*, const char*)>(18); };
auto SET_TEXT = [] { return fn<int16_t (METHOD *)(DB3*, const char*, const char*)>(19); };
auto SET_DOUBLE = [] { return fn<int16_t (METHOD *)(DB3*, const char*, double)>(20); };
auto SET_INT = [] { return fn<int16_t (METHOD *)(DB3*, const char*, int)>(21); };
auto MTODAY = [] { return fn<int16_t (METHOD *)(DB3*, const char*)>(22); };
auto SETRECORD = [] { return fn<void (METHOD *)(DB3*, const char*)>(23); };
auto MWRITE = [] { return fn<int16_t (METHOD *)(DB3*)>(24); };
auto MREWRITE = [] { return fn<int16_t (METHOD *)(DB3*)>(25); };
auto MMODIFY = [] { return fn<int16_t (METHOD *)(DB3*)>(26); };
auto MDELETE = [] { return fn<int16_t (METHOD *)(DB3*)>(27); };
auto MERASE = [] { return fn<int16_t (METHOD *)(DB3*)>(28); };
auto MRECLEN = [] { return fn<int16_t (METHOD *)(const DB3*)>(29); };
auto MERRORNO = [] { return fn<int16_t (METHOD *)(const DB3*)>(30); };
auto MLOCK = [] { return fn<int16_t (METHOD *)(DB3*)>(31); };
auto MUNLOCK = [] { return fn<int16_t (METHOD *)(DB3*)>(32); };
auto MGETMEMO = [] { return fn<int32_t (METHOD *)(DB3*, const char*, char*, int32_t)>(63); };
auto MREADREC = [] { return fn<int16_t (METHOD *)(DB3*, int32_t)>(64); };
auto MRECCOUNT = [] { return fn<int32_t (METHOD *)(const DB3*)>(65); };
auto MERRORTEXT = [] { return fn<const char* (*)(int16_t)>(66); };  // static: no object
auto MLASTERROR = [] { return fn<const char* (*)()>(67); };
auto MVERSION = [] { return fn<const char* (*)()>(68); };
auto MBATCH = [] { return fn<int16_t (METHOD *)(DB3*, int16_t)>(98); };
auto MBEGIN = [] { return fn<int16_t (METHOD *)(DB3*)>(112); };
auto MCOMMIT = [] { return fn<int16_t (METHOD *)(DB3*)>(113); };
auto MROLLBACK = [] { return fn<int16_t (METHOD *)(DB3*)>(114); };
auto MSETTIMEOUT = [] { return fn<int16_t (METHOD *)(DB3*, int32_t)>(115); };
auto MTXNLIMIT = [] { return fn<int16_t (METHOD *)(DB3*, int32_t)>(116); };

// The object keeps the current record itself, so no record buffer is passed, unlike in the flat
// calls.
std::string text(DB3* o, const char* name) {
    char data[4100] = {};
    CHECK(GET_TEXT()(o, name, data) == 0);
    return trim(data);
}

std::string names_forward(DB3* o, const char* tag) {
    std::string out;
    for (int16_t rc = MFIRST()(o, tag); rc == 0; rc = MNEXT()(o)) out += text(o, "NAME") + " ";
    return out;
}

// Takes the class through the same life of a table as the flat functions, with tables of its own,
// so neither depends on what the other left behind.
void class_methods(const std::string& dir) {
    // Raw memory of the right size and alignment, instead of a DB3 variable, keeps the compiler
    // from calling a constructor or destructor on its own. The space is used for one object after
    // another, and each must be destroyed before the next is constructed in it.
    alignas(DB3) unsigned char space[sizeof(DB3)];
    DB3* o = reinterpret_cast<DB3*>(space);
    std::string table = dir + "\\STOCK";
    const char* fields[] = {"NAME", "C8", "PRICE", "N6.2", "COUNT", "N3", "DAY", "D", nullptr};
    const char* keys[] = {"BYNAME", "NAME", "C8", nullptr};

    CTOR0()(o);
    // The operator gives 1 as long as no table is open. A failed open keeps it that way and leaves
    // the object usable, as the create that follows shows.
    CHECK(NOT()(o) == 1);
    CHECK(OPEN()(o, (dir + "\\NOSUCH").c_str(), keys, 0x44) == DB_ERR_DBF);
    CHECK(MERRORNO()(o) == DB_ERR_DBF);
    CHECK(MCREAT()(o, table.c_str(), fields, keys) == 0);
    CHECK(NOT()(o) == 0);
    CHECK(MRECLEN()(o) == 1 + 8 + 6 + 3 + 8);
    const struct {
        const char* name;
        double price;
        int count;
    } items[] = {{"nut", 0.25, 500}, {"bolt", 1.5, 200}, {"washer", 0.05, 900}};
    for (const auto& it : items) {
        CHECK(SET_TEXT()(o, "NAME", it.name) == 0);
        CHECK(SET_DOUBLE()(o, "PRICE", it.price) == 0);
        CHECK(SET_INT()(o, "COUNT", it.count) == 0);
        CHECK(MTODAY()(o, "DAY") == 0);
        CHECK(MWRITE()(o) == 0);
    }
    // SetRecord copies the fields of a whole record behind the flag.
    SETRECORD()(o, "gear      9.99 7019990102");
    CHECK(MWRITE()(o) == 0);
    MCLOSE()(o);
    CHECK(NOT()(o) == 1);
    DTOR()(o);

    CTOR_OPEN()(o, table.c_str(), keys, 0x44);
    CHECK(NOT()(o) == 0);
    CHECK(names_forward(o, "BYNAME") == "bolt gear nut washer ");
    CHECK(MLAST()(o, "BYNAME") == 0 && text(o, "NAME") == "washer");
    CHECK(MPRIOR()(o) == 0 && text(o, "NAME") == "nut");
    char key[16] = "gear";
    CHECK(MINDEX()(o, "BYNAME", key) == 0);
    // An exact comparison works because the stored text 9.99 is converted to the same double as
    // the literal.
    CHECK(GET_NUM()(o, "PRICE") == 9.99);
    CHECK(GET_NUM()(o, "COUNT") == 70);
    unsigned char bytes[16] = {};
    CHECK(GET_BYTES()(o, "DAY", bytes) == 0 && std::strcmp(reinterpret_cast<char*>(bytes), "1999/01/02") == 0);

    CHECK(MLOCK()(o) == 0);
    CHECK(MUNLOCK()(o) == 0);
    CHECK(MUNLOCK()(o) == DB_ERR_LOCK);
    // The current record is still gear, found by key above. The count set here and the name
    // changed next go into the same record, and both are checked together when cog is looked up
    // further down.
    SET_INT()(o, "COUNT", 71);  // Rewrite: the record changes, the index does not
    CHECK(MREWRITE()(o) == 0);
    SET_TEXT()(o, "NAME", "cog");  // Modify: the entry moves
    CHECK(MMODIFY()(o) == 0);
    std::strcpy(key, "nut");
    CHECK(MINDEX()(o, "BYNAME", key) == 0);
    CHECK(MDELETE()(o) == 0);
    CHECK(MINDEX()(o, "BYNAME", key) == DB_ERR_DELETED);
    std::strcpy(key, "bolt");
    CHECK(MINDEX()(o, "BYNAME", key) == 0);
    CHECK(MERASE()(o) == 0);
    // The entry for bolt is gone, so the search goes on to the next key, cog, the former gear.
    CHECK(MINDEX()(o, "BYNAME", key) == DB_ERR_NOMATCH && text(o, "NAME") == "cog");
    CHECK(names_forward(o, "BYNAME") == "cog washer ");
    std::strcpy(key, "cog");
    CHECK(MINDEX()(o, "BYNAME", key) == 0 && GET_NUM()(o, "COUNT") == 71);
    DTOR()(o);

    const char* by_count[] = {"BYCOUNT", "COUNT", "N", nullptr};
    CTOR0()(o);
    CHECK(MCREATNDX()(o, table.c_str(), by_count) == 0);
    // Building an index leaves no table open in the object, so Open has to follow.
    CHECK(NOT()(o) == 1);
    CHECK(OPEN()(o, table.c_str(), by_count, 0x44) == 0);
    // Numeric keys order by their stored bytes, so look them up one by one:
    // the rebuilt index holds the live records only.
    const struct {
        const char* count;
        // 500 was the count of nut, deleted, and 200 that of bolt, erased, so neither may be
        // found.
        const char* name;
    } by_key[] = {{"71", "cog"}, {"900", "washer"}, {"500", nullptr}, {"200", nullptr}};
    for (const auto& k : by_key) {
        std::strcpy(key, k.count);
        int16_t rc = MINDEX()(o, "BYCOUNT", key);
        CHECK(k.name ? rc == 0 && text(o, "NAME") == k.name : rc != 0);
    }
    DTOR()(o);

    // Open or create: a table that is not there yet is made.
    CTOR_MAKE()(o, (dir + "\\MADE").c_str(), fields, keys, 0x44);
    CHECK(NOT()(o) == 0);
    SET_TEXT()(o, "NAME", "spring");
    CHECK(MWRITE()(o) == 0);
    // Reading along BYNAME shows that the index was made together with the table.
    CHECK(MFIRST()(o, "BYNAME") == 0 && text(o, "NAME") == "spring");
    DTOR()(o);

    // The methods from ordinal 63 on.
    const char* memo_fields[] = {"NAME", "C8", "NOTE", "M", nullptr};
    const char* no_keys[] = {nullptr};
    CTOR0()(o);
    CHECK(MCREAT()(o, (dir + "\\NOTES").c_str(), memo_fields, no_keys) == 0);
    // Longer than the 4096 bytes a field read gives, so the whole text can only come back through
    // GetMemo.
    std::string memo(6000, 'n');
    for (const char* name : {"first", "second"}) {
        SET_TEXT()(o, "NAME", name);
        SET_TEXT()(o, "NOTE", memo.c_str());
        CHECK(MWRITE()(o) == 0);
    }
    CHECK(MRECCOUNT()(o) == 2);
    CHECK(MREADREC()(o, 2) == 0 && o->rec_no == 2 && text(o, "NAME") == "second");
    std::string back(6001, '\0');
    CHECK(MGETMEMO()(o, "NOTE", back.data(), 6001) == 6000 && back.c_str() == memo);
    // A read past the end fails and leaves the record number where it was.
    CHECK(MREADREC()(o, 3) == DB_ERR_EOF && o->rec_no == 2);
    CHECK(std::strcmp(MERRORTEXT()(DB_ERR_DUPLICATE), "a unique index already holds the key") == 0);
    // The class and the flat functions must report the same last error.
    CHECK(std::strcmp(MLASTERROR()(), LASTERROR()()) == 0);
    CHECK(std::strcmp(MVERSION()(), TABULO_VERSION_STRING) == 0);
    CHECK(MBATCH()(o, 1) == DB_ERR_VALUE);  // a table others may write to: no batch
    DTOR()(o);

    // The class's transactions at 95-99: a rolled-back append leaves no
    // record, a committed one stays.
    CTOR_OPEN()(o, (dir + "\\NOTES").c_str(), no_keys, 0x44);
    CHECK(NOT()(o) == 0);
    CHECK(MSETTIMEOUT()(o, 2000) == 0 && MTXNLIMIT()(o, 16) == 0);
    // There is nothing to commit before a transaction has begun, so the call is refused.
    CHECK(MCOMMIT()(o) == DB_ERR_VALUE);
    SET_TEXT()(o, "NAME", "third");
    // Inside the transaction the object already counts its own append, 3 instead of 2, and the
    // rollback takes it back.
    CHECK(MBEGIN()(o) == 0 && MWRITE()(o) == 0 && MRECCOUNT()(o) == 3 && MROLLBACK()(o) == 0);
    CHECK(MRECCOUNT()(o) == 2);
    CHECK(MBEGIN()(o) == 0 && MWRITE()(o) == 0 && MCOMMIT()(o) == 0 && MRECCOUNT()(o) == 3);
    DTOR()(o);
}

// Makes a new directory and returns its path, or an empty string when that fails. It is not
// removed afterwards; main prints where it is.
std::string fresh_directory() {
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    // The tick count is only a starting point. Creating a directory fails if the name is taken, so
    // two runs at once cannot end up in the same one: a taken name leads to the next number, and
    // any other error ends the search.
    for (unsigned n = GetTickCount();; ++n) {
        char dir[MAX_PATH + 32];
        // The path from GetTempPathA ends with a backslash, so none is added here.
        std::snprintf(dir, sizeof dir, "%stabulo-smoke-%08x", base, n);
        if (CreateDirectoryA(dir, nullptr)) return dir;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return "";
    }
}

}  // namespace

// First every ordinal is compared with its name, and only then are the functions used. The library
// stays loaded until the process ends, so the pointers remain valid throughout.
int main() {
    HMODULE dll = LoadLibraryA("TABULO.DLL");
    if (!dll) {
        std::printf("FAILED: LoadLibrary(TABULO.DLL): error %lu\n", GetLastError());
        return 1;
    }
    for (int n = 1; n <= kExports; ++n) {
        // MAKEINTRESOURCEA passes the number in place of a name pointer, which is how
        // GetProcAddress is asked for an ordinal.
        by_ordinal[n] = GetProcAddress(dll, MAKEINTRESOURCEA(n));
        if (!kNames[n]) {
            CHECK(by_ordinal[n] == nullptr);
            continue;
        }
        FARPROC named = GetProcAddress(dll, kNames[n]);
        if (!by_ordinal[n] || by_ordinal[n] != named) {
            std::printf("FAILED: ordinal %d is not %s\n", n, kNames[n]);
            ++failures;
        }
    }
    CHECK(GetProcAddress(dll, MAKEINTRESOURCEA(kExports + 1)) == nullptr);
    // A wrong ordinal would mean calling some other function with the wrong arguments, so nothing
    // is called unless the whole table matched.
    if (failures) return 1;

    std::string dir = fresh_directory();
    // This comes after the library is loaded, because LoadLibraryA was given a bare name and the
    // current directory can be one of the places searched for it.
    CHECK(!dir.empty() && SetCurrentDirectoryA(dir.c_str()));  // the cache dump goes here
    if (failures) return 1;
    flat_functions(dir);
    class_methods(dir);
    std::printf("%s: %d exports resolved by ordinal, %d failures, in %s\n", failures ? "FAILED" : "ok", kExports,
                failures, dir.c_str());
    return failures ? 1 : 0;
}
