#include "platform/audio/library_messages.h"

#include <dlfcn.h>

#include <mutex>

namespace corvane::detail {
namespace {

void drop_alsa_message(const char*, int, const char*, int, const char*, ...) {}

void drop_jack_message(const char*) {}

using AlsaMessageHandler = void (*)(const char*, int, const char*, int, const char*, ...);
using AlsaMessageSetter = int (*)(AlsaMessageHandler);
using JackMessageSetter = void (*)(void (*)(const char*));

// The setters are looked up among the libraries PortAudio was loaded with, and only used when there: a
// PortAudio built without JACK brings no JACK, and the program links neither library itself.
void quiet_alsa_and_jack(void* portaudio) {
    if (void* symbol = ::dlsym(portaudio, "snd_lib_error_set_handler")) {
        reinterpret_cast<AlsaMessageSetter>(symbol)(drop_alsa_message);
    }
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
        if (void* symbol = ::dlsym(portaudio, name)) {
            reinterpret_cast<JackMessageSetter>(symbol)(drop_jack_message);
        }
    }
}

}  // namespace

void quiet_audio_library_messages(void* portaudio) {
    static std::once_flag once;
    std::call_once(once, [portaudio] { quiet_alsa_and_jack(portaudio); });
}

}  // namespace corvane::detail
