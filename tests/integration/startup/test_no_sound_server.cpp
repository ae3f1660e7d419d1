/*
 * Builds the main window with no input device to be found and checks that it reports one critical
 * message box, stays hidden and leaves its startup incomplete.
 */
#include <gtest/gtest.h>

#include "gui/main_window/corvane.h"
#include "support/modal.h"
#include "support/scratch_dir.h"

namespace corvane::test {
namespace {

TEST(NoSoundServer, StartShowsNoInputDevicesAndEnds) {
    ScratchDir scratch;
    ModalWatcher modals;
    ::setenv("OPENAI_API_KEY", "sk-test", 1);
    Corvane window;
    EXPECT_FALSE(window.startup_complete);
    EXPECT_FALSE(window.isVisible());
    // Must stop the test here, because the checks below read boxes[0].
    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("No Input Devices"));
    EXPECT_EQ(modals.boxes[0].text,
              QStringLiteral("No input audio devices found.\nConnect a microphone, and check that the "
                             "desktop's sound settings offer it as input."));
    EXPECT_EQ(modals.boxes[0].icon, QMessageBox::Critical);
}

}  // namespace
}  // namespace corvane::test
