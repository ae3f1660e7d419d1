#include "gui/widgets/rounded_button.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace corvane {

RoundedButton::RoundedButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFixedHeight(35);
    setMinimumWidth(50);
    // Sized in pixels, as the toolkit this look comes from sizes its fonts, so the labels fit at any DPI.
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    font.setBold(true);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void RoundedButton::set_fg_color(const QColor& color) {
    fg_color_ = color;
    update();
}

void RoundedButton::set_hover_color(const QColor& color) {
    hover_color_ = color;
    update();
}

void RoundedButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A radius larger than half the height would fold the outline; clamp it so the ends stay round.
    const qreal radius = std::min<qreal>(corner_radius_, area.height() / 2.0);
    QPainterPath path;
    path.addRoundedRect(area, radius, radius);
    QColor fill = (hovered_ || isDown()) ? hover_color_ : fg_color_;
    if (!isEnabled()) fill = fill.lighter(150);
    painter.fillPath(path, fill);
    if (hasFocus()) {
        // A white ring inside the edge marks the keyboard focus; it stands out on every fill the button
        // takes (green, hover, red while recording) and leaves the button's size alone.
        const QRectF ring = area.adjusted(3, 3, -3, -3);
        const qreal ring_radius = std::max<qreal>(radius - 3, 0);
        painter.setPen(QPen(Qt::white, 2));
        painter.drawRoundedRect(ring, ring_radius, ring_radius);
    }
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, width() - 16));
}

void RoundedButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QPushButton::enterEvent(event);
}

void RoundedButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QPushButton::leaveEvent(event);
}

}  // namespace corvane
