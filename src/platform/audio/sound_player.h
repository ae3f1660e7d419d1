// Short sound cues played to their end through a PortAudio output stream.
#pragma once

#include <string>

namespace corvane {

// Plays the WAV file at `path` to its end on the calling thread; throws std::runtime_error on any failure.
// Returns by a moment (100 ms) after the sound's length at the latest: what a sound server has not taken
// by then is dropped.
void play_wav_blocking(const std::string& path);

}  // namespace corvane
