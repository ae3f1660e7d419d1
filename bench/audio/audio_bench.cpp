// Audio benchmarks, against the sound server of the environment (scripts/test-env.sh gives a null sink).
//   audio_bench first-block [runs] [input]   open stream -> first block read (goal: under 30 ms beyond the
//                                      64 ms of audio a block holds); also PortAudio start-up
//   audio_bench long [seconds] [input]       a long take keeps every block: blocks == seconds x 15.625 +- 1,
//                                      no overflow (default 60 s; the goal run is 600 s)
// `input` is a device name or a sound-server source's description (default: the device "default"); the
// test desktop's source "Virtual Microphone" runs at 48 kHz stereo, so its blocks are converted.
//   audio_bench stop-to-file [runs]    stop + close of the stream, then the file written, for 10 s and
//                                      10 min of audio
//   audio_bench press [runs] [input]   a 2 s press as the recorder takes it: open at the press, blocks read
//                                      until the stop, the block under way kept; the take against the press
//                                      (goal: at most 100 ms shorter, the open and one block's rounding)
// Exit status 1 when a goal is missed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/audio/capture.h"
#include "platform/audio/wav_file.h"

using corvane::AudioSystem;
using corvane::InputStream;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kBlockMs = 1000.0 * corvane::kFramesPerBuffer / corvane::kSampleRate;  // 64 ms

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Summary {
    double min, median, max;
};

Summary summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

void print(const char* what, const Summary& s) {
    std::printf("  %-34s median %8.1f ms   min %8.1f   max %8.1f\n", what, s.median, s.min, s.max);
}

std::unique_ptr<InputStream> open_default(AudioSystem& audio) {
    return audio.open_input(corvane::device_index_by_name(audio.devices(), "default"));
}

std::unique_ptr<InputStream> open_named(AudioSystem& audio, const std::string& input) {
    for (const corvane::SoundServerSource& source : audio.sources()) {
        if (source.description == input) return audio.open_source(source);
    }
    return audio.open_input(corvane::device_index_by_name(audio.devices(), input));
}

int first_block(int runs, const std::string& input) {
    std::vector<double> startup, open, first, beyond;
    for (int run = 0; run < runs; ++run) {
        const auto made = Clock::now();
        AudioSystem audio;
        audio.ok();
        startup.push_back(ms_since(made));
        audio.devices();
        audio.sources();
        const auto start = Clock::now();
        auto stream = open_named(audio, input);
        open.push_back(ms_since(start));
        stream->read_block();
        first.push_back(ms_since(start));
        beyond.push_back(first.back() - kBlockMs);
        stream->close();
    }
    std::printf("first-block from %s, %d runs\n", input.c_str(), runs);
    print("PortAudio start-up (AudioSystem)", summarise(startup));
    print("open + start stream", summarise(open));
    print("open -> first block returned", summarise(first));
    const Summary late = summarise(beyond);
    print("  of which beyond the 64 ms block", late);
    const bool ok = late.median < 30.0;
    std::printf("  goal: first block within 64 + 30 ms (median): %s\n", ok ? "met" : "MISSED");
    return ok ? 0 : 1;
}

int long_take(double seconds, const std::string& input) {
    AudioSystem audio;
    auto stream = open_named(audio, input);
    std::vector<std::string> frames;
    frames.push_back(stream->read_block());  // the clock starts once audio flows
    const auto start = Clock::now();
    frames.clear();
    double worst_ms = 0.0;
    while (ms_since(start) < seconds * 1000.0) {
        const auto before = Clock::now();
        frames.push_back(stream->read_block());
        worst_ms = std::max(worst_ms, ms_since(before));
    }
    const double elapsed = ms_since(start) / 1000.0;
    stream->stop();
    stream->close();
    const double expected = elapsed * corvane::kSampleRate / corvane::kFramesPerBuffer;
    const auto blocks = static_cast<double>(frames.size());
    std::printf(
        "long take from %s of %.1f s: %zu blocks, expected %.1f (x 15.625), difference %+.1f; overflows %ld; "
        "longest read %.1f ms\n",
        input.c_str(), elapsed, frames.size(), expected, blocks - expected, stream->overflow_count(),
        worst_ms);
    const bool ok = std::fabs(blocks - expected) <= 1.0 && stream->overflow_count() == 0;
    std::printf("  goal: every block kept, no overflow: %s\n", ok ? "met" : "MISSED");
    return ok ? 0 : 1;
}

int stop_to_file(int runs) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("corvane-audio-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "temp_recording.wav").string();
    AudioSystem audio;
    std::printf("stop-to-file, %d runs each, file in %s\n", runs, dir.c_str());
    for (const double seconds : {10.0, 600.0}) {
        const auto count =
            static_cast<std::size_t>(std::lround(seconds * corvane::kSampleRate / corvane::kFramesPerBuffer));
        std::vector<double> stopping, writing, total;
        for (int run = 0; run < runs; ++run) {
            auto stream = open_default(audio);
            std::vector<std::string> frames;
            frames.push_back(stream->read_block());
            frames.push_back(stream->read_block());
            // The rest of the take, made up: what matters here is its size.
            std::string noise(corvane::kBlockBytes, '\0');
            for (std::size_t i = 0; i < noise.size(); ++i)
                noise[i] = static_cast<char>((i * 7919 + 13) % 251);
            frames.resize(count, noise);
            const auto start = Clock::now();
            stream->stop();
            stream->close();
            stopping.push_back(ms_since(start));
            const auto write_start = Clock::now();
            corvane::write_wav(path, frames);
            writing.push_back(ms_since(write_start));
            total.push_back(ms_since(start));
        }
        std::printf(" %4.0f s of audio (%zu blocks, %.1f MB):\n", seconds, count,
                    static_cast<double>(count) * corvane::kBlockBytes / 1e6);
        print("stop + close stream", summarise(stopping));
        print("write_wav (incl. fsync, rename)", summarise(writing));
        print("stop -> file written", summarise(total));
    }
    fs::remove_all(dir);
    return 0;
}

int press(int runs, const std::string& input) {
    constexpr double kPressMs = 2000.0;
    AudioSystem audio;
    audio.devices();
    audio.sources();
    std::vector<double> open, first, take, shorter;
    for (int run = 0; run < runs; ++run) {
        const auto pressed = Clock::now();
        auto stream = open_named(audio, input);
        open.push_back(ms_since(pressed));
        std::size_t blocks = 0;
        double held = 0.0;
        // The stop comes while a block is read; that block is kept, as the recorder keeps it.
        while ((held = ms_since(pressed)) < kPressMs) {
            stream->read_block();
            if (blocks++ == 0) first.push_back(ms_since(pressed));
        }
        stream->stop();
        stream->close();
        take.push_back(static_cast<double>(blocks) * kBlockMs);
        shorter.push_back(held - take.back());
        ::usleep(300000);
    }
    std::printf("press of %.0f ms from %s, %d runs\n", kPressMs, input.c_str(), runs);
    print("press -> stream open and started", summarise(open));
    print("press -> first block returned", summarise(first));
    print("take (blocks x 64 ms)", summarise(take));
    const Summary lost = summarise(shorter);
    print("take shorter than the press by", lost);
    const bool ok = lost.max <= 100.0;
    std::printf("  goal: every take at most 100 ms shorter than its press: %s\n", ok ? "met" : "MISSED");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::string input = argc > 3 ? argv[3] : "default";
    try {
        if (mode == "first-block") return first_block(argc > 2 ? std::atoi(argv[2]) : 20, input);
        if (mode == "long") return long_take(argc > 2 ? std::atof(argv[2]) : 60.0, input);
        if (mode == "stop-to-file") return stop_to_file(argc > 2 ? std::atoi(argv[2]) : 5);
        if (mode == "press") return press(argc > 2 ? std::atoi(argv[2]) : 10, input);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "audio_bench: %s\n", e.what());
        return 2;
    }
    std::fprintf(
        stderr,
        "usage: audio_bench first-block [runs] [input] | long [seconds] [input] | stop-to-file [runs] | "
        "press [runs] [input]\n");
    return 2;
}
