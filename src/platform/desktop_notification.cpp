#include "platform/desktop_notification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace corvane {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// A service that answers at all answers in milliseconds; the note is not worth more than this.
constexpr int kServiceTimeoutMs = 5000;

QDBusMessage notify_call(uint replaces, const QString& summary, const QString& body,
                         const QStringList& actions) {
    QDBusMessage notify =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (the server's default).
    notify << QStringLiteral("Corvane") << replaces << QStringLiteral("org.corvane.Corvane") << summary
           << body << actions << QVariantMap() << -1;
    return notify;
}

}  // namespace

void show_desktop_notification(const QString& summary, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    bus.send(notify_call(0, summary, body, {}));
}

ActionNotification::ActionNotification(QObject* parent) : QObject(parent) {}

void ActionNotification::show(const QString& summary, const QString& body,
                              const std::vector<Action>& actions) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    if (!listening_) {
        listening_ = bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                                 SLOT(on_action_invoked(uint, QString)));
    }
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask, kServiceTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, summary, body, actions](QDBusPendingCallWatcher*) {
                watcher->deleteLater();
                const QDBusPendingReply<QStringList> capabilities = *watcher;
                // No service, or one that does not answer: nobody would see the note.
                if (capabilities.isError()) return;
                send(summary, body, actions, capabilities.value());
            });
}

void ActionNotification::send(const QString& summary, const QString& body, const std::vector<Action>& actions,
                              const QStringList& capabilities) {
    QStringList flat;
    // A service without buttons would show none of them, and the note still says what happened.
    if (capabilities.contains(QStringLiteral("actions"))) {
        for (const Action& action : actions)
            flat << action.key << action.label;
    }
    // A service that reads markup would take a "<" of a service's error text for a tag.
    const QString shown_body =
        capabilities.contains(QStringLiteral("body-markup")) ? body.toHtmlEscaped() : body;
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(notify_call(id_, summary, shown_body, flat), kServiceTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher](QDBusPendingCallWatcher*) {
        watcher->deleteLater();
        const QDBusPendingReply<uint> id = *watcher;
        if (!id.isError()) id_ = id.value();
    });
}

void ActionNotification::on_action_invoked(uint id, const QString& key) {
    // The signal goes to every client of the service: only a button of our own last note counts.
    if (id == 0 || id != id_) return;
    emit action_invoked(key);
}

}  // namespace corvane
