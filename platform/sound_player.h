// Short sound cues played to their end through a PortAudio output stream.
#pragma once

#include <string>

namespace corvane {

// Plays the WAV file at `path` to its end on the calling thread; throws std::runtime_error on any failure.
void play_wav_blocking(const std::string& path);

}  // namespace corvane
