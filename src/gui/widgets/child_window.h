// Child windows of the main window: top-level windows that are destroyed when closed and with their parent.
#pragma once

#include <QPoint>
#include <QWidget>

class QScreen;

namespace corvane {

// A new window owned by `parent`, deleted when it is closed; Escape closes it. Qt::Window gives an
// independent window that the window manager stacks on its own (not transient for the parent); Qt::Dialog
// gives one kept above it.
QWidget* make_child_window(QWidget* parent, const QString& title, Qt::WindowType type);

// Moves `window` so that a window of `width` x `height` sits centred over `over`, and gives it that size;
// both as far as the work area of the screen `over` is on allows (see keep_in_work_area).
void place_centred_over(QWidget* window, const QWidget* over, int width, int height);

// The height the window manager's title bar above `window` is reckoned at: the one it has once shown, else
// the style's or two lines of text, whichever is more (window managers draw theirs larger than the style's).
int title_bar_allowance(const QWidget* window);

// Moves `window`, whose frame's top-left corner is to be `at`, and sizes it `width` x `height` as far as the
// work area (the screen without its panels) of `screen` allows: all of it, title bar included, inside it.
// A window whose size is fixed is only moved.
void keep_in_work_area(QWidget* window, const QScreen* screen, QPoint at, int width, int height);

// Shows a Qt::Window child without the transient-for hint Qt would give it from its parent.
void show_untransient(QWidget* window);

}  // namespace corvane
