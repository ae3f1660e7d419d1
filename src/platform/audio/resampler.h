// What a capture device delivers, at whatever rate and channel count it runs, turned into the recording's
// 16 kHz mono 16-bit samples (libsoxr).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct soxr;

namespace corvane {

class CaptureResampler {
  public:
    // Throws AudioError when libsoxr cannot convert from that rate.
    CaptureResampler(int input_rate, int input_channels);
    ~CaptureResampler();
    CaptureResampler(const CaptureResampler&) = delete;
    CaptureResampler& operator=(const CaptureResampler&) = delete;

    // Converts `frames` interleaved frames and appends the 16 kHz mono samples they give to `out`. The
    // filter holds back a few milliseconds of output, which come out with the frames that follow; 16 kHz
    // mono input is copied unchanged, and 16 kHz input of more channels is only mixed down.
    void convert(const std::int16_t* input, std::size_t frames, std::vector<std::int16_t>& out);

    // How many input frames give about `output_frames` samples.
    std::size_t input_frames_for(std::size_t output_frames) const;

  private:
    int rate_;
    int channels_;
    soxr* soxr_ = nullptr;  // none when the rate is already 16 kHz
    std::vector<std::int16_t> mono_;
};

}  // namespace corvane
