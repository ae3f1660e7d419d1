// The seam to the desktop for delivering a text: the clipboard, and the ways of pasting it into the focused
// application. Which ones are used is chosen at run time from the session, so nothing above this seam
// knows whether it runs on X11 or Wayland.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/session.h"

namespace corvane {

class RemoteDesktopKeyboard;

class GlobalKeyboard;

// The session as detect_session() has it, read from `environment`; no session at all counts as X11, whose
// clipboard and keyboard then report the missing display.
SessionType session_type(const QProcessEnvironment& environment);

// What the clipboard or the primary selection held, so that it can be put back after a paste.
struct ClipboardContent {
    // Whether it could be read at all; what could not be read is never put back or cleared.
    bool taken = false;
    // Each format (a MIME type) with its bytes; none when it was empty.
    std::vector<std::pair<QString, QByteArray>> formats;
};

class DesktopClipboard {
  public:
    enum class Selection { Clipboard, Primary };

    virtual ~DesktopClipboard() = default;
    // Puts `text` on the clipboard as plain text and confirms that the desktop's clipboard holds it.
    // UI thread; throws std::runtime_error with the cause.
    virtual void set_text(const QString& text) = 0;
    // Puts `text` in the primary selection too, for terminals that paste it; where the desktop has none,
    // nothing. UI thread; throws std::runtime_error with the cause.
    virtual void set_primary_text(const QString& text) = 0;
    // What `selection` holds now; not taken where the desktop has no such selection. UI thread; throws
    // std::runtime_error when it cannot be read.
    virtual ClipboardContent content(Selection selection) = 0;
    // The text `selection` holds (the primary selection's is the text selected anywhere): empty when it
    // is empty or holds no text; nothing where the desktop cannot tell (it has no such selection, or it
    // cannot be read). UI thread; never throws.
    virtual std::optional<QString> text(Selection selection) = 0;
    // Puts `earlier` back in `selection` while it still holds the text `ours` (someone who copied meanwhile
    // keeps theirs); an empty `earlier` empties it. UI thread; throws std::runtime_error with the cause.
    virtual void put_back_over(Selection selection, const ClipboardContent& earlier, const QString& ours) = 0;
    // Whether this process hands the text to the pasting application itself (its UI thread must then stay
    // free until the application has fetched it), rather than a helper process that serves it alone.
    virtual bool served_by_this_process() const = 0;
};

class PasteMechanism {
  public:
    virtual ~PasteMechanism() = default;
    // How the status window names it.
    virtual QString name() const = 0;
    // Whether it can work on this desktop now; cheap enough to ask before every paste. Any thread.
    virtual bool available() = 0;
    // Presses and releases `chord` ("ctrl+v") in the focused application once the user has let go of the
    // keys. Throws std::runtime_error with the cause; any thread but the UI thread.
    virtual void send(const std::string& chord) = 0;
    // The names of the application `send` would press the keys in (see
    // GlobalKeyboard::focused_application); empty where this desktop does not tell. Any thread but the UI
    // thread; never throws.
    virtual std::vector<std::string> focused_application() { return {}; }
    // Gives the focus back to the window of another application that focused_application() last found
    // focused (see GlobalKeyboard::focus_earlier_window); false where this way of pasting cannot. Any
    // thread but the UI thread; never throws.
    virtual bool focus_earlier_window() { return false; }
    // Whether the focused window is one of this process's (see GlobalKeyboard::focus_is_ours); nothing
    // where this way of pasting cannot tell. Any thread but the UI thread; never throws.
    virtual std::optional<bool> focus_is_ours() { return std::nullopt; }
};

// The ways of pasting, best first; a paste uses the first one available.
class PasteChain {
  public:
    void add(std::unique_ptr<PasteMechanism> mechanism) { mechanisms_.push_back(std::move(mechanism)); }
    // Nothing when no way of pasting exists here.
    PasteMechanism* first_available() const;
    const std::vector<std::unique_ptr<PasteMechanism>>& mechanisms() const { return mechanisms_; }

  private:
    std::vector<std::unique_ptr<PasteMechanism>> mechanisms_;
};

// The clipboard of this session. `environment` names the display and the helper programs' PATH.
std::unique_ptr<DesktopClipboard> make_desktop_clipboard(const QProcessEnvironment& environment);
// The ways of pasting in this session, in the order they are tried. On X11 the chord goes through
// `keyboard`, asked at each paste, since the keyboard facility can be replaced while the program runs. On
// Wayland a virtual keyboard comes first, then, when both are given, the desktop's RemoteDesktop portal
// through `remote_desktop` whenever `remote_desktop_offered` says the desktop offers it.
PasteChain make_paste_chain(const QProcessEnvironment& environment, std::function<GlobalKeyboard*()> keyboard,
                            std::function<bool()> remote_desktop_offered = {},
                            std::function<RemoteDesktopKeyboard&()> remote_desktop = {});
// Whether a Wayland virtual keyboard could paste now: its helper installed, and the compositor offering
// the protocol.
bool virtual_keyboard_paste_available(const QProcessEnvironment& environment);
// Whether this Wayland desktop says which application has the focus (sway and Hyprland do), so that a
// terminal can be sent its own paste chord.
bool desktop_tells_focused_application(const QProcessEnvironment& environment);

}  // namespace corvane
