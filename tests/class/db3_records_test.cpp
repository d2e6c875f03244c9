// DB3 records: reading through an index into the object's buffer, and
// writing it back with every index kept in step, refusals and undo included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db3_fixture.h"
#include "host/fault_host.h"
#include "table/dbf.h"
#include "tabulo/db3.h"

namespace tabulo::test {
namespace {

using Names = std::vector<std::string>;

class DB3Records : public Db3Test {
protected:
    void SetUp() override {
        make_people({{"SMITH", "ROME"}, {"JONES", "OSLO"}, {"BROWN", "LIMA"}, {"SMYTHE", "BERN"}});
    }
    // Positions db on the record of this name (exact match required).
    static void find(DB3& db, const char* name) {
        std::string key = name;
        ASSERT_EQ(db.ReadIndex("NAME", key.data()), 0) << name;
    }
    static int32_t count(DB3& db) { return db.dbf->h.number_of_record; }
    // NAME of every record by number, deleted ones marked with '*'.
    static Names stored_names(DB3& db) {
        Names out;
        for (int32_t n = 1; n <= count(db); ++n) {
            int16_t rc = _dbf_get(db.dbf, n, db.record);
            EXPECT_TRUE(rc == 0 || rc == DB_ERR_DELETED) << n;
            out.push_back((rc ? "*" : "") + field(db, "NAME"));
        }
        return out;
    }
};

TEST_F(DB3Records, TagLookup) {
    DB3 db(table().c_str(), kPeopleIndexes, DB_READWRITE);
    EXPECT_EQ(db.ReadNext(), DB_ERR_NODESC);  // no index chosen yet
    EXPECT_EQ(db.ReadPrior(), DB_ERR_NODESC);
    ASSERT_EQ(db.ReadFirst("NAME"), 0);
    EXPECT_EQ(field(db, "NAME"), "BROWN");
    // Unknown tags, also one differing in case only: nothing changes.
    for (const char* tag : {"ZIP", "name", "NAM", ""}) {
        EXPECT_EQ(db.ReadFirst(tag), DB_ERR_VALUE) << tag;
        EXPECT_EQ(db.ReadLast(tag), DB_ERR_VALUE) << tag;
        char key[] = "X";
        EXPECT_EQ(db.ReadIndex(tag, key), DB_ERR_VALUE) << tag;
        EXPECT_EQ(db.np, 0);
        EXPECT_EQ(field(db, "NAME"), "BROWN");
    }
    EXPECT_EQ(db.ReadNext(), 0);  // still through NAME
    EXPECT_EQ(field(db, "NAME"), "JONES");
    EXPECT_EQ(db.rec_no, 2);
}

TEST_F(DB3Records, WalksBothWaysInKeyOrder) {
    DB3 db(table().c_str(), kPeopleIndexes, DB_READ);
    EXPECT_EQ(walk(db, "NAME", "NAME"), (Names{"BROWN", "JONES", "SMITH", "SMYTHE"}));
    EXPECT_EQ(walk(db, "NAME", "NAME", false), (Names{"SMYTHE", "SMITH", "JONES", "BROWN"}));
    EXPECT_EQ(walk(db, "CITY", "CITY"), (Names{"BERN", "LIMA", "OSLO", "ROME"}));
    EXPECT_EQ(db.ReadNext(), DB_ERR_EOF);
    EXPECT_EQ(db.rec_no, 1);  // the last record found: ROME
}

TEST_F(DB3Records, DeletedRecordsOnTheWay) {
    DB3 db(table().c_str(), kPeopleIndexes, DB_READWRITE);
    find(db, "BROWN");
    ASSERT_EQ(db.Delete(), 0);
    find(db, "JONES");
    ASSERT_EQ(db.Delete(), 0);
    find(db, "SMYTHE");
    ASSERT_EQ(db.Delete(), 0);
    // ReadFirst passes over deleted records ...
    EXPECT_EQ(db.ReadFirst("NAME"), 0);
    EXPECT_EQ(field(db, "NAME"), "SMITH");
    // ... ReadLast does not, and ReadPrior then reaches the last live one.
    EXPECT_EQ(db.ReadLast("NAME"), DB_ERR_DELETED);
    EXPECT_EQ(field(db, "NAME"), "SMYTHE");
    EXPECT_EQ(db.record[0], '*');
    EXPECT_EQ(db.ReadPrior(), 0);
    EXPECT_EQ(field(db, "NAME"), "SMITH");
    EXPECT_EQ(db.ReadPrior(), DB_ERR_BOF);
    EXPECT_EQ(db.rec_no, 3);  // BROWN, the last entry stepped on
    char jones[] = "JONES";
    EXPECT_EQ(db.ReadIndex("NAME", jones), DB_ERR_DELETED);
    EXPECT_EQ(field(db, "NAME"), "JONES");
}

TEST_F(DB3Records, ReadIndexOnCharacterKeys) {
    DB3 db(table().c_str(), kPeopleIndexes, DB_READ);
    const std::string long_text = "SMYTHE    " + std::string(290, 'Q');
    struct Case {
        std::string key;
        int16_t rc;
        const char* name;  // the record read; null for none
    } cases[] = {
        {"SMITH", 0, "SMITH"},
        {"SMI", DB_ERR_NOMATCH, "SMITH"},   // filled with blanks: the next greater key
        {"SMJ", DB_ERR_NOMATCH, "SMYTHE"},
        {"A", DB_ERR_NOMATCH, "BROWN"},
        {"SMITHSONIAN", DB_ERR_NOMATCH, "SMYTHE"},  // cut to SMITHSONIA
        {long_text, 0, "SMYTHE"},                   // cut to the key length
        {"ZZ", DB_ERR_EOF, nullptr},
    };
    for (auto& c : cases) {
        ASSERT_EQ(db.ReadFirst("CITY"), 0);  // BERN: SMYTHE
        ASSERT_EQ(db.ReadNext(), 0);         // LIMA: BROWN
        std::string key = c.key;
        EXPECT_EQ(db.ReadIndex("NAME", key.data()), c.rc) << c.key;
        EXPECT_EQ(key, c.key);  // a character key text is left as it was
        EXPECT_EQ(field(db, "NAME"), c.name ? c.name : "BROWN") << c.key;
    }
}

TEST_F(DB3Records, ReadIndexOnNumericAndDateKeys) {
    const char* const fields[] = {"ID", "N6", "BORN", "D", nullptr};
    const char* const indexes[] = {"ID", "ID", "N", "BORN", "BORN", "D", nullptr};
    DB3 db(path("dates").c_str(), fields, indexes, DB_READWRITE);
    ASSERT_EQ(!db, 0);
    const std::pair<int, const char*> rows[] = {{5, "19930517"}, {12, "20010203"}, {7, "19700101"}};
    for (const auto& [id, born] : rows) {
        ASSERT_EQ(db.SetData("ID", id), 0);
        ASSERT_EQ(db.SetData("BORN", born), 0);
        ASSERT_EQ(db.Write(), 0);
    }
    struct Case {
        const char* tag;
        const char* text;
        const char* after;  // the caller's text afterwards
        int16_t rc;
        int32_t rec_no;
    } cases[] = {
        {"BORN", "1993/05/17", "19930517", 0, 1},
        {"BORN", "2001-02-03", "20010203", 0, 2},
        {"BORN", "19700101", "19700101", 0, 3},
        {"ID", "-5", "-5", DB_ERR_NOMATCH, 1},  // a negative key: the next greater value is 5
        {"ID", "12", "12", 0, 2},
        {"ID", "7.0", "7.0", 0, 3},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(db.ReadIndex(c.tag, text.data()), c.rc) << c.text;
        EXPECT_STREQ(text.c_str(), c.after);
        EXPECT_EQ(db.rec_no, c.rec_no) << c.text;
    }
}

TEST_F(DB3Records, WriteRefusedByAUniqueIndex) {
    DB3 db(table().c_str(), kPeopleIndexes, DB_READWRITE);
    find(db, "BROWN");  // record 3
    ASSERT_EQ(db.SetData("NAME", "ADAMS"), 0);
    ASSERT_EQ(db.SetData("CITY", "OSLO"), 0);  // JONES's city, record 2
    db.record[0] = '*';
    EXPECT_EQ(db.Write(), DB_ERR_DUPLICATE);
    EXPECT_EQ(db.record[0], ' ');
    EXPECT_EQ(count(db), 4);
    EXPECT_EQ(db.rec_no, 2);  // the record holding the key
    // The name index took ADAMS and gave it back.
    EXPECT_EQ(walk(db, "NAME", "NAME"), (Names{"BROWN", "JONES", "SMITH", "SMYTHE"}));
    // Modify now stores the buffer over the holder.
    find(db, "BROWN");
    ASSERT_EQ(db.SetData("NAME", "ADAMS"), 0);
    ASSERT_EQ(db.SetData("CITY", "OSLO"), 0);
    ASSERT_EQ(db.Write(), DB_ERR_DUPLICATE);
    ASSERT_EQ(db.Modify(), 0);
    EXPECT_EQ(walk(db, "NAME", "NAME"), (Names{"ADAMS", "BROWN", "SMITH", "SMYTHE"}));
    EXPECT_EQ(walk(db, "CITY", "NAME"), (Names{"SMYTHE", "BROWN", "ADAMS", "SMITH"}));
    // The refused record's number is taken by the next write.
    ASSERT_EQ(db.SetData("CITY", "PISA"), 0);
    ASSERT_EQ(db.Write(), 0);
    EXPECT_EQ(count(db), 5);
}

TEST_F(DB3Records, WriteRefusedAtTheThirdIndex) {
    const char* const three[] = {"NAME", "NAME", "C10", "NAMECITY", "NAME+CITY", "C15",
                                 "CITY", "CITY", "C5U", nullptr};
    DB3 db(table().c_str(), kNoIndexes, DB_READWRITE);
    ASSERT_EQ(db.CreatNdx(table().c_str(), three), 0);
    ASSERT_EQ(db.Open(table().c_str(), three, DB_READWRITE), 0);
    ASSERT_EQ(db.SetData("NAME", "ADAMS"), 0);
    ASSERT_EQ(db.SetData("CITY", "ROME"), 0);
    EXPECT_EQ(db.Write(), DB_ERR_DUPLICATE);
    EXPECT_EQ(count(db), 4);
    EXPECT_EQ(walk(db, "NAME", "NAME"), (Names{"BROWN", "JONES", "SMITH", "SMYTHE"}));
    EXPECT_EQ(walk(db, "NAMECITY", "NAME"), (Names{"BROWN", "JONES", "SMITH", "SMYTHE"}));
    db.Close();
    ASSERT_EQ(db.Open(table().c_str(), three, DB_READWRITE), 0);
    EXPECT_EQ(count(db), 4);
}

TEST_F(DB3Records, WriteThenRewriteStoresOverTheRecordReadBefore) {
    DB3 db(table().c_str(), kPeopleIndexes, DB_READWRITE);
    find(db, "JONES");
    ASSERT_EQ(db.SetData("NAME", "KING"), 0);
    ASSERT_EQ(db.SetData("CITY", "PISA"), 0);
    ASSERT_EQ(db.Write(), 0);  // record 5
    EXPECT_EQ(db.rec_no, 2);
    ASSERT_EQ(db.Rewrite(), 0);
    db.Close();
    ASSERT_EQ(db.Open(table().c_str(), kNoIndexes, DB_READ), 0);
    // Both records now hold KING; the indexes were not told about record 2.
    EXPECT_EQ(stored_names(db), (Names{"SMITH", "KING", "BROWN", "SMYTHE", "KING"}));
}

TEST_F(DB3Records, ModifyMovesOnlyTheKeysThatChange) {
    DB3 db(table().c_str(), kPeopleIndexes, DB_READWRITE);
    // Three records of one name: equal keys keep the order they have, and
    // a key taken out and put back would change it.
    for (const char* city : {"PISA", "NICE", "BARI"}) {
        ASSERT_EQ(db.SetData("NAME", "LEE"), 0);
        ASSERT_EQ(db.SetData("CITY", city), 0);
        ASSERT_EQ(db.Write(), 0);
    }
    const Names before = walk(db, "NAME", "CITY");
    std::string key = "LEE";
    Names by_name = before;
    for (const char* new_city : {"AGEN", "ZUG"}) {
        // The last of the three: one taken out and put back would come first.
        ASSERT_EQ(db.ReadIndex("NAME", key.data()), 0);
        ASSERT_EQ(db.ReadNext(), 0);
        ASSERT_EQ(db.ReadNext(), 0);
        ASSERT_EQ(field(db, "NAME"), "LEE");
        const std::string old_city = field(db, "CITY");
        ASSERT_EQ(db.SetData("CITY", new_city), 0);
        ASSERT_EQ(db.Modify(), 0) << new_city;
        std::replace(by_name.begin(), by_name.end(), old_city, std::string(new_city));
        EXPECT_EQ(walk(db, "NAME", "CITY"), by_name) << new_city;
        Names by_city = by_name;
        std::sort(by_city.begin(), by_city.end());
        EXPECT_EQ(walk(db, "CITY", "CITY"), by_city) << new_city;
    }
}

TEST_F(DB3Records, ModifyRefusedByAUniqueIndexChangesNothing) {
    // Alone with its files, and sharing them: a shared object's step wrote
    // the record and put it back, which its change counter (bytes 20-23)
    // tells other handles.
    for (int16_t mode : {int16_t{DB_READWRITE | DB_DENY_WRITE}, int16_t{DB_READWRITE}}) {
        SCOPED_TRACE(mode);
        make_people({{"SMITH", "ROME"}, {"JONES", "OSLO"}, {"BROWN", "LIMA"}, {"SMYTHE", "BERN"}});
        DB3 db(table().c_str(), kPeopleIndexes, mode);
        std::vector<uint8_t> file_before = read_file(path("people.DBF"));
        file_before[30] = 0x01;  // but for the mark of a table changed and not yet closed
        find(db, "SMITH");
        ASSERT_EQ(db.SetData("NAME", "ADAMS"), 0);
        ASSERT_EQ(db.SetData("CITY", "LIMA"), 0);  // BROWN's
        EXPECT_EQ(db.Modify(), DB_ERR_DUPLICATE);
        EXPECT_EQ(walk(db, "NAME", "NAME"), (Names{"BROWN", "JONES", "SMITH", "SMYTHE"}));
        EXPECT_EQ(walk(db, "CITY", "NAME"), (Names{"SMYTHE", "BROWN", "JONES", "SMITH"}));
        EXPECT_EQ(stored_names(db), (Names{"SMITH", "JONES", "BROWN", "SMYTHE"}));
        std::vector<uint8_t> file_now = read_file(path("people.DBF"));
        if (mode == DB_READWRITE) {
            ASSERT_GT(file_now.size(), 23u);
            EXPECT_NE(std::memcmp(&file_now[20], &file_before[20], 4), 0) << "the counter moved";
            std::copy(file_before.begin() + 20, file_before.begin() + 24, file_now.begin() + 20);
        }
        EXPECT_EQ(file_now, file_before);
    }
}

// Modify when a split's write fails (a full disk), with NAME's leaves
// A000-A012, A013-A025 and A026-A050 (full). Moving names into the middle
// leaf until it must split: refused with -24, NAME keeping the old key. Moving
// A025 (its leaf's highest key, so its parent's key drops) into the first
// leaf, then a CITY taken: the undo must put A025 back into the full leaf,
// cannot, and says so (-90).
TEST_F(DB3Records, ModifyWhoseSplitCannotBeWritten) {
    using host::FaultHost;
    struct Case {
        const char* what;
        bool clash;  // the new CITY is taken
        int16_t want;
    };
    for (const Case& c : {Case{"the new key's split", false, DB_ERR_IO}, Case{"the undo's split", true, DB_ERR_UNDO}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::string>> rows;
        char name[8], city[8];
        for (int i = 0; i <= 50; ++i) {
            std::snprintf(name, sizeof name, "A%03d", i);
            std::snprintf(city, sizeof city, "C%03d", i);
            rows.emplace_back(name, city);
        }
        make_people(rows);
        // Alone with its files, so that the writes counted are the engine's
        // own, without those that end each step of a shared object.
        DB3 db(table().c_str(), kPeopleIndexes, DB_READWRITE | DB_DENY_WRITE);
        // The table's mark goes out with the session's first record write,
        // each index's with its first change (here a key moved and back).
        find(db, "A000");
        ASSERT_EQ(db.Rewrite(), 0);
        find(db, "A050");
        for (auto [field, value] : {std::pair{"CITY", "C999"}, {"CITY", "C050"}, {"NAME", "A050Z"}, {"NAME", "A050"}}) {
            ASSERT_EQ(db.SetData(field, value), 0);
            ASSERT_EQ(db.Modify(), 0) << field << " " << value;
        }
        bool injected = false;
        for (int i = c.clash ? 25 : 0; i <= 50 && !injected; ++i) {
            std::snprintf(name, sizeof name, "A%03d", i);
            find(db, name);
            std::snprintf(name, sizeof name, c.clash ? "A001X" : "A020%c", 'a' + i % 26);
            ASSERT_EQ(db.SetData("NAME", name), 0);
            if (c.clash) {
                ASSERT_EQ(db.SetData("CITY", "C000"), 0);
            }
            FaultHost::Scope faults;
            // Write 1 is the record; write 2 can only be a split's new block.
            FaultHost::plan(host::FaultPlan{host::bit(host::Call::write), 2});
            int16_t rc = db.Modify();
            injected = FaultHost::injected();
            EXPECT_EQ(rc, injected ? c.want : 0) << name;
        }
        ASSERT_TRUE(injected);
        if (!c.clash) {
            EXPECT_EQ(walk(db, "NAME", "NAME").size(), 51u);
        }
    }
}

TEST_F(DB3Records, ModifyOnANumericKeyComparesEveryByte) {
    // The doubles 1 and 2 differ only in bytes after a zero byte.
    const char* const fields[] = {"QTY", "N5", nullptr};
    const char* const indexes[] = {"QTY", "QTY", "N", nullptr};
    DB3 db(path("stock").c_str(), fields, indexes, DB_READWRITE);
    for (int qty : {1, 3}) {
        ASSERT_EQ(db.SetData("QTY", qty), 0);
        ASSERT_EQ(db.Write(), 0);
    }
    std::string one = "1";
    ASSERT_EQ(db.ReadIndex("QTY", one.data()), 0);
    ASSERT_EQ(db.SetData("QTY", 2), 0);
    ASSERT_EQ(db.Modify(), 0);
    std::string two = "2";
    EXPECT_EQ(db.ReadIndex("QTY", two.data()), 0);
    EXPECT_EQ(db.rec_no, 1);
    // Keys compare by value: no 1 any more, the next greater value is 2.
    EXPECT_EQ(db.ReadIndex("QTY", one.data()), DB_ERR_NOMATCH);
    EXPECT_EQ(db.rec_no, 1);
}

TEST_F(DB3Records, ModifyOfAMissingOrDeletedRecord) {
    DB3 db(table().c_str(), kPeopleIndexes, DB_READWRITE);
    EXPECT_EQ(db.Modify(), DB_ERR_BOF);  // no record reached yet
    find(db, "JONES");
    ASSERT_EQ(db.Delete(), 0);
    ASSERT_EQ(db.SetData("CITY", "PISA"), 0);
    EXPECT_EQ(db.Modify(), DB_ERR_DELETED);
    EXPECT_EQ(stored_names(db), (Names{"SMITH", "*JONES", "BROWN", "SMYTHE"}));
}

TEST_F(DB3Records, DeleteAndErase) {
    DB3 db(table().c_str(), kPeopleIndexes, DB_READWRITE);
    find(db, "JONES");
    ASSERT_EQ(db.SetData("NAME", "CHANGED"), 0);
    EXPECT_EQ(db.Delete(), 0);
    EXPECT_EQ(field(db, "NAME"), "JONES");  // the change was discarded
    EXPECT_EQ(db.record[0], '*');
    EXPECT_EQ(db.Delete(), DB_ERR_DELETED);
    EXPECT_EQ(db.Erase(), DB_ERR_DELETED);
    find(db, "BROWN");
    EXPECT_EQ(db.Erase(), 0);
    EXPECT_EQ(db.Erase(), DB_ERR_DELETED);
    EXPECT_EQ(stored_names(db), (Names{"SMITH", "*JONES", "*BROWN", "SMYTHE"}));
    // Deleted: still reached and passed over; erased: never reached.
    std::string jones = "JONES", brown = "BROWN";
    EXPECT_EQ(db.ReadIndex("NAME", jones.data()), DB_ERR_DELETED);
    // BROWN's key is gone: the search arrives at JONES, which is deleted.
    EXPECT_EQ(db.ReadIndex("NAME", brown.data()), DB_ERR_DELETED);
    EXPECT_EQ(field(db, "NAME"), "JONES");
    EXPECT_EQ(walk(db, "NAME", "NAME"), (Names{"SMITH", "SMYTHE"}));
    // Rewrite revives the erased record without index entries.
    ASSERT_EQ(_dbf_get(db.dbf, 3, db.record), DB_ERR_DELETED);
    db.rec_no = 3;
    db.record[0] = ' ';
    ASSERT_EQ(db.Rewrite(), 0);
    EXPECT_EQ(stored_names(db), (Names{"SMITH", "*JONES", "BROWN", "SMYTHE"}));
    EXPECT_EQ(walk(db, "CITY", "NAME"), (Names{"SMYTHE", "SMITH"}));
}

// An index whose expression the table cannot evaluate (another program's
// function) refuses an erase before the other index loses its entry, and a
// modify with the record and the other index as they were.
TEST_F(DB3Records, ChangesRefusedForAnUnwritableIndexKeepTheOthersEntries) {
    {
        FILE* f = std::fopen(file("CITY.NDX").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fseek(f, 24, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite("UPCAS(CITY)", 1, 12, f), 12u);
        std::fclose(f);
    }
    DB3 db(table().c_str(), kPeopleIndexes, DB_READWRITE);
    ASSERT_EQ(!db, 0);
    find(db, "BROWN");
    EXPECT_EQ(db.Erase(), DB_ERR_DEFINITION);
    find(db, "BROWN");
    ASSERT_EQ(db.SetData("NAME", "ZED"), 0);
    EXPECT_EQ(db.Modify(), DB_ERR_DEFINITION);
    EXPECT_EQ(stored_names(db), (Names{"SMITH", "JONES", "BROWN", "SMYTHE"}));
    EXPECT_EQ(walk(db, "NAME", "NAME"), (Names{"BROWN", "JONES", "SMITH", "SMYTHE"}));
}

TEST_F(DB3Records, ReadOnlyTableRefusesDeletion) {
    DB3 db(table().c_str(), kPeopleIndexes, DB_READ);
    find(db, "SMITH");
    EXPECT_EQ(db.Delete(), DB_ERR_READONLY);
    EXPECT_EQ(db.Erase(), DB_ERR_READONLY);
    // Erase took the keys out (in the cache of the indexes, which are read
    // only as well) before the table refused the mark.
    EXPECT_EQ(walk(db, "NAME", "NAME"), (Names{"BROWN", "JONES", "SMYTHE"}));
    EXPECT_EQ(stored_names(db), (Names{"SMITH", "JONES", "BROWN", "SMYTHE"}));
}

TEST_F(DB3Records, SetRecordAndRecordLength) {
    DB3 db(table().c_str(), kPeopleIndexes, DB_READWRITE);
    EXPECT_EQ(db.RecordLength(), 16);
    ASSERT_EQ(db.ReadFirst("NAME"), 0);
    db.record[0] = '*';
    db.record[16] = '#';
    const char fields[] = "ADAMS     PISA !!!!";  // 15 field bytes, then more
    db.SetRecord(fields);
    EXPECT_EQ(std::string(db.record, 16), " ADAMS     PISA ");
    EXPECT_EQ(db.record[16], '#');
    ASSERT_EQ(db.Write(), 0);
    EXPECT_EQ(walk(db, "CITY", "NAME"), (Names{"SMYTHE", "BROWN", "JONES", "ADAMS", "SMITH"}));
}

}  // namespace
}  // namespace tabulo::test
