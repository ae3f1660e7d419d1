// The three global chords and their watchdog.
#include <QTimer>

#include <algorithm>
#include <chrono>

#include "utils/console.h"
#include "utils/corvane.h"

namespace corvane {

// Each distinct message is reported once for the life of the window, however often the watchdog or
// a registration meets it. The whole text is compared, so the same failure in other words counts
// as new.
void Corvane::report_keyboard_failure(const std::string& what) {
    if (std::find(reported_keyboard_failures_.begin(), reported_keyboard_failures_.end(), what) !=
        reported_keyboard_failures_.end()) {
        return;
    }
    reported_keyboard_failures_.push_back(what);
    diagnostic_line("Global keyboard shortcuts: " + what);
}

// Each handle has its own try block, so one that throws does not keep the others from being
// removed. chord_states is left as it was.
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

// True means that the name was known and its command was called, not that the command achieved
// anything.
bool Corvane::run_instance_command(const QString& name) {
    if (name == QLatin1String("toggle-edit")) {
        toggle_recording(QStringLiteral("edit"));
    } else if (name == QLatin1String("toggle-transcribe")) {
        toggle_recording(QStringLiteral("transcribe"));
    } else if (name == QLatin1String("cancel")) {
        cancel_recording();
    } else if (name == QLatin1String("retry")) {
        retry_last_recording();
    } else if (name == QLatin1String("show")) {
        // show() by itself leaves a minimised window minimised.
        if (isMinimized()) showNormal();
        show();
        raise();
        activateWindow();
    } else {
        return false;
    }
    return true;
}

void Corvane::trigger_pressed(const QString& action, std::chrono::steady_clock::time_point when) {
    const bool record_trigger =
        action == QLatin1String("toggle-edit") || action == QLatin1String("toggle-transcribe");
    // Read before the command runs, because the toggle changes it. Together with the second look
    // at recording below, it tells a press that started a recording from one that stopped it or
    // failed to start it.
    const bool starts_recording = record_trigger && !recording.load();
    // Every press, cancel included, forgets the chord held before, so a late release of that chord
    // does nothing.
    held_trigger_.clear();
    run_instance_command(action);
    if (hold_to_talk && starts_recording && recording.load()) {
        held_trigger_ = action;
        held_trigger_since_ = when;
    }
}

// Ends a recording when the chord that started it was held for longer than hold_threshold. A hold
// of exactly hold_threshold still counts as a tap.
void Corvane::trigger_released(const QString& action, std::chrono::steady_clock::time_point when) {
    if (held_trigger_.isEmpty() || action != held_trigger_) return;
    held_trigger_.clear();
    // A tap leaves the recording running, for the next press to stop.
    if (!hold_to_talk || !recording.load() || when - held_trigger_since_ <= hold_threshold) return;
    run_instance_command(action);
}

// Each chord is tried by itself. chord_states gets an entry for every chord, held or not, while
// hotkeys gets a handle only for those that were taken.
void Corvane::register_hotkeys() {
    remove_hotkeys();
    chord_states.clear();
    const QString mod = is_mac ? QStringLiteral("Cmd") : QStringLiteral("Win");
    // A chord runs the same command as `corvane --<command>` does.
    const struct {
        const char* chord;
        QString label;
        const char* command;
    } chords[] = {
        {is_mac ? "command+j" : "win+j", mod + QStringLiteral("+J"), "toggle-edit"},
        {is_mac ? "command+ctrl+j" : "win+ctrl+j", mod + QStringLiteral("+Ctrl+J"), "toggle-transcribe"},
        {is_mac ? "command+x" : "win+x", mod + QStringLiteral("+X"), "cancel"},
    };
    for (const auto& chord : chords) {
        ChordState state;
        state.label = chord.label;
        try {
            // The facility calls back on its own thread; the command runs on the UI thread, in arrival order.
            // The times are taken here, as the keys move: the UI thread may be busy for a while.
            const QString command = QString::fromLatin1(chord.command);
            hotkeys.push_back(keyboard->add_hotkey_with_release(
                chord.chord,
                [this, command] {
                    const auto when = std::chrono::steady_clock::now();
                    post_to_ui([this, command, when] { trigger_pressed(command, when); });
                },
                [this, command] {
                    const auto when = std::chrono::steady_clock::now();
                    post_to_ui([this, command, when] { trigger_released(command, when); });
                }));
            state.held = true;
        } catch (const KeyboardError& e) {
            // Only KeyboardError carries a cause; after other exceptions state.cause keeps its
            // initial value.
            state.cause = e.cause();
            state.failure = QString::fromStdString(e.what());
            report_keyboard_failure(e.what());
        } catch (const std::exception& e) {
            state.failure = QString::fromStdString(e.what());
            report_keyboard_failure(e.what());
        }
        chord_states.push_back(state);
    }
}

// Asking about the shift key is a probe: the answer is ignored and only an exception counts. While
// the facility answers and at least one chord is held, nothing is registered again.
void Corvane::check_hotkeys() {
    bool facility_works = true;
    try {
        keyboard->is_pressed("shift");
    } catch (const std::exception& e) {
        facility_works = false;
        report_keyboard_failure(e.what());
    }
    if (!facility_works || hotkeys.empty()) register_hotkeys();
    // Armed again only at the end, so checks never overlap. Each outside call starts a further
    // chain of timers, so one call is enough.
    QTimer::singleShot(30000, this, [this] { check_hotkeys(); });
}

}  // namespace corvane
