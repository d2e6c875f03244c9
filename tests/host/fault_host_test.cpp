// The fault host: counting calls, failing the n-th one, short writes.
#include <gtest/gtest.h>

#include "host/fault_host.h"
#include "tempdir.h"

namespace tabulo {
namespace {

using host::bit;
using host::Call;
using host::FaultHost;

class FaultHostTest : public test::TempDirTest {};

TEST_F(FaultHostTest, CountsAndFailsTheNthCall) {
    std::string f = path("F");
    FaultHost::Scope scope;
    int16_t h = host::ops().creat(f.c_str(), 0x180);
    ASSERT_GE(h, 0);
    // The mask names write alone, so the second write fails whatever other calls come between.
    FaultHost::plan({bit(Call::write), 2});
    EXPECT_EQ(host::ops().write(h, "abcd", 4), 4);
    EXPECT_FALSE(FaultHost::injected());
    EXPECT_EQ(host::ops().write(h, "efgh", 4), -1);
    EXPECT_TRUE(FaultHost::injected());
    EXPECT_EQ(host::ops().write(h, "ijkl", 4), 4) << "transient by default";
    EXPECT_EQ(FaultHost::calls(Call::write), 3);
    EXPECT_EQ(FaultHost::calls(Call::creat), 1);
    host::ops().close(h);
    // The failed write stored nothing and did not move the position: "ijkl" follows "abcd"
    // directly.
    EXPECT_EQ(test::read_file(f), std::vector<uint8_t>({'a', 'b', 'c', 'd', 'i', 'j', 'k', 'l'}));
}

TEST_F(FaultHostTest, ShortAndPersistentFaults) {
    std::string f = path("F");
    FaultHost::Scope scope;
    int16_t h = host::ops().creat(f.c_str(), 0x180);
    // With both flags set, a fault stores part of the data and repeats on later calls of the
    // masked kinds.
    FaultHost::plan({bit(Call::write) | bit(Call::read), 1, true, true});
    EXPECT_EQ(host::ops().write(h, "abcd", 4), -1);
    EXPECT_EQ(host::ops().write(h, "efgh", 4), -1);
    char buf[4];
    EXPECT_EQ(host::ops().read(h, buf, 4), -1);
    // Calls of both masked kinds share one count: two writes and a read.
    EXPECT_EQ(FaultHost::counted(), 3);
    host::ops().close(h);
    // Two bytes from each failed write make the four.
    EXPECT_EQ(test::read_file(f).size(), 4u) << "each short write stored half";
}

TEST_F(FaultHostTest, ScopeRestoresThePreviousHost) {
    {
        // The inner block ends the scope's life before the last check, which needs its destructor
        // to have run.
        FaultHost::Scope scope;
        EXPECT_EQ(&host::ops(), &FaultHost::table());
    }
    EXPECT_EQ(&host::ops(), &host::posix());
}

}  // namespace
}  // namespace tabulo
