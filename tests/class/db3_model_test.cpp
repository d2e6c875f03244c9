// The model-based randomized test of db_model.h run through the class: the
// same random writes, modifications, deletions, erasures, rewrites, flushes
// and reopens as for the flat functions, on an object's own buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "db_model.h"
#include "index/ndx.h"
#include "tabulo/db3.h"
#include "tempdir.h"

namespace tabulo::test {
namespace {

// The driver hands records in and takes them out through buffers of its
// own; the adapter copies them to and from the object's buffer.
class ClassDb : public model::Db {
public:
    explicit ClassDb(std::string table) : table_(std::move(table)) {
        ok_ = db_.Creat(table_.c_str(), model::kFields, model::kIndexes) == 0;
    }
    bool ok() const { return ok_; }

    int16_t write(char* rec) override {
        put(rec);
        // The one place where the class differs from the flat functions the
        // model follows: a key refused by a unique index makes the record
        // holding it current. The driver keeps its current record, so the
        // adapter does too (the class's own tests check the refusal).
        int32_t current = db_.rec_no;
        int16_t rc = db_.Write();
        if (rc == DB_ERR_DUPLICATE) db_.rec_no = current;
        return rc;
    }
    int16_t modify(char* rec) override {
        put(rec);
        return db_.Modify();
    }
    int16_t rewrite(char* rec) override {
        put(rec);
        return db_.Rewrite();
    }
    int16_t remove(char* rec) override { return take(db_.Delete(), rec); }
    int16_t erase(char* rec) override { return take(db_.Erase(), rec); }
    // The class has no flush of its own: the indexes' caches are written
    // as the flat NDXFLUSH writes them.
    int16_t flush() override {
        for (int16_t k = 0; k < db_.key_su; ++k)
            if (int16_t rc = _ndx_flush(db_.ip[k].ndx)) return rc;
        return 0;
    }
    bool reopen() override {
        db_.Close();
        return db_.Open(table_.c_str(), model::kIndexes, DB_READWRITE) == 0;
    }
    int16_t read_first(const char* tag, char* rec) override { return take(db_.ReadFirst(tag), rec); }
    int16_t read_last(const char* tag, char* rec) override { return take(db_.ReadLast(tag), rec); }
    int16_t read_next(char* rec) override { return take(db_.ReadNext(), rec); }
    int16_t read_prior(char* rec) override { return take(db_.ReadPrior(), rec); }
    int16_t read_key(const char* tag, char* key, char* rec) override { return take(db_.ReadIndex(tag, key), rec); }
    int32_t record_count() override { return db_.dbf->h.number_of_record; }
    int32_t current() override { return db_.rec_no; }
    std::string check() override {
        for (int16_t k = 0; k < db_.key_su; ++k) {
            NdxCheck out{};
            if (ndx_check(db_.ip[k].ndx, record_count(), &out) != 0) return "checker failed";
            if (out.problems != 0) return std::string(db_.ip[k].name) + ": " + ndx_fault_text(out.list[0].fault);
        }
        return {};
    }

private:
    void put(const char* rec) { std::memcpy(db_.record, rec, model::kRecordLength); }
    int16_t take(int16_t rc, char* rec) {
        std::memcpy(rec, db_.record, model::kRecordLength);
        return rc;
    }

    std::string table_;
    DB3 db_;
    bool ok_ = false;
};

class DB3Model : public TempDirTest {};

TEST_F(DB3Model, RandomOperationsAgreeWithTheModel) {
    model::run_seeds({20240501u, 7u, 1234567u, 99u}, 700,
                     [&](uint32_t seed) { return std::make_unique<ClassDb>(path("m" + std::to_string(seed))); });
}

}  // namespace
}  // namespace tabulo::test
