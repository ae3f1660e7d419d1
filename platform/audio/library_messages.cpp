#include "platform/audio/library_messages.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <mutex>

namespace corvane::detail {
namespace {

void drop_alsa_message(const char*, int, const char*, int, const char*, ...) {}

void drop_jack_message(const char*) {}

using JackMessageSetter = void (*)(void (*)(const char*));

// PortAudio loads the JACK client library itself when it was built with JACK; the program never calls
// JACK, so it looks the setters up only in a library already loaded and links nothing of its own.
void quiet_jack() {
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
        if (void* symbol = ::dlsym(RTLD_DEFAULT, name)) {
            reinterpret_cast<JackMessageSetter>(symbol)(drop_jack_message);
        }
    }
}

}  // namespace

void quiet_audio_library_messages() {
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(drop_alsa_message);
        quiet_jack();
    });
}

}  // namespace corvane::detail
