// The Win32 host: transfers, names as written, access and sharing modes,
// inheritance, and record locks, across handles of one process and across
// processes (win32_host_peer.exe, built beside this test).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "host/host.h"
#include "tempdir.h"

namespace tabulo {
namespace {

// Every call in these tests goes through this one table. The handle numbers it gives belong to
// this process, so what a second process may do has to be asked of the peer.
const host::Ops& H() { return host::ops(); }

// Keeps the path up to and including its last separator and appends the peer's name. With no
// separator, npos + 1 wraps to 0, the directory part is empty and the bare name remains.
std::string peer_path() {
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    std::string dir(self, n);
    return dir.substr(0, dir.find_last_of("\\/") + 1) + "win32_host_peer.exe";
}

// Starts the peer with the given arguments; inherit passes this process's
// inheritable handles on.
PROCESS_INFORMATION start_peer(const std::string& args, bool inherit) {
    // The path is quoted because it may contain spaces. The line is a std::string since
    // CreateProcessA takes a writable buffer for it.
    std::string line = "\"" + peer_path() + "\" " + args;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // ADD_FAILURE records the failure without leaving the function, so the caller then gets the
    // zeroed structure; peer() recognises it by the null process handle.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, inherit ? TRUE : FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        ADD_FAILURE() << "cannot start " << line << ": error " << GetLastError();
    return pi;
}

// Runs the peer to its end and returns its exit code.
int peer(const std::string& args) {
    PROCESS_INFORMATION pi = start_peer(args, false);
    // No test expects -1, so a peer that did not start cannot pass for an answer of 0 or 1.
    if (!pi.hProcess) return -1;
    // Without this wait GetExitCodeProcess could report STILL_ACTIVE (259) instead of the answer.
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 255;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return static_cast<int>(code);
}

// TerminateProcess only starts the ending. The wait makes sure the child's inherited handles are
// closed before the caller opens the file again.
void stop(PROCESS_INFORMATION& pi) {
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

DWORD attributes(const std::string& f) { return GetFileAttributesA(f.c_str()); }

// Gives each test a fresh T.DBF of 256 'x' bytes, which the size checks and the lock offsets build
// on.
class Win32Host : public test::TempDirTest {
protected:
    void SetUp() override {
        file = path("T.DBF");
        test::write_file(file, std::vector<uint8_t>(256, 'x'));
    }
    // For the peer's command line, where a space in the path would otherwise split it into two
    // arguments.
    std::string quoted() const { return "\"" + file + "\""; }
    std::string file;
};

TEST_F(Win32Host, TransfersSeekAndEndOfFile) {
    int16_t h = H().creat(file.c_str(), 0x180);
    ASSERT_GE(h, 5) << "numbers 0-4 are the standard devices'";
    EXPECT_EQ(test::read_file(file).size(), 0u) << "creat truncates";
    const char data[] = "0123456789\x1a\r\n";
    // Ten digits, 0x1A, CR and LF make 13 bytes; the literal's closing NUL is left out.
    EXPECT_EQ(H().write(h, data, 13), 13);
    EXPECT_EQ(H().eof(h), 1);
    EXPECT_EQ(H().seek(h, 4), 4);
    EXPECT_EQ(H().eof(h), 0);
    char buf[32] = {};
    // 13 bytes less the 4 skipped leaves 9, although 32 were asked for.
    EXPECT_EQ(H().read(h, buf, 32), 9) << "a read that meets the end gives what was there";
    EXPECT_EQ(std::memcmp(buf, "456789\x1a\r\n", 9), 0) << "raw bytes: no end at 0x1A, no CR-LF change";
    EXPECT_EQ(H().read(h, buf, 4), 0);
    // Seeking past the end succeeds, and the single byte then written at offset 100 makes the file
    // 101 bytes long.
    EXPECT_EQ(H().seek(h, 100), 100);
    EXPECT_EQ(H().eof(h), 1);
    EXPECT_EQ(H().write(h, "Z", 1), 1);
    EXPECT_EQ(H().seek(h, -1), -1);
    EXPECT_EQ(H().close(h), 0);
    EXPECT_EQ(H().read(h, buf, 1), -1) << "a closed handle";
    EXPECT_EQ(H().close(h), -1);
    std::vector<uint8_t> bytes = test::read_file(file);
    ASSERT_EQ(bytes.size(), 101u);
    EXPECT_EQ(bytes[100], 'Z');
    EXPECT_EQ(std::memcmp(bytes.data(), data, 13), 0);
}

TEST_F(Win32Host, HandleNumbersAreReused) {
    int16_t a = H().open(file.c_str(), 0x01);
    int16_t b = H().open(file.c_str(), 0x01);
    ASSERT_GE(a, 5);
    ASSERT_GE(b, 5);
    EXPECT_NE(a, b);
    H().close(a);
    // b is still open here, so getting a again shows that a freed number is taken before a new
    // one.
    EXPECT_EQ(H().open(file.c_str(), 0x01), a) << "the lowest free number";
    H().close(a);
    H().close(b);
    for (int16_t bad : {int16_t(-1), int16_t(0), int16_t(4), int16_t(3000)}) {
        char c;
        EXPECT_EQ(H().read(bad, &c, 1), -1) << bad;
        EXPECT_EQ(H().close(bad), -1) << bad;
    }
}

TEST_F(Win32Host, CreatPermissionBecomesTheReadOnlyAttribute) {
    std::string rw = path("RW.DBF"), ro = path("RO.DBF");
    int16_t a = H().creat(rw.c_str(), 0x180);
    // 0x100 lacks the 0x80 bit that 0x180 has, and that bit decides whether the file ends up
    // read-only.
    int16_t b = H().creat(ro.c_str(), 0x100);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(H().write(b, "abc", 3), 3) << "the creating handle writes all the same";
    H().close(a);
    H().close(b);
    EXPECT_FALSE(attributes(rw) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(attributes(ro) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(test::read_file(ro), std::vector<uint8_t>({'a', 'b', 'c'}));
    SetFileAttributesA(ro.c_str(), FILE_ATTRIBUTE_NORMAL);  // lets the directory go
}

TEST_F(Win32Host, NamesReachWindowsAsWritten) {
    // The temporary directory is a Windows name with a drive letter and
    // backslashes; the host passes such names on untouched.
    std::string dir = tmp.dir();
    ASSERT_EQ(dir[1], ':') << dir;
    std::string slashes = dir;
    for (char& c : slashes)
        if (c == '\\') c = '/';
    for (const std::string& name : {dir + "\\T.DBF", slashes + "/T.DBF", dir + "/T.DBF"}) {
        int16_t h = H().open(name.c_str(), 0x01);
        EXPECT_GE(h, 0) << name;
        H().close(h);
    }
    EXPECT_EQ(H().open((dir + "\\MISSING.DBF").c_str(), 0x04), -1);
    EXPECT_EQ(H().dir_exists(dir.c_str()), 1);
    EXPECT_EQ(H().dir_exists(slashes.c_str()), 1);
    // The first three characters are the drive letter, colon and backslash, such as "C:\".
    EXPECT_EQ(H().dir_exists(dir.substr(0, 3).c_str()), 1) << "a drive's root";
    EXPECT_EQ(H().dir_exists(""), 1) << "the current directory";
    EXPECT_EQ(H().dir_exists(file.c_str()), 0) << "a file is not a directory";
    EXPECT_EQ(H().dir_exists((dir + "\\NOPE").c_str()), 0);
}

// The low digit of the mode sets the access: 1 reads, 2 writes, 4 does both. The three handles are
// open together, and each has its own position: the 'a' written through wo at offset 0 is what rw
// reads first.
TEST_F(Win32Host, AccessBits) {
    int16_t ro = H().open(file.c_str(), 0x01);
    EXPECT_EQ(H().write(ro, "a", 1), -1) << "read only";
    int16_t wo = H().open(file.c_str(), 0x02);
    char c;
    EXPECT_EQ(H().read(wo, &c, 1), -1) << "write only";
    EXPECT_EQ(H().write(wo, "a", 1), 1);
    int16_t rw = H().open(file.c_str(), 0x04);
    EXPECT_EQ(H().read(rw, &c, 1), 1);
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(H().write(rw, "b", 1), 1);
    for (int16_t h : {ro, wo, rw}) EXPECT_EQ(H().close(h), 0);
}

TEST_F(Win32Host, InheritanceUnlessNoInherit) {
    // A child started with inheritance keeps an inheritable handle open after
    // this process closes its own: a deny-all open then still stands.
    const struct {
        // 0x94 is 0x14 with the no-inherit bit 0x80 added; both deny all.
        int16_t mode;
        bool child_holds;
    } cases[] = {{0x14, true}, {0x94, false}};
    for (const auto& c : cases) {
        int16_t h = H().open(file.c_str(), c.mode);
        ASSERT_GE(h, 0);
        // The child has to start while h is open, as handles are inherited at creation. The 20
        // seconds are only an upper limit, since stop() ends it sooner.
        PROCESS_INFORMATION child = start_peer("hold 20000", true);
        H().close(h);
        int16_t again = H().open(file.c_str(), 0x04);
        EXPECT_EQ(again < 0, c.child_holds) << std::hex << c.mode;
        if (again >= 0) H().close(again);
        stop(child);
        again = H().open(file.c_str(), 0x04);
        EXPECT_GE(again, 0) << "the child has gone";
        H().close(again);
    }
}

// The second hex digit of a mode is what it denies others, and the check runs both ways. With 0x31
// then 0x32, the first lets the second write, but the second denies reading while the first reads,
// so it is refused.
struct ShareCase {
    int16_t first, second;
    bool second_opens;
};

// first: the open already there; second: the new one.
const ShareCase kShareCases[] = {
    {0x24, 0x04, false}, {0x24, 0x01, true},  {0x24, 0x02, false},  // deny writing
    {0x14, 0x01, false}, {0x14, 0x04, false},                       // deny all
    {0x34, 0x01, false}, {0x34, 0x02, true},                        // deny reading
    {0x44, 0x14, false}, {0x44, 0x04, true},                        // deny nothing
    {0x04, 0x04, true},  {0x00, 0x44, true},                        // compatibility
    {0x04, 0x21, false}, {0x01, 0x21, true},  {0x01, 0x31, false},  // the new open's deny bits
    {0x02, 0x31, true},  {0x21, 0x21, true},  {0x31, 0x32, false},
};

TEST_F(Win32Host, SharingModesInThisProcess) {
    for (const auto& c : kShareCases) {
        int16_t a = H().open(file.c_str(), c.first);
        ASSERT_GE(a, 0);
        int16_t b = H().open(file.c_str(), c.second);
        EXPECT_EQ(b >= 0, c.second_opens) << std::hex << c.first << " then " << c.second;
        if (b >= 0) H().close(b);
        H().close(a);
    }
}

TEST_F(Win32Host, SharingModesAcrossProcesses) {
    for (const auto& c : kShareCases) {
        int16_t a = H().open(file.c_str(), c.first);
        ASSERT_GE(a, 0);
        // The mode goes over in decimal, 0x14 as "20", which the peer's strtol with base 0 reads
        // back. The peer's handle is gone once it exits, so the next case starts clean.
        EXPECT_EQ(peer("open " + quoted() + " " + std::to_string(c.second)), c.second_opens ? 1 : 0)
            << std::hex << c.first << " then " << c.second;
        H().close(a);
    }
    int16_t a = H().open(file.c_str(), 0x14);
    H().close(a);
    EXPECT_EQ(peer("open " + quoted() + " 4"), 1) << "closing ends the denial";
}

TEST_F(Win32Host, CreatRefusedWhileAnotherOpenDeniesWriting) {
    int16_t a = H().open(file.c_str(), 0x24);
    EXPECT_EQ(H().creat(file.c_str(), 0x180), -1);
    // The refusal has to come before any truncation. Reading the file back is possible because
    // 0x24 denies only writing.
    EXPECT_EQ(test::read_file(file).size(), 256u) << "not truncated";
    H().close(a);
}

TEST_F(Win32Host, RecordLocksAcrossProcesses) {
    int16_t h = H().open(file.c_str(), 0x44);
    ASSERT_EQ(H().lock(h, 97, 16), 0);
    // The peer's own lock ends with its process, so one question does not affect the next.
    auto other_locks = [&](int64_t off, int64_t len) {
        return peer("lock " + quoted() + " " + std::to_string(off) + " " + std::to_string(len));
    };
    // The lock covers bytes 97 to 112. 112+1 and 90+8 (90 to 97) each touch one end byte and fail;
    // 113+10 and 81+16 (81 to 96) lie directly beside it and succeed.
    const struct {
        int64_t off, len;
        int locks;
    } cases[] = {{97, 16, 0}, {112, 1, 0}, {90, 8, 0}, {113, 10, 1}, {81, 16, 1}};
    for (const auto& c : cases) EXPECT_EQ(other_locks(c.off, c.len), c.locks) << c.off << "+" << c.len;
    ASSERT_EQ(H().unlock(h, 97, 16), 0);
    EXPECT_EQ(other_locks(97, 16), 1);
    // Deliberately not unlocked, so that only the close can release it.
    ASSERT_EQ(H().lock(h, 0, 50), 0);
    H().close(h);
    EXPECT_EQ(other_locks(0, 50), 1) << "closing the handle releases its locks";
}

// a holds bytes 10 to 19 and b holds 20 to 24, so neighbouring ranges do not collide. An unlock
// must name the handle, offset and length of the lock exactly; a refused one leaves the lock in
// place.
TEST_F(Win32Host, RecordLocksWithinOneProcess) {
    int16_t a = H().open(file.c_str(), 0x44);
    int16_t b = H().open(file.c_str(), 0x41);  // read-only handles lock too
    ASSERT_EQ(H().lock(a, 10, 10), 0);
    EXPECT_EQ(H().lock(a, 15, 2), -1) << "the same handle, overlapping";
    EXPECT_EQ(H().lock(b, 19, 1), -1) << "another handle, overlapping";
    EXPECT_EQ(H().lock(b, 20, 5), 0);
    EXPECT_EQ(H().lock(a, 22, 1), -1) << "held by the read-only handle";
    EXPECT_EQ(H().unlock(a, 10, 5), -1) << "not the form it was locked in";
    EXPECT_EQ(H().unlock(b, 10, 10), -1) << "locked through another handle";
    EXPECT_EQ(H().unlock(a, 40, 1), -1) << "never locked";
    EXPECT_EQ(H().lock(a, 0, 0), -1) << "an empty range";
    EXPECT_EQ(H().lock(a, -1, 2), -1) << "a negative offset";
    EXPECT_EQ(H().unlock(a, 10, 10), 0);
    EXPECT_EQ(H().unlock(a, 10, 10), -1) << "already unlocked";
    // Locking the range again shows that the unlock really freed it.
    EXPECT_EQ(H().lock(a, 10, 10), 0);
    EXPECT_EQ(H().lock(a, 1000, 10), 0) << "past the end of the file";
    H().close(a);
    H().close(b);
}

TEST(Win32HostClock, TodayIsTheLocalDate) {
    int y = 0, m = 0, d = 0;
    std::time_t before = std::time(nullptr);
    H().today(&y, &m, &d);
    // Copied at once, because localtime returns a buffer that later calls may overwrite. Its years
    // count from 1900 and its months from 0, hence the additions below.
    std::tm tm = *std::localtime(&before);
    // Both clocks read the same local date unless midnight fell between.
    if (std::time(nullptr) / 86400 == before / 86400) {
        EXPECT_EQ(y, tm.tm_year + 1900);
        EXPECT_EQ(m, tm.tm_mon + 1);
        EXPECT_EQ(d, tm.tm_mday);
    }
    // Checked even when the comparison above is skipped; y starts at 0, so a year never stored
    // fails here.
    EXPECT_GE(y, 2024);
}

}  // namespace
}  // namespace tabulo
