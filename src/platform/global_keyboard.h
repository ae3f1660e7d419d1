// The system-wide keyboard facility: global chords, key state, synthetic chords.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/key_names.h"

namespace corvane {

class GlobalKeyboard {
  public:
    using Handle = int;
    using Callback = std::function<void()>;

    virtual ~GlobalKeyboard() = default;
    // Registers a chord such as "win+j" or "command+ctrl+j"; the callback runs on the facility's own thread.
    // Throws KeyboardError when the chord cannot be grabbed (e.g. another program holds it).
    virtual Handle add_hotkey(const std::string& chord, Callback callback) = 0;
    // The same, and `on_release` runs (on the same thread) when the chord's key is let go after a press
    // that fired. A held key's repeats are neither presses nor releases. A facility that cannot see
    // releases never runs `on_release`.
    virtual Handle add_hotkey_with_release(const std::string& chord, Callback on_press, Callback on_release) {
        static_cast<void>(on_release);
        return add_hotkey(chord, std::move(on_press));
    }
    // Throws KeyboardError for an unknown or already removed handle; never leaves a grab behind.
    virtual void remove_hotkey(Handle handle) = 0;
    // Whether a named key ("shift") is down now; throws KeyboardError when the facility does not work.
    virtual bool is_pressed(const std::string& key) = 0;
    // Presses and releases a chord such as "ctrl+v", after the user has let go of every modifier (bounded
    // wait). Throws KeyboardError on failure; never leaves a key pressed.
    virtual void send(const std::string& chord) = 0;
    // The names of the application whose window has the keyboard focus, which decide the chord that
    // pastes there: on X11 the window's WM_CLASS (instance, then class); on Wayland its app id. Empty when
    // unknown; never throws.
    virtual std::vector<std::string> focused_application() { return {}; }
    // Gives the keyboard focus back to the window of another process that focused_application() last
    // found focused, where this desktop lets a program do so; false when it cannot, or none is known or it
    // is gone. Never throws.
    virtual bool focus_earlier_window() { return false; }
    // Whether the window with the keyboard focus is one of this process's; nothing where the desktop does
    // not tell. Never throws.
    virtual std::optional<bool> focus_is_ours() { return std::nullopt; }
};

// The implementation for this platform (X11 here). Never fails: a facility without a display reports
// failures from its operations instead.
std::unique_ptr<GlobalKeyboard> make_global_keyboard();

}  // namespace corvane
