// Shared by the fuzz targets: failing a property, and a scratch directory for parsers that read files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <unistd.h>

namespace corvane::fuzz {

// A broken property is a crash to libFuzzer, which then keeps the input that showed it.
[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "property broken: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

inline void require(bool holds, const std::string& what) {
    if (!holds) fail(what);
}

// A private directory for this process, in memory when the system offers one (the rewrites flush every
// file to disk), removed at exit.
inline const std::string& scratch_dir() {
    static const std::string dir = [] {
        // libFuzzer ends a timed run with _exit, which skips the removal below: scripts/fuzz.sh names a
        // folder of its own here and removes it afterwards.
        const char* own = std::getenv("CORVANE_FUZZ_SCRATCH");
        const char* tmp = std::getenv("TMPDIR");
        std::string base = own != nullptr                  ? own
                           : access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                           : (tmp != nullptr ? tmp : "/tmp");
        std::string path = base + "/corvane-fuzz-XXXXXX";
        if (mkdtemp(path.data()) == nullptr) fail("cannot make a scratch directory under " + base);
        return path;
    }();
    static const struct Removal {
        ~Removal() {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    } removal;
    return dir;
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    require(static_cast<bool>(out), "cannot write " + path);
}

inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    require(static_cast<bool>(in), "cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace corvane::fuzz
