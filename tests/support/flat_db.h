// The model's front end through the flat functions (see db_model.h): one
// handle on a table with the model's three indexes.
#pragma once

#include <string>

#include "db_model.h"
#include "index/ndx.h"
#include "tabulo/tabulo.h"

namespace tabulo::test {

// Record operations pass straight to one library call each on the handle db_, and its code comes
// back unchanged, so the driver compares the library's own codes with the model's. The constructor
// creates the table, and ok() has to hold before other calls, because record_count(), current()
// and check() read through db_ without testing it. reopen() swaps in a new handle on the same
// files, after which the driver counts on no record being current.
class FlatDb : public model::Db {
public:
    // reopen_mode: the open mode of every reopen (the creation shares the files).
    explicit FlatDb(std::string table, int16_t reopen_mode = DB_READWRITE)
        : table_(std::move(table)), reopen_mode_(reopen_mode) {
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
        db_ = DBSOPEN(table_.c_str(), model::kIndexes, reopen_mode_);
        return db_ != nullptr;
    }
    int16_t read_first(const char* tag, char* rec) override { return DBREADFIRST(db_, tag, rec); }
    int16_t read_last(const char* tag, char* rec) override { return DBREADLAST(db_, tag, rec); }
    int16_t read_next(char* rec) override { return DBREADNEXT(db_, rec); }
    int16_t read_prior(char* rec) override { return DBREADPRIOR(db_, rec); }
    int16_t read_key(const char* tag, char* key, char* rec) override { return DBREADIDX(db_, tag, key, rec); }
    int32_t record_count() override { return db_->dbf->h.number_of_record; }
    // The driver takes a number of 0 or more as known, so its walks identify records by rec_no and
    // not by their bytes, which two records may share.
    int32_t current() override { return db_->rec_no; }
    std::string check() override {
        for (int k = 0; k < db_->key_su; ++k) {
            NdxCheck out{};
            if (ndx_check(db_->ip[k].ndx, record_count(), &out) != 0) return "checker failed";
            // Only the first fault of the first unsound index is reported; list[0] is read only
            // once problems is nonzero.
            if (out.problems != 0) return std::string(db_->ip[k].name) + ": " + ndx_fault_text(out.list[0].fault);
        }
        return {};
    }

private:
    std::string table_;
    int16_t reopen_mode_;
    dBASE3* db_ = nullptr;
};

}  // namespace tabulo::test
