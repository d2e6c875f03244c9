// The floor rows: the least the write-through design allows. W1 writes the
// same 40-byte records as the table libraries, one pwrite each, after a
// header of the same length; W2 reads them back, one pread each.
#include <fcntl.h>
#include <unistd.h>

#include "sides.h"

namespace bench {

namespace {

constexpr int kHeaderLength = 32 + 4 * 32 + 1;  // header, four descriptors, 0x0D

bool floor_write(const Ctx& c) {
    std::string name = c.a() + ".DBF";
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail("open %s", name.c_str());
    char header[kHeaderLength] = {};
    header[0] = 0x03;
    header[kHeaderLength - 1] = 0x0D;
    bool ok = ::pwrite(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    off_t off = kHeaderLength;
    for (int32_t i = 0; ok && i < c.n; ++i, off += kRecordLength)
        ok = ::pwrite(fd, c.data->recs[static_cast<size_t>(i)].image, kRecordLength, off) == kRecordLength;
    ok = ::close(fd) == 0 && ok;
    return ok ? true : fail("pwrite");
}

bool floor_read(const Ctx& c) {
    std::string name = c.a() + ".DBF";
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("open %s", name.c_str());
    char rec[kRecordLength];
    off_t off = kHeaderLength;
    int32_t live = 0;
    bool ok = true;
    for (int32_t i = 0; ok && i < c.n; ++i, off += kRecordLength) {
        ok = ::pread(fd, rec, kRecordLength, off) == kRecordLength;
        live += rec[0] == ' ';
    }
    ::close(fd);
    if (!ok) return fail("pread");
    return live == c.n ? true : fail("floor read %d live records of %d", live, c.n);
}

}  // namespace

const Side kFloor = {"floor", {floor_write, floor_read, nullptr, nullptr, nullptr, nullptr}};

}  // namespace bench
