// A one-line label that draws its text cut short with "…" where it does not fit, and never asks for more
// width than `most_width`: a model name of any length neither stretches the window nor draws over the line
// beside it. text() stays the whole text.
#pragma once

#include <QLabel>

namespace corvane {

class ElidedLabel : public QLabel {
  public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);

    void set_most_width(int pixels);
    // The text as drawn at the label's present width.
    QString shown_text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int most_width_ = QWIDGETSIZE_MAX;
};

}  // namespace corvane
