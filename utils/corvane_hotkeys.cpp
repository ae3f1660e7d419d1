// The three global chords and their watchdog.
#include <QTimer>

#include <algorithm>

#include "utils/console.h"
#include "utils/corvane.h"

namespace corvane {

void Corvane::report_keyboard_failure(const std::string& what) {
    if (std::find(reported_keyboard_failures_.begin(), reported_keyboard_failures_.end(), what) !=
        reported_keyboard_failures_.end()) {
        return;
    }
    reported_keyboard_failures_.push_back(what);
    diagnostic_line("Global keyboard shortcuts: " + what);
}

void Corvane::remove_hotkeys() {
    for (const GlobalKeyboard::Handle handle : hotkeys) {
        try {
            keyboard->remove_hotkey(handle);
        } catch (const std::exception&) {
            // A handle the facility no longer knows is already gone.
        }
    }
    hotkeys.clear();
}

void Corvane::register_hotkeys() {
    remove_hotkeys();
    const struct {
        const char* chord;
        std::function<void()> action;
    } chords[] = {
        {is_mac ? "command+j" : "win+j", [this] { toggle_recording(QStringLiteral("edit")); }},
        {is_mac ? "command+ctrl+j" : "win+ctrl+j",
         [this] { toggle_recording(QStringLiteral("transcribe")); }},
        {is_mac ? "command+x" : "win+x", [this] { cancel_recording(); }},
    };
    for (const auto& chord : chords) {
        try {
            // The facility calls back on its own thread; the command runs on the UI thread, in arrival order.
            hotkeys.push_back(
                keyboard->add_hotkey(chord.chord, [this, action = chord.action] { post_to_ui(action); }));
        } catch (const std::exception& e) {
            report_keyboard_failure(e.what());
        }
    }
}

void Corvane::check_hotkeys() {
    bool facility_works = true;
    try {
        keyboard->is_pressed("shift");
    } catch (const std::exception& e) {
        facility_works = false;
        report_keyboard_failure(e.what());
    }
    if (!facility_works || hotkeys.empty()) register_hotkeys();
    QTimer::singleShot(30000, this, [this] { check_hotkeys(); });
}

}  // namespace corvane
