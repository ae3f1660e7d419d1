// A take transcribed as it is recorded, over a live session with the service: the blocks go out resampled
// to 24 kHz a few times a second, the words heard so far come back while the user speaks, and at the stop
// only the commit of the last part is left to answer. A long take is committed in parts at pauses
// (LivePartEnds) and their texts joined. The recording file stays the source of truth: when the session
// cannot give the take's text, the caller sends the file instead.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/realtime_events.h"
#include "core/recording_segments.h"
#include "platform/audio/resampler.h"

namespace corvane {

class RealtimeSession;

// How long the last part's text may take after the stop before the take goes the file's way.
inline constexpr std::chrono::milliseconds kLiveAnswerTimeout{15'000};

class LiveTranscription {
  public:
    // Opens the session at once. Audio is 16-bit mono PCM at `sample_rate`. `on_words` sees the take's
    // words so far whenever they change, on the session's thread.
    LiveTranscription(const std::string& base_address, const std::string& api_key,
                      const LiveSessionSettings& settings, int sample_rate,
                      std::function<void(const std::string&)> on_words);
    // Closes the session and waits for its thread.
    ~LiveTranscription();
    LiveTranscription(const LiveTranscription&) = delete;
    LiveTranscription& operator=(const LiveTranscription&) = delete;

    // The next block of the take (on the capture thread).
    void add_block(const std::string& block);
    // Once the capture has ended: sends the audio left and commits the last part.
    void end_take();
    // After end_take: the take's transcript, the parts' texts joined; nothing when the session could not
    // give it (failure() says why), when `cancelled` is set, or after `timeout`.
    std::optional<std::string> finish(const std::atomic<bool>& cancelled,
                                      std::chrono::milliseconds timeout = kLiveAnswerTimeout);
    // Closes the session; finish gives nothing.
    void cancel();

    // Words heard are still worth showing: the take was neither cancelled nor given its final text, and the
    // session has not failed.
    bool showing_words() const;
    // Why the session cannot give the take's text; empty while it can.
    std::string failure() const;
    // The service refused the session's upgrade as a service without the Realtime API does (HTTP 404 or
    // 400): it is not worth asking again.
    bool service_lacks_live_api() const;

  private:
    struct Item {
        std::string id;
        std::string text;
        bool committed = false;
        bool completed = false;
    };
    void on_event(const LiveEvent& event);
    void fail_locked(const std::string& why);
    // The chunk in chunk_ goes out, and the part is committed when it ends at a pause. Called with mutex_
    // held.
    void send_chunk_locked(bool last);
    Item& item_locked(const std::string& id);
    std::string words_locked() const;
    bool answered_locked() const;

    const int sample_rate_;
    const std::function<void(const std::string&)> on_words_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Resampler resampler_;
    LivePartEnds part_ends_;
    // Audio resampled but not yet sent, and the recording's samples it came from.
    std::vector<std::int16_t> chunk_;
    std::string chunk_source_;
    // Seconds of the take's audio in the part not yet committed.
    double part_seconds_ = 0.0;
    int commits_sent_ = 0;
    // Commits the service confirmed, or refused as holding no audio.
    int commits_answered_ = 0;
    // The parts the service named, in the order it named them.
    std::vector<Item> items_;
    std::string failure_;
    bool lacks_live_api_ = false;
    bool ended_ = false;
    bool cancelled_ = false;
    bool final_ = false;
    // Declared last: its thread, which calls on_event, ends before the members above go.
    std::unique_ptr<RealtimeSession> session_;
};

}  // namespace corvane
