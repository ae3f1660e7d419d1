// PortAudio behind RAII: the audio system handle and blocking capture streams.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/sound_server_sources.h"

namespace corvane {

class AudioError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct AudioDeviceInfo {
    std::string name;
    int max_input_channels = 0;
    int max_output_channels = 0;
};

// Device name -> device index, in enumeration order.
using DeviceMap = std::vector<std::pair<std::string, int>>;

// Input devices only; a later device whose name is already listed replaces the index but keeps the first
// position.
DeviceMap input_devices_from(const std::vector<AudioDeviceInfo>& devices);

// First device bearing the name, input or not; throws AudioError "Device '{name}' not found.".
int device_index_by_name(const std::vector<AudioDeviceInfo>& devices, const std::string& name);

// The fixed capture format.
constexpr int kSampleRate = 16000;
constexpr int kChannels = 1;
constexpr int kFramesPerBuffer = 1024;
constexpr int kBytesPerSample = 2;
constexpr int kBlockBytes = kFramesPerBuffer * kChannels * kBytesPerSample;

// What a device is opened at. A device that does not take the capture format itself (most devices opened
// by their hardware name run at 44.1 or 48 kHz with two channels) is opened at one it takes, and what it
// delivers is converted to the capture format on the stream's reader thread.
struct DeviceFormat {
    int rate = kSampleRate;
    int channels = kChannels;
    bool operator==(const DeviceFormat& other) const {
        return rate == other.rate && channels == other.channels;
    }
};

// The first format `takes` accepts: the capture format; then the device's default rate and the usual
// rates, each with one channel, two, and all the device has. None when it takes none of them.
std::optional<DeviceFormat> choose_device_format(double default_rate, int max_channels,
                                                 const std::function<bool(const DeviceFormat&)>& takes);

// A blocking 16 kHz mono paInt16 input stream, started when opened, whatever the device runs at. Closed on
// destruction.
class InputStream {
  public:
    virtual ~InputStream() = default;
    // Reads kFramesPerBuffer frames (kBlockBytes bytes); throws AudioError on failure. An input overflow is
    // not a failure: the block is returned and overflow_count() goes up. A device that delivers nothing for
    // 5 seconds (a frozen or deadlocked sound server) fails the read with "No audio from the input device
    // for 5 seconds."; the stream is then left behind, and stop() and close() return at once.
    virtual std::string read_block() = 0;
    virtual void stop() = 0;   // throws AudioError; harmless when already stopped
    virtual void close() = 0;  // throws AudioError (the stream is released all the same); harmless when
                               // already closed
    virtual long overflow_count() const = 0;
};

// Pa_Initialize / Pa_Terminate. Initialisation runs on a thread of its own from construction, so the
// ~70 ms it costs overlaps other work; every call waits for it.
class AudioSystem {
  public:
    AudioSystem();
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    // Every device PortAudio enumerates, in index order; empty when PortAudio could not start (no device
    // at all, which is what no sound server looks like) or after shutdown().
    std::vector<AudioDeviceInfo> devices();
    // Opens and starts a capture stream in the fixed format; throws AudioError (also after shutdown()).
    std::unique_ptr<InputStream> open_input(int device_index);
    // The sound server's sources, as asked while PortAudio started; empty when no server answered, or when
    // PortAudio has no route to one (ALSA's "pulse" device) to record from them.
    std::vector<SoundServerSource> sources();
    // Opens and starts a capture stream on a source of the sound server, at the source's own rate and
    // channel count, so the server converts nothing; throws AudioError.
    std::unique_ptr<InputStream> open_source(const SoundServerSource& source);
    // Drops this object's hold on PortAudio, which terminates once no open stream or playing cue holds it
    // either. Idempotent; the destructor calls it.
    void shutdown();
    // PortAudio started and shutdown() has not been called.
    bool ok();

  private:
    void wait_ready();
    std::thread init_thread_;
    std::mutex mutex_;
    bool joined_ = false;
    bool initialised_ = false;
    bool terminated_ = false;
    std::string init_error_;
    std::vector<SoundServerSource> sources_;
};

}  // namespace corvane
