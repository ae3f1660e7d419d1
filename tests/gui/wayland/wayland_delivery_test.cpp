// A finished text delivered to a Wayland desktop: on its clipboard (read back with wl-paste, as another
// application would get it), pasted into the focused native text field through a virtual keyboard, into a
// focused terminal with the terminal's own chord, with the clipboard's earlier content put back after it
// when asked, and, where no way of pasting exists or the clipboard fails, told plainly instead of claimed.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/terminal_paste.h"
#include "platform/wayland/clipboard.h"
#include "platform/wayland/virtual_keyboard_paste.h"
#include "support/child_process.h"
#include "support/fake_openai_server.h"
#include "support/generated_take.h"
#include "support/main_window_fixture.h"
#include "support/sway_session.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

const char* const kComplete =
    "Transcription Complete: The audio has been transcribed and the text has been placed in the input area.";
const char* const kPasteByHand = "Copied — press Ctrl+V to paste";

// A tenth of a second of 16 kHz mono 16-bit silence; the runs below are retries, which send it anyway.
std::string recording_bytes() {
    return Take().silence(0.1).wav();
}

bool has_line(const std::string& text, const std::string& wanted) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line == wanted) return true;
    }
    return false;
}

// A PATH of its own holding only the named programs of the system's, so a test can take one away.
class ProgramFolder {
  public:
    explicit ProgramFolder(const QString& path, const QStringList& programs) : path_(path) {
        QDir().mkpath(path_);
        for (const QString& name : programs) {
            const QString found = wayland::find_program(QProcessEnvironment::systemEnvironment(), name);
            if (!found.isEmpty()) QFile::link(found, path_ + QLatin1Char('/') + name);
        }
    }
    const QString& path() const { return path_; }

  private:
    QString path_;
};

class WaylandDelivery : public MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (!on_x_display()) GTEST_SKIP() << "needs the test desktop's X display (scripts/test-env.sh)";
        for (const char* program : {"wl-copy", "wl-paste", "wtype"}) {
            if (wayland::find_program(QProcessEnvironment::systemEnvironment(), QString::fromLatin1(program))
                    .isEmpty()) {
                GTEST_SKIP() << program << " is not installed";
            }
        }
        ::setenv("OPENAI_BASE_URL", fake.base_url().c_str(), 1);
        write_file(scratch.file(QStringLiteral("tmp/temp_recording.wav")), recording_bytes());
    }

    // The window with the delivery of a Wayland session whose environment is `environment`.
    Corvane& wayland_window(const QProcessEnvironment& environment) {
        Corvane& w = make_window(kFakeApiKey);
        PasteChain chain;
        chain.add(std::make_unique<wayland::VirtualKeyboardPaste>(environment));
        w.delivery().use(std::make_unique<wayland::Clipboard>(environment), std::move(chain));
        w.copy_checkbox()->setChecked(true);
        w.paste_checkbox()->setChecked(true);
        return w;
    }

    // Runs the recording in "transcribe" mode as a retry and waits until the run has ended; gives back what
    // it printed.
    std::string run(Corvane& w) {
        w.dictation().set_current_button_mode(Mode::transcribe);
        testing::internal::CaptureStdout();
        w.dictation().retry_last_recording();
        const bool over = wait_until(
            [&] {
                return w.dictation().processing_threads_running() == 0 && !w.dictation().runs_under_way();
            },
            20000);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(over) << "the run did not end; status: " << w.status_label()->text().toStdString();
        return console;
    }

    // What the session's clipboard holds, as an application there reads it.
    static std::string wayland_clipboard(const SwaySession& sway) {
        return command_output(sway.as_user({"wl-paste", "--no-newline"})).value_or("(nothing)");
    }

    FakeOpenAIServer fake;
};

// A foot terminal in the session, focused, whose program writes every byte it gets to a file: what a paste
// typed into it, the control character a Ctrl+V sends included.
class FootTerminal {
  public:
    explicit FootTerminal(const SwaySession& sway)
        : sway_(sway), received_(sway.scratch_dir() + "/foot-got") {
        terminal_ = std::make_unique<ChildProcess>(
            // Started in a folder of the session's user: the test's own is out of its reach. Its errors
            // show with the test's output.
            sway.as_user({"foot", "--log-level=error", "--working-directory=" + sway.scratch_dir(), "sh",
                          "-c", "stty -icanon -echo && exec cat > " + received_}));
    }
    // Whether its window is there and its program reads.
    bool ready() const {
        return wait_until([this] { return sway_.has_window("foot") && QFile::exists(path()); }, 15000);
    }
    std::string received() const {
        std::ifstream in(received_, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    // Waits for `expected` to have arrived, and gives back what has.
    std::string wait_for(const std::string& expected) const {
        wait_until([&] { return received() == expected; }, 5000);
        return received();
    }

  private:
    QString path() const { return QString::fromStdString(received_); }

    const SwaySession& sway_;
    std::string received_;
    std::unique_ptr<ChildProcess> terminal_;
};

bool foot_installed() {
    return !wayland::find_program(QProcessEnvironment::systemEnvironment(), QStringLiteral("foot")).isEmpty();
}

// The field's content, as the paste target prints it.
std::string field_text(ChildProcess& target) {
    target.write_stdin("text\n");
    const std::string line = target.read_line(2000ms);
    return line.rfind("text:", 0) == 0 ? line.substr(5) : "(no answer: " + line + ")";
}

TEST_F(WaylandDelivery, TextReachesTheClipboardAndTheFocusedNativeField) {
    SwaySession sway;
    ASSERT_TRUE(sway.failure().empty()) << sway.failure();
    const ProgramForSessionUser field(CORVANE_PASTE_TARGET);
    ASSERT_TRUE(sway.user_can_run(field.path())) << "the session's user cannot run the text field";
    ChildProcess target(sway.as_user({field.path()}, {"QT_QPA_PLATFORM=wayland"}),
                        ChildProcess::Pipes{true, true, false});
    ASSERT_EQ(target.read_line(15000ms), "ready") << "the paste target did not get the focus";

    fake.set_transcript("Typed into a Wayland field — naïve café.");
    Corvane& w = wayland_window(sway.environment());
    const std::string console = run(w);

    EXPECT_EQ(wayland_clipboard(sway), "Typed into a Wayland field — naïve café.");
    std::string text;
    EXPECT_TRUE(wait_until(
        [&] { return (text = field_text(target)) == "Typed into a Wayland field — naïve café."; }, 5000))
        << text;
    EXPECT_TRUE(has_line(console, kComplete)) << console;
    EXPECT_EQ(w.status_label()->text(), QStringLiteral("Status: Idle"));
    EXPECT_TRUE(modals.boxes.empty());
}

TEST_F(WaylandDelivery, AFocusedTerminalGetsItsOwnPasteChord) {
    if (!foot_installed()) GTEST_SKIP() << "foot is not installed";
    SwaySession sway;
    ASSERT_TRUE(sway.failure().empty()) << sway.failure();
    const FootTerminal foot(sway);
    ASSERT_TRUE(foot.ready()) << "foot did not start in the session";
    Corvane& w = wayland_window(sway.environment());
    const struct {
        const char* name;
        const char* setting;  // TERMINAL_CLASSES
        const char* text;
    } cases[] = {
        {"foot's own chord, Ctrl+Shift+V", "", "Into the terminal — naïve café."},
        // Shift+Insert pastes the primary selection, which nothing else has set in this session.
        {"a chord set for foot, Shift+Insert", "Foot=Shift+Insert", "Through the primary selection."},
    };
    std::string expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> rejected;
        w.settings().set_terminal_chords(terminal_chords_with(c.setting, rejected));
        ASSERT_TRUE(rejected.empty());
        fake.set_transcript(c.text);
        const std::string console = run(w);

        // A Ctrl+V would have reached cat as a control character.
        expected += c.text;
        EXPECT_EQ(foot.wait_for(expected), expected);
        EXPECT_EQ(wayland_clipboard(sway), c.text);
        EXPECT_TRUE(has_line(console, kComplete)) << console;
        EXPECT_TRUE(modals.boxes.empty());
    }
    EXPECT_EQ(command_output(sway.as_user({"wl-paste", "--primary", "--no-newline"})).value_or("(nothing)"),
              "Through the primary selection.");
}

TEST_F(WaylandDelivery, TheSelectionIsReadFromTheSessionsPrimarySelection) {
    SwaySession sway;
    ASSERT_TRUE(sway.failure().empty()) << sway.failure();
    wayland::Clipboard clipboard(sway.environment());
    // What an application there does when the user selects text.
    ChildProcess selecting(sway.as_user({"wl-copy", "--primary", "--foreground", "the selected words"}));
    const auto selected = [&] { return clipboard.text(DesktopClipboard::Selection::Primary); };
    ASSERT_TRUE(wait_until([&] { return selected() == QStringLiteral("the selected words"); }, 5000))
        << selected().value_or(QStringLiteral("(cannot tell)")).toStdString();
    ASSERT_TRUE(run_command(sway.as_user({"wl-copy", "--primary", "--clear"})));
    EXPECT_TRUE(wait_until([&] { return selected() == QString(); }, 5000))
        << selected().value_or(QStringLiteral("(cannot tell)")).toStdString();
}

TEST_F(WaylandDelivery, RestoredClipboardGetsItsEarlierTextImageOrEmptinessBackAfterThePaste) {
    if (!foot_installed()) GTEST_SKIP() << "foot is not installed";
    SwaySession sway;
    ASSERT_TRUE(sway.failure().empty()) << sway.failure();
    const FootTerminal foot(sway);
    ASSERT_TRUE(foot.ready()) << "foot did not start in the session";
    Corvane& w = wayland_window(sway.environment());
    w.settings().set_switch(Switch::restore_clipboard, true);

    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    const struct {
        const char* name;
        const char* type;  // none: the clipboard was empty
        std::string bytes;
    } cases[] = {
        {"text", "text/plain;charset=utf-8", "The user's own words,\nover two lines.\n"},
        {"image", "image/png", png.toStdString()},
        {"empty", nullptr, ""},
    };
    std::string expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ChildProcess> earlier;
        if (c.type) {
            earlier =
                std::make_unique<ChildProcess>(sway.as_user({"wl-copy", "--foreground", "--type", c.type}),
                                               ChildProcess::Pipes{true, false, true});
            earlier->write_stdin(c.bytes);
            earlier->close_stdin();
        } else {
            ASSERT_TRUE(run_command(sway.as_user({"wl-copy", "--clear"})));
        }
        const auto held = [&]() -> std::optional<std::string> {
            if (!c.type) return command_output(sway.as_user({"wl-paste", "--list-types"}));
            return command_output(sway.as_user({"wl-paste", "--no-newline", "--type", c.type}));
        };
        ASSERT_TRUE(wait_until([&] { return c.type ? held() == c.bytes : !held(); }, 5000));

        const std::string text = std::string("Pasted over the ") + c.name + ".";
        fake.set_transcript(text);
        run(w);

        // The terminal fetched the text before the earlier content came back.
        expected += text;
        EXPECT_EQ(foot.wait_for(expected), expected);
        if (c.type)
            EXPECT_EQ(held().value_or("(nothing)"), c.bytes);
        else
            EXPECT_FALSE(held().has_value()) << *held();
        EXPECT_TRUE(modals.boxes.empty());
    }
}

TEST_F(WaylandDelivery, WithoutAWayToPasteTheTextWaitsOnTheClipboardAndTheUserIsToldSo) {
    // The session has no virtual keyboard program: the text is copied, and nothing says it was pasted.
    // (wl-copy runs cat to hand the text over.)
    SwaySession sway;
    ASSERT_TRUE(sway.failure().empty()) << sway.failure();
    const ProgramForSessionUser field(CORVANE_PASTE_TARGET);
    ASSERT_TRUE(sway.user_can_run(field.path())) << "the session's user cannot run the text field";
    ProgramFolder programs(QString::fromStdString(scratch.file(QStringLiteral("bin"))),
                           {QStringLiteral("wl-copy"), QStringLiteral("wl-paste"), QStringLiteral("cat")});
    QProcessEnvironment environment = sway.environment();
    environment.insert(QStringLiteral("PATH"), programs.path());
    ChildProcess target(sway.as_user({field.path()}, {"QT_QPA_PLATFORM=wayland"}),
                        ChildProcess::Pipes{true, true, false});
    ASSERT_EQ(target.read_line(15000ms), "ready") << "the paste target did not get the focus";

    fake.set_transcript("Waiting on the clipboard.");
    Corvane& w = wayland_window(environment);
    EXPECT_EQ(w.delivery().paste_chain().first_available(), nullptr);
    const std::string console = run(w);

    EXPECT_EQ(wayland_clipboard(sway), "Waiting on the clipboard.");
    EXPECT_EQ(w.status_label()->text(), QString::fromUtf8(kPasteByHand));
    EXPECT_TRUE(has_line(console, kPasteByHand)) << console;
    EXPECT_EQ(console.find("Transcription Complete"), std::string::npos) << console;
    EXPECT_TRUE(modals.boxes.empty()) << modals.boxes[0].text.toStdString();
    EXPECT_EQ(field_text(target), "");
    EXPECT_EQ(w.history(), std::vector<QString>{QStringLiteral("Waiting on the clipboard.")});

    // The next run starts from a clean status line.
    fake.set_transcript("Next one.");
    w.paste_checkbox()->setChecked(false);
    run(w);
    EXPECT_EQ(w.status_label()->text(), QStringLiteral("Status: Idle"));
    EXPECT_EQ(wayland_clipboard(sway), "Next one.");
}

TEST_F(WaylandDelivery, ClipboardThatCannotBeSetIsReportedAndNothingIsPasted) {
    ProgramFolder no_programs(QString::fromStdString(scratch.file(QStringLiteral("empty-bin"))), {});
    const struct {
        const char* name;
        QString path;
        QString display;
        const char* cause;
    } cases[] = {
        {"wl-clipboard missing", no_programs.path(), QStringLiteral("wayland-1"), "wl-clipboard"},
        {"no compositor", QString::fromLocal8Bit(qgetenv("PATH")), QStringLiteral("no-such-wayland-display"),
         "wl-copy failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        modals.boxes.clear();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), c.path);
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), c.display);
        fake.set_transcript("Kept in the window.");
        Corvane& w = wayland_window(environment);
        const std::string console = run(w);

        ASSERT_EQ(modals.boxes.size(), 1u);
        EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Auto-Copy Error"));
        EXPECT_TRUE(
            modals.boxes[0].text.startsWith(QStringLiteral("Failed to auto-copy the transcription: ")))
            << modals.boxes[0].text.toStdString();
        EXPECT_TRUE(modals.boxes[0].text.contains(QString::fromLatin1(c.cause)))
            << modals.boxes[0].text.toStdString();
        EXPECT_EQ(console.find("Transcription Complete"), std::string::npos) << console;
        EXPECT_EQ(console.find(kPasteByHand), std::string::npos) << console;
        EXPECT_EQ(w.transcription_text()->toPlainText(), QStringLiteral("Kept in the window."));
        EXPECT_EQ(w.history(), std::vector<QString>{QStringLiteral("Kept in the window.")});
    }
}

}  // namespace
}  // namespace corvane::test
