// How loud the microphone is, for the level bar.
#pragma once

#include <string>

namespace corvane {

// How loud one captured block of 16-bit mono samples is, from 0 (-60 dBFS or quieter) to 1 (full scale),
// by its RMS level: a scale on which speech fills the bar's middle and room noise stays near its start.
float block_level(const std::string& block);

}  // namespace corvane
