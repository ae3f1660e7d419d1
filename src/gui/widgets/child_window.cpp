#include "gui/widgets/child_window.h"

#include <QShortcut>
#include <QWindow>

#include "base/placement.h"

namespace corvane {

QWidget* make_child_window(QWidget* parent, const QString& title, Qt::WindowType type) {
    auto* window = new QWidget(parent, type);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    // Escape does what the window's Close or Cancel button, or the window manager's close, does.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
    return window;
}

void place_centred_over(QWidget* window, const QWidget* over, int width, int height) {
    const Point at = centred_over(over->x(), over->y(), over->width(), over->height(), width, height);
    window->resize(width, height);
    window->move(at.x, at.y);
}

void show_untransient(QWidget* window) {
    // Qt makes every top-level child transient for its parent's window when the native window is created;
    // undo that before the window is mapped, which is when the window manager reads the hint.
    window->winId();
    if (QWindow* handle = window->windowHandle()) handle->setTransientParent(nullptr);
    window->show();
}

}  // namespace corvane
