#include "gui/widgets/child_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QWindow>

#include <algorithm>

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
    keep_in_work_area(window, over->screen(), QPoint(at.x, at.y), width, height);
}

int title_bar_allowance(const QWidget* window) {
    const int decoration = window->isVisible() ? window->frameGeometry().height() - window->height() : 0;
    const int estimate = std::max(window->style()->pixelMetric(QStyle::PM_TitleBarHeight),
                                  2 * window->fontMetrics().lineSpacing());
    return std::max(decoration, estimate);
}

void keep_in_work_area(QWidget* window, const QScreen* screen, QPoint at, int width, int height) {
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) {
        window->resize(width, height);
        window->move(at);
        return;
    }
    const QRect work = screen->availableGeometry();
    const Frame frame = kept_inside({work.x(), work.y(), work.width(), work.height()}, {at.x(), at.y()},
                                    width, height, title_bar_allowance(window));
    // A fixed size stays what it is: the main window is made smaller by leaving out its banner instead.
    if (window->minimumSize() != window->maximumSize()) window->resize(frame.width, frame.height);
    window->move(frame.at.x, frame.at.y);
}

void show_untransient(QWidget* window) {
    // Qt makes every top-level child transient for its parent's window when the native window is created;
    // undo that before the window is mapped, which is when the window manager reads the hint.
    window->winId();
    if (QWindow* handle = window->windowHandle()) handle->setTransientParent(nullptr);
    window->show();
}

}  // namespace corvane
