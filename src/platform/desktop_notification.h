// A passing note through the desktop's notification service (org.freedesktop.Notifications).
#pragma once

#include <QObject>
#include <QString>

#include <vector>

namespace corvane {

// Sends the note and returns at once; where no session bus or notification service runs, nothing happens,
// since the note only repeats what the window already says.
void show_desktop_notification(const QString& summary, const QString& body);

// A note that offers buttons, where the service shows them ("actions" among its capabilities): the
// service is asked first, without waiting for it, and a button pressed comes back as `action_invoked`.
// Each note replaces the one this object sent before. Where no service runs, nothing is shown.
class ActionNotification : public QObject {
    Q_OBJECT
  public:
    struct Action {
        QString key;
        QString label;
    };
    explicit ActionNotification(QObject* parent = nullptr);

    void show(const QString& summary, const QString& body, const std::vector<Action>& actions);

  signals:
    // The button with `key` was pressed on the note this object sent last.
    void action_invoked(const QString& key);

  private slots:
    void on_action_invoked(uint id, const QString& key);

  private:
    void send(const QString& summary, const QString& body, const std::vector<Action>& actions,
              const QStringList& capabilities);

    bool listening_ = false;
    // The service's id of the last note, once it has answered; 0 before.
    uint id_ = 0;
};

}  // namespace corvane
