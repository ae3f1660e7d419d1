/*
 * Leaves the whole text in QLabel and cuts it anew at each paint to the current contents width,
 * while the size hints limit what the layout gives.
 */
#include "gui/widgets/elided_label.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace corvane {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // Markup would be measured as rendered but painted as raw tags.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidedLabel::set_most_width(int pixels) {
    most_width_ = std::max(0, pixels);
    // Layouts cache size hints, so a new limit needs this to take effect.
    updateGeometry();
}

QString ElidedLabel::shown_text() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, contentsRect().width()));
}

QSize ElidedLabel::sizeHint() const {
    QSize hint = QLabel::sizeHint();
    hint.setWidth(std::min(hint.width(), most_width_));
    return hint;
}

QSize ElidedLabel::minimumSizeHint() const {
    // Room for the ellipsis alone: the layout may take everything else.
    QSize hint = QLabel::minimumSizeHint();
    // With a 12-pixel ellipsis, a 300-pixel text asks for 24, a 10-pixel one for 10.
    hint.setWidth(std::min(hint.width(), fontMetrics().horizontalAdvance(QStringLiteral("…")) * 2));
    return hint;
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(),
                          shown_text(), foregroundRole());
}

}  // namespace corvane
