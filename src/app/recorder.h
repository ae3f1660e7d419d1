// The microphone and the cues: the audio system, the capture thread with the blocks it reads and their
// level, the recording file. Started, stopped and cancelled on the UI thread; the capture thread only
// reads blocks until it is told to stop.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/worker_threads.h"
#include "platform/audio/capture.h"

namespace corvane {

class Recorder : public QObject {
    Q_OBJECT
  public:
    explicit Recorder(bool is_mac, QObject* parent = nullptr);
    ~Recorder() override;

    // Opening PortAudio takes tens of milliseconds on a thread of its own; start-up begins it early unless
    // the window shows first, and anything that needs it makes it otherwise.
    void open_audio_system();
    // The input devices by name; none when the audio system failed to open.
    DeviceMap get_input_devices();
    // The sound server's sources, offered after `listed` (the devices), by their descriptions. A source
    // whose description is listed already (a device of that name, or an earlier source) is left out, since
    // the two could not be told apart.
    QStringList offer_input_sources(const QStringList& listed);
    // Closes the audio system for good, so a take stopped late never waits on it.
    void shut_down();

    // Opens `device` (a device or an offered source) for a take, which is under way from then on; the box
    // text when it cannot be opened. `capture` then starts reading blocks.
    std::optional<QString> open(const QString& device);
    void capture();
    // Gets each block of the take as it is read, on the capture thread (the take's segments sent while
    // recording). Set before capture() and kept until the take ends.
    void set_block_listener(std::function<void(const std::string&)> listener) {
        block_listener_ = std::move(listener);
    }
    bool is_recording() const { return recording_.load(); }
    // Ends capture and closes the stream; the blocks are kept until the next take.
    void stop();
    // Ends capture and drops the take.
    void cancel();
    // Holds `blocks` as the latest take, as a stopped capture leaves it.
    void hold_blocks(std::vector<std::string> blocks) { frames_ = std::move(blocks); }
    bool has_blocks() const { return !frames_.empty(); }
    const std::vector<std::string>& blocks() const { return frames_; }
    // Writes the latest take to the recording file and returns its path; throws std::runtime_error.
    std::string write_recording_file();
    // The PortAudio device index of the latest take; -1 for a sound-server source.
    int device_index() const { return device_index_; }
    // The level of the block read last (block_level's scale); zero between takes.
    float input_level() const { return input_level_.load(std::memory_order_relaxed); }
    void reset_input_level() { input_level_.store(0.0f, std::memory_order_relaxed); }

    // Plays a cue (a shipped sound, "assets/pop.wav") on a thread of its own, so it never delays the caller.
    void play_cue(const std::string& sound_file);
    // Plays a cue to its end on the calling thread.
    void play_sound(const std::string& sound_file);
    int cues_playing() const { return cue_threads_.running(); }
    bool wait_for_cues(std::chrono::milliseconds timeout) { return cue_threads_.wait_all(timeout); }

  signals:
    // The capture failed during a take (sent from the capture thread): the take is over.
    void capture_failed(const QString& message);

  private:
    AudioSystem& audio_system();
    const SoundServerSource* input_source_named(const QString& name) const;
    void record();

    bool is_mac_;
    std::unique_ptr<AudioSystem> audio_;
    std::vector<SoundServerSource> input_sources_;
    int device_index_ = -1;
    std::unique_ptr<InputStream> stream_;
    // Belong to the capture thread while it runs.
    std::vector<std::string> frames_;
    std::function<void(const std::string&)> block_listener_;
    std::atomic<bool> recording_{false};
    std::thread record_thread_;
    std::atomic<float> input_level_{0.0f};
    WorkerThreads cue_threads_;
};

}  // namespace corvane
