/*
 * Checks that the window's device chooser holds exactly what its recorder reports: the input
 * devices first, then the sound server's microphones. One test reads the list as soon as the
 * window is built, the other after the window has been shown and the list has arrived late. Both
 * need a running sound server and skip without one.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>

#include "gui/application_style.h"
#include "gui/main_window/corvane.h"
#include "support/modal.h"
#include "support/scratch_dir.h"

namespace corvane::test {
namespace {

// False also when pactl cannot be started or does not end within five seconds.
bool sound_server_running() {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return pactl.waitForFinished(5000) && pactl.exitCode() == 0;
}

TEST(DeviceList, ChooserListsTheSoundServersInputDevicesInOrder) {
    if (!sound_server_running()) GTEST_SKIP() << "needs the test sound server (scripts/test-env.sh)";
    ScratchDir scratch;
    ModalWatcher modals;
    ::setenv("OPENAI_API_KEY", "sk-test", 1);
    Corvane window;
    ASSERT_TRUE(window.startup_complete);
    // PortAudio reaches the server through ALSA's "pulse" and "default" devices.
    QStringList names;
    for (int i = 0; i < window.device_combo()->count(); ++i)
        names << window.device_combo()->itemText(i);
    EXPECT_TRUE(names.contains(QStringLiteral("pulse"))) << names.join(',').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("default"))) << names.join(',').toStdString();
    // Built from the recorder's own answers, since device names differ between machines. Comparing
    // whole lists catches a wrong order, a gap or a duplicate as well.
    QStringList expected;
    for (const auto& [name, index] : window.recorder().get_input_devices())
        expected << QString::fromStdString(name);
    // Then the sound server's microphones, by their descriptions.
    expected << window.recorder().offer_input_sources(expected);
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(names.contains(QStringLiteral("Virtual Microphone"))) << names.join(',').toStdString();
    EXPECT_EQ(window.settings().input_device(), names.first());
    EXPECT_TRUE(modals.boxes.empty());
}

// The program's own start: the window shows first and the list follows its first frame.
TEST(DeviceList, WindowShownFirstGetsTheSameListAfterItsFirstFrame) {
    if (!sound_server_running()) GTEST_SKIP() << "needs the test sound server (scripts/test-env.sh)";
    ScratchDir scratch;
    ModalWatcher modals;
    ::setenv("OPENAI_API_KEY", "sk-test", 1);
    // The switch matters while the window is being built, so it is on for just the constructor and
    // off again for whatever runs later in this process.
    set_window_shows_first(true);
    Corvane window;
    set_window_shows_first(false);
    ASSERT_TRUE(window.startup_complete);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Exposure alone does not mean that the list is there, so the names are not read until the
    // chooser has an entry.
    ASSERT_TRUE(wait_until([&] { return window.device_combo()->count() > 0; }));
    QStringList expected;
    for (const auto& [name, index] : window.recorder().get_input_devices())
        expected << QString::fromStdString(name);
    // Then the sound server's microphones, by their descriptions.
    expected << window.recorder().offer_input_sources(expected);
    QStringList names;
    for (int i = 0; i < window.device_combo()->count(); ++i)
        names << window.device_combo()->itemText(i);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(window.settings().input_device(), names.first());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(modals.boxes.empty());
}

}  // namespace
}  // namespace corvane::test
