// A run's failure box while the user types in another application: shown, but the keyboard stays with that
// application, so its keys cannot answer the box; the indicator names the failure, and a notification
// service on a private session bus gets a note with buttons that retry or copy the transcript. A box opened
// while Corvane has the focus takes it, as every box does.
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <QWindow>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/audio/wav_file.h"
#include "support/child_process.h"
#include "support/fake_openai_server.h"
#include "support/main_window_fixture.h"
#include "x_windows.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// The private bus, started before the application, since Qt keeps the first session bus it connects to.
std::string g_bus_address;

class StandInNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    QStringList capabilities;
    struct Note {
        QString summary;
        QString body;
        QStringList actions;
    };
    std::vector<Note> notes;

  public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int) {
        notes.push_back({summary, body, actions});
        return static_cast<uint>(notes.size());
    }
};

// One second of a tone, so the recording file holds a take a retry sends.
std::string tone_second() {
    std::string pcm(32000, '\0');
    for (std::size_t i = 0; i < 16000; ++i) {
        const auto sample = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / 16000.0));
        std::memcpy(&pcm[2 * i], &sample, sizeof sample);
    }
    return pcm;
}

QMessageBox* shown_box() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) return box;
    }
    return nullptr;
}

class QuietBoxes : public MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (!on_x_display()) GTEST_SKIP() << "needs the test desktop's X display";
        ::setenv("OPENAI_BASE_URL", fake.base_url().c_str(), 1);
        service = QDBusConnection::connectToBus(QString::fromStdString(g_bus_address), "stand-in");
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

        target =
            std::make_unique<ChildProcess>(std::vector<std::string>{CORVANE_PASTE_TARGET, "-platform", "xcb"},
                                           ChildProcess::Pipes{true, true, false});
        ASSERT_EQ(target->read_line(10000ms), "ready") << "the paste target did not get the focus";
        focus = focused_x_window();
        ASSERT_TRUE(focus.has_value());

        Corvane& w = make_window(kFakeApiKey);
        w.paste_checkbox()->setChecked(false);
        write_wav(scratch.file(QStringLiteral("tmp/temp_recording.wav")), {tone_second()});
    }

    void TearDown() override {
        target.reset();
        service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        service.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus("stand-in");
        MainWindowTest::TearDown();
    }

    // Retries the recording file in `mode`, and waits for the run to end; the box is answered meanwhile.
    void retry_and_wait(Mode mode) {
        window->dictation().set_current_button_mode(mode);
        window->dictation().retry_last_recording();
        ASSERT_TRUE(wait_until(
            [&] {
                return !window->dictation().runs_under_way() &&
                       window->dictation().processing_threads_running() == 0;
            },
            20000));
    }

    std::string field_text() {
        target->write_stdin("text\n");
        const std::string line = target->read_line(3000ms);
        return line.rfind("text:", 0) == 0 ? line.substr(5) : "(no answer: " + line + ")";
    }

    // Presses the note's button `key`, as the notification service says it was pressed.
    void press_note_button(const QString& key) {
        QDBusMessage invoked = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                          QStringLiteral("org.freedesktop.Notifications"),
                                                          QStringLiteral("ActionInvoked"));
        invoked << static_cast<uint>(notifications.notes.size()) << key;
        ASSERT_TRUE(service.send(invoked));
    }

    FakeOpenAIServer fake;
    QDBusConnection service{QString()};
    StandInNotifications notifications;
    std::unique_ptr<ChildProcess> target;
    std::optional<unsigned long> focus;
};

TEST_F(QuietBoxes, WhileAnotherApplicationTypesTheBoxLeavesItTheKeyboardAndTheIndicatorNamesIt) {
    notifications.capabilities = {QStringLiteral("body"), QStringLiteral("actions")};
    fake.enqueue(
        FakeReply::error(401, "Incorrect API key provided.", "invalid_request_error", "invalid_api_key"));
    bool checked = false;
    modals.while_box_shown = [&](const SeenBox& seen) {
        checked = true;
        EXPECT_EQ(seen.title, QStringLiteral("Transcription Error"));
        QPointer<QMessageBox> box = shown_box();
        ASSERT_TRUE(box);
        // Mapped, and on top of the other application's window, without the focus.
        ASSERT_TRUE(wait_until([&] { return box->windowHandle() && box->windowHandle()->isExposed(); }));
        EXPECT_EQ(focused_x_window(), focus) << "the box took the focus";
        EXPECT_EQ(QApplication::activeWindow(), nullptr);
        // The keys that would answer a focused box go to the application typed in, and the box waits.
        ASSERT_TRUE(run_command({"xdotool", "key", "Return", "space", "Escape"}));
        ASSERT_TRUE(run_command({"xdotool", "type", "still mine"}));
        std::string text;
        for (int i = 0; i < 20 && text != " still mine"; ++i) {
            wait_until([] { return false; }, 100);
            text = field_text();
        }
        EXPECT_EQ(text, " still mine");
        wait_until([] { return false; }, 100);
        EXPECT_TRUE(box && box->isVisible()) << "a key meant for the other application answered the box";
        ASSERT_TRUE(window->indicator());
        EXPECT_TRUE(window->indicator()->isVisible());
        EXPECT_EQ(window->indicator()->state_text, QStringLiteral("Transcription Error"));
        // The user turns to Corvane's window: the box is modal there, and takes the keyboard.
        window->show();
        ASSERT_TRUE(wait_until([&] { return window->windowHandle()->isExposed(); }));
        ASSERT_TRUE(run_command({"xdotool", "windowfocus", "--sync", std::to_string(window->winId())}));
        EXPECT_TRUE(wait_until([&] {
            return box && QApplication::activeModalWidget() == box && QApplication::activeWindow() == box;
        })) << "the box did not become modal in Corvane's window";
    };
    retry_and_wait(Mode::transcribe);
    EXPECT_TRUE(checked);
    ASSERT_EQ(modals.boxes.size(), 1u);
    // Answered, the indicator goes with the run.
    EXPECT_TRUE(wait_until([&] { return !window->indicator()->isVisible(); }));

    // With Corvane's own window focused, the box takes the focus, as before.
    ASSERT_TRUE(run_command({"xdotool", "windowfocus", "--sync", std::to_string(window->winId())}));
    ASSERT_TRUE(wait_until([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }));
    fake.enqueue(
        FakeReply::error(401, "Incorrect API key provided.", "invalid_request_error", "invalid_api_key"));
    bool took_focus = false;
    modals.while_box_shown = [&](const SeenBox&) {
        took_focus = QApplication::activeModalWidget() != nullptr && wait_until([] {
                         return QApplication::activeWindow() == QApplication::activeModalWidget();
                     });
    };
    retry_and_wait(Mode::transcribe);
    ASSERT_EQ(modals.boxes.size(), 2u);
    EXPECT_TRUE(took_focus);
}

TEST_F(QuietBoxes, TheNotificationNamesTheFailureAndItsButtonsRetryAndCopyTheTranscript) {
    const struct {
        const char* name;
        QStringList capabilities;
        Mode mode;
        QString title;
        QStringList actions;
    } cases[] = {
        {"a failed copy-edit: the transcript is there",
         {"body", "actions"},
         Mode::edit,
         "GPT Processing Error",
         {"retry", "Retry", "copy-transcript", "Copy Transcript"}},
        {"a failed transcription: nothing to copy",
         {"body", "actions"},
         Mode::transcribe,
         "Transcription Error",
         {"retry", "Retry"}},
        {"a service without buttons", {"body"}, Mode::edit, "GPT Processing Error", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notifications.capabilities = c.capabilities;
        notifications.notes.clear();
        const std::size_t before = fake.requests().size();
        if (c.mode == Mode::edit) fake.enqueue(FakeReply::transcript("words heard"));
        fake.enqueue(
            FakeReply::error(401, "Incorrect API key provided.", "invalid_request_error", "invalid_api_key"));
        modals.while_box_shown = [&](const SeenBox& seen) {
            EXPECT_EQ(seen.title, c.title);
            ASSERT_TRUE(wait_until([&] { return !notifications.notes.empty(); }));
            ASSERT_EQ(notifications.notes.size(), 1u);
            EXPECT_EQ(notifications.notes[0].summary, c.title);
            EXPECT_EQ(notifications.notes[0].body, seen.text);
            EXPECT_EQ(notifications.notes[0].actions, c.actions);
            if (c.actions.isEmpty()) return;
            if (c.actions.contains(QStringLiteral("copy-transcript"))) {
                QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
                press_note_button(QStringLiteral("copy-transcript"));
                EXPECT_TRUE(wait_until(
                    [] { return QGuiApplication::clipboard()->text() == QLatin1String("words heard"); }));
            }
            // The retry goes while the box still waits: the service is asked again.
            const std::size_t asked = fake.requests().size();
            fake.enqueue(FakeReply::transcript("words heard again"));
            press_note_button(QStringLiteral("retry"));
            EXPECT_TRUE(wait_until([&] { return fake.requests().size() > asked; }, 10000));
        };
        retry_and_wait(c.mode);
        ASSERT_TRUE(wait_until([&] { return window->dictation().processing_threads_running() == 0; }, 20000));
        EXPECT_GT(fake.requests().size(), before);
        if (!c.actions.isEmpty()) {
            EXPECT_EQ(window->dictation().last_trancription(), QStringLiteral("words heard again"));
        }
    }
}

}  // namespace
}  // namespace corvane::test

int main(int argc, char** argv) {
    // A session bus of this test's own, set before the application connects to any.
    corvane::test::ChildProcess bus(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
        corvane::test::ChildProcess::Pipes{false, true, false});
    corvane::test::g_bus_address = bus.read_line(std::chrono::milliseconds(10000));
    if (corvane::test::g_bus_address.empty()) {
        std::fprintf(stderr, "dbus-daemon gave no address\n");
        return 1;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", corvane::test::g_bus_address.c_str(), 1);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "quiet_boxes_test.moc"
