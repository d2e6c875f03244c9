// The reading commands: info (header, fields, memo file), list (records in
// record or key order), find (a key lookup) and export (the whole table).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "commands.h"
#include "definitions.h"
#include "encoding.h"
#include "report.h"
#include "spool.h"
#include "sql.h"
#include "table.h"
#include "table/dbf_language.h"

namespace tabulo::cli {
namespace {

namespace fs = std::filesystem;

std::string code_page_line(const Table& t) {
    char driver[8];
    std::snprintf(driver, sizeof driver, "0x%02X", t.dbf()->h.filler[17]);
    std::string cp = t.code_page("");
    return cp.empty() ? std::string("none named (language driver ") + driver + "): texts as stored"
                      : cp + " (language driver " + driver + ")";
}

std::string index_line(const IndexFile& i, const Table& t) {
    return i.tag + " (" + key_type_of(i.header, t.db()) + " by " + index_expression(i.header) +
           (i.left_open ? ", not closed after a change" : i.verdict == DB_INDEX_STALE ? ", out of step with the table" : "") + ")";
}

void info_text(const Table& t, int64_t implied) {
    const DBF* dbf = t.dbf();
    bool bad = false;
    std::string date = update_date(dbf->h, &bad);
    std::printf("table       %s\n", table_file(t.path()).c_str());
    std::printf("version     0x%02X%s\n", dbf->h.has_memo_field, dbf->dbt ? " (with a memo file)" : "");
    std::printf("updated     %s\n", date.empty() ? "never" : date.c_str());
    std::printf("code page   %s\n", code_page_line(t).c_str());
    std::printf("records     %d", dbf->h.number_of_record);
    if (implied != dbf->h.number_of_record) std::printf(" (the file's length implies %lld)", static_cast<long long>(implied));
    std::printf("\nheader      %u bytes\nrecord      %u bytes\n", header_length_of(dbf->h), record_length_of(dbf->h));
    std::printf("fields      %zu\n", t.columns().size());
    std::printf("    %-10s  type  width  dec  offset\n", "name");
    for (const Column& c : t.columns()) {
        std::string name = shown_name(c.name), type = shown_type(c.type);
        if (type.size() == 3) type = type.substr(1, 1);  // 'C' as C
        name.append(display_width(name) < 10 ? 10 - display_width(name) : 0, ' ');
        std::printf("    %s  %-4s  %5d  %3d  %6d\n", name.c_str(), type.c_str(), c.width, c.decimals, c.offset);
    }
    if (dbf->dbt)
        std::printf("memo file   %s, next free block %d\n", memo_path(t.path()).c_str(), dbf->dbt->number_of_block);
    std::string indexes;
    for (const IndexFile& i : indexes_beside(t)) indexes += (indexes.empty() ? "" : ", ") + index_line(i, t);
    std::printf("indexes     %s\n", indexes.empty() ? "none beside it" : indexes.c_str());
}

void info_json(const Table& t, int64_t implied) {
    const DBF* dbf = t.dbf();
    std::string out = "{\"table\":" + json_string(table_file(t.path()));
    out += ",\"version\":" + std::to_string(dbf->h.has_memo_field);
    bool bad = false;
    std::string date = update_date(dbf->h, &bad);
    out += ",\"updated\":" + (date.empty() || bad ? std::string("null") : json_string(date));
    std::string cp = t.code_page("");
    out += ",\"code_page\":" + (cp.empty() ? std::string("null") : json_string(cp));
    out += ",\"language_driver\":" + std::to_string(dbf_language_driver(t.dbf()));
    out += ",\"records\":" + std::to_string(dbf->h.number_of_record);
    out += ",\"records_by_length\":" + std::to_string(implied);
    out += ",\"header_length\":" + std::to_string(header_length_of(dbf->h));
    out += ",\"record_length\":" + std::to_string(record_length_of(dbf->h));
    out += ",\"fields\":[";
    for (const Column& c : t.columns()) {
        if (out.back() != '[') out += ",";
        out += "{\"name\":" + json_string(c.name) + ",\"key\":" + json_string(c.key) +
               ",\"type\":" + json_string(std::string(1, c.type)) + ",\"width\":" + std::to_string(c.width) +
               ",\"decimals\":" + std::to_string(c.decimals) + ",\"offset\":" + std::to_string(c.offset) + "}";
    }
    out += "],\"memo\":";
    if (dbf->dbt)
        out += "{\"file\":" + json_string(memo_path(t.path())) +
               ",\"next_block\":" + std::to_string(dbf->dbt->number_of_block) + "}";
    else
        out += "null";
    out += ",\"indexes\":[";
    for (const IndexFile& i : indexes_beside(t)) {
        if (out.back() != '[') out += ",";
        out += "{\"tag\":" + json_string(i.tag) + ",\"type\":" + json_string(key_type_of(i.header, t.db())) +
               ",\"expression\":" + json_string(index_expression(i.header)) +
               ",\"left_open\":" + (i.left_open ? "true" : "false") +
               ",\"stale\":" + (i.verdict == DB_INDEX_STALE ? "true" : "false") + "}";
    }
    std::printf("%s]}\n", out.c_str());
}

// Writes the records of a scan; returns how many were written.
int64_t write_records(Table& t, const ScanOrder& order, const std::vector<Column>& cols, RecordWriter& w,
                      Converter& conv, int64_t limit, Progress* progress) {
    int64_t n = 0;
    std::vector<Value> values(cols.size());
    w.begin(cols);
    scan(t, order, [&](int32_t rec_no, const char* rec, bool deleted) {
        if (limit >= 0 && n >= limit) return false;
        for (size_t i = 0; i < cols.size(); ++i) t.value_into(rec, rec_no, cols[i], conv, values[i]);
        w.record(rec_no, deleted, values);
        ++n;
        if (progress) progress->update(n);
        return true;
    });
    w.end();
    return n;
}

// The writer for a format: the table on a UTF-8 terminal shows only UTF-8,
// as JSON always does.
std::unique_ptr<RecordWriter> writer_for(Format f, WriterOptions wo) {
    wo.utf8_only = (f == Format::table || f == Format::vertical) && utf8_terminal();
    return make_writer(f, stdout, wo);
}

// The warning a writer owes at the end when texts held bytes that are no
// UTF-8 where its output must be UTF-8.
void warn_replaced(const Table& t, const RecordWriter& w) {
    if (w.replaced() == 0) return;
    print_warning(table_file(t.path()), std::to_string(w.replaced()) +
                                            " bytes of texts are no UTF-8 and show as U+FFFD: name the table's "
                                            "code page with --encoding");
}

// A key's text as the terminal shows it.
std::string conv_shown(Converter& conv, const std::string& text) {
    std::string out;
    conv.convert(text, out);
    return out;
}

std::vector<std::string> with_tag(std::vector<std::string> tags, const std::string& tag) {
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
    return tags;
}

}  // namespace

int cmd_info(const InfoOptions& o) {
    Table t(o.table, {}, Access::read);
    t.warn_about_length();
    if (std::string bad = update_date_problem(t.dbf()->h); !bad.empty()) print_warning(table_file(o.table), bad);
    int64_t implied = t.whole_records();
    if (o.json)
        info_json(t, implied);
    else
        info_text(t, implied);
    return kExitOk;
}

int cmd_list(const ListOptions& o) {
    std::string order = !o.order.empty() ? o.order : o.indexes.empty() ? "" : o.indexes.front();
    if (o.from && order.empty()) throw UsageError("--from needs an index to look the key up in (--order TAG)");
    Table t(o.table, with_tag(o.indexes, order), Access::read);
    t.warn_about_length();
    std::vector<Column> cols = t.select(o.fields);
    std::string code_page = t.code_page(o.encoding);
    Converter conv(code_page, Converter::Direction::to_utf8);
    std::optional<std::string> from;
    if (o.from) Converter(code_page, Converter::Direction::from_utf8).convert(*o.from, from.emplace());
    ScanOrder scan_order{order, o.reverse, from, o.deleted, o.sort, 0};
    auto w = writer_for(o.format, WriterOptions{o.format != Format::csv, o.deleted});
    // A bar between the lines of a terminal would break them: only when
    // the records go elsewhere.
    std::optional<Progress> progress;
    if (!isatty(STDOUT_FILENO)) progress.emplace("listing " + table_file(o.table), t.count());
    write_records(t, scan_order, cols, *w, conv, o.limit, progress ? &*progress : nullptr);
    warn_replaced(t, *w);
    return t.memo_failures() ? kExitProblem : kExitOk;
}

int cmd_export(const ExportOptions& o) {
    std::optional<SpooledTable> spooled;
    if (o.table == "-") spooled.emplace();
    Table t(spooled ? spooled->path() : o.table, with_tag({}, o.order), Access::read);
    t.warn_about_length();
    std::vector<Column> cols = t.select(o.fields);
    Converter conv(t.code_page(o.encoding), Converter::Direction::to_utf8);
    WriterOptions wo{false, o.deleted};
    wo.delimiter = o.delimiter;
    bool sql = o.sql || !o.sqlite.empty();
    if (!sql && (o.append || o.replace || o.lower_case || !o.sql_table.empty()))
        throw UsageError("--table, --append, --replace and --lower-case are for --sql and --sqlite");
    auto w = sql ? make_sql_writer(sql_target(t, o, cols), stdout) : writer_for(o.format, wo);
    Progress progress("exporting " + (spooled ? std::string("standard input") : table_file(o.table)), t.count());
    ScanOrder order{o.order, false, std::nullopt, o.deleted, o.sort, o.skip};
    write_records(t, order, cols, *w, conv, o.limit, &progress);
    warn_replaced(t, *w);
    return t.memo_failures() ? kExitProblem : kExitOk;
}

namespace {

// What find looks for: one whole key, or every key beginning with a text
// (part of a compound key, or --prefix).
struct Wanted {
    std::string key;  // the whole key, or the beginning
    bool prefix;
    bool matches(const std::string& record_key) const {
        return prefix ? record_key.compare(0, key.size(), key) == 0 : record_key == key;
    }
};

Wanted wanted_of(const Table& t, const NDX* ndx, const FindOptions& o, const std::vector<std::string>& given) {
    std::string expression = index_expression(ndx->h);
    size_t fields = static_cast<size_t>(std::count(expression.begin(), expression.end(), '+')) + 1;
    if (o.prefix && ndx->h.is_num_key)
        throw UsageError("--prefix: the index " + o.tag + " holds numbers or dates, whose keys have no beginning to "
                         "look up; give the whole value");
    bool prefix = o.prefix || (!ndx->h.is_num_key && given.size() < fields);
    std::string text = lookup_text(t, ndx, o.tag, given, o.prefix);
    if (!prefix) return Wanted{search_key(t.dbf(), ndx, text), false};
    text.resize(std::min(text.size(), static_cast<size_t>(ndx->h.key_length)));
    return Wanted{text, true};
}

}  // namespace

int cmd_find(const FindOptions& o) {
    Table t(o.table, {o.tag}, Access::read);
    t.warn_about_length();
    std::vector<Column> cols = t.select(o.fields);
    std::string code_page = t.code_page(o.encoding);
    Converter conv(code_page, Converter::Direction::to_utf8);
    Converter back(code_page, Converter::Direction::from_utf8);
    std::vector<std::string> given(o.keys.size());
    for (size_t i = 0; i < o.keys.size(); ++i) back.convert(o.keys[i], given[i]);
    const NDX* ndx = t.index(o.tag);
    Wanted wanted = wanted_of(t, ndx, o, given);
    bool text_out = o.format == Format::table || o.format == Format::vertical;
    auto w = writer_for(o.format, WriterOptions{o.format != Format::csv, false});
    std::vector<Value> values(cols.size());
    bool exact = false;
    int64_t n = 0, shown_n = 0;  // records met; records written (--skip and --limit)
    std::string from = wanted.prefix ? wanted.key : lookup_text(t, ndx, o.tag, given);
    scan(t, ScanOrder{o.tag, false, from, false, "", 0}, [&](int32_t rec_no, const char* rec, bool) {
        int16_t code = 0;
        auto key = record_key(t.dbf(), ndx, rec, &code);
        if (!key)
            throw Failure(index_path(o.table, o.tag), "record " + std::to_string(rec_no) + ": its key cannot be made (" +
                                                          code_message(code) + "): run tabulo check " +
                                                          table_file(o.table) + " " + o.tag);
        bool same = wanted.matches(*key);
        if (n == 0) exact = same;
        if (!same && (n > 0 || wanted.prefix)) return false;  // past the matching keys
        if (n == 0) {
            if (text_out && wanted.prefix)
                std::printf("keys beginning with \"%s\":\n", conv_shown(conv, wanted.key).c_str());
            else if (text_out)
                std::printf("%s\n", exact ? "exact match:" : "no exact match; the next greater key:");
            w->begin(cols);
        }
        if (n++ < o.skip) return exact;
        if (o.limit >= 0 && shown_n >= o.limit) return false;
        for (size_t i = 0; i < cols.size(); ++i) t.value_into(rec, rec_no, cols[i], conv, values[i]);
        w->record(rec_no, false, values);
        ++shown_n;
        return exact;
    });
    if (n == 0) {
        std::string shown;
        for (const std::string& k : o.keys) shown += (shown.empty() ? "" : " ") + k;
        if (text_out && wanted.prefix)
            std::printf("no key begins with \"%s\"\n", conv_shown(conv, wanted.key).c_str());
        else if (text_out)
            std::printf("no key equal to or above \"%s\"\n", shown.c_str());
        return kExitProblem;
    }
    w->end();
    warn_replaced(t, *w);
    return exact && !t.memo_failures() ? kExitOk : kExitProblem;
}

}  // namespace tabulo::cli
