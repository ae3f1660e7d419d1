/*
 * Takes the RMS of a block's samples, converts it to decibels and maps that linearly onto 0 to 1.
 */
#include "core/input_level.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace corvane {
namespace {

// The quietest level the scale tells apart from silence.
constexpr double kFloorDb = -60.0;

}  // namespace

float block_level(const std::string& block) {
    const std::size_t samples = block.size() / 2;
    if (samples == 0) return 0.0f;
    double energy = 0.0;
    for (std::size_t i = 0; i < samples; ++i) {
        std::int16_t sample = 0;
        std::memcpy(&sample, block.data() + 2 * i, sizeof sample);
        energy += static_cast<double>(sample) * sample;
    }
    const double rms = std::sqrt(energy / static_cast<double>(samples)) / 32768.0;
    // The logarithm of zero is minus infinity, so digital silence returns early.
    if (rms <= 0.0) return 0.0f;
    const double db = 20.0 * std::log10(rms);
    // An RMS of 0.1 is -20 dB, giving (-20 + 60) / 60, about 0.67.
    return static_cast<float>(std::clamp((db - kFloorDb) / -kFloorDb, 0.0, 1.0));
}

}  // namespace corvane
