// What the clipboard held before a paste replaced it, in every format it offered, so it can be put back
// once the paste is done.
#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace corvane {

class ClipboardSnapshot {
  public:
    // Copies every format's bytes of the clipboard and, with `with_primary`, of the primary selection. UI
    // thread: asking another application for its formats runs a local event loop.
    static ClipboardSnapshot take(bool with_primary);

    // Puts the earlier content back where the text `ours` still is (someone who copied meanwhile keeps
    // theirs); a clipboard that was empty is cleared. UI thread.
    void put_back_over(const QString& ours) const;

  private:
    struct Content {
        bool taken = false;
        std::vector<std::pair<QString, QByteArray>> formats;
    };
    Content clipboard_;
    Content primary_;
};

}  // namespace corvane
