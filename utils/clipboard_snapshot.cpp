/*
 * Copies the clipboard out as plain bytes, so they no longer depend on the application that
 * offered them, and later writes them back. The taken mark links the two halves: a mode that was
 * never read stays unmarked and is left alone, not mistaken for an empty one. Without a clipboard
 * both halves do nothing.
 */
#include "utils/clipboard_snapshot.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace corvane {
namespace {

using Mode = QClipboard::Mode;

}  // namespace

ClipboardSnapshot ClipboardSnapshot::take(bool with_primary) {
    ClipboardSnapshot snapshot;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return snapshot;
    const auto copy = [clipboard](Mode mode, Content& content) {
        // Set before the null check, so a mode without data counts as empty.
        content.taken = true;
        const QMimeData* data = clipboard->mimeData(mode);
        if (!data) return;
        for (const QString& format : data->formats())
            content.formats.emplace_back(format, data->data(format));
    };
    copy(Mode::Clipboard, snapshot.clipboard_);
    if (with_primary && clipboard->supportsSelection()) copy(Mode::Selection, snapshot.primary_);
    return snapshot;
}

void ClipboardSnapshot::put_back_over(const QString& ours) const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    const auto put_back = [&](Mode mode, const Content& content) {
        if (!content.taken || clipboard->text(mode) != ours) return;
        if (content.formats.empty()) {
            clipboard->clear(mode);
            return;
        }
        auto* data = new QMimeData;
        for (const auto& [format, bytes] : content.formats)
            data->setData(format, bytes);
        // The clipboard takes ownership of data here.
        clipboard->setMimeData(data, mode);
    };
    put_back(Mode::Clipboard, clipboard_);
    put_back(Mode::Selection, primary_);
}

}  // namespace corvane
