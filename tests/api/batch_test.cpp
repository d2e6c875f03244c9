// Batched appends (DBBATCH): refused but for a handle denying others write
// access; records gathered read as if written (also over whole records a
// dead writer left past the count); each way out of the batch writes it; a
// write that fails takes the batch back, keys, count and file; an index
// that cannot take its keys back stays refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/build.h"
#include "api/handle.h"
#include "api_support.h"
#include "host/fault_host.h"
#include "index/ndx.h"
#include "reliability/consistency.h"
#include "wide_fields.h"

namespace tabulo::test {
namespace {

using host::bit;
using host::Call;
using host::FaultHost;

const TextList kIndexes{"IDS", "ID", "C6U", "NAMES", "NAME", "C20"};
const TextList kTags = TextList::tags({"IDS", "NAMES"});
constexpr int16_t kDenyWrite = DB_READWRITE | DB_DENY_WRITE;

int32_t capacity(dBASE3* db) { return (256 << 10) / DBRECLEN(db); }

std::string id_of(int i) {
    char id[16];
    std::snprintf(id, sizeof id, "R%05d", i);
    return id;
}

// Record i of the tests' tables (numbered as appended, from 1).
std::string record_of(dBASE3* db, int i) {
    return make_record(db, {{"ID", id_of(i).c_str()},
                            {"NAME", ("NAME" + std::to_string(i % 7)).c_str()},
                            {"P7", ("pad of " + std::to_string(i)).c_str()}});
}

// What the table file holds: the header's count and mark, its whole records.
struct Disk {
    int32_t count = -1;
    uint8_t mark = 0;
    std::vector<std::string> records;
};

Disk on_disk(const std::string& file) {
    std::vector<uint8_t> b = read_file(file);
    Disk d;
    if (b.size() < 32) return d;
    std::memcpy(&d.count, &b[4], 4);
    const size_t header = static_cast<size_t>(b[8] | b[9] << 8), length = static_cast<size_t>(b[10] | b[11] << 8);
    d.mark = b[30];
    for (size_t at = header; length > 0 && at + length <= b.size(); at += length)
        d.records.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(at),
                               b.begin() + static_cast<std::ptrdiff_t>(at + length));
    return d;
}

class apiBatch : public TempDirTest {
protected:
    // A table of `records` records, closed, then opened in `mode`.
    void open(int records, int16_t mode = kDenyWrite) {
        std::vector<const char*> fields = wide_fields();
        db = DBCREAT(table().c_str(), fields.data(), kIndexes);
        ASSERT_NE(db, nullptr) << DBERRORNO();
        for (int i = 1; i <= records; ++i) add(i);
        DBCLOSE(db);
        db = DBSOPEN(table().c_str(), kTags, mode);
        ASSERT_NE(db, nullptr) << DBERRORNO();
    }
    void TearDown() override { DBCLOSE(db); }
    std::string table() const { return path("T"); }
    std::string file() const { return path("T.DBF"); }
    void add(int i) {
        std::string r = record_of(db, i);
        ASSERT_EQ(DBWRITE(db, r.data()), 0) << i;
    }
    // Records 1 to n read by number, in the order given, are the records of
    // the tests' numbering.
    void expect_records(const std::vector<int>& order) {
        std::string r = blank_record(db);
        for (int i : order) {
            ASSERT_EQ(DBREADREC(db, i, r.data()), 0) << i;
            EXPECT_EQ(r, record_of(db, i)) << "record " << i;
        }
    }
    // Every index holds exactly the keys of the records counted, each found.
    void expect_indexes_agree() {
        for (int k = 0; k < db->key_su; ++k) {
            NDX* ndx = db->ip[k].ndx;
            std::vector<Entry> expected = expected_entries(db->dbf, ndx);
            EXPECT_EQ(by_key_and_record(index_entries(ndx)), expected) << db->ip[k].name;
            EXPECT_TRUE(every_key_found(ndx, expected)) << db->ip[k].name;
        }
    }
    dBASE3* db = nullptr;
};

std::vector<int> numbers(int from, int to) {
    std::vector<int> v;
    for (int i = from; from <= to ? i <= to : i >= to; from <= to ? ++i : --i) v.push_back(i);
    return v;
}

TEST_F(apiBatch, BeginsOnlyOnAHandleThatAloneWritesTheTable) {
    open(2, DB_OPEN_SHARED);
    DBCLOSE(db);
    const struct {
        int16_t mode;
        int16_t code;
        bool looked_at;  // the test reads the file meanwhile (the mode lets others read)
    } cases[] = {
        {DB_OPEN_SHARED, DB_ERR_VALUE, true},
        {DB_READWRITE, DB_ERR_VALUE, true},
        {DB_READWRITE | DB_DENY_READ, DB_ERR_VALUE, false},
        {DB_READ | DB_DENY_WRITE, DB_ERR_READONLY, false},
        {kDenyWrite, 0, true},
        {DB_OPEN_EXCLUSIVE, 0, false},
    };
    int next = 3;
    for (const auto& c : cases) {
        db = DBSOPEN(table().c_str(), kTags, c.mode);
        ASSERT_NE(db, nullptr) << c.mode;
        EXPECT_EQ(DBBATCH(db, 1), c.code) << c.mode;
        if (c.looked_at) {
            // Refused, the append reaches the file at once; begun, it waits.
            const size_t before = on_disk(file()).records.size();
            add(next++);
            EXPECT_EQ(on_disk(file()).records.size(), before + (c.code == 0 ? 0 : 1)) << c.mode;
        }
        DBCLOSE(db);
    }
    db = DBCREAT(path("NEW").c_str(), wide_fields().data(), nullptr);
    EXPECT_EQ(DBBATCH(db, 1), DB_ERR_VALUE) << "a new table is shared";
    EXPECT_EQ(DBBATCH(nullptr, 1), DB_ERR_NODESC);
}

// A dead writer's whole records past the count lie where the gathered ones
// will go: neither the record window nor a scan of the table may take them
// for the gathered records.
TEST_F(apiBatch, GatheredRecordsReadAsWrittenBeforeAndAfterTheWrite) {
    open(5);
    DBCLOSE(db);
    std::vector<uint8_t> bytes = read_file(file());
    bytes.insert(bytes.end(), 3 * 3837, 'X');
    write_file(file(), bytes);
    db = DBSOPEN(table().c_str(), kTags, kDenyWrite);
    ASSERT_NE(db, nullptr);

    ASSERT_EQ(DBBATCH(db, 1), 0);
    for (int i = 6; i <= 9; ++i) add(i);
    Disk d = on_disk(file());
    EXPECT_EQ(d.mark, 1) << "the mark is on disk before any gathered record";
    EXPECT_EQ(d.records.size(), 8u) << "the records wait in the batch";
    EXPECT_EQ(DBRECCOUNT(db), 9);
    expect_records(numbers(1, 9));
    expect_records(numbers(9, 1));
    EXPECT_EQ(walk_forward(db, "NAMES").recs.size(), 9u);
    std::string key = id_of(8), r = blank_record(db);
    ASSERT_EQ(DBREADIDX(db, "IDS", key.data(), r.data()), 0);
    EXPECT_EQ(db->rec_no, 8);
    // A build from the handle's table, as the tool makes one, reads them too.
    NDX* built = _ndx_creat(path("BUILT.NDX").c_str(), "ID", "C6U");
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(api::build_index(db->dbf, built, r.data()), 0);
    EXPECT_EQ(by_key_and_record(index_entries(built)), expected_entries(db->dbf, built));
    _ndx_finish(built);

    // Reads in sequence fill the record window, which must stop at the
    // file's own records: it is still used once they are written.
    expect_records({1, 2});
    ASSERT_EQ(DBBATCH(db, 0), 0);
    d = on_disk(file());
    ASSERT_EQ(d.records.size(), 9u) << "the stale records overwritten, the file ending with the last";
    for (int i = 6; i <= 9; ++i) EXPECT_EQ(d.records[static_cast<size_t>(i - 1)], record_of(db, i));
    expect_records(numbers(6, 9));
    expect_records(numbers(1, 9));
    DBCLOSE(db);
    db = DBSOPEN(table().c_str(), kTags, DB_OPEN_SHARED);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(DBRECCOUNT(db), 9);
    expect_records(numbers(1, 9));
    expect_indexes_agree();
}

TEST_F(apiBatch, AUniqueRefusalTakesOnlyItsOwnRecordOutOfTheBatch) {
    open(3);
    ASSERT_EQ(DBBATCH(db, 1), 0);
    add(4);
    add(5);
    std::string twin = record_of(db, 2);
    EXPECT_EQ(DBWRITE(db, twin.data()), DB_ERR_DUPLICATE);
    add(6);
    EXPECT_EQ(DBRECCOUNT(db), 6);
    expect_records(numbers(1, 6));
    expect_indexes_agree();
    DBCLOSE(db);
    db = DBSOPEN(table().c_str(), kTags, DB_OPEN_SHARED);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(on_disk(file()).records.size(), 6u);
    expect_records(numbers(1, 6));
    expect_indexes_agree();
}

TEST_F(apiBatch, TheAppendThatFillsTheBatchWritesIt) {
    open(2);
    ASSERT_EQ(DBBATCH(db, 1), 0);
    const int full = capacity(db);
    ASSERT_EQ(full, kWideRecordsPerBatch);
    for (int i = 3; i < 2 + full; ++i) add(i);
    EXPECT_EQ(on_disk(file()).records.size(), 2u);
    add(2 + full);
    EXPECT_EQ(on_disk(file()).records.size(), static_cast<size_t>(2 + full)) << "written by the append that filled it";
    add(3 + full);
    EXPECT_EQ(on_disk(file()).records.size(), static_cast<size_t>(2 + full)) << "the next batch begins";
    expect_records(numbers(1, 3 + full));
    expect_indexes_agree();
}

// Each call that writes the table otherwise, or ends the batch, writes the
// gathered records first.
TEST_F(apiBatch, EveryOtherWriteAndEveryWayOutWritesTheBatchFirst) {
    const struct {
        const char* name;
        std::function<int16_t(dBASE3*, char*)> op;
        bool batch_stays;    // the next append is gathered again
        bool header_counts;  // the header on disk counts the records
    } cases[] = {
        {"NDXFLUSH", [](dBASE3* db, char*) { return NDXFLUSH(db); }, true, true},
        {"DBBATCH(0)", [](dBASE3* db, char*) { return DBBATCH(db, 0); }, false, false},
        {"DBMODIFY", [](dBASE3* db, char* r) { return DBMODIFY(db, r); }, true, false},
        {"DBREWRITE", [](dBASE3* db, char* r) { return DBREWRITE(db, r); }, true, false},
        {"DBDELETE", [](dBASE3* db, char* r) { return DBDELETE(db, r); }, true, false},
        {"DBERASE", [](dBASE3* db, char* r) { return DBERASE(db, r); }, true, false},
        {"DBCLOSE", [](dBASE3* db, char*) { return DBCLOSE(db), int16_t{0}; }, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(3);
        ASSERT_EQ(DBBATCH(db, 1), 0);
        add(4);
        add(5);
        std::string r = blank_record(db);
        ASSERT_EQ(DBREADREC(db, 1, r.data()), 0);
        const std::string four = record_of(db, 4), five = record_of(db, 5);
        std::string six = record_of(db, 6);
        EXPECT_EQ(c.op(db, r.data()), 0);
        Disk d = on_disk(file());
        ASSERT_EQ(d.records.size(), 5u);
        EXPECT_EQ(d.records[3], four);
        EXPECT_EQ(d.records[4], five);
        EXPECT_EQ(d.count, c.header_counts ? 5 : 3);
        if (std::strcmp(c.name, "DBCLOSE") == 0) {
            db = nullptr;
            continue;
        }
        ASSERT_EQ(DBWRITE(db, six.data()), 0);
        EXPECT_EQ(on_disk(file()).records.size(), c.batch_stays ? 5u : 6u);
        DBCLOSE(db);
        db = nullptr;
        EXPECT_EQ(on_disk(file()).records.size(), 6u);
    }
}

// The write fails: the batch is taken back whole and the call that wrote
// answers the write's code; what the file held before it stays.
TEST_F(apiBatch, AFailedWriteTakesTheBatchBackAndTheCallThatWroteSaysSo) {
    const struct {
        const char* name;
        std::function<int16_t(dBASE3*, char*)> op;
    } cases[] = {
        {"NDXFLUSH", [](dBASE3* db, char*) { return NDXFLUSH(db); }},
        {"DBBATCH(0)", [](dBASE3* db, char*) { return DBBATCH(db, 0); }},
        {"DBMODIFY", [](dBASE3* db, char* r) { return DBMODIFY(db, r); }},
        {"DBREWRITE", [](dBASE3* db, char* r) { return DBREWRITE(db, r); }},
        {"DBDELETE", [](dBASE3* db, char* r) { return DBDELETE(db, r); }},
        {"DBERASE", [](dBASE3* db, char* r) { return DBERASE(db, r); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(3);
        ASSERT_EQ(DBBATCH(db, 1), 0);
        const int before = 3 + capacity(db);  // an earlier batch, written whole
        for (int i = 4; i <= before + 2; ++i) add(i);
        std::string r = blank_record(db);
        // Reads in sequence fill the record window, which is to hold records
        // of the file only, never gathered ones that may be taken back.
        expect_records({before - 1, before});
        ASSERT_EQ(DBREADREC(db, 1, r.data()), 0);
        ASSERT_EQ(DBSETDATA(db, r.data(), "NAME", "CHANGED"), 0);
        int16_t code;
        {
            FaultHost::Scope scope;
            FaultHost::plan({bit(Call::write), 1, false, true});
            code = c.op(db, r.data());
        }
        EXPECT_EQ(code, DB_ERR_IO);
        EXPECT_EQ(DBRECCOUNT(db), before);
        EXPECT_EQ(on_disk(file()).records.size(), static_cast<size_t>(before)) << "half a batch cut off";
        // The handle goes on: other records take the numbers of those taken back.
        expect_records({before});
        std::vector<std::string> others;
        for (int i = 1; i <= 2; ++i) {
            others.push_back(record_of(db, before + 100 + i));
            ASSERT_EQ(DBWRITE(db, others.back().data()), 0);
        }
        ASSERT_EQ(DBBATCH(db, 0), 0);
        auto expect_others = [&] {
            for (int i = 1; i <= 2; ++i) {
                ASSERT_EQ(DBREADREC(db, before + i, r.data()), 0);
                EXPECT_EQ(r, others[static_cast<size_t>(i - 1)]) << "record " << before + i;
            }
            expect_records(numbers(1, before));
            expect_indexes_agree();
            for (int i = before + 1; i <= before + 2; ++i) {
                std::string key = id_of(i);
                EXPECT_NE(DBREADIDX(db, "IDS", key.data(), r.data()), 0) << "the key of record " << i << " is gone";
            }
        };
        expect_others();
        DBCLOSE(db);
        db = DBSOPEN(table().c_str(), kTags, DB_OPEN_SHARED);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(DBRECCOUNT(db), before + 2);
        expect_others();
        DBCLOSE(db);
        db = nullptr;
    }
}

// An index from which a key of the batch cannot be taken out keeps entries
// naming records that are gone: -90, and its next open refuses it.
TEST_F(apiBatch, AnIndexThatCannotTakeItsKeysBackIsRefusedAtItsNextOpen) {
    open(3);
    ASSERT_EQ(DBBATCH(db, 1), 0);
    add(4);
    add(5);
    // The entry of record 5 leaves NAMES behind the handle's back, so that
    // taking the batch back cannot find it there.
    std::string five = record_of(db, 5);
    char key[256];
    ASSERT_EQ(api::record_key(db->dbf, db->ip[1].ndx, five.data(), key), 0);
    ASSERT_EQ(_ndx_remove(db->ip[1].ndx, key, 5), 0);
    int16_t code;
    {
        FaultHost::Scope scope;
        FaultHost::plan({bit(Call::write), 1});
        code = NDXFLUSH(db);
    }
    EXPECT_EQ(code, DB_ERR_UNDO);
    EXPECT_EQ(DBRECCOUNT(db), 3);
    add(4);  // later changes and checkpoints do not clear the mark either
    EXPECT_EQ(NDXFLUSH(db), 0);
    DBCLOSE(db);
    db = DBSOPEN(table().c_str(), kTags, DB_OPEN_SHARED);
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(DBERRORNO(), DB_ERR_NDX);
    EXPECT_STREQ(__err_func, "NLEFTOPEN");
    db = DBSOPEN(table().c_str(), TextList::tags({"IDS"}), DB_OPEN_SHARED);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(DBRECCOUNT(db), 4);
    expect_records(numbers(1, 4));
    expect_indexes_agree();
}

}  // namespace
}  // namespace tabulo::test
