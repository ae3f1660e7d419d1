/*
 * Plays the desktop portal for tests on a message bus of their own. PrivateBus runs a dbus-daemon
 * whose address a PortalStandIn connects to; there it takes the portal's name and serves its
 * object tree through Service. Service runs on its own thread, records each call, and answers it
 * as the Options say. The test's thread reads those records and sends shortcut signals for the
 * session bound last, so a mutex in Service guards what both threads touch. A client has to bind
 * its shortcuts before activate or deactivate can name its session.
 */
#include "support/portal_stand_in.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>

#include <atomic>

namespace corvane::test {

namespace {

constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";

// Turns a unique bus name into the form used in portal paths: \":1.42\" loses its colon and
// becomes \"1_42\".
QString sender_part(const QString& sender) {
    QString part = sender.mid(1);
    return part.replace(QLatin1Char('.'), QLatin1Char('_'));
}

// Accepts a handle sent as an object path or as a plain string. A missing argument gives an empty
// string, which the session check in handleMessage then refuses.
QString object_path(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
    return value.toString();
}

}  // namespace

// Each early return leaves address_ unset, so a failed start shows up as a missing address and not
// as an exception.
PrivateBus::PrivateBus() {
    if (!dir_.isValid()) return;
    const QString config_path = dir_.filePath(QStringLiteral("bus.conf"));
    QFile config(config_path);
    if (!config.open(QIODevice::WriteOnly)) return;
    config.write(
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:path=%1</listen>"
                       "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow "
                       "send_destination=\"*\"/>"
                       "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n")
            .arg(dir_.filePath(QStringLiteral("bus")))
            .toUtf8());
    // Closing flushes the text to disk; the daemon reads the file as soon as it starts.
    config.close();
    // Without forking, the daemon stays the child that daemon_ holds, so the destructor can kill
    // it. It prints its address on standard output once it listens.
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config_path, QStringLiteral("--nofork"),
                   QStringLiteral("--print-address")});
    if (!daemon_.waitForStarted(5000)) return;
    // Waits for a whole line, since the address may arrive in pieces. The loop also ends when the
    // daemon exits or stays silent for five seconds.
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.kill();
        // Waits for the exit here, before the members the daemon depends on are destroyed.
        daemon_.waitForFinished(5000);
    }
}

// The object behind the portal's path and the paths below it. QtDBus calls handleMessage on the
// thread the object lives in, while the test's thread reads the records under the mutex.
class PortalStandIn::Service : public QDBusVirtualObject {
  public:
    Service(Options options, QDBusConnection connection) : options_(options), connection_(connection) {}

    QString introspect(const QString&) const override { return {}; }

    // Each branch sends its own reply or error and returns true, which tells QtDBus that the
    // message is dealt with and needs no error from it. The order of the checks matters: property
    // reads and Close come before the interface test, and CreateSession before the session test,
    // because it has no session to name yet.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        const QString interface = message.interface();
        const QString method = message.member();
        Call call{interface, method, {}, {}};
        // Sorts the arguments for the record: a map becomes the call's options, simple values are
        // kept in order, and other compound values, such as the list of shortcuts, are left out.
        // BindShortcuts reads that list from the message itself.
        for (const QVariant& argument : message.arguments()) {
            if (argument.userType() == qMetaTypeId<QDBusArgument>() &&
                argument.value<QDBusArgument>().currentType() == QDBusArgument::MapType) {
                call.options = qdbus_cast<QVariantMap>(argument);
            } else if (argument.userType() != qMetaTypeId<QDBusArgument>()) {
                call.values << argument;
            }
        }
        {
            // Recorded before a reply goes out, so a test whose call has returned finds it in
            // calls(), refused calls included.
            const std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(call);
        }
        if (interface == QLatin1String("org.freedesktop.DBus.Properties") && method == QLatin1String("Get")) {
            return property(message);
        }
        if (interface == QLatin1String("org.freedesktop.portal.Session") &&
            method == QLatin1String("Close")) {
            connection_.send(message.createReply());
            return true;
        }
        // An interface switched off in the options is answered like an unknown one, so a client
        // sees a desktop that lacks it.
        const bool shortcuts = interface == QLatin1String(kShortcuts) && options_.global_shortcuts;
        const bool remote = interface == QLatin1String(kRemoteDesktop) && options_.remote_desktop;
        if (!shortcuts && !remote) {
            connection_.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                         QStringLiteral("No such interface")));
            return true;
        }
        // Sessions carry their owner's name: for the caller \":1.42\" the prefix ends in
        // \"/session/1_42/\". A handle made for another connection therefore fails the check
        // below.
        const QString session_prefix =
            QStringLiteral("%1/session/%2/").arg(QLatin1String(kPortalPath), sender_part(message.service()));
        if (method == QLatin1String("CreateSession")) {
            QVariantMap results;
            // The client picks the last part of the handle: the token \"s1\" from \":1.42\" gives
            // a path ending in \"/session/1_42/s1\".
            results.insert(
                QStringLiteral("session_handle"),
                session_prefix + call.options.value(QStringLiteral("session_handle_token")).toString());
            return respond(message, call, options_.create_session_response, results);
        }
        // The methods from here on take the session as their first argument. Only its prefix is
        // compared; no list of created sessions is kept.
        const QString session = object_path(message.arguments().value(0));
        if (!session.startsWith(session_prefix)) {
            connection_.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                         QStringLiteral("Invalid session")));
            return true;
        }
        if (method == QLatin1String("BindShortcuts")) {
            PortalShortcutList answered;
            {
                // Held while the shortcuts are stored and the answer is built, and released before
                // respond sends anything. A new binding replaces the previous one, whatever code
                // bind_response holds.
                const std::lock_guard<std::mutex> lock(mutex);
                bound = portal_shortcuts_from(message.arguments().value(1));
                bound_session = session;
                for (const PortalShortcut& shortcut : bound) {
                    QVariantMap properties;
                    properties.insert(QStringLiteral("description"),
                                      shortcut.properties.value(QStringLiteral("description")));
                    // Echoes the trigger the client asked for, or gives an empty text, so tests
                    // can cover a desktop that does not say which keys it assigned.
                    properties.insert(
                        QStringLiteral("trigger_description"),
                        options_.report_triggers
                            ? shortcut.properties.value(QStringLiteral("preferred_trigger")).toString()
                            : QString());
                    answered.append({shortcut.id, properties});
                }
            }
            QVariantMap results;
            results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(answered));
            return respond(message, call, options_.bind_response, results);
        }
        if (method == QLatin1String("SelectDevices"))
            return respond(message, call, portal_response::success, {});
        if (method == QLatin1String("Start")) {
            QVariantMap results;
            results.insert(QStringLiteral("devices"), uint(1));
            // The key is left out altogether when there is no token, so the client has to cope
            // with its absence.
            if (!options_.start_token.isEmpty())
                results.insert(QStringLiteral("restore_token"), options_.start_token);
            return respond(message, call, options_.start_response, results);
        }
        // Answered by a plain reply, without a request object or Response signal; the keysym can
        // be read from the recorded call.
        if (method == QLatin1String("NotifyKeyboardKeysym")) {
            connection_.send(message.createReply());
            return true;
        }
        connection_.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                  QStringLiteral("No such method")));
        return true;
    }

    // The reply names the request object; the answer follows as its Response signal.
    bool respond(const QDBusMessage& message, const Call& call, uint code, const QVariantMap& results) {
        // Built from the caller's name and its handle_token, so the client can work out the path
        // and subscribe before it calls: \":1.42\" with the token \"t7\" gives
        // \"/request/1_42/t7\".
        const QString request = QStringLiteral("%1/request/%2/%3")
                                    .arg(QLatin1String(kPortalPath), sender_part(message.service()),
                                         call.options.value(QStringLiteral("handle_token")).toString());
        connection_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        // With answers off the client gets its request path but no Response, which lets a test see
        // how it waits.
        if (!options_.answers) return true;
        // Addressed to the caller alone, unlike the broadcast shortcut signals.
        QDBusMessage response = QDBusMessage::createTargetedSignal(
            message.service(), request, QLatin1String(kPortalRequestInterface), QStringLiteral("Response"));
        response << code << results;
        connection_.send(response);
        return true;
    }

    // Answers a property read, whose arguments are the interface and the property name. The value
    // is wrapped in a QDBusVariant because Get replies with a variant. Interfaces switched off in
    // the options have no properties either.
    bool property(const QDBusMessage& message) {
        const QString interface = message.arguments().value(0).toString();
        const QString name = message.arguments().value(1).toString();
        if (interface == QLatin1String(kRemoteDesktop) && options_.remote_desktop &&
            name == QLatin1String("AvailableDeviceTypes")) {
            connection_.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(3)))));
        } else if (interface == QLatin1String(kShortcuts) && options_.global_shortcuts &&
                   name == QLatin1String("version")) {
            connection_.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
        } else {
            connection_.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                         QStringLiteral("No such property")));
        }
        return true;
    }

    // Fixed at construction, so both threads can read it without the lock.
    const Options options_;
    QDBusConnection connection_;
    // Guards calls, bound and bound_session.
    mutable std::mutex mutex;
    std::vector<Call> calls;
    PortalShortcutList bound;
    QString bound_session;
};

PortalStandIn::PortalStandIn(const QString& bus_address, Options options)
    : connection_name_(QStringLiteral("portal-stand-in-%1").arg([] {
          static std::atomic<int> next{0};
          return ++next;
      }())),
      connection_(QDBusConnection::connectToBus(bus_address, connection_name_)) {
    // Needed before the shortcut list can be read from or written to a message.
    register_portal_types();
    service_ = std::make_unique<Service>(options, connection_);
    // The steps stop at the first failure. The service name is taken last, so a client that sees
    // it finds the object already in place. SubPath also routes calls on session paths below the
    // portal's path to the service.
    registered_ = connection_.isConnected() &&
                  connection_.registerVirtualObject(QLatin1String(kPortalPath), service_.get(),
                                                    QDBusConnection::SubPath) &&
                  connection_.registerService(QLatin1String(kPortalService));
    // Calls are handed to the service's thread: one of its own, so a client blocking on this thread for
    // an answer still gets one.
    thread_.start();
    service_->moveToThread(&thread_);
}

// Takes the name and the object off the bus first, so no new calls come in, then ends the thread.
// service_ is destroyed only after this body, when its thread no longer runs.
PortalStandIn::~PortalStandIn() {
    connection_.unregisterService(QLatin1String(kPortalService));
    connection_.unregisterObject(QLatin1String(kPortalPath), QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(connection_name_);
    thread_.quit();
    thread_.wait();
}

// Returns a copy made under the lock, so the caller can go through it while more calls arrive.
std::vector<PortalStandIn::Call> PortalStandIn::calls() const {
    const std::lock_guard<std::mutex> lock(service_->mutex);
    return service_->calls;
}

// Matches the method name alone, whatever the interface, and keeps the order of arrival.
std::vector<PortalStandIn::Call> PortalStandIn::calls_of(const QString& method) const {
    std::vector<Call> found;
    for (const Call& call : calls()) {
        if (call.method == method) found.push_back(call);
    }
    return found;
}

PortalShortcutList PortalStandIn::bound_shortcuts() const {
    const std::lock_guard<std::mutex> lock(service_->mutex);
    return service_->bound;
}

// Sends the signal a desktop gives when a shortcut is pressed. The id is passed on without a look
// at the bound list, so a test can also name one that was not bound.
void PortalStandIn::activate(const QString& id) {
    QString session;
    {
        // Only the copy is made under the lock; the signal is sent without it.
        const std::lock_guard<std::mutex> lock(service_->mutex);
        session = service_->bound_session;
    }
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(kPortalPath), QLatin1String(kShortcuts),
                                                     QStringLiteral("Activated"));
    // The argument types have to match the signal's signature: session path, id, 64-bit timestamp
    // and options map. A plain int for the timestamp would change it.
    signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(0) << QVariantMap();
    connection_.send(signal);
}

// The release that goes with activate; a test of a held key sends both, in that order.
void PortalStandIn::deactivate(const QString& id) {
    QString session;
    {
        const std::lock_guard<std::mutex> lock(service_->mutex);
        session = service_->bound_session;
    }
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(kPortalPath), QLatin1String(kShortcuts),
                                                     QStringLiteral("Deactivated"));
    signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(0) << QVariantMap();
    connection_.send(signal);
}

}  // namespace corvane::test
