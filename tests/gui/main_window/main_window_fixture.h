// A main window built in a scratch working directory, with every box answered.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>

#include <cstdlib>
#include <memory>

#include "support/modal.h"
#include "support/scratch_dir.h"
#include "utils/corvane.h"

namespace corvane::test {

// Settings the program reads from the environment; cleared around every test, since loading the settings
// file sets them in this process.
inline void clear_settings_environment() {
    for (const char* key : {"OPENAI_API_KEY", "HIDE_BANNER", "TRANSCRIPTION_MODEL", "AI_MODEL",
                            "WHISPER_LANGUAGE", "SELECTED_PROMPT", "OPENAI_BASE_URL"}) {
        ::unsetenv(key);
    }
}

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { clear_settings_environment(); }
    void TearDown() override {
        window.reset();
        clear_settings_environment();
    }

    // Builds the window with `key` in the environment (none when empty).
    Corvane& make_window(const char* key = "sk-test-key") {
        if (key && *key) ::setenv("OPENAI_API_KEY", key, 1);
        window = std::make_unique<Corvane>();
        return *window;
    }

    static bool on_full_hd_display() {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return QGuiApplication::platformName() == QLatin1String("xcb") && screen &&
               screen->geometry().size() == QSize(1920, 1080);
    }

    ScratchDir scratch;
    ModalWatcher modals;
    std::unique_ptr<Corvane> window;
};

}  // namespace corvane::test
