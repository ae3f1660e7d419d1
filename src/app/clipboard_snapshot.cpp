/*
 * Copies the clipboard contents before a paste and later hands them back to the same clipboard,
 * turning standard exceptions on both ways into diagnostic lines so that the caller carries on.
 */
#include "app/clipboard_snapshot.h"

#include <exception>

#include "base/console.h"

namespace corvane {

using Selection = DesktopClipboard::Selection;

ClipboardSnapshot ClipboardSnapshot::take(DesktopClipboard& clipboard, bool with_primary) {
    ClipboardSnapshot snapshot;
    snapshot.desktop_ = &clipboard;
    // What cannot be read stays not taken, so the paste's text is left where it is rather than cleared.
    try {
        snapshot.clipboard_ = clipboard.content(Selection::Clipboard);
        // If this second read throws, the clipboard content read before it is kept.
        if (with_primary) snapshot.primary_ = clipboard.content(Selection::Primary);
    } catch (const std::exception& e) {
        diagnostic_line(std::string("The clipboard cannot be put back after the paste: ") + e.what());
    }
    return snapshot;
}

void ClipboardSnapshot::put_back_over(const QString& ours) const {
    if (!desktop_) return;
    for (const auto& [selection, content] :
         {std::pair(Selection::Clipboard, &clipboard_), std::pair(Selection::Primary, &primary_)}) {
        // Caught inside the loop, so a failed clipboard does not keep the primary selection from
        // being tried.
        try {
            desktop_->put_back_over(selection, *content, ours);
        } catch (const std::exception& e) {
            diagnostic_line(std::string("Could not put the clipboard's earlier content back: ") + e.what());
        }
    }
}

}  // namespace corvane
