// Capture, the recording file and sound cues against a real PulseAudio server whose null sink "speaker"
// is the virtual microphone: what is played into the sink is what a recording hears.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/recorder.h"
#include "platform/audio/capture.h"
#include "platform/audio/sound_player.h"
#include "platform/audio/wav_file.h"
#include "support/sound_server.h"
#include "support/wav_reader.h"

namespace corvane {
namespace {

using namespace test::audio;

// Digital silence from a null sink is exactly 0; espeak-ng speech played at full volume is thousands.
constexpr double kSpeechRms = 500.0;

std::vector<std::string> read_blocks(InputStream& stream, int count) {
    std::vector<std::string> blocks;
    for (int i = 0; i < count; ++i)
        blocks.push_back(stream.read_block());
    return blocks;
}

double rms_of_blocks(const std::vector<std::string>& blocks) {
    std::string joined;
    for (const auto& b : blocks)
        joined += b;
    return rms(samples_of(joined));
}

// A sine tone written with the program's own writer, for playback checks.
void make_tone_wav(const std::string& path, double seconds) {
    const int frames = static_cast<int>(seconds * kSampleRate);
    std::string data(static_cast<std::size_t>(frames) * 2, '\0');
    for (int i = 0; i < frames; ++i) {
        const auto sample = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440.0 * i / kSampleRate));
        const auto bits = static_cast<std::uint16_t>(sample);
        data[static_cast<std::size_t>(2 * i)] = static_cast<char>(bits & 0xff);
        data[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>(bits >> 8);
    }
    write_wav(path, {data});
}

TEST(AudioDevices, ListHoldsTheServersInputDevices) {
    CORVANE_REQUIRE_SOUND_SERVER();
    AudioSystem audio;
    ASSERT_TRUE(audio.ok());
    const std::vector<AudioDeviceInfo> devices = audio.devices();
    const DeviceMap inputs = input_devices_from(devices);
    std::vector<std::string> names;
    for (const auto& [name, index] : inputs) {
        names.push_back(name);
        EXPECT_GT(devices.at(static_cast<std::size_t>(index)).max_input_channels, 0) << name;
    }
    // The ALSA plugin devices through which PortAudio reaches the server.
    EXPECT_NE(std::find(names.begin(), names.end(), "pulse"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "default"), names.end());
}

TEST(AudioDevices, WithoutAServerThereIsNoServerDeviceAndNothingOpens) {
    ScratchDir dir;
    ScopedEnv server("PULSE_SERVER", "unix:" + dir.file("no-such-server"));
    AudioSystem audio;
    const std::vector<AudioDeviceInfo> devices = audio.devices();
    for (const auto& device : devices)
        EXPECT_NE(device.name, "pulse");
    std::error_code ignored;
    if (!std::filesystem::exists("/dev/snd", ignored)) {
        // No sound card either: the "No Input Devices" case.
        EXPECT_TRUE(input_devices_from(devices).empty());
        EXPECT_THROW(audio.open_input(0), AudioError);
    }
}

TEST(Capture, SpeechPlayedIntoTheSpeakerIsRecordedAndWritten) {
    CORVANE_REQUIRE_SOUND_SERVER();
    ScratchDir dir;
    const std::string speech = dir.file("speech.wav");
    make_speech_wav(speech, "Corvane records this sentence through the virtual microphone. One two three.");
    const WavContents speech_wav = parse_wav(read_file(speech));
    const double speech_seconds = static_cast<double>(speech_wav.data.size()) / speech_wav.byte_rate;

    AudioSystem audio;
    std::unique_ptr<InputStream> stream = audio.open_input(device_index_by_name(audio.devices(), "default"));
    std::vector<std::string> blocks = read_blocks(*stream, 2);  // before anything plays: silence
    const double silence_rms = rms_of_blocks(blocks);

    Child player({"paplay", "-d", "speaker", speech});
    const int wanted = static_cast<int>(std::ceil((speech_seconds + 0.8) * kSampleRate / kFramesPerBuffer));
    const std::vector<std::string> take = read_blocks(*stream, wanted);
    blocks.insert(blocks.end(), take.begin(), take.end());
    EXPECT_EQ(player.wait(), 0) << "paplay failed";
    // Stopping and closing twice is harmless; reading afterwards is an error, not a crash.
    EXPECT_NO_THROW(stream->stop());
    EXPECT_NO_THROW(stream->stop());
    EXPECT_NO_THROW(stream->close());
    EXPECT_NO_THROW(stream->close());
    EXPECT_THROW(stream->read_block(), AudioError);
    EXPECT_EQ(stream->overflow_count(), 0);

    const std::string path = dir.file("temp_recording.wav");
    write_wav(path, blocks);
    const WavContents wav = parse_wav(read_file(path));
    EXPECT_EQ(wav.format, 1);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sample_rate, 16000u);
    EXPECT_EQ(wav.bits_per_sample, 16);
    EXPECT_EQ(wav.block_align, 2);
    EXPECT_EQ(wav.byte_rate, 32000u);
    EXPECT_EQ(wav.riff_size, wav.file_size - 8);
    EXPECT_EQ(wav.data.size(), blocks.size() * kBlockBytes);
    EXPECT_EQ(wav.data.size() % kBlockBytes, 0u);

    const double recorded_rms = rms(samples_of(wav.data));
    std::cout << "silence RMS " << silence_rms << ", recording RMS " << recorded_rms << std::endl;
    EXPECT_LT(silence_rms, 10.0) << "the microphone was not silent before the speech";
    EXPECT_GT(recorded_rms, kSpeechRms) << "no speech in the recording (RMS " << recorded_rms << ")";
}

// What the user says from the press on is in the take. The sound begins with the press: first kOpening
// seconds at 440 Hz, then 1000 Hz. A capture that starts late holds only the later tone (a stream opened a
// second after the press holds none of the opening), so the take is told by its content, not by a clock.
constexpr double kOpening = 0.8;

void make_marked_tone_wav(const std::string& path, double seconds) {
    const int frames = static_cast<int>(seconds * kSampleRate);
    std::string data(static_cast<std::size_t>(frames) * 2, '\0');
    double phase = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double frequency = i < kOpening * kSampleRate ? 440.0 : 1000.0;
        phase += 2 * M_PI * frequency / kSampleRate;
        const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(12000 * std::sin(phase)));
        data[static_cast<std::size_t>(2 * i)] = static_cast<char>(bits & 0xff);
        data[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>(bits >> 8);
    }
    write_wav(path, {data});
}

// A loud block's tone by its zero crossings: 440 Hz crosses about 56 times in 1024 frames, 1000 Hz 128.
enum class Tone { none, opening, later };
Tone tone_of(const std::string& block) {
    const std::vector<std::int16_t> samples = samples_of(block);
    if (rms(samples) < 1000.0) return Tone::none;
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return crossings < 90 ? Tone::opening : Tone::later;
}

TEST(Capture, TheTakeHoldsWhatIsSaidFromThePressOn) {
    CORVANE_REQUIRE_SOUND_SERVER();
    ScratchDir dir;
    const std::string tone = dir.file("marked.wav");
    make_marked_tone_wav(tone, kOpening + 1.6);
    for (const char* input : {"default", "Virtual Microphone"}) {
        SCOPED_TRACE(input);
        Recorder recorder(false);
        recorder.offer_input_sources({});
        const int wanted = static_cast<int>(std::ceil((kOpening + 2.4) * kSampleRate / kFramesPerBuffer));
        std::mutex mutex;
        std::condition_variable more;
        std::vector<std::string> take;
        recorder.set_block_listener([&](const std::string& block) {
            const std::lock_guard<std::mutex> lock(mutex);
            take.push_back(block);
            more.notify_all();
        });
        // The user speaks as the press starts the take, as the recording controller starts it.
        Child player({"paplay", "-d", "speaker", tone});
        ASSERT_FALSE(recorder.open(QString::fromUtf8(input)).has_value());
        recorder.capture();
        {
            std::unique_lock<std::mutex> lock(mutex);
            more.wait(lock, [&] { return static_cast<int>(take.size()) >= wanted; });
        }
        recorder.stop();
        EXPECT_EQ(player.wait(), 0) << "paplay failed";
        int opening = 0;
        int later = 0;
        for (const std::string& block : take) {
            const Tone heard = tone_of(block);
            opening += heard == Tone::opening;
            later += heard == Tone::later;
        }
        // The opening is 12.5 blocks long; paplay's own start takes a little of it.
        EXPECT_GE(opening, 6) << "the start of the take was lost";
        EXPECT_GE(later, 20);
    }
}

TEST(SoundPlayer, MissingFileFailsNamingFileAndCause) {
    ScratchDir dir;
    const std::string missing = dir.file("no-such-cue.wav");
    try {
        play_wav_blocking(missing);
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(missing), std::string::npos) << message;
        EXPECT_NE(message.find("No such file"), std::string::npos) << message;
    }
}

TEST(SoundPlayer, CuePlaysToItsEndAndIsHeard) {
    CORVANE_REQUIRE_SOUND_SERVER();
    ScratchDir dir;
    const std::string tone = dir.file("tone.wav");
    constexpr double kToneSeconds = 0.6;
    make_tone_wav(tone, kToneSeconds);

    AudioSystem audio;
    std::unique_ptr<InputStream> stream = audio.open_input(device_index_by_name(audio.devices(), "default"));
    stream->read_block();
    auto recording = std::async(std::launch::async, [&] { return read_blocks(*stream, 25); });  // 1.6 s
    const auto start = std::chrono::steady_clock::now();
    play_wav_blocking(tone);
    const std::chrono::duration<double> played = std::chrono::steady_clock::now() - start;
    const std::vector<std::string> blocks = recording.get();

    // Blocking means: back only once the whole tone has gone out.
    EXPECT_GE(played.count(), kToneSeconds - 0.05);
    double loudest = 0.0;
    for (const auto& block : blocks)
        loudest = std::max(loudest, rms_of_blocks({block}));
    std::cout << "loudest block RMS " << loudest << " (tone at amplitude 12000: 8485)" << std::endl;
    EXPECT_GT(loudest, 4000.0) << "the tone did not reach the microphone";
}

TEST(SoundPlayer, OverlappingCuesSurviveTheAudioSystemShuttingDown) {
    CORVANE_REQUIRE_SOUND_SERVER();
    ScratchDir dir;
    const std::string tone = dir.file("cue.wav");
    make_tone_wav(tone, 0.3);

    auto audio = std::make_unique<AudioSystem>();
    ASSERT_TRUE(audio->ok());
    std::atomic<int> failures{0};
    std::vector<std::thread> cues;
    for (int i = 0; i < 4; ++i) {
        cues.emplace_back([&] {
            for (int round = 0; round < 2; ++round) {
                try {
                    play_wav_blocking(tone);
                } catch (const std::exception& e) {
                    ++failures;
                    ADD_FAILURE() << e.what();
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    audio->shutdown();
    EXPECT_FALSE(audio->ok());
    EXPECT_TRUE(audio->devices().empty());
    EXPECT_THROW(audio->open_input(0), AudioError);
    audio->shutdown();  // idempotent
    audio.reset();
    for (auto& cue : cues)
        cue.join();
    EXPECT_EQ(failures, 0);
    // With the audio system gone, a cue starts PortAudio for itself.
    EXPECT_NO_THROW(play_wav_blocking(tone));
}

}  // namespace
}  // namespace corvane
