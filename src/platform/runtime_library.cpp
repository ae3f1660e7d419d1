/*
 * Wraps dlopen and dlsym so that a missing library or entry point surfaces as a std::runtime_error
 * rather than a null pointer.
 */
#include "platform/runtime_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace corvane {

void* open_runtime_library(const char* soname, const std::string& what) {
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror() clears its message once read, so it is called a single time and its result,
        // which may be null, is kept.
        const char* reason = dlerror();
        throw std::runtime_error(what + " " + soname +
                                 " could not be loaded: " + (reason != nullptr ? reason : "unknown reason"));
    }
    return library;
}

void* runtime_symbol(void* library, const char* soname, const char* name) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr)
        throw std::runtime_error(std::string(soname) + " has no " + name + "; it is too old");
    return symbol;
}

}  // namespace corvane
