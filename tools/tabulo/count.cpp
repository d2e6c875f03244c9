// count: how many records a table holds, live and marked deleted, as a
// number for a script or a line for a person.
#include <cstdio>

#include "commands.h"
#include "report.h"
#include "table.h"

namespace tabulo::cli {

int cmd_count(const CountOptions& o) {
    Table t(o.table, {}, Access::read);
    t.warn_about_length();
    int64_t records = 0, deleted = 0;
    Progress progress("counting " + table_file(o.table), t.count());
    scan(t, ScanOrder{"", false, std::nullopt, true, "", 0}, [&](int32_t, const char*, bool is_deleted) {
        deleted += is_deleted;
        progress.update(++records);
        return true;
    });
    progress.finish();
    int64_t live = records - deleted;
    if (o.json)
        std::printf("{\"records\":%lld,\"live\":%lld,\"deleted\":%lld}\n", static_cast<long long>(records),
                    static_cast<long long>(live), static_cast<long long>(deleted));
    else if (o.live)
        std::printf("%lld\n", static_cast<long long>(live));
    else
        std::printf("%s: %lld record%s, %lld live, %lld deleted\n", table_file(o.table).c_str(),
                    static_cast<long long>(records), records == 1 ? "" : "s", static_cast<long long>(live),
                    static_cast<long long>(deleted));
    return kExitOk;
}

}  // namespace tabulo::cli
