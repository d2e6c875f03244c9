// Reading what an index indexes from its header, for the commands that
// rebuild indexes; the build itself is commands_write.cpp's.
#include "rebuild.h"

#include <filesystem>

#include "report.h"

namespace tabulo::cli {

IndexSpec index_spec(const Table& t, const std::string& tag) {
    std::string table = table_file(t.path());
    IndexSpec s;
    s.tag = tag;
    s.file = index_path(t.path(), tag);
    if (!std::filesystem::exists(s.file))
        throw Failure(s.file, "the index file does not exist (make it with 'tabulo index " + table + " " + tag + " EXPR')");
    NDX_HEADER h{};
    if (int16_t rc = index_header(s.file, &h, &s.left_open); rc != 0)
        throw Failure(s.file, code_message(rc) + "; its header cannot be read: rebuild it with 'tabulo index --force " +
                                  table + " " + tag + " EXPR'");
    s.expression = index_expression(h);
    s.type = key_type_of(h, t.db());
    return s;
}

}  // namespace tabulo::cli
