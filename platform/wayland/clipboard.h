// The Wayland clipboard through wl-clipboard's programs: a compositor gives the clipboard only to a client
// that has had input, which a dictation started by a global chord has not, while wl-copy sets it from the
// side. Qt's own read-back only answers from its cache there, so the text is confirmed with wl-paste.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <memory>

#include "platform/desktop_delivery.h"

namespace corvane::wayland {

// The helper program `name` on the PATH of `environment`; empty when it is not there.
QString find_program(const QProcessEnvironment& environment, const QString& name);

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
    bool served_by_this_process() const override { return false; }

  private:
    // Serves `bytes` as `type` in `selection` through a wl-copy of ours, once wl-paste reads them back.
    void serve(Selection selection, const QString& type, const QByteArray& bytes);

    QProcessEnvironment environment_;
    std::chrono::milliseconds confirm_wait_;
    // The wl-copy serving what we set last in the clipboard and in the primary selection, each until
    // another client sets it.
    std::unique_ptr<QProcess> server_;
    std::unique_ptr<QProcess> primary_server_;
};

}  // namespace corvane::wayland
