/* Creates a table with an index on the name, writes a few people in no
 * particular order, reads them back in key order and closes. The files
 * (PEOPLE.DBF, BYNAME.NDX) are made in the current directory. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tabulo/tabulo.h>

int main(void) {
    const char* table = "PEOPLE";
    const char* fields[] = {"NAME", "C10", "BORN", "D", "SALARY", "N8.2", NULL};
    const char* indexes[] = {"BYNAME", "NAME", "C10", NULL};
    dBASE3* db = DBCREAT(table, fields, indexes);
    if (!db) {
        fprintf(stderr, "cannot create %s: error %d\n", table, DBERRORNO());
        return 1;
    }

    static const struct { const char* name; const char* born; double salary; } people[] = {
        {"MILLER", "1975-03-14", 4200.50}, {"ADAMS", "1990-11-02", 3100.00},
        {"SMITH", "1983-07-30", 3875.25}, {"BAKER", "1968-01-19", 5020.00},
    };
    int n = (int)(sizeof people / sizeof people[0]);
    char* rec = malloc((size_t)DBRECLEN(db));
    if (!rec) return 1;
    for (int i = 0; i < n; ++i) {
        memset(rec, ' ', (size_t)DBRECLEN(db));
        if (DBSETDATA(db, rec, "NAME", people[i].name) || DBSETDATA(db, rec, "BORN", people[i].born) ||
            DBSETNUMDATA(db, rec, "SALARY", people[i].salary) || DBWRITE(db, rec)) {
            fprintf(stderr, "cannot write %s\n", people[i].name);
            return 1;
        }
    }

    /* In key order: each name at or above the one before. */
    char name[11], last[11] = "", born[11], salary[9];
    int seen = 0, ordered = 1;
    for (int16_t rc = DBREADFIRST(db, "BYNAME", rec); rc == 0; rc = DBREADNEXT(db, rec)) {
        DBGETDATA(db, rec, "NAME", name);
        DBGETDATA(db, rec, "BORN", born);
        DBGETDATA(db, rec, "SALARY", salary);
        printf("%3d  %s  %s  %s\n", (int)db->rec_no, name, born, salary);
        if (strcmp(name, last) < 0) ordered = 0;
        strcpy(last, name);
        ++seen;
    }
    free(rec);
    DBCLOSE(db);
    if (seen != n || !ordered) {
        fprintf(stderr, "read %d of %d records, %s\n", seen, n, ordered ? "in order" : "out of order");
        return 1;
    }
    return 0;
}
