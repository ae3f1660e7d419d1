// Keeps the sound libraries under PortAudio from writing to standard error.
#pragma once

namespace corvane::detail {

// ALSA reports every card and plugin PortAudio probes but the machine lacks ("Unknown PCM cards.pcm.rear",
// "cannot find card '0'"), and the JACK client library every failed connection to a JACK server that is
// not running: some 80 lines at each start and at each stream opened, none of them about a failure the
// program has. Installs the libraries' own message handlers, which drop those messages; PortAudio's
// error codes still report every real failure. Standard error itself stays open for the program's own
// lines. Safe to call more than once and from any thread; call before PortAudio is first initialised.
// `portaudio` is the loaded PortAudio library: ALSA and JACK are found among the libraries it brought.
void quiet_audio_library_messages(void* portaudio);

}  // namespace corvane::detail
