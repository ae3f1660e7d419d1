// Reads back the RIFF WAVE files the program writes, field by field, for tests that check them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test::audio {

struct WavContents {
    std::uint16_t format = 0;  // 1: PCM
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t byte_rate = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits_per_sample = 0;
    std::uint32_t riff_size = 0;  // as declared in the RIFF header
    std::size_t file_size = 0;
    std::string data;  // the "data" chunk, exactly as declared
};

// Parses the bytes of a WAV file; throws std::runtime_error naming what is wrong.
WavContents parse_wav(const std::string& bytes);

// 16-bit little-endian samples of a data chunk.
std::vector<std::int16_t> samples_of(const std::string& data);

// Root mean square of 16-bit samples (0 for none).
double rms(const std::vector<std::int16_t>& samples);

}  // namespace corvane::test::audio
