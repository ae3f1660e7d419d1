// The settings reader on any file: it must not fail, and what it gives is a set of distinct, non-empty keys.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "core/env_file.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const EnvEntries entries = parse_env(text);
    std::set<std::string> keys;
    for (const auto& [key, value] : entries) {
        fuzz::require(!key.empty(), "an empty key was read");
        fuzz::require(keys.insert(key).second, "the key " + key + " was read twice");
    }
    return 0;
}
