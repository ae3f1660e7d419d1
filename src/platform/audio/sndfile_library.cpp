/*
 * Gives the rest of the program libsndfile through a table of function pointers instead of a
 * link-time dependency. sndfile_library() hands out one shared table, which load() fills on first
 * use.
 */
#include "platform/audio/sndfile_library.h"

#include "platform/runtime_library.h"

namespace corvane {
namespace {

constexpr const char* kLibraryName = "libsndfile.so.1";

SndfileLibrary load() {
    void* library = open_runtime_library(kLibraryName, "The sound file library");
    SndfileLibrary sndfile{};
    // Takes the member by reference with its own pointer type, so one lambda serves every
    // signature; a new function needs a member in the header and a line here.
    const auto resolve = [library](const char* name, auto& function) {
        resolve_symbol(library, kLibraryName, name, function);
    };
    resolve("sf_open", sndfile.open);
    resolve("sf_open_fd", sndfile.open_fd);
    resolve("sf_open_virtual", sndfile.open_virtual);
    resolve("sf_close", sndfile.close);
    resolve("sf_command", sndfile.command);
    resolve("sf_strerror", sndfile.strerror);
    resolve("sf_error_number", sndfile.error_number);
    resolve("sf_write_short", sndfile.write_short);
    resolve("sf_writef_short", sndfile.writef_short);
    resolve("sf_readf_short", sndfile.readf_short);
    return sndfile;
}

}  // namespace

const SndfileLibrary& sndfile_library() {
    return load_once(&load);
}

}  // namespace corvane
