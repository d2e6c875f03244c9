// people.cpp - the class DB3 in one sitting: the same tour as people.c (a
// table with a memo field and two indexes, one unique; appending, reading by
// each index and by number, a lookup, a refused duplicate, a locked change,
// a deletion and an erasure), through an object that owns its files and its
// record buffer. Run it in an empty directory.
#include <tabulo/db3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void check(int16_t rc, int16_t want, const char* what) {
    if (rc != want) {
        std::fprintf(stderr, "people: %s: %s (%d)\n", what, DB3::ErrorText(rc), rc);
        std::exit(1);
    }
}

// A field of the object's buffer without its trailing blanks.
std::string text(DB3& db, const char* field) {
    char out[TABULO_FIELD_TEXT_MAX];
    check(db.GetData(field, out), 0, field);
    std::string s = out;
    return s.erase(s.find_last_not_of(' ') + 1);
}

void show(DB3& db, const char* note = "") {
    std::printf("  %s %-8s %s%s\n", text(db, "ID").c_str(), text(db, "NAME").c_str(), text(db, "BORN").c_str(),
                note);
}

void list(DB3& db, const char* tag) {
    std::printf("by %s:\n", tag);
    int16_t rc = db.ReadFirst(tag);
    for (; rc == 0; rc = db.ReadNext()) show(db);
    check(rc, DB_ERR_EOF, "the end of an index");
}

}  // namespace

int main() {
    const char* fields[] = {"ID", "C4", "NAME", "C20", "BORN", "D", "NOTES", "M", nullptr};
    const char* keys[] = {"BYID", "ID", "C4U", "BYNAME", "NAME", "C20", nullptr};
    static const char* const people[][4] = {
        {"P003", "Miller", "1975-03-14", "Joined in 1999."},
        {"P001", "Smith", "1990-11-02", "Speaks Dutch."},
        {"P004", "Adams", "1983-07-30", "Part time."},
        {"P002", "Baker", "19680119", "Leads the night shift."},
    };
    // Opened, or created with its memo file and indexes when it is missing.
    DB3 db("PEOPLE", fields, keys, DB_OPEN_SHARED);
    if (!db) {
        std::fprintf(stderr, "people: cannot open or create PEOPLE: %s\n", DB3::LastError());
        return 1;
    }

    for (const auto& p : people) {
        db.SetRecord(std::string(static_cast<size_t>(db.RecordLength()), ' ').c_str());  // a blank buffer
        check(db.SetData("ID", p[0]), 0, "ID");
        check(db.SetData("NAME", p[1]), 0, "NAME");
        check(db.SetData("BORN", p[2]), 0, "BORN");
        check(db.SetData("NOTES", p[3]), 0, "NOTES");
        check(db.Write(), 0, "write");
    }
    db.SetData("ID", "P002");
    db.SetData("NAME", "Clark");
    check(db.Write(), DB_ERR_DUPLICATE, "a second P002");
    std::printf("P002 again: refused, %s; %ld records\n", DB3::ErrorText(DB_ERR_DUPLICATE),
                static_cast<long>(db.RecordCount()));

    list(db, "BYID");
    list(db, "BYNAME");

    char key[TABULO_KEY_MAX] = "P003";
    check(db.ReadIndex("BYID", key), 0, "look up P003");
    int32_t length = db.GetMemo("NOTES", nullptr, 0);
    std::string notes(static_cast<size_t>(length) + 1, '\0');
    db.GetMemo("NOTES", notes.data(), length + 1);
    std::printf("P003 notes (%ld characters): %s\n", static_cast<long>(length), notes.c_str());

    check(db.Lock(), 0, "lock P003");
    check(db.SetData("NAME", "Young"), 0, "NAME");
    check(db.Modify(), 0, "modify P003");
    check(db.Unlock(), 0, "unlock P003");

    std::string p001 = "P001", p004 = "P004";
    check(db.ReadIndex("BYID", p001.data()), 0, "look up P001");
    check(db.Delete(), 0, "delete P001");
    check(db.ReadIndex("BYID", p004.data()), 0, "look up P004");
    check(db.Erase(), 0, "erase P004");
    check(db.ReadIndex("BYID", p001.data()), DB_ERR_DELETED, "P001 after its deletion");
    check(db.ReadIndex("BYID", p004.data()), DB_ERR_EOF, "P004 after its erasure");
    list(db, "BYNAME");

    std::printf("by number:\n");
    for (int32_t n = 1; n <= db.RecordCount(); ++n) {
        int16_t rc = db.ReadRecord(n);
        show(db, rc == DB_ERR_DELETED ? "  deleted" : "");
    }
    return 0;  // the destructor closes the table and its indexes
}
