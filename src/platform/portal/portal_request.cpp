/*
 * Holds the D-Bus groundwork that portal clients share: their connection, the tokens and object
 * paths that tie a request to its response, and the conversion of shortcut lists. A caller makes a
 * token, derives the request path from it and subscribes there before it sends the call.
 */
#include "platform/portal/portal_request.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>

#include <atomic>

namespace corvane {

QDBusConnection portal_bus() {
    // libdbus keeps the session address it read first for the life of the process; the address is read
    // here instead, so the connection follows the variable as it is when the connection is made.
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    // With the variable unset or empty, Qt's own search for the session bus is used.
    if (address.isEmpty()) {
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QLatin1String(kPortalBusName));
    }
    return QDBusConnection::connectToBus(address, QLatin1String(kPortalBusName));
}

QString new_portal_token() {
    static std::atomic<unsigned> next{0};
    // Process 4242 gets corvane4242_1, then corvane4242_2; the atomic increment keeps two threads
    // from getting the same number.
    return QStringLiteral("corvane%1_%2").arg(QCoreApplication::applicationPid()).arg(++next);
}

QString portal_request_path(const QDBusConnection& bus, const QString& token) {
    // ":1.42" becomes "1_42".
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("%1/request/%2/%3").arg(QLatin1String(kPortalPath), sender, token);
}

void close_portal_session(const QDBusConnection& bus, QString& session) {
    if (session.isEmpty()) return;
    if (bus.isConnected()) {
        QDBusConnection(bus).asyncCall(QDBusMessage::createMethodCall(
            QLatin1String(kPortalService), session, QStringLiteral("org.freedesktop.portal.Session"),
            QStringLiteral("Close")));
    }
    // Clearing the handle even without a connection lets a destructor call this again after a
    // failure without a second Close.
    session.clear();
}

QString portal_response_text(uint code) {
    switch (code) {
        case portal_response::success:
            return QStringLiteral("accepted");
        case portal_response::cancelled:
            return QStringLiteral("the request was declined");
        // Code 2 and any code not known here share this text.
        default:
            return QStringLiteral("the desktop refused the request");
    }
}

// Writes the (sa{sv}) layout; operator>> must read the fields in this same order.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

void register_portal_types() {
    // The static's initialiser runs once, even if several threads arrive together.
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<PortalShortcutList>();
        return true;
    }();
    (void)registered;
}

PortalShortcutList portal_shortcuts_from(const QVariant& value) {
    register_portal_types();
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        return qdbus_cast<PortalShortcutList>(value.value<QDBusArgument>());
    }
    // A list that never crossed the bus is already decoded.
    if (value.userType() == qMetaTypeId<PortalShortcutList>()) return value.value<PortalShortcutList>();
    return {};
}

}  // namespace corvane
