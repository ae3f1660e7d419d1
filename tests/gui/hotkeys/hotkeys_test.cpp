// The four global chords of the main window and their watchdog, on the test desktop's X server driven by
// xdotool, and with a facility that has no display.
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <sstream>

#include "support/child_process.h"
#include "support/main_window_fixture.h"
#include "support/no_display.h"
#include "support/x_grab_probe.h"
// Last: Xlib's macros (None, Bool, Status) clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace corvane::test {
namespace {

const char* const kChords[] = {"win+j", "win+ctrl+j", "win+shift+j", "win+x"};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class Hotkeys : public MainWindowTest {
  protected:
    void require_display() {
        if (!on_x_display()) GTEST_SKIP() << "needs the test desktop's X display (scripts/test-env.sh)";
    }
};

TEST_F(Hotkeys, RegisteringAgainKeepsTheChordsAndClosingReleasesThem) {
    require_display();
    if (IsSkipped()) return;
    Corvane& w = make_window();
    ASSERT_EQ(w.triggers().hotkeys().size(), 4u);
    w.triggers().register_hotkeys();
    w.triggers().register_hotkeys();
    ASSERT_EQ(w.triggers().hotkeys().size(), 4u);
    for (const char* chord : kChords)
        EXPECT_FALSE(another_client_can_grab(chord)) << chord << " is not held by the window";

    // Grabs left behind by an earlier registration would outlive the close.
    testing::internal::CaptureStdout();
    w.close();
    EXPECT_TRUE(w.triggers().hotkeys().empty());
    for (const char* chord : kChords)
        EXPECT_TRUE(another_client_can_grab(chord)) << chord << " is still held after closing";
    ASSERT_TRUE(run_command({"xdotool", "key", "super+ctrl+j", "super+shift+j", "super+j"}));
    QTest::qWait(300);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a chord still reached the closed window";
}

TEST_F(Hotkeys, ChordsReachTheWindowInTheOrderPressed) {
    require_display();
    if (IsSkipped()) return;
    Corvane& w = make_window();
    w.dictation().set_current_button_mode(Mode::edit);
    testing::internal::CaptureStdout();
    // Cancel while idle does nothing; then start a recording in "transcribe" and cancel it. In any other
    // order a recording would be left running.
    ASSERT_TRUE(run_command({"xdotool", "key", "super+x", "super+ctrl+j", "super+x"}));
    const bool settled = wait_until([&] {
        return mode_name(w.dictation().current_button_mode()) == QLatin1String("transcribe") &&
               !w.recorder().is_recording() && QApplication::activeModalWidget() == nullptr;
    });
    QTest::qWait(200);  // for the last chord, should the first toggle not have started a recording
    const std::vector<std::string> console = lines_of(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(settled) << testing::PrintToString(console);

    ASSERT_GE(console.size(), 2u);
    EXPECT_EQ(console[0], "") << "the idle cancel printed something";
    EXPECT_EQ(console[1], "About to start recording. mode = transcribe");
    EXPECT_EQ(std::count_if(console.begin(), console.end(),
                            [](const std::string& line) { return line.rfind("About to", 0) == 0; }),
              1)
        << testing::PrintToString(console);
    EXPECT_FALSE(w.recorder().is_recording());
    EXPECT_EQ(w.status_label()->text(), QStringLiteral("Status: Idle"));
    EXPECT_EQ(w.status_label()->palette().color(QPalette::WindowText), QColor("blue"));
    EXPECT_EQ(w.dictation().processing_threads_running(), 0);
}

TEST_F(Hotkeys, EachRecordChordStartsARecordingInItsModeAndWinXCancelsIt) {
    require_display();
    if (IsSkipped()) return;
    const struct {
        const char* chord;
        Mode mode;
    } cases[] = {
        {"super+j", Mode::edit}, {"super+ctrl+j", Mode::transcribe}, {"super+shift+j", Mode::command}};
    Corvane& w = make_window();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chord);
        // Another mode first, so that only the chord can have set this one.
        w.dictation().set_current_button_mode(c.mode == Mode::edit ? Mode::transcribe : Mode::edit);
        ASSERT_TRUE(run_command({"xdotool", "key", c.chord}));
        EXPECT_TRUE(wait_until([&] { return w.recorder().is_recording(); })) << "no recording started";
        EXPECT_EQ(mode_name(w.dictation().current_button_mode()), mode_name(c.mode));
        ASSERT_TRUE(run_command({"xdotool", "key", "super+x"}));
        EXPECT_TRUE(wait_until([&] { return !w.recorder().is_recording(); })) << "Win+X did not cancel it";
    }
    EXPECT_EQ(w.dictation().processing_threads_running(), 0) << "a cancelled recording was processed";
    EXPECT_TRUE(modals.boxes.empty());
}

TEST_F(Hotkeys, FailingFacilityIsRegisteredAgainAtEveryTickAndReportedOnce) {
    // Without any display the window's own facility already fails when it is built; either way the
    // failure is reported once.
    testing::internal::CaptureStderr();
    Corvane& w = make_window();
    {
        const WithoutDisplayVariable no_display;
        w.triggers().use_keyboard(keyboard_without_display());
        for (int tick = 0; tick < 3; ++tick) {
            w.triggers().check_hotkeys();
            EXPECT_TRUE(w.triggers().hotkeys().empty()) << "tick " << tick;
        }
    }
    if (on_x_display()) {
        // A server answers again: the next tick registers the chords.
        w.triggers().check_hotkeys();
        EXPECT_EQ(w.triggers().hotkeys().size(), 4u);
        EXPECT_FALSE(another_client_can_grab("win+j"));
    }
    const std::vector<std::string> errors = lines_of(testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::count_if(
                  errors.begin(), errors.end(),
                  [](const std::string& line) { return line.rfind("Global keyboard shortcuts: ", 0) == 0; }),
              1)
        << testing::PrintToString(errors);
}

// Turns the server's key repeat on, 20 repeats a second after 100 ms.
bool repeat_keys_quickly() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XAutoRepeatOn(display);
    const bool done = XkbSetAutoRepeatRate(display, XkbUseCoreKbd, 100, 50) == True;
    XCloseDisplay(display);
    return done;
}

// Seconds of audio in the recording file (16 kHz mono 16-bit after a 44-byte header).
double recorded_seconds() {
    const QFileInfo file(QStringLiteral("tmp/temp_recording.wav"));
    return file.exists() ? static_cast<double>(file.size() - 44) / 32000.0 : 0.0;
}

TEST_F(Hotkeys, RecordChordHeldWithHoldToTalkRecordsUntilLetGo) {
    require_display();
    if (IsSkipped()) return;
    const struct {
        const char* name;
        const char* env;
        const char* chord;
        const char* mode;
    } cases[] = {
        {"edit", "HOLD_TO_TALK=True\n", "super+j", "edit"},
        {"transcribe, setting in another case", "HOLD_TO_TALK=true\n", "super+ctrl+j", "transcribe"},
        {"voice command", "HOLD_TO_TALK=True\n", "super+shift+j", "command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Corvane& w = open_window(c.env);
        ASSERT_TRUE(w.settings().is_on(Switch::hold_to_talk));
        testing::internal::CaptureStdout();
        ASSERT_TRUE(run_command({"xdotool", "keydown", c.chord}));
        const bool started = wait_until([&] { return w.recorder().is_recording(); });
        QTest::qWait(1000);
        const bool still_recording = w.recorder().is_recording();
        ASSERT_TRUE(run_command({"xdotool", "keyup", "j", "ctrl", "shift", "super"}));
        const bool stopped = wait_until([&] { return !w.recorder().is_recording(); });
        wait_until([&] { return w.dictation().processing_threads_running() == 0; });
        const std::vector<std::string> console = lines_of(testing::internal::GetCapturedStdout());
        ASSERT_TRUE(started && still_recording && stopped) << testing::PrintToString(console);
        EXPECT_NE(std::find(console.begin(), console.end(),
                            "Stopping, about to trigger '" + std::string(c.mode) + "' mode..."),
                  console.end())
            << testing::PrintToString(console);
        // About the second held, less what opening the stream took.
        EXPECT_GT(recorded_seconds(), 0.5);
        EXPECT_LT(recorded_seconds(), 5.0);
        EXPECT_TRUE(modals.boxes.empty());
    }
}

TEST_F(Hotkeys, TapOrHoldToTalkOffTogglesAsBefore) {
    require_display();
    if (IsSkipped()) return;
    const struct {
        const char* name;
        const char* env;
        const char* held;
    } cases[] = {
        {"tap with hold to talk", "HOLD_TO_TALK=True\n", "0.1"},
        {"hold with hold to talk off (the default)", "", "1"},
        {"hold with hold to talk turned off", "HOLD_TO_TALK=False\n", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The setting, once loaded, stays in this process's environment, where it would win over the file.
        ::unsetenv("HOLD_TO_TALK");
        write_file(scratch.file(QStringLiteral("config/.env")), c.env);
        Corvane& w = open_window();
        // The press and the release both reach the window while it waits for xdotool.
        ASSERT_TRUE(run_command({"xdotool", "keydown", "super+j", "sleep", c.held, "keyup", "j", "super"}));
        ASSERT_TRUE(wait_until([&] { return w.recorder().is_recording(); }));
        QTest::qWait(300);
        EXPECT_TRUE(w.recorder().is_recording()) << "the release stopped the recording";
        // The next press stops it, and its release changes nothing.
        ASSERT_TRUE(run_command({"xdotool", "key", "super+j"}));
        EXPECT_TRUE(wait_until([&] { return !w.recorder().is_recording(); }));
        QTest::qWait(300);
        EXPECT_FALSE(w.recorder().is_recording());
        wait_until([&] { return w.dictation().processing_threads_running() == 0; });
    }
}

TEST_F(Hotkeys, HeldChordsRepeatsChangeNothing) {
    require_display();
    if (IsSkipped()) return;
    // The server repeats a held key quickly; the chord starts one recording and its release stops it.
    ASSERT_TRUE(repeat_keys_quickly());
    Corvane& w = open_window("HOLD_TO_TALK=True\n");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(run_command({"xdotool", "keydown", "super+j"}));
    QTest::qWait(1000);
    const bool recording_while_held = w.recorder().is_recording();
    ASSERT_TRUE(run_command({"xdotool", "keyup", "j", "super"}));
    wait_until(
        [&] { return !w.recorder().is_recording() && w.dictation().processing_threads_running() == 0; });
    QTest::qWait(300);
    const std::vector<std::string> console = lines_of(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(recording_while_held);
    EXPECT_FALSE(w.recorder().is_recording());
    EXPECT_EQ(std::count_if(console.begin(), console.end(),
                            [](const std::string& line) { return line.rfind("About to start", 0) == 0; }),
              1)
        << testing::PrintToString(console);
    EXPECT_EQ(std::count_if(console.begin(), console.end(),
                            [](const std::string& line) { return line.rfind("Stopping, about", 0) == 0; }),
              1)
        << testing::PrintToString(console);
}

}  // namespace
}  // namespace corvane::test
