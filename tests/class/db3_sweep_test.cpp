// The writing methods of DB3 with every host call failed in turn: only the
// codes they may give, the table as before when Write or Modify fails short
// of -90, and index trees that stay sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "db3_fixture.h"
#include "host/fault_host.h"
#include "index/ndx.h"
#include "table/dbf.h"
#include "tabulo/db3.h"

namespace tabulo::test {
namespace {

using host::Call;
using host::FaultHost;

// A character key, a unique compound key and a numeric key.
const char* const kFields[] = {"NAME", "C10", "CITY", "C5", "QTY", "N4", nullptr};
// Index name, key expression and key type, in threes. PLACE is 15 wide because CITY gives 5 and
// NAME 10; its U makes it the index that refuses a second LEE in ROME.
const char* const kIndexes[] = {"NAME", "NAME", "C10", "PLACE", "CITY+NAME", "C15U", "QTY", "QTY", "N",
                                nullptr};

class DB3Sweep : public TempDirTest {
protected:
    std::string table() const { return path("stock"); }

    // Runs again for each call number over the same path, so it relies on Creat replacing the
    // table of the round before. An ASSERT here leaves this helper, not the test. db closes on
    // return, before the test opens the files.
    void make_table() {
        DB3 db;
        ASSERT_EQ(db.Creat(table().c_str(), kFields, kIndexes), 0);
        // SMITH and LEE share a city and a QTY, yet their PLACE keys differ by name, so all four
        // Writes succeed.
        const struct {
            const char* name;
            const char* city;
            int qty;
        } rows[] = {{"SMITH", "ROME", 3}, {"JONES", "OSLO", 9}, {"BROWN", "LIMA", 1}, {"LEE", "ROME", 3}};
        for (const auto& r : rows) {
            ASSERT_EQ(db.SetData("NAME", r.name), 0);
            ASSERT_EQ(db.SetData("CITY", r.city), 0);
            ASSERT_EQ(db.SetData("QTY", r.qty), 0);
            ASSERT_EQ(db.Write(), 0);
        }
    }

    // The stored records, every byte, by number.
    static std::string stored(DB3& db) {
        std::string all;
        std::string rec(static_cast<size_t>(db.RecordLength()) + 1, '\0');
        for (int32_t n = 1; n <= db.dbf->h.number_of_record; ++n) {
            _dbf_get(db.dbf, n, rec.data());
            all.append(rec.data(), rec.size() - 1);
        }
        // Records have one length, so two results are equal just when count and bytes both agree.
        return all;
    }

    // Every index of a freshly opened object passes the tree checker.
    void expect_sound(const std::string& what) {
        // A new object reads the trees from the files, so the one that ran the operation must be
        // closed first. ndx_check gets the record count but not the table: this judges the tree,
        // not whether its entries match the records.
        DB3 db(table().c_str(), kIndexes, DB_READWRITE);
        ASSERT_EQ(!db, 0) << what;
        for (int16_t k = 0; k < db.key_su; ++k) {
            NdxCheck check;
            ASSERT_EQ(ndx_check(db.ip[k].ndx, db.dbf->h.number_of_record, &check), 0) << what;
            EXPECT_EQ(check.problems, 0) << what << " index " << db.ip[k].name;
        }
    }
};

// One operation of the sweep. appends and changes choose what is compared after the run; Erase and
// Delete set neither, so for them the return code and the trees are what is tested.
struct Op {
    const char* what;
    std::function<void(DB3&)> prepare;  // positions the object and fills its buffer
    std::function<int16_t(DB3&)> run;
    bool appends;                       // Write: the record count tells
    bool changes;                       // Modify: the stored record tells
};

TEST_F(DB3Sweep, WritingMethodsUnderHostFailures) {
    auto at = [](const char* name) {
        return [name](DB3& db) {
            std::string key = name;
            ASSERT_EQ(db.ReadIndex("NAME", key.data()), 0);
        };
    };
    auto set = [](const char* name, const char* city, int qty) {
        return [=](DB3& db) {
            db.SetData("NAME", name);
            db.SetData("CITY", city);
            db.SetData("QTY", qty);
        };
    };
    const Op ops[] = {
        {"Write new", [&](DB3& db) { set("ADAMS", "PISA", 5)(db); }, [](DB3& db) { return db.Write(); }, true,
         false},
        {"Write duplicate", [&](DB3& db) { set("LEE", "ROME", 7)(db); }, [](DB3& db) { return db.Write(); },
         true, false},
        {"Modify every key",
         [&](DB3& db) {
             // All three keys move: JONES, OSLO, 9 to KING, BERN, 4. The record is found first,
             // then the buffer gets the values Modify is to store.
             at("JONES")(db);
             set("KING", "BERN", 4)(db);
         },
         [](DB3& db) { return db.Modify(); }, false, true},
        {"Modify to a duplicate",
         [&](DB3& db) {
             // SMITH becomes LEE in ROME, the PLACE key that the fourth row already holds; the new
             // QTY makes no difference.
             at("SMITH")(db);
             set("LEE", "ROME", 8)(db);
         },
         [](DB3& db) { return db.Modify(); }, false, true},
        {"Erase", [&](DB3& db) { at("BROWN")(db); }, [](DB3& db) { return db.Erase(); }, false, false},
        {"Delete", [&](DB3& db) { at("LEE")(db); }, [](DB3& db) { return db.Delete(); }, false, false},
    };
    const int16_t allowed[] = {0,           DB_ERR_EOF,  DB_ERR_BOF,        DB_ERR_DELETED, DB_ERR_DUPLICATE,
                               DB_ERR_NOMEM, DB_ERR_NOMATCH, DB_ERR_IO,     DB_ERR_SEEK,    DB_ERR_NOTCACHED,
                               DB_ERR_UNDO, DB_ERR_VALUE};
    const uint32_t mask = host::bit(Call::read) | host::bit(Call::write) | host::bit(Call::seek) |
                          host::bit(Call::alloc);
    for (const auto& op : ops) {
        int64_t n = 1;
        // Fails call 1, then call 2 and so on, until a run ends with no failure injected. An
        // operation making 12 such calls gets 12 failing rounds and ends in round 13.
        for (;; ++n) {
            const std::string what = std::string(op.what) + " call " + std::to_string(n);
            make_table();
            int16_t rc;
            bool injected;
            {
                DB3 db(table().c_str(), kIndexes, DB_READWRITE);
                ASSERT_EQ(!db, 0);
                op.prepare(db);
                // Taken before the plan is set, so these reads are not failed. wanted is a copy
                // because run may change the buffer.
                const std::string before = stored(db);
                const int32_t count = db.dbf->h.number_of_record;
                const std::string wanted(db.record, static_cast<size_t>(db.RecordLength()));
                const int32_t current = db.rec_no;
                {
                    FaultHost::Scope scope;
                    FaultHost::plan({mask, n, false, false});
                    rc = op.run(db);
                    injected = FaultHost::injected();
                }
                EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), rc), std::end(allowed))
                    << what << ": " << rc;
                if (op.appends && rc != 0) {
                    EXPECT_EQ(db.dbf->h.number_of_record, count) << what;
                }
                // DB_ERR_UNDO is exempt: after it the old record may not be back.
                if (op.changes && rc != 0 && rc != DB_ERR_UNDO) {
                    EXPECT_EQ(stored(db), before) << what;
                }
                if (op.changes && rc == 0) {
                    std::string rec(wanted.size() + 1, '\0');
                    ASSERT_EQ(_dbf_get(db.dbf, current, rec.data()), 0);
                    EXPECT_EQ(rec.substr(0, wanted.size()), wanted) << what;
                }
            }
            expect_sound(what);
            if (!injected) {
                EXPECT_TRUE(rc == 0 || rc == DB_ERR_DUPLICATE) << op.what << ": " << rc;
                break;
            }
        }
        // Stopping at 3 or later proves that at least two rounds had a failure injected; an
        // operation whose calls never met the plan would stop at 1 and otherwise pass unnoticed.
        EXPECT_GT(n, 2) << op.what;
    }
}

}  // namespace
}  // namespace tabulo::test
