/*
 * Wraps PortAudio's start and termination in a process-wide timed mutex, with PortAudioReference
 * tying one initialisation to an object's lifetime and reporting failure as AudioError.
 */
#include "platform/portaudio_library.h"

#include <chrono>

#include "platform/audio.h"

namespace corvane::detail {

std::timed_mutex& portaudio_mutex() {
    static std::timed_mutex mutex;
    return mutex;
}

std::string portaudio_error_text(PaError error) {
    std::string text = Pa_GetErrorText(error);
    if (error == paUnanticipatedHostError) {
        // Only this error code has a host message behind it; it is added in brackets when not
        // empty.
        const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
        if (info != nullptr && info->errorText != nullptr && info->errorText[0] != '\0') {
            text += std::string(" (") + info->errorText + ")";
        }
    }
    return text;
}

PaError portaudio_acquire() {
    std::lock_guard<std::timed_mutex> lock(portaudio_mutex());
    return Pa_Initialize();
}

void portaudio_release() noexcept {
    // Waits at most three seconds for the lock; without it, Pa_Terminate is skipped and the
    // initialisation stays counted.
    std::unique_lock<std::timed_mutex> lock(portaudio_mutex(), std::chrono::seconds(3));
    if (lock.owns_lock()) Pa_Terminate();
}

PortAudioReference::PortAudioReference() {
    const PaError error = portaudio_acquire();
    if (error != paNoError) {
        throw AudioError("PortAudio could not be initialised: " + portaudio_error_text(error));
    }
}

PortAudioReference::~PortAudioReference() {
    portaudio_release();
}

}  // namespace corvane::detail
