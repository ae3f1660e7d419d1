// Shared, reference-counted ownership of the PortAudio library for capture streams and cue playback.
#pragma once

#include <pa_linux_alsa.h>
#include <portaudio.h>

#include <mutex>
#include <string>

namespace corvane::detail {

// libportaudio, loaded when the audio system first starts (platform/runtime_library.h): with ALSA, JACK
// and JACK's database library under it, linking it had the loader map and relocate four libraries before
// the window could open, and the window needs none of them for its first frame.
struct PortAudioLibrary {
    decltype(&::Pa_Initialize) initialize;
    decltype(&::Pa_Terminate) terminate;
    decltype(&::Pa_GetErrorText) get_error_text;
    decltype(&::Pa_GetLastHostErrorInfo) get_last_host_error_info;
    decltype(&::Pa_GetDeviceCount) get_device_count;
    decltype(&::Pa_GetDeviceInfo) get_device_info;
    decltype(&::Pa_GetDefaultOutputDevice) get_default_output_device;
    decltype(&::Pa_IsFormatSupported) is_format_supported;
    decltype(&::Pa_OpenStream) open_stream;
    decltype(&::Pa_StartStream) start_stream;
    decltype(&::Pa_StopStream) stop_stream;
    decltype(&::Pa_AbortStream) abort_stream;
    decltype(&::Pa_CloseStream) close_stream;
    decltype(&::Pa_ReadStream) read_stream;
    decltype(&::Pa_WriteStream) write_stream;
    decltype(&::Pa_GetStreamReadAvailable) get_stream_read_available;
    decltype(&::Pa_GetStreamWriteAvailable) get_stream_write_available;
    decltype(&::Pa_GetStreamInfo) get_stream_info;
    decltype(&::PaAlsa_InitializeStreamInfo) alsa_initialize_stream_info;
    void* handle;  // for the libraries loaded with it (ALSA, JACK)
};

// Loads libportaudio once (thread-safe). Throws std::runtime_error naming the library and the loader's
// reason when it or one of its entry points is missing; every later call throws the same.
const PortAudioLibrary& portaudio();

// What portaudio_acquire() returns when the library itself could not be loaded; portaudio_error_text()
// then gives the loader's reason. Outside PortAudio's own codes, which are all below -9999.
constexpr PaError kPortAudioMissing = -1;

// PortAudio keeps its initialisation count, its device list and its list of open streams in unguarded
// globals, and cues start PortAudio from threads of their own while the UI thread opens capture streams or
// shuts the audio system down. So every call that touches those globals (Pa_Initialize, Pa_Terminate,
// device queries, Pa_OpenStream, Pa_CloseStream) runs under this one process-wide lock. Calls on a single
// stream (start, read, write, stop) run outside it: they may block on a sick device, and must not stall
// every other user of the library while they do.
std::mutex& portaudio_mutex();

// Pa_GetErrorText, with the host's own text for an unanticipated host error (e.g. "Input/output error").
std::string portaudio_error_text(PaError error);

// One reference on the library: Pa_Initialize when made, Pa_Terminate when dropped, both under the lock.
// Every open stream and every playing cue holds a reference of its own, so the library is terminated only
// after the last user has let go, whatever the order: the audio system may shut down while a cue plays or
// a capture stream is still open, and Pa_Terminate never closes a stream under its owner's feet.
class PortAudioReference {
  public:
    PortAudioReference();  // throws AudioError when PortAudio cannot start
    ~PortAudioReference();
    PortAudioReference(const PortAudioReference&) = delete;
    PortAudioReference& operator=(const PortAudioReference&) = delete;
};

// The same reference, by hand, for owners that take it on one thread and drop it on another.
PaError portaudio_acquire();
// Waits for the lock a few seconds at most: a thread stuck inside PortAudio while holding it (a cue opening
// its stream on a frozen sound server) must not hang the program's close as well. The reference is then
// kept, so PortAudio is never terminated under that thread.
void portaudio_release() noexcept;

}  // namespace corvane::detail
