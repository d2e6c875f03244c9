// update, delete and undelete: the records chosen by number, by an index's
// key or by field values, changed through the library's writes (DBMODIFY,
// DBDELETE, the recall of a deleted record), so that every index open on
// the handle stays in step and a unique index refuses a key it holds. A
// refused record is reported and left as it was; a write that fails for the
// file stops the command, and the records changed before it are put back.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "commands.h"
#include "import.h"
#include "report.h"
#include "table.h"

namespace tabulo::cli {
namespace {

enum class Edit { update, remove, recall };

const char* command_of(Edit e) { return e == Edit::update ? "update" : e == Edit::remove ? "delete" : "undelete"; }

// FIELD=VALUE for --set and --where.
struct Assignment {
    const Column* col;
    std::string given;  // as written (UTF-8)
    Prepared value;     // checked against the field, in the table's code page
};

Assignment assignment(const Table& t, const std::string& text, const char* option, Converter& conv,
                      const std::string& code_page, bool strict) {
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw UsageError(std::string(option) + " \"" + text + "\": write FIELD=VALUE");
    std::string name = text.substr(0, eq);
    const Column* c = t.find_column(name);
    if (!c) throw Failure(table_file(t.path()), "no field named \"" + name + "\"; " + t.fields_are());
    Assignment a{c, text.substr(eq + 1), prepare(*c, text.substr(eq + 1), conv, code_page, strict)};
    if (a.value.kind == Prepared::refuse)
        throw UsageError(std::string(option) + " " + c->key + ": " + a.value.text);
    return a;
}

// Whether the field of record holds the value of a --where.
bool holds(const Table& t, const char* record, int32_t rec_no, const Assignment& a, Converter& shown) {
    const Column& c = *a.col;
    std::string_view raw(record + c.offset, static_cast<size_t>(c.width));
    if (a.value.kind == Prepared::blank) return trim_padding(raw).empty();
    switch (c.type) {
        case 'C': return trim_padding(raw) == trim_padding(a.value.text);
        case 'N': return !trim_padding(raw).empty() && number_value(raw) == number_value(a.value.text);
        case 'D': return raw == a.value.text;
        case 'L': {
            std::string_view v = trim_padding(raw);
            const char* same = a.value.text == "T" ? "TtYy" : a.value.text == "F" ? "FfNn" : "?";
            return !v.empty() && std::strchr(same, v[0]);
        }
        case 'M': return t.value(record, rec_no, c, shown).text == a.given;
        default: return trim_padding(raw) == trim_padding(a.value.text);
    }
}

class Editor {
public:
    Editor(Table& t, const EditOptions& o, Edit e)
        : t_(t), o_(o), e_(e), cp_(code_page_of(t.db(), table_file(t.path()), o.encoding)), code_page_(cp_.name),
          to_table_(code_page_, Converter::Direction::from_utf8),
          read_as_(read_code_page(cp_)), shown_(read_as_, Converter::Direction::to_utf8),
          where_to_table_(read_as_, Converter::Direction::from_utf8), rec_(t.blank_record()), old_(t.blank_record()) {
        for (const std::string& s : o.sets) {
            sets_.push_back(assignment(t, s, "--set", to_table_, code_page_, o.strict));
            const Assignment& a = sets_.back();
            if (a.col->type == 'C' || a.col->type == 'M') {
                refuse_unnamed_text(cp_, a.given, table_file(t.path()), "--set " + a.col->key);
                non_ascii_ = non_ascii_ || !is_ascii(a.given);
            }
        }
        // A --where is read as list reads the table: in ISO-8859-1 when it names no code page.
        for (const std::string& w : o.choice.where)
            where_.push_back(assignment(t, w, "--where", where_to_table_, read_as_, false));
    }

    // Records the code page given for a table that named none, when a --set
    // text is not ASCII.
    int16_t record() { return non_ascii_ ? record_code_page(t_.db(), table_file(t_.path()), cp_) : 0; }

    // The records chosen, in the order met: live ones, or deleted ones for
    // undelete.
    std::vector<int32_t> chosen() {
        const RecordChoice& c = o_.choice;
        std::vector<int32_t> out;
        if (!c.records.empty()) {
            for (int64_t r : c.records) {
                if (r < 1 || r > t_.count())
                    throw Failure(table_file(t_.path()), "there is no record " + std::to_string(r) + " (the table has " +
                                                             std::to_string(t_.count()) + ")");
                out.push_back(static_cast<int32_t>(r));
            }
            return out;
        }
        if (!c.key.empty()) return by_key();
        scan(t_, ScanOrder{"", false, std::nullopt, true, "", 0}, [&](int32_t r, const char* rec, bool deleted) {
            if (deleted != (e_ == Edit::recall)) return true;
            for (const Assignment& a : where_)
                if (!holds(t_, rec, r, a, shown_)) return true;
            out.push_back(r);
            return true;
        });
        return out;
    }

    // Changes one record; false when it was refused (and reported).
    bool apply(int32_t r) {
        int16_t got = DBREADREC(t_.db(), r, rec_.data());
        if (got != 0 && got != DB_ERR_DELETED) throw stop(r, code_message(got));
        if ((got == DB_ERR_DELETED) != (e_ == Edit::recall))
            return refuse(r, got == DB_ERR_DELETED ? "it is marked deleted (undelete it first)" : "it is not marked deleted");
        std::memcpy(old_.data(), rec_.data(), rec_.size());
        switch (e_) {
            case Edit::update: return update(r);
            case Edit::remove: return remove(r);
            case Edit::recall: return recall(r);
        }
        return false;
    }

    // Puts the records changed so far back as they were; the numbers of
    // those that cannot be, in record order.
    std::vector<int32_t> undo() {
        std::vector<int32_t> left;
        std::vector<char> rec = t_.blank_record();
        for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
            int16_t got = DBREADREC(t_.db(), it->first, rec.data());
            int16_t rc = got == 0 ? DBMODIFY(t_.db(), it->second.data()) : DBREWRITE(t_.db(), it->second.data());
            if ((got != 0 && got != DB_ERR_DELETED) || rc != 0) left.push_back(it->first);
        }
        std::sort(left.begin(), left.end());
        return left;
    }

    int64_t changed() const { return static_cast<int64_t>(done_.size()) + would_; }
    int64_t unchanged() const { return unchanged_; }
    const std::vector<Assignment>& sets() const { return sets_; }

    struct Stopped {
        std::string file, why;
    };

private:
    std::vector<int32_t> by_key() {
        const std::vector<std::string>& k = o_.choice.key;
        std::string tag = k[0];
        std::vector<std::string> given(k.size() - 1);
        for (size_t i = 1; i < k.size(); ++i) to_table_.convert(k[i], given[i - 1]);
        const NDX* ndx = t_.index(tag);
        std::string text = lookup_text(t_, ndx, tag, given);
        std::string wanted = search_key(t_, tag, text);
        std::vector<int32_t> out;
        scan(t_, ScanOrder{tag, false, text, true, "", 0}, [&](int32_t r, const char* rec, bool deleted) {
            int16_t code = 0;
            auto key = record_key(t_, tag, rec, &code);
            if (!key) throw Failure(index_path(t_.path(), tag), code_message(code));
            if (*key != wanted) return false;
            if (deleted == (e_ == Edit::recall)) out.push_back(r);
            return true;
        });
        return out;
    }

    bool update(int32_t r) {
        for (const Assignment& a : sets_)
            if (a.col->type != 'M' && !put(r, a)) return false;
        bool memos = std::any_of(sets_.begin(), sets_.end(), [](const Assignment& a) { return a.col->type == 'M'; });
        if (rec_ == old_ && !memos) {
            ++unchanged_;
            return true;
        }
        if (o_.dry_run) return predict(r);
        if (taken_elsewhere(r)) return refuse(r, refused_by(t_, rec_.data()));
        int16_t rc = DBMODIFY(t_.db(), rec_.data());
        if (rc == DB_ERR_DUPLICATE) return refuse(r, refused_by(t_, rec_.data()));
        if (rc != 0) throw stop(r, write_problem(rc));
        done_.emplace_back(r, old_);
        // Memo fields are in no key: their new texts go to the memo file once
        // the indexes took the record, and the record is written again.
        if (!memos) return true;
        for (const Assignment& a : sets_)
            if (a.col->type == 'M' && !put(r, a)) throw stop(r, "the memo cannot be written");
        rc = DBREWRITE(t_.db(), rec_.data());
        if (rc != 0) throw stop(r, write_problem(rc));
        return true;
    }

    // Sets one field of the record buffer; a refusal is reported.
    bool put(int32_t r, const Assignment& a) {
        const Column& c = *a.col;
        if (!a.value.warning.empty()) print_warning(table_file(t_.path()), "--set " + c.key + ": " + a.value.warning);
        if (a.value.kind == Prepared::blank) {
            std::memset(rec_.data() + c.offset, ' ', static_cast<size_t>(c.width));
            return true;
        }
        if (c.type == 'M' && o_.dry_run) return true;
        int16_t rc = set_field(t_, rec_.data(), c, a.value.text);
        if (rc == 0) return true;
        if (rc > 0) return refuse(r, c.key + ": " + value_problem(rc));
        if (rc == DB_ERR_VALUE) return refuse(r, c.key + ": " + code_message(rc));
        throw stop(r, c.key + ": " + (c.type == 'M' ? memo_write_problem(rc) : write_problem(rc)));
    }

    // What a dry run says of one record: each change, and a refusal a
    // unique index would make.
    bool predict(int32_t r) {
        std::string line = "record " + std::to_string(r) + ":";
        const char* sep = " ";
        for (const Assignment& a : sets_) {
            std::string before = t_.value(old_.data(), r, *a.col, shown_).text;
            std::string after = a.col->type == 'M' ? a.given : t_.value(rec_.data(), r, *a.col, shown_).text;
            if (before == after) continue;
            line += sep + a.col->key + " \"" + before + "\" -> \"" + after + "\"";
            sep = ", ";
        }
        std::string refusal = unique_refusal(r);
        std::printf("%s%s\n", line.c_str(), refusal.empty() ? "" : (" (refused: " + refusal + ")").c_str());
        if (!refusal.empty()) return false;
        ++would_;
        return true;
    }

    // The unique index that would refuse the record's new key (each key of
    // a recalled record counts as new): one holding it for another record,
    // or given it by a record before in this run. The keys of a record not
    // refused count as given.
    std::string unique_refusal(int32_t r) {
        std::vector<std::string> given;
        for (int k = 0; k < t_.db()->key_su; ++k) {
            std::optional<std::string> now = new_unique_key(k);
            if (!now) continue;
            if (held_elsewhere(k, *now, r)) return refused_by(t_, rec_.data());
            std::string tag = t_.db()->ip[k].name;
            auto it = taken_.find(tag + '\0' + *now);
            if (it != taken_.end())
                return "record " + std::to_string(it->second) + " takes the key of the unique index " + tag + " first";
            given.push_back(tag + '\0' + *now);
        }
        for (const std::string& g : given) taken_.emplace(g, r);
        return "";
    }

    // The record's new key in index k when that index is unique and the key
    // moves (each key of a recalled record counts as new).
    std::optional<std::string> new_unique_key(int k) {
        NDX* ndx = t_.db()->ip[k].ndx;
        std::string tag = t_.db()->ip[k].name;
        int16_t code = 0;
        auto now = record_key(t_, tag, rec_.data(), &code), before = record_key(t_, tag, old_.data(), &code);
        bool same = e_ != Edit::recall && now && before && *now == *before;
        if (!ndx->h.is_unique || !now || !before || same) return std::nullopt;
        return now;
    }
    bool held_elsewhere(int k, const std::string& key, int32_t r) {
        int32_t holder = holder_of(t_, t_.db()->ip[k].name, key);
        return holder != 0 && holder != r;
    }
    // A unique index holding the record's new key for another record refuses
    // it here, before the write: the library writes the record before its
    // indexes refuse it and then puts it back, and a run killed in between
    // would leave the table holding a key its unique index refuses (which
    // no rebuild mends) and the record's old contents lost.
    bool taken_elsewhere(int32_t r) {
        for (int k = 0; k < t_.db()->key_su; ++k)
            if (std::optional<std::string> now = new_unique_key(k); now && held_elsewhere(k, *now, r)) return true;
        return false;
    }

    bool remove(int32_t r) {
        if (o_.dry_run) return say_would(r, "marked deleted");
        int16_t rc = DBDELETE(t_.db(), rec_.data());
        if (rc != 0) throw stop(r, write_problem(rc));
        done_.emplace_back(r, old_);
        return true;
    }

    bool recall(int32_t r) {
        if (o_.dry_run) {
            std::string refusal = unique_refusal(r);
            if (refusal.empty()) return say_would(r, "recalled");
            std::printf("record %d: would be refused: %s\n", r, refusal.c_str());
            return false;
        }
        int16_t rc = DBRECALL(t_.db(), rec_.data());
        if (rc == DB_ERR_DUPLICATE) return refuse(r, refused_by(t_, rec_.data()));
        if (rc != 0) throw stop(r, write_problem(rc));
        done_.emplace_back(r, old_);
        return true;
    }

    bool say_would(int32_t r, const char* what) {
        std::printf("record %d: would be %s\n", r, what);
        ++would_;
        return true;
    }

    bool refuse(int32_t r, const std::string& why) {
        print_error(table_file(t_.path()), "record " + std::to_string(r) + ": " + why + "; not changed");
        return false;
    }

    Stopped stop(int32_t r, const std::string& why) {
        return Stopped{table_file(t_.path()), "record " + std::to_string(r) + ": " + why};
    }

    Table& t_;
    const EditOptions& o_;
    Edit e_;
    CodePage cp_;
    std::string code_page_;
    Converter to_table_;
    std::string read_as_;  // the code page the table is read in
    Converter shown_, where_to_table_;
    bool non_ascii_ = false;  // a --set text of a character or memo field is not ASCII
    std::vector<Assignment> sets_, where_;
    std::vector<char> rec_, old_;
    std::vector<std::pair<int32_t, std::vector<char>>> done_;  // records changed, with what they held
    std::map<std::string, int32_t> taken_;                     // dry run: unique keys given, by index
    int64_t unchanged_ = 0, would_ = 0;
};

void check_choice(const EditOptions& o, Edit e) {
    const RecordChoice& c = o.choice;
    int ways = !c.records.empty() + !c.key.empty() + !c.where.empty() + c.all;
    if (ways == 0)
        throw UsageError(std::string("choose the records: --record N, --key TAG VALUE..., --where FIELD=VALUE") +
                         (e == Edit::recall ? " or --all" : ""));
    if (ways > 1) throw UsageError("choose the records one way: --record, --key, --where" + std::string(e == Edit::recall ? " or --all" : ""));
    if (e == Edit::update && o.sets.empty()) throw UsageError("nothing to change: name the fields with --set FIELD=VALUE");
}

// The indexes opened: the table's own (all, those named, or none), and the
// one a --key looks the key up in, which has to be the table's too.
IndexSet indexes_of(const EditOptions& o, const std::string& nothing) {
    auto has = [](const std::vector<std::string>& tags, const std::string& tag) {
        return std::any_of(tags.begin(), tags.end(), [&](const std::string& t) { return strcasecmp(t.c_str(), tag.c_str()) == 0; });
    };
    std::vector<std::string> named = o.indexes;
    bool keyed = !o.choice.key.empty();
    if (keyed && (!named.empty() || o.no_indexes) && !has(named, o.choice.key[0])) named.push_back(o.choice.key[0]);
    IndexSet set = choose_indexes(o.table, named, o.no_indexes && named.empty(), nothing);
    if (keyed && !has(set.keep, o.choice.key[0])) {
        // Not among the table's own: refused unless it is a file the open will miss.
        IndexSet key = choose_indexes(o.table, {o.choice.key[0]}, false, nothing);
        set.keep.push_back(key.keep.front());
    }
    return set;
}

// Indexes left behind whose keys a change may have put out of step: those
// over a field set (update), any (undelete, which may need entries made);
// none for delete, whose records keep their entries.
std::vector<std::string> left_out(const Table& t, Edit e, const std::vector<std::string>& left,
                                  const std::vector<Assignment>& sets) {
    std::vector<std::string> found;
    if (e == Edit::remove) return found;
    for (const std::string& tag : left) {
        if (e == Edit::update) {
            NDX_HEADER h{};
            bool left_open = false;
            // The fields its expression names; all of them when it cannot be read or evaluated.
            KeyCheck k{};
            k.code = index_header(index_path(t.path(), tag), &h, &left_open);
            if (k.code == 0) k = check_key(t, index_expression(h));
            const int16_t* named_fields = k.info.fields;
            bool touched = k.code != 0 || std::any_of(sets.begin(), sets.end(), [&](const Assignment& a) {
                auto no = static_cast<int16_t>(a.col - t.columns().data());
                return std::find(named_fields, named_fields + k.info.field_count, no) != named_fields + k.info.field_count;
            });
            if (!touched) continue;
        }
        found.push_back(tag);
    }
    return found;
}

// What a stop says of the records changed before it, given those that
// could not be put back (which stay changed).
std::string undo_said(const std::vector<int32_t>& left) {
    if (left.empty()) return "; the records changed before it were put back as they were";
    std::string list;
    for (size_t i = 0; i < left.size(); ++i) list += (i ? ", " : "") + std::to_string(left[i]);
    return "; the records changed before it could not all be put back: " +
           std::string(left.size() == 1 ? "record " : "records ") + list + (left.size() == 1 ? " stays" : " stay") +
           " changed, the others were put back";
}

int edit(const EditOptions& o, Edit e) {
    check_choice(o, e);
    const char* nothing = o.dry_run ? "nothing would be changed" : "nothing was changed";
    {
        // A table that cannot be opened, or whose field list is damaged, is
        // refused before its indexes are judged.
        Table first(o.table, {}, Access::write);
        refuse_damaged_fields(first, nothing);
    }
    IndexSet indexes = indexes_of(o, nothing);
    const std::vector<std::string>& tags = indexes.keep;
    // A dry run sets the fields in a record buffer too, which a read-only open refuses.
    Table t(o.table, tags, Access::write);
    t.warn_about_length();
    for (const std::string& tag : tags) refuse_damaged(t, tag, nothing);
    refuse_stale(o.table, indexes, nothing);
    Editor editor(t, o, e);
    std::vector<int32_t> records;
    if (o.choice.all) {
        scan(t, ScanOrder{"", false, std::nullopt, true, "", 0}, [&](int32_t r, const char*, bool deleted) {
            if (deleted) records.push_back(r);
            return true;
        });
    } else {
        records = editor.chosen();
    }
    std::string file = table_file(o.table);
    if (records.empty()) {
        std::printf("no record of %s matches; %s\n", file.c_str(), nothing);
        return kExitProblem;
    }
    int64_t refused = 0;
    Progress progress(std::string(command_of(e)) + " " + file, static_cast<int64_t>(records.size()));
    std::optional<Editor::Stopped> stopped;
    try {
        for (size_t i = 0; i < records.size(); ++i) {
            if (!editor.apply(records[i])) ++refused;
            progress.update(static_cast<int64_t>(i + 1));
        }
    } catch (const Editor::Stopped& s) {
        stopped = s;
    }
    progress.finish();
    if (stopped) print_error(stopped->file, stopped->why + undo_said(editor.undo()));
    std::vector<std::string> behind;
    if (!o.dry_run && editor.changed()) behind = left_out(t, e, indexes.left, editor.sets());
    int16_t rc = o.dry_run || !editor.changed() ? 0 : editor.record();
    if (!o.dry_run && rc == 0) rc = NDXFLUSH(t.db());
    int16_t closed = t.close();
    if (rc != 0 || closed != 0) {
        print_error(file, "the files cannot be brought up to date: " + write_problem(rc ? rc : closed));
        return kExitProblem;
    }
    if (stopped) return kExitProblem;
    static const char* const kDone[] = {"updated", "deleted", "recalled"};
    static const char* const kWould[] = {"would update", "would delete", "would recall"};
    std::printf("%s %lld record%s of %s", (o.dry_run ? kWould : kDone)[static_cast<int>(e)],
                static_cast<long long>(editor.changed()), editor.changed() == 1 ? "" : "s", file.c_str());
    if (refused) std::printf(", %lld refused", static_cast<long long>(refused));
    if (editor.unchanged()) std::printf(", %lld already as set", static_cast<long long>(editor.unchanged()));
    std::printf("%s\n", o.dry_run ? " (a dry run: nothing was written)" : "");
    warn_left_behind(o.table, behind, o.no_indexes && o.choice.key.empty());
    return refused ? kExitProblem : kExitOk;
}

}  // namespace

int cmd_update(const EditOptions& o) { return edit(o, Edit::update); }
int cmd_delete(const EditOptions& o) { return edit(o, Edit::remove); }
int cmd_undelete(const EditOptions& o) { return edit(o, Edit::recall); }

}  // namespace tabulo::cli
