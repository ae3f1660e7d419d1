// Shared libraries loaded when first needed rather than when the program starts: every library linked into
// the program is loaded, relocated and symbol-resolved before main(), while the window waits for it.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>

namespace corvane {

// Loads `soname` (never unloaded). Throws std::runtime_error naming `what` (for example "The network
// library") and the loader's reason.
void* open_runtime_library(const char* soname, const std::string& what);

// The entry point `name` of a library from open_runtime_library(); throws std::runtime_error when missing.
void* runtime_symbol(void* library, const char* soname, const char* name);

template <typename Function>
void resolve_symbol(void* library, const char* soname, const char* name, Function& function) {
    function = reinterpret_cast<Function>(runtime_symbol(library, soname, name));
}

// Runs `load` once for the program (thread-safe) and keeps the table of entry points it returns; when it
// threw, every call throws the same.
template <typename Table>
const Table& load_once(Table (*load)()) {
    static std::once_flag once;
    static Table table{};
    static std::string failure;
    std::call_once(once, [load] {
        try {
            table = load();
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
    });
    if (!failure.empty()) throw std::runtime_error(failure);
    return table;
}

}  // namespace corvane
