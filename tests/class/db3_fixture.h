// Small tables for the DB3 tests: a people table (NAME C10, CITY C5: a
// 97-byte header and 16-byte records) with a name index and a unique city
// index, and helpers that fill it and read an index back in order.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tabulo/db3.h"
#include "tempdir.h"

namespace tabulo::test {

inline const char* const kPeopleFields[] = {"NAME", "C10", "CITY", "C5", nullptr};
// NAME: a character index; CITY: a unique character index.
inline const char* const kPeopleIndexes[] = {"NAME", "NAME", "C10", "CITY", "CITY", "C5U", nullptr};
inline const char* const kNoIndexes[] = {nullptr};

class Db3Test : public TempDirTest {
protected:
    std::string table() const { return path("people"); }
    std::string file(const char* name) const { return path(name); }

    // A new people table with both indexes holding these (name, city) rows.
    void make_people(const std::vector<std::pair<std::string, std::string>>& rows) {
        DB3 db;
        ASSERT_EQ(db.Creat(table().c_str(), kPeopleFields, kPeopleIndexes), 0);
        for (const auto& [name, city] : rows) {
            ASSERT_EQ(db.SetData("NAME", name.c_str()), 0);
            ASSERT_EQ(db.SetData("CITY", city.c_str()), 0);
            ASSERT_EQ(db.Write(), 0) << name;
        }
    }

    // The trimmed text of a field of the object's buffer.
    static std::string field(DB3& db, const char* name) {
        char text[4097] = {};
        if (db.GetData(name, text) != 0) return "<error>";
        std::string s = text;
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }

    // The values of `name` of every live record reached through the index
    // tag, forwards (ReadFirst, ReadNext) or backwards (ReadLast, ReadPrior
    // while the last record is live).
    static std::vector<std::string> walk(DB3& db, const char* tag, const char* name, bool forward = true) {
        std::vector<std::string> out;
        int16_t rc = forward ? db.ReadFirst(tag) : db.ReadLast(tag);
        while (rc == 0 || rc == DB_ERR_DELETED) {
            if (rc == 0) out.push_back(field(db, name));
            rc = forward ? db.ReadNext() : db.ReadPrior();
        }
        // The end of a tree of several levels may also be reported as -27.
        if (forward) EXPECT_TRUE(rc == DB_ERR_EOF || rc == DB_ERR_VALUE) << tag << " " << rc;
        else EXPECT_EQ(rc, DB_ERR_BOF) << tag;
        return out;
    }
};

}  // namespace tabulo::test
