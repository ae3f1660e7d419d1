#include "platform/sound_player.h"

#include <portaudio.h>
#include <sndfile.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/portaudio_library.h"

namespace corvane {

namespace {

using detail::portaudio_error_text;
using detail::portaudio_mutex;

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

struct Sound {
    int channels = 0;
    int sample_rate = 0;
    std::vector<short> samples;  // interleaved
};

Sound read_sound(const std::string& path) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) throw std::runtime_error("Could not open '" + path + "': " + sf_strerror(nullptr));
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0) {
        throw std::runtime_error("Could not read '" + path + "': not a playable sound.");
    }
    Sound sound;
    sound.channels = info.channels;
    sound.sample_rate = info.samplerate;
    sound.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_short(file.get(), sound.samples.data(), info.frames);
    if (read < 0) throw std::runtime_error("Could not read '" + path + "': " + sf_strerror(file.get()));
    sound.samples.resize(static_cast<std::size_t>(read) * static_cast<std::size_t>(info.channels));
    return sound;
}

// A started blocking output stream; stopped and closed on destruction.
class OutputStream {
  public:
    explicit OutputStream(const Sound& sound) {
        {
            std::lock_guard<std::mutex> lock(portaudio_mutex());
            PaStreamParameters output{};
            output.device = Pa_GetDefaultOutputDevice();
            const PaDeviceInfo* info =
                output.device != paNoDevice ? Pa_GetDeviceInfo(output.device) : nullptr;
            if (info == nullptr) throw std::runtime_error("No audio output device.");
            output.channelCount = sound.channels;
            output.sampleFormat = paInt16;
            output.suggestedLatency = info->defaultHighOutputLatency;
            const PaError error = Pa_OpenStream(&stream_, nullptr, &output, sound.sample_rate,
                                                paFramesPerBufferUnspecified, paClipOff, nullptr, nullptr);
            if (error != paNoError) {
                stream_ = nullptr;
                throw std::runtime_error(portaudio_error_text(error));
            }
        }
        const PaError error = Pa_StartStream(stream_);
        if (error != paNoError) {
            const std::string text = portaudio_error_text(error);
            std::lock_guard<std::mutex> lock(portaudio_mutex());
            Pa_CloseStream(std::exchange(stream_, nullptr));
            throw std::runtime_error(text);
        }
    }
    ~OutputStream() {
        // Reached on an error path only (finish() closes on success): drop whatever is still queued.
        if (stream_ == nullptr) return;
        Pa_AbortStream(stream_);
        std::lock_guard<std::mutex> lock(portaudio_mutex());
        Pa_CloseStream(stream_);
    }
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    void write(const short* frames, unsigned long count) {
        const PaError error = Pa_WriteStream(stream_, frames, count);
        // An underflow only means the device ran dry for a moment (a busy machine); the cue goes on.
        if (error != paOutputUnderflowed) check(error);
    }

    // Waits until everything written has been played, then closes the stream.
    void finish() {
        check(Pa_StopStream(stream_));
        PaStream* stream = std::exchange(stream_, nullptr);
        std::lock_guard<std::mutex> lock(portaudio_mutex());
        check(Pa_CloseStream(stream));
    }

  private:
    static void check(PaError error) {
        if (error != paNoError) throw std::runtime_error(portaudio_error_text(error));
    }
    PaStream* stream_ = nullptr;
};

}  // namespace

// Cues play on threads of their own, may overlap one another, and may still be playing while the audio
// system shuts down at close. Each one therefore holds its own reference on PortAudio
// (detail::PortAudioReference): when the audio system is up, that costs a counter increment; when it is
// already shut down, the cue starts and terminates PortAudio for itself. All calls that touch PortAudio's
// globals take the one process-wide lock the capture side takes too, so overlapping cues and a concurrent
// shutdown never race on PortAudio's initialisation count or its list of open streams.
void play_wav_blocking(const std::string& path) {
    const Sound sound = read_sound(path);
    if (sound.samples.empty()) return;
    detail::PortAudioReference library;
    OutputStream stream(sound);
    constexpr std::size_t kChunkFrames = 1024;
    const auto channels = static_cast<std::size_t>(sound.channels);
    const std::size_t frames = sound.samples.size() / channels;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t count = std::min(kChunkFrames, frames - done);
        stream.write(sound.samples.data() + done * channels, static_cast<unsigned long>(count));
        done += count;
    }
    stream.finish();
}

}  // namespace corvane
