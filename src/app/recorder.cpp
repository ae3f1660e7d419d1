#include "app/recorder.h"

#include <filesystem>

#include "app/data_folders.h"
#include "app/resources.h"
#include "base/console.h"
#include "core/input_level.h"
#include "platform/audio/sound_player.h"
#include "platform/audio/wav_file.h"

namespace corvane {
namespace {

// Plays a cue file to its end; a cue that cannot be played is only worth a warning.
void play_cue_file(const std::string& path) {
    try {
        play_wav_blocking(path);
    } catch (const std::exception& e) {
        console_line(std::string("Warning: Could not play sound: ") + e.what());
    }
}

// Stops and closes a capture stream whose loop has ended. A stream left broken by a failed read may refuse
// to stop; it is dropped all the same, so the next recording opens a fresh one.
void close_stream(std::unique_ptr<InputStream>& stream) {
    if (!stream) return;
    try {
        stream->stop();
    } catch (const std::exception& e) {
        diagnostic_line(std::string("Could not stop the capture stream cleanly: ") + e.what());
    }
    try {
        stream->close();
    } catch (const std::exception& e) {
        diagnostic_line(std::string("Could not close the capture stream cleanly: ") + e.what());
    }
    stream.reset();
}

}  // namespace

Recorder::Recorder(bool is_mac, QObject* parent) : QObject(parent), is_mac_(is_mac) {}

Recorder::~Recorder() {
    // The capture thread uses the stream and the blocks: it ends before they go.
    stop();
    cue_threads_.wait_all(std::chrono::seconds(10));
}

void Recorder::open_audio_system() {
    if (!audio_) audio_ = std::make_unique<AudioSystem>();
}

AudioSystem& Recorder::audio_system() {
    open_audio_system();
    return *audio_;
}

void Recorder::shut_down() {
    if (audio_) audio_->shutdown();
}

DeviceMap Recorder::get_input_devices() {
    try {
        return input_devices_from(audio_system().devices());
    } catch (const AudioError&) {
        // An audio system that failed to open has no devices; the caller reports that.
        return {};
    }
}

QStringList Recorder::offer_input_sources(const QStringList& listed) {
    input_sources_.clear();
    QStringList offered;
    for (SoundServerSource& source : audio_system().sources()) {
        const QString description = QString::fromStdString(source.description);
        if (listed.contains(description) || offered.contains(description)) continue;
        offered << description;
        input_sources_.push_back(std::move(source));
    }
    return offered;
}

const SoundServerSource* Recorder::input_source_named(const QString& name) const {
    const std::string wanted = name.toStdString();
    for (const SoundServerSource& source : input_sources_) {
        if (source.description == wanted) return &source;
    }
    return nullptr;
}

std::optional<QString> Recorder::open(const QString& device) {
    console_line("Getting Device Index");
    const SoundServerSource* source = input_source_named(device);
    if (source != nullptr) {
        // A source of the sound server is no PortAudio device: it is reached by its name.
        device_index_ = -1;
    } else {
        try {
            device_index_ = device_index_by_name(audio_system().devices(), device.toStdString());
        } catch (const std::exception& e) {
            return QString::fromStdString(e.what());
        }
    }

    console_line("Starting Stream");
    try {
        stream_ = source != nullptr ? audio_system().open_source(*source)
                                    : audio_system().open_input(device_index_);
    } catch (const std::exception& e) {
        return tr("Could not open the input device '%1': %2").arg(device, QString::fromStdString(e.what()));
    }
    frames_.clear();
    recording_ = true;
    return std::nullopt;
}

void Recorder::capture() {
    record_thread_ = std::thread([this] { record(); });
}

void Recorder::record() {
    // `frames_` and `stream_` belong to this thread until the controller joins it.
    while (recording_.load()) {
        try {
            frames_.push_back(stream_->read_block());
            input_level_.store(block_level(frames_.back()), std::memory_order_relaxed);
            if (block_listener_) block_listener_(frames_.back());
        } catch (const std::exception& e) {
            const QString message = QString::fromStdString(e.what());
            console_line(QStringLiteral("Recording error: %1").arg(message));
            emit capture_failed(message);
            return;
        }
    }
}

void Recorder::stop() {
    recording_ = false;
    if (record_thread_.joinable()) record_thread_.join();
    close_stream(stream_);
    block_listener_ = nullptr;
}

void Recorder::cancel() {
    stop();
    frames_.clear();
}

std::string Recorder::write_recording_file() {
    std::filesystem::create_directories(data_folders().state_dir);
    const std::string file = data_folders().recording_file();
    console_line("Saving Recording to " + file);
    write_wav(file, frames_, kSampleRate);
    return file;
}

void Recorder::play_sound(const std::string& sound_file) {
    play_cue_file(resource_path(sound_file, is_mac_));
}

void Recorder::play_cue(const std::string& sound_file) {
    // The path is resolved here, so the cue thread touches nothing else.
    cue_threads_.start([path = resource_path(sound_file, is_mac_)] { play_cue_file(path); });
}

}  // namespace corvane
