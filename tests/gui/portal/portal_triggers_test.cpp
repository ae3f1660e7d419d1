// The main window in a Wayland session, against the portals' stand-in on a private bus: the desktop
// shortcuts portal binds the four actions and its Activated signal runs them; the shortcut status window
// says what works and what to do when the portal is missing or refuses; the remote desktop approval's
// token is kept in the settings and offered again at the next start.
#include <QDBusConnection>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "platform/portal/global_shortcuts.h"
#include "platform/portal/remote_desktop.h"
#include "support/main_window_fixture.h"
#include "support/portal_stand_in.h"
#include "support/x_grab_probe.h"

namespace corvane::test {
namespace {

// Sets environment variables for the life of the object and puts the old values back.
class ScopedEnvironment {
  public:
    // The old value is recorded before it is overwritten. In the other order the destructor would
    // put the test's own value back.
    void set(const char* name, const std::string& value) {
        remember(name);
        ::setenv(name, value.c_str(), 1);
    }
    // The value is recorded first here too, so a variable that a test takes away is back after the
    // test.
    void unset(const char* name) {
        remember(name);
        ::unsetenv(name);
    }
    // An empty optional means the variable did not exist, so it is removed again. A variable that
    // existed with an empty value holds an empty string and is set back as such.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

  private:
    // Just the first call for a name records anything. SetUp sets XDG_CURRENT_DESKTOP to GNOME and
    // a later case sets it to KDE; what is put back is the value from before GNOME.
    void remember(const char* name) {
        if (saved_.count(name)) return;
        // The pointer from getenv may stop being valid once the environment changes, so the text
        // is copied into a string before set or unset goes on.
        const char* value = std::getenv(name);
        saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// The fixture describes a Wayland session on a private bus but starts no portal itself. A test
// calls start_portal before opening the window, after it, or not at all, and so chooses what the
// window finds.
class PortalTriggers : public MainWindowTest {
  protected:
    // The environment has to be complete before a test opens a window, since the window picks its
    // trigger mechanisms by it. A test that wants another session type changes the variables at
    // its start.
    void SetUp() override {
        MainWindowTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to the
        // machine's real session bus.
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
        // A Wayland session whose Xwayland is the test display: the window still shows there.
        environment.set("XDG_SESSION_TYPE", "wayland");
        environment.set("WAYLAND_DISPLAY", "wayland-corvane-test");
        environment.set("XDG_CURRENT_DESKTOP", "GNOME");
        environment.set("DBUS_SESSION_BUS_ADDRESS", bus.address().toStdString());
        environment.unset("REMOTE_DESKTOP_TOKEN");
    }
    // The window goes first, while the portal and the bus it talks to still exist. The environment
    // comes back later, when the fixture's members are destroyed.
    void TearDown() override {
        window.reset();
        portal.reset();
        // The next test's window connects to its own bus.
        QDBusConnection::disconnectFromBus(QLatin1String(kPortalBusName));
        // The base class ends last, in the reverse order of SetUp.
        MainWindowTest::TearDown();
    }

    void start_portal(const PortalStandIn::Options& options = {}) {
        portal.reset();  // the name is free for the new one
        portal = std::make_unique<PortalStandIn>(bus.address(), options);
        ASSERT_TRUE(portal->registered());
    }

    // Builds the window and waits for the portal's last answer.
    Corvane& open_and_settle() {
        // Settled means that two answers are in: the shortcuts have left Waiting, and it is known
        // whether the remote desktop is offered. Absent and Refused count as settled too, so this
        // also works with no portal or one that refuses. With a portal that stays silent it would
        // run into the time limit.
        Corvane& w = open_window();
        // These are EXPECTs because GoogleTest's fatal assertions need a function returning void.
        // The pointer is tested again inside the wait, so a missing object ends in a timeout
        // instead of a crash.
        EXPECT_TRUE(w.triggers().portal_shortcuts() != nullptr);
        EXPECT_TRUE(wait_until([&] {
            return w.triggers().portal_shortcuts() &&
                   w.triggers().portal_shortcuts()->state() != PortalShortcuts::State::Waiting &&
                   w.triggers().remote_desktop_offered().has_value();
        }));
        return w;
    }

    // Copies of what the status window shows, which stay usable after the window has closed.
    struct Report {
        QString mechanisms;
        QString status;
        QColor colour;
        QString chords;
    };
    // Opens the status window, reads its labels and closes it again. The labels are found by
    // object name and used without a null check, so the names here and in the window have to
    // change together.
    static Report report_of(Corvane& w) {
        QWidget* window = w.check_keyboard_shortcuts();
        Report report;
        report.mechanisms = window->findChild<QLabel*>(QStringLiteral("mechanisms_label"))->text();
        const QLabel* status = window->findChild<QLabel*>(QStringLiteral("shortcuts_status"));
        report.status = status->text();
        report.colour = status->palette().color(QPalette::WindowText);
        report.chords = window->findChild<QLabel*>(QStringLiteral("chord_states_label"))->text();
        window->close();
        return report;
    }

    // Declared first and therefore destroyed last, after the portal and the environment that refer
    // to its address.
    PrivateBus bus;
    ScopedEnvironment environment;
    // Null while the desktop has no portal. Tests replace it to play another desktop or the next
    // start.
    std::unique_ptr<PortalStandIn> portal;
};

TEST_F(PortalTriggers, BindsTheFourActionsWithTheirPreferredKeysAndActivatedRunsThem) {
    start_portal();
    Corvane& w = open_and_settle();
    // Fatal, because the bound list and the status texts below mean nothing unless the binding
    // succeeded.
    ASSERT_EQ(w.triggers().portal_shortcuts()->state(), PortalShortcuts::State::Bound)
        << w.triggers().portal_shortcuts()->failure().toStdString();

    const PortalShortcutList bound = portal->bound_shortcuts();
    ASSERT_EQ(bound.size(), 4);
    // The entries are compared by position, so the order in which the window asks for its
    // shortcuts counts as well. LOGO is what the portal calls the key shown as Win in the status
    // window.
    const struct {
        const char* id;
        const char* description;
        const char* trigger;
    } expected[] = {{"toggle-edit", "Record + AI Edit", "LOGO+j"},
                    {"toggle-transcribe", "Record + Transcript", "LOGO+CTRL+j"},
                    {"toggle-command", "Record Voice Command", "LOGO+SHIFT+j"},
                    {"cancel", "Cancel Recording", "LOGO+x"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bound[i].id, QLatin1String(expected[i].id));
        // The description and the preferred keys travel in the shortcut's property map. A property
        // that was left out reads as an empty string and fails the comparison.
        EXPECT_EQ(bound[i].properties.value(QStringLiteral("description")).toString(),
                  QLatin1String(expected[i].description));
        EXPECT_EQ(bound[i].properties.value(QStringLiteral("preferred_trigger")).toString(),
                  QLatin1String(expected[i].trigger));
    }
    // Grabs through Xwayland would only work while an X11 window has the focus; none are taken.
    EXPECT_TRUE(w.triggers().hotkeys().empty());
    // Asks the X server instead of the window: a chord that one client has grabbed is refused to
    // another, so a successful grab shows that Win+J is free.
    if (on_x_display()) {
        EXPECT_TRUE(another_client_can_grab("win+j"));
    }

    const Report report = report_of(w);
    EXPECT_EQ(report.status, QStringLiteral("Status: Keyboard shortcuts are working correctly"));
    EXPECT_EQ(report.colour, QColor("green"));
    // The start and a later passage are compared separately, which leaves the text between them
    // open.
    EXPECT_TRUE(
        report.mechanisms.startsWith(QStringLiteral("Session: Wayland (GNOME)\nX11 key grabs are not used")))
        << report.mechanisms.toStdString();
    EXPECT_TRUE(report.mechanisms.contains(QStringLiteral(
        "Triggers: desktop shortcuts portal, command line (corvane --toggle-edit ...)\n"
        "Paste: Ctrl+V through the RemoteDesktop portal\n"
        "Terminals get Ctrl+V too: this desktop does not say which application has the focus.")))
        << report.mechanisms.toStdString();
    // The keys in parentheses are the ones the portal reports. They equal the preferred ones here;
    // without such a report the line reads "no keys yet", as the KDE case of the next test shows.
    EXPECT_TRUE(report.chords.startsWith(
        QStringLiteral("• Win+J: works through the desktop shortcuts portal (LOGO+j)\n"
                       "• Win+Ctrl+J: works through the desktop shortcuts portal "
                       "(LOGO+CTRL+j)\n"
                       "• Win+Shift+J: works through the desktop shortcuts portal "
                       "(LOGO+SHIFT+j)\n"
                       "• Win+X: works through the desktop shortcuts portal (LOGO+x)")))
        << report.chords.toStdString();

    // Each record action as the desktop reports its keys pressed; a release changes nothing.
    const struct {
        const char* action;
        const char* mode;
    } records[] = {
        {"toggle-edit", "edit"}, {"toggle-transcribe", "transcribe"}, {"toggle-command", "command"}};
    // Each round starts and ends without a recording, because cancel closes it. The next action
    // therefore starts a recording instead of meeting a running one.
    for (const auto& r : records) {
        SCOPED_TRACE(r.action);
        portal->activate(QLatin1String(r.action));
        ASSERT_TRUE(wait_until([&] { return w.recorder().is_recording(); })) << "no recording started";
        // All three actions start a recording, so the mode is what tells which of them ran.
        EXPECT_EQ(mode_name(w.dictation().current_button_mode()), QLatin1String(r.mode));
        portal->deactivate(QLatin1String(r.action));
        // The release signal needs time to arrive. Checked at once, the recording would still be
        // running even if the release were about to stop it.
        QTest::qWait(100);
        EXPECT_TRUE(w.recorder().is_recording());
        portal->activate(QStringLiteral("cancel"));
        ASSERT_TRUE(wait_until([&] { return !w.recorder().is_recording(); }))
            << "cancel did not end the recording";
    }
    EXPECT_EQ(w.dictation().processing_threads_running(), 0) << "a cancelled recording was processed";

    // After the window has closed, the desktop's keys reach nothing.
    w.close();
    // With the window gone the signal has no receiver. The test passes if the 200 ms of event
    // handling after it end without a crash.
    window.reset();
    portal->activate(QStringLiteral("toggle-edit"));
    QTest::qWait(200);
}

TEST_F(PortalTriggers, WithoutWorkingPortalKeysTheWindowSaysWhatToDo) {
    struct Case {
        const char* name;
        bool portal;
        PortalStandIn::Options options;
        const char* desktop;
        PortalShortcuts::State state;
        QString chord_line;  // what Win+J gets
        QString binding_line;
    };
    const QString gnome =
        QStringLiteral("GNOME: Settings > Keyboard > View and Customise Shortcuts > Custom Shortcuts");
    const QString kde = QStringLiteral(
        "KDE Plasma: System Settings > Shortcuts > Add New > Command or Script: "
        "corvane --toggle-edit");
    // Each of these options changes one thing. Declining answers the bind request with
    // `cancelled`, refusing answers the earlier session request with `other`; both end in Refused,
    // but the window words them differently.
    PortalStandIn::Options declined;
    declined.bind_response = portal_response::cancelled;
    PortalStandIn::Options refused;
    refused.create_session_response = portal_response::other;
    // A portal without the shortcuts interface is treated like no portal at all: the same state
    // and the same line.
    PortalStandIn::Options no_interface;
    no_interface.global_shortcuts = false;
    // The binding succeeds but no keys are reported, so the status has to stay red although the
    // state is Bound.
    PortalStandIn::Options user_assigns;
    user_assigns.report_triggers = false;
    const Case cases[] = {
        {"no portal",
         false,
         {},
         "GNOME",
         PortalShortcuts::State::Absent,
         QStringLiteral(
             "• Win+J: not bound, the desktop offers no shortcuts portal; bind corvane --toggle-edit to "
             "keys in the desktop's shortcut settings (see below)"),
         gnome},
        {"portal without global shortcuts", true, no_interface, "GNOME", PortalShortcuts::State::Absent,
         QStringLiteral(
             "• Win+J: not bound, the desktop offers no shortcuts portal; bind corvane --toggle-edit to "
             "keys in the desktop's shortcut settings (see below)"),
         gnome},
        {"user declines the binding", true, declined, "GNOME", PortalShortcuts::State::Refused,
         QStringLiteral(
             "• Win+J: not bound, the request was declined; click 'Refresh Status' to ask again, or bind "
             "corvane --toggle-edit to keys in the desktop's shortcut settings (see below)"),
         gnome},
        {"desktop refuses the session", true, refused, "KDE", PortalShortcuts::State::Refused,
         QStringLiteral(
             "• Win+J: not bound, the desktop refused the request; click 'Refresh Status' to ask again, "
             "or bind corvane --toggle-edit to keys in the desktop's shortcut settings (see below)"),
         kde},
        {"KDE: the user assigns the keys", true, user_assigns, "KDE", PortalShortcuts::State::Bound,
         QStringLiteral(
             "• Win+J: no keys yet; KDE Plasma lets you choose them: System Settings > Shortcuts > "
             "Corvane"),
         kde},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same order as in TearDown. The connection is kept under a fixed name, so without the
        // disconnect the next case's window could be given the previous one.
        window.reset();
        portal.reset();
        QDBusConnection::disconnectFromBus(QLatin1String(kPortalBusName));
        environment.set("XDG_CURRENT_DESKTOP", c.desktop);
        if (c.portal) start_portal(c.options);
        Corvane& w = open_and_settle();
        EXPECT_EQ(w.triggers().portal_shortcuts()->state(), c.state);
        EXPECT_TRUE(w.triggers().hotkeys().empty());

        const Report report = report_of(w);
        EXPECT_EQ(report.status, QStringLiteral("Status: Keyboard shortcuts may not be working"));
        EXPECT_EQ(report.colour, QColor("red"));
        // The line break at the end makes this a comparison of the whole first line; a longer line
        // with the same beginning would fail.
        EXPECT_TRUE(report.chords.startsWith(c.chord_line + QLatin1Char('\n')))
            << report.chords.toStdString();
        // The commands stay, with the lines for this desktop's own shortcut settings.
        EXPECT_TRUE(report.chords.contains(
            QStringLiteral("\n\nDesktop shortcuts can run the same commands:\ncorvane --toggle-edit\n"
                           "corvane --toggle-transcribe\ncorvane --toggle-command\ncorvane --cancel\n\n") +
            c.binding_line))
            << report.chords.toStdString();
        // Picks the other desktop's instructions, which must not appear.
        EXPECT_FALSE(report.chords.contains(c.binding_line == gnome ? kde : gnome));
        EXPECT_TRUE(report.mechanisms.contains(c.state == PortalShortcuts::State::Bound
                                                   ? QStringLiteral("Triggers: desktop shortcuts portal")
                                                   : QStringLiteral("Triggers: command line")))
            << report.mechanisms.toStdString();
    }
}

TEST_F(PortalTriggers, AnX11SessionGrabsTheChordsAndAsksNoPortal) {
    if (!on_x_display()) GTEST_SKIP() << "needs the test desktop's X display (scripts/test-env.sh)";
    environment.set("XDG_SESSION_TYPE", "x11");
    // The portal is running on purpose. Having received no call, it shows that the session type
    // decided, and not a missing portal.
    start_portal();
    // Not open_and_settle, which expects a shortcuts object that an X11 session does not have.
    Corvane& w = open_window();
    EXPECT_EQ(w.triggers().portal_shortcuts(), nullptr);
    EXPECT_EQ(w.triggers().hotkeys().size(), 4u);
    EXPECT_FALSE(another_client_can_grab("win+j"));
    const Report report = report_of(w);
    EXPECT_EQ(
        report.mechanisms,
        QStringLiteral("Session: X11 (GNOME)\nTriggers: X11 key grabs, command line (corvane --toggle-edit "
                       "...)\nPaste: Ctrl+V through XTest"));
    EXPECT_EQ(report.status, QStringLiteral("Status: Keyboard shortcuts are working correctly"));
    EXPECT_TRUE(report.chords.startsWith(QStringLiteral("• Win+J: held by Corvane\n")));
    EXPECT_TRUE(portal->calls().empty()) << "an X11 session asked the portal";
}

TEST_F(PortalTriggers, APortalThatNeverAnswersHoldsNothingUp) {
    PortalStandIn::Options silent;
    silent.answers = false;
    start_portal(silent);
    Corvane& w = open_window();
    ASSERT_TRUE(w.startup_complete);
    // Only after the request has reached the portal does Waiting mean an open question, and not
    // one that was never asked.
    ASSERT_TRUE(wait_until([&] { return !portal->calls_of(QStringLiteral("CreateSession")).empty(); }));
    EXPECT_EQ(w.triggers().portal_shortcuts()->state(), PortalShortcuts::State::Waiting);
    const Report report = report_of(w);
    EXPECT_EQ(report.status, QStringLiteral("Status: Keyboard shortcuts may not be working"));
    EXPECT_TRUE(report.chords.startsWith(QStringLiteral(
        "• Win+J: waiting for the desktop to answer; it may be asking you to allow the shortcuts\n")))
        << report.chords.toStdString();
    // The window answers meanwhile.
    w.triggers().run_instance_command(QStringLiteral("toggle-edit"));
    // Checked without waiting: the recording has to have started by the time the command returns.
    EXPECT_TRUE(w.recorder().is_recording());
    w.dictation().cancel_recording();
}

TEST_F(PortalTriggers, RefreshAsksAPortalThatCameUpAfterTheStart) {
    Corvane& w = open_and_settle();
    ASSERT_EQ(w.triggers().portal_shortcuts()->state(), PortalShortcuts::State::Absent);
    start_portal();
    // This window stays open, unlike in report_of, because its own label has to change once the
    // answer is in.
    QWidget* status_window = w.check_keyboard_shortcuts();
    status_window->findChild<QPushButton*>(QStringLiteral("refresh_status_button"))->click();
    const QLabel* status = status_window->findChild<QLabel*>(QStringLiteral("shortcuts_status"));
    // The window follows the portal's answer when it comes.
    EXPECT_TRUE(wait_until([&] {
        return status->text() == QStringLiteral("Status: Keyboard shortcuts are working correctly");
    })) << status->text().toStdString();
    EXPECT_EQ(portal->bound_shortcuts().size(), 4);
}

TEST_F(PortalTriggers, RemoteDesktopApprovalIsKeptInTheSettingsAndOfferedAtTheNextStart) {
    // Pastes run on processing threads; so does this one.
    const auto paste_from_a_worker = [this](Corvane& w) {
        // Atomic because the worker sets it while this thread polls it. `failure` needs no lock,
        // since it is read only after the join.
        std::atomic<bool> done{false};
        std::string failure;
        std::thread worker([&] {
            // An exception that leaves a thread's function ends the whole process, so it is caught
            // here and compared as text on the test's thread.
            try {
                w.triggers().remote_desktop_keyboard().send("ctrl+v");
            } catch (const std::exception& e) {
                failure = e.what();
            }
            done = true;
        });
        // The test's thread keeps handling events while the worker sends. Joining first would stop
        // the event loop for as long as the worker is busy.
        const bool finished = wait_until([&] { return done.load(); }, 15000);
        worker.join();
        EXPECT_TRUE(finished);
        EXPECT_EQ(failure, "");
    };

    start_portal();
    paste_from_a_worker(open_and_settle());
    // The token reaches the file some time after the paste, hence the wait. The line break in the
    // search makes the value match to its end.
    EXPECT_TRUE(wait_until([&] {
        return env_file().find("REMOTE_DESKTOP_TOKEN=restore-1\n") != std::string::npos;
    })) << env_file();
    // Ctrl and V are each pressed and released: two keys with two calls each make four.
    EXPECT_EQ(portal->calls_of(QStringLiteral("NotifyKeyboardKeysym")).size(), 4u);

    // The next start: a new process reads the token from the settings file only.
    window.reset();
    QDBusConnection::disconnectFromBus(QLatin1String(kPortalBusName));
    ::unsetenv("REMOTE_DESKTOP_TOKEN");
    PortalStandIn::Options options;
    options.start_token = QStringLiteral("restore-2");
    start_portal(options);
    paste_from_a_worker(open_and_settle());
    const std::vector<PortalStandIn::Call> selected = portal->calls_of(QStringLiteral("SelectDevices"));
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].options.value(QStringLiteral("restore_token")).toString(),
              QStringLiteral("restore-1"));
    // The token from the second start replaces the first, and nothing of the old one may stay in
    // the file.
    EXPECT_TRUE(wait_until([&] {
        return env_file().find("REMOTE_DESKTOP_TOKEN=restore-2\n") != std::string::npos;
    })) << env_file();
    EXPECT_EQ(env_file().find("restore-1"), std::string::npos) << env_file();
}

}  // namespace
}  // namespace corvane::test
