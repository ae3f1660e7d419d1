// Microphones that do not record 16 kHz mono themselves, and the sound server's sources: what is played into
// the virtual microphone comes out of the recording file at 16 kHz mono, as long and as loud as it went in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>

#include "platform/audio/capture.h"
#include "platform/audio/wav_file.h"
#include "support/sound_server.h"
#include "support/wav_reader.h"

namespace corvane {
namespace {

using namespace test::audio;

// From the first to the last 10 ms stretch louder than `threshold` (RMS), in seconds.
struct Span {
    double start = 0.0;
    double end = 0.0;
    double length() const { return end - start; }
};

// Steps through whole windows without overlap; a shorter tail is ignored. Quiet gaps between loud
// windows count as part of the span, and the result is empty if no window reaches the threshold.
// The rate must be at least 100, or the window would be zero samples and the loop would not
// advance.
std::optional<Span> loud_span(const std::vector<std::int16_t>& samples, unsigned rate, double threshold) {
    // 160 samples at 16000 Hz; at 22050 Hz the division rounds down to 220.
    const std::size_t window = rate / 100;
    std::optional<Span> span;
    for (std::size_t at = 0; at + window <= samples.size(); at += window) {
        const std::vector<std::int16_t> part(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                             samples.begin() + static_cast<std::ptrdiff_t>(at + window));
        if (rms(part) < threshold) continue;
        const double start = static_cast<double>(at) / rate;
        const double end = static_cast<double>(at + window) / rate;
        // The first loud window sets both ends, later ones move only the end: loud windows at 0.50
        // s and 1.20 s give a span from 0.50 to 1.21.
        if (!span) span = Span{start, end};
        span->end = end;
    }
    return span;
}

// What a command prints (the sound server's own view of the streams).
std::string output_of(const std::string& command) {
    std::string out;
    // A command that cannot be started gives an empty string, which the callers read as a list
    // without lines.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// The sample specifications of the streams recording from the source named `name`, as the server lists
// them ("s16le 2ch 48000Hz").
std::vector<std::string> recording_formats(const std::string& name) {
    // The list of recording streams refers to its source by index, so the name is first turned
    // into the index the server gave it.
    std::string id;
    std::istringstream sources(output_of("pactl list short sources"));
    for (std::string line; std::getline(sources, line);) {
        std::istringstream fields(line);
        std::string index, source;
        fields >> index >> source;
        if (source == name) id = index;
    }
    std::vector<std::string> formats;
    std::istringstream outputs(output_of("pactl list short source-outputs"));
    for (std::string line; std::getline(outputs, line);) {
        std::istringstream fields(line);
        std::string index, source, client, driver;
        fields >> index >> source >> client >> driver;
        std::string sample_format;
        // The sample specification contains blanks itself, so it is taken as the rest of the line,
        // after the tab before it is skipped.
        std::getline(fields >> std::ws, sample_format);
        if (source == id) formats.push_back(sample_format);
    }
    return formats;
}

// Returns the first match, or null if there is none. The pointer leads into the caller's vector,
// so it holds only while that vector lives unchanged.
const SoundServerSource* find_source(const std::vector<SoundServerSource>& sources,
                                     const std::string& description) {
    const auto found = std::find_if(sources.begin(), sources.end(),
                                    [&](const SoundServerSource& s) { return s.description == description; });
    return found != sources.end() ? &*found : nullptr;
}

TEST(SoundServerSources, TheServersMicrophonesAreListedByDescriptionWithoutMonitors) {
    CORVANE_REQUIRE_SOUND_SERVER();
    AudioSystem audio;
    const std::vector<SoundServerSource> sources = audio.sources();
    const SoundServerSource* microphone = find_source(sources, "Virtual Microphone");
    ASSERT_NE(microphone, nullptr) << "scripts/test-env.sh gives the test desktop this source";
    EXPECT_EQ(microphone->name, "microphone");
    EXPECT_EQ(microphone->rate, 48000);
    EXPECT_EQ(microphone->channels, 2);
    for (const SoundServerSource& source : sources) {
        EXPECT_NE(source.name, "speaker.monitor") << "a monitor hears what is played, not the microphone";
        EXPECT_FALSE(source.description.empty()) << source.name;
    }
}

TEST(SoundServerSources, NoneWithoutAServer) {
    ScratchDir dir;
    // The socket path lies in this test's scratch directory, where nothing listens. It is set
    // before the AudioSystem is built, and put back only after that is destroyed, as locals go in
    // reverse order.
    ScopedEnv server("PULSE_SERVER", "unix:" + dir.file("no-such-server"));
    AudioSystem audio;
    EXPECT_TRUE(audio.sources().empty());
}

TEST(SoundServerSources, ASourceThatIsGoneFailsToOpenWithAMessage) {
    CORVANE_REQUIRE_SOUND_SERVER();
    AudioSystem audio;
    try {
        audio.open_source({"usb-microphone-unplugged", "USB microphone", 48000, 2});
        FAIL() << "a source that is not there opened";
    } catch (const AudioError& e) {
        EXPECT_STRNE(e.what(), "");
    }
}

// The rate and channels are what the server must report for the source, and they also form the
// test's name, so no two cases may share the same pair.
struct MicrophoneCase {
    const char* what;
    // Options of a sound server of the test's own that gives the source; none: the test desktop's own.
    std::vector<std::string> private_server;
    const char* description;
    int rate;
    int channels;
};

class AnyMicrophone : public ::testing::TestWithParam<MicrophoneCase> {};

TEST_P(AnyMicrophone, SpeechComesOutAt16kMonoAsLongAndAsLoudAsItWentIn) {
    const MicrophoneCase& c = GetParam();
    // Declared ahead of the audio objects so that it is destroyed after them: the stream goes
    // first, then the audio system, then the address, and the server last.
    std::optional<PrivateSoundServer> server;
    std::optional<ScopedEnv> server_address;
    if (c.private_server.empty()) {
        CORVANE_REQUIRE_SOUND_SERVER();
    } else {
        try {
            server.emplace(c.private_server);
        } catch (const std::exception& e) {
            // With CORVANE_TEST_SINK set, a server that does not start is a failure; elsewhere the
            // case is skipped.
            if (std::getenv("CORVANE_TEST_SINK") != nullptr) FAIL() << e.what();
            GTEST_SKIP() << "Cannot start a PulseAudio server of our own: " << e.what();
        }
        // Has to come before the AudioSystem and before pactl is run, since pactl inherits the
        // address from this process.
        server_address.emplace("PULSE_SERVER", server->address());
    }
    ScratchDir dir;
    const std::string speech = dir.file("speech.wav");
    make_speech_wav(speech, "Every microphone records this sentence. One two three four.");
    const WavContents speech_wav = parse_wav(read_file(speech));
    // Bytes over bytes per second: 88200 bytes at 44100 a second are 2 seconds.
    const double speech_seconds = static_cast<double>(speech_wav.data.size()) / speech_wav.byte_rate;

    AudioSystem audio;
    const std::vector<SoundServerSource> sources = audio.sources();
    const SoundServerSource* source = find_source(sources, c.description);
    ASSERT_NE(source, nullptr) << c.description;
    ASSERT_EQ(source->rate, c.rate);
    ASSERT_EQ(source->channels, c.channels);
    std::unique_ptr<InputStream> stream = audio.open_source(*source);
    std::vector<std::string> blocks;
    // Blocks that have arrived show that the stream is running by the time the server is asked
    // about it. They stay in the recording as a quiet lead-in, which loud_span passes over.
    for (int i = 0; i < 2; ++i)  // before anything plays
        blocks.push_back(stream->read_block());
    // The server hands the source over as it is, and the conversion is ours.
    const std::string own_format =
        "s16le " + std::to_string(c.channels) + "ch " + std::to_string(c.rate) + "Hz";
    // Comparing with a list of one also demands that exactly one stream records from this source.
    EXPECT_EQ(recording_formats(source->name), std::vector<std::string>{own_format});

    Child player({"paplay", "-d", "speaker", speech});
    // The extra 2 seconds leave room for the player's start and the delay through the server. With
    // 1024 frames a block, 3 seconds of speech need 5 * 16000 / 1024 = 78.1, so 79 blocks.
    const int wanted = static_cast<int>(std::ceil((speech_seconds + 2.0) * kSampleRate / kFramesPerBuffer));
    // Reading goes on while the player runs; waiting for the player first would leave the captured
    // sound unread and could overflow the stream.
    for (int i = 0; i < wanted; ++i)
        blocks.push_back(stream->read_block());
    EXPECT_EQ(player.wait(), 0) << "paplay failed";
    stream->stop();
    stream->close();
    // Dropped input would shorten the speech and be mistaken for a wrong rate further down.
    EXPECT_EQ(stream->overflow_count(), 0);

    const std::string path = dir.file("temp_recording.wav");
    write_wav(path, blocks);
    const WavContents wav = parse_wav(read_file(path));
    EXPECT_EQ(wav.format, 1);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sample_rate, 16000u);
    EXPECT_EQ(wav.bits_per_sample, 16);
    ASSERT_EQ(wav.data.size(), blocks.size() * kBlockBytes);

    // The speech lasts as long in the recording as in the file played: a wrong rate would stretch or
    // squeeze it by the ratio of the rates.
    constexpr double kThreshold = 300.0;
    const std::vector<std::int16_t> recorded = samples_of(wav.data);
    const std::optional<Span> heard = loud_span(recorded, 16000, kThreshold);
    // Measured at the file's own rate with the same threshold, so silence at either end of the
    // file does not count towards its length.
    const std::optional<Span> played =
        loud_span(samples_of(speech_wav.data), speech_wav.sample_rate, kThreshold);
    ASSERT_TRUE(played.has_value());
    ASSERT_TRUE(heard.has_value()) << "no speech in the recording";
    std::cout << c.what << ": speech of " << played->length() << " s recorded as " << heard->length() << " s"
              << std::endl;
    // Samples at 44100 Hz written unconverted as 16000 Hz would turn 3 seconds into 8.3, far
    // outside this tolerance of ten windows.
    EXPECT_NEAR(heard->length(), played->length(), 0.1);
    const auto from = static_cast<std::ptrdiff_t>(heard->start * 16000);
    const auto to = static_cast<std::ptrdiff_t>(heard->end * 16000);
    // Only the heard span is measured, as the silence recorded around it would pull the level
    // down.
    const double level = rms({recorded.begin() + from, recorded.begin() + to});
    const double played_level = rms(samples_of(speech_wav.data));
    std::cout << "  level " << level << " (played file " << played_level << ")" << std::endl;
    EXPECT_GT(level, 0.5 * played_level) << "the speech lost its level on the way";
}

// The remapped source takes the monitor of "speaker" as its master, so what paplay sends there
// arrives at 44.1 kHz mono. The description in the module's options must equal the one the case
// looks for.
INSTANTIATE_TEST_SUITE_P(
    Tables, AnyMicrophone,
    ::testing::Values(
        MicrophoneCase{"the desktop's microphone at 48 kHz stereo", {}, "Virtual Microphone", 48000, 2},
        MicrophoneCase{"a microphone at 44.1 kHz mono",
                       {"-L",
                        "module-remap-source master=speaker.monitor source_name=mono rate=44100 channels=1 "
                        "source_properties=\"device.description='Mono Microphone'\""},
                       "Mono Microphone",
                       44100,
                       1}),
    [](const auto& case_info) {
        // GoogleTest wants unique names of letters, digits and underscores, such as 48000Hz_2ch.
        return std::to_string(case_info.param.rate) + "Hz_" + std::to_string(case_info.param.channels) + "ch";
    });

}  // namespace
}  // namespace corvane
