/*
 * Starts and terminates PortAudio under one process-wide mutex and turns its error codes into
 * text. PortAudioReference pairs the two calls, and since PortAudio counts initialisations, it
 * stays up until the last reference is released.
 */
#include "platform/audio/portaudio_library.h"

#include <chrono>
#include <thread>

#include "platform/audio/capture.h"
#include "platform/audio/library_messages.h"

namespace corvane::detail {

std::mutex& portaudio_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::string portaudio_error_text(PaError error) {
    std::string text = Pa_GetErrorText(error);
    if (error == paUnanticipatedHostError) {
        const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
        if (info != nullptr && info->errorText != nullptr && info->errorText[0] != '\0') {
            text += std::string(" (") + info->errorText + ")";
        }
    }
    return text;
}

PaError portaudio_acquire() {
    quiet_audio_library_messages();
    std::lock_guard<std::mutex> lock(portaudio_mutex());
    return Pa_Initialize();
}

void portaudio_release() noexcept {
    // std::mutex has no timed lock, so this retries every millisecond. After three seconds it
    // gives up and returns without Pa_Terminate, leaving that initialisation counted.
    std::unique_lock<std::mutex> lock(portaudio_mutex(), std::defer_lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Pa_Terminate();
}

PortAudioReference::PortAudioReference() {
    const PaError error = portaudio_acquire();
    // Throwing from the constructor means the destructor never runs, so a failed Pa_Initialize
    // gets no Pa_Terminate.
    if (error != paNoError) {
        throw AudioError("PortAudio could not be initialised: " + portaudio_error_text(error));
    }
}

PortAudioReference::~PortAudioReference() {
    portaudio_release();
}

}  // namespace corvane::detail
