// The "copied, press Ctrl+V" note reaches a notification service on a private session bus, with the fields
// the service shows; a bus without the service takes the note without an error.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdlib>
#include <memory>

#include "platform/desktop_notification.h"
#include "support/child_process.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

class StandInNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    QStringList received;  // "app|icon|summary|body|timeout" of each note

  public slots:
    uint Notify(const QString& app, uint, const QString& icon, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int timeout) {
        received << QStringList{app, icon, summary, body, QString::number(timeout)}.join(QLatin1Char('|'));
        return static_cast<uint>(received.size());
    }
};

bool spin_until(const std::function<bool()>& done, int timeout_ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeout_ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(DesktopNotification, ReachesTheServiceOnTheSessionBusOrGoesNowhereQuietly) {
    test::ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
                           test::ChildProcess::Pipes{false, true, false});
    const std::string address = bus.read_line(10000ms);
    ASSERT_FALSE(address.empty()) << "dbus-daemon gave no address";
    // Before the first use of the session bus in this process, which keeps the connection for good.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    int argc = 1;
    char name[] = "notification_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    // No service yet: the note is dropped and nothing waits for it.
    show_desktop_notification(QStringLiteral("Corvane"), QStringLiteral("nobody listens"));

    QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(address), "stand-in");
    ASSERT_TRUE(service.isConnected());
    StandInNotifications notifications;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

    show_desktop_notification(QStringLiteral("Corvane"), QStringLiteral("Copied — press Ctrl+V to paste"));
    ASSERT_TRUE(spin_until([&] { return !notifications.received.isEmpty(); }));
    EXPECT_EQ(
        notifications.received,
        QStringList{QStringLiteral("Corvane|org.corvane.Corvane|Corvane|Copied — press Ctrl+V to paste|-1")});
    QDBusConnection::disconnectFromBus("stand-in");
}

}  // namespace
}  // namespace corvane

#include "notification_test.moc"
