// DB3 as an application sees it: this file includes the public header
// alone and links the shared library, so it fails when the header needs
// anything else or the library does not export the class.
#include <tabulo/db3.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <direct.h>
#include <io.h>
#endif

#include <string>
#include <type_traits>

namespace {

static_assert(!std::is_copy_constructible_v<DB3> && !std::is_copy_assignable_v<DB3>,
              "an object owns its files and buffer");

class DB3Public : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        // No mkdtemp here: a fresh name under %TEMP%, then the directory.
        std::string tmpl = std::string(getenv("TEMP")) + "\\tabulo-public-XXXXXX";
        ASSERT_EQ(_mktemp_s(tmpl.data(), tmpl.size() + 1), 0);
        ASSERT_EQ(_mkdir(tmpl.c_str()), 0);
        dir = tmpl;
#else
        char tmpl[] = "/tmp/tabulo-public-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
#endif
    }
    void TearDown() override {
        for (const char* f : {"/shop.DBF", "/ITEM.NDX", "/PRICE.NDX"}) unlink((dir + f).c_str());
        rmdir(dir.c_str());
    }
    std::string dir;
};

TEST_F(DB3Public, WriteAndReadThroughTheExportedClass) {
    // Lists as an application of the old interface writes them: char**.
    char name_field[] = "ITEM", name_type[] = "C8", price_field[] = "PRICE", price_type[] = "N7.2";
    char* fields[] = {name_field, name_type, price_field, price_type, nullptr};
    char item_tag[] = "ITEM", item_type[] = "C8U", price_tag[] = "PRICE", num_type[] = "N";
    char* indexes[] = {item_tag, name_field, item_type, price_tag, price_field, num_type, nullptr};
    const std::string table = dir + "/shop";
    {
        DB3 db(table.c_str(), fields, indexes, DB_READWRITE);
        ASSERT_EQ(!db, 0);
        const struct {
            const char* item;
            double price;
            int whole;
        } rows[] = {{"PEAR", 2.25, 0}, {"APPLE", 0, 3}, {"FIG", 7.5, 0}};
        for (const auto& r : rows) {
            ASSERT_EQ(db.SetData("ITEM", r.item), 0);
            // The int and double overloads are chosen without a cast.
            ASSERT_EQ(r.whole ? db.SetData("PRICE", r.whole) : db.SetData("PRICE", r.price), 0);
            ASSERT_EQ(db.Write(), 0);
        }
        ASSERT_EQ(db.SetData("ITEM", "FIG"), 0);
        EXPECT_EQ(db.Write(), DB_ERR_DUPLICATE);
    }
    DB3 db(table.c_str(), indexes, DB_READ);
    ASSERT_EQ(!db, 0);
    EXPECT_EQ(db.ErrorNo(), 0);
    EXPECT_EQ(db.RecordLength(), 16);
    std::string seen;
    for (int16_t rc = db.ReadFirst("ITEM"); rc == 0; rc = db.ReadNext()) {
        char item[9];
        ASSERT_EQ(db.GetData("ITEM", item), 0);
        seen += std::string(item, strcspn(item, " ")) + "=" + std::to_string(db.GetData("PRICE")) + ";";
    }
    EXPECT_EQ(seen, "APPLE=3.000000;FIG=7.500000;PEAR=2.250000;");
    char key[] = "7.5";
    EXPECT_EQ(db.ReadIndex("PRICE", key), 0);
    EXPECT_DOUBLE_EQ(db.GetData("PRICE"), 7.5);
    db.Close();
    EXPECT_EQ(!db, 1);
}

}  // namespace
