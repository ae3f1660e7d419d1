/*
 * Moves whole files between disk and strings in binary mode, so the bytes pass through unchanged.
 */
#include "support/scratch_dir.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvane::test {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    const std::filesystem::path p(path);
    // A bare file name has no parent folder to create.
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace corvane::test
