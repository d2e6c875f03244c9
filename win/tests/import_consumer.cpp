// An application linked against the import library libTABULO.dll.a, as
// applications are: the public headers' declarations resolve to TABULO.DLL
// by name when the program starts. Creates a table with an index through
// the flat functions, reads it back through the class. Exit code 0 when all
// holds.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tabulo/db3.h"

int main() {
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::printf("FAILED: %s\n", what);
            ++failures;
        }
    };
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    std::string dir = std::string(base) + "tabulo-import-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir.c_str(), nullptr);
    std::string table = dir + "\\PARTS";

    const char* fields[] = {"CODE", "C6", "QTY", "N4", nullptr};
    const char* keys[] = {"BYCODE", "CODE", "C6", nullptr};
    dBASE3* db = DBCREAT(table.c_str(), fields, keys);
    check(db != nullptr, "DBCREAT");
    if (!db) return 1;
    char rec[16];
    for (const char* code : {"P300", "P100", "P200"}) {
        std::memset(rec, ' ', sizeof rec);
        DBSETDATA(db, rec, "CODE", code);
        DBSETNUMDATA(db, rec, "QTY", 7);
        check(DBWRITE(db, rec) == 0, "DBWRITE");
    }
    DBCLOSE(db);

    DB3 parts(table.c_str(), keys, 0x44);
    check(!parts == 0, "DB3 open");
    std::string order;
    for (int16_t rc = parts.ReadFirst("BYCODE"); rc == 0; rc = parts.ReadNext()) {
        char code[8] = {};
        parts.GetData("CODE", code);
        order += code;
    }
    check(order == "P100  P200  P300  ", "key order through the class");
    char key[8] = "P200";
    check(parts.ReadIndex("BYCODE", key) == 0 && parts.GetData("QTY") == 7.0, "ReadIndex");
    parts.Close();
    check(WEP(0) == 1, "WEP");
    std::printf("%s: import library, %d failures\n", failures ? "FAILED" : "ok", failures);
    return failures ? 1 : 0;
}
