// The model-based randomized test through the flat functions: random
// writes, modifications, deletions, erasures, rewrites, flushes and reopens
// on a table with three indexes, checked against the model of db_model.h.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api_support.h"
#include "db_model.h"
#include "index/ndx.h"

namespace tabulo::test {
namespace {

class FlatDb : public model::Db {
public:
    explicit FlatDb(std::string table) : table_(std::move(table)) {
        db_ = DBCREAT(table_.c_str(), model::kFields, model::kIndexes);
    }
    ~FlatDb() override { DBCLOSE(db_); }
    bool ok() const { return db_ != nullptr; }

    int16_t write(char* rec) override { return DBWRITE(db_, rec); }
    int16_t modify(char* rec) override { return DBMODIFY(db_, rec); }
    int16_t rewrite(char* rec) override { return DBREWRITE(db_, rec); }
    int16_t remove(char* rec) override { return DBDELETE(db_, rec); }
    int16_t erase(char* rec) override { return DBERASE(db_, rec); }
    int16_t flush() override { return NDXFLUSH(db_); }
    bool reopen() override {
        DBCLOSE(db_);
        db_ = DBSOPEN(table_.c_str(), model::kIndexes, DB_READWRITE);
        return db_ != nullptr;
    }
    int16_t read_first(const char* tag, char* rec) override { return DBREADFIRST(db_, tag, rec); }
    int16_t read_last(const char* tag, char* rec) override { return DBREADLAST(db_, tag, rec); }
    int16_t read_next(char* rec) override { return DBREADNEXT(db_, rec); }
    int16_t read_prior(char* rec) override { return DBREADPRIOR(db_, rec); }
    int16_t read_key(const char* tag, char* key, char* rec) override { return DBREADIDX(db_, tag, key, rec); }
    int32_t record_count() override { return db_->dbf->h.number_of_record; }
    int32_t current() override { return db_->rec_no; }
    std::string check() override {
        for (int k = 0; k < db_->key_su; ++k) {
            NdxCheck out{};
            if (ndx_check(db_->ip[k].ndx, record_count(), &out) != 0) return "checker failed";
            if (out.problems != 0) return std::string(db_->ip[k].name) + ": " + ndx_fault_text(out.list[0].fault);
        }
        return {};
    }

private:
    std::string table_;
    dBASE3* db_ = nullptr;
};

class apiModel : public TempDirTest {};

TEST_F(apiModel, RandomOperationsAgreeWithTheModel) {
    model::run_seeds({20240501u, 7u, 1234567u}, 700,
                     [&](uint32_t seed) { return std::make_unique<FlatDb>(path("m" + std::to_string(seed))); });
}

}  // namespace
}  // namespace tabulo::test
