#include "gui/widgets/tooltip.h"

#include <QEvent>
#include <QFocusEvent>

namespace corvane {
namespace {

// A keyboard user sees the tip on reaching the widget with Tab, as a mouse user does on pointing at it.
bool by_keyboard(QEvent* event) {
    switch (static_cast<QFocusEvent*>(event)->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            return true;
        default:
            return false;
    }
}

}  // namespace

ToolTip::ToolTip(QWidget* widget_, const QString& text_) : QObject(widget_), widget(widget_), text(text_) {
    widget->installEventFilter(this);
    // Disabled widgets still get enter and leave events with this attribute, so the navigation buttons show
    // their tips before there is any history to page through.
    widget->setAttribute(Qt::WA_AlwaysShowToolTips);
    // The tip is what a screen reader reads as the widget's description.
    if (widget->accessibleDescription().isEmpty()) widget->setAccessibleDescription(text);
}

ToolTip::~ToolTip() {
    delete tooltip_window.data();
}

bool ToolTip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget) {
        if (event->type() == QEvent::Enter || (event->type() == QEvent::FocusIn && by_keyboard(event))) {
            show_tooltip(event);
        } else if (event->type() == QEvent::Leave || event->type() == QEvent::FocusOut ||
                   event->type() == QEvent::Hide || event->type() == QEvent::Destroy) {
            hide_tooltip(event);
        }
    }
    return QObject::eventFilter(watched, event);
}

void ToolTip::show_tooltip(QEvent*) {
    if (tooltip_window || text.isEmpty()) return;
    const QPoint at = widget->mapToGlobal(QPoint(0, 0)) + QPoint(25, 25);
    auto* label =
        new QLabel(text, nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    label->setAttribute(Qt::WA_DeleteOnClose);
    label->setAttribute(Qt::WA_ShowWithoutActivating);
    label->setObjectName(QStringLiteral("corvane_tooltip"));
    label->setStyleSheet(QStringLiteral(
        "QLabel { background: white; color: black; border: 1px solid black; padding: 2px 5px; }"));
    QFont font(QStringLiteral("Arial"), 10);
    label->setFont(font);
    label->adjustSize();
    label->move(at);
    label->show();
    tooltip_window = label;
}

void ToolTip::hide_tooltip(QEvent*) {
    if (!tooltip_window) return;
    tooltip_window->close();  // deletes it
    tooltip_window = nullptr;
}

}  // namespace corvane
