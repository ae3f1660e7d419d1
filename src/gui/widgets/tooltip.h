// A small hover tip attached to one widget, also shown while the widget has the keyboard focus from Tab; it
// lives as long as the widget.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>

namespace corvane {

class ToolTip : public QObject {
    Q_OBJECT
  public:
    ToolTip(QWidget* widget, const QString& text);
    ~ToolTip() override;

    void show_tooltip(QEvent* event = nullptr);
    void hide_tooltip(QEvent* event = nullptr);

    QWidget* widget;
    QString text;
    QPointer<QLabel> tooltip_window;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace corvane
