// The single funnel for modal message boxes, so that tests can answer them and the tray can tell of the
// last failure.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/boxes.h"

namespace corvane {

// `text` with a zero-width space after every kUnbrokenRun characters of a run that has no space in it (a
// service's error body, an address): a box's text wraps only where it may break, and such a run would make
// the box wider than the screen. It reads the same.
QString with_break_chances(const QString& text);
inline constexpr int kUnbrokenRun = 50;

class MessageBoxes : public QObject, public Boxes {
    Q_OBJECT
  public:
    // Boxes belong to `owner` unless a call names another window.
    explicit MessageBoxes(QWidget* owner);

    bool ask(BoxKind kind, const QString& title, const QString& text,
             const BoxChoice* choice = nullptr) override;
    // `over` is the window the box belongs to. `quietly`: the box is raised but does not take the keyboard
    // focus (the user is typing in another application, whose keys must not answer it); it still waits for
    // its answer, a click, before returning; once the user turns to Corvane, it is modal as any box.
    bool show(BoxKind kind, const QString& title, const QString& text, QWidget* over,
              const BoxChoice* choice = nullptr, bool quietly = false);

    // Lets tests answer boxes without a modal loop; when set, it is called instead of showing the box.
    std::function<bool(BoxKind, const QString&, const QString&)> hook;

  signals:
    // An error box is about to show.
    void failure_shown(const QString& title);

  private:
    QPointer<QWidget> owner_;
};

}  // namespace corvane
