/*
 * Binds global shortcuts through two chained portal requests, driven by D-Bus signals instead of
 * blocking calls. bind() asks for a session, on_response() takes its handle and asks for the
 * bindings, and the second response fills the trigger map and ends in Bound. step_ tells
 * on_response() which answer it holds, while request_path_ and generation_ keep out answers to
 * requests already left behind. Every outcome goes through finish(), which closes the session
 * unless it is Bound. After that, key signals pass only if they carry the current session's
 * handle.
 */
#include "platform/portal/global_shortcuts.h"

#include <QDBusError>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

#include <utility>

#include "platform/portal/portal_request.h"

namespace corvane {

namespace {

constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

// Errors that mean the desktop simply offers no global shortcuts, as opposed to one that broke.
bool means_absent(const QDBusError& error) {
    switch (error.type()) {
        case QDBusError::ServiceUnknown:
        case QDBusError::UnknownInterface:
        case QDBusError::UnknownMethod:
        case QDBusError::UnknownObject:
        case QDBusError::NoServer:
        case QDBusError::Disconnected:
            return true;
        default:
            return false;
    }
}

// The session handle can come as plain text or as an object path; both are reduced to text so that
// they compare equal.
QString path_text(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
    return value.toString();
}

}  // namespace

PortalShortcuts::PortalShortcuts(QDBusConnection bus, std::vector<Action> actions, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), actions_(std::move(actions)) {
    // The shortcut list can only be put into a message once its type is known to Qt D-Bus, so this
    // comes before any call.
    register_portal_types();
    if (!bus_.isConnected()) return;
    // No sender name: naming the portal's well-known name would make Qt look its owner up with a
    // blocking call. The session handle in each signal tells ours apart.
    for (const char* name : {"Activated", "Deactivated", "ShortcutsChanged"}) {
        bus_.connect(QString(), QLatin1String(kPortalPath), QLatin1String(kInterface), QLatin1String(name),
                     this, SLOT(on_shortcut_signal(QDBusMessage)));
    }
}

PortalShortcuts::~PortalShortcuts() {
    unwatch_request();
    close_session();
}

QString PortalShortcuts::trigger_of(const QString& id) const {
    const auto found = triggers_.find(id);
    return found == triggers_.end() ? QString() : found->second;
}

void PortalShortcuts::bind() {
    // A second bind() while a request is out changes nothing; in any other state the old session
    // goes first, so its bindings do not linger beside the new ones.
    if (state_ == State::Waiting) return;
    close_session();
    triggers_.clear();
    if (!bus_.isConnected()) {
        finish(State::Absent, QStringLiteral("no session bus"));
        return;
    }
    // Set before changed() is emitted, so a slot that calls bind() again returns at the check
    // above.
    state_ = State::Waiting;
    failure_.clear();
    emit changed();
    const QString token = new_portal_token();
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("session_handle_token"), new_portal_token());
    request(Step::CreateSession, QStringLiteral("CreateSession"), {options}, token);
}

void PortalShortcuts::request(Step step, const QString& method, const QList<QVariant>& arguments,
                              const QString& token) {
    step_ = step;
    watch_request(portal_request_path(bus_, token));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kPortalService), QLatin1String(kPortalPath), QLatin1String(kInterface), method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    // Copied after watch_request() has counted up, so it names this request. If CreateSession ran
    // as 1 and its response has already started BindShortcuts as 2, the late reply to the first
    // sees 1 against 2 and is dropped.
    const unsigned generation = generation_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation, method] {
        watcher->deleteLater();
        if (generation != generation_ || state_ != State::Waiting) return;
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            const QDBusError error = reply.error();
            finish(means_absent(error) ? State::Absent : State::Failed,
                   means_absent(error) ? QStringLiteral("the desktop offers no shortcuts portal")
                                       : QStringLiteral("%1 failed: %2").arg(method, error.message()));
            return;
        }
        // Portals older than the handle_token convention answer on a path of their own choosing.
        const QString path = reply.value().path();
        if (path != request_path_) watch_request(path);
    });
}

void PortalShortcuts::watch_request(const QString& path) {
    unwatch_request();
    ++generation_;
    request_path_ = path;
    bus_.connect(QString(), path, QLatin1String(kPortalRequestInterface), QStringLiteral("Response"), this,
                 SLOT(on_response(QDBusMessage)));
}

void PortalShortcuts::unwatch_request() {
    if (request_path_.isEmpty()) return;
    bus_.disconnect(QString(), request_path_, QLatin1String(kPortalRequestInterface),
                    QStringLiteral("Response"), this, SLOT(on_response(QDBusMessage)));
    request_path_.clear();
}

void PortalShortcuts::on_response(const QDBusMessage& message) {
    // A response can still be queued for a path that is no longer watched, or come after finish();
    // neither may move the state.
    if (message.path() != request_path_ || state_ != State::Waiting) return;
    const QList<QVariant> arguments = message.arguments();
    const uint code = arguments.value(0).toUInt();
    const QVariantMap results = qdbus_cast<QVariantMap>(arguments.value(1));
    unwatch_request();
    // A message without arguments would read as code 0, which is success, so the count is checked
    // as well and a short message is treated as a refusal.
    if (arguments.size() < 2 || code != portal_response::success) {
        finish(State::Refused, portal_response_text(arguments.size() < 2 ? portal_response::other : code));
        return;
    }
    if (step_ == Step::CreateSession) {
        session_ = path_text(results.value(QStringLiteral("session_handle")));
        if (session_.isEmpty()) {
            finish(State::Failed, QStringLiteral("the portal opened no session"));
            return;
        }
        PortalShortcutList shortcuts;
        for (const Action& action : actions_) {
            QVariantMap properties;
            properties.insert(QStringLiteral("description"), action.description);
            properties.insert(QStringLiteral("preferred_trigger"), action.preferred_trigger);
            shortcuts.append({action.id, properties});
        }
        const QString token = new_portal_token();
        QVariantMap options;
        options.insert(QStringLiteral("handle_token"), token);
        request(Step::BindShortcuts, QStringLiteral("BindShortcuts"),
                {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts), QString(),
                 options},
                token);
        return;
    }
    take_triggers(results.value(QStringLiteral("shortcuts")));
    finish(State::Bound);
}

// Replaces the whole map, so an action missing from the new list loses its old keys; one without a
// trigger_description is kept with empty text.
void PortalShortcuts::take_triggers(const QVariant& shortcuts) {
    triggers_.clear();
    for (const PortalShortcut& shortcut : portal_shortcuts_from(shortcuts)) {
        triggers_[shortcut.id] = shortcut.properties.value(QStringLiteral("trigger_description")).toString();
    }
}

void PortalShortcuts::on_shortcut_signal(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    // The subscription has no sender filter and lasts as long as the object, so signals for other
    // sessions, or for one already closed, end here.
    if (session_.isEmpty() || path_text(arguments.value(0)) != session_) return;
    const QString name = message.member();
    if (name == QLatin1String("ShortcutsChanged")) {
        take_triggers(arguments.value(1));
        emit changed();
    } else if (name == QLatin1String("Activated")) {
        emit activated(arguments.value(1).toString());
    } else if (name == QLatin1String("Deactivated")) {
        emit deactivated(arguments.value(1).toString());
    }
}

void PortalShortcuts::finish(State state, const QString& failure) {
    step_ = Step::None;
    state_ = state;
    failure_ = failure;
    // Covers a session that was created before a later step failed: BindShortcuts refused, for
    // instance, leaves a handle that must not stay open.
    if (state != State::Bound) close_session();
    emit changed();
}

void PortalShortcuts::close_session() {
    close_portal_session(bus_, session_);
}

}  // namespace corvane
