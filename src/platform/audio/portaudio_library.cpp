/*
 * Loads PortAudio at run time and counts its users. load() fills the function table behind
 * portaudio(), while portaudio_acquire() and portaudio_release() pair Pa_Initialize with
 * Pa_Terminate under one process-wide mutex, and PortAudioReference ties that pair to an object's
 * lifetime. A load failure travels as kPortAudioMissing, which portaudio_error_text() turns back
 * into the loader's reason.
 */
#include "platform/audio/portaudio_library.h"

#include <chrono>
#include <thread>

#include "platform/audio/capture.h"
#include "platform/audio/library_messages.h"
#include "platform/runtime_library.h"

namespace corvane::detail {
namespace {

constexpr const char* kLibraryName = "libportaudio.so.2";

PortAudioLibrary load() {
    void* library = open_runtime_library(kLibraryName, "The audio library");
    PortAudioLibrary pa{};
    const auto resolve = [library](const char* name, auto& function) {
        resolve_symbol(library, kLibraryName, name, function);
    };
    resolve("Pa_Initialize", pa.initialize);
    resolve("Pa_Terminate", pa.terminate);
    resolve("Pa_GetErrorText", pa.get_error_text);
    resolve("Pa_GetLastHostErrorInfo", pa.get_last_host_error_info);
    resolve("Pa_GetDeviceCount", pa.get_device_count);
    resolve("Pa_GetDeviceInfo", pa.get_device_info);
    resolve("Pa_GetDefaultOutputDevice", pa.get_default_output_device);
    resolve("Pa_IsFormatSupported", pa.is_format_supported);
    resolve("Pa_OpenStream", pa.open_stream);
    resolve("Pa_StartStream", pa.start_stream);
    resolve("Pa_StopStream", pa.stop_stream);
    resolve("Pa_AbortStream", pa.abort_stream);
    resolve("Pa_CloseStream", pa.close_stream);
    resolve("Pa_ReadStream", pa.read_stream);
    resolve("Pa_WriteStream", pa.write_stream);
    resolve("Pa_GetStreamReadAvailable", pa.get_stream_read_available);
    resolve("Pa_GetStreamWriteAvailable", pa.get_stream_write_available);
    resolve("Pa_GetStreamInfo", pa.get_stream_info);
    resolve("PaAlsa_InitializeStreamInfo", pa.alsa_initialize_stream_info);
    // quiet_audio_library_messages() searches this handle for the ALSA and JACK setters.
    pa.handle = library;
    return pa;
}

}  // namespace

const PortAudioLibrary& portaudio() {
    return load_once(&load);
}

std::mutex& portaudio_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::string portaudio_error_text(PaError error) {
    if (error == kPortAudioMissing) {
        // The loader keeps its reason and gives it again with every later call.
        try {
            // Called only for its exception, whose message is the text wanted here.
            portaudio();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    }
    std::string text = portaudio().get_error_text(error);
    // This code says only that the host API failed, so the host's own text, if any, follows in
    // brackets, as in " (Input/output error)".
    if (error == paUnanticipatedHostError) {
        const PaHostErrorInfo* info = portaudio().get_last_host_error_info();
        if (info != nullptr && info->errorText != nullptr && info->errorText[0] != '\0') {
            text += std::string(" (") + info->errorText + ")";
        }
    }
    return text;
}

PaError portaudio_acquire() {
    const PortAudioLibrary* pa = nullptr;
    try {
        pa = &portaudio();
    } catch (const std::runtime_error&) {
        return kPortAudioMissing;
    }
    // Must come before initialize(), whose device probing sets off the messages.
    quiet_audio_library_messages(pa->handle);
    std::lock_guard<std::mutex> lock(portaudio_mutex());
    return pa->initialize();
}

void portaudio_release() noexcept {
    std::unique_lock<std::mutex> lock(portaudio_mutex(), std::defer_lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // std::mutex has no timed lock, so this polls every millisecond. Giving up after three seconds
    // skips terminate(), which leaves PortAudio's count one higher and the library running.
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // After a successful acquire the table is already loaded, so portaudio() does not throw inside
    // this noexcept function.
    portaudio().terminate();
}

PortAudioReference::PortAudioReference() {
    const PaError error = portaudio_acquire();
    if (error != paNoError) {
        // Throwing from the constructor means the destructor never runs, so a failed initialize()
        // gets no terminate().
        throw AudioError("PortAudio could not be initialised: " + portaudio_error_text(error));
    }
}

PortAudioReference::~PortAudioReference() {
    portaudio_release();
}

}  // namespace corvane::detail
