#include "app/recording_upload.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "core/recording_segments.h"

namespace corvane {

namespace {

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

bool worth_sending(std::string_view recording_file) {
    try {
        return has_speech(parse_pcm_wav(recording_file));
    } catch (const std::runtime_error&) {
        return true;
    }
}

std::string transcribe_recording(OpenAIClient& client, TranscriptionRequest request) {
    if (request.file_bytes.size() <= kSegmentingThreshold) return client.transcribe(request);

    // Each segment's request is the form without the whole file, plus the segment.
    const std::string file = std::move(request.file_bytes);
    request.file_bytes = std::string();
    PcmAudio audio;
    try {
        audio = parse_pcm_wav(file);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("The recording is too large to send whole and cannot be cut: ") +
                                 e.what());
    }
    const std::vector<std::size_t> bounds = segment_bounds(audio);
    const std::size_t count = bounds.size() - 1;

    std::vector<std::string> texts(count);
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto send_segments = [&] {
        for (std::size_t i = next++; i < count && !failed.load(); i = next++) {
            try {
                TranscriptionRequest segment = request;
                segment.file_bytes = segment_wav(audio, bounds[i], bounds[i + 1]);
                texts[i] = client.transcribe(segment);
            } catch (...) {
                failures[i] = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> senders;
    const std::size_t sender_count = std::min<std::size_t>(kSegmentsInFlight, count);
    for (std::size_t i = 1; i < sender_count; ++i) {
        try {
            senders.emplace_back(send_segments);
        } catch (const std::system_error&) {
            break;  // fewer at a time, then
        }
    }
    send_segments();
    for (std::thread& sender : senders)
        sender.join();

    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    std::string transcript;
    for (const std::string& text : texts) {
        const std::string_view piece = trimmed(text);
        if (piece.empty()) continue;
        if (!transcript.empty()) transcript += ' ';
        transcript += piece;
    }
    return transcript;
}

}  // namespace corvane
