/*
 * Builds the table of libopusenc functions that the encoding code calls through. The first call of
 * opusenc_library() runs load(), which opens the library and looks up each entry by name; later
 * calls get the same table.
 */
#include "platform/audio/opusenc_library.h"

#include "platform/runtime_library.h"

namespace corvane {
namespace {

constexpr const char* kLibraryName = "libopusenc.so.0";

OpusencLibrary load() {
    void* library = open_runtime_library(kLibraryName, "The Ogg/Opus encoder library");
    OpusencLibrary opusenc{};
    // The compiler cannot check that a name fits its member, so each pair below must be matched by
    // hand.
    const auto resolve = [library](const char* name, auto& function) {
        resolve_symbol(library, kLibraryName, name, function);
    };
    resolve("ope_comments_create", opusenc.comments_create);
    resolve("ope_comments_destroy", opusenc.comments_destroy);
    resolve("ope_encoder_create_callbacks", opusenc.encoder_create_callbacks);
    resolve("ope_encoder_ctl", opusenc.encoder_ctl);
    resolve("ope_encoder_write", opusenc.encoder_write);
    resolve("ope_encoder_drain", opusenc.encoder_drain);
    resolve("ope_encoder_destroy", opusenc.encoder_destroy);
    resolve("ope_strerror", opusenc.strerror);
    return opusenc;
}

}  // namespace

const OpusencLibrary& opusenc_library() {
    return load_once(&load);
}

}  // namespace corvane
