// A model of a table with three indexes, and a driver that applies the same
// random operations to the model and to a front end (the flat functions or
// the class DB3), comparing after every step: each index walked forwards and
// backwards yields exactly the model's live records in index order (character
// keys as unsigned bytes, numeric keys by value, equal keys newest first), record bytes included, and the
// record counts agree.
//
// Table: NAME C10, CODE C4, SEQ N6, AMT N8.2 (29-byte records). Indexes, in
// this order: NAME on NAME (C10), UCODE on CODE+SEQ (C10U, unique, compound)
// and AMT on AMT (N, an 8-byte double). Amounts are quarters, exact in binary.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tabulo::test::model {

inline const char* const kFields[] = {"NAME", "C10", "CODE", "C4", "SEQ", "N6", "AMT", "N8.2", nullptr};
inline const char* const kIndexes[] = {"NAME", "NAME", "C10", "UCODE", "CODE+SEQ", "C10U",
                                       "AMT",  "AMT",  "N",   nullptr};
inline const char* const kTags[] = {"NAME", "UCODE", "AMT"};
constexpr int kIndexCount = 3;
constexpr size_t kRecordLength = 29;

// What a front end offers the driver. Record buffers are kRecordLength bytes.
// Codes are the library's; current() is the current record number or -1
// when the front end does not tell it.
class Db {
public:
    virtual ~Db() = default;
    virtual int16_t write(char* rec) = 0;
    virtual int16_t modify(char* rec) = 0;
    virtual int16_t rewrite(char* rec) = 0;
    virtual int16_t remove(char* rec) = 0;  // marks deleted, entries kept
    virtual int16_t erase(char* rec) = 0;   // entries out, then marked deleted
    virtual int16_t flush() = 0;
    virtual bool reopen() = 0;              // close and open again with the three indexes
    virtual int16_t read_first(const char* tag, char* rec) = 0;
    virtual int16_t read_last(const char* tag, char* rec) = 0;
    virtual int16_t read_next(char* rec) = 0;
    virtual int16_t read_prior(char* rec) = 0;
    virtual int16_t read_key(const char* tag, char* key, char* rec) = 0;
    virtual int32_t record_count() = 0;
    virtual int32_t current() { return -1; }
    // Problems an integrity check of the indexes finds; empty when sound.
    virtual std::string check() { return {}; }
};

struct Entry {
    std::string key;
    int32_t rec;
    uint64_t seq;  // when it was added: equal keys stand newest first
};

class Model {
public:
    std::vector<std::string> records;  // record n at n - 1
    std::vector<Entry> index[kIndexCount];
    int32_t current = 0;

    static std::string key_of(int k, const std::string& rec) {
        switch (k) {
        case 0: return rec.substr(1, 10);
        case 1: return rec.substr(11, 10);
        default: {
            double d = std::strtod(rec.substr(21, 8).c_str(), nullptr);
            std::string key(8, '\0');
            std::memcpy(key.data(), &d, 8);  // little-endian host
            return key;
        }
        }
    }
    static bool unique(int k) { return k == 1; }

    std::vector<Entry> ordered(int k) const {
        std::vector<Entry> v = index[k];
        std::sort(v.begin(), v.end(), [k](const Entry& a, const Entry& b) {
            int c = std::memcmp(a.key.data(), b.key.data(), a.key.size());
            if (k == 2) {  // the numeric index: by value
                double x, y;
                std::memcpy(&x, a.key.data(), 8);
                std::memcpy(&y, b.key.data(), 8);
                c = x < y ? -1 : (y < x ? 1 : 0);
            }
            return c != 0 ? c < 0 : a.seq > b.seq;
        });
        return v;
    }
    bool live(int32_t rec) const { return records[static_cast<size_t>(rec - 1)][0] == ' '; }
    bool holds_key(int k, const std::string& key) const {
        return std::any_of(index[k].begin(), index[k].end(), [&](const Entry& e) { return e.key == key; });
    }
    void add(int k, const std::string& key, int32_t rec) { index[k].push_back({key, rec, ++clock_}); }
    // Takes (key, rec) out; false when the index holds no such entry.
    bool take(int k, const std::string& key, int32_t rec) {
        auto it = std::find_if(index[k].begin(), index[k].end(),
                               [&](const Entry& e) { return e.key == key && e.rec == rec; });
        if (it == index[k].end()) return false;
        index[k].erase(it);
        return true;
    }

    // Expected results; kNotFound stands for the codes of a missing entry.
    static constexpr int16_t kNotFound = 1;

    int16_t write(std::string rec) {
        rec[0] = ' ';
        for (int k = 0; k < kIndexCount; ++k)
            if (unique(k) && holds_key(k, key_of(k, rec))) return -5;
        records.push_back(rec);
        for (int k = 0; k < kIndexCount; ++k) add(k, key_of(k, rec), static_cast<int32_t>(records.size()));
        return 0;
    }

    int16_t check_current() const {
        if (current <= 0) return -3;
        if (current > static_cast<int32_t>(records.size())) return -2;
        return live(current) ? 0 : -4;
    }

    int16_t modify(const std::string& next) {
        if (int16_t rc = check_current()) return rc;
        const std::string old = records[static_cast<size_t>(current - 1)];
        for (int k = 0; k < kIndexCount; ++k) {
            std::string ko = key_of(k, old), kn = key_of(k, next);
            if (ko == kn) continue;
            if (!take(k, ko, current)) return undo_modify(k, old, next, kNotFound);
            if (unique(k) && holds_key(k, kn)) {
                add(k, ko, current);  // put back, as newest of its key
                return undo_modify(k, old, next, -5);
            }
            add(k, kn, current);
        }
        records[static_cast<size_t>(current - 1)] = next;
        return 0;
    }

    int16_t remove() {
        if (int16_t rc = check_current()) return rc;
        records[static_cast<size_t>(current - 1)][0] = '*';
        return 0;
    }

    int16_t erase() {
        if (int16_t rc = check_current()) return rc;
        const std::string rec = records[static_cast<size_t>(current - 1)];
        for (int k = 0; k < kIndexCount; ++k)
            if (!take(k, key_of(k, rec), current)) return kNotFound;
        records[static_cast<size_t>(current - 1)][0] = '*';
        return 0;
    }

    // Flips the deletion flag of the current record, contents unchanged.
    int16_t rewrite(std::string* out) {
        if (current <= 0) return -3;
        std::string& rec = records[static_cast<size_t>(current - 1)];
        rec[0] = rec[0] == ' ' ? '*' : ' ';
        *out = rec;
        return 0;
    }

private:
    int16_t undo_modify(int failed, const std::string& old, const std::string& next, int16_t code) {
        for (int j = 0; j < failed; ++j) {
            std::string ko = key_of(j, old), kn = key_of(j, next);
            if (ko == kn) continue;
            take(j, kn, current);
            add(j, ko, current);
        }
        return code;
    }
    uint64_t clock_ = 0;
};

// Drives a front end and the model with the same operations.
class Driver {
public:
    Driver(Db& db, uint32_t seed) : db_(db), rng_(seed) {}

    // Runs the steps, comparing after every third one and after the last;
    // returns the first disagreement, or an empty text.
    std::string run(int steps) {
        for (int step = 1; step <= steps; ++step) {
            std::string what = one_step();
            if (!what.empty()) return "step " + std::to_string(step) + " (" + last_op_ + "): " + what;
            if (step % 3 != 0 && step != steps) continue;
            int32_t position = m_.current;
            what = compare();
            if (what.empty()) what = restore(position);
            if (!what.empty()) return "after step " + std::to_string(step) + " (" + last_op_ + "): " + what;
        }
        return {};
    }

    const Model& model() const { return m_; }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    std::string random_record() {
        static const char* const names[] = {"ADAMS", "BAKER", "CLARK", "DAVIS", "EVANS", "FOX", "GRANT", "HILL"};
        static const char* const codes[] = {"AA", "AB", "B", "ZZ9"};
        char buf[kRecordLength + 1];
        std::snprintf(buf, sizeof buf, "%c%-10s%-4s%6d%8.2f", pick(4) == 0 ? '*' : ' ', names[pick(8)],
                      codes[pick(4)], pick(40), (pick(81) - 20) / 4.0);
        return std::string(buf, kRecordLength);
    }

    static bool same(int16_t got, int16_t want) {
        if (want == Model::kNotFound) return got == -22 || got == -2;
        return got == want;
    }
    static std::string codes(int16_t got, int16_t want) {
        return "got " + std::to_string(got) + ", model " + (want == Model::kNotFound ? "-22/-2" : std::to_string(want));
    }

    // Positions on a record the UCODE index holds, through an exact search.
    std::string go_to() {
        if (m_.index[1].empty()) return {};
        return seek(m_.index[1][static_cast<size_t>(pick(static_cast<int>(m_.index[1].size())))]);
    }
    // Back to the record current before a comparison, when an index still
    // reaches it (an erased record is not reached again).
    std::string restore(int32_t position) {
        for (const Entry& e : m_.index[1])
            if (e.rec == position) return seek(e);
        return {};
    }
    std::string seek(const Entry& e) {
        std::string key = e.key, rec(kRecordLength, '\0');
        int16_t rc = db_.read_key("UCODE", key.data(), rec.data());
        m_.current = e.rec;
        int16_t want = m_.live(e.rec) ? 0 : -4;
        if (rc != want) return "search " + codes(rc, want);
        if (rec != m_.records[static_cast<size_t>(e.rec - 1)]) return "search delivered other bytes";
        return {};
    }

    std::string one_step() {
        int op = pick(100);
        std::string rec(kRecordLength, '\0');
        int16_t got = 0, want = 0;
        if (op < 30) {
            last_op_ = "write";
            rec = random_record();
            want = m_.write(rec);
            got = db_.write(rec.data());
        } else if (op < 45) {
            last_op_ = "go to";
            return go_to();
        } else if (op < 60) {
            last_op_ = "modify";
            std::string next = m_.current > 0 && m_.current <= static_cast<int32_t>(m_.records.size())
                                   ? m_.records[static_cast<size_t>(m_.current - 1)]
                                   : random_record();
            std::string fresh = random_record();
            int part = pick(4);  // change one field, or all
            if (part == 0 || part == 3) next.replace(1, 10, fresh, 1, 10);
            if (part == 1 || part == 3) next.replace(11, 10, fresh, 11, 10);
            if (part == 2 || part == 3) next.replace(21, 8, fresh, 21, 8);
            next[0] = ' ';
            want = m_.modify(next);
            got = db_.modify(next.data());
        } else if (op < 70) {
            last_op_ = "delete";
            want = m_.remove();
            got = db_.remove(rec.data());
        } else if (op < 78) {
            last_op_ = "erase";
            want = m_.erase();
            got = db_.erase(rec.data());
        } else if (op < 86) {
            last_op_ = "rewrite";
            std::string flipped;
            want = m_.rewrite(&flipped);
            if (want == 0) rec = flipped;
            got = db_.rewrite(rec.data());
        } else if (op < 93) {
            last_op_ = "flush";
            got = db_.flush();
        } else {
            last_op_ = "close and open";
            if (!db_.reopen()) return "cannot open again";
            m_.current = 0;
            return {};
        }
        return same(got, want) ? std::string() : codes(got, want);
    }

    // Every index walked both ways against the model; leaves the position
    // where the walks leave it (the first entry of the last index).
    std::string compare() {
        if (db_.record_count() != static_cast<int32_t>(m_.records.size()))
            return "count " + std::to_string(db_.record_count()) + ", model " + std::to_string(m_.records.size());
        for (int k = 0; k < kIndexCount; ++k) {
            std::vector<Entry> order = m_.ordered(k);
            std::vector<int32_t> want;
            for (const Entry& e : order)
                if (m_.live(e.rec)) want.push_back(e.rec);
            std::string what = walk(k, want, false, order.empty());
            if (what.empty()) what = walk(k, {want.rbegin(), want.rend()}, true, order.empty());
            if (!what.empty()) return kTags[k] + std::string(": ") + what;
            if (!order.empty()) m_.current = order.front().rec;
        }
        if (db_.current() >= 0 && db_.current() != m_.current)
            return "current record " + std::to_string(db_.current()) + ", model " + std::to_string(m_.current);
        std::string problems = db_.check();
        return problems.empty() ? problems : "check: " + problems;
    }

    // empty: the index has no entry at all, so that there is no last entry
    // either (-2) rather than a step before the first (-3).
    std::string walk(int k, const std::vector<int32_t>& want, bool backward, bool empty) {
        std::string rec(kRecordLength, '\0');
        std::vector<int32_t> got;
        int16_t rc = backward ? db_.read_last(kTags[k], rec.data()) : db_.read_first(kTags[k], rec.data());
        std::string bytes_problem;
        while (rc == 0 || (backward && rc == -4)) {
            if (rc == 0) {
                int32_t n = db_.current() >= 0 ? db_.current() : find_record(rec);
                got.push_back(n);
                if (n < 1 || n > static_cast<int32_t>(m_.records.size()) || m_.records[static_cast<size_t>(n - 1)] != rec)
                    bytes_problem = "record " + std::to_string(n) + " read with other bytes";
            }
            rc = backward ? db_.read_prior(rec.data()) : db_.read_next(rec.data());
            if (got.size() > m_.records.size() + 1) break;
        }
        std::ostringstream out;
        if (got != want) {
            out << (backward ? "backward" : "forward") << " walk gave";
            for (int32_t n : got) out << ' ' << n;
            out << "; model";
            for (int32_t n : want) out << ' ' << n;
            return out.str();
        }
        if (!bytes_problem.empty()) return bytes_problem;
        int16_t end = backward && !empty ? -3 : -2;
        if (rc != end) return std::string(backward ? "backward" : "forward") + " walk ended with " + std::to_string(rc);
        return {};
    }

    // Without a current record number from the front end: the live record
    // with these bytes (records of equal bytes cannot be told apart, and
    // then the first is taken).
    int32_t find_record(const std::string& rec) const {
        for (size_t i = 0; i < m_.records.size(); ++i)
            if (m_.records[i] == rec) return static_cast<int32_t>(i + 1);
        return -1;
    }

    Db& db_;
    Model m_;
    std::mt19937 rng_;
    std::string last_op_;
};

// Runs the driver for each seed on a fresh front end made by make(seed), a
// pointer to a Db whose ok() tells that its table was created: no
// disagreement in `steps` steps, and enough records to split index blocks.
// The seed is printed so that a failing run can be replayed.
template <typename Make>
void run_seeds(std::initializer_list<uint32_t> seeds, int steps, Make make) {
    for (uint32_t seed : seeds) {
        std::printf("model seed %u\n", seed);
        auto db = make(seed);
        ASSERT_TRUE(db->ok()) << "seed " << seed;
        Driver driver(*db, seed);
        EXPECT_EQ(driver.run(steps), "") << "seed " << seed;
        EXPECT_GT(driver.model().records.size(), 100u) << "too few records to split blocks";
    }
}

}  // namespace tabulo::test::model
