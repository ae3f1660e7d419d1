// The capture sources of the desktop's sound server (PulseAudio, or PipeWire through pipewire-pulse), asked
// with libpulse.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace corvane {

struct SoundServerSource {
    std::string name;         // the server's own name, e.g. "alsa_input.usb-0d8c_USB_Audio-00.mono-fallback"
    std::string description;  // what the desktop shows, e.g. "USB microphone"
    int rate = 0;             // the source's own sample rate and channel count
    int channels = 0;
};

// The server's sources in its order, without the monitors of its outputs (what is played, not what is
// heard). Empty when no server answers within `timeout`, which is also what a desktop without one gets.
std::vector<SoundServerSource> sound_server_sources(std::chrono::milliseconds timeout);

}  // namespace corvane
