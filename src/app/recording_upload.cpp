/*
 * Turns a recording file into transcript text through the client it is given. transcribe_recording
 * parses the file and picks a route: bytes that do not parse go as they are, a file within
 * kSegmentingThreshold goes in one piece, and a longer one is cut into segments that a few threads
 * send. Parsed audio passes through transcribe_audio, unless a short file can go as the WAV it
 * already is. That function compresses the frames and falls back to WAV; a refused format is noted
 * in the ServiceList that the UploadChoice shares, so later requests skip the compressed attempt.
 */
#include "app/recording_upload.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "base/console.h"
#include "core/openai_wire.h"
#include "platform/audio/upload_encoding.h"

namespace corvane {

// Segment threads look here while another may be adding, so the lookup takes the lock too.
bool ServiceList::contains(const std::string& base_address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return services_.count(base_address) != 0;
}

void ServiceList::add(const std::string& base_address) {
    std::lock_guard<std::mutex> lock(mutex_);
    services_.insert(base_address);
}

bool worth_sending(std::string_view recording_file) {
    try {
        return has_speech(parse_pcm_wav(recording_file));
    } catch (const std::runtime_error&) {
        return true;
    }
}

namespace {

// Sets bytes, name and content type together, so a request cannot carry one format labelled as
// another.
void take_upload(TranscriptionRequest& request, UploadFormat format, std::string bytes) {
    request.file_bytes = std::move(bytes);
    request.file_name = upload_file_name(format);
    request.file_type = upload_content_type(format);
}

// Frames [begin, end) compressed in `format`; nothing when they cannot be, and WAV goes instead.
std::optional<std::string> compressed(const PcmAudio& audio, std::size_t begin, std::size_t end,
                                      UploadFormat format) {
    try {
        return encode_upload(audio, begin, end, format);
    } catch (const std::exception& e) {
        console_line("Could not compress the recording as " + upload_format_name(format) + " (" + e.what() +
                     "); sending it as WAV");
        return std::nullopt;
    }
}

// Without a wav_only list no refusal is remembered, and each request tries the chosen format
// first.
bool sends_wav(const OpenAIClient& client, const UploadChoice& choice) {
    return choice.format == UploadFormat::wav ||
           (choice.wav_only && choice.wav_only->contains(client.base_address()));
}

}  // namespace

std::string transcribe_audio(OpenAIClient& client, TranscriptionRequest form, const PcmAudio& audio,
                             std::size_t begin, std::size_t end, const UploadChoice& choice,
                             std::optional<std::string> encoded) {
    const std::string service = client.base_address();
    if (!sends_wav(client, choice)) {
        // Ready-made `encoded` bytes are used on this path only; the WAV path cuts its own from
        // `audio`, which must therefore hold the same frames.
        if (!encoded) encoded = compressed(audio, begin, end, choice.format);
        if (std::optional<std::string> bytes = std::move(encoded)) {
            // The compressed bytes go into a copy, which leaves `form` whole for the WAV attempt
            // below.
            TranscriptionRequest request = form;
            take_upload(request, choice.format, std::move(*bytes));
            try {
                return client.transcribe(request);
            } catch (const ApiError& e) {
                if (!refuses_upload_format(e)) throw;
                // Noted before the retry, so other segment threads see it at their next sends_wav.
                // Two threads refused at once add the same address, which the set holds once.
                if (choice.wav_only) choice.wav_only->add(service);
                console_line("The service at " + service + " refused the recording as " +
                             upload_format_name(choice.format) + " (" + e.what() +
                             "); sending WAV to it from now on");
            }
        }
    }
    take_upload(form, UploadFormat::wav, segment_wav(audio, begin, end));
    return client.transcribe(form);
}

std::string transcribe_recording(OpenAIClient& client, TranscriptionRequest request,
                                 const UploadChoice& choice) {
    // Each request is the form without the whole file, plus its audio.
    const std::string file = std::move(request.file_bytes);
    // A moved-from string has no specified content; emptying it keeps the whole file out of the
    // copy made for each segment.
    request.file_bytes = std::string();
    PcmAudio audio;
    try {
        audio = parse_pcm_wav(file);
    } catch (const std::runtime_error& e) {
        if (file.size() <= kSegmentingThreshold) {
            // A take the history kept is compressed already, and goes named as what it is.
            if (file.compare(0, 4, "OggS") == 0)
                take_upload(request, UploadFormat::ogg, file);
            else
                request.file_bytes = file;
            return client.transcribe(request);
        }
        throw std::runtime_error(std::string("The recording is too large to send whole and cannot be cut: ") +
                                 e.what());
    }
    if (file.size() <= kSegmentingThreshold) {
        // WAV goes as the recording file is.
        if (sends_wav(client, choice)) {
            request.file_bytes = file;
            return client.transcribe(request);
        }
        return transcribe_audio(client, request, audio, 0, audio.frames(), choice);
    }

    // A segment's partial text would stand for the whole take's.
    request.on_text = nullptr;
    // Neighbouring bounds enclose one segment: four bounds give three segments. There must be at
    // least one bound, or the subtraction wraps round.
    const std::vector<std::size_t> bounds = segment_bounds(audio);
    const std::size_t count = bounds.size() - 1;

    // Each slot is written by the one thread that claimed its index and read after the joins, so
    // neither vector needs a lock.
    std::vector<std::string> texts(count);
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto send_segments = [&] {
        // The shared counter hands out each index once. After a failure no new segment starts, but
        // requests under way run to their end.
        for (std::size_t i = next++; i < count && !failed.load(); i = next++) {
            try {
                texts[i] = transcribe_audio(client, request, audio, bounds[i], bounds[i + 1], choice);
            } catch (...) {
                // An exception leaving a thread's function would end the program, so it is stored
                // for the calling thread.
                failures[i] = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> senders;
    const std::size_t sender_count = std::min<std::size_t>(kSegmentsInFlight, count);
    // Counting starts at 1 because the calling thread sends too: ten segments make two extra
    // threads, one segment makes none.
    for (std::size_t i = 1; i < sender_count; ++i) {
        try {
            senders.emplace_back(send_segments);
        } catch (const std::system_error&) {
            break;  // fewer at a time, then
        }
    }
    send_segments();
    // The senders use this function's locals by reference, so all are joined before an error is
    // rethrown.
    for (std::thread& sender : senders)
        sender.join();

    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    return join_transcripts(texts);
}

}  // namespace corvane
