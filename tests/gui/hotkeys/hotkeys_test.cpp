// The three global chords of the main window and their watchdog, on the test desktop's X server driven by
// xdotool, and with a facility that has no display.
#include <QTest>

#include <algorithm>
#include <sstream>

#include "support/child_process.h"
#include "support/main_window_fixture.h"
#include "support/no_display.h"
#include "support/x_grab_probe.h"

namespace corvane::test {
namespace {

const char* const kChords[] = {"win+j", "win+ctrl+j", "win+x"};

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

TEST_F(Hotkeys, RegisteringAgainKeepsThreeChordsAndClosingReleasesThem) {
    require_display();
    if (IsSkipped()) return;
    TestCorvane& w = make_window();
    ASSERT_EQ(w.hotkeys.size(), 3u);
    w.register_hotkeys();
    w.register_hotkeys();
    ASSERT_EQ(w.hotkeys.size(), 3u);
    for (const char* chord : kChords)
        EXPECT_FALSE(another_client_can_grab(chord)) << chord << " is not held by the window";

    // Grabs left behind by an earlier registration would outlive the close.
    testing::internal::CaptureStdout();
    w.close();
    EXPECT_TRUE(w.hotkeys.empty());
    for (const char* chord : kChords)
        EXPECT_TRUE(another_client_can_grab(chord)) << chord << " is still held after closing";
    ASSERT_TRUE(run_command({"xdotool", "key", "super+ctrl+j", "super+j"}));
    QTest::qWait(300);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a chord still reached the closed window";
}

TEST_F(Hotkeys, ChordsReachTheWindowInTheOrderPressed) {
    require_display();
    if (IsSkipped()) return;
    TestCorvane& w = make_window();
    w.current_button_mode = QStringLiteral("edit");
    testing::internal::CaptureStdout();
    // Cancel while idle does nothing; then start a recording in "transcribe" and cancel it. In any other
    // order a recording would be left running.
    ASSERT_TRUE(run_command({"xdotool", "key", "super+x", "super+ctrl+j", "super+x"}));
    const bool settled = wait_until([&] {
        return w.current_button_mode == QLatin1String("transcribe") && !w.recording.load() &&
               QApplication::activeModalWidget() == nullptr;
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
    EXPECT_FALSE(w.recording.load());
    EXPECT_EQ(w.status_label->text(), QStringLiteral("Status: Idle"));
    EXPECT_EQ(w.status_label->palette().color(QPalette::WindowText), QColor("blue"));
    EXPECT_EQ(w.processing_threads.running(), 0);
}

TEST_F(Hotkeys, FailingFacilityIsRegisteredAgainAtEveryTickAndReportedOnce) {
    // Without any display the window's own facility already fails when it is built; either way the
    // failure is reported once.
    testing::internal::CaptureStderr();
    TestCorvane& w = make_window();
    {
        const WithoutDisplayVariable no_display;
        w.keyboard = keyboard_without_display();
        for (int tick = 0; tick < 3; ++tick) {
            w.check_hotkeys();
            EXPECT_TRUE(w.hotkeys.empty()) << "tick " << tick;
        }
    }
    if (on_x_display()) {
        // A server answers again: the next tick registers the chords.
        w.check_hotkeys();
        EXPECT_EQ(w.hotkeys.size(), 3u);
        EXPECT_FALSE(another_client_can_grab("win+j"));
    }
    const std::vector<std::string> errors = lines_of(testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::count_if(
                  errors.begin(), errors.end(),
                  [](const std::string& line) { return line.rfind("Global keyboard shortcuts: ", 0) == 0; }),
              1)
        << testing::PrintToString(errors);
}

}  // namespace
}  // namespace corvane::test
