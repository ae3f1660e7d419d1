#include "app/live_upload.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "base/console.h"
#include "core/openai_wire.h"
#include "core/recording_segments.h"
#include "platform/audio/upload_encoding.h"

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
      sample_rate_(sample_rate) {
    // Ogg/Opus takes a tenth of a second to encode ten seconds of speech: the audio since the last cut is
    // encoded as it comes, so at the stop its file is ready. The other formats are quick enough as they are.
    const bool compressed = choice_.format == UploadFormat::ogg &&
                            !(choice_.wav_only && choice_.wav_only->contains(client_->base_address()));
    if (compressed) {
        try {
            encoder_ = std::thread([this] { encode_ahead(); });
        } catch (const std::system_error&) {
            // The rest is encoded when it is sent, then.
        }
    }
}

LiveUpload::~LiveUpload() {
    cancelled_->store(true);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    encoder_wake_.notify_all();
    if (encoder_.joinable()) encoder_.join();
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
    std::optional<std::size_t> index;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (rest_sent_) return;
        pending_ += block;
        const std::optional<std::size_t> cut = next_live_cut(mono(sample_rate_, pending_), 0);
        if (cut) {
            segment = pending_.substr(0, *cut * 2);
            pending_.erase(0, *cut * 2);
            ++cuts_;
            index = new_segment_locked();
        }
    }
    encoder_wake_.notify_all();
    if (index) send_segment(*index, std::move(segment), false);
}

void LiveUpload::send_rest() {
    std::string rest;
    std::optional<std::size_t> index;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (rest_sent_) return;
        rest = pending_;
        index = new_segment_locked();
        rest_sent_ = true;
    }
    encoder_wake_.notify_all();
    if (index) send_segment(*index, std::move(rest), true);
}

bool LiveUpload::rest_sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rest_sent_;
}

std::optional<std::size_t> LiveUpload::new_segment_locked() {
    // After a failure the whole take goes at the stop; nothing more is sent.
    if (failed_ || cancelled_->load()) return std::nullopt;
    texts_.emplace_back();
    ++segments_under_way_;
    return texts_.size() - 1;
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

void LiveUpload::show_locked(const std::string& text_so_far) const {
    if (on_text_) on_text_(join_transcripts({known_text_locked(), text_so_far}));
}

void LiveUpload::send_segment(std::size_t index, std::string pcm, bool last) {
    const auto send = [this, index, last, pcm = std::move(pcm)] {
        std::optional<std::string> text;
        // Kept only when this request was the whole take.
        std::exception_ptr failure;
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
                if (last) {
                    request.on_text = [this](const std::string& so_far) {
                        std::lock_guard<std::mutex> lock(mutex_);
                        streamed_ = so_far;
                        show_locked(streamed_);
                    };
                }
                text = transcribe_audio(*client_, std::move(request), audio, 0, audio.frames(), choice_,
                                        last ? encoded_rest() : std::nullopt);
            }
        } catch (const std::exception& e) {
            // A take that went in one request fails as it always has; of several, the whole goes again.
            const bool whole_take = last && index == 0;
            if (whole_take) failure = std::current_exception();
            if (!whole_take && !cancelled_->load() && e.what() != std::string(kCancelled)) {
                console_line("Segment " + std::to_string(index + 1) +
                             " of the recording could not be sent (" + e.what() +
                             "); the whole recording will be sent");
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (text) {
            texts_[index] = std::move(text);
        } else if (!failed_) {
            failed_ = true;
            failure_ = failure;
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
        segment_ended_.notify_all();
    }
}

void LiveUpload::encode_ahead() {
    std::unique_ptr<OggOpusStream> stream;
    std::uint64_t cuts = 0;
    std::size_t fed = 0;  // bytes of pending_ in `stream`
    for (;;) {
        std::string more;
        bool last = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            encoder_wake_.wait(
                lock, [&] { return closing_ || cuts_ != cuts || pending_.size() > fed || rest_sent_; });
            if (closing_) return;
            // A cut took audio the stream holds: it starts again at the cut.
            if (cuts_ != cuts) {
                cuts = cuts_;
                fed = 0;
                stream.reset();
            }
            more = pending_.substr(fed);
            fed = pending_.size();
            last = rest_sent_;
        }
        std::optional<std::string> file;
        try {
            if (!stream) stream = std::make_unique<OggOpusStream>(sample_rate_, 1);
            stream->write_pcm(more);
            if (!last) continue;
            file = stream->finish();
        } catch (const std::exception&) {
            // The rest is encoded when it is sent, which reports what fails.
        }
        std::lock_guard<std::mutex> lock(mutex_);
        rest_file_ = std::move(file);
        rest_encoded_ = true;
        encoder_wake_.notify_all();
        return;
    }
}

std::optional<std::string> LiveUpload::encoded_rest() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!encoder_.joinable()) return std::nullopt;
    encoder_wake_.wait(lock, [this] { return rest_encoded_ || closing_; });
    return std::move(rest_file_);
}

std::optional<std::string> LiveUpload::finish(const std::function<void(const std::string&)>& on_text) {
    send_rest();
    std::unique_lock<std::mutex> lock(mutex_);
    on_text_ = on_text;
    // What streamed before the run asked is shown now.
    if (!streamed_.empty()) show_locked(streamed_);
    segment_ended_.wait(lock, [this] { return segments_under_way_ == 0; });
    on_text_ = nullptr;
    if (user_cancelled_) throw ApiError(kCancelled);
    if (failure_) std::rethrow_exception(failure_);
    if (failed_) return std::nullopt;
    // One request's text is the service's own; segments' texts are joined.
    if (texts_.size() == 1) return *texts_.front();
    std::vector<std::string> texts;
    for (const std::optional<std::string>& text : texts_)
        texts.push_back(*text);
    return join_transcripts(texts);
}

}  // namespace corvane
