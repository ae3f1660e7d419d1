#include "app/live_transcription.h"

#include <cstring>

#include "platform/service/realtime_session.h"

namespace corvane {

namespace {

// Audio goes out a few times a second: often enough that words show within a second of being spoken,
// seldom enough that the events' own weight does not matter.
constexpr double kLiveAppendSeconds = 0.2;
// The service refuses to commit less.
constexpr double kLiveCommitMinSeconds = 0.1;

std::string pcm_bytes(const std::vector<std::int16_t>& samples) {
    std::string bytes(samples.size() * 2, '\0');
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

}  // namespace

LiveTranscription::LiveTranscription(const std::string& base_address, const std::string& api_key,
                                     const LiveSessionSettings& settings, int sample_rate,
                                     std::function<void(const std::string&)> on_words)
    : sample_rate_(sample_rate),
      on_words_(std::move(on_words)),
      resampler_(sample_rate, 1, kLiveAudioRate),
      part_ends_(sample_rate) {
    const std::string url = realtime_url(base_address);
    RealtimeSession::Handlers handlers;
    handlers.on_event = [this](const LiveEvent& event) { on_event(event); };
    handlers.on_broken = [this, url](const std::string& why, int refused_status) {
        const std::lock_guard<std::mutex> lock(mutex_);
        // A service without the Realtime API answers its address as any unknown one.
        if (refused_status == 404 || refused_status == 400) {
            lacks_live_api_ = true;
            fail_locked("the service has no live transcription at " + url + " (HTTP " +
                        std::to_string(refused_status) + ")");
        } else if (!answered_locked()) {
            fail_locked(why);
        }
    };
    if (url.empty()) {
        failure_ = "the address " + base_address + " has no live transcription";
        return;
    }
    try {
        session_ = std::make_unique<RealtimeSession>(url, api_key, session_update_event(settings),
                                                     std::move(handlers));
    } catch (const std::exception& e) {
        // Without its module the session cannot open; the take goes the file's way.
        failure_ = e.what();
    }
}

LiveTranscription::~LiveTranscription() {
    // The session's thread ends before the members it reads.
    session_.reset();
}

void LiveTranscription::add_block(const std::string& block) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (ended_ || cancelled_ || !failure_.empty()) return;
    std::vector<std::int16_t> samples(block.size() / 2);
    std::memcpy(samples.data(), block.data(), samples.size() * 2);
    resampler_.convert(samples.data(), samples.size(), chunk_);
    chunk_source_ += block;
    part_seconds_ += static_cast<double>(samples.size()) / sample_rate_;
    if (static_cast<double>(chunk_source_.size() / 2) >= kLiveAppendSeconds * sample_rate_)
        send_chunk_locked(false);
}

void LiveTranscription::send_chunk_locked(bool last) {
    if (!chunk_.empty()) session_->send(audio_append_event(pcm_bytes(chunk_)));
    const bool part_ends = part_ends_.ends_after(chunk_source_);
    chunk_.clear();
    chunk_source_.clear();
    if (last || !part_ends || part_seconds_ < kLiveCommitMinSeconds) return;
    session_->send(audio_commit_event());
    ++commits_sent_;
    part_seconds_ = 0.0;
}

void LiveTranscription::end_take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (ended_ || cancelled_) return;
    ended_ = true;
    if (!failure_.empty() || !session_) return;
    resampler_.flush(chunk_);
    send_chunk_locked(true);
    // A part ended just before the stop leaves too little to commit; a take of one part is committed even
    // so, and the service's refusal then says it held nothing.
    if (part_seconds_ >= kLiveCommitMinSeconds || commits_sent_ == 0) {
        session_->send(audio_commit_event());
        ++commits_sent_;
    }
}

std::optional<std::string> LiveTranscription::finish(const std::atomic<bool>& cancelled,
                                                     std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex_);
    // The flag is the processing run's, which nothing here is told about: it is looked at now and then.
    while (failure_.empty() && !cancelled_ && !cancelled.load() && !answered_locked()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            fail_locked("no transcript within " + std::to_string(timeout.count() / 1000) + " s of the stop");
            break;
        }
        changed_.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (!failure_.empty() || cancelled_ || cancelled.load()) return std::nullopt;
    std::vector<std::string> texts;
    for (const Item& item : items_) {
        if (item.committed) texts.push_back(item.text);
    }
    // Nothing more is shown once the text is final.
    final_ = true;
    return join_transcripts(texts);
}

void LiveTranscription::cancel() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
    }
    if (session_) session_->close();
}

std::string LiveTranscription::failure() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

bool LiveTranscription::service_lacks_live_api() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lacks_live_api_;
}

bool LiveTranscription::showing_words() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return !cancelled_ && !final_ && failure_.empty();
}

void LiveTranscription::on_event(const LiveEvent& event) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_ || final_ || !failure_.empty()) return;
    switch (event.kind) {
        case LiveEvent::Kind::committed:
            item_locked(event.item_id).committed = true;
            ++commits_answered_;
            break;
        case LiveEvent::Kind::delta: {
            Item& item = item_locked(event.item_id);
            if (item.completed) return;
            item.text += event.text;
            break;
        }
        case LiveEvent::Kind::completed: {
            Item& item = item_locked(event.item_id);
            item.text = event.text;
            item.completed = true;
            break;
        }
        case LiveEvent::Kind::failed:
            fail_locked("the service could not transcribe the take: " + event.error);
            return;
        case LiveEvent::Kind::error:
            if (event.error_code == kCommitEmptyCode) {
                ++commits_answered_;
                break;
            }
            fail_locked(event.error);
            return;
        default:
            return;
    }
    changed_.notify_all();
    if (event.kind == LiveEvent::Kind::delta || event.kind == LiveEvent::Kind::completed)
        on_words_(words_locked());
}

LiveTranscription::Item& LiveTranscription::item_locked(const std::string& id) {
    for (Item& item : items_) {
        if (item.id == id) return item;
    }
    items_.push_back(Item{id, std::string(), false});
    return items_.back();
}

std::string LiveTranscription::words_locked() const {
    std::vector<std::string> texts;
    for (const Item& item : items_)
        texts.push_back(item.text);
    return join_transcripts(texts);
}

bool LiveTranscription::answered_locked() const {
    if (!ended_ || commits_answered_ < commits_sent_) return false;
    // Words of audio left uncommitted (too little after a part ended at a pause) are not waited for.
    for (const Item& item : items_) {
        if (item.committed && !item.completed) return false;
    }
    return true;
}

void LiveTranscription::fail_locked(const std::string& why) {
    if (failure_.empty()) failure_ = why.empty() ? std::string("the session ended") : why;
    changed_.notify_all();
}

}  // namespace corvane
