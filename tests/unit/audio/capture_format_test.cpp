// A device that does not record 16 kHz mono itself: the format it is opened at, and the conversion of what
// it gives into the recording's 16 kHz mono samples.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/audio/capture.h"
#include "platform/audio/resampler.h"

namespace corvane {
namespace {

// --- the format a device is opened at ----------------------------------------------------------------------

struct FormatCase {
    const char* what;
    double default_rate;
    int max_channels;
    std::set<std::pair<int, int>> takes;  // (rate, channels) the device accepts; empty: everything
    std::optional<DeviceFormat> expected;
};

class ChooseDeviceFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ChooseDeviceFormat, FirstFormatTheDeviceTakes) {
    const FormatCase& c = GetParam();
    const auto takes = [&c](const DeviceFormat& f) {
        return c.takes.empty() || c.takes.count({f.rate, f.channels}) > 0;
    };
    const std::optional<DeviceFormat> chosen = choose_device_format(c.default_rate, c.max_channels, takes);
    ASSERT_EQ(chosen.has_value(), c.expected.has_value());
    if (chosen) {
        EXPECT_EQ(chosen->rate, c.expected->rate);
        EXPECT_EQ(chosen->channels, c.expected->channels);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ChooseDeviceFormat,
    ::testing::Values(
        FormatCase{"a device that records 16 kHz mono is opened so", 44100, 2, {}, DeviceFormat{16000, 1}},
        FormatCase{"a hardware device of 48 kHz stereo only", 48000, 2, {{48000, 2}}, DeviceFormat{48000, 2}},
        FormatCase{"44.1 kHz mono only", 44100, 1, {{44100, 1}}, DeviceFormat{44100, 1}},
        FormatCase{"16 kHz, but two channels", 48000, 2, {{16000, 2}, {48000, 2}}, DeviceFormat{16000, 2}},
        FormatCase{
            "its own rate before the usual ones", 96000, 2, {{48000, 2}, {96000, 2}}, DeviceFormat{96000, 2}},
        FormatCase{"mono before stereo at the same rate",
                   48000,
                   2,
                   {{48000, 1}, {48000, 2}},
                   DeviceFormat{48000, 1}},
        FormatCase{"an array that records all four channels or none",
                   48000,
                   4,
                   {{48000, 4}},
                   DeviceFormat{48000, 4}},
        FormatCase{
            "a usual rate the device does not name as its own", 0, 2, {{44100, 2}}, DeviceFormat{44100, 2}},
        FormatCase{"nothing it takes", 48000, 2, {{11025, 2}}, std::nullopt}),
    [](const auto& case_info) {
        std::string name = case_info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// --- the conversion ----------------------------------------------------------------------------------------

constexpr double kTone = 440.0;
constexpr double kAmplitude = 10000.0;

// `seconds` of a sine tone at `rate`, the same on every channel, interleaved.
std::vector<std::int16_t> tone(int rate, int channels, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<std::int16_t> samples;
    samples.reserve(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        const auto value = static_cast<std::int16_t>(
            std::lround(kAmplitude * std::sin(2 * M_PI * kTone * static_cast<double>(i) / rate)));
        for (int c = 0; c < channels; ++c)
            samples.push_back(value);
    }
    return samples;
}

// Feeds the frames in reads of changing sizes, as the capture stream does.
std::vector<std::int16_t> convert_in_reads(Resampler& resampler, const std::vector<std::int16_t>& input,
                                           int channels) {
    const std::size_t frames = input.size() / static_cast<std::size_t>(channels);
    const std::size_t reads[] = {3072, 2823, 384, 1, 1024, 4410};
    std::vector<std::int16_t> out;
    std::size_t done = 0;
    for (std::size_t i = 0; done < frames; ++i) {
        const std::size_t n = std::min(reads[i % std::size(reads)], frames - done);
        resampler.convert(input.data() + done * static_cast<std::size_t>(channels), n, out);
        done += n;
    }
    return out;
}

double rms(const std::int16_t* samples, std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

// Upward zero crossings per second: the tone's frequency, if the rate is right.
double frequency(const std::int16_t* samples, std::size_t count) {
    int crossings = 0;
    for (std::size_t i = 1; i < count; ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
    return crossings * 16000.0 / static_cast<double>(count);
}

struct ConversionCase {
    const char* what;
    int rate;
    int channels;
};

class ConvertCapture : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConvertCapture, GivesTheSameToneAt16kMono) {
    const ConversionCase& c = GetParam();
    constexpr double kSeconds = 2.0;
    Resampler resampler(c.rate, c.channels);
    const std::vector<std::int16_t> out =
        convert_in_reads(resampler, tone(c.rate, c.channels, kSeconds), c.channels);

    // Two seconds give two seconds, less the few milliseconds the filter still holds.
    EXPECT_LE(out.size(), static_cast<std::size_t>(kSeconds * 16000));
    EXPECT_GE(out.size(), static_cast<std::size_t>((kSeconds - 0.04) * 16000));
    // In the middle, away from the filter's start: the same pitch and the same level.
    const std::int16_t* middle = out.data() + 4000;
    const std::size_t count = 16000;
    EXPECT_NEAR(frequency(middle, count), kTone, 2.0);
    EXPECT_NEAR(rms(middle, count), kAmplitude / std::sqrt(2.0), kAmplitude * 0.02);
}

INSTANTIATE_TEST_SUITE_P(Tables, ConvertCapture,
                         ::testing::Values(ConversionCase{"48 kHz stereo", 48000, 2},
                                           ConversionCase{"44.1 kHz mono", 44100, 1},
                                           ConversionCase{"16 kHz stereo", 16000, 2},
                                           ConversionCase{"96 kHz with four channels", 96000, 4}),
                         [](const auto& case_info) {
                             return std::to_string(case_info.param.rate) + "Hz_" +
                                    std::to_string(case_info.param.channels) + "ch";
                         });

TEST(ConvertCapture, SixteenKilohertzMonoPassesThroughUnchanged) {
    std::vector<std::int16_t> input = tone(16000, 1, 0.5);
    input[100] = 32767;  // a full-scale sample comes out as it went in, too
    input[101] = -32768;
    Resampler resampler(16000, 1);
    EXPECT_EQ(convert_in_reads(resampler, input, 1), input);
}

TEST(ConvertCapture, StereoIsTheMeanOfBothSides) {
    // One side full scale, the other silent: half the level, and nothing clips.
    std::vector<std::int16_t> input;
    for (int i = 0; i < 1024; ++i) {
        input.push_back(i % 2 == 0 ? 32767 : -32768);
        input.push_back(0);
    }
    Resampler resampler(16000, 2);
    std::vector<std::int16_t> out;
    resampler.convert(input.data(), 1024, out);
    ASSERT_EQ(out.size(), 1024u);
    EXPECT_EQ(out[0], 16383);
    EXPECT_EQ(out[1], -16384);
}

TEST(ConvertCapture, SilenceStaysDigitalSilence) {
    // An empty take is told by its level, so the conversion must add no noise of its own.
    const std::vector<std::int16_t> input(48000 * 2, 0);
    Resampler resampler(48000, 2);
    std::vector<std::int16_t> out;
    resampler.convert(input.data(), 48000, out);
    ASSERT_FALSE(out.empty());
    for (const std::int16_t s : out)
        ASSERT_EQ(s, 0);
}

TEST(ConvertCapture, RecordingGoesToALiveSessionAt24kWithNothingHeldBack) {
    constexpr double kSeconds = 2.0;
    Resampler resampler(16000, 1, 24000);
    std::vector<std::int16_t> out = convert_in_reads(resampler, tone(16000, 1, kSeconds), 1);
    resampler.flush(out);

    // Every input sample is accounted for once the filter is flushed: the session hears the whole take.
    EXPECT_NEAR(static_cast<double>(out.size()), kSeconds * 24000, 2.0);
    const std::int16_t* middle = out.data() + 6000;
    const std::size_t count = 24000;
    EXPECT_NEAR(frequency(middle, count) * 24000.0 / 16000.0, kTone, 2.0);  // counted as if at 16 kHz
    EXPECT_NEAR(rms(middle, count), kAmplitude / std::sqrt(2.0), kAmplitude * 0.02);
}

TEST(ConvertCapture, ImpossibleFormatsAreRefused) {
    EXPECT_THROW(Resampler(0, 2), AudioError);
    EXPECT_THROW(Resampler(48000, 0), AudioError);
}

}  // namespace
}  // namespace corvane
