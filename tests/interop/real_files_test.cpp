// Tables and memo files written by other programs: each opens read only,
// every record and field reads back, and the field lists, record counts and
// sample values agree with what another reader saw in them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "real_files.h"
#include "tabulo/tabulo.h"
#include "tempdir.h"

namespace tabulo {
namespace {

namespace fs = std::filesystem;

struct FieldInfo {
    std::string name;
    char type;
    int width, decimals;
};

struct Summary {
    int records = -1;
    std::vector<FieldInfo> fields;
};

// The *_summary.txt layout: "Records: N", then a field table after a dashed line.
Summary read_summary(const std::string& path) {
    Summary s;
    std::ifstream in(path);
    std::string line;
    bool in_fields = false;
    while (std::getline(in, line)) {
        if (line.rfind("Records:", 0) == 0) s.records = std::atoi(line.c_str() + 8);
        if (line.rfind("-----", 0) == 0) {
            in_fields = true;
            continue;
        }
        if (!in_fields || line.find_first_not_of(' ') == std::string::npos) continue;
        std::istringstream fields(line);
        FieldInfo f;
        std::string type;
        fields >> f.name >> type >> f.width >> f.decimals;
        f.type = type.empty() ? '?' : type[0];
        s.fields.push_back(f);
    }
    return s;
}

// The values of one record from the .yml files: a YAML list of scalars, some
// of them double-quoted and folded over several lines.
std::vector<std::string> read_yaml_list(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> items;
    size_t i = 0;
    while ((i = text.find("- ", i)) != std::string::npos) {
        i += 2;
        if (text[i] != '"' && text[i] != '\'') {
            size_t end = text.find('\n', i);
            std::string v = text.substr(i, end - i);
            items.push_back(v);
            i = end;
            continue;
        }
        char quote = text[i++];
        std::string v;
        while (i < text.size() && text[i] != quote) {
            char c = text[i++];
            if (c == '\n') {  // folding: a line break and the indentation become one blank
                while (text[i] == ' ') ++i;
                v += ' ';
            } else if (c == '\\' && quote == '"') {
                char e = text[i++];
                v += e == 'r' ? '\r' : e == 'n' ? '\n' : e == 't' ? '\t' : e;
            } else {
                v += c;
            }
        }
        ++i;
        items.push_back(v);
    }
    return items;
}

class RealFiles : public test::TempDirTest {
protected:
    void SetUp() override { REQUIRE_REAL_FILES(); }
    // Copies a fixture (and its memo file) into the temporary directory.
    std::string copy(const std::string& base) {
        for (const char* ext : {".dbf", ".dbt"}) {
            fs::path from = fs::path(test::fixtures_real()) / (base + ext);
            if (fs::exists(from)) fs::copy_file(from, path(base + ext));
        }
        return path(base + ".dbf");
    }
};

const char* const kNoIndexes[] = {nullptr};

TEST_F(RealFiles, EveryTableOpensAndReadsAsItsSummarySays) {
    for (const char* base : {"dbase_03", "dbase_83", "dbase_8b", "cp1251", "dbase_03_cyrillic"}) {
        SCOPED_TRACE(base);
        std::string file = copy(base);
        auto before = test::read_file(file);
        Summary sum = read_summary(std::string(test::fixtures_real()) + "/" + base + "_summary.txt");
        ASSERT_GT(sum.records, 0);

        dBASE3* db = DBSOPEN(file.c_str(), kNoIndexes, DB_READ);
        ASSERT_NE(db, nullptr) << file << ": " << DBERRORNO() << " in " << __err_func;
        EXPECT_EQ(db->dbf->h.number_of_record, sum.records);
        // The field count comes from the header length alone; a Visual FoxPro
        // table (cp1251.dbf) has 263 more header bytes, read as further descriptors.
        EXPECT_EQ(db->dbf->number_of_field, (db->dbf->h.header_length - 33) / 32);
        ASSERT_GE(db->dbf->number_of_field, static_cast<int16_t>(sum.fields.size()));
        for (size_t k = 0; k < sum.fields.size(); ++k) {
            const STRUCT_DEF& sd = db->dbf->sd[k];
            EXPECT_EQ(std::string(sd.field_name), sum.fields[k].name);
            EXPECT_EQ(sd.field_type, sum.fields[k].type) << sd.field_name;
            EXPECT_EQ(sd.field_length, sum.fields[k].width) << sd.field_name;
            EXPECT_EQ(sd.decimal_length, sum.fields[k].decimals) << sd.field_name;
        }
        EXPECT_EQ(db->dbf->dbt != nullptr, std::string(base) == "dbase_83") << "only 0x83 opens a memo file";

        std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
        for (int32_t n = 1; n <= sum.records; ++n) {
            int16_t r = _dbf_get(db->dbf, n, rec.data());
            ASSERT_TRUE(r == 0 || r == DB_ERR_DELETED) << "record " << n << ": " << r;
            for (const auto& f : sum.fields) {
                char data[4200];
                int16_t g = DBGETDATA(db, rec.data(), f.name.c_str(), data);
                // A memo field of a table opened without its memo file has no text to give.
                int16_t expect = (f.type == 'M' && !db->dbf->dbt) ? DB_ERR_NODESC : 0;
                EXPECT_EQ(g, expect) << f.name << " of record " << n;
            }
        }
        EXPECT_EQ(_dbf_get(db->dbf, sum.records + 1, rec.data()), DB_ERR_EOF);
        DBCLOSE(db);
        EXPECT_EQ(test::read_file(file), before) << "reading writes nothing";
    }
}

TEST_F(RealFiles, SampleRecordsOfTheMemoTable) {
    std::string file = copy("dbase_83");
    dBASE3* db = DBSOPEN(file.c_str(), kNoIndexes, DB_READ);
    ASSERT_NE(db, nullptr);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    for (auto [number, yml] : {std::pair{1, "dbase_83_record_0.yml"}, std::pair{10, "dbase_83_record_9.yml"}}) {
        SCOPED_TRACE(yml);
        auto expect = read_yaml_list(std::string(test::fixtures_real()) + "/" + yml);
        ASSERT_EQ(expect.size(), static_cast<size_t>(db->dbf->number_of_field));
        ASSERT_GE(_dbf_get(db->dbf, number, rec.data()), DB_ERR_DELETED);
        for (int k = 0; k < db->dbf->number_of_field; ++k) {
            const STRUCT_DEF& sd = db->dbf->sd[k];
            static char data[4200];
            ASSERT_EQ(DBGETDATA(db, rec.data(), sd.field_name, data), 0) << sd.field_name;
            std::string got(data), want = expect[static_cast<size_t>(k)];
            switch (sd.field_type) {
            case 'N':
                EXPECT_DOUBLE_EQ(std::strtod(got.c_str(), nullptr), std::strtod(want.c_str(), nullptr)) << sd.field_name;
                break;
            case 'L':
                EXPECT_EQ(got, want == "true" ? "T" : "F") << sd.field_name;
                break;
            case 'C':
                EXPECT_EQ(got.substr(0, got.find_last_not_of(' ') + 1), want) << sd.field_name;
                break;
            default:  // memo texts exactly
                EXPECT_EQ(got, want) << sd.field_name;
            }
        }
    }
    DBCLOSE(db);
}

}  // namespace
}  // namespace tabulo
