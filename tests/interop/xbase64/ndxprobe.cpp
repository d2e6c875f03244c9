// ndxprobe: drives xbase64 (a separate dBASE library, i386 build) from the
// interop tests, so that index files made here are read by another program
// and files made there are read here. Built with g++ -m32 against the
// installed library; every answer goes to stdout, one item per line.
//
//   walk TABLE INDEX            every entry in key order: "RECNO<TAB>KEY"
//   find TABLE INDEX KEY        a character lookup: "found RECNO", "above RECNO"
//                               (no equal key; RECNO has the next greater one)
//                               or "notfound" (KEY is above every key)
//   findnum TABLE INDEX VALUE   a numeric lookup, same answers
//   build TABLE INDEX           a table NAME C20 and an index on NAME, one
//                               record per line of stdin, in that order
//   buildnum TABLE INDEX V...   a table AMOUNT N12.3 and an index on AMOUNT,
//                               one record per value, in that order
//   builddate TABLE INDEX D...  a table BORN D and an index on BORN, one
//                               record per date (YYYYMMDD), in that order
//   buildexpr TABLE INDEX EXPR  a table NAME C16, CODE C4, BORN D and an
//                               index keyed by the expression EXPR, one
//                               record per line of stdin: NAME|CODE|BORN
//
// KEY is the key text as stored (numeric keys printed with %.17g). The exit
// status is 0 on success, 1 on a usage error, 2 when xbase64 reports one.
#include <xbase64/xbase64.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int fail(const char* what, xbShort rc) {
    std::fprintf(stderr, "ndxprobe: %s: %s (%d)\n", what, xbXBase::GetErrorMessage(rc), rc);
    return 2;
}

// Opens the table and the index; numeric tells which key type to expect.
int open_both(xbDbf& dbf, xbNdx& ndx, const char* table, const char* index) {
    xbShort rc = dbf.OpenDatabase(table);
    if (rc != XB_NO_ERROR) return fail("open table", rc);
    rc = ndx.OpenIndex(index);
    if (rc != XB_NO_ERROR) return fail("open index", rc);
    return 0;
}

// The key of the current entry: the stored text for a character key, the
// value for a numeric one (xbase64 hands it back as eight bytes of double).
std::string key_text(xbXBase& x, xbNdx& ndx, bool numeric) {
    char key[128] = {};
    ndx.GetCurrentKey(key);
    if (!numeric) return key;
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", x.GetDouble(key));
    return text;
}

bool is_numeric_index(xbDbf& dbf) { return dbf.GetFieldType(xbShort{0}) == XB_NUMERIC_FLD; }

int walk(const char* table, const char* index) {
    xbXBase x;
    xbDbf dbf(&x);
    xbNdx ndx(&dbf);
    if (int rc = open_both(dbf, ndx, table, index)) return rc;
    bool numeric = is_numeric_index(dbf);
    for (xbShort rc = ndx.GetFirstKey(); rc != XB_EOF; rc = ndx.GetNextKey()) {
        if (rc != XB_NO_ERROR) return fail("walk", rc);
        std::printf("%lu\t%s\n", static_cast<unsigned long>(ndx.GetCurDbfRec()),
                    key_text(x, ndx, numeric).c_str());
    }
    dbf.CloseDatabase();
    return 0;
}

int find(const char* table, const char* index, const char* key, bool numeric) {
    xbXBase x;
    xbDbf dbf(&x);
    xbNdx ndx(&dbf);
    if (int rc = open_both(dbf, ndx, table, index)) return rc;
    xbShort rc = numeric ? ndx.FindKey(std::strtod(key, nullptr)) : ndx.FindKey(key);
    if (rc == XB_FOUND)
        std::printf("found %lu\n", static_cast<unsigned long>(dbf.GetCurRecNo()));
    else if (rc == XB_NOT_FOUND && dbf.GetCurRecNo() > 0)
        std::printf("above %lu\n", static_cast<unsigned long>(dbf.GetCurRecNo()));
    else if (rc == XB_NOT_FOUND || rc == XB_EOF)
        std::printf("notfound\n");
    else
        return fail("find", rc);
    dbf.CloseDatabase();
    return 0;
}

// Creates TABLE with the fields of schema and INDEX keyed by expression
// (the first field when null); next() fills a record's values, '|' between
// fields, false at the end.
template <typename Next>
int build(const char* table, const char* index, xbSchema* schema, Next next, const char* expression = nullptr) {
    xbXBase x;
    xbDbf dbf(&x);
    xbNdx ndx(&dbf);
    xbShort rc = dbf.CreateDatabase(table, schema, XB_OVERLAY);
    if (rc != XB_NO_ERROR) return fail("create table", rc);
    rc = ndx.CreateIndex(index, expression ? expression : schema[0].FieldName, XB_NOT_UNIQUE, XB_OVERLAY);
    if (rc != XB_NO_ERROR) return fail("create index", rc);
    std::string value;
    while (next(value)) {
        dbf.BlankRecord();
        size_t at = 0;
        for (xbShort field = 0; at <= value.size(); ++field) {
            size_t bar = value.find('|', at);
            std::string part = value.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
            rc = part.empty() ? XB_NO_ERROR : dbf.PutField(field, part.c_str());  // empty: left blank
            if (rc != XB_NO_ERROR) return fail("put field", rc);
            if (bar == std::string::npos) break;
            at = bar + 1;
        }
        rc = dbf.AppendRecord();
        if (rc != XB_NO_ERROR) return fail("append", rc);
    }
    rc = dbf.CloseDatabase();
    if (rc != XB_NO_ERROR) return fail("close", rc);
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: ndxprobe walk TABLE INDEX | find TABLE INDEX KEY | findnum TABLE INDEX VALUE\n"
                 "       | build TABLE INDEX < KEYS | buildnum TABLE INDEX VALUE...\n"
                 "       | builddate TABLE INDEX YYYYMMDD...\n"
                 "       | buildexpr TABLE INDEX EXPR < RECORDS\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    std::string cmd = argv[1];
    if (cmd == "walk" && argc == 4) return walk(argv[2], argv[3]);
    if (cmd == "find" && argc == 5) return find(argv[2], argv[3], argv[4], false);
    if (cmd == "findnum" && argc == 5) return find(argv[2], argv[3], argv[4], true);
    auto read_line = [](std::string& line) {
        char buf[256];
        if (!std::fgets(buf, sizeof buf, stdin)) return false;
        line = buf;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        return true;
    };
    if (cmd == "build" && argc == 4) {
        xbSchema schema[] = {{"NAME", XB_CHAR_FLD, 20, 0}, {"", 0, 0, 0}};
        return build(argv[2], argv[3], schema, read_line);
    }
    if (cmd == "buildexpr" && argc == 5) {
        xbSchema schema[] = {{"NAME", XB_CHAR_FLD, 16, 0}, {"CODE", XB_CHAR_FLD, 4, 0}, {"BORN", XB_DATE_FLD, 8, 0},
                             {"", 0, 0, 0}};
        return build(argv[2], argv[3], schema, read_line, argv[4]);
    }
    if (cmd == "buildnum" || cmd == "builddate") {
        xbSchema numbers[] = {{"AMOUNT", XB_NUMERIC_FLD, 12, 3}, {"", 0, 0, 0}};
        xbSchema dates[] = {{"BORN", XB_DATE_FLD, 8, 0}, {"", 0, 0, 0}};
        xbSchema* schema = cmd == "buildnum" ? numbers : dates;
        int i = 4;
        return build(argv[2], argv[3], schema, [&](std::string& value) {
            if (i >= argc) return false;
            value = argv[i++];
            return true;
        });
    }
    return usage();
}
