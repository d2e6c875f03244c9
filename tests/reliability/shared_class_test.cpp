// Objects of the class DB3 sharing one table with each other and with flat
// handles: two processes and two threads (one of them a flat handle)
// append, change (memo included) and erase records of one table with a
// unique and a plain index, half of them in the class's transactions, while
// an object walks the index; afterwards every change is there exactly once
// and both indexes hold exactly the table's keys. A transaction rolled back
// through the class leaves every file byte for byte as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "consistency.h"
#include "tabulo/db3.h"
#include "tabulo/tabulo.h"
#include "shared_records.h"
#include "tempdir.h"
#include "worker_processes.h"

namespace tabulo {
namespace {

using test::sum_of;
using test::id_of;
std::string memo_of(const std::string& id, int val) { return test::memo_of(id, val, 200, 300); }

class SharedClass : public test::TempDirTest {};

constexpr int kEach = 300;  // records each writer appends

const auto& kFields = test::kWritersFields;
const auto& kIndexes = test::kWritersIndexes;

// Record i ends with VAL 2 when i % 3 == 0 (changed twice), erased when
// i % 5 == 4, else as appended. Only every fourth record's first version
// and every change store a memo: the others' appends follow no step of
// their own writer, as plain appends do.
int final_val(int i) { return i % 3 == 0 ? 2 : 0; }
bool erased(int i) { return i % 5 == 4; }
bool has_memo(int i, int val) { return val > 0 || i % 4 == 0; }
std::string memo_text(int i, const std::string& id, int val) { return has_memo(i, val) ? memo_of(id, val) : ""; }

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
}

std::string text(DB3& db, const char* name) {
    char data[TABULO_FIELD_TEXT_MAX];
    return db.GetData(name, data) == 0 ? trimmed(data) : "?";
}

// The same work through an object or a flat handle: the calls differ, the
// records do not.
struct Writer {
    virtual ~Writer() = default;
    virtual int16_t set(const char* field, const std::string& value) = 0;
    virtual int16_t write() = 0;
    virtual int16_t find(std::string key) = 0;
    virtual int16_t modify() = 0;
    virtual int16_t erase() = 0;
    virtual int16_t begin() = 0;
    virtual int16_t commit() = 0;

    // The fields of record i of a writer at VAL val; the memo field, when
    // this version has none, is left as it is (blank in a new record).
    int16_t fill(const std::string& id, int writer, int val, bool memo = true) {
        const std::string values[] = {id, "G" + std::to_string(writer % 5), std::to_string(val), sum_of(id, val),
                                      memo_of(id, val)};
        const char* names[] = {"ID", "GRP", "VAL", "SUM", "NOTES"};
        for (int f = 0; f < (memo ? 5 : 4); ++f)
            if (int16_t rc = set(names[f], values[f])) return rc;
        return 0;
    }
    virtual void blank() = 0;
};

struct ObjectWriter : Writer {
    DB3 db;
    explicit ObjectWriter(const std::string& table) : db(table.c_str(), kIndexes, DB_OPEN_SHARED) {
        db.SetTimeout(20000);
    }
    int16_t set(const char* field, const std::string& value) override { return db.SetData(field, value.c_str()); }
    int16_t write() override { return db.Write(); }
    int16_t find(std::string key) override { return db.ReadIndex("IDS", key.data()); }
    int16_t modify() override { return db.Modify(); }
    int16_t erase() override { return db.Erase(); }
    int16_t begin() override { return db.Begin(); }
    int16_t commit() override { return db.Commit(); }
    void blank() override { std::memset(db.record, ' ', static_cast<size_t>(db.RecordLength())); }
};

struct FlatWriter : Writer {
    dBASE3* db;
    std::vector<char> rec;
    explicit FlatWriter(const std::string& table) : db(DBSOPEN(table.c_str(), kIndexes, DB_OPEN_SHARED)) {
        if (db) {
            DBSETTIMEOUT(db, 20000);
            rec.assign(static_cast<size_t>(DBRECLEN(db)), ' ');
        }
    }
    ~FlatWriter() override {
        if (db) DBCLOSE(db);
    }
    int16_t set(const char* field, const std::string& value) override {
        return DBSETDATA(db, rec.data(), field, value.c_str());
    }
    int16_t write() override { return DBWRITE(db, rec.data()); }
    int16_t find(std::string key) override { return DBREADIDX(db, "IDS", key.data(), rec.data()); }
    int16_t modify() override { return DBMODIFY(db, rec.data()); }
    int16_t erase() override { return DBERASE(db, rec.data()); }
    int16_t begin() override { return DBBEGIN(db); }
    int16_t commit() override { return DBCOMMIT(db); }
    void blank() override { std::fill(rec.begin(), rec.end(), ' '); }
};

// One writer's work; "" when every call answered 0. Odd writers make each
// ten records' changes one transaction.
std::string write_work(Writer& w, int writer) {
    const bool transactions = writer % 2 == 1;
    auto failed = [](const char* what, const std::string& id, int16_t rc) {
        return std::string(what) + " " + id + ": " + std::to_string(rc);
    };
    for (int i = 0; i < kEach; ++i) {
        const std::string id = id_of(writer, i);
        if (transactions && i % 10 == 0)
            if (int16_t rc = w.begin()) return failed("begin", id, rc);
        w.blank();
        if (int16_t rc = w.fill(id, writer, 0, has_memo(i, 0))) return failed("fill", id, rc);
        if (int16_t rc = w.write()) return failed("write", id, rc);
        for (int val = 1; i % 3 == 0 && val <= 2; ++val) {
            if (int16_t rc = w.find(id)) return failed("find", id, rc);
            if (int16_t rc = w.fill(id, writer, val)) return failed("fill", id, rc);
            if (int16_t rc = w.modify()) return failed("modify", id, rc);
        }
        if (erased(i)) {
            if (int16_t rc = w.find(id)) return failed("find to erase", id, rc);
            if (int16_t rc = w.erase()) return failed("erase", id, rc);
        }
        if (transactions && i % 10 == 9)
            if (int16_t rc = w.commit()) return failed("commit", id, rc);
    }
    return "";
}

std::string object_work(const std::string& table, int writer) {
    ObjectWriter w(table);
    if (!w.db) return "open: " + std::to_string(w.db.ErrorNo());
    return write_work(w, writer);
}

// A writer in a process of its own: "N|table".
int object_worker(const std::string& arg) {
    const size_t bar = arg.find('|');
    const int writer = std::atoi(arg.substr(0, bar).c_str());
    std::string problem = object_work(arg.substr(bar + 1), writer);
    if (!problem.empty()) std::fprintf(stderr, "writer %d: %s\n", writer, problem.c_str());
    return problem.empty() ? 0 : 1;
}
const bool kObjectWorker = test::add_worker("object-writer", object_worker);

// An object walking IDS until told to stop: "" when keys ascended and every
// record and memo met was whole.
std::string read_work(const std::string& table, const std::atomic<bool>& stop, int* walks) {
    DB3 db(table.c_str(), kIndexes, DB_OPEN_READ);
    if (!db) return "open: " + std::to_string(db.ErrorNo());
    db.SetTimeout(20000);
    std::vector<char> memo(8192);
    while (!stop.load()) {
        std::string before;
        int16_t rc = db.ReadFirst("IDS");
        for (; rc == 0; rc = db.ReadNext()) {
            const std::string id = text(db, "ID");
            const int val = std::atoi(text(db, "VAL").c_str());
            int32_t len = db.GetMemo("NOTES", memo.data(), static_cast<int32_t>(memo.size()));
            if (id <= before) return "walk: " + id + " after " + before;
            if (text(db, "SUM") != sum_of(id, val)) return "half-made record " + id;
            int w = -1, i = -1;
            if (std::sscanf(id.c_str(), "W%2dR%4d", &w, &i) != 2) return "no such record " + id;
            if ((len < 0 ? std::string() : std::string(memo.data(), static_cast<size_t>(len))) != memo_text(i, id, val))
                return "memo of " + id + " is another's";
            before = id;
        }
        if (rc != DB_ERR_EOF && rc != DB_ERR_VALUE) return "walk ended with " + std::to_string(rc);
        ++*walks;
    }
    return "";
}

// Every record of `writers` writers once, as its writer left it, and both
// indexes exactly the live records' keys.
void expect_every_change_once(const std::string& table, int writers) {
    DB3 db(table.c_str(), kIndexes, DB_OPEN_READ);
    ASSERT_EQ(!db, 0) << db.ErrorNo();
    const int32_t count = db.RecordCount();
    EXPECT_EQ(count, writers * kEach) << "each append counted once";
    std::vector<int> seen(static_cast<size_t>(writers * kEach), 0);
    std::vector<int32_t> erased_records;
    std::vector<char> memo(8192);
    for (int32_t n = 1; n <= count; ++n) {
        int16_t rc = db.ReadRecord(n);
        ASSERT_TRUE(rc == 0 || rc == DB_ERR_DELETED) << n;
        const std::string id = text(db, "ID");
        int w = -1, i = -1;
        ASSERT_EQ(std::sscanf(id.c_str(), "W%2dR%4d", &w, &i), 2) << "record " << n << ": " << id;
        ASSERT_TRUE(w >= 0 && w < writers && i >= 0 && i < kEach) << id;
        ++seen[static_cast<size_t>(w * kEach + i)];
        const int val = std::atoi(text(db, "VAL").c_str());
        EXPECT_EQ(val, final_val(i)) << id;
        EXPECT_EQ(text(db, "SUM"), sum_of(id, val)) << id;
        int32_t len = db.GetMemo("NOTES", memo.data(), static_cast<int32_t>(memo.size()));
        EXPECT_EQ(len >= 0 ? std::string(memo.data(), static_cast<size_t>(len)) : "", memo_text(i, id, val)) << id;
        EXPECT_EQ(rc == DB_ERR_DELETED, erased(i)) << id;
        if (rc == DB_ERR_DELETED) erased_records.push_back(n);
    }
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], 1) << "record " << k;
    for (int k = 0; k < 2; ++k) {
        NDX* ndx = db.ip[k].ndx;
        EXPECT_TRUE(test::index_sound(ndx, count)) << db.ip[k].name;
        EXPECT_EQ(test::by_key_and_record(test::index_entries(ndx)), test::expected_entries(db.dbf, ndx, erased_records))
            << db.ip[k].name << " holds exactly the live records' keys";
    }
}

TEST_F(SharedClass, ObjectsInProcessesAndThreadsBesideAFlatHandleLoseNoChange) {
    const std::string table = path("OBJECTS");
    {
        DB3 made;
        ASSERT_EQ(made.Creat(table.c_str(), kFields, kIndexes), 0);
    }
    // Writers 0 and 1: objects in processes of their own; 2: an object in a
    // thread; 3: a flat handle in a thread.
    std::vector<test::Child> children;
    for (int p = 0; p < 2; ++p) {
        children.push_back(test::spawn("object-writer", std::to_string(p) + "|" + table));
        ASSERT_TRUE(children.back().started());
    }
    std::atomic<bool> stop{false};
    int walks = 0;
    std::string read_problem;
    std::thread reader([&] { read_problem = read_work(table, stop, &walks); });
    std::string problems[2];
    std::thread by_object([&] { problems[0] = object_work(table, 2); });
    std::thread by_handle([&] {
        FlatWriter w(table);
        problems[1] = w.db ? write_work(w, 3) : "open";
    });
    by_object.join();
    by_handle.join();
    for (test::Child& c : children) EXPECT_EQ(test::wait(c), 0) << "a writer process failed";
    stop = true;
    reader.join();
    EXPECT_EQ(problems[0], "");
    EXPECT_EQ(problems[1], "");
    EXPECT_EQ(read_problem, "");
    EXPECT_GT(walks, 0);
    expect_every_change_once(table, 4);
}

// Two objects of one thread, one after the other: each sees what the other
// appended a moment before, and a key the other stored is refused with the
// holder made the current record.
TEST_F(SharedClass, TwoObjectsOfOneThreadSeeEachOthersAppends) {
    const std::string table = path("TWO");
    DB3 first;
    ASSERT_EQ(first.Creat(table.c_str(), kFields, kIndexes), 0);
    DB3 second(table.c_str(), kIndexes, DB_OPEN_SHARED);
    ASSERT_EQ(!second, 0);
    for (int i = 0; i < 40; ++i) {
        DB3& db = i % 2 ? second : first;
        const std::string id = id_of(i % 2, i);
        ASSERT_EQ(db.SetData("ID", id.c_str()), 0);
        ASSERT_EQ(db.SetData("SUM", sum_of(id, 0).c_str()), 0);
        ASSERT_EQ(db.Write(), 0) << id;
        EXPECT_EQ(db.RecordCount(), i + 1) << "the other's appends counted";
    }
    ASSERT_EQ(first.SetData("ID", id_of(1, 7).c_str()), 0);  // the second's record 8
    EXPECT_EQ(first.Write(), DB_ERR_DUPLICATE);
    EXPECT_EQ(first.rec_no, 8) << "the holder, stored by the other object";
    EXPECT_EQ(first.RecordCount(), 40);
    std::string key = id_of(0, 38);
    ASSERT_EQ(second.ReadIndex("IDS", key.data()), 0) << "the first's last record, found by the second";
    EXPECT_EQ(text(second, "SUM"), sum_of(key, 0));
}

// The table, memo file and both indexes, byte for byte.
std::vector<std::vector<uint8_t>> files_of(const std::string& dir) {
    std::vector<std::vector<uint8_t>> out;
    for (const char* f : {"TXN.DBF", "TXN.DBT", "IDS.NDX", "GRPS.NDX"}) out.push_back(test::read_file(dir + f));
    return out;
}

// A rollback through the class, after appends that split leaves, changes
// and an erasure, leaves every file byte for byte as Begin found it, and
// the object reading what was there; so does closing with a transaction
// open. A commit then makes the same changes seen by another object.
TEST_F(SharedClass, ATransactionRolledBackThroughTheClassLeavesTheFilesAsTheyWere) {
    const std::string table = path("TXN");
    {
        DB3 create;
        ASSERT_EQ(create.Creat(table.c_str(), kFields, kIndexes), 0);
    }
    {
        ObjectWriter w(table);
        ASSERT_EQ(!w.db, 0);
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(w.fill(id_of(0, i), 0, 0), 0);
            ASSERT_EQ(w.write(), 0);
        }
    }
    auto change_much = [](Writer& w) -> int16_t {
        for (int i = 0; i < 300; ++i) {
            if (int16_t rc = w.fill(id_of(1, i), 1, 0)) return rc;
            if (int16_t rc = w.write()) return rc;
        }
        for (int i = 0; i < 3; ++i) {
            if (int16_t rc = w.find(id_of(0, i))) return rc;
            if (int16_t rc = w.fill(id_of(0, i), 0, 1)) return rc;
            if (int16_t rc = w.modify()) return rc;
        }
        if (int16_t rc = w.find(id_of(0, 4))) return rc;
        return w.erase();
    };
    ObjectWriter w(table);
    ASSERT_EQ(!w.db, 0);
    DB3 other(table.c_str(), kIndexes, DB_OPEN_READ);
    ASSERT_EQ(!other, 0);
    ASSERT_EQ(other.SetTimeout(0), 0);
    const auto before = files_of(path(""));

    EXPECT_EQ(w.db.Commit(), DB_ERR_VALUE) << "no transaction yet";
    ASSERT_EQ(w.db.Begin(), 0);
    EXPECT_EQ(w.db.Begin(), DB_ERR_VALUE) << "one at a time";
    ASSERT_EQ(change_much(w), 0);
    EXPECT_EQ(w.db.RecordCount(), 310) << "the object sees its own changes";
    EXPECT_EQ(other.RecordCount(), DB_ERR_BUSY) << "others wait for the commit";
    ASSERT_EQ(w.db.Rollback(), 0);
    EXPECT_EQ(w.db.Rollback(), DB_ERR_VALUE);
    EXPECT_TRUE(files_of(path("")) == before) << "the rollback left every byte as it was";
    EXPECT_EQ(w.db.RecordCount(), 10);
    ASSERT_EQ(w.find(id_of(0, 1)), 0);
    EXPECT_EQ(text(w.db, "VAL"), "0") << "the change is gone from the object too";

    {
        ObjectWriter closing(table);
        ASSERT_EQ(closing.db.Begin(), 0);
        ASSERT_EQ(change_much(closing), 0);
    }  // closed with the transaction open
    EXPECT_TRUE(files_of(path("")) == before) << "the close rolled back";

    ASSERT_EQ(w.db.Begin(), 0);
    ASSERT_EQ(change_much(w), 0);
    ASSERT_EQ(w.db.Commit(), 0);
    EXPECT_EQ(other.RecordCount(), 310);
    std::string key = id_of(0, 1);
    ASSERT_EQ(other.ReadIndex("IDS", key.data()), 0);
    EXPECT_EQ(text(other, "VAL"), "1");
}

}  // namespace
}  // namespace tabulo
