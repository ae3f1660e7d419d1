// The one place that turns the session into objects: which clipboard, which ways of pasting and which
// keyboard facility this desktop gets. Nothing above the platform layer names an implementation.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <stdexcept>
#include <string>

#include "platform/desktop_delivery.h"
#include "platform/global_keyboard.h"
#include "platform/portal/remote_desktop.h"
#include "platform/wayland/clipboard.h"
#include "platform/wayland/focused_window.h"
#include "platform/wayland/virtual_keyboard_paste.h"
#include "platform/x11/keyboard.h"

namespace corvane {
namespace {

// Qt's clipboard, which on X11 this process serves itself; reading it back asks the X server who owns it.
class QtClipboard : public DesktopClipboard {
  public:
    // setText() reports nothing, so the text is read back and compared whole; a difference or a
    // missing clipboard becomes an exception.
    void set_text(const QString& text) override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard) throw std::runtime_error("No clipboard is available");
        clipboard->setText(text, QClipboard::Clipboard);
        if (clipboard->text(QClipboard::Clipboard) != text)
            throw std::runtime_error("The clipboard did not take the text");
    }
    // A missing clipboard or a platform without a primary selection is passed over silently, and
    // nothing is read back as set_text() does.
    void set_primary_text(const QString& text) override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard && clipboard->supportsSelection()) clipboard->setText(text, QClipboard::Selection);
    }
    // Asking another application for its formats runs a local event loop.
    ClipboardContent content(Selection selection) override {
        ClipboardContent content;
        QClipboard* clipboard = QGuiApplication::clipboard();
        // `taken` is still false here, which later makes put_back_over() leave the selection
        // alone.
        if (!clipboard || (selection == Selection::Primary && !clipboard->supportsSelection()))
            return content;
        // Set before the data is looked at, so that an empty selection counts as read:
        // put_back_over() then clears it instead of skipping it.
        content.taken = true;
        const QMimeData* data = clipboard->mimeData(mode(selection));
        if (!data) return content;
        // The bytes are copied out format by format, because the QMimeData belongs to the
        // clipboard and does not outlast its next change.
        for (const QString& format : data->formats())
            content.formats.emplace_back(format, data->data(format));
        return content;
    }
    void put_back_over(Selection selection, const ClipboardContent& earlier, const QString& ours) override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        // The current text decides: if the clipboard held "a", the paste put "b" there and someone
        // has since copied "c", then "c" differs from `ours` and stays.
        if (!clipboard || !earlier.taken || clipboard->text(mode(selection)) != ours) return;
        if (earlier.formats.empty()) {
            clipboard->clear(mode(selection));
            return;
        }
        // No delete follows, since setMimeData() takes ownership of the object.
        auto* data = new QMimeData;
        for (const auto& [format, bytes] : earlier.formats)
            data->setData(format, bytes);
        clipboard->setMimeData(data, mode(selection));
    }
    // Nothing means there is no such selection to ask; an empty string means it was asked and held
    // no text.
    std::optional<QString> text(Selection selection) override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard || (selection == Selection::Primary && !clipboard->supportsSelection()))
            return std::nullopt;
        return clipboard->text(mode(selection));
    }
    bool served_by_this_process() const override { return true; }

  private:
    static QClipboard::Mode mode(Selection selection) {
        return selection == Selection::Primary ? QClipboard::Selection : QClipboard::Clipboard;
    }
};

// Passes each call on to the GlobalKeyboard that `keyboard_` returns at that moment and keeps no
// pointer between calls. Without a facility send() throws, while the three focus queries answer
// with an empty list, false or nothing.
class KeyboardPaste : public PasteMechanism {
  public:
    explicit KeyboardPaste(std::function<GlobalKeyboard*()> keyboard) : keyboard_(std::move(keyboard)) {}
    QString name() const override { return QStringLiteral("X11 keyboard (XTest)"); }
    // A keyboard facility that cannot send says why when it is used, in the paste's error box.
    bool available() override { return true; }
    void send(const std::string& chord) override {
        GlobalKeyboard* keyboard = keyboard_();
        if (!keyboard) throw std::runtime_error("The keyboard facility is not available");
        keyboard->send(chord);
    }
    std::vector<std::string> focused_application() override {
        GlobalKeyboard* keyboard = keyboard_();
        return keyboard ? keyboard->focused_application() : std::vector<std::string>();
    }
    bool focus_earlier_window() override {
        GlobalKeyboard* keyboard = keyboard_();
        return keyboard && keyboard->focus_earlier_window();
    }
    std::optional<bool> focus_is_ours() override {
        GlobalKeyboard* keyboard = keyboard_();
        return keyboard ? keyboard->focus_is_ours() : std::nullopt;
    }

  private:
    std::function<GlobalKeyboard*()> keyboard_;
};

}  // namespace

// Asks the same session_type() as make_paste_chain(), so for one environment the clipboard and the
// ways of pasting belong to the same kind of session.
std::unique_ptr<DesktopClipboard> make_desktop_clipboard(const QProcessEnvironment& environment) {
    if (session_type(environment) == SessionType::Wayland)
        return std::make_unique<wayland::Clipboard>(environment);
    return std::make_unique<QtClipboard>();
}

PasteChain make_paste_chain(const QProcessEnvironment& environment, std::function<GlobalKeyboard*()> keyboard,
                            std::function<bool()> remote_desktop_offered,
                            std::function<RemoteDesktopKeyboard&()> remote_desktop) {
    PasteChain chain;
    if (session_type(environment) == SessionType::Wayland) {
        // Added without asking whether it works now: first_available() asks on each call and moves
        // on to the next entry if it does not.
        chain.add(std::make_unique<wayland::VirtualKeyboardPaste>(environment));
        // GNOME and KDE offer no virtual keyboard to a client: there the desktop's portal presses the keys.
        if (remote_desktop_offered && remote_desktop) {
            // Both functions were checked above because calling an empty std::function throws.
            // Being added second, the portal is reached only when the virtual keyboard is not
            // available.
            chain.add(std::make_unique<RemoteDesktopPaste>(std::move(remote_desktop_offered),
                                                           std::move(remote_desktop)));
        }
    } else {
        // The sole entry on X11. It always reports itself available, so first_available() never
        // returns null for this chain.
        chain.add(std::make_unique<KeyboardPaste>(std::move(keyboard)));
    }
    return chain;
}

// Builds a mechanism only to ask it, so the answer comes from the same check that the paste chain
// makes.
bool virtual_keyboard_paste_available(const QProcessEnvironment& environment) {
    return wayland::VirtualKeyboardPaste(environment).available();
}

bool desktop_tells_focused_application(const QProcessEnvironment& environment) {
    return wayland::focus_teller(environment) != wayland::FocusTeller::None;
}

// Takes no environment and looks at no session: the X11 keyboard is returned under Wayland too,
// where make_paste_chain() does not use it for pasting.
std::unique_ptr<GlobalKeyboard> make_global_keyboard() {
    return std::make_unique<X11Keyboard>();
}

}  // namespace corvane
