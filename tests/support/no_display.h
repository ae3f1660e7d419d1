// A desktop without X, for the parts that look the display up in the environment: the keyboard facility
// connects with DISPLAY, while Qt keeps the connection it made at start. So the real facility fails as it
// does without an X server, in the same process as a working window.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/global_keyboard.h"

namespace corvane::test {

// Unsets DISPLAY while alive.
class WithoutDisplayVariable {
  public:
    WithoutDisplayVariable() {
        if (const char* display = std::getenv("DISPLAY")) saved_ = display;
        ::unsetenv("DISPLAY");
    }
    ~WithoutDisplayVariable() {
        if (saved_) ::setenv("DISPLAY", saved_->c_str(), 1);
    }
    WithoutDisplayVariable(const WithoutDisplayVariable&) = delete;
    WithoutDisplayVariable& operator=(const WithoutDisplayVariable&) = delete;

  private:
    std::optional<std::string> saved_;
};

// The real keyboard facility, made without a display. It has tried to connect when this returns; its
// is_pressed and send keep failing, while add_hotkey connects again whenever DISPLAY names a server.
inline std::unique_ptr<GlobalKeyboard> keyboard_without_display() {
    const WithoutDisplayVariable no_display;
    std::unique_ptr<GlobalKeyboard> keyboard = make_global_keyboard();
    try {
        // Queued behind the facility's first connection attempt, so that attempt saw no DISPLAY.
        keyboard->is_pressed("shift");
    } catch (const KeyboardError&) {
    }
    return keyboard;
}

}  // namespace corvane::test
