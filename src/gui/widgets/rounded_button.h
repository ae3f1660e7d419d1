// The rounded, filled action button used for the record buttons and the dialogs' main actions.
#pragma once

#include <QColor>
#include <QPushButton>

namespace corvane {

class RoundedButton : public QPushButton {
    Q_OBJECT
  public:
    explicit RoundedButton(const QString& text, QWidget* parent = nullptr);

    void set_fg_color(const QColor& color);
    void set_hover_color(const QColor& color);
    QColor fg_color() const { return fg_color_; }
    QColor hover_color() const { return hover_color_; }
    int corner_radius() const { return corner_radius_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    QColor fg_color_{"#058705"};
    QColor hover_color_{"#046a38"};
    int corner_radius_ = 20;
    bool hovered_ = false;
};

}  // namespace corvane
