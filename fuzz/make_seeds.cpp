// Makes the seed corpora of the fuzz targets with the library itself:
// make_seeds DIR writes DIR/table, DIR/index, DIR/memo, DIR/read and DIR/expr.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz_tables.h"

using namespace tabulo;
namespace fs = std::filesystem;

namespace {

// Valid tables, memo files and indexes are built in the private working directory, read back whole
// as bytes and stored as seeds under the output directory. Table seeds carry a length prefix
// because their target splits its input in two; index and memo seeds are the bare file.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A table seed: two length bytes, the table, then its memo file.
void table_seed(const fs::path& dir, const char* name, const std::string& dbf, const std::string& dbt) {
    // The length is stored low byte first, as the split reads it: 1474 bytes give 194 and 5, since
    // 5 * 256 + 194 = 1474. Two bytes hold at most 65535, so a longer table would be divided in
    // the wrong place.
    std::string seed;
    seed += static_cast<char>(dbf.size() & 0xFF);
    seed += static_cast<char>((dbf.size() >> 8) & 0xFF);
    put(dir / name, seed + dbf + dbt);
}

void all_types_table() {
    const char* const fields[] = {"NAME", "C12", "PRICE", "N8.2", "BORN", "D", "OK", "L", "NOTES", "M", nullptr};
    const char* const none[] = {nullptr};
    dBASE3* db = DBCREAT(fuzz::file("A.DBF").c_str(), fields, none);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)), ' ');
    // Prices run from -4 to 9 and memo texts from 0 to 1200 characters, so signs, an empty text
    // and texts longer than one 512-byte memo block all occur.
    for (int i = 0; i < 5; ++i) {
        DBSETDATA(db, rec.data(), "NAME", fuzz::name_of(i).c_str());
        DBSETNUMDATA(db, rec.data(), "PRICE", i * 3.25 - 4);
        DBSETDATA(db, rec.data(), "BORN", "1993/05/17");
        DBSETDATA(db, rec.data(), "OK", i % 2 ? "T" : "F");
        DBSETDATA(db, rec.data(), "NOTES", std::string(static_cast<size_t>(i) * 300, 'm').c_str());
        DBWRITE(db, rec.data());
    }
    DBCLOSE(db);
}

void index_seeds(const fs::path& dir) {
    const struct {
        const char* expr;
        const char* type;
    } kinds[] = {{"NAME", "C20"}, {"NAME", "C20U"}, {"QTY", "N"}, {"NAME+QTY", "C26"}};
    int n = 0;
    for (const auto& k : kinds) {
        const char* const list[] = {"IX", k.expr, k.type, nullptr};
        // 64 bytes hold a B.DBF record, which takes 27: the flag, 20 for NAME and 6 for QTY.
        std::vector<char> rec(64);
        DBCREATNDX(fuzz::file("B.DBF").c_str(), list, rec.data());
        // Each kind is built under the same name, IX.NDX, so it must be copied out before the next
        // round.
        put(dir / ("index" + std::to_string(n++)), slurp(fuzz::file("IX.NDX")));
    }
}

// A header of the dBASE III layout with the version byte given: one
// descriptor per field (name, type, width, decimals or width's high byte,
// flags), then the records' bytes.
struct SeedField {
    const char* name;
    char type;
    uint8_t width, decimals, flags;
};

std::string layout(uint8_t version, std::initializer_list<SeedField> fields, const std::string& records, int count) {
    std::string h(32, '\0');
    h[0] = static_cast<char>(version);
    h[1] = 124, h[2] = 6, h[3] = 30;
    int reclen = 1;
    for (const SeedField& f : fields) reclen += f.width;
    int header = 32 + 32 * static_cast<int>(fields.size()) + 1;
    h[4] = static_cast<char>(count);
    h[8] = static_cast<char>(header & 0xFF), h[9] = static_cast<char>(header >> 8);
    h[10] = static_cast<char>(reclen & 0xFF), h[11] = static_cast<char>(reclen >> 8);
    for (const SeedField& f : fields) {
        std::string d(32, '\0');
        std::memcpy(&d[0], f.name, std::strlen(f.name));
        d[11] = f.type, d[16] = static_cast<char>(f.width), d[17] = static_cast<char>(f.decimals);
        d[18] = static_cast<char>(f.flags);
        h += d;
    }
    return h + '\x0D' + records;
}

// Seeds of the reader: the library's tables and, made byte by byte, a
// Visual FoxPro table with its .FPT, a FoxPro 2 table and a dBASE II one.
void read_seeds(const fs::path& dir) {
    table_seed(dir, "a", slurp(fuzz::file("A.DBF")), slurp(fuzz::file("A.DBT")));
    table_seed(dir, "m", slurp(fuzz::file("M.DBF")), slurp(fuzz::file("M.DBT")));
    std::string vfp_record = std::string(" abc") + std::string("\x05\0\0\0", 4) + std::string("\x08\0\0\0", 4) +
                             std::string("\x10\x27\0\0\0\0\0\0", 8) + std::string("\x8C\x84\x25\0\x00\x5C\x26\x04", 8) +
                             std::string("xy\0\0\x02", 5) + std::string(1, '\x02');
    std::string vfp = layout(0x30,
                             {{"T", 'C', 3, 0, 0}, {"I", 'I', 4, 0, 2}, {"M", 'M', 4, 0, 0}, {"Y", 'Y', 8, 4, 0},
                              {"W", 'T', 8, 0, 0}, {"V", 'V', 5, 0, 0}, {"_NullFlags", '0', 1, 0, 5}},
                             vfp_record, 1);
    std::string fpt(512, '\0');
    fpt[3] = 2, fpt[6] = 0, fpt[7] = 64;
    fpt += std::string("\0\0\0\x01\0\0\0\x05hello", 13);
    table_seed(dir, "vfp", vfp, fpt);
    table_seed(dir, "fox", layout(0xF5, {{"N", 'N', 6, 2, 0}, {"D", 'D', 8, 0, 0}, {"L", 'L', 1, 0, 0}},
                                  "   1.5020240229T* -2.0020231231F", 2), "");
    std::string two(521, '\0');
    two[0] = 0x02, two[1] = 2, two[3] = 6, two[4] = 30, two[5] = 84, two[6] = 9;
    std::memcpy(&two[8], "NAME", 4), two[8 + 11] = 'C', two[8 + 12] = 5;
    std::memcpy(&two[24], "QTY", 3), two[24 + 11] = 'N', two[24 + 12] = 3;
    two[40] = 0x0D;
    table_seed(dir, "two", two + " alpha  1*beta  22", "");
}

// Expression seeds for the fixed table of fuzz_expr: a zero byte, the
// expression's length and text, then a record.
void expr_seeds(const fs::path& dir) {
    static const char* const kExprs[] = {
        "UPPER(NAME)+DTOS(BORN)", "STR(QTY,10,2)+SUBSTR(NAME,2,3)", "IIF(OK,NAME,LEFT(WIDE,10))",
        "DTOC(CTOD('12/31/99')+QTY)", "NAME-TRIM(CODE)+REPLICATE('x',QTY)", "VAL(NAME)*BIG/3",
        "YEAR(BORN)+MONTH(BORN)+DAY(BORN)", "SPACE(QTY)+RIGHT(ALLTRIM(WIDE),5)", "BIG", "BORN",
        "IIF(NAME$WIDE.AND.QTY>3,STR(-BIG,20,5),LOWER(CODE))"};
    static const char kRecord[] = " ADAMS       12.50T 19991231";
    int n = 0;
    for (const char* e : kExprs) {
        std::string seed(1, '\0');
        seed += static_cast<char>(std::strlen(e));
        seed += e;
        seed += kRecord;
        put(dir / ("expr" + std::to_string(n++)), seed);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    fs::path out(argv[1]);
    for (const char* sub : {"table", "index", "memo", "read", "expr"}) fs::create_directories(out / sub);
    fuzz::make_index_table();
    fuzz::make_memo_table();
    all_types_table();
    table_seed(out / "table", "b", slurp(fuzz::file("B.DBF")), "");
    table_seed(out / "table", "a", slurp(fuzz::file("A.DBF")), slurp(fuzz::file("A.DBT")));
    table_seed(out / "table", "m", slurp(fuzz::file("M.DBF")), slurp(fuzz::file("M.DBT")));
    // Damage of the kind a header from elsewhere brings: the first field
    // widened from 12 to 254, so that the memo field lies past the record.
    std::string widened = slurp(fuzz::file("A.DBF"));
    widened[32 + 16] = static_cast<char>(254);
    table_seed(out / "table", "w", widened, slurp(fuzz::file("A.DBT")));
    index_seeds(out / "index");
    expr_seeds(out / "expr");
    put(out / "memo" / "a", slurp(fuzz::file("A.DBT")));
    put(out / "memo" / "m", slurp(fuzz::file("M.DBT")));
    read_seeds(out / "read");
    fs::remove_all(fuzz::workdir());
    return 0;
}
