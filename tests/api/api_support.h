// Small helpers of the flat-function tests: a table made from field and
// index lists, records filled by field name, walks through an index, and a
// host that counts what is open and allocated.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "tabulo/tabulo.h"
#include "tempdir.h"

namespace tabulo::test {

// A null-ended list of texts for DBCREAT and DBSOPEN.
class TextList {
public:
    TextList(std::initializer_list<const char*> texts) : items_(texts) { items_.push_back(nullptr); }
    // An index list for DBSOPEN, which reads only the tags: whole entries of
    // (tag, null, null).
    static TextList tags(std::initializer_list<const char*> tags) {
        TextList list{};
        list.items_.clear();
        for (const char* t : tags) list.items_.insert(list.items_.end(), {t, nullptr, nullptr});
        list.items_.push_back(nullptr);
        return list;
    }
    const char* const* get() const { return items_.data(); }
    operator const char* const*() const { return items_.data(); }

private:
    std::vector<const char*> items_;
};

// A record buffer of the handle's record length, blank (a live empty record).
inline std::string blank_record(dBASE3* db) { return std::string(static_cast<size_t>(DBRECLEN(db)), ' '); }

// Fills fields of a blank record by name; every setting must succeed.
inline std::string make_record(dBASE3* db, std::initializer_list<std::pair<const char*, const char*>> values) {
    std::string rec = blank_record(db);
    for (const auto& [name, value] : values) EXPECT_EQ(DBSETDATA(db, rec.data(), name, value), 0) << name;
    return rec;
}

inline std::string field(dBASE3* db, const std::string& rec, const char* name) {
    char data[4097] = {};
    EXPECT_EQ(DBGETDATA(db, rec.data(), name, data), 0) << name;
    return data;
}

// The record numbers met walking an index from its first entry forwards
// (deleted records passed over), and the code that ended the walk.
struct Walk {
    std::vector<int32_t> recs;
    int16_t end = 0;
};

inline Walk walk_forward(dBASE3* db, const char* tag) {
    Walk w;
    std::string rec = blank_record(db);
    int16_t rc = DBREADFIRST(db, tag, rec.data());
    while (rc == 0) {
        w.recs.push_back(db->rec_no);
        rc = DBREADNEXT(db, rec.data());
    }
    w.end = rc;
    return w;
}

// Backwards from the last entry; a deleted last record is skipped here.
inline Walk walk_backward(dBASE3* db, const char* tag) {
    Walk w;
    std::string rec = blank_record(db);
    int16_t rc = DBREADLAST(db, tag, rec.data());
    while (rc == 0 || rc == DB_ERR_DELETED) {
        if (rc == 0) w.recs.push_back(db->rec_no);
        rc = DBREADPRIOR(db, rec.data());
    }
    w.end = rc;
    return w;
}

inline int32_t record_count(dBASE3* db) { return db->dbf->h.number_of_record; }

// Forwards to the POSIX host, keeping count of open files and live blocks.
struct CountingHost {
    static inline int files = 0;
    static inline int blocks = 0;

    static int16_t open(const char* p, int16_t m) { return note(host::posix().open(p, m)); }
    static int16_t creat(const char* p, int16_t perm) { return note(host::posix().creat(p, perm)); }
    static int16_t close(int16_t h) {
        --files;
        return host::posix().close(h);
    }
    static void* alloc_zero(size_t n) { return held(host::posix().alloc_zero(n)); }
    static void* alloc(size_t n) { return held(host::posix().alloc(n)); }
    static void release(void* p) {
        if (p) --blocks;
        host::posix().release(p);
    }
    static int16_t note(int16_t h) {
        if (h >= 0) ++files;
        return h;
    }
    static void* held(void* p) {
        if (p) ++blocks;
        return p;
    }

    static host::Ops table() {
        host::Ops t = host::posix();
        t.open = open;
        t.creat = creat;
        t.close = close;
        t.alloc_zero = alloc_zero;
        t.alloc = alloc;
        t.release = release;
        return t;
    }

    // Installed for the life of the scope, counts starting at zero.
    class Scope {
    public:
        Scope() : table_(table()) {
            files = blocks = 0;
            previous_ = host::install(&table_);
        }
        ~Scope() { host::install(previous_); }

    private:
        host::Ops table_;
        const host::Ops* previous_;
    };
};

}  // namespace tabulo::test
