// What the link benchmarks share: the link to the service and the takes they dictate.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "shaped_link.h"
#include "support/generated_take.h"
#include "support/sound_server.h"

namespace corvane::bench {

// 5 Mbit/s up, 40 Mbit/s down, 60 ms round trip: a good home connection some way from the service.
inline const LinkShape kHomeLink{5'000'000, 40'000'000, std::chrono::milliseconds(30)};

// Speech as far as a level meter can tell, the same take every run: words of a 200 Hz square wave whose level
// changes word by word, short gaps between words, and a breath of 0.6-1.0 s between sentences of 3-9 s.
inline test::Take speech_like_take(double seconds) {
    test::Take take;
    std::uint32_t state = 20261217;
    const auto uniform = [&state](double from, double to) {
        state = state * 1664525u + 1013904223u;
        return from + (to - from) * static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    };
    const std::size_t length = take.frames(seconds);
    while (take.samples.size() < length) {
        const std::size_t sentence_end = take.samples.size() + take.frames(uniform(3.0, 9.0));
        while (take.samples.size() < sentence_end) {
            take.square(uniform(0.12, 0.45), static_cast<int>(uniform(1500, 6000)));
            take.silence(uniform(0.03, 0.12));
        }
        take.silence(uniform(0.6, 1.0));
    }
    take.samples.resize(length);
    return take;
}

// Throws unless the test desktop is there; clears the settings the program would take from this environment
// over its own fresh settings file.
inline void prepare_bench_environment() {
    if (std::getenv("DISPLAY") == nullptr)
        throw std::runtime_error("needs the test desktop (bash bench/run.sh link)");
    if (const auto reason = test::audio::no_sound_server_reason()) throw std::runtime_error(*reason);
    for (const char* name :
         {"CORVANE_DATA_DIR", "TRANSCRIPTION_MODEL", "AI_MODEL", "WHISPER_LANGUAGE", "SELECTED_PROMPT",
          "UPLOAD_FORMAT", "HIDE_BANNER", "TRANSCRIPTION_VOCABULARY", "LIVE_TRANSCRIPTION",
          "LIVE_TRANSCRIPTION_MODEL", "APP_PROMPTS", "SEND_APP_CONTEXT"}) {
        ::unsetenv(name);
    }
}

}  // namespace corvane::bench
