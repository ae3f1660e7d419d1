/*
 * Presses key chords in the focused application through the RemoteDesktop portal, with blocking
 * calls on the caller's thread. send() parses a chord, opens a session if none is held, then
 * presses and releases the keys through notify_key(). open_session() runs three requests in order,
 * CreateSession, SelectDevices and Start, each through portal_request(), which waits in a local
 * event loop for the response. A session is kept for later chords and closed after a failure, and
 * an empty session_ is the sign that a new one is needed. send() holds mutex_ while it uses the
 * session, so chords from two threads do not mix.
 */
#include "platform/portal/remote_desktop.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <thread>
#include <utility>
#include <vector>

#include "core/key_names.h"
#include "platform/portal/portal_request.h"
#include "platform/session.h"

namespace corvane {

namespace {

constexpr const char* kInterface = "org.freedesktop.portal.RemoteDesktop";
constexpr uint kKeyboardDevice = 1;
// Kept until the user revokes it, so a restart needs no new approval.
constexpr uint kPersistUntilRevoked = 2;

std::string text(const QString& value) {
    return value.toStdString();
}

// Receives one request's Response on the calling thread's own event loop.
class ResponseWait : public QObject {
    Q_OBJECT
  public:
    // Tells a response from a timeout, since both end the loop the same way.
    bool answered = false;
    // Stays at `other` when a response has fewer than two arguments, so a malformed answer counts
    // as a refusal.
    uint code = portal_response::other;
    QVariantMap results;
    QEventLoop loop;

  public slots:
    void on_response(const QDBusMessage& message) {
        const QList<QVariant> arguments = message.arguments();
        answered = true;
        if (arguments.size() >= 2) {
            code = arguments.value(0).toUInt();
            results = qdbus_cast<QVariantMap>(arguments.value(1));
        }
        loop.quit();
    }
};

struct Answer {
    uint code;
    QVariantMap results;
};

// Calls `method` with a fresh handle_token in its options (the last argument) and waits for the request's
// Response, at most `answer_timeout` after the call's reply.
Answer portal_request(QDBusConnection& bus, const QString& method, QList<QVariant> arguments,
                      std::chrono::milliseconds call_timeout, std::chrono::milliseconds answer_timeout) {
    const QString token = new_portal_token();
    QVariantMap options = arguments.last().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    // toMap() gave a copy, so the options must be written back; `arguments` must not be empty and
    // must end in a map.
    arguments.last() = options;

    ResponseWait wait;
    std::vector<QString> watched;
    const auto watch = [&](const QString& path) {
        bus.connect(QString(), path, QLatin1String(kPortalRequestInterface), QStringLiteral("Response"),
                    &wait, SLOT(on_response(QDBusMessage)));
        watched.push_back(path);
    };
    // Runs before each throw and return below, so no connection is left pointing at the local
    // `wait`.
    const auto unwatch = [&] {
        for (const QString& path : watched) {
            bus.disconnect(QString(), path, QLatin1String(kPortalRequestInterface),
                           QStringLiteral("Response"), &wait, SLOT(on_response(QDBusMessage)));
        }
    };
    watch(portal_request_path(bus, token));

    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kPortalService), QLatin1String(kPortalPath), QLatin1String(kInterface), method);
    call.setArguments(arguments);
    const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(call_timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        unwatch();
        throw KeyboardError("the desktop's RemoteDesktop portal is not available (" + text(method) + ": " +
                            text(reply.errorMessage()) + ")");
    }
    // Portals older than the handle_token convention answer on a path of their own choosing.
    const QString returned = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (!returned.isEmpty() && returned != watched.front()) watch(returned);
    // quit() has no effect on a loop that is not yet running, so entering it after an answer would
    // wait for the timer. The timer starts only after the call's reply, so one request can hold
    // the thread for call_timeout plus answer_timeout.
    if (!wait.answered) {
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &wait.loop, &QEventLoop::quit);
        timer.start(answer_timeout);
        wait.loop.exec();
    }
    unwatch();
    if (!wait.answered) {
        throw KeyboardError("the desktop's RemoteDesktop portal did not answer " + text(method) + " in time");
    }
    return {wait.code, wait.results};
}

QString path_text(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
    return value.toString();
}

}  // namespace

RemoteDesktopKeyboard::RemoteDesktopKeyboard(QDBusConnection bus, std::string restore_token,
                                             TokenKeeper keep_token)
    : RemoteDesktopKeyboard(std::move(bus), std::move(restore_token), std::move(keep_token), Options()) {}

RemoteDesktopKeyboard::RemoteDesktopKeyboard(QDBusConnection bus, std::string restore_token,
                                             TokenKeeper keep_token, Options options)
    : bus_(std::move(bus)),
      options_(options),
      keep_token_(std::move(keep_token)),
      restore_token_(std::move(restore_token)) {}

RemoteDesktopKeyboard::~RemoteDesktopKeyboard() {
    close_session();
}

// Only reads a property, so it opens no session. The device types are bits: 3 & 1 is 1, a keyboard
// among others, while 2 & 1 is 0 and gives false.
bool RemoteDesktopKeyboard::offered(const QDBusConnection& bus, std::chrono::milliseconds timeout) {
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kPortalService), QLatin1String(kPortalPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call.setArguments({QLatin1String(kInterface), QStringLiteral("AvailableDeviceTypes")});
    const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) return false;
    const uint types = reply.arguments().value(0).value<QDBusVariant>().variant().toUInt();
    return (types & kKeyboardDevice) != 0;
}

void RemoteDesktopKeyboard::open_session() {
    if (!bus_.isConnected()) throw KeyboardError("no session bus, so no RemoteDesktop portal");
    QVariantMap create;
    create.insert(QStringLiteral("session_handle_token"), new_portal_token());
    const Answer created = portal_request(bus_, QStringLiteral("CreateSession"), {create},
                                          options_.call_timeout, options_.call_timeout);
    if (created.code != portal_response::success) {
        throw KeyboardError("the RemoteDesktop portal opened no session: " +
                            text(portal_response_text(created.code)));
    }
    // Stored outside the try block: a throw before this line leaves session_ empty, and there is
    // no handle to close.
    session_ = path_text(created.results.value(QStringLiteral("session_handle")));
    if (session_.isEmpty()) throw KeyboardError("the RemoteDesktop portal opened no session");

    // From here the desktop holds a session. Any failure must close it, or send() would find
    // session_ set and use a session that was never started.
    try {
        QVariantMap select;
        select.insert(QStringLiteral("types"), kKeyboardDevice);
        select.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
        if (!restore_token_.empty()) {
            select.insert(QStringLiteral("restore_token"), QString::fromStdString(restore_token_));
        }
        const Answer selected = portal_request(bus_, QStringLiteral("SelectDevices"),
                                               {QVariant::fromValue(QDBusObjectPath(session_)), select},
                                               options_.call_timeout, options_.call_timeout);
        if (selected.code != portal_response::success) {
            throw KeyboardError("the RemoteDesktop portal gave no keyboard: " +
                                text(portal_response_text(selected.code)));
        }
        // Start is the step at which the user may be asked, so its answer gets approval_timeout
        // rather than call_timeout.
        const Answer started =
            portal_request(bus_, QStringLiteral("Start"),
                           {QVariant::fromValue(QDBusObjectPath(session_)), QString(), QVariantMap()},
                           options_.call_timeout, options_.approval_timeout);
        if (started.code != portal_response::success) {
            throw KeyboardError("keyboard control was not allowed: " +
                                text(portal_response_text(started.code)));
        }
        const QVariant devices = started.results.value(QStringLiteral("devices"));
        // A missing entry is accepted; a mask such as 2 lacks the keyboard bit and is an error.
        if (devices.isValid() && (devices.toUInt() & kKeyboardDevice) == 0) {
            throw KeyboardError("keyboard control was not allowed: the desktop gave no keyboard");
        }
        const std::string token = text(started.results.value(QStringLiteral("restore_token")).toString());
        if (!token.empty() && token != restore_token_) {
            restore_token_ = token;
            // Called with mutex_ held when send() opened the session, so the keeper must not call
            // send() on this object. If it throws, the session is closed and the exception passes
            // on.
            if (keep_token_) keep_token_(token);
        }
    } catch (...) {
        close_session();
        throw;
    }
}

void RemoteDesktopKeyboard::notify_key(unsigned long keysym, bool pressed) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(kPortalService), QLatin1String(kPortalPath),
                                       QLatin1String(kInterface), QStringLiteral("NotifyKeyboardKeysym"));
    call.setArguments({QVariant::fromValue(QDBusObjectPath(session_)), QVariantMap(),
                       static_cast<int>(keysym), static_cast<uint>(pressed ? 1 : 0)});
    // Waiting for each reply keeps presses and releases in order and lets a failure reach send()
    // at the key it concerns.
    const QDBusMessage reply = bus_.call(call, QDBus::Block, static_cast<int>(options_.call_timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        throw KeyboardError("the RemoteDesktop portal did not take a key: " + text(reply.errorMessage()));
    }
}

void RemoteDesktopKeyboard::send(const std::string& chord) {
    // Parsed before the lock and the session, so a chord that fails to parse causes no approval
    // dialog.
    const KeyChord parsed = parse_key_chord(chord);
    std::vector<KeySymbol> keys = modifier_press_symbols(parsed.modifiers);
    keys.push_back(parsed.key);

    std::lock_guard<std::mutex> lock(mutex_);
    if (session_.isEmpty()) open_session();
    // After the approval dialog, too, the focus needs a moment to return to the application.
    std::this_thread::sleep_for(options_.settle_delay);
    // Counts the keys held down. With two modifiers and a key, indexes 0, 1, 2 go down and 2, 1, 0
    // come up, so the key is released before its modifiers.
    std::size_t pressed = 0;
    try {
        for (; pressed < keys.size(); ++pressed)
            notify_key(keys[pressed], true);
        while (pressed > 0) {
            // The count drops only after the release went through, so a key whose release failed
            // is tried again below.
            notify_key(keys[pressed - 1], false);
            --pressed;
        }
    } catch (const KeyboardError&) {
        while (pressed > 0) {
            try {
                // Here the count drops first, so a failing release cannot repeat forever. If the
                // third press failed, pressed is 2 and keys 1 and 0 are released.
                notify_key(keys[--pressed], false);
            } catch (const KeyboardError&) {
                // The session is gone; the desktop releases its keys with it.
            }
        }
        // A session the user or the desktop closed is opened anew by the next send.
        close_session();
        throw;
    }
}

// Sends nothing when no session is open, so the destructor may run after a failed send().
void RemoteDesktopKeyboard::close_session() {
    close_portal_session(bus_, session_);
}

QString RemoteDesktopPaste::name() const {
    return QString::fromStdString(paste_route_name(PasteRoute::RemoteDesktopPortal));
}

}  // namespace corvane

#include "remote_desktop.moc"
