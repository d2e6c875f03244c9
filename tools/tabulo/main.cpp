// tabulo, the command-line tool for dBASE III tables, indexes and memo files:
// the command line (CLI11), and the one place where failures become a line on
// standard error and an exit status (0 success, 1 failure or problems, 2 usage).
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "commands.h"
#include "completion.h"
#include "encoding.h"
#include "report.h"
#include "sql_query.h"

#ifndef TABULO_VERSION
// The build may define TABULO_VERSION itself; without that, tabulo --version prints "tabulo
// unknown" and the program still compiles.
#define TABULO_VERSION "unknown"
#endif

namespace tabulo::cli {
namespace {

// CLI11 prints this after the option and command lists of tabulo --help. It is set on the
// top-level app in main.
const char* kFooter =
    "Tables are .DBF files (the extension may be left out); an index is named by its tag,\n"
    "the file TAG.NDX beside the table. Run 'tabulo COMMAND --help' for a command's options.";

// Any code page iconv knows; the usual names written in capitals, as the
// language-driver bytes name them.
void add_encoding(CLI::App* sub, std::string& target, const char* what) {
    // A CLI11 transform gets the text by reference and may rewrite it before it is stored in
    // target. An empty result accepts the value; other text is the reason for refusing it, which
    // reaches main as a parse error and ends with the usage status. This happens while the command
    // line is read, before a table is opened.
    sub->add_option("--encoding", target, what)
        ->transform(CLI::Validator(
            [](std::string& name) {
                // The comparison uses a copy in capitals, so that only a name found in kEncodings
                // is rewritten: cp1252 becomes CP1252. A name not in that list goes on exactly as
                // typed. The cast to unsigned char is needed because std::toupper is undefined for
                // the negative values a plain char may hold.
                std::string upper = name;
                for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                for (const char* known : kEncodings)
                    if (upper == known) name = upper;
                // Tried before keeps_ascii, so that a misspelt name is reported as unknown and not
                // as one that fails to keep ASCII.
                if (!code_page_known(name))
                    return "the code page \"" + name + "\" is not one iconv knows (iconv --list names them)";
                if (!keeps_ascii(name))
                    return "the code page \"" + name + "\" does not write ASCII characters as their own bytes "
                           "(as UTF-16 and UTF-32 do not), which a table's texts need";
                // An explicit std::string, because the lambda has several returns and its return
                // type is deduced from them: they must all have the same type, and a bare "" would
                // not compile beside the messages.
                return std::string();
            },
            "", "code page"))
        ->option_text("CODEPAGE (CP437, CP850, CP852, CP866, CP1250, CP1251, CP1252, CP936, LATIN1, ...)");
}

// --csv / --json (and --table and --vertical where the table is the default).
void add_format(CLI::App* sub, Format& format, bool table_default) {
    // The callbacks run only for a flag that was given, so format otherwise keeps the default its
    // options struct has. They hold format by reference, so it must outlive the parsing; callers
    // pass a member of the Options object in main.
    auto* csv = sub->add_flag_callback("--csv", [&format] { format = Format::csv; }, "CSV with a header row");
    auto* json = sub->add_flag_callback("--json", [&format] { format = Format::json; },
                                        "JSON Lines: one object per record");
    // CLI11 records an exclusion on both options, so each pair is declared once, whichever flag
    // comes first on the command line.
    csv->excludes(json);
    // Without the table default, the names --table and --vertical stay undefined. The export
    // command depends on this: it gives --table to its SQL table name, and CLI11 refuses a second
    // option of the same name in one command.
    if (!table_default) return;
    auto* table = sub->add_flag_callback("--table", [&format] { format = Format::table; },
                                         "an aligned text table (the default)");
    table->excludes(csv)->excludes(json);
    auto* vertical = sub->add_flag_callback("--vertical", [&format] { format = Format::vertical; },
                                            "one field a line, each record headed by its number (for wide records)");
    vertical->excludes(csv)->excludes(json)->excludes(table);
}

// A count of records: digits only, so that -3 or 1e3 is refused in words.
const CLI::Validator kCount(
    [](std::string& text) {
        // Eighteen digits give at most 999999999999999999, which fits a signed 64-bit integer, so
        // length alone rules out overflow. The length counts leading zeros too. Empty text has its
        // own test because find_first_not_of finds nothing wrong in it.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 18)
            return "\"" + text + "\" is not a number of records (0 or more)";
        return std::string();
    },
    "", "count");

// A table named without an extension gets ".DBF" written out: the library
// would add it too, but reads the extension from the last dot anywhere in
// the name, so a directory with a dot in its name (../data, /home/j.smith)
// would otherwise be taken for one.
const CLI::Validator kTableName(
    [](std::string& text) {
        // A lone dash must pass unchanged, or it would become "-.DBF" and name a file. This
        // validator only rewrites and has no refusal of its own; whether the table exists is left
        // to the command.
        if (text == "-") return std::string();  // standard input, where a command reads it
        // Only the part after the last slash or backslash is searched for a dot. For
        // "../data/CUST" base is 8, "CUST" has no dot, and the name becomes "../data/CUST.DBF";
        // "CUST.OLD" stays as it is. A name ending in a slash has base equal to its size and gets
        // no extension, since there is no file name to extend.
        size_t base = text.find_last_of("/\\");
        base = base == std::string::npos ? 0 : base + 1;
        if (text.find('.', base) == std::string::npos && base < text.size()) text += ".DBF";
        return std::string();
    },
    "", "table");

// --delimiter: one character other than a quote or a line break; "tab" or
// "\t" for a tab.
void add_delimiter(CLI::App* sub, char& target) {
    // CLI11 runs the check below before this function, so v is never empty here and v[0] is the
    // single character given, unless it is one of the two spellings of a tab.
    sub->add_option_function<std::string>(
           "--delimiter",
           [&target](const std::string& v) { target = v == "tab" || v == "\\t" ? '\t' : v[0]; },
           "the character between CSV fields (default ','; ';' where the decimal separator is a comma)")
        ->check(CLI::Validator(
            [](std::string& v) {
                // The size is counted in bytes, so a character that takes two or more bytes in
                // UTF-8 is refused. In the source "\\t" is the two characters backslash and t, as
                // a quoted \t arrives from the shell.
                if (v == "tab" || v == "\\t" || (v.size() == 1 && v.find_first_of("\"\r\n") == std::string::npos))
                    return std::string();
                return "\"" + v + "\" is no delimiter: one character, not a quote or a line break (or tab)";
            },
            "", "delimiter"))
        ->type_name("C");
}

// Each use of the option takes exactly one value, and TakeAll gathers the values of repeated uses.
// An option bound to a vector would otherwise go on taking the words after it: in "create CUST
// NAME:C20 --index BYNAME:NAME BORN:D" the last word must remain a field and not become a second
// index. The option is returned so that callers can set its type name or exclude it against
// another.
CLI::Option* add_tags(CLI::App* sub, std::vector<std::string>& tags, const char* name, const char* what) {
    return sub->add_option(name, tags, what)->type_size(1)->expected(1)->multi_option_policy(
        CLI::MultiOptionPolicy::TakeAll);
}

// The indexes a write keeps: --index narrows the table's own, --no-indexes
// keeps none; the two exclude each other.
void add_write_indexes(CLI::App* sub, std::vector<std::string>& tags, bool& none, const char* what) {
    // When neither option is given, tags and none keep the values they had, which is how the
    // command recognises the default of all the table's indexes.
    auto* named = add_tags(sub, tags, "--index", what)->type_name("TAG");
    sub->add_flag("--no-indexes", none, "write with no index: the table's indexes are left behind (named after)")
        ->excludes(named);
}

// The MiB a transaction may hold: 1 to 65536, digits only.
const CLI::Validator kMebibytes(
    [](std::string& text) {
        // The length limit comes before the conversion: with at most five digits std::stoi sees no
        // more than 99999 and cannot throw. So "123456" fails by length, while "0" and "65537"
        // pass this line and fail the range test below.
        bool digits = !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stoi(text) < 1 || std::stoi(text) > 65536)
            return "\"" + text + "\" is not a number of MiB from 1 to 65536";
        return std::string();
    },
    "", "mebibytes");

// One object holds the settings of all the commands, though a run fills only those of the command
// named. CLI11 writes into these members by reference and the stored command reads them later, so
// the object must stay in place from the definitions until the command has returned; main keeps it
// as a local for that reason.
struct Options {
    InfoOptions info;
    ListOptions list;
    CountOptions count;
    FindOptions find;
    ExportOptions exp;
    CreateOptions create;
    ImportOptions import;
    IndexOptions index;
    ReindexOptions reindex;
    CheckOptions check;
    DemoOptions demo;
    // The three commands choose records in the same way and so share a type and add_choice, but
    // each has its own object. The short name is needed because delete is a C++ keyword.
    EditOptions update, del, undelete;
    PackOptions pack;
    RepairOptions repair;
    SqlOptions sql;
};

// Each block defines a subcommand, binds its options to its own part of o, and gives it a
// callback. The callback does not do the work: it only stores in run a function that will. The
// lambdas hold o and run by reference, so both must outlive this function. The subcommand pointers
// belong to app and need no cleanup.
void setup_read(CLI::App& app, Options& o, std::function<int()>& run) {
    auto* info = app.add_subcommand("info", "Show a table's header, fields and memo file");
    info->add_option("TABLE", o.info.table, "the table")->required()->transform(kTableName);
    info->add_flag("--json", o.info.json, "one JSON object instead of text");
    // CLI11 calls the outer lambda during parsing, once info has been matched; the inner one runs
    // later, from run_command. A new command needs this pair too, since main calls run without
    // testing whether it was set.
    info->callback([&] { run = [&] { return cmd_info(o.info); }; });

    auto* list = app.add_subcommand("list", "List records in record order or in an index's key order");
    list->add_option("TABLE", o.list.table, "the table")->required()->transform(kTableName);
    // The tags are bound through add_tags, so several indexes need several --index options:
    // "--index A --index B", not "--index A B".
    add_tags(list, o.list.indexes, "--index", "open the index TAG (repeatable)")->type_name("TAG");
    list->add_option("--order", o.list.order, "list in TAG's key order (default: the first --index)")
        ->type_name("TAG");
    list->add_flag("--reverse", o.list.reverse, "last to first");
    list->add_option("--from", o.list.from, "start at the first key equal to or above KEY")->type_name("KEY");
    // The check sees the text before CLI11 converts it to a number, so a wrong value is answered
    // with the message of kCount and not with a conversion error.
    list->add_option("--limit", o.list.limit, "at most N records")->check(kCount)->type_name("N");
    list->add_option("--fields", o.list.fields, "only these fields, in this order")->type_name("A,B,...");
    list->add_flag("--deleted", o.list.deleted, "include records marked deleted, marked with *");
    list->add_flag("--past-count", o.list.past_count,
                   "include the whole records the file holds past the header's count (as repair --adopt counts them)");
    list->add_option("--sort", o.list.sort, "in the order of these fields' values: numbers as numbers, dates as "
                                            "dates, texts in the code page's byte order (any size of table)")
        ->type_name("A,B,...");
    list->add_option("--filter", o.list.filter, "only the records meeting an SQL condition (city LIKE 'B%' AND "
                                                "born >= '1980-01-01'; see tabulo sql)")
        ->type_name("CONDITION");
    add_format(list, o.list.format, true);
    add_encoding(list, o.list.encoding, "the table's code page; texts are shown as UTF-8");
    list->callback([&] { run = [&] { return cmd_list(o.list); }; });

    auto* count = app.add_subcommand("count", "Count a table's records: all of them, live and marked deleted");
    count->add_option("TABLE", o.count.table, "the table")->required()->transform(kTableName);
    // The pointer is kept only for the exclusion on the next line: --live prints a bare number and
    // --json an object, so the two cannot be combined.
    auto* count_json = count->add_flag("--json", o.count.json, "one JSON object: records, live, deleted");
    count->add_flag("--live", o.count.live, "the number of live records alone, for scripts")->excludes(count_json);
    count->callback([&] { run = [&] { return cmd_count(o.count); }; });

    auto* find = app.add_subcommand(
        "find", "Look a key up in an index: the records with that key, or the next greater key when\n"
                "none has it. Part of a compound key (fewer values than its fields), or --prefix, lists\n"
                "every record whose key begins so, in key order (exit status 0 for a match, 1 for none)");
    find->add_option("TABLE", o.find.table, "the table")->required()->transform(kTableName);
    find->add_option("TAG", o.find.tag, "the index")->required();
    // Positional values are filled in the order they are defined, so the one that takes several
    // words has to be last. "find CUST NAME Smith John" gives the table CUST.DBF, the tag NAME and
    // a key of two values.
    find->add_option("KEY", o.find.keys,
                     "the key: one value per field of the index's expression (fewer: every key beginning "
                     "with them), each filled to its field's width, or one value, the key's text, for an "
                     "expression of functions; a date as YYYY-MM-DD or YYYYMMDD")
        ->required();
    find->add_flag("--prefix", o.find.prefix,
                   "the last value is the beginning of its field's text: every key beginning so (texts only)");
    find->add_option("--fields", o.find.fields, "only these fields, in this order")->type_name("A,B,...");
    find->add_option("--limit", o.find.limit, "at most N of the records with the key")->check(kCount)->type_name("N");
    find->add_option("--skip", o.find.skip, "pass over the first N of them")->check(kCount)->type_name("N");
    add_format(find, o.find.format, true);
    add_encoding(find, o.find.encoding, "the table's code page; the key and texts are UTF-8");
    find->callback([&] { run = [&] { return cmd_find(o.find); }; });

    auto* exp = app.add_subcommand(
        "export", "Write the whole table, memo texts included, as CSV, JSON Lines or SQL. In JSON and SQL\n"
                  "a blank field, a date that is none and a logical other than T or F are null (NULL)");
    // The dash for standard input gets through kTableName unchanged, so cmd_export can tell it
    // from a file name.
    exp->add_option("TABLE", o.exp.table, "the table (- reads it from standard input, without its memo file)")
        ->required()->transform(kTableName);
    add_format(exp, o.exp.format, false);
    exp->add_option("--order", o.exp.order, "in TAG's key order (default: record order)")->type_name("TAG");
    exp->add_option("--sort", o.exp.sort, "in the order of these fields' values (as list --sort)")->type_name("A,B,...");
    exp->add_flag("--deleted", o.exp.deleted, "include records marked deleted (a _deleted column)");
    exp->add_flag("--past-count", o.exp.past_count,
                  "include the whole records the file holds past the header's count (as repair --adopt counts them)");
    exp->add_option("--fields", o.exp.fields, "only these fields, in this order")->type_name("A,B,...");
    exp->add_option("--limit", o.exp.limit, "at most N records")->check(kCount)->type_name("N");
    exp->add_option("--skip", o.exp.skip, "pass over the first N records")->check(kCount)->type_name("N");
    exp->add_option("--filter", o.exp.filter, "only the records meeting an SQL condition (as list --filter)")
        ->type_name("CONDITION");
    add_delimiter(exp, o.exp.delimiter);
    auto* sql = exp->add_flag("--sql", o.exp.sql,
                              "an SQL script: CREATE TABLE with types that keep the values (C varchar(width), N "
                              "numeric(width, decimals), D date, L boolean, M text), the rows in one transaction, "
                              "CREATE INDEX for each --index");
    // Needs the --sql flag: --dialect without it is a usage error and is not silently ignored.
    // IsMember refuses a name outside the two listed.
    exp->add_option("--dialect", o.exp.dialect, "the script's SQL (default postgres)")
        ->check(CLI::IsMember({"postgres", "sqlite"}))->needs(sql);
    auto* db = exp->add_option("--sqlite", o.exp.sqlite, "write an SQLite database FILE directly (a new file, or a "
                                                         "table in it: see --append and --replace; in one transaction)")
        ->type_name("FILE");
    // A run writes either a script or a database. The dialect is shut out along with it, because
    // --dialect needs --sql.
    db->excludes(sql);
    // Two names for one option. The second is free only because add_format was called above with
    // table_default false; passing true there would make this definition throw when the program
    // starts, whatever command was asked for.
    exp->add_option("--sql-table,--table", o.exp.sql_table, "the SQL table's name (default: the file's name)")
        ->type_name("NAME");
    // The pointer is kept so that --replace can exclude it: rows either go into the existing table
    // or the table is dropped first. With neither flag an existing table is refused.
    auto* append = exp->add_flag("--append", o.exp.append,
                                 "with --sqlite, rows into the table of that name where there is one (its columns "
                                 "checked against the export's); with --sql, no CREATE TABLE");
    exp->add_flag("--replace", o.exp.replace,
                  "drop a table of that name and make it anew (DROP TABLE IF EXISTS in --sql); without "
                  "--append or --replace an existing table is refused")
        ->excludes(append);
    exp->add_flag("--lower-case", o.exp.lower_case, "table, column and index names in lower case, as pgdbf writes them");
    add_tags(exp, o.exp.indexes, "--index", "an index to make in SQL from its expression (repeatable)")->type_name("TAG");
    add_encoding(exp, o.exp.encoding, "the table's code page; output is UTF-8");
    exp->callback([&] { run = [&] { return cmd_export(o.exp); }; });

    auto* query = app.add_subcommand(
        "sql", "Run SQL over tables in place: each table the statement names is opened from its file\n"
               "(CUST for CUST.DBF here) with its own indexes, which answer conditions on their key");
    query->add_option("STATEMENT", o.sql.statement, "one or more SQL statements, ';' between")->required();
    // The tag carries its table's name, unlike --index of the other commands, because a statement
    // may name several tables and each has its own indexes.
    add_tags(query, o.sql.indexes, "--index", "open only these indexes of TABLE (default: every index that is its own; repeatable)")->type_name("TABLE:TAG");
    query->add_flag("--write", o.sql.write, "let INSERT, UPDATE and DELETE change the tables (marking deleted)");
    // The text is checked by kMebibytes before it is converted, so txn_limit is set only from a
    // value between 1 and 65536; without the option it keeps its default.
    query->add_option("--txnlimit", o.sql.txn_limit, "the MiB of changes a statement (or an SQL transaction) may hold "
                                                     "before its commit, 1 to 65536 (default 64)")
        ->type_name("MIB")->check(kMebibytes);
    add_format(query, o.sql.format, true);
    add_encoding(query, o.sql.encoding, "the tables' code page (default: each table's own); texts are UTF-8");
    query->callback([&] { run = [&] { return cmd_sql(o.sql); }; });
}

// Built like setup_read: options bound into o, and a callback that only stores the command in run.
// The order of the blocks is the order in which --help and the list of commands in an error
// message show them.
void setup_write(CLI::App& app, Options& o, std::function<int()>& run) {
    auto* create = app.add_subcommand("create", "Create a new table and its indexes");
    create->add_option("TABLE", o.create.table, "the new table")->required()->transform(kTableName);
    // Takes as many words as are given and at least one. They may stand on both sides of an
    // --index, since that option takes a single word each time.
    create->add_option("FIELD", o.create.fields, "NAME:TYPE with TYPE C<width>, N<width>[.<dec>], D, L or M")
        ->required();
    add_tags(create, o.create.indexes, "--index",
             "a new index TAG:EXPR[:KEYTYPE], EXPR fields joined by +, KEYTYPE C<len>, N or D "
             "with U for unique (inferred from the fields when left out; U alone: unique)")
        ->type_name("TAG:EXPR[:KEYTYPE]");
    create->add_flag("--force", o.create.force, "replace existing files (a symlink is replaced, never written through)");
    add_encoding(create, o.create.encoding, "the code page of the texts, recorded as the table's language-driver byte (a .cpg file for "
                                                     "UTF-8 and LATIN1)");
    create->callback([&] { run = [&] { return cmd_create(o.create); }; });

    auto* import = app.add_subcommand(
        "import", "Append the rows of a CSV file whose header row names the fields; rows an index\n"
                  "refuses are reported with their line and skipped (exit status 1 when any is)");
    import->add_option("TABLE", o.import.table, "the table")->required()->transform(kTableName);
    import->add_option("FILE", o.import.csv, "the CSV file (- for standard input)")->required();
    // Called with both targets, so import gets --index and --no-indexes together with their
    // exclusion, as the edit commands and pack do.
    add_write_indexes(import, o.import.indexes, o.import.no_indexes,
                      "keep only these of the table's indexes in step (repeatable; default: all of them)");
    add_encoding(import, o.import.encoding, "the table's code page; the CSV is UTF-8 (needed for texts that are not ASCII "
                                               "when the table names none: then recorded in it)");
    add_delimiter(import, o.import.delimiter);
    import->add_flag("--create", o.import.create,
                     "make the table first: fields named by the header row, typed by the values (numbers N, "
                     "dates D, T/F L, texts C as wide as the longest, M beyond 254 bytes; a number written "
                     "with a leading zero, a + sign or blanks around stays text), the code page of "
                     "--encoding recorded as its language-driver byte (or .cpg file)");
    import->add_flag("--logicals", o.import.logicals,
                     "with --create: Y/N and yes/no make logical fields too (without it only T/F, true/false, "
                     ".T./.F. do; other words stay text)");
    import->add_flag("--no-inference", o.import.no_inference,
                     "with --create: every field is text (C as wide as the longest, M beyond 254 bytes)");
    import->add_option("--types", o.import.types,
                       "with --create: the types of some fields (NAME:N10.2,CODE:C5,...), the others inferred")
        ->type_name("NAME:TYPE,...");
    import->add_flag("--strict", o.import.strict,
                     "refuse (skip) a row whose text is longer than its field, rather than cut it between two "
                     "characters with a warning");
    import->add_option("--max-errors", o.import.max_errors,
                       "tell at most N rows skipped or values changed line by line (default 100), the rest as "
                       "a count at the end")
        ->check(kCount)->type_name("N");
    import->callback([&] { run = [&] { return cmd_import(o.import); }; });

    auto* index = app.add_subcommand("index", "Build a new index from the table");
    index->add_option("TABLE", o.index.table, "the table")->required()->transform(kTableName);
    index->add_option("TAG", o.index.tag, "the new index's tag (the file TAG.NDX)")->required();
    index->add_option("EXPR", o.index.expression,
                      "the key expression, as dBASE writes it: field names joined by +, or functions such as "
                      "UPPER(LAST)+ID or DTOS(BORN)+ID")
        ->required();
    // Not required, and placed after the three positionals that are. When it is absent key_type is
    // left untouched, and the key type is taken from the expression.
    index->add_option("KEYTYPE", o.index.key_type, "C<len>, N or D, with U for unique (default: from the expression)");
    index->add_flag("--force", o.index.force, "replace an existing index file");
    index->callback([&] { run = [&] { return cmd_index(o.index); }; });

    auto* reindex = app.add_subcommand("reindex", "Rebuild indexes from their own expression and key type");
    reindex->add_option("TABLE", o.reindex.table, "the table")->required()->transform(kTableName);
    // Not required: with no tag named the list stays empty, which stands for every index of the
    // table.
    reindex->add_option("TAG", o.reindex.tags, "the indexes (default: every one of the table's)");
    reindex->callback([&] { run = [&] { return cmd_reindex(o.reindex); }; });

    auto* check = app.add_subcommand(
        "check", "Verify a table and its indexes; print each problem (exit status 1 when any)");
    check->add_option("TABLE", o.check.table, "the table")->required()->transform(kTableName);
    check->add_option("TAG", o.check.tags, "indexes to verify against the table");
    check->callback([&] { run = [&] { return cmd_check(o.check); }; });

    auto* demo = app.add_subcommand("demo", "Make a sample database in DIR and show it");
    // A directory, so kTableName is not applied: it would turn "samples" into "samples.DBF". Left
    // out, dir keeps the default of its struct.
    demo->add_option("DIR", o.demo.dir, "where to put it (default: tabulo-demo)");
    demo->callback([&] { run = [&] { return cmd_demo(o.demo); }; });
}

// The record choices of update, delete and undelete, and what they share.
void add_choice(CLI::App* sub, EditOptions& o, const char* what) {
    // The word in what completes the help text of --dry-run: "changed" gives "say what would be
    // changed, and write nothing". It has no effect on what the command does.
    sub->add_option("TABLE", o.table, "the table")->required()->transform(kTableName);
    sub->add_option("--record", o.choice.records, std::string("the record numbered N (repeatable)"))
        ->check(kCount)->type_name("N")->type_size(1)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // At least two words, the tag and one value; further words are further values of a compound
    // key. "--key NAME Smith John" is thus the tag NAME and a key of two fields. This is why --key
    // has a range of counts where --record and --where take one word for each use.
    sub->add_option("--key", o.choice.key, std::string("the records with this key in the index TAG, one value per "
                                                       "field of its expression (the index is kept in step too)"))
        ->expected(2, CLI::detail::expected_max_vector_size)->type_name("TAG VALUE");
    // One condition for each --where, gathered by TakeAll; a record has to meet all of them. A
    // VALUE with blanks must be quoted in the shell, as the option takes a single word.
    sub->add_option("--where", o.choice.where, "the records whose FIELD holds VALUE (repeatable: all of them)")
        ->type_name("FIELD=VALUE")->type_size(1)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    add_write_indexes(sub, o.indexes, o.no_indexes,
                      "keep only these of the table's indexes in step (repeatable; default: all of them)");
    // The first part is made a std::string because two C strings cannot be joined with +.
    sub->add_flag("--dry-run", o.dry_run, std::string("say what would be ") + what + ", and write nothing");
    add_encoding(sub, o.encoding, "the table's code page; values are UTF-8 (needed for --set texts that are not "
                                  "ASCII when the table names none: then recorded in it)");
}

// The commands that change a table in place or rewrite it.
void setup_edit(CLI::App& app, Options& o, std::function<int()>& run) {
    // The only one of the three edit commands with new values, so --set and --strict are defined
    // here and not in add_choice.
    auto* update = app.add_subcommand(
        "update", "Change fields of the records chosen, through the library's modify: a unique index of\n"
                  "the table refuses a key it holds for another record (that record is reported and not\n"
                  "changed). Values are checked as import checks them; VALUE empty blanks the field");
    // Required, so an update without a change to make is refused while the command line is read.
    // Each --set takes one word, which lets "--set A=1 --set B=2" collect two changes.
    update->add_option("--set", o.update.sets, "the new value of a field (repeatable)")
        ->type_name("FIELD=VALUE")->type_size(1)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->required();
    add_choice(update, o.update, "changed");
    update->add_flag("--strict", o.update.strict,
                     "refuse a text longer than its field, rather than cut it between two characters with a warning");
    update->callback([&] { run = [&] { return cmd_update(o.update); }; });

    auto* del = app.add_subcommand(
        "delete", "Mark the records chosen deleted; they keep their index entries (list --deleted shows them,\n"
                  "undelete recalls them, pack removes them)");
    add_choice(del, o.del, "deleted");
    del->callback([&] { run = [&] { return cmd_delete(o.del); }; });

    auto* undelete = app.add_subcommand(
        "undelete", "Recall records marked deleted, giving each index of the table an entry where it has none;\n"
                    "a unique index that holds the key for another record refuses the recall");
    add_choice(undelete, o.undelete, "recalled");
    // Kept out of add_choice on purpose of scope: update and delete have no --all, so there the
    // records have to be chosen by number, key or field value.
    undelete->add_flag("--all", o.undelete.choice.all, "every record marked deleted");
    undelete->callback([&] { run = [&] { return cmd_undelete(o.undelete); }; });

    auto* pack = app.add_subcommand(
        "pack", "Remove the records marked deleted, rewrite the memo file with only the memos still\n"
                "named, and rebuild the table's indexes. Record numbers change. The new files are\n"
                "written beside the old ones and put in their place only when all are written; a run\n"
                "stopped while it renames leaves TABLE.DBF.renames, and tabulo repair finishes it");
    pack->add_option("TABLE", o.pack.table, "the table")->required()->transform(kTableName);
    // The same pair of options as for import, but here the tags name the indexes to rebuild, since
    // pack changes the record numbers that index entries refer to.
    add_write_indexes(pack, o.pack.indexes, o.pack.no_indexes,
                      "rebuild only these of the table's indexes (repeatable; default: all of them)");
    pack->callback([&] { run = [&] { return cmd_pack(o.pack); }; });

    auto* repair = app.add_subcommand(
        "repair", "Mend what check finds that has one safe mend: a count beyond the file's records,\n"
                  "memo fields naming no memo of the memo file (blanked), a memo counter that disagrees\n"
                  "with the file's end (memos past it kept), a field list with a header\n"
                  "length or terminator that disagrees with it, the mark of a table not closed after a\n"
                  "change; and rebuild the indexes named, refused ones included. Each change is\n"
                  "printed; the old files are kept as TABLE.DBF.bak, ...; ends with check's report\n"
                  "(exit status 1 when problems remain). Finishes an interrupted pack or repair first");
    repair->add_option("TABLE", o.repair.table, "the table")->required()->transform(kTableName);
    // Defined with add_tags alone, without --no-indexes: repair rebuilds just the indexes named,
    // so leaving the option out already means none.
    add_tags(repair, o.repair.indexes, "--index", "an index to rebuild (repeatable)")->type_name("TAG");
    repair->add_flag("--adopt", o.repair.adopt,
                     "count the whole records past the header's count (they are listed first)");
    repair->add_flag("--no-backup", o.repair.no_backup, "keep no .bak copies of the old files");
    repair->callback([&] { run = [&] { return cmd_repair(o.repair); }; });
}

// completion bash|zsh: the script that completes tabulo's command lines,
// made from the definitions above. Hidden: it is for setting up a shell.
void setup_completion(CLI::App& app, std::string& shell, std::function<int()>& run) {
    auto* completion = app.add_subcommand("completion", "Print the shell completion script for bash or zsh");
    // An empty group hides the command from the help in CLI11. unknown_command tests the same
    // property, so the name is missing from its list as well, yet the command still runs when
    // typed.
    completion->group("");
    completion->add_option("SHELL", shell, "bash or zsh")->required()->check(CLI::IsMember({"bash", "zsh"}));
    completion->callback([&] {
        // The script is made when the command runs and not when it is defined, so it can reflect
        // everything main has added to app by then. Both app and shell are held by reference and
        // must still exist at that time.
        run = [&] {
            std::fputs(completion_script(app, shell).c_str(), stdout);
            return int(kExitOk);
        };
    });
}

// The subcommand a command line names, for pointing at its --help.
std::string named_command(const CLI::App& app, int argc, char** argv) {
    // Starts after the program name and returns the first argument that equals a command's name.
    // It does not tell a command from an option's value, which is enough for choosing the --help
    // to point at. An empty result means that none matched.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // The empty filter matters: with it CLI11 returns every subcommand defined, while a call
        // without an argument returns only those already matched by parsing.
        for (const CLI::App* sub : app.get_subcommands({}))
            if (sub->get_name() == arg) return arg;
    }
    return "";
}

// No arguments, or a first argument that is no option and names no command.
bool unknown_command(const CLI::App& app, int argc, char** argv, std::string& message) {
    // The count is tested first, so argv[1] is read only when it exists. A leading dash is left to
    // the parser, which handles --help and --version. Passing 2 as the count limits the search to
    // the first argument: "tabulo lst list" is still reported, although a later word is a command.
    if (argc >= 2 && (argv[1][0] == '-' || !named_command(app, 2, argv).empty())) return false;
    std::string names;
    for (const CLI::App* sub : app.get_subcommands({}))
        if (!sub->get_group().empty()) names += (names.empty() ? "" : ", ") + sub->get_name();
    message = argc < 2 ? "name a command: " + names
                       : "no command \"" + std::string(argv[1]) + "\"; the commands are " + names;
    return true;
}

// Turns exceptions into a message and a status. Handlers are tried in order, so the general one
// for std::exception comes last. A Failure brings the file it concerns, which is printed with the
// reason; the other two have no file and pass an empty name.
int run_guarded(const std::function<int()>& run) {
    try {
        return run();
    } catch (const Failure& f) {
        print_error(f.file, f.what());
        return kExitProblem;
    } catch (const UsageError& u) {
        print_error("", u.what());
        return kExitUsage;
    } catch (const std::exception& e) {
        print_error("", e.what());
        return kExitProblem;
    }
}

// Runs the command; output that did not all reach standard output (a full
// disk, a file too large) makes a failure of a command that said nothing.
int run_command(const std::function<int()>& run) {
    // The command finishes, or fails, before the output is examined. Lines it printed before a
    // failure are therefore still flushed.
    int status = run_guarded(run);
    // Needed because output may still sit in the buffer, where a full disk has not been noticed
    // yet. Left to the end of the process, the flush would happen after the status was decided and
    // its failure would be lost.
    bool flushed = std::fflush(stdout) == 0;
    // Both tests are needed: a large export writes the buffer out many times, and an earlier
    // failure shows in ferror even when the last flush succeeds.
    if (flushed && !std::ferror(stdout)) return status;
    // Only a failed flush has just set errno. When the error came from an earlier write, errno may
    // since have been changed by other calls, so a general wording is used. The status below
    // replaces the command's own, even one that reported a failure.
    std::string why = flushed ? "a write failed" : std::strerror(errno);
    print_error("", "standard output cannot be written (" + why + "): what it shows is incomplete");
    return kExitProblem;
}

}  // namespace
}  // namespace tabulo::cli

// The order here matters: the commands are defined first, then an unknown command is caught, then
// parsing fills o and sets run, and only then does the command start. Everything the lambdas refer
// to is a local of this function and lasts until run_command returns.
int main(int argc, char** argv) {
    using namespace tabulo::cli;
    // Output to a file or a pipe goes out in large writes (an export of
    // millions of rows); a terminal sees each line as it comes.
    static char out_buffer[64 << 10];
    // setvbuf must come before the first output to the stream. The buffer of 65536 bytes is static
    // because stdout goes on using it until it is closed at exit, after main has returned.
    if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    CLI::App app{"tabulo - look into, check, index and move dBASE III data", "tabulo"};
    app.set_version_flag("--version", std::string("tabulo ") + TABULO_VERSION);
    // Exactly one subcommand. Since each one's callback sets run, a parse that returns normally
    // leaves run ready to call; an empty std::function would throw when called.
    app.require_subcommand(1, 1);
    app.footer(kFooter);
    Options o;
    std::function<int()> run;
    setup_read(app, o, run);
    setup_write(app, o, run);
    setup_edit(app, o, run);
    bool quiet = false;
    // Placed after the three setup calls, because it reaches only the subcommands that exist by
    // now, and before setup_completion, which therefore gets no --quiet. All the flags write to
    // the same variable, as only one command is run.
    for (CLI::App* sub : app.get_subcommands({}))
        sub->add_flag("--quiet,-q", quiet, "no progress bars and no notes (warnings and errors still)");
    std::string shell;
    setup_completion(app, shell, run);
    std::string unknown;
    // Done before parsing, so that a mistyped command is answered with the list of commands and
    // not with the parser's own message.
    if (unknown_command(app, argc, argv, unknown)) {
        print_error("", unknown + " (see tabulo --help)");
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also reports --help and --version by throwing, with exit code 0. app.exit prints
        // the text asked for and returns that 0; other parse errors go on to the lines below.
        if (e.get_exit_code() == 0) return app.exit(e);
        // Points the user at the nearest help: "tabulo list" without a table ends in "(see tabulo
        // list --help)", and an error with no command in sight in "(see tabulo --help)". The
        // status is the tool's usage status, not the number CLI11 gives the error.
        std::string command = named_command(app, argc, argv);
        print_error("", std::string(e.what()) + " (see tabulo " + (command.empty() ? "" : command + " ") + "--help)");
        return kExitUsage;
    }
    // The flag has its final value only after parsing, and it has to be passed on before the
    // command starts and may print notes or progress.
    set_quiet(quiet);
    return run_command(run);
}
