// The same files from both builds: built for Linux and for Windows from this
// one source, it writes a table with a memo file and three indexes, or reads
// such a set back and lists it.
//   crosscheck write DIR   creates DIR/MIXED.DBF, .DBT, BYNAME/BYQTY/BYDAY.NDX
//   crosscheck read DIR    lists every record along each index, to stdout
// The host's clock is fixed (2026-01-31) so that the files do not depend on
// the day they are made; win/crosscheck.sh compares the builds' files byte
// for byte and each build's listing of the other's files.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host.h"
#include "tabulo/tabulo.h"

namespace {

using tabulo::host::Ops;

void fixed_today(int* y, int* m, int* d) {
    *y = 2026;
    *m = 1;
    *d = 31;
}

const char* const kFields[] = {"NAME", "C12", "QTY", "N9.2", "DAY", "D", "OK", "L", "NOTE", "M", nullptr};
const char* const kKeys[] = {"BYNAME", "NAME", "C12", "BYQTY", "QTY", "N", "BYDAY", "DAY", "D", nullptr};

uint32_t seed = 12345;
uint32_t next_random() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFFFF;
}

std::string table_name(const char* dir) { return std::string(dir) + "/MIXED"; }

int write_set(const char* dir) {
    dBASE3* db = DBCREAT(table_name(dir).c_str(), kFields, kKeys);
    if (!db) {
        std::printf("DBCREAT: %d\n", DBERRORNO());
        return 1;
    }
    char rec[128];
    int failures = 0;
    for (int i = 0; i < 400; ++i) {
        std::memset(rec, ' ', sizeof rec);
        char name[16], day[16];
        std::snprintf(name, sizeof name, "N%05u-%03d", next_random() % 100000, i);
        std::snprintf(day, sizeof day, "%04u%02u%02u", 1990 + next_random() % 40, 1 + next_random() % 12,
                      1 + next_random() % 28);
        std::string note(next_random() % 1500, 'a' + i % 26);
        failures += DBSETDATA(db, rec, "NAME", name) != 0;
        failures += DBSETNUMDATA(db, rec, "QTY", (next_random() % 2000000) / 100.0 - 5000.0) != 0;
        failures += DBSETDATA(db, rec, "DAY", day) != 0;
        failures += DBSETDATA(db, rec, "OK", i % 3 ? "T" : "F") != 0;
        if (!note.empty()) failures += DBSETDATA(db, rec, "NOTE", note.c_str()) != 0;
        failures += DBWRITE(db, rec) != 0;
    }
    // Changes that move, keep and take out index entries.
    int16_t rc = DBREADFIRST(db, "BYNAME", rec);
    for (int i = 0; rc == 0 && i < 120; ++i, rc = DBREADNEXT(db, rec)) {
        if (i % 4 == 1) {
            failures += DBSETNUMDATA(db, rec, "QTY", i * 1.25) != 0;
            failures += DBMODIFY(db, rec) != 0;
        } else if (i % 4 == 2) {
            failures += DBDELETE(db, rec) != 0;
        } else if (i % 4 == 3) {
            failures += DBERASE(db, rec) != 0;
        }
    }
    DBCLOSE(db);
    if (failures) std::printf("%d calls failed\n", failures);
    return failures ? 1 : 0;
}

int read_set(const char* dir) {
    const char* const* keys = kKeys;
    dBASE3* db = DBSOPEN(table_name(dir).c_str(), keys, 0x21);  // read only, deny writing
    if (!db) {
        std::printf("DBSOPEN: %d\n", DBERRORNO());
        return 1;
    }
    static char data[4200];
    char rec[128];
    for (const char* tag : {"BYNAME", "BYQTY", "BYDAY"}) {
        std::printf("%s\n", tag);
        int16_t rc = DBREADFIRST(db, tag, rec);
        for (; rc == 0; rc = DBREADNEXT(db, rec)) {
            std::printf("%ld", static_cast<long>(db->rec_no));
            for (const char* f : {"NAME", "QTY", "DAY", "OK", "NOTE"}) {
                if (DBGETDATA(db, rec, f, data) != 0) std::strcpy(data, "?");
                std::printf(" %s=[%.40s/%zu]", f, data, std::strlen(data));
            }
            std::printf("\n");
        }
        std::printf("end %d\n", rc);
    }
    std::printf("records %ld, record length %d\n", static_cast<long>(db->dbf->h.number_of_record), DBRECLEN(db));
    DBCLOSE(db);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: crosscheck write|read DIR\n");
        return 2;
    }
    Ops fixed = tabulo::host::posix();
    fixed.today = fixed_today;
    tabulo::host::install(&fixed);
    return std::strcmp(argv[1], "write") == 0 ? write_set(argv[2]) : read_set(argv[2]);
}
