// What the desktop portals (org.freedesktop.portal.*) share: the well-known name and path, the request
// objects that carry a method's real answer in a later Response signal, and the (sa{sv}) shortcut lists.
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace corvane {

inline constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kPortalRequestInterface = "org.freedesktop.portal.Request";

// Response codes of org.freedesktop.portal.Request.
namespace portal_response {
constexpr uint success = 0;
constexpr uint cancelled = 1;  // the user said no
constexpr uint other = 2;      // refused for another reason
}  // namespace portal_response

// The session bus connection the portals are reached on. A connection of its own, made when first asked
// for (and again after QDBusConnection::disconnectFromBus(kPortalBusName)): it follows
// DBUS_SESSION_BUS_ADDRESS as it is then, whatever the toolkit's shared connection found.
QDBusConnection portal_bus();
inline constexpr const char* kPortalBusName = "corvane-portals";

// A token for handle_token / session_handle_token, unique within this process.
QString new_portal_token();

// The request object the portal makes for `token` on `bus`. Known before the call is made, so the Response
// handler is connected first and cannot miss an answer that arrives before the call's reply.
QString portal_request_path(const QDBusConnection& bus, const QString& token);

// Closes a portal session (org.freedesktop.portal.Session.Close) without waiting, and forgets its handle;
// the desktop drops what the session held (bindings, the remote keyboard). Nothing when `session` is empty.
void close_portal_session(const QDBusConnection& bus, QString& session);

// "The user said no" and the like, for messages.
QString portal_response_text(uint code);

// One entry of a shortcut list: its id and its properties (description, preferred_trigger,
// trigger_description).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
using PortalShortcutList = QList<PortalShortcut>;

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut);

// Registers the list type with Qt D-Bus; call before sending or reading one. Safe to call often.
void register_portal_types();

// A list as it arrives inside a variant (a QDBusArgument), or an empty list for anything else.
PortalShortcutList portal_shortcuts_from(const QVariant& value);

}  // namespace corvane

Q_DECLARE_METATYPE(corvane::PortalShortcut)
Q_DECLARE_METATYPE(corvane::PortalShortcutList)
