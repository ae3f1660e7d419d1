// Synthetic chords through the desktop's RemoteDesktop portal (org.freedesktop.portal.RemoteDesktop):
// how a program presses Ctrl+V into native Wayland applications on GNOME and KDE Plasma, which offer no
// virtual-keyboard protocol.
//
// The first send() opens a session that asks the user, once, to allow keyboard control. The desktop then
// hands out a restore token; with it, later sessions (also after a restart) are allowed without asking.
// The token is handed to `keep_token` whenever the desktop gives a new one, for the settings to keep.
//
// send() blocks its caller, bounded by the options' time-outs, and runs a local event loop on the calling
// thread while it waits for the portal's answers: call it from a worker thread, never from the UI thread.
// One session serves every later send(); calls from several threads take turns.
#pragma once

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "platform/desktop_delivery.h"
#include "platform/global_keyboard.h"

namespace corvane {

class RemoteDesktopKeyboard {
  public:
    struct Options {
        // Wayland gives no application the keyboard's state, so the chord's modifiers cannot be watched
        // until they are let go as on X11; a fixed pause gives the user's hand time to leave the chord
        // that stopped the dictation, so Super is not still down when Ctrl+V arrives.
        std::chrono::milliseconds settle_delay{250};
        // Each method call, and each answer that needs no user (session, device selection).
        std::chrono::milliseconds call_timeout{5000};
        // Start may wait for the user's approval in a dialog.
        std::chrono::milliseconds approval_timeout{120000};
    };
    using TokenKeeper = std::function<void(const std::string& token)>;

    RemoteDesktopKeyboard(QDBusConnection bus, std::string restore_token, TokenKeeper keep_token);
    RemoteDesktopKeyboard(QDBusConnection bus, std::string restore_token, TokenKeeper keep_token,
                          Options options);
    ~RemoteDesktopKeyboard();
    RemoteDesktopKeyboard(const RemoteDesktopKeyboard&) = delete;
    RemoteDesktopKeyboard& operator=(const RemoteDesktopKeyboard&) = delete;

    // Presses and releases a chord such as "ctrl+v": the modifiers, then the key, released in reverse.
    // Throws KeyboardError when there is no portal, the user declines, or a key cannot be sent; every key
    // pressed is released again before it throws.
    void send(const std::string& chord);

    // Whether the session bus offers the portal with a keyboard. Blocks for at most `timeout`.
    static bool offered(const QDBusConnection& bus,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

  private:
    void open_session();
    void notify_key(unsigned long keysym, bool pressed);
    void close_session();

    QDBusConnection bus_;
    const Options options_;
    TokenKeeper keep_token_;
    std::mutex mutex_;
    std::string restore_token_;
    QString session_;
};

// The portal's keyboard as a way of pasting, where the session bus offers one. `offered` is asked before
// each paste and `keyboard` gives the one session every paste shares; both from any thread.
class RemoteDesktopPaste : public PasteMechanism {
  public:
    RemoteDesktopPaste(std::function<bool()> offered, std::function<RemoteDesktopKeyboard&()> keyboard)
        : offered_(std::move(offered)), keyboard_(std::move(keyboard)) {}
    QString name() const override;
    bool available() override { return offered_(); }
    void send(const std::string& chord) override { keyboard_().send(chord); }

  private:
    std::function<bool()> offered_;
    std::function<RemoteDesktopKeyboard&()> keyboard_;
};

}  // namespace corvane
