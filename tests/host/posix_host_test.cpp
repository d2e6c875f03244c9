// The POSIX host: transfers, sharing modes and record locks, across handles
// of one process and across processes (fork).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "host/host.h"
#include "tempdir.h"

namespace tabulo {
namespace {

// Runs the host's file operations on real files in a temporary directory and checks what the file
// system or a second opener then sees. Most tests go through the handle table that H() returns,
// and the fixture gives each of its tests a fresh file to work on. Sharing rules come from one
// table of cases, run once inside a single process and once against a forked child. The child
// reports only through its exit status, which the parent then compares.
const host::Ops& H() { return host::ops(); }

// Runs fn in a child process and returns its exit status (fn's result).
int in_child(const std::function<int()>& fn) {
    // _exit ends the child without unwinding into the parent's test code or running exit handlers.
    // An EXPECT inside fn would be lost with the child, so fn has to return its finding as a small
    // number; 255 stands for a child that did not exit normally.
    pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// SetUp writes 256 bytes of 'x' before each test, the size the refused creat is later checked
// against.
class PosixHost : public test::TempDirTest {
protected:
    void SetUp() override {
        file = path("T.DBF");
        test::write_file(file, std::vector<uint8_t>(256, 'x'));
    }
    std::string file;
};

TEST_F(PosixHost, TransfersSeekAndEndOfFile) {
    int16_t h = H().creat(file.c_str(), 0x180);
    ASSERT_GE(h, 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << "creat truncates";
    // 0x180 is DOS's readable and writable: the umask decides who may.
    struct Mode {
        // The expected mode is the permission with the umask bits taken away: 0x180 gives 0666,
        // and 0666 without 022 is 0644. 0x100 gives 0444, from which 022 removes nothing.
        int16_t perm;
        mode_t umask_bits, want;
    } modes[] = {{0x180, 022, 0644}, {0x180, 077, 0600}, {0x180, 0, 0666}, {0x100, 022, 0444}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.umask_bits);
        // Each row needs a name of its own, because a umask acts only when a file is created. The
        // numbers are written in decimal, so 022 with 0x180 becomes NEW18384.DBF.
        std::string fresh = path("NEW" + std::to_string(m.umask_bits) + std::to_string(m.perm) + ".DBF");
        // The umask belongs to the whole process, so it is put back before any assertion can leave
        // the test.
        mode_t was = umask(m.umask_bits);
        int16_t n = H().creat(fresh.c_str(), m.perm);
        umask(was);
        ASSERT_GE(n, 0);
        ASSERT_EQ(stat(fresh.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, m.want);
        H().close(n);
    }
    // Ten digits, the 0x1a byte, CR and LF make 13 bytes; the closing zero is not written.
    const char data[] = "0123456789\x1a\r\n";
    EXPECT_EQ(H().write(h, data, 13), 13);
    EXPECT_EQ(H().eof(h), 1);
    EXPECT_EQ(H().seek(h, 4), 4);
    EXPECT_EQ(H().eof(h), 0);
    char buf[32] = {};
    // From position 4 of 13 bytes, 9 are left, although 32 are asked for.
    EXPECT_EQ(H().read(h, buf, 32), 9) << "a read that meets the end gives what was there";
    EXPECT_EQ(std::memcmp(buf, "456789\x1a\r\n", 9), 0) << "raw bytes";
    EXPECT_EQ(H().read(h, buf, 4), 0);
    // Seeking past the end is allowed, and the one byte written at 100 makes the file 101 bytes
    // long, as the last check shows.
    EXPECT_EQ(H().seek(h, 100), 100);
    EXPECT_EQ(H().write(h, "Z", 1), 1);
    EXPECT_EQ(H().seek(h, -1), -1);
    EXPECT_EQ(H().close(h), 0);
    EXPECT_EQ(H().read(h, buf, 1), -1) << "a closed handle";
    EXPECT_EQ(test::read_file(file).size(), 101u);
}

TEST_F(PosixHost, DesignNamesReachTheFileSystem) {
    std::string dos = "C:" + tmp.dir() + "\\T.DBF";
    int16_t h = H().open(dos.c_str(), 0x01);
    ASSERT_GE(h, 0);
    H().close(h);
    EXPECT_EQ(H().open((tmp.dir() + "/MISSING.DBF").c_str(), 0x04), -1);
    EXPECT_EQ(H().dir_exists(tmp.dir().c_str()), 1);
    EXPECT_EQ(H().dir_exists(("C:" + tmp.dir()).c_str()), 1);
    EXPECT_EQ(H().dir_exists(file.c_str()), 0) << "a file is not a directory";
}

// A FIFO or a directory planted under a table's name is no file to open:
// the open fails at once, never waiting for a writer (the test holds the
// FIFO's other end, so that an open that took it would wait in its reads).
TEST_F(PosixHost, OnlyRegularFilesAreOpened) {
    std::string fifo = path("F.DBF");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // O_RDWR makes this descriptor both ends of the FIFO, so the open succeeds with no other
    // reader there; a write-only, non-blocking open would fail.
    int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::mkdir(path("D.DBF").c_str(), 0700), 0);
    for (const std::string& name : {fifo, path("D.DBF")}) {
        for (int16_t mode : {int16_t{0x00}, int16_t{0x02}, int16_t{0x22}}) {
            SCOPED_TRACE(name + " mode " + std::to_string(mode));
            int16_t h = H().open(name.c_str(), mode);
            EXPECT_LT(h, 0);
            if (h >= 0) H().close(h);
        }
    }
    ::close(writer);
}

TEST_F(PosixHost, AccessBitsAndInheritance) {
    int16_t ro = H().open(file.c_str(), 0x01);
    EXPECT_EQ(H().write(ro, "a", 1), -1) << "read only";
    int16_t wo = H().open(file.c_str(), 0x02);
    char c;
    EXPECT_EQ(H().read(wo, &c, 1), -1) << "write only";
    EXPECT_EQ(H().write(wo, "a", 1), 1);
    int16_t ni = H().open(file.c_str(), 0x84);
    // The handle is passed straight to fcntl, so this test relies on handles being system
    // descriptors. Bit 0x80 in the mode asks for close-on-exec, and ro, opened without it, stays
    // inheritable.
    EXPECT_TRUE(fcntl(ni, F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(fcntl(ro, F_GETFD) & FD_CLOEXEC);
    for (int16_t h : {ro, wo, ni}) H().close(h);
}

// In the modes the low digit is the access (1 read, 2 write, 4 both) and the high digit is what
// others are denied. The check runs both ways: 0x24 then 0x02 fails because the first open denies
// writing, and 0x04 then 0x21 fails because the first can already write what the second wants to
// deny.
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
};

TEST_F(PosixHost, SharingModesInThisProcess) {
    for (const auto& c : kShareCases) {
        int16_t a = H().open(file.c_str(), c.first);
        ASSERT_GE(a, 0);
        int16_t b = H().open(file.c_str(), c.second);
        EXPECT_EQ(b >= 0, c.second_opens) << std::hex << c.first << " then " << c.second;
        // Both handles are closed in each round, or their marks would decide the next row.
        if (b >= 0) H().close(b);
        H().close(a);
    }
}

TEST_F(PosixHost, SharingModesAcrossProcesses) {
    for (const auto& c : kShareCases) {
        int16_t a = H().open(file.c_str(), c.first);
        ASSERT_GE(a, 0);
        // The child inherits a's descriptor through fork, yet its own open must still be judged
        // against the parent's marks. It never closes b; its exit does that.
        int opened = in_child([&] {
            int16_t b = H().open(file.c_str(), c.second);
            return b >= 0 ? 1 : 0;
        });
        EXPECT_EQ(opened, c.second_opens ? 1 : 0) << std::hex << c.first << " then " << c.second;
        H().close(a);
    }
    // Closing releases the marks.
    int16_t a = H().open(file.c_str(), 0x14);
    // 0x14 denies everything, so the child's open below can succeed only if this close dropped the
    // marks.
    H().close(a);
    EXPECT_EQ(in_child([&] { return H().open(file.c_str(), 0x04) >= 0 ? 1 : 0; }), 1);
}

TEST_F(PosixHost, CreatRefusedWhileAnotherOpenDeniesWriting) {
    int16_t a = H().open(file.c_str(), 0x24);
    EXPECT_EQ(H().creat(file.c_str(), 0x180), -1);
    // The full size shows that the refusal comes before the truncation; truncating while opening
    // would already have emptied the file.
    EXPECT_EQ(test::read_file(file).size(), 256u) << "not truncated";
    H().close(a);
}

TEST_F(PosixHost, RecordLocksAcrossProcesses) {
    int16_t h = H().open(file.c_str(), 0x44);
    ASSERT_EQ(H().lock(h, 97, 16), 0);
    // Each probe locks in a child that then exits, which drops whatever it was granted, so one
    // probe cannot block the next.
    auto other_locks = [&](int64_t off, int64_t len) {
        return in_child([&] {
            int16_t o = H().open(file.c_str(), 0x44);
            return H().lock(o, off, len) == 0 ? 1 : 0;
        });
    };
    // Offset 97 with length 16 covers bytes 97 to 112. The probes at 112 and at 90 to 97 each
    // touch one end and fail; 113 onwards and 81 to 96 only adjoin the range and succeed.
    EXPECT_EQ(other_locks(97, 16), 0);
    EXPECT_EQ(other_locks(112, 1), 0);
    EXPECT_EQ(other_locks(90, 8), 0);
    EXPECT_EQ(other_locks(113, 10), 1);
    EXPECT_EQ(other_locks(81, 16), 1);
    ASSERT_EQ(H().unlock(h, 97, 16), 0);
    EXPECT_EQ(other_locks(97, 16), 1);
    // Closing the handle releases its locks too.
    ASSERT_EQ(H().lock(h, 0, 50), 0);
    H().close(h);
    EXPECT_EQ(other_locks(0, 50), 1);
}

// Overlaps must be refused even between handles of one process and on the same handle, where the
// system's own fcntl locks would let a descriptor lock its range again.
TEST_F(PosixHost, RecordLocksWithinOneProcess) {
    int16_t a = H().open(file.c_str(), 0x44);
    int16_t b = H().open(file.c_str(), 0x41);  // read only handles lock too
    ASSERT_EQ(H().lock(a, 10, 10), 0);
    EXPECT_EQ(H().lock(a, 15, 2), -1) << "the same handle, overlapping";
    EXPECT_EQ(H().lock(b, 19, 1), -1) << "another handle, overlapping";
    EXPECT_EQ(H().lock(b, 20, 5), 0);
    EXPECT_EQ(H().lock(a, 22, 1), -1) << "held by the read-only handle";
    // An unlock must repeat the handle, offset and length of the lock; a part of a held range is
    // refused, and the range stays locked for the full unlock below.
    EXPECT_EQ(H().unlock(a, 10, 5), -1) << "not the form it was locked in";
    EXPECT_EQ(H().unlock(b, 10, 10), -1) << "locked through another handle";
    EXPECT_EQ(H().unlock(a, 40, 1), -1) << "never locked";
    EXPECT_EQ(H().unlock(a, 10, 10), 0);
    EXPECT_EQ(H().unlock(a, 10, 10), -1) << "already unlocked";
    EXPECT_EQ(H().lock(a, 10, 10), 0);
    H().close(a);
    H().close(b);
}

TEST(PosixHostClock, TodayIsACalendarDate) {
    int y = 0, m = 0, d = 0;
    H().today(&y, &m, &d);
    // Only plausible ranges are checked, as the date changes with each run; a machine clock set
    // before 2024 fails here.
    EXPECT_GE(y, 2024);
    EXPECT_TRUE(m >= 1 && m <= 12);
    EXPECT_TRUE(d >= 1 && d <= 31);
}

}  // namespace
}  // namespace tabulo
