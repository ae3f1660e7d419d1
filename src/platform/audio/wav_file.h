// The recording file: RIFF WAVE, PCM 16-bit, written with libsndfile.
#pragma once

#include <string>
#include <vector>

namespace corvane {

// Writes the blocks joined in order as a mono 16-bit PCM WAV at `sample_rate`, replacing `path` only once the
// new file is complete (a failed write keeps the earlier recording). Throws std::runtime_error with the
// cause.
void write_wav(const std::string& path, const std::vector<std::string>& blocks, int sample_rate = 16000);

}  // namespace corvane
