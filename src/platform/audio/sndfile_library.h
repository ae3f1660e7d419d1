// libsndfile, loaded when the first recording is written, the first cue is read or the first take is encoded
// as FLAC (platform/runtime_library.h): with its codec libraries (FLAC, Vorbis, Opus, MPEG) it is a tenth of
// the linking a start would otherwise wait for, and the window needs none of it.
#pragma once

#include <sndfile.h>

namespace corvane {

struct SndfileLibrary {
    decltype(&::sf_open) open;
    decltype(&::sf_open_fd) open_fd;
    decltype(&::sf_open_virtual) open_virtual;
    decltype(&::sf_close) close;
    decltype(&::sf_command) command;
    decltype(&::sf_strerror) strerror;
    decltype(&::sf_error_number) error_number;
    decltype(&::sf_write_short) write_short;
    decltype(&::sf_writef_short) writef_short;
    decltype(&::sf_readf_short) readf_short;
};

// Loads libsndfile once (thread-safe). Throws std::runtime_error naming the library and the loader's
// reason when it or one of its entry points is missing; every later call throws the same.
const SndfileLibrary& sndfile_library();

// Closes a file of the loaded library, for std::unique_ptr<SNDFILE, SndfileCloser>.
struct SndfileCloser {
    void operator()(SNDFILE* file) const { sndfile_library().close(file); }
};

}  // namespace corvane
