// A real full disk for tests: a tmpfs of a few hundred KiB mounted at a
// fresh directory (root only; mounted() tells whether it could be), and
// unmounted at the end.
#pragma once

#include <sys/mount.h>

#include <string>

#include "tempdir.h"

namespace tabulo::test {

class SmallDisk {
public:
    explicit SmallDisk(int kib) {
        std::string opts = "size=" + std::to_string(kib) + "k,mode=0700";
        mounted_ = ::mount("tabulo-full", dir_.dir().c_str(), "tmpfs", 0, opts.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.dir().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    std::string dir() const { return dir_.dir(); }
    std::string path(const std::string& name) const { return dir_.path(name); }

private:
    TempDir dir_;
    bool mounted_ = false;
};

}  // namespace tabulo::test
