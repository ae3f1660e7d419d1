#include "app/live_upload.h"

#include <chrono>
#include <exception>
#include <utility>

#include "base/console.h"
#include "core/openai_wire.h"
#include "core/recording_segments.h"

namespace corvane {

namespace {

constexpr const char* kCancelled = "Request cancelled.";

PcmAudio mono(int sample_rate, const std::string& pcm) {
    return PcmAudio{sample_rate, 1, pcm};
}

}  // namespace

LiveUpload::LiveUpload(std::shared_ptr<OpenAIClient> client, TranscriptionRequest form,
                       std::string vocabulary, UploadChoice choice, int sample_rate)
    : client_(std::move(client)),
      form_(std::move(form)),
      vocabulary_(std::move(vocabulary)),
      choice_(std::move(choice)),
      sample_rate_(sample_rate) {}

LiveUpload::~LiveUpload() {
    cancelled_->store(true);
    senders_.wait_all(std::chrono::minutes(1));
}

void LiveUpload::cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    user_cancelled_ = true;
    cancelled_->store(true);
}

std::size_t LiveUpload::segments_sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_.size();
}

void LiveUpload::add_block(const std::string& block) {
    std::string segment;
    std::size_t index = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // After a failure the whole take goes at the stop; nothing more is cut.
        if (failed_ || cancelled_->load()) return;
        pending_ += block;
        const std::optional<std::size_t> cut = next_live_cut(mono(sample_rate_, pending_), 0);
        if (!cut) return;
        segment = pending_.substr(0, *cut * 2);
        pending_.erase(0, *cut * 2);
        index = texts_.size();
        texts_.emplace_back();
        ++segments_under_way_;
    }
    send_segment(index, std::move(segment));
}

TranscriptionRequest LiveUpload::request_after(std::size_t index) const {
    TranscriptionRequest request = form_;
    // Segments end seconds apart, so the one before has nearly always answered; when not, its words go
    // without.
    const bool previous_known = index > 0 && texts_[index - 1].has_value();
    request.prompt = transcription_prompt(vocabulary_, previous_known ? *texts_[index - 1] : std::string());
    request.cancel = cancelled_;
    request.on_text = nullptr;
    return request;
}

std::string LiveUpload::known_text_locked() const {
    std::vector<std::string> known;
    for (const std::optional<std::string>& text : texts_) {
        if (!text) break;
        known.push_back(*text);
    }
    return join_transcripts(known);
}

void LiveUpload::send_segment(std::size_t index, std::string pcm) {
    const auto send = [this, index, pcm = std::move(pcm)] {
        std::optional<std::string> text;
        try {
            const PcmAudio audio = mono(sample_rate_, pcm);
            // Speech-to-text models invent words for silence; a silent stretch adds nothing.
            if (!has_speech(audio)) {
                text = std::string();
            } else {
                TranscriptionRequest request;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    request = request_after(index);
                }
                text = transcribe_audio(*client_, std::move(request), audio, 0, audio.frames(), choice_);
            }
        } catch (const std::exception& e) {
            if (!cancelled_->load() && e.what() != std::string(kCancelled)) {
                console_line("Segment " + std::to_string(index + 1) +
                             " of the recording could not be sent (" + e.what() +
                             "); the whole recording will be sent at the stop");
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (text) {
            texts_[index] = std::move(text);
        } else if (!failed_) {
            failed_ = true;
            // Their answers are no use now: the whole take goes again.
            cancelled_->store(true);
        }
        --segments_under_way_;
        segment_ended_.notify_all();
    };
    try {
        senders_.start(send);
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        --segments_under_way_;
    }
}

std::optional<std::string> LiveUpload::finish(const std::function<void(const std::string&)>& on_text) {
    std::string tail;
    TranscriptionRequest request;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (user_cancelled_) throw ApiError(kCancelled);
        tail = std::move(pending_);
        pending_.clear();
        request = request_after(texts_.size());
    }
    std::optional<std::string> tail_text;
    const PcmAudio audio = mono(sample_rate_, tail);
    if (!has_speech(audio)) {
        tail_text = std::string();
    } else if (!failed()) {
        if (on_text) {
            request.on_text = [this, &on_text](const std::string& partial) {
                std::string known;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    known = known_text_locked();
                }
                on_text(join_transcripts({known, partial}));
            };
        }
        try {
            tail_text = transcribe_audio(*client_, std::move(request), audio, 0, audio.frames(), choice_);
        } catch (const std::exception& e) {
            if (e.what() != std::string(kCancelled)) {
                console_line(std::string("The end of the recording could not be sent (") + e.what() +
                             "); sending the whole recording");
            }
        }
    }

    std::unique_lock<std::mutex> lock(mutex_);
    if (!tail_text) cancelled_->store(true);
    segment_ended_.wait(lock, [this] { return segments_under_way_ == 0; });
    if (user_cancelled_) throw ApiError(kCancelled);
    if (failed_ || !tail_text) return std::nullopt;
    std::vector<std::string> texts;
    for (const std::optional<std::string>& text : texts_)
        texts.push_back(*text);
    texts.push_back(*tail_text);
    return join_transcripts(texts);
}

bool LiveUpload::failed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

}  // namespace corvane
