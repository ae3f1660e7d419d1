#include "utils/link_label.h"

#include <QDesktopServices>
#include <QMouseEvent>

namespace corvane {

LinkLabel::LinkLabel(const QString& text, const QUrl& url_, QWidget* parent)
    : QLabel(text, parent), url(url_) {
    setStyleSheet(QStringLiteral("color: blue;"));
    setCursor(Qt::PointingHandCursor);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit clicked();
        if (url.isValid()) QDesktopServices::openUrl(url);
    }
    QLabel::mousePressEvent(event);
}

}  // namespace corvane
