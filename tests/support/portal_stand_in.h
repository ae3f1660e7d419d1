// The desktop portals' stand-in on a private D-Bus bus of the test's own: a dbus-daemon child that knows
// no services of the machine (so nothing real is ever started on it), and a service that answers as
// org.freedesktop.portal.Desktop does for global shortcuts and the remote desktop keyboard, recording what
// it was asked.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/portal/portal_request.h"

namespace corvane::test {

class PrivateBus {
  public:
    // Starts the daemon; address() is empty when it could not be started.
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    const QString& address() const { return address_; }

  private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
};

class PortalStandIn {
  public:
    struct Options {
        bool global_shortcuts = true;  // false: the portal has no such interface
        uint create_session_response = portal_response::success;
        uint bind_response = portal_response::success;
        // false: BindShortcuts reports no keys, as a desktop that lets the user assign them does.
        bool report_triggers = true;
        bool remote_desktop = true;
        uint start_response = portal_response::success;
        QString start_token = QStringLiteral("restore-1");  // handed out by Start; empty for none
        // false: requests get their reply but never their Response, as while a dialog waits for the user.
        bool answers = true;
    };
    struct Call {
        QString interface;
        QString method;
        QVariantMap options;     // the a{sv} argument, if any
        QList<QVariant> values;  // the other plain arguments (keysym and state, parent window...)
    };

    PortalStandIn(const QString& bus_address, Options options);
    ~PortalStandIn();
    PortalStandIn(const PortalStandIn&) = delete;
    PortalStandIn& operator=(const PortalStandIn&) = delete;

    bool registered() const { return registered_; }
    std::vector<Call> calls() const;
    std::vector<Call> calls_of(const QString& method) const;
    PortalShortcutList bound_shortcuts() const;
    // Signals of the session that bound the shortcuts last.
    void activate(const QString& id);
    void deactivate(const QString& id);

    class Service;

  private:
    QString connection_name_;
    QDBusConnection connection_;
    QThread thread_;
    std::unique_ptr<Service> service_;
    bool registered_ = false;
};

}  // namespace corvane::test
