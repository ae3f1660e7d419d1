#include "platform/audio/capture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <utility>

#include "platform/audio/portaudio_library.h"
#include "platform/audio/resampler.h"

namespace corvane {

namespace {

using detail::portaudio;
using detail::portaudio_error_text;
using detail::portaudio_mutex;

// How long a read waits for a block before it gives the device up. A device that goes away usually reports
// an error at once, but not always: a frozen sound server never answers, and when a PulseAudio server dies
// while the ALSA plugin still holds one of its shared-memory blocks, libpulse deadlocks (its main loop
// waits, under the lock the plugin needs, for the block to be released). Either way PortAudio's blocking
// read, and every later call on that stream, waits for ever. Generous, because some devices (Bluetooth
// microphones, an idle virtual sink) take a second or two to deliver their first block.
constexpr auto kReadTimeout = std::chrono::seconds(5);

// What a capture stream shares with its reader thread. Blocks are read on that thread so that read_block()
// can stop waiting: a read stuck inside PortAudio can be neither interrupted nor cancelled, only left
// behind. (Polling Pa_GetStreamReadAvailable on the caller's thread is no way out: it meets the same
// deadlock, so the reader polls it too.)
struct CaptureShared {
    std::mutex mutex;
    std::condition_variable wake;
    PaStream* stream = nullptr;
    bool library_held = false;  // a PortAudio reference, dropped by whoever closes the stream
    bool read_wanted = false;
    bool read_done = false;
    bool quit = false;
    bool abandoned = false;  // the owner gave the stream up; a reader that ever returns cleans up
    std::string block;
    PaError result = paNoError;
    std::string error_text;  // taken on the reader thread, while PortAudio's last host error is still its

    // Stops (unless already stopped) and closes the stream, and drops the library reference. Returns the
    // first error.
    PaError close_stream(bool stopped) noexcept {
        PaError error = paNoError;
        if (stream != nullptr) {
            PaStream* closing = std::exchange(stream, nullptr);
            // Aborted outside the lock: on a device that hangs, only this stream's owner waits.
            if (!stopped) error = portaudio().abort_stream(closing);
            std::lock_guard<std::mutex> lock(portaudio_mutex());
            // Even when it fails, Pa_CloseStream has taken the stream off PortAudio's list; the handle is
            // forgotten either way, so nothing touches it again.
            const PaError close_error = portaudio().close_stream(closing);
            if (error == paNoError) error = close_error;
        }
        if (library_held) {
            library_held = false;
            detail::portaudio_release();
        }
        return error;
    }
};

// Waits until `frames` frames can be read without waiting inside PortAudio, or until the owner closes or
// gives up the stream (then false). PortAudio's blocking read waits by polling the device's descriptor,
// and the ALSA PulseAudio plugin keeps that descriptor ready while it holds no data, from the stream's
// start until the sound server delivers (up to 2 seconds from a sink that was idle): the read then calls
// poll in a tight loop and burns a whole core for that time. So this thread sleeps for as long as the
// missing frames take to arrive instead, and reads once they are there. An error is left to the read,
// which reports it as it reports every other failure.
bool wait_for_frames(CaptureShared& shared, std::unique_lock<std::mutex>& lock, PaStream* stream, long frames,
                     int rate) {
    const auto given_up = [&] { return shared.quit || shared.abandoned; };
    for (;;) {
        lock.unlock();
        const long available = portaudio().get_stream_read_available(stream);
        lock.lock();
        if (given_up()) return false;
        if (available < 0 || available >= frames) return true;
        const long missing = frames - available;
        // One millisecond on top, so the wake-up does not come just before the last frame.
        const auto wait = std::chrono::microseconds(missing * 1000000L / rate + 1000);
        if (shared.wake.wait_for(lock, wait, given_up)) return false;
    }
}

enum class Outcome { read, quit, abandoned };

// Reads `frames` frames of the device into `into` once they are there; the lock is held again on return.
Outcome read_frames(CaptureShared& shared, std::unique_lock<std::mutex>& lock, PaStream* stream, long frames,
                    int rate, void* into, PaError& result) {
    if (!wait_for_frames(shared, lock, stream, frames, rate)) {
        return shared.quit ? Outcome::quit : Outcome::abandoned;
    }
    lock.unlock();
    result = portaudio().read_stream(stream, into, static_cast<unsigned long>(frames));
    lock.lock();
    return shared.abandoned ? Outcome::abandoned : Outcome::read;
}

// Reads the device until the converter has given a whole block, and moves that block into `block`. What
// the last read gave beyond the block stays in `pending` for the next one. The first error ends the
// block; an overflow on any read is the block's result, as it is for a block read straight.
Outcome read_converted_block(CaptureShared& shared, std::unique_lock<std::mutex>& lock, PaStream* stream,
                             Resampler& resampler, const DeviceFormat& format,
                             std::vector<std::int16_t>& pending, std::string& block, PaError& result) {
    constexpr auto kBlockFrames = static_cast<std::size_t>(kFramesPerBuffer);
    std::vector<std::int16_t> device_frames;
    result = paNoError;
    while (pending.size() < kBlockFrames) {
        // No smaller reads than an eighth of a block, so the few frames the filter holds back never make
        // a string of tiny reads.
        const std::size_t wanted = std::max(resampler.input_frames_for(kBlockFrames - pending.size()),
                                            resampler.input_frames_for(kBlockFrames / 8));
        device_frames.resize(wanted * static_cast<std::size_t>(format.channels));
        PaError read_result = paNoError;
        const Outcome outcome = read_frames(shared, lock, stream, static_cast<long>(wanted), format.rate,
                                            device_frames.data(), read_result);
        if (outcome != Outcome::read) return outcome;
        if (read_result == paInputOverflowed) {
            result = paInputOverflowed;
        } else if (read_result != paNoError) {
            result = read_result;
            return Outcome::read;
        }
        // Converted outside the lock, like the read: the owner is never kept waiting on it.
        lock.unlock();
        resampler.convert(device_frames.data(), wanted, pending);
        lock.lock();
        if (shared.abandoned) return Outcome::abandoned;
    }
    block.assign(reinterpret_cast<const char*>(pending.data()), kBlockBytes);
    pending.erase(pending.begin(), pending.begin() + kFramesPerBuffer);
    return Outcome::read;
}

// `resampler` is there when the device does not run in the capture format; it is this thread's alone.
void reader_loop(std::shared_ptr<CaptureShared> shared, std::unique_ptr<Resampler> resampler,
                 DeviceFormat format) {
    std::string buffer(kBlockBytes, '\0');
    std::vector<std::int16_t> pending;
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
        shared->wake.wait(lock, [&] { return shared->read_wanted || shared->quit; });
        if (shared->quit) return;
        PaStream* stream = shared->stream;
        PaError result = paNoError;
        const Outcome outcome =
            resampler
                ? read_converted_block(*shared, lock, stream, *resampler, format, pending, buffer, result)
                : read_frames(*shared, lock, stream, kFramesPerBuffer, kSampleRate, buffer.data(), result);
        if (outcome == Outcome::quit) return;
        if (outcome == Outcome::abandoned) {
            // Given up while no data came, or the device answered at last, long after its owner gave up:
            // release what the owner left behind.
            lock.unlock();
            shared->close_stream(false);
            return;
        }
        shared->block.swap(buffer);
        buffer.assign(kBlockBytes, '\0');
        shared->result = result;
        if (result != paNoError && result != paInputOverflowed) {
            shared->error_text = portaudio_error_text(result);
            // ALSA often leaves no text of its own when a device goes away mid-read.
            if (shared->error_text == portaudio().get_error_text(paUnanticipatedHostError)) {
                shared->error_text += " (the input device failed or went away)";
            }
        }
        shared->read_wanted = false;
        shared->read_done = true;
        shared->wake.notify_all();
    }
}

// Where a capture stream is opened: a PortAudio device by index, or an ALSA device by name (a source of the
// sound server, through ALSA's PulseAudio plugin) at the format given.
struct CaptureTarget {
    int device_index = -1;
    std::string alsa_device;
    DeviceFormat format;
    double latency = 0.0;
};

class PortAudioInputStream final : public InputStream {
  public:
    explicit PortAudioInputStream(const CaptureTarget& target) : shared_(std::make_shared<CaptureShared>()) {
        const PaError init_error = detail::portaudio_acquire();
        if (init_error != paNoError) {
            throw AudioError("PortAudio could not be initialised: " + portaudio_error_text(init_error));
        }
        shared_->library_held = true;
        try {
            const DeviceFormat format = open(target);
            std::unique_ptr<Resampler> resampler;
            if (!(format == DeviceFormat{}))
                resampler = std::make_unique<Resampler>(format.rate, format.channels);
            reader_ = std::thread(reader_loop, shared_, std::move(resampler), format);
        } catch (...) {
            shared_->close_stream(stopped_);
            throw;
        }
    }

    ~PortAudioInputStream() override {
        try {
            close();
        } catch (const AudioError&) {
            // Nothing to tell from a destructor; the handle is released all the same.
        }
    }

    PortAudioInputStream(const PortAudioInputStream&) = delete;
    PortAudioInputStream& operator=(const PortAudioInputStream&) = delete;

    std::string read_block() override {
        std::unique_lock<std::mutex> lock(shared_->mutex);
        if (shared_->abandoned) throw AudioError("The input device stopped answering.");
        if (shared_->stream == nullptr || stopped_)
            throw AudioError(portaudio().get_error_text(paStreamIsStopped));
        shared_->read_wanted = true;
        shared_->wake.notify_all();
        if (!shared_->wake.wait_for(lock, kReadTimeout, [&] { return shared_->read_done; })) {
            shared_->abandoned = true;
            lock.unlock();
            shared_->wake.notify_all();
            // The reader thread, the stream and a PortAudio reference (so that Pa_Terminate never
            // closes the stream under the stuck read) are left to the reader, which frees them if the
            // read ever returns. Stopping or closing the stream here would hang just like the read.
            reader_.detach();
            throw AudioError("No audio from the input device for " + std::to_string(kReadTimeout.count()) +
                             " seconds.");
        }
        shared_->read_done = false;
        std::string block = std::move(shared_->block);
        const PaError error = shared_->result;
        if (error == paInputOverflowed) {
            // Some input was dropped before this block (the loop fell behind); the block itself is whole,
            // and losing a moment of a dictation is better than losing the whole take.
            overflows_.fetch_add(1, std::memory_order_relaxed);
        } else if (error != paNoError) {
            throw AudioError(shared_->error_text);
        }
        return block;
    }

    // A stream whose device stopped answering is past stopping and closing: both return at once.
    void stop() override {
        if (is_abandoned() || shared_->stream == nullptr || stopped_) return;
        stopped_ = true;  // a failed stop is not retried: close() aborts whatever is left
        const PaError error = portaudio().stop_stream(shared_->stream);
        if (error != paNoError) throw AudioError(portaudio_error_text(error));
    }

    void close() override {
        if (is_abandoned()) return;
        if (reader_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(shared_->mutex);
                shared_->quit = true;
            }
            shared_->wake.notify_all();
            reader_.join();
        }
        const PaError error = shared_->close_stream(stopped_);
        stopped_ = true;
        if (error != paNoError) throw AudioError(portaudio_error_text(error));
    }

    long overflow_count() const override { return overflows_.load(std::memory_order_relaxed); }

  private:
    // Opens the device in the capture format, or else in the first format it takes; returns the format.
    DeviceFormat open(const CaptureTarget& target) {
        DeviceFormat format = target.format;
        {
            std::lock_guard<std::mutex> lock(portaudio_mutex());
            PaStreamParameters input{};
            PaAlsaStreamInfo by_name{};
            const PaDeviceInfo* info = nullptr;
            if (target.alsa_device.empty()) {
                info = target.device_index >= 0 && target.device_index < portaudio().get_device_count()
                           ? portaudio().get_device_info(target.device_index)
                           : nullptr;
                if (info == nullptr) throw AudioError(portaudio().get_error_text(paInvalidDevice));
                input.device = target.device_index;
                // The high latency gives the host the larger buffer: a capture loop that is late for a
                // moment (a busy machine) then loses nothing, and the delay it adds does not matter for
                // dictation.
                input.suggestedLatency = info->defaultHighInputLatency;
            } else {
                portaudio().alsa_initialize_stream_info(&by_name);
                by_name.deviceString = target.alsa_device.c_str();
                input.device = paUseHostApiSpecificDeviceSpecification;
                input.hostApiSpecificStreamInfo = &by_name;
                input.suggestedLatency = target.latency;
            }
            input.sampleFormat = paInt16;
            const auto open_at = [&](const DeviceFormat& at) {
                input.channelCount = at.channels;
                return portaudio().open_stream(&shared_->stream, &input, nullptr, at.rate,
                                               frames_per_read(at), paClipOff, nullptr, nullptr);
            };
            PaError error = open_at(format);
            if (error != paNoError && info != nullptr) {
                // Asked only once the capture format is refused, since every question opens the device.
                const std::optional<DeviceFormat> taken = choose_device_format(
                    info->defaultSampleRate, info->maxInputChannels, [&](const DeviceFormat& at) {
                        input.channelCount = at.channels;
                        return portaudio().is_format_supported(&input, nullptr, at.rate) ==
                               paFormatIsSupported;
                    });
                if (taken && !(*taken == format)) {
                    format = *taken;
                    error = open_at(format);
                }
            }
            if (error != paNoError) {
                shared_->stream = nullptr;
                throw AudioError(portaudio_error_text(error));
            }
        }
        const PaError error = portaudio().start_stream(shared_->stream);
        if (error != paNoError) {
            stopped_ = true;
            throw AudioError(portaudio_error_text(error));
        }
        return format;
    }

    // Device frames in one block of the capture format.
    static unsigned long frames_per_read(const DeviceFormat& format) {
        return static_cast<unsigned long>(kFramesPerBuffer) * static_cast<unsigned long>(format.rate) /
               static_cast<unsigned long>(kSampleRate);
    }

    bool is_abandoned() {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        return shared_->abandoned;
    }

    std::shared_ptr<CaptureShared> shared_;
    std::thread reader_;
    bool stopped_ = false;
    std::atomic<long> overflows_{0};
};

}  // namespace

DeviceMap input_devices_from(const std::vector<AudioDeviceInfo>& devices) {
    DeviceMap map;
    for (int index = 0; index < static_cast<int>(devices.size()); ++index) {
        const AudioDeviceInfo& device = devices[static_cast<std::size_t>(index)];
        if (device.max_input_channels <= 0) continue;
        auto listed = std::find_if(map.begin(), map.end(),
                                   [&](const auto& entry) { return entry.first == device.name; });
        if (listed != map.end()) {
            listed->second = index;
        } else {
            map.emplace_back(device.name, index);
        }
    }
    return map;
}

std::optional<DeviceFormat> choose_device_format(double default_rate, int max_channels,
                                                 const std::function<bool(const DeviceFormat&)>& takes) {
    std::vector<int> rates = {kSampleRate};
    const auto add_rate = [&rates](int rate) {
        if (rate > 0 && std::find(rates.begin(), rates.end(), rate) == rates.end()) rates.push_back(rate);
    };
    add_rate(static_cast<int>(default_rate + 0.5));
    for (const int rate : {48000, 44100, 32000, 96000, 22050, 8000})
        add_rate(rate);
    std::vector<int> channel_counts;
    for (const int channels : {1, 2, max_channels}) {
        if (channels > 0 && channels <= std::max(max_channels, 1) &&
            std::find(channel_counts.begin(), channel_counts.end(), channels) == channel_counts.end()) {
            channel_counts.push_back(channels);
        }
    }
    for (const int rate : rates) {
        for (const int channels : channel_counts) {
            const DeviceFormat format{rate, channels};
            if (takes(format)) return format;
        }
    }
    return std::nullopt;
}

int device_index_by_name(const std::vector<AudioDeviceInfo>& devices, const std::string& name) {
    for (std::size_t index = 0; index < devices.size(); ++index) {
        if (devices[index].name == name) return static_cast<int>(index);
    }
    throw AudioError("Device '" + name + "' not found.");
}

namespace {

// A sound server that answers at all lists its sources in a few milliseconds; one that does not answer
// within this time is taken for none.
constexpr auto kSourcesTimeout = std::chrono::seconds(2);

// ALSA's device that reaches the sound server, and through which its sources are recorded.
constexpr const char* kServerDevice = "pulse";

// The ALSA name of the server device bound to one source. The name goes in quotes, so the dots and dashes
// of the server's names pass whole.
std::string server_device_for(const std::string& source) {
    return std::string(kServerDevice) + ":DEVICE=\"" + source + "\"";
}

// The server device's index for capture, or -1.
int server_device_index() {
    const int count = portaudio().get_device_count();
    for (int index = 0; index < count; ++index) {
        const PaDeviceInfo* info = portaudio().get_device_info(index);
        if (info != nullptr && info->name != nullptr && std::string(info->name) == kServerDevice &&
            info->maxInputChannels > 0) {
            return index;
        }
    }
    return -1;
}

}  // namespace

AudioSystem::AudioSystem() {
    init_thread_ = std::thread([this] {
        // Only this thread writes these fields before the join in wait_ready(), which orders the writes
        // before every read.
        sources_ = sound_server_sources(kSourcesTimeout);
        const PaError error = detail::portaudio_acquire();
        if (error == paNoError) {
            initialised_ = true;
        } else {
            init_error_ = portaudio_error_text(error);
        }
    });
}

AudioSystem::~AudioSystem() {
    shutdown();
}

void AudioSystem::wait_ready() {
    if (!joined_) {
        init_thread_.join();
        joined_ = true;
    }
}

bool AudioSystem::ok() {
    std::lock_guard<std::mutex> lock(mutex_);
    wait_ready();
    return initialised_ && !terminated_;
}

std::vector<AudioDeviceInfo> AudioSystem::devices() {
    std::lock_guard<std::mutex> lock(mutex_);
    wait_ready();
    std::vector<AudioDeviceInfo> devices;
    if (!initialised_ || terminated_) return devices;
    std::lock_guard<std::mutex> pa_lock(portaudio_mutex());
    const int count = portaudio().get_device_count();
    for (int index = 0; index < count; ++index) {
        const PaDeviceInfo* info = portaudio().get_device_info(index);
        AudioDeviceInfo device;
        if (info != nullptr) {
            device.name = info->name != nullptr ? info->name : "";
            device.max_input_channels = info->maxInputChannels;
            device.max_output_channels = info->maxOutputChannels;
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

std::unique_ptr<InputStream> AudioSystem::open_input(int device_index) {
    std::lock_guard<std::mutex> lock(mutex_);
    wait_ready();
    if (terminated_) throw AudioError("The audio system has been shut down.");
    if (!initialised_) throw AudioError("PortAudio could not be initialised: " + init_error_);
    CaptureTarget target;
    target.device_index = device_index;
    return std::make_unique<PortAudioInputStream>(target);
}

std::vector<SoundServerSource> AudioSystem::sources() {
    std::lock_guard<std::mutex> lock(mutex_);
    wait_ready();
    if (!initialised_ || terminated_) return {};
    std::lock_guard<std::mutex> pa_lock(portaudio_mutex());
    if (server_device_index() < 0) return {};
    return sources_;
}

std::unique_ptr<InputStream> AudioSystem::open_source(const SoundServerSource& source) {
    std::lock_guard<std::mutex> lock(mutex_);
    wait_ready();
    if (terminated_) throw AudioError("The audio system has been shut down.");
    if (!initialised_) throw AudioError("PortAudio could not be initialised: " + init_error_);
    // A name the quotes could not hold is no name the server gives.
    if (source.name.empty() || source.name.find_first_of("\"\\") != std::string::npos) {
        throw AudioError(portaudio().get_error_text(paInvalidDevice));
    }
    CaptureTarget target;
    target.alsa_device = server_device_for(source.name);
    if (source.rate > 0 && source.channels > 0) target.format = DeviceFormat{source.rate, source.channels};
    {
        std::lock_guard<std::mutex> pa_lock(portaudio_mutex());
        const int server = server_device_index();
        if (server < 0) throw AudioError(portaudio().get_error_text(paInvalidDevice));
        target.latency = portaudio().get_device_info(server)->defaultHighInputLatency;
    }
    return std::make_unique<PortAudioInputStream>(target);
}

void AudioSystem::shutdown() {
    std::lock_guard<std::mutex> lock(mutex_);
    wait_ready();
    if (initialised_ && !terminated_) detail::portaudio_release();
    terminated_ = true;
}

}  // namespace corvane
