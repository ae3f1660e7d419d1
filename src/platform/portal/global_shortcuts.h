// Global chords through the desktop's GlobalShortcuts portal (org.freedesktop.portal.GlobalShortcuts),
// the way a Wayland desktop lets an application hear keys while another one has the focus.
//
// Everything is asynchronous on the thread the object lives in: bind() returns at once, the portal's
// answers arrive as D-Bus signals, and a portal that never answers leaves the state at Waiting without
// holding anything up. The desktop may show the user a dialog before it binds, and may let the user choose
// other keys than the preferred ones (KDE Plasma asks the user to assign them in its settings), so the
// keys an action really has are those the portal reports, and may be none.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <map>
#include <vector>

namespace corvane {

class PortalShortcuts : public QObject {
    Q_OBJECT
  public:
    enum class State {
        Idle,     // bind() not called yet
        Waiting,  // a request is out; the desktop may be asking the user
        Bound,
        Absent,   // no session bus, no portal, or a portal without global shortcuts
        Refused,  // the user or the desktop said no
        Failed,   // any other error
    };
    struct Action {
        QString id;                 // what Activated names
        QString description;        // shown to the user by the desktop
        QString preferred_trigger;  // "LOGO+j": the portal's own key notation
    };

    PortalShortcuts(QDBusConnection bus, std::vector<Action> actions, QObject* parent = nullptr);
    ~PortalShortcuts() override;

    // Opens a session and binds every action, anew each time unless a request is still out.
    void bind();
    State state() const { return state_; }
    // Why the state is not Bound, in words for the status window.
    QString failure() const { return failure_; }
    // The keys the desktop reports for a bound action ("Press <Super>j"); empty when it has none yet.
    QString trigger_of(const QString& id) const;

  signals:
    void activated(const QString& id);
    void deactivated(const QString& id);
    // The state or an action's keys changed.
    void changed();

  private slots:
    void on_response(const QDBusMessage& message);
    void on_shortcut_signal(const QDBusMessage& message);

  private:
    enum class Step { None, CreateSession, BindShortcuts };
    void request(Step step, const QString& method, const QList<QVariant>& arguments, const QString& token);
    void watch_request(const QString& path);
    void unwatch_request();
    void finish(State state, const QString& failure = {});
    void take_triggers(const QVariant& shortcuts);
    void close_session();

    QDBusConnection bus_;
    const std::vector<Action> actions_;
    State state_ = State::Idle;
    QString failure_;
    Step step_ = Step::None;
    QString request_path_;
    QString session_;
    std::map<QString, QString> triggers_;
    // Answers to a superseded request are ignored.
    unsigned generation_ = 0;
};

}  // namespace corvane
