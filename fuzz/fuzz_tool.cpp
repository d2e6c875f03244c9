// Fuzz target: the tool's write commands, run as the tool runs them (its
// command functions, failures caught as its main catches them), over a
// table and memo file made of the fuzzer's bytes: update, delete, undelete,
// import, index, pack and repair, each on a fresh copy of the two files. A
// command may refuse; it must not read or write out of bounds, leak or hang.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands.h"
#include "fuzz_support.h"
#include "report.h"

using namespace tabulo;
using namespace tabulo::cli;

namespace {

namespace fs = std::filesystem;

// The first field's name and the first memo field's, as a reader sees them
// through the public calls; empty when the table does not open.
struct Names {
    std::string first, memo;
};

Names names_of(const std::string& table) {
    Names out;
    dBASE3* db = DBSOPEN(table.c_str(), nullptr, DB_READ);
    if (!db) return out;
    for (int16_t k = 0; k < db->dbf->number_of_field; ++k) {
        const STRUCT_DEF& d = db->dbf->sd[k];
        std::string name(d.field_name, strnlen(d.field_name, sizeof d.field_name));
        if (k == 0) out.first = name;
        if (d.field_type == 'M' && out.memo.empty()) out.memo = name;
    }
    DBCLOSE(db);
    return out;
}

// The working directory holding the fuzzed files alone.
void fresh_files(const fuzz::Split& parts) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(fuzz::workdir(), ec)) fs::remove_all(e.path(), ec);
    fuzz::write_bytes(fuzz::file("T.DBF"), parts.first, parts.first_size);
    fuzz::write_bytes(fuzz::file("T.DBT"), parts.second, parts.second_size);
}

// A command as main runs it: a refusal is an answer, not a fault.
void run(const std::function<int()>& command) {
    try {
        command();
    } catch (const Failure&) {
    } catch (const UsageError&) {
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Split parts = fuzz::split(data, size);
    const std::string table = fuzz::file("T.DBF");
    fresh_files(parts);
    const Names n = names_of(table);
    const std::string field = n.first.empty() ? "A" : n.first;

    std::vector<std::function<int()>> commands;
    EditOptions update;
    update.table = table;
    update.sets = {field + "=x"};
    if (!n.memo.empty()) update.sets.push_back(n.memo + "=a memo text");
    update.choice.records = {1};
    commands.push_back([=] { return cmd_update(update); });
    EditOptions del;
    del.table = table;
    del.choice.records = {1};
    commands.push_back([=] { return cmd_delete(del); });
    EditOptions undel;
    undel.table = table;
    undel.choice.all = true;
    commands.push_back([=] { return cmd_undelete(undel); });
    commands.push_back([=] {
        fuzz::write_bytes(fuzz::file("in.csv"), reinterpret_cast<const uint8_t*>((field + "\nabc\n").data()),
                          field.size() + 5);
        ImportOptions import;
        import.table = table;
        import.csv = fuzz::file("in.csv");
        return cmd_import(import);
    });
    commands.push_back([=] {
        // An index of the first field, then an update kept in step with it.
        IndexOptions index;
        index.table = table;
        index.tag = "K";
        index.expression = field;
        run([&] { return cmd_index(index); });
        EditOptions kept = update;
        kept.indexes = {"K"};
        return cmd_update(kept);
    });
    PackOptions pack;
    pack.table = table;
    commands.push_back([=] { return cmd_pack(pack); });
    for (bool adopt : {false, true}) {
        RepairOptions repair;
        repair.table = table;
        repair.adopt = adopt;
        commands.push_back([=] { return cmd_repair(repair); });
    }

    for (size_t i = 0; i < commands.size(); ++i) {
        if (i > 0) fresh_files(parts);
        run(commands[i]);
    }
    return 0;
}
