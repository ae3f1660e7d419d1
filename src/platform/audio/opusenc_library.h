// libopusenc, loaded when the first take is encoded for upload (platform/runtime_library.h): a program
// set to upload WAV or FLAC never needs it, and none of it is linked before the window shows.
#pragma once

#include <opusenc.h>

namespace corvane {

struct OpusencLibrary {
    decltype(&::ope_comments_create) comments_create;
    decltype(&::ope_comments_destroy) comments_destroy;
    decltype(&::ope_encoder_create_callbacks) encoder_create_callbacks;
    // Variadic like the library's own: a request's argument must be passed as the type libopus reads.
    decltype(&::ope_encoder_ctl) encoder_ctl;
    decltype(&::ope_encoder_write) encoder_write;
    decltype(&::ope_encoder_drain) encoder_drain;
    decltype(&::ope_encoder_destroy) encoder_destroy;
    decltype(&::ope_strerror) strerror;
};

// Loads libopusenc once (thread-safe). Throws std::runtime_error naming the library and the loader's
// reason when it or one of its entry points is missing; every later call throws the same.
const OpusencLibrary& opusenc_library();

// For std::unique_ptr<OggOpusComments, OpusCommentsDeleter> and std::unique_ptr<OggOpusEnc, OpusEncDeleter>.
struct OpusCommentsDeleter {
    void operator()(OggOpusComments* comments) const { opusenc_library().comments_destroy(comments); }
};
struct OpusEncDeleter {
    void operator()(OggOpusEnc* encoder) const { opusenc_library().encoder_destroy(encoder); }
};

}  // namespace corvane
