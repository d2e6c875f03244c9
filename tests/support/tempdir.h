// A fresh temporary directory for each test, removed with everything in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace tabulo::test {

// Ties a directory's life to an object's: the constructor makes one under the system's temporary
// path, and the destructor deletes the tree. Failure to make it aborts the process, so a
// constructed object has a directory behind dir_. Copying is barred because two owners would
// remove the same tree.
class TempDir {
public:
#ifdef _WIN32
    // No mkdtemp here: try random names until one is new.
    TempDir() {
        std::random_device seed;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char name[32];
            std::snprintf(name, sizeof name, "tabulo-%08x", static_cast<unsigned>(seed()));
            std::filesystem::path p = std::filesystem::temp_directory_path() / name;
            std::error_code ec;
            // False means the name exists or creation failed; either way ec keeps it from throwing
            // and the next name is tried.
            if (std::filesystem::create_directory(p, ec)) {
                dir_ = p.string();
                return;
            }
        }
        std::abort();
    }
#else
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tabulo-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs a writable,
        // null-terminated copy.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) std::abort();
        dir_ = buf.data();
    }
#endif
    ~TempDir() {
        // With ec a failed removal is ignored instead of throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies a file over another, which may exist (MinGW's copy_file refuses to
// overwrite one even when told to).
inline void copy_over(const std::string& from, const std::string& to) { write_file(to, read_file(from)); }

// A test that works in a fresh directory.
class TempDirTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string path(const std::string& name) const { return tmp.path(name); }
};

}  // namespace tabulo::test
