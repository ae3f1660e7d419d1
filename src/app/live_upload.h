// A take's segments sent while the user is still speaking: the take is cut at pauses as it is recorded
// (next_live_cut), each finished segment compressed and sent at once with the transcript of the segment
// before it as context, so at the stop only the audio since the last cut is left to send.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/recording_upload.h"
#include "base/worker_threads.h"
#include "core/openai_api.h"

namespace corvane {

class LiveUpload {
  public:
    // `form` holds every field of the take's requests but the file and the prompt; `vocabulary` makes the
    // prompt. Audio is 16-bit PCM at `sample_rate`, one channel.
    LiveUpload(std::shared_ptr<OpenAIClient> client, TranscriptionRequest form, std::string vocabulary,
               UploadChoice choice, int sample_rate);
    // Stops the requests under way and waits for them.
    ~LiveUpload();
    LiveUpload(const LiveUpload&) = delete;
    LiveUpload& operator=(const LiveUpload&) = delete;

    // The next block of the take (on the capture thread). Cuts and sends a segment when one is complete.
    void add_block(const std::string& block);
    // Stops every request; nothing more is sent.
    void cancel();
    // Segments sent so far.
    std::size_t segments_sent() const;

    // Once the capture has ended: sends the rest of the take and waits for every segment. The take's
    // transcript; nothing when a segment failed (it was named on the console), and the caller sends the whole
    // take instead. `on_text` sees the text so far while the last request's answer streams in. Throws
    // ApiError "Request cancelled." when the client or this upload was cancelled.
    std::optional<std::string> finish(const std::function<void(const std::string&)>& on_text);

  private:
    // Sends segment `index` (audio `pcm`) on a thread of its own; its text goes to texts_[index].
    void send_segment(std::size_t index, std::string pcm);
    // Called with mutex_ held.
    TranscriptionRequest request_after(std::size_t index) const;
    std::string known_text_locked() const;
    bool failed() const;

    const std::shared_ptr<OpenAIClient> client_;
    const TranscriptionRequest form_;
    const std::string vocabulary_;
    const UploadChoice choice_;
    const int sample_rate_;
    const std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);

    mutable std::mutex mutex_;
    std::condition_variable segment_ended_;
    // The audio since the last cut.
    std::string pending_;
    // One entry per segment cut, in order: its text once answered.
    std::vector<std::optional<std::string>> texts_;
    std::size_t segments_under_way_ = 0;
    bool failed_ = false;
    bool user_cancelled_ = false;
    WorkerThreads senders_;
};

}  // namespace corvane
