// What the clipboard held before a paste replaced it, in every format the desktop lets it be read and put
// back in, so it can be put back once the paste is done.
#pragma once

#include <QString>

#include "platform/desktop_delivery.h"

namespace corvane {

class ClipboardSnapshot {
  public:
    // Reads the clipboard of `clipboard` and, with `with_primary`, its primary selection. `clipboard` must
    // outlive the snapshot. UI thread: asking another application for its formats runs a local event loop.
    static ClipboardSnapshot take(DesktopClipboard& clipboard, bool with_primary);

    // Puts the earlier content back where the text `ours` still is (someone who copied meanwhile keeps
    // theirs); a clipboard that was empty is cleared. UI thread.
    void put_back_over(const QString& ours) const;

  private:
    DesktopClipboard* desktop_ = nullptr;
    ClipboardContent clipboard_;
    ClipboardContent primary_;
};

}  // namespace corvane
