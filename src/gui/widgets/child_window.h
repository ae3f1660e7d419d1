// Child windows of the main window: top-level windows that are destroyed when closed and with their parent.
#pragma once

#include <QWidget>

namespace corvane {

// A new window owned by `parent`, deleted when it is closed; Escape closes it. Qt::Window gives an
// independent window that the window manager stacks on its own (not transient for the parent); Qt::Dialog
// gives one kept above it.
QWidget* make_child_window(QWidget* parent, const QString& title, Qt::WindowType type);

// Moves `window` so that a window of `width` x `height` sits centred over `over`, and gives it that size.
void place_centred_over(QWidget* window, const QWidget* over, int width, int height);

// Shows a Qt::Window child without the transient-for hint Qt would give it from its parent.
void show_untransient(QWidget* window);

}  // namespace corvane
