// A take's segments sent while the user is still speaking: the take is cut at pauses as it is recorded
// (next_live_cut), each finished segment compressed and sent at once with the transcript of the segment
// before it as context, so at the stop only the audio since the last cut is left to send. That rest goes
// as soon as the recording file is written, its Ogg/Opus encoded while the take went on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
    // Segments cut so far, the rest counted once sent.
    std::size_t segments_sent() const;

    // Once the capture has ended: sends the audio since the last cut, unless a segment failed already.
    void send_rest();
    bool rest_sent() const;
    // After send_rest: waits for every segment. The take's transcript, as the service gave it when it went in
    // one request; nothing when one of several segments failed (it was named on the console), and the caller
    // sends the whole take instead. A take that went in one request fails with its request's failure.
    // `on_text` sees the text so far while the last answer streams in. Throws ApiError "Request cancelled."
    // when the client or this upload was cancelled.
    std::optional<std::string> finish(const std::function<void(const std::string&)>& on_text);

  private:
    // The index of the next segment; nothing when a segment failed or all were cancelled. Called with mutex_
    // held.
    std::optional<std::size_t> new_segment_locked();
    // The encoder thread: the audio since the last cut as Ogg/Opus, begun again at each cut and finished
    // once the rest is sent.
    void encode_ahead();
    // The rest's file from the encoder thread, once it has it; nothing without one or when it failed.
    std::optional<std::string> encoded_rest();
    // Sends segment `index` (audio `pcm`) on a thread of its own; its text goes to texts_[index]. The last
    // segment's answer streams.
    void send_segment(std::size_t index, std::string pcm, bool last);
    // Called with mutex_ held.
    TranscriptionRequest request_after(std::size_t index) const;
    std::string known_text_locked() const;
    void show_locked(const std::string& text_so_far) const;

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
    // Why the take failed when it went in one request, which is then its failure.
    std::exception_ptr failure_;
    bool user_cancelled_ = false;
    bool rest_sent_ = false;
    // Counts the cuts, so the encoder thread knows its stream lost its start.
    std::uint64_t cuts_ = 0;
    bool closing_ = false;
    bool rest_encoded_ = false;
    std::optional<std::string> rest_file_;
    std::condition_variable encoder_wake_;
    std::thread encoder_;
    // The text so far while the last answer streams in, and who is shown it.
    std::string streamed_;
    std::function<void(const std::string&)> on_text_;
    WorkerThreads senders_;
};

}  // namespace corvane
