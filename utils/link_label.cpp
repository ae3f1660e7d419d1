/*
 * A text label that acts as a link: a left press or the Return, Enter or Space key leads to
 * activate(), which emits clicked() and then opens the address.
 */
#include "utils/link_label.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>

namespace corvane {

LinkLabel::LinkLabel(const QString& text, const QUrl& url_, QWidget* parent)
    : QLabel(text, parent), url(url_) {
    // The transparent border keeps the label's size when the focus frame appears.
    setStyleSheet(QStringLiteral(
        "QLabel { color: blue; border: 1px solid transparent; } QLabel:focus { border: 1px dotted black; }"));
    setCursor(Qt::PointingHandCursor);
    // Without a focus policy the label could not receive the keys handled below.
    setFocusPolicy(Qt::StrongFocus);
}

void LinkLabel::activate() {
    emit clicked();
    // The address is read at each activation, so a changed url takes effect. An invalid one, such
    // as a default QUrl, leaves only the signal.
    if (url.isValid()) QDesktopServices::openUrl(url);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) activate();
    QLabel::mousePressEvent(event);
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            activate();
            event->accept();
            return;
        default:
            QLabel::keyPressEvent(event);
    }
}

}  // namespace corvane
