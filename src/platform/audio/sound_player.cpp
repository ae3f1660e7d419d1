#include "platform/audio/sound_player.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/portaudio_library.h"
#include "platform/audio/sndfile_library.h"

namespace corvane {

namespace {

using detail::portaudio;
using detail::portaudio_error_text;
using detail::portaudio_mutex;

// How long past its end a cue may wait for a sound server that takes its frames late.
constexpr auto kLateness = std::chrono::milliseconds(100);
// How long to wait for room in the stream before looking again: a fraction of its buffer.
constexpr auto kRoomWait = std::chrono::milliseconds(5);

struct Sound {
    int channels = 0;
    int sample_rate = 0;
    std::vector<short> samples;  // interleaved
};

Sound read_sound(const std::string& path) {
    const SndfileLibrary& sndfile = sndfile_library();
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file(sndfile.open(path.c_str(), SFM_READ, &info));
    if (!file) throw std::runtime_error("Could not open '" + path + "': " + sndfile.strerror(nullptr));
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0) {
        throw std::runtime_error("Could not read '" + path + "': not a playable sound.");
    }
    Sound sound;
    sound.channels = info.channels;
    sound.sample_rate = info.samplerate;
    sound.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t read = sndfile.readf_short(file.get(), sound.samples.data(), info.frames);
    if (read < 0) throw std::runtime_error("Could not read '" + path + "': " + sndfile.strerror(file.get()));
    sound.samples.resize(static_cast<std::size_t>(read) * static_cast<std::size_t>(info.channels));
    return sound;
}

// A started output stream; aborted and closed on destruction.
class OutputStream {
  public:
    explicit OutputStream(const Sound& sound) {
        {
            std::lock_guard<std::mutex> lock(portaudio_mutex());
            PaStreamParameters output{};
            output.device = portaudio().get_default_output_device();
            const PaDeviceInfo* info =
                output.device != paNoDevice ? portaudio().get_device_info(output.device) : nullptr;
            if (info == nullptr) throw std::runtime_error("No audio output device.");
            output.channelCount = sound.channels;
            output.sampleFormat = paInt16;
            output.suggestedLatency = info->defaultHighOutputLatency;
            const PaError error =
                portaudio().open_stream(&stream_, nullptr, &output, sound.sample_rate,
                                        paFramesPerBufferUnspecified, paClipOff, nullptr, nullptr);
            if (error != paNoError) {
                stream_ = nullptr;
                throw std::runtime_error(portaudio_error_text(error));
            }
        }
        const PaError error = portaudio().start_stream(stream_);
        if (error != paNoError) {
            const std::string text = portaudio_error_text(error);
            std::lock_guard<std::mutex> lock(portaudio_mutex());
            portaudio().close_stream(std::exchange(stream_, nullptr));
            throw std::runtime_error(text);
        }
        const PaStreamInfo* info = portaudio().get_stream_info(stream_);
        latency_ = std::chrono::duration<double>(info != nullptr ? info->outputLatency : 0.0);
    }
    ~OutputStream() {
        // Reached on an error path only (close() closes on success).
        if (stream_ == nullptr) return;
        portaudio().abort_stream(stream_);
        std::lock_guard<std::mutex> lock(portaudio_mutex());
        portaudio().close_stream(stream_);
    }
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // How many frames a write takes now without waiting. When the stream cannot tell, a write of `wanted`
    // frames is tried, which waits and reports what is wrong.
    long room(long wanted) {
        const long room = portaudio().get_stream_write_available(stream_);
        return room < 0 ? wanted : room;
    }

    void write(const short* frames, unsigned long count) {
        const PaError error = portaudio().write_stream(stream_, frames, count);
        // An underflow only means the device ran dry for a moment (a busy machine); the cue goes on.
        if (error != paOutputUnderflowed) check(error);
    }

    // What the stream holds ahead of the device, as PortAudio reports it.
    std::chrono::duration<double> latency() const { return latency_; }

    // Drops whatever the sound server has not played yet, and closes the stream.
    void close() {
        PaStream* stream = std::exchange(stream_, nullptr);
        const PaError abort_error = portaudio().abort_stream(stream);
        std::lock_guard<std::mutex> lock(portaudio_mutex());
        const PaError close_error = portaudio().close_stream(stream);
        check(abort_error);
        check(close_error);
    }

  private:
    static void check(PaError error) {
        if (error != paNoError) throw std::runtime_error(portaudio_error_text(error));
    }
    PaStream* stream_ = nullptr;
    std::chrono::duration<double> latency_{0.0};
};

}  // namespace

// Cues play on threads of their own, may overlap one another, and may still be playing while the audio
// system shuts down at close. Each one therefore holds its own reference on PortAudio
// (detail::PortAudioReference): when the audio system is up, that costs a counter increment; when it is
// already shut down, the cue starts and terminates PortAudio for itself. All calls that touch PortAudio's
// globals take the one process-wide lock the capture side takes too, so overlapping cues and a concurrent
// shutdown never race on PortAudio's initialisation count or its list of open streams.
void play_wav_blocking(const std::string& path) {
    using Clock = std::chrono::steady_clock;
    const Sound sound = read_sound(path);
    if (sound.samples.empty()) return;
    detail::PortAudioReference library;
    OutputStream stream(sound);
    const auto started = Clock::now();
    // Nothing is written yet, so this is the whole buffer: once the stream has that much room again, it
    // has handed every frame to the sound server.
    const long capacity = stream.room(0);
    const auto channels = static_cast<std::size_t>(sound.channels);
    const std::size_t frames = sound.samples.size() / channels;
    const std::chrono::duration<double> length(static_cast<double>(frames) / sound.sample_rate);
    // Played to its end: the sound's own length, then what the stream still held ahead of the device.
    const auto played = started + std::chrono::duration_cast<Clock::duration>(length + stream.latency());
    // The sound server need not take the frames as fast as they play: a sink with nothing else to play
    // may wake only every 2 seconds, and a blocking write or a drain then waits that long (a cue would
    // hold up the program's close for it). So frames are written only as the stream has room for them,
    // and the cue ends a moment after it has had its time, whatever the server still holds.
    const auto deadline = played + kLateness;
    constexpr long kChunkFrames = 1024;
    for (std::size_t done = 0; done < frames && Clock::now() < deadline;) {
        const long wanted = static_cast<long>(std::min<std::size_t>(kChunkFrames, frames - done));
        const long count = std::min(stream.room(wanted), wanted);
        if (count <= 0) {
            std::this_thread::sleep_for(kRoomWait);
            continue;
        }
        stream.write(sound.samples.data() + done * channels, static_cast<unsigned long>(count));
        done += static_cast<std::size_t>(count);
    }
    if (capacity <= 0) {
        // A stream that cannot tell its room gets the time the sound takes.
        std::this_thread::sleep_until(played);
    } else {
        while (stream.room(capacity) < capacity && Clock::now() < deadline)
            std::this_thread::sleep_for(kRoomWait);
    }
    stream.close();
}

}  // namespace corvane
