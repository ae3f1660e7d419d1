// What starts a command: on X11 the four global chords, with a watchdog that takes them again when the
// keyboard facility lost them; on Wayland the desktop's shortcuts portal; commands from the command line
// (the instance channel) and the tray; hold to talk on top. A trigger runs the command a chord of the same
// meaning runs ("toggle-edit", "toggle-transcribe", "toggle-command", "cancel", "retry", "show").
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/dictation.h"
#include "app/recorder.h"
#include "app/settings.h"
#include "app/ui_thread.h"
#include "core/key_names.h"
#include "platform/global_keyboard.h"
#include "platform/session.h"

namespace corvane {

class PortalShortcuts;
class RemoteDesktopKeyboard;

class Triggers : public QObject {
    Q_OBJECT
  public:
    // With hold to talk on, a record chord held longer than this records until it is let go.
    static constexpr std::chrono::milliseconds hold_threshold{300};

    // What the last registration got for each chord, in registration order.
    struct ChordState {
        QString label;  // "Win+J"
        bool held = false;
        KeyboardError::Cause cause = KeyboardError::Cause::Other;
        QString failure;  // the facility's reason when not held
    };

    Triggers(const Settings& settings, Dictation& dictation, const Recorder& recorder, const UiThread& ui,
             bool is_mac, QObject* parent = nullptr);
    ~Triggers() override;

    // Opens the keyboard facility, takes the chords (or asks the portal) and starts the watchdog.
    void start_global_keyboard();
    // Lets the chords go and closes the facility, so no chord calls back into a program going away.
    void stop_global_keyboard();

    // Runs the command `name`; false for any other name. "show" asks the window to come up.
    bool run_instance_command(const QString& name);
    // Why the command `name` cannot run now, as the command socket answers it ("recording"); empty when it
    // can. A retry while recording would paste the old take's text while the user still dictates.
    QByteArray refusal(const QString& name) const;
    // A trigger pressed or let go, from the chords or from a desktop shortcut service; `when` is when the
    // key went down or up. Presses run the command; with hold to talk on, letting go of a record trigger
    // whose press started a recording, once held past the threshold, stops it. A shorter tap toggles as a
    // press without release does.
    void trigger_pressed(const QString& action,
                         std::chrono::steady_clock::time_point when = std::chrono::steady_clock::now());
    void trigger_released(const QString& action,
                          std::chrono::steady_clock::time_point when = std::chrono::steady_clock::now());

    void register_hotkeys();
    // The watchdog's tick, every 30 seconds.
    void check_hotkeys();
    void remove_hotkeys();
    const std::vector<GlobalKeyboard::Handle>& hotkeys() const { return hotkeys_; }
    const std::vector<ChordState>& chord_states() const { return chord_states_; }

    // The keyboard facility; null before it is started.
    GlobalKeyboard* keyboard() const { return keyboard_.get(); }
    // Puts another facility in place (a test's) and gives back the one in use.
    std::unique_ptr<GlobalKeyboard> use_keyboard(std::unique_ptr<GlobalKeyboard> keyboard) {
        std::swap(keyboard_, keyboard);
        return keyboard;
    }
    // The session, read from the environment when the program starts.
    const Session& session() const { return session_; }
    // On Wayland, the desktop's shortcuts portal; null until the first registration made it.
    PortalShortcuts* portal_shortcuts() const { return portal_shortcuts_.get(); }
    // Whether the session bus offers the RemoteDesktop portal's keyboard; unknown until it has answered.
    std::optional<bool> remote_desktop_offered() const { return remote_desktop_offered_; }
    // The same answer for a paste, which asks from a processing thread.
    bool remote_desktop_keyboard_offered() const { return remote_desktop_keyboard_offered_.load(); }
    // The ways in use, from the session and what its portals offer.
    Mechanisms mechanisms() const;
    // The RemoteDesktop portal's keyboard, made on first use with the restore token kept in the settings
    // (REMOTE_DESKTOP_TOKEN); a new token the desktop hands out replaces the kept one. Any thread.
    RemoteDesktopKeyboard& remote_desktop_keyboard();

  signals:
    // The "show" command: the window comes up and takes the focus.
    void show_requested();

  private:
    PortalShortcuts& shortcuts_portal();
    void save_remote_desktop_token(const std::string& token);
    // Reports a keyboard facility failure on standard error once, not at every watchdog tick.
    void report_keyboard_failure(const std::string& what);

    const Settings& settings_;
    Dictation& dictation_;
    const Recorder& recorder_;
    const UiThread& ui_;
    bool is_mac_;
    Session session_ = detect_session();
    std::unique_ptr<GlobalKeyboard> keyboard_;
    std::vector<GlobalKeyboard::Handle> hotkeys_;
    std::vector<ChordState> chord_states_;
    std::unique_ptr<PortalShortcuts> portal_shortcuts_;
    std::optional<bool> remote_desktop_offered_;
    std::atomic<bool> remote_desktop_keyboard_offered_{false};
    std::mutex remote_desktop_mutex_;
    std::unique_ptr<RemoteDesktopKeyboard> remote_desktop_;
    std::vector<std::string> reported_keyboard_failures_;
    // The record trigger whose press started the running recording under hold to talk, and when.
    QString held_trigger_;
    std::chrono::steady_clock::time_point held_trigger_since_;
};

}  // namespace corvane
