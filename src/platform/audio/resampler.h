// What a capture device delivers, at whatever rate and channel count it runs, turned into the recording's
// 16 kHz mono 16-bit samples; and the recording's samples turned into the 24 kHz a live session takes
// (libsoxr).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/audio/capture.h"

struct soxr;

namespace corvane {

class Resampler {
  public:
    // Throws AudioError when libsoxr cannot convert from that rate.
    Resampler(int input_rate, int input_channels, int output_rate = kSampleRate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Converts `frames` interleaved frames and appends the mono samples they give to `out`. The filter holds
    // back a few milliseconds of output, which come out with the frames that follow (or with flush); mono
    // input at the output rate is copied unchanged, and input of more channels at that rate only mixed down.
    void convert(const std::int16_t* input, std::size_t frames, std::vector<std::int16_t>& out);
    // At the end of the input: appends what the filter still holds back.
    void flush(std::vector<std::int16_t>& out);

    // How many input frames give about `output_frames` samples.
    std::size_t input_frames_for(std::size_t output_frames) const;

  private:
    int rate_;
    int output_rate_;
    int channels_;
    soxr* soxr_ = nullptr;  // none when the rate is already the output rate
    std::vector<std::int16_t> mono_;
};

}  // namespace corvane
