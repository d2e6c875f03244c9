// xbase64 with its NDX indexes, as a program of its own: the library's
// 64-bit build writes field descriptors and index blocks with 8-byte longs
// and cannot run these workloads, so this program is built with -m32
// against the i386 package. It runs one repetition of the chosen workloads
// and prints one line per workload (see print_rep).
//   compare_xbase64 --n N --lookups L --dir DIR [--workloads W1,W3] [--callgrind] [--dry] [--keep]
#include <xbase64/xbase64.h>

#include "harness.h"

namespace bench {

namespace {

// The entry with the empty name ends the list. The positions of the others are the field numbers
// declared below, so the two must change together.
xbSchema kSchema[] = {
    {"NAME", XB_CHAR_FLD, 20, 0},
    {"AMOUNT", XB_NUMERIC_FLD, 10, 2},
    {"BORN", XB_DATE_FLD, 8, 0},
    {"ACTIVE", XB_LOGICAL_FLD, 1, 0},
    {"", 0, 0, 0},
};

constexpr xbShort kName = 0, kAmount = 1, kBorn = 2, kActive = 3;

// Every field of the current record as text; false when NAME is not name.
bool read_fields(xbDbf& d, const char* name, char* name_out) {
    // Wide enough for the longest field, the 20 characters of NAME, and its terminator. A negative
    // result from GetField is an error.
    char text[64];
    if (d.GetField(kName, name_out) < 0) return false;
    for (xbShort k = kAmount; k <= kActive; ++k)
        if (d.GetField(k, text) < 0) return false;
    return !name || same_name(name_out, name);
}

// Creates the table, with its index when indexed is set, and fills it record by record. XB_OVERLAY
// replaces files left by an earlier run.
bool append(const Ctx& c, const std::string& table, bool indexed) {
    xbXBase x;
    // The table object is built on x and the index object on the table, so they are declared in
    // this order and destroyed in reverse.
    xbDbf d(&x);
    xbNdx ix(&d);
    d.SetVersion(3);
    // Turns off the library's automatic locking, so that the workloads do not include lock calls
    // around their operations.
    d.AutoLockOff();
    xbShort rc = d.CreateDatabase((table + ".DBF").c_str(), kSchema, XB_OVERLAY);
    if (rc != XB_NO_ERROR) return fail("CreateDatabase: %d", rc);
    if (indexed) {
        // Created before the first append, so that AppendRecord also adds each new key to the
        // index.
        rc = ix.CreateIndex((c.dir + "NAME.NDX").c_str(), "NAME", XB_NOT_UNIQUE, XB_OVERLAY);
        if (rc != XB_NO_ERROR) return fail("CreateIndex: %d", rc);
    }
    for (int32_t i = 0; i < c.n; ++i) {
        const Rec& r = c.data->recs[static_cast<size_t>(i)];
        // Clears the record buffer, so that nothing of the previous record remains in the fields
        // about to be set.
        d.BlankRecord();
        d.PutField(kName, r.name);
        d.PutDoubleField(kAmount, r.amount);
        d.PutField(kBorn, r.born);
        d.PutField(kActive, r.active);
        rc = d.AppendRecord();
        if (rc != XB_NO_ERROR) {
            d.CloseDatabase();
            return fail("AppendRecord %d: %d", i + 1, rc);
        }
    }
    d.CloseDatabase();
    return true;
}

bool w1(const Ctx& c) { return append(c, c.a(), false); }
bool w3(const Ctx& c) { return append(c, c.b(), true); }

bool w2(const Ctx& c) {
    xbXBase x;
    xbDbf d(&x);
    d.AutoLockOff();
    xbShort rc = d.OpenDatabase((c.a() + ".DBF").c_str());
    if (rc != XB_NO_ERROR) return fail("OpenDatabase: %d", rc);
    char name[64];
    // The count is checked first, since the loop reads just c.n records and would miss surplus
    // ones.
    bool ok = d.NoOfRecords() == c.n;
    for (int32_t i = 1; ok && i <= c.n; ++i)
        ok = d.GetRecord(static_cast<xbULong>(i)) == XB_NO_ERROR &&
             read_fields(d, c.data->recs[static_cast<size_t>(i - 1)].name, name);
    d.CloseDatabase();
    return ok ? true : fail("reading by number");
}

// Opens the table and index made by w3 into objects owned by the caller, which must outlive this
// call. The table comes first because the index is opened on it and its key refers to a field of
// the table.
bool open_indexed(const Ctx& c, xbDbf& d, xbNdx& ix) {
    d.AutoLockOff();
    xbShort rc = d.OpenDatabase((c.b() + ".DBF").c_str());
    if (rc != XB_NO_ERROR) return fail("OpenDatabase: %d", rc);
    rc = ix.OpenIndex((c.dir + "NAME.NDX").c_str());
    return rc == XB_NO_ERROR ? true : fail("OpenIndex: %d", rc);
}

bool w4(const Ctx& c) {
    xbXBase x;
    xbDbf d(&x);
    xbNdx ix(&d);
    if (!open_indexed(c, d, ix)) return false;
    char key[kNameWidth + 1];
    char name[64];
    for (int32_t rec_no : c.data->lookups) {
        const char* want = c.data->recs[static_cast<size_t>(rec_no - 1)].name;
        // Keys in the index have the full width of the field, so the name is padded with spaces on
        // the right: a name of 5 letters is followed by 15 spaces.
        std::snprintf(key, sizeof key, "%-20s", want);
        xbShort rc = ix.FindKey(key);
        // FindKey also makes the matching record current, which is why the fields can be read
        // without a GetRecord in between.
        if (rc != XB_FOUND || !read_fields(d, want, name)) {
            d.CloseDatabase();
            return fail("FindKey %s: %d", want, rc);
        }
    }
    d.CloseDatabase();
    return true;
}

bool w5(const Ctx& c) {
    xbXBase x;
    xbDbf d(&x);
    xbNdx ix(&d);
    if (!open_indexed(c, d, ix)) return false;
    char name[64], prior[64] = "";
    int32_t rows = 0;
    xbShort rc = ix.GetFirstKey();
    for (; rc == XB_NO_ERROR; rc = ix.GetNextKey(), ++rows) {
        // Leaving here keeps rc at XB_NO_ERROR, so a failed read or a name out of order does not
        // pass the XB_EOF test after the loop.
        if (!read_fields(d, nullptr, name) || std::strcmp(prior, name) > 0) break;
        std::strcpy(prior, name);
    }
    d.CloseDatabase();
    if (rc != XB_EOF || rows != c.n) return fail("walked %d records of %d, ending with %d", rows, c.n, rc);
    return true;
}

// Indexes the table of w1 after the fact. It writes the same NAME.NDX that w3 creates, so w4 and
// w5 have to run before it.
bool w6(const Ctx& c) {
    xbXBase x;
    xbDbf d(&x);
    xbNdx ix(&d);
    d.AutoLockOff();
    xbShort rc = d.OpenDatabase((c.a() + ".DBF").c_str());
    if (rc != XB_NO_ERROR) return fail("OpenDatabase: %d", rc);
    rc = ix.CreateIndex((c.dir + "NAME.NDX").c_str(), "NAME", XB_NOT_UNIQUE, XB_OVERLAY);
    // CreateIndex leaves an index without the existing records; ReIndex reads the table and enters
    // their keys.
    if (rc == XB_NO_ERROR) rc = ix.ReIndex();
    d.CloseDatabase();
    return rc == XB_NO_ERROR ? true : fail("CreateIndex/ReIndex: %d", rc);
}

const Side kXbase64 = {"xbase64", {w1, w2, w3, w4, w5, w6}};

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
    int32_t n = 0, lookups = 100000;
    std::string dir;
    // One bit per workload, all set by default: for six workloads, (1 << 6) - 1 = 63 sets bits 0
    // to 5.
    uint32_t chosen = (1u << bench::kWorkloads) - 1;
    bool callgrind = false, dry = false, keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option given last without its value gets an empty string. For --n, atoi turns that
        // into 0, which the check after the loop rejects.
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--n") n = std::atoi(v), ++i;
        else if (a == "--lookups") lookups = std::atoi(v), ++i;
        else if (a == "--dir") dir = v, ++i;
        else if (a == "--workloads") chosen = bench::parse_workloads(v), ++i;
        else if (a == "--callgrind") callgrind = true;
        else if (a == "--dry") dry = true;
        else if (a == "--keep") keep = true;
        else {
            std::fprintf(stderr, "usage: %s --n N --lookups L --dir DIR [--workloads W1,W2] [--callgrind] [--dry] [--keep]\n", argv[0]);
            return 2;
        }
    }
    if (n <= 0 || dir.empty()) {
        std::fprintf(stderr, "%s: --n and --dir are needed\n", argv[0]);
        return 2;
    }
    // File names are formed by plain concatenation, as in c.dir + "NAME.NDX", so the directory
    // must end in a slash.
    if (dir.back() != '/') dir += '/';
    bench::Data data = bench::make_data(n, lookups);
    // ctx keeps a pointer to data, which therefore has to live until run_side returns.
    bench::Ctx ctx{&data, dir, n, lookups};
    bench::run_side(bench::kXbase64, ctx, chosen, callgrind, dry, stdout);
    if (!keep) bench::remove_tree_files(dir);
    return 0;
}
