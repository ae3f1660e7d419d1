// Where a run's text goes: onto the clipboard and, as the window's check boxes say, into the focused
// application with the paste chord of that application; the earlier clipboard put back afterwards when the
// settings ask for it. One delivery at a time: a text stays on the clipboard until the application it
// pastes into has fetched it, so parallel runs cannot paste one text twice and the other never.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/boxes.h"
#include "app/settings.h"
#include "app/ui_thread.h"
#include "platform/desktop_delivery.h"

namespace corvane {

class ClipboardFetches;
class ClipboardSnapshot;
class GlobalKeyboard;
class RemoteDesktopKeyboard;

class Delivery : public QObject {
    Q_OBJECT
  public:
    // The ways of pasting that belong to the triggers: the keyboard facility, and the RemoteDesktop
    // portal's keyboard with whether the desktop offers it. Asked for when the delivery is first made.
    struct Keyboards {
        std::function<GlobalKeyboard*()> keyboard;
        std::function<bool()> remote_desktop_offered;
        std::function<RemoteDesktopKeyboard&()> remote_desktop;
    };
    Delivery(const Settings& settings, const UiThread& ui, Boxes& boxes, bool is_mac, Keyboards keyboards,
             QObject* parent = nullptr);
    ~Delivery() override;

    // The window's "Auto-Copy" and "Auto-Paste" check boxes; UI thread.
    bool auto_copy() const { return auto_copy_; }
    bool auto_paste() const { return auto_paste_; }
    void set_auto_copy(bool on) { auto_copy_ = on; }
    void set_auto_paste(bool on) { auto_paste_ = on; }

    // This session's clipboard and ways of pasting, made from the environment on first use; a test puts
    // others in place first. UI thread.
    void use(std::unique_ptr<DesktopClipboard> clipboard, PasteChain chain);
    const PasteChain& paste_chain();
    // The text selected anywhere (the primary selection); empty when nothing is selected; nothing where the
    // desktop cannot tell. UI thread.
    std::optional<QString> selected_text();
    // The text selected in the application `focused` (its names), copied there with its copy chord and
    // the clipboard put back after: for desktops whose selection cannot be read. Empty when nothing was
    // selected; nothing when it could not be copied (the console says why). Any thread but the UI thread.
    std::optional<QString> copy_selection(const std::vector<std::string>& focused);
    // The names of the application a paste would go to now (see PasteMechanism::focused_application);
    // empty where the desktop does not tell. Any thread but the UI thread.
    std::vector<std::string> focused_application();
    // Puts `text` on the clipboard; throws std::runtime_error. UI thread.
    void auto_copy_text(const QString& text);

    // What a delivery did.
    struct Delivered {
        bool copied = false;
        // A paste was due, but there was no way of pasting here (none on this desktop, or the focus was in
        // Corvane's own window and could not be given back): nothing was sent.
        bool no_way_to_paste = false;
        // The paste chord went out, to `application` (the focused window's class; empty where the desktop
        // does not tell).
        bool pasted = false;
        std::string application;
    };
    // Delivers `output` from a processing thread; a failure to copy or paste is reported in a box. Nothing
    // when `cancelled` was set before anything went out, or the program is going away. An `insert` (the
    // History window's) copies and pastes whatever the check boxes say.
    std::optional<Delivered> deliver(const QString& output,
                                     const std::shared_ptr<const std::atomic<bool>>& cancelled,
                                     bool insert = false);

  private:
    // What the UI thread's half of a delivery did.
    struct Copied {
        bool copied = false;
        bool paste_wanted = false;
        bool paste = false;
        PasteChord chord;
        std::shared_ptr<ClipboardSnapshot> earlier;  // to put back after the paste (RESTORE_CLIPBOARD)
        bool wait_for_fetch = false;                 // the clipboard is ours, so its fetch can be seen
    };
    void make_delivery();
    std::optional<Copied> copy_for_paste(const std::shared_ptr<const std::atomic<bool>>& cancelled,
                                         const QString& output, const std::vector<std::string>& focused,
                                         bool insert, bool paste_here);
    // Whether a paste may go to the focused window: one of Corvane's own (after a retry from the menu, or
    // an insert from the History window) gives the focus back to the application that had it before, where
    // `route` can; false when it cannot, and the text then waits on the clipboard.
    bool paste_here(PasteMechanism* route, bool insert);
    // Sends the chord and puts the earlier clipboard back once the text is taken; a failure is reported in a
    // box. Nothing: the program is going away.
    enum class Pasted { yes, no_way_to_paste, failed };
    std::optional<Pasted> paste_copied(const std::shared_ptr<const std::atomic<bool>>& cancelled,
                                       PasteMechanism* route, const Copied& copied, const QString& output);
    // Sends the chord through `route`, the way of pasting the delivery chose; false, sending nothing, when
    // this desktop offers no way of pasting (`route` null). Throws std::runtime_error.
    bool auto_paste_text(PasteMechanism* route, const PasteChord& paste);

    const Settings& settings_;
    const UiThread& ui_;
    Boxes& boxes_;
    bool is_mac_;
    Keyboards keyboards_;
    bool auto_copy_ = true;
    bool auto_paste_ = true;
    std::mutex delivery_mutex_;
    std::unique_ptr<ClipboardFetches> clipboard_fetches_;
    std::unique_ptr<DesktopClipboard> desktop_clipboard_;
    PasteChain paste_chain_;
};

}  // namespace corvane
