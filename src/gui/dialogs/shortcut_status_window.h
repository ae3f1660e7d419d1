// The "Keyboard Shortcuts Status" window: the session and the ways of triggering and pasting in use,
// whether the keyboard facility answers and each chord is held (or, on Wayland, what the shortcuts portal
// bound), and a "Refresh Status" that takes the chords again.
#pragma once

#include <QLabel>
#include <QObject>
#include <QString>
#include <QWidget>

#include "app/triggers.h"

namespace corvane {

// Lives as a child of its window, so it goes when the window is closed (or with the main window).
class ShortcutStatusWindow : public QObject {
    Q_OBJECT
  public:
    ShortcutStatusWindow(QWidget* over, Triggers& triggers, bool is_mac);

    QWidget* window() const { return window_; }
    // Asks the facility whether it answers and whether every chord is held; sets `status` to the matching
    // status text and colour and `chords` to what holds or blocks each chord.
    bool test_keyboard_facility(QLabel* status, QLabel* chords);
    // The session and the trigger and paste mechanisms in use.
    QString mechanisms_report() const;

  private:
    Triggers& triggers_;
    QWidget* window_ = nullptr;
};

}  // namespace corvane
