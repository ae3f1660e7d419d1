// The Wayland clipboard through wl-clipboard's programs: a compositor gives the clipboard only to a client
// that has had input, which a dictation started by a global chord has not, while wl-copy sets it from the
// side. Qt's own read-back only answers from its cache there, so the text is confirmed with wl-paste. For
// the same reason the earlier content a paste replaces is read with wl-paste and put back with wl-copy,
// which serves one format: an image as the image, anything else as its plain text where it has one.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <memory>
#include <optional>

#include "platform/desktop_delivery.h"

namespace corvane::wayland {

// The helper program `name` on the PATH of `environment`; empty when it is not there.
QString find_program(const QProcessEnvironment& environment, const QString& name);

// The one of the clipboard's `types` (not empty) that wl-copy puts back: PNG before another image, an image
// before text, UTF-8 text before other text, else the first.
QString format_to_put_back(const QStringList& types);

class Clipboard : public DesktopClipboard {
  public:
    explicit Clipboard(QProcessEnvironment environment,
                       std::chrono::milliseconds confirm_wait = std::chrono::milliseconds(2000));
    // Ends the wl-copy still serving our text: it is our child and must not outlive us.
    ~Clipboard() override;
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    void set_text(const QString& text) override;
    void set_primary_text(const QString& text) override;
    ClipboardContent content(Selection selection) override;
    std::optional<QString> text(Selection selection) override;
    void put_back_over(Selection selection, const ClipboardContent& earlier, const QString& ours) override;
    bool served_by_this_process() const override { return false; }

  private:
    // Serves `bytes` as `type` in `selection` through a wl-copy of ours, once wl-paste reads them back.
    void serve(Selection selection, const QString& type, const QByteArray& bytes);
    // wl-paste's output for `arguments` (after --primary for the primary selection); nothing when it
    // fails, with its first line of errors in `error`.
    std::optional<QByteArray> paste(Selection selection, const QStringList& arguments, QString& error) const;
    // The wl-copy of ours serving `selection`, if any.
    std::unique_ptr<QProcess>& server_for(Selection selection);

    QProcessEnvironment environment_;
    std::chrono::milliseconds confirm_wait_;
    // The wl-copy serving what we set last in the clipboard and in the primary selection, each until
    // another client sets it.
    std::unique_ptr<QProcess> server_;
    std::unique_ptr<QProcess> primary_server_;
};

}  // namespace corvane::wayland
