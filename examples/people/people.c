/* people.c - the flat C API in one sitting: a table with a memo field and
 * two indexes, one unique; records appended, read by each index and by
 * number, a key looked up, a duplicate refused, a record locked and
 * changed, one deleted and one erased. Run it in an empty directory: it
 * makes PEOPLE.DBF, PEOPLE.DBT, BYID.NDX and BYNAME.NDX there. Any
 * unexpected code ends it with the library's words for it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tabulo/tabulo.h>

static void check(int16_t rc, int16_t want, const char* what) {
    if (rc != want) {
        fprintf(stderr, "people: %s: %s (%d)\n", what, DBERRORTEXT(rc), rc);
        exit(1);
    }
}

/* A field's text without its trailing blanks. Buffers: width + 1 for C,
 * 11 for D ("YYYY/MM/DD"). */
static const char* text(dBASE3* db, const char* rec, const char* field, char* out) {
    check(DBGETDATA(db, rec, field, out), 0, field);
    for (size_t n = strlen(out); n > 0 && out[n - 1] == ' '; --n) out[n - 1] = '\0';
    return out;
}

static void show(dBASE3* db, const char* rec, const char* note) {
    char id[5], name[21], born[11];
    printf("  %s %-8s %s%s\n", text(db, rec, "ID", id), text(db, rec, "NAME", name), text(db, rec, "BORN", born),
           note);
}

/* Every live record in the order of an index. */
static void list(dBASE3* db, const char* tag, char* rec) {
    int16_t rc;
    printf("by %s:\n", tag);
    for (rc = DBREADFIRST(db, tag, rec); rc == 0; rc = DBREADNEXT(db, rec)) show(db, rec, "");
    check(rc, DB_ERR_EOF, "the end of an index");
}

int main(void) {
    /* Fields: (name, type) pairs; indexes: (tag, expression, key type)
     * triples, U for unique. Both lists end with a null. */
    const char* fields[] = {"ID", "C4", "NAME", "C20", "BORN", "D", "NOTES", "M", NULL};
    const char* keys[] = {"BYID", "ID", "C4U", "BYNAME", "NAME", "C20", NULL};
    static const char* const people[][4] = {
        {"P003", "Miller", "1975-03-14", "Joined in 1999."},
        {"P001", "Smith", "1990-11-02", "Speaks Dutch."},
        {"P004", "Adams", "1983-07-30", "Part time."},
        {"P002", "Baker", "19680119", "Leads the night shift."},
    };
    dBASE3* db = DBCREAT("PEOPLE", fields, keys);
    if (!db) {
        fprintf(stderr, "people: cannot create PEOPLE: %s\n", DBERRORTEXT(DBERRORNO()));
        return 1;
    }
    DBCLOSE(db);

    /* Open as most programs do: read and write, others may share the files. */
    db = DBSOPEN("PEOPLE", keys, DB_OPEN_SHARED);
    if (!db) {
        fprintf(stderr, "people: cannot open PEOPLE: %s\n", DBLASTERROR());
        return 1;
    }
    char* rec = malloc((size_t)DBRECLEN(db));
    char key[TABULO_KEY_MAX];
    if (!rec) return 1;

    /* Append: a buffer of blanks, fields set by name, then written. The
     * memo text goes to PEOPLE.DBT at once. */
    for (size_t i = 0; i < sizeof people / sizeof people[0]; ++i) {
        memset(rec, ' ', (size_t)DBRECLEN(db));
        check(DBSETDATA(db, rec, "ID", people[i][0]), 0, "ID");
        check(DBSETDATA(db, rec, "NAME", people[i][1]), 0, "NAME");
        check(DBSETDATA(db, rec, "BORN", people[i][2]), 0, "BORN");
        check(DBSETDATA(db, rec, "NOTES", people[i][3]), 0, "NOTES");
        check(DBWRITE(db, rec), 0, "write");
    }
    /* The unique index refuses a second P002; nothing is written. */
    memset(rec, ' ', (size_t)DBRECLEN(db));
    DBSETDATA(db, rec, "ID", "P002");
    DBSETDATA(db, rec, "NAME", "Clark");
    check(DBWRITE(db, rec), DB_ERR_DUPLICATE, "a second P002");
    printf("P002 again: refused, %s; %ld records\n", DBERRORTEXT(DB_ERR_DUPLICATE), (long)DBRECCOUNT(db));

    list(db, "BYID", rec);
    list(db, "BYNAME", rec);

    /* Look a key up; a memo of any length is read whole with DBGETMEMO
     * (DBGETDATA gives its first 4096 characters). */
    strcpy(key, "P003");
    check(DBREADIDX(db, "BYID", key, rec), 0, "look up P003");
    int32_t length = DBGETMEMO(db, rec, "NOTES", NULL, 0);
    char* notes = malloc((size_t)length + 1);
    if (!notes) return 1;
    DBGETMEMO(db, rec, "NOTES", notes, length + 1);
    printf("P003 notes (%ld characters): %s\n", (long)length, notes);
    free(notes);

    /* Change the record found under a lock: the name index follows. */
    check(DBLOCK(db), 0, "lock P003");
    check(DBSETDATA(db, rec, "NAME", "Young"), 0, "NAME");
    check(DBMODIFY(db, rec), 0, "modify P003");
    check(DBUNLOCK(db), 0, "unlock P003");

    /* Delete keeps the index entries (the reads pass over the record);
     * erase takes them out first. */
    strcpy(key, "P001");
    check(DBREADIDX(db, "BYID", key, rec), 0, "look up P001");
    check(DBDELETE(db, rec), 0, "delete P001");
    strcpy(key, "P004");
    check(DBREADIDX(db, "BYID", key, rec), 0, "look up P004");
    check(DBERASE(db, rec), 0, "erase P004");
    strcpy(key, "P001");
    check(DBREADIDX(db, "BYID", key, rec), DB_ERR_DELETED, "P001 after its deletion");
    strcpy(key, "P004");
    check(DBREADIDX(db, "BYID", key, rec), DB_ERR_EOF, "P004 after its erasure");
    list(db, "BYNAME", rec);

    /* Every record in the order written, deleted ones included. */
    printf("by number:\n");
    for (int32_t n = 1; n <= DBRECCOUNT(db); ++n) {
        int16_t rc = DBREADREC(db, n, rec);
        show(db, rec, rc == DB_ERR_DELETED ? "  deleted" : "");
    }
    free(rec);
    DBCLOSE(db);
    return 0;
}
