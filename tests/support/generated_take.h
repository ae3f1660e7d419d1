// Takes made up sample by sample, for tests and benchmarks of the recording's level and segments.
//
//   Take take;                                  // 16 kHz mono
//   take.square(2.0, 3000).silence(0.5).square(1.0, 100);
//   write_file(path, take.wav());               // a WAV file with the recording file's 44-byte header
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace corvane::test {

struct Take {
    int sample_rate = 16000;
    std::vector<std::int16_t> samples;

    std::size_t frames(double seconds) const { return static_cast<std::size_t>(seconds * sample_rate + 0.5); }

    // A 200 Hz square wave whose peak is exactly `amplitude`: its level is known to the sample.
    Take& square(double seconds, int amplitude) {
        const std::size_t n = frames(seconds);
        const int half_period = sample_rate / 400;
        for (std::size_t i = 0; i < n; ++i) {
            const bool high = (samples.size() / static_cast<std::size_t>(half_period)) % 2 == 0;
            samples.push_back(static_cast<std::int16_t>(high ? amplitude : -amplitude));
        }
        return *this;
    }
    Take& silence(double seconds) {
        samples.insert(samples.end(), frames(seconds), 0);
        return *this;
    }
    // Little-endian 16-bit samples, as in a WAV file's data chunk.
    std::string pcm() const {
        std::string bytes;
        bytes.reserve(samples.size() * 2);
        for (const std::int16_t s : samples) {
            bytes += static_cast<char>(static_cast<std::uint16_t>(s) & 0xFF);
            bytes += static_cast<char>(static_cast<std::uint16_t>(s) >> 8);
        }
        return bytes;
    }
    std::string wav() const {
        const std::string data = pcm();
        std::string out;
        const auto put = [&out](std::uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                out += static_cast<char>((value >> (8 * i)) & 0xFF);
        };
        out += "RIFF";
        put(static_cast<std::uint32_t>(36 + data.size()), 4);
        out += "WAVEfmt ";
        put(16, 4);
        put(1, 2);
        put(1, 2);
        put(static_cast<std::uint32_t>(sample_rate), 4);
        put(static_cast<std::uint32_t>(sample_rate * 2), 4);
        put(2, 2);
        put(16, 2);
        out += "data";
        put(static_cast<std::uint32_t>(data.size()), 4);
        return out + data;
    }
};

// A take of `minutes` minutes at 16 kHz whose level names its minute: minute m is a square wave of amplitude
// 1000 + 100 m, so the peak of any stretch of it says where in the take it came from. Half a second of
// silence is centred on each mark in `quiet_at` (seconds).
inline Take minute_coded_take(int minutes, const std::vector<double>& quiet_at = {}) {
    Take take;
    for (int m = 0; m < minutes; ++m)
        take.square(60.0, 1000 + 100 * m);
    for (const double mark : quiet_at) {
        const std::size_t from = take.frames(mark - 0.25);
        std::fill(take.samples.begin() + static_cast<std::ptrdiff_t>(from),
                  take.samples.begin() + static_cast<std::ptrdiff_t>(from + take.frames(0.5)), 0);
    }
    return take;
}

// The minute of a minute-coded take that a stretch of its samples came from, by its peak.
inline int coded_minute(const std::int16_t* samples, std::size_t count) {
    int peak = 0;
    for (std::size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    return (peak - 1000 + 50) / 100;
}

}  // namespace corvane::test
