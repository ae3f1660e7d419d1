#include "app/triggers.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QProcessEnvironment>
#include <QTimer>

#include <algorithm>
#include <chrono>

#include "app/data_folders.h"
#include "base/console.h"
#include "core/env_file.h"
#include "platform/desktop_delivery.h"
#include "platform/portal/global_shortcuts.h"
#include "platform/portal/portal_request.h"
#include "platform/portal/remote_desktop.h"

namespace corvane {

Triggers::Triggers(const Settings& settings, Dictation& dictation, const Recorder& recorder,
                   const UiThread& ui, bool is_mac, QObject* parent)
    : QObject(parent),
      settings_(settings),
      dictation_(dictation),
      recorder_(recorder),
      ui_(ui),
      is_mac_(is_mac) {}

Triggers::~Triggers() {
    stop_global_keyboard();
}

void Triggers::start_global_keyboard() {
    hotkeys_.clear();
    keyboard_ = make_global_keyboard();
    register_hotkeys();
    check_hotkeys();
}

void Triggers::stop_global_keyboard() {
    if (keyboard_) remove_hotkeys();
    keyboard_.reset();
}

void Triggers::report_keyboard_failure(const std::string& what) {
    if (std::find(reported_keyboard_failures_.begin(), reported_keyboard_failures_.end(), what) !=
        reported_keyboard_failures_.end()) {
        return;
    }
    reported_keyboard_failures_.push_back(what);
    diagnostic_line("Global keyboard shortcuts: " + what);
}

void Triggers::remove_hotkeys() {
    for (const GlobalKeyboard::Handle handle : hotkeys_) {
        try {
            keyboard_->remove_hotkey(handle);
        } catch (const std::exception&) {
            // A handle the facility no longer knows is already gone.
        }
    }
    hotkeys_.clear();
}

bool Triggers::run_instance_command(const QString& name) {
    if (name == QLatin1String("toggle-edit")) {
        dictation_.toggle_recording(Mode::edit);
    } else if (name == QLatin1String("toggle-transcribe")) {
        dictation_.toggle_recording(Mode::transcribe);
    } else if (name == QLatin1String("toggle-command")) {
        dictation_.toggle_recording(Mode::command);
    } else if (name == QLatin1String("cancel")) {
        dictation_.cancel_recording();
    } else if (name == QLatin1String("retry")) {
        dictation_.retry_last_recording();
    } else if (name == QLatin1String("show")) {
        emit show_requested();
    } else {
        return false;
    }
    return true;
}

QByteArray Triggers::refusal(const QString& name) const {
    if (name == QLatin1String("retry") && recorder_.is_recording()) return QByteArrayLiteral("recording");
    return {};
}

void Triggers::trigger_pressed(const QString& action, std::chrono::steady_clock::time_point when) {
    const bool record_trigger = action == QLatin1String("toggle-edit") ||
                                action == QLatin1String("toggle-transcribe") ||
                                action == QLatin1String("toggle-command");
    const bool starts_recording = record_trigger && !recorder_.is_recording();
    held_trigger_.clear();
    run_instance_command(action);
    if (settings_.is_on(Switch::hold_to_talk) && starts_recording && recorder_.is_recording()) {
        held_trigger_ = action;
        held_trigger_since_ = when;
    }
}

void Triggers::trigger_released(const QString& action, std::chrono::steady_clock::time_point when) {
    if (held_trigger_.isEmpty() || action != held_trigger_) return;
    held_trigger_.clear();
    // A tap leaves the recording running, for the next press to stop.
    if (!settings_.is_on(Switch::hold_to_talk) || !recorder_.is_recording() ||
        when - held_trigger_since_ <= hold_threshold)
        return;
    run_instance_command(action);
}

void Triggers::register_hotkeys() {
    remove_hotkeys();
    chord_states_.clear();
    if (session_.type == SessionType::Wayland) {
        // Grabs through Xwayland would fire only while an X11 window has the focus. The portal asks the
        // user at most once per registration; a binding it holds is kept.
        PortalShortcuts& portal = shortcuts_portal();
        if (portal.state() != PortalShortcuts::State::Bound) portal.bind();
        return;
    }
    const QString mod = is_mac_ ? QStringLiteral("Cmd") : QStringLiteral("Win");
    // A chord runs the same command as `corvane --<command>` does.
    const struct {
        const char* chord;
        QString label;
        const char* command;
    } chords[] = {
        {is_mac_ ? "command+j" : "win+j", mod + QStringLiteral("+J"), "toggle-edit"},
        {is_mac_ ? "command+ctrl+j" : "win+ctrl+j", mod + QStringLiteral("+Ctrl+J"), "toggle-transcribe"},
        {is_mac_ ? "command+shift+j" : "win+shift+j", mod + QStringLiteral("+Shift+J"), "toggle-command"},
        {is_mac_ ? "command+x" : "win+x", mod + QStringLiteral("+X"), "cancel"},
    };
    for (const auto& chord : chords) {
        ChordState state;
        state.label = chord.label;
        try {
            // The facility calls back on its own thread; the command runs on the UI thread, in arrival order.
            // The times are taken here, as the keys move: the UI thread may be busy for a while.
            const QString command = QString::fromLatin1(chord.command);
            hotkeys_.push_back(keyboard_->add_hotkey_with_release(
                chord.chord,
                [this, command] {
                    const auto when = std::chrono::steady_clock::now();
                    ui_.post([this, command, when] { trigger_pressed(command, when); });
                },
                [this, command] {
                    const auto when = std::chrono::steady_clock::now();
                    ui_.post([this, command, when] { trigger_released(command, when); });
                }));
            state.held = true;
        } catch (const KeyboardError& e) {
            state.cause = e.cause();
            state.failure = QString::fromStdString(e.what());
            report_keyboard_failure(e.what());
        } catch (const std::exception& e) {
            state.failure = QString::fromStdString(e.what());
            report_keyboard_failure(e.what());
        }
        chord_states_.push_back(state);
    }
}

void Triggers::check_hotkeys() {
    if (session_.type == SessionType::Wayland) {
        // A portal that came up late is bound then; one that refused is not asked again behind the
        // user's back (the status window's "Refresh Status" does).
        if (portal_shortcuts_ && portal_shortcuts_->state() == PortalShortcuts::State::Absent) {
            portal_shortcuts_->bind();
        }
        QTimer::singleShot(30000, this, [this] { check_hotkeys(); });
        return;
    }
    bool facility_works = true;
    try {
        keyboard_->is_pressed("shift");
    } catch (const std::exception& e) {
        facility_works = false;
        report_keyboard_failure(e.what());
    }
    if (!facility_works || hotkeys_.empty()) register_hotkeys();
    QTimer::singleShot(30000, this, [this] { check_hotkeys(); });
}

PortalShortcuts& Triggers::shortcuts_portal() {
    if (portal_shortcuts_) return *portal_shortcuts_;
    // The portal's key notation; the desktop may offer the user other keys.
    portal_shortcuts_ = std::make_unique<PortalShortcuts>(
        portal_bus(),
        std::vector<PortalShortcuts::Action>{
            {QStringLiteral("toggle-edit"), tr("Record + AI Edit"), QStringLiteral("LOGO+j")},
            {QStringLiteral("toggle-transcribe"), tr("Record + Transcript"), QStringLiteral("LOGO+CTRL+j")},
            {QStringLiteral("toggle-command"), tr("Record Voice Command"), QStringLiteral("LOGO+SHIFT+j")},
            {QStringLiteral("cancel"), tr("Cancel Recording"), QStringLiteral("LOGO+x")},
        });
    // The portal's answers arrive on the UI thread already; a press and a release are timed as they arrive.
    connect(portal_shortcuts_.get(), &PortalShortcuts::activated, this,
            [this](const QString& action) { trigger_pressed(action); });
    connect(portal_shortcuts_.get(), &PortalShortcuts::deactivated, this,
            [this](const QString& action) { trigger_released(action); });
    connect(portal_shortcuts_.get(), &PortalShortcuts::changed, this, [this] {
        if (portal_shortcuts_->state() == PortalShortcuts::State::Bound) return;
        if (portal_shortcuts_->state() == PortalShortcuts::State::Waiting) return;
        report_keyboard_failure(portal_shortcuts_->failure().toStdString());
    });

    // Asked once, without waiting: the status window shows the answer when it is there.
    QDBusConnection bus = portal_bus();
    if (!bus.isConnected()) {
        remote_desktop_offered_ = false;
        return *portal_shortcuts_;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kPortalService), QLatin1String(kPortalPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call.setArguments(
        {QStringLiteral("org.freedesktop.portal.RemoteDesktop"), QStringLiteral("AvailableDeviceTypes")});
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        // Bit 1 is the keyboard.
        remote_desktop_offered_ = !reply.isError() && (reply.value().variant().toUInt() & 1U) != 0;
        remote_desktop_keyboard_offered_.store(*remote_desktop_offered_);
        emit portal_shortcuts_->changed();
    });
    return *portal_shortcuts_;
}

Mechanisms Triggers::mechanisms() const {
    // A portal still asking the user counts: its answer decides, and the window follows it.
    const bool shortcuts =
        portal_shortcuts_ && (portal_shortcuts_->state() == PortalShortcuts::State::Bound ||
                              portal_shortcuts_->state() == PortalShortcuts::State::Waiting);
    Mechanisms chosen = choose_mechanisms(session_, shortcuts, remote_desktop_offered_.value_or(false));
    // The window names a virtual keyboard only where a paste could use it now: wtype installed, and the
    // compositor offering the protocol.
    const auto virtual_keyboard =
        std::find(chosen.paste.begin(), chosen.paste.end(), PasteRoute::VirtualKeyboard);
    if (virtual_keyboard != chosen.paste.end() &&
        !virtual_keyboard_paste_available(QProcessEnvironment::systemEnvironment())) {
        chosen.paste.erase(virtual_keyboard);
    }
    return chosen;
}

RemoteDesktopKeyboard& Triggers::remote_desktop_keyboard() {
    const std::lock_guard<std::mutex> lock(remote_desktop_mutex_);
    if (!remote_desktop_) {
        remote_desktop_ = std::make_unique<RemoteDesktopKeyboard>(
            portal_bus(), qEnvironmentVariable("REMOTE_DESKTOP_TOKEN").toStdString(),
            [this](const std::string& token) {
                // The settings file is rewritten on the UI thread only, so two rewrites never interleave.
                ui_.post([this, token] { save_remote_desktop_token(token); });
            });
    }
    return *remote_desktop_;
}

void Triggers::save_remote_desktop_token(const std::string& token) {
    // Kept in the process environment too, which wins over the file for a keyboard made later.
    qputenv("REMOTE_DESKTOP_TOKEN", QByteArray::fromStdString(token));
    try {
        line_rewrite(data_folders().env_file(), {{"REMOTE_DESKTOP_TOKEN", token}});
    } catch (const std::exception& e) {
        // Only costs the user one more approval at the next start.
        diagnostic_line(std::string("Could not keep the remote desktop approval: ") + e.what());
    }
}

}  // namespace corvane
