#include "platform/audio/resampler.h"

#include <soxr.h>

#include <string>

#include "platform/audio/capture.h"

namespace corvane {

Resampler::Resampler(int input_rate, int input_channels, int output_rate)
    : rate_(input_rate), output_rate_(output_rate), channels_(input_channels) {
    if (input_rate <= 0 || input_channels <= 0 || output_rate <= 0) {
        throw AudioError("Cannot record at " + std::to_string(input_rate) + " Hz with " +
                         std::to_string(input_channels) + " channels.");
    }
    if (input_rate == output_rate) return;
    // Channels are mixed down before the filter, so it runs on one channel whatever the device gives.
    // Without dither, digital silence stays exactly zero, which is what tells an empty take.
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    // Minimum phase and small transforms: the filter then gives its output within milliseconds and in
    // small steps, where its defaults hold back some 30 ms and give it in bursts of that size, which would
    // delay a recording's first block and make every block's arrival jitter. Speech loses nothing by the
    // phase, and the cost stays well under one percent of a core.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ | SOXR_MINIMUM_PHASE, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_min_dft_size = 8;
    runtime.log2_large_dft_size = 8;
    soxr_error_t error = nullptr;
    soxr_ = soxr_create(input_rate, output_rate, 1, &error, &io, &quality, &runtime);
    if (error != nullptr || soxr_ == nullptr) {
        if (soxr_ != nullptr) soxr_delete(soxr_);
        throw AudioError("Cannot convert audio from " + std::to_string(input_rate) +
                         " Hz: " + (error != nullptr ? error : "no resampler"));
    }
}

Resampler::~Resampler() {
    if (soxr_ != nullptr) soxr_delete(soxr_);
}

std::size_t Resampler::input_frames_for(std::size_t output_frames) const {
    const auto rate = static_cast<std::size_t>(rate_);
    const auto target = static_cast<std::size_t>(output_rate_);
    return (output_frames * rate + target - 1) / target;
}

void Resampler::convert(const std::int16_t* input, std::size_t frames, std::vector<std::int16_t>& out) {
    const std::int16_t* mono = input;
    if (channels_ > 1) {
        // The mean of the channels: a voice on one side only comes out 6 dB quieter, but nothing clips.
        mono_.resize(frames);
        for (std::size_t frame = 0; frame < frames; ++frame) {
            const std::int16_t* samples = input + frame * static_cast<std::size_t>(channels_);
            int sum = 0;
            for (int channel = 0; channel < channels_; ++channel)
                sum += samples[channel];
            mono_[frame] = static_cast<std::int16_t>(sum / channels_);
        }
        mono = mono_.data();
    }
    if (soxr_ == nullptr) {
        out.insert(out.end(), mono, mono + frames);
        return;
    }
    // Room for what these frames give, plus what the filter held back from the last ones; a filter that
    // still has output for a full buffer is asked again until it has taken every frame.
    std::size_t done = 0;
    do {
        const std::size_t room =
            (frames - done) * static_cast<std::size_t>(output_rate_) / static_cast<std::size_t>(rate_) + 64;
        const std::size_t start = out.size();
        out.resize(start + room);
        std::size_t used = 0;
        std::size_t made = 0;
        const soxr_error_t error =
            soxr_process(soxr_, mono + done, frames - done, &used, out.data() + start, room, &made);
        out.resize(start + made);
        if (error != nullptr) throw AudioError(std::string("Cannot convert audio: ") + error);
        if (used == 0 && made == 0) break;  // nothing more it can take now
        done += used;
    } while (done < frames);
}

void Resampler::flush(std::vector<std::int16_t>& out) {
    if (soxr_ == nullptr) return;
    // With no more input, the filter gives what it holds back, in as many rounds as it needs.
    for (;;) {
        const std::size_t start = out.size();
        const std::size_t room = 4096;
        out.resize(start + room);
        std::size_t made = 0;
        const soxr_error_t error = soxr_process(soxr_, nullptr, 0, nullptr, out.data() + start, room, &made);
        out.resize(start + made);
        if (error != nullptr) throw AudioError(std::string("Cannot convert audio: ") + error);
        if (made < room) return;
    }
}

}  // namespace corvane
