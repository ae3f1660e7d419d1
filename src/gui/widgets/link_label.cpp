#include "gui/widgets/link_label.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace corvane {

LinkLabel::LinkLabel(const QString& text, const QUrl& url_, QWidget* parent)
    : QLabel(text, parent), url(url_) {
    // Colour and focus frame by hand rather than by a style sheet: the first style sheet of the program
    // puts a style of its own between the widgets and the platform's, which costs the main window's start.
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Qt::blue);
    setPalette(colours);
    set_margins(QMargins());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void LinkLabel::set_margins(const QMargins& margins) {
    setContentsMargins(margins + QMargins(kFrame, kFrame, kFrame, kFrame));
}

void LinkLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (!hasFocus()) return;
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, kFrame, Qt::DotLine));
    painter.drawRect(rect().adjusted(0, 0, -kFrame, -kFrame));
}

void LinkLabel::activate() {
    emit clicked();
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
