// The reading commands: info (header, fields, memo file), list (records in
// record or key order), find (a key lookup) and export (the whole table).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "commands.h"
#include "definitions.h"
#include "encoding.h"
#include "report.h"
#include "spool.h"
#include "sql.h"
#include "sql_query.h"
#include "reading.h"
#include "table.h"

namespace tabulo::cli {
namespace {

namespace fs = std::filesystem;

// One state is shown at most: an index left open is reported as such even when its verdict is also
// stale, since the first test wins.
std::string index_line(const IndexFile& i, const Table& t) {
    return i.tag + " (" + key_type_of(i.header, t.db()) + " by " + index_expression(i.header) +
           (i.left_open ? ", not closed after a change" : i.verdict == DB_INDEX_STALE ? ", out of step with the table" : "") + ")";
}

// The date of the last update: the handle's reading of a dBASE III header
// (which says what is wrong with one that is no date), else the reader's.
std::string updated(const Source& s, bool* bad) {
    // With an open handle the date comes from its header and bad may be set; the reader's branch
    // below never touches bad, so callers must initialise it to false.
    if (s.t) return update_date(s.t->head(), bad);
    const TABULO_TABLE_INFO& i = s.r.info();
    // A year of 0 stands for no date. The empty string becomes "never" in info_text and null in
    // info_json.
    if (i.year == 0) return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", i.year, i.month, i.day);
    return buf;
}

std::string version_words(const TABULO_TABLE_INFO& i) {
    char byte[8];
    // Two hex digits at least, so a version of 3 shows as its name followed by (0x03).
    std::snprintf(byte, sizeof byte, "0x%02X", i.version);
    return std::string(i.version_name) + " (" + byte + ")";
}

// The memo file beside the table as the reader found it.
std::string memo_line(const Source& s) {
    const TABULO_TABLE_INFO& i = s.r.info();
    // The order of the tests matters: a missing memo file is reported first, then the open handle,
    // which knows the next free block, then the bare kind from the reader. An empty result makes
    // info_text leave the line out.
    if (i.memo_missing) return "missing: memo fields are null";
    if (s.t && s.t->dbf()->dbt)
        return memo_path(s.t->path()) + ", next free block " + std::to_string(s.t->dbf()->dbt->number_of_block);
    return i.memo_kind == 'F' ? "a .FPT file" : i.memo_kind ? "a .DBT file" : "";
}

void info_text(const Source& s) {
    const TABULO_TABLE_INFO& i = s.r.info();
    // The flag is filled but not consulted here: the text form prints the date as read, and
    // cmd_info has already warned about a bad one. info_json writes null instead.
    bool bad = false;
    std::string date = updated(s, &bad);
    std::printf("table       %s\n", s.r.file().c_str());
    std::printf("version     %s%s\n", version_words(i).c_str(), i.memo_kind && !i.memo_missing ? ", with a memo file" : "");
    std::printf("updated     %s\n", date.empty() ? "never" : date.c_str());
    std::printf("code page   %s\n", code_page_words(s.r.code_page(), i.language).c_str());
    if (i.language_name[0]) std::printf("language    %s\n", one_line(i.language_name).c_str());
    std::printf("records     %d", i.records);
    // The header's count and the count worked out from the file's length are shown together only
    // when they differ, which points to a table cut short or a header out of date.
    if (i.records_in_file != i.records) std::printf(" (the file's length implies %d)", i.records_in_file);
    std::printf("\nheader      %d bytes\nrecord      %d bytes\n", i.header_length, i.record_length);
    std::printf("fields      %zu\n", s.r.columns().size());
    std::printf("    %-10s  type  width  dec  offset\n", "name");
    for (const Column& c : s.r.columns()) {
        std::string name = shown_name(c.name), type = shown_type(c.type);
        // A type that comes back as three characters is a letter in quotes, so the middle one is
        // kept; longer forms stay whole and may widen the column.
        if (type.size() == 3) type = type.substr(1, 1);  // 'C' as C
        // printf pads by bytes, which would misalign names with multi-byte characters, so the
        // padding is counted in display columns: a name 4 wide gets 6 spaces. The test guards the
        // unsigned subtraction, which would wrap to a huge count for a name wider than 10.
        name.append(display_width(name) < 10 ? 10 - display_width(name) : 0, ' ');
        std::printf("    %s  %-4s  %5d  %3d  %6d\n", name.c_str(), type.c_str(), c.width, c.decimals, c.offset);
    }
    if (std::string memo = memo_line(s); !memo.empty()) std::printf("memo file   %s\n", memo.c_str());
    std::string indexes;
    if (s.t)
        for (const IndexFile& f : indexes_beside(*s.t)) indexes += (indexes.empty() ? "" : ", ") + index_line(f, *s.t);
    std::printf("indexes     %s\n", indexes.empty() ? "none beside it" : indexes.c_str());
}

// Builds the whole object in one string and prints it at the end, so an exception on the way
// leaves no half-written JSON on the output.
void info_json(const Source& s) {
    const TABULO_TABLE_INFO& i = s.r.info();
    std::string out = "{\"table\":" + json_string(s.r.file());
    out += ",\"version\":" + std::to_string(i.version);
    out += ",\"version_name\":" + json_string(i.version_name);
    bool bad = false;
    std::string date = updated(s, &bad);
    // A date that is absent or bad becomes null, so a consumer never has to parse an impossible
    // date.
    out += ",\"updated\":" + (date.empty() || bad ? std::string("null") : json_string(date));
    // The code page texts are read in, and whence: "language", "cpg" or "guess".
    CodePage cp = s.r.code_page();
    // With no code page named the texts are reported as ISO-8859-1, and code_page_from tells
    // whether that came from a guess. A page that counts as named but has an empty name gives
    // null.
    std::string name = cp.named() ? cp.name : "ISO-8859-1";
    out += ",\"code_page\":" + (name.empty() ? std::string("null") : json_string(name));
    out += std::string(",\"code_page_from\":\"") +
           (cp.from == CodePage::From::language ? "language" : cp.from == CodePage::From::cpg ? "cpg" : "guess") + "\"";
    out += ",\"language_driver\":" + std::to_string(i.language);
    out += ",\"language_name\":" + (i.language_name[0] ? json_string(i.language_name) : std::string("null"));
    out += ",\"records\":" + std::to_string(i.records);
    out += ",\"records_by_length\":" + std::to_string(i.records_in_file);
    out += ",\"header_length\":" + std::to_string(i.header_length);
    out += ",\"record_length\":" + std::to_string(i.record_length);
    out += ",\"fields\":[";
    for (const Column& c : s.r.columns()) {
        // The last character written tells whether this is the first element: right after the
        // opening bracket no comma is due, after a closing brace one is. The index list below uses
        // the same test.
        if (out.back() != '[') out += ",";
        out += "{\"name\":" + json_string(c.name) + ",\"key\":" + json_string(c.key) +
               ",\"type\":" + json_string(std::string(1, c.type)) + ",\"width\":" + std::to_string(c.width) +
               ",\"decimals\":" + std::to_string(c.decimals) + ",\"offset\":" + std::to_string(c.offset) + "}";
    }
    out += "],\"memo\":";
    // Four shapes are possible: missing, file with its next block, kind alone when no handle has
    // the memo open, and null for a table without memos.
    if (i.memo_missing)
        out += "{\"missing\":true}";
    else if (s.t && s.t->dbf()->dbt)
        out += "{\"file\":" + json_string(memo_path(s.t->path())) +
               ",\"next_block\":" + std::to_string(s.t->dbf()->dbt->number_of_block) + "}";
    else if (i.memo_kind)
        out += std::string("{\"kind\":") + (i.memo_kind == 'F' ? "\"FPT\"" : "\"DBT\"") + "}";
    else
        out += "null";
    out += ",\"indexes\":[";
    if (s.t)
        for (const IndexFile& f : indexes_beside(*s.t)) {
            if (out.back() != '[') out += ",";
            out += "{\"tag\":" + json_string(f.tag) + ",\"type\":" + json_string(key_type_of(f.header, s.t->db())) +
                   ",\"expression\":" + json_string(index_expression(f.header)) +
                   ",\"left_open\":" + (f.left_open ? "true" : "false") +
                   ",\"stale\":" + (f.verdict == DB_INDEX_STALE ? "true" : "false") + "}";
        }
    // The closing bracket of the index list and the brace of the object are added here, not in the
    // string.
    std::printf("%s]}\n", out.c_str());
}

// Writes the records of a scan; returns how many were written.
int64_t write_records(Source& s, const ScanOrder& order, const std::vector<Column>& cols, RecordWriter& w,
                      Converter& conv, int64_t limit, Progress* progress) {
    int64_t n = 0;
    // One buffer serves the whole scan: visit_records fills it for a record before the callback
    // hands it to the writer. It must have one slot for each column and stay alive until the scan
    // returns.
    std::vector<Value> values(cols.size());
    // begin and end run even when no record is visited, so an empty result still gets the format's
    // opening and closing.
    w.begin(cols);
    visit_records(s, order, cols, conv, values, limit, [&](int32_t rec_no, bool deleted) {
        w.record(rec_no, deleted, values);
        ++n;
        // The bar advances by records written, not by records looked at.
        if (progress) progress->update(n);
        return true;
    });
    w.end();
    return n;
}

// The writer for a format: the table on a UTF-8 terminal shows only UTF-8,
// as JSON always does.
std::unique_ptr<RecordWriter> writer_for(Format f, WriterOptions wo) {
    // The setting applies to the two formats meant for reading on a terminal; other formats keep
    // what the caller gave apart from this flag, which is cleared for them here.
    wo.utf8_only = (f == Format::table || f == Format::vertical) && utf8_terminal();
    return make_writer(f, stdout, wo);
}

// The warning a writer owes at the end when texts held bytes that are no
// UTF-8 where its output must be UTF-8.
void warn_replaced(const std::string& file, const RecordWriter& w, const std::string& encoding) {
    if (w.replaced() == 0) return;
    // The advice depends on whether the user named an encoding: without one the likely cure is to
    // name it, with one the bytes do not fit that encoding.
    print_warning(file, std::to_string(w.replaced()) + " bytes of texts are no UTF-8 and show as U+FFFD: " +
                            (encoding.empty() ? "name the table's code page with --encoding"
                                              : "they are no text of " + encoding + " either"));
}

// The end of a read command: the writer's and the reader's warnings; a
// command that could not show every memo has not shown the whole table.
int finish(const Source& s, const RecordWriter& w, const std::string& encoding, bool sql) {
    warn_replaced(s.r.file(), w, encoding);
    // The warnings are printed by this call as well as counted, so it must run once, after the
    // last record is read. Either a nonzero count here or a memo failure on the handle turns the
    // exit status into a problem.
    int64_t memos = s.r.warn_notes(sql);
    return memos || (s.t && s.t->memo_failures()) ? kExitProblem : kExitOk;
}

// A key's text as the terminal shows it.
std::string conv_shown(Converter& conv, const std::string& text) {
    std::string out;
    conv.convert(text, out);
    return out;
}

std::vector<std::string> with_tag(std::vector<std::string> tags, const std::string& tag) {
    // The index used for ordering has to be opened too, so it joins the list unless it is empty or
    // there already: A and B with B stay as they are, with C they become A, B, C. The list is a
    // copy; the caller's options are unchanged.
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
    return tags;
}

}  // namespace

int cmd_info(const InfoOptions& o) {
    Source s(o.table, {});
    if (s.t)
        if (std::string bad = update_date_problem(s.t->head()); !bad.empty()) print_warning(s.r.file(), bad);
    if (o.json)
        info_json(s);
    else
        info_text(s);
    return kExitOk;
}

int cmd_list(const ListOptions& o) {
    // An explicit --order wins, else the first index named gives the order, else the empty string
    // means record order.
    std::string order = !o.order.empty() ? o.order : o.indexes.empty() ? "" : o.indexes.front();
    // Checked before the table is opened, so a wrong command line fails without touching a file.
    if (o.from && order.empty()) throw UsageError("--from needs an index to look the key up in (--order TAG)");
    Source s(o.table, with_tag(o.indexes, order));
    std::vector<Column> cols = select_columns(s.r.columns(), o.fields, s.r.file());
    std::string code_page = s.code_page(o.encoding);
    Converter conv(code_page, Converter::Direction::to_utf8);
    s.watch(conv, o.encoding);
    std::optional<std::string> from;
    // The user types the key in UTF-8 while the index holds the table's code page, so this
    // conversion runs opposite to that of the output.
    if (o.from) Converter(code_page, Converter::Direction::from_utf8).convert(*o.from, from.emplace());
    ScanOrder scan_order{order, o.reverse, from, o.deleted, o.sort, 0, o.past_count};
    std::vector<bool> chosen;
    if (!o.filter.empty()) {
        chosen = filter_records(table_file(o.table), with_tag(o.indexes, order), o.filter, o.deleted, code_page);
        // The scan order keeps a pointer, so chosen must outlive write_records; without a filter
        // the pointer is left at its default, which differs from an empty selection.
        scan_order.chosen = &chosen;
    }
    auto w = writer_for(o.format, WriterOptions{o.format != Format::csv, o.deleted});
    // A bar between the lines of a terminal would break them: only when
    // the records go elsewhere.
    std::optional<Progress> progress;
    if (!isatty(STDOUT_FILENO)) progress.emplace("listing " + s.r.file(), s.r.count());
    write_records(s, scan_order, cols, *w, conv, o.limit, progress ? &*progress : nullptr);
    return finish(s, *w, o.encoding, false);
}

int cmd_export(const ExportOptions& o) {
    std::optional<SpooledTable> spooled;
    // Standard input can be read just once, so it is first copied to a file. The spool is declared
    // before the source so that it is destroyed after it.
    if (o.table == "-") spooled.emplace();
    Source s(spooled ? spooled->path() : o.table, with_tag({}, o.order), spooled.has_value());
    std::vector<Column> cols = select_columns(s.r.columns(), o.fields, s.r.file());
    Converter conv(s.code_page(o.encoding), Converter::Direction::to_utf8);
    s.watch(conv, o.encoding);
    WriterOptions wo{false, o.deleted};
    wo.delimiter = o.delimiter;
    bool sql = o.sql || !o.sqlite.empty();
    if (!sql && (o.append || o.replace || o.lower_case || !o.sql_table.empty()))
        throw UsageError("--table, --append, --replace and --lower-case are for --sql and --sqlite");
    // This test needs the source already open, since s.t tells whether the table is one the dBASE
    // III handle reads.
    if (sql && !o.indexes.empty() && !s.t)
        throw UsageError("--index: indexes are read for dBASE III tables only");
    auto w = sql ? make_sql_writer(sql_target(s.t.get(), s.r.file(), o, cols), stdout) : writer_for(o.format, wo);
    Progress progress("exporting " + (spooled ? std::string("standard input") : s.r.file()), s.r.count());
    ScanOrder order{o.order, false, std::nullopt, o.deleted, o.sort, o.skip, o.past_count};
    std::vector<bool> chosen;
    if (!o.filter.empty()) {
        // The filter opens the table by name for a pass of its own, so for standard input it must
        // be given the spooled copy.
        chosen = filter_records(spooled ? spooled->path() : table_file(o.table), with_tag({}, o.order), o.filter,
                                o.deleted, s.code_page(o.encoding));
        order.chosen = &chosen;
    }
    write_records(s, order, cols, *w, conv, o.limit, &progress);
    return finish(s, *w, o.encoding, sql);
}

namespace {

// What find looks for: one whole key, or every key beginning with a text
// (part of a compound key, or --prefix).
struct Wanted {
    std::string key;  // the whole key, or the beginning
    bool prefix;
    bool matches(const std::string& record_key) const {
        // A record key shorter than the wanted beginning does not match: "AB" matches "ABC" but
        // not "A".
        return prefix ? record_key.compare(0, key.size(), key) == 0 : record_key == key;
    }
};

Wanted wanted_of(const Table& t, const NDX* ndx, const FindOptions& o, const std::vector<std::string>& given) {
    std::string expression = index_expression(ndx->h);
    // Fields of a compound key are counted by the plus signs: LAST+FIRST has one, so two fields,
    // and a single given value then means a search by beginning.
    size_t fields = static_cast<size_t>(std::count(expression.begin(), expression.end(), '+')) + 1;
    if (o.prefix && ndx->h.is_num_key)
        throw UsageError("--prefix: the index " + o.tag + " holds numbers or dates, whose keys have no beginning to "
                         "look up; give the whole value");
    bool prefix = o.prefix || (!ndx->h.is_num_key && given.size() < fields);
    std::string text = lookup_text(t, ndx, o.tag, given, o.prefix);
    if (!prefix) return Wanted{search_key(t, o.tag, text), false};
    // Text longer than the index's keys could match none of them, so it is cut to the key length:
    // 12 characters become 10 for keys of 10. Taking the minimum also keeps resize from padding a
    // shorter text with NUL characters.
    text.resize(std::min(text.size(), static_cast<size_t>(ndx->h.key_length)));
    return Wanted{text, true};
}

}  // namespace

int cmd_find(const FindOptions& o) {
    Source s(o.table, {o.tag});
    Table& t = *s.t;
    std::vector<Column> cols = select_columns(s.r.columns(), o.fields, s.r.file());
    std::string code_page = s.code_page(o.encoding);
    Converter conv(code_page, Converter::Direction::to_utf8);
    s.watch(conv, o.encoding);
    Converter back(code_page, Converter::Direction::from_utf8);
    std::vector<std::string> given(o.keys.size());
    // The keys are converted before wanted_of sees them, because they are compared with keys made
    // from the table's own bytes.
    for (size_t i = 0; i < o.keys.size(); ++i) back.convert(o.keys[i], given[i]);
    const NDX* ndx = t.index(o.tag);
    Wanted wanted = wanted_of(t, ndx, o, given);
    bool text_out = o.format == Format::table || o.format == Format::vertical;
    auto w = writer_for(o.format, WriterOptions{o.format != Format::csv, false});
    std::vector<Value> values(cols.size());
    bool exact = false;
    int64_t n = 0, shown_n = 0;  // records met; records written (--skip and --limit)
    std::string from = wanted.prefix ? wanted.key : lookup_text(t, ndx, o.tag, given);
    // The scan starts at the wanted position in key order, and returning false ends it. Equal keys
    // lie together, so the first one that differs ends the run.
    scan(t, ScanOrder{o.tag, false, from, false, "", 0}, [&](int32_t rec_no, const char* rec, bool) {
        int16_t code = 0;
        auto key = record_key(t, o.tag, rec, &code);
        if (!key)
            throw Failure(index_path(o.table, o.tag), "record " + std::to_string(rec_no) + ": its key cannot be made (" +
                                                          code_message(code) + "): run tabulo check " +
                                                          table_file(o.table) + " " + o.tag);
        bool same = wanted.matches(*key);
        // The first record met decides the mode: if it matches, the scan goes on through its
        // equals; if not, a whole-key search shows this next greater record and stops, because the
        // callback then returns exact.
        if (n == 0) exact = same;
        // For a beginning there is no next greater key to offer, so a first record that does not
        // match stops the scan with n still 0, which leads to the "no key begins" message.
        if (!same && (n > 0 || wanted.prefix)) return false;  // past the matching keys
        if (n == 0) {
            if (text_out && wanted.prefix)
                std::printf("keys beginning with \"%s\":\n", conv_shown(conv, wanted.key).c_str());
            else if (text_out)
                std::printf("%s\n", exact ? "exact match:" : "no exact match; the next greater key:");
            w->begin(cols);
        }
        // n counts skipped records too: with a skip of 2 the first two are passed over and the
        // third is shown. A found key therefore counts as found even when all its records are
        // skipped.
        if (n++ < o.skip) return exact;
        // A negative limit means no limit. A limit of 0 still prints the heading and settles
        // whether the match is exact.
        if (o.limit >= 0 && shown_n >= o.limit) return false;
        s.r.read(rec_no, cols, conv, values);
        s.r.tally(cols);
        w->record(rec_no, false, values);
        ++shown_n;
        return exact;
    });
    // The writer was never begun here, so it is not ended either; the message goes out only for
    // the two text formats, and the exit status tells the rest.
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
    int status = finish(s, *w, o.encoding, false);
    // Showing the next greater key is not success: a script gets the problem status unless the key
    // itself was found and nothing went wrong in finish.
    return exact && status == kExitOk ? kExitOk : kExitProblem;
}

}  // namespace tabulo::cli
