// The real main window built in a scratch working directory, with every modal box answered, for the GUI
// tests of every area.
//
//   TEST_F(MainWindowTest, ...) {
//       Corvane& w = make_window();          // boxes shown for real, answered and recorded in `modals`
//       Corvane& w = open_window("AI_MODEL=x\n");  // config/.env first; boxes through the funnel, in `boxes`
//   }
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QString>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "gui/main_window/corvane.h"
#include "support/modal.h"
#include "support/scratch_dir.h"

namespace corvane::test {

// Settings the program reads from the environment; cleared around every test, since loading the settings
// file sets them in this process.
inline void clear_settings_environment() {
    for (const char* key : {"OPENAI_API_KEY",
                            "HIDE_BANNER",
                            "TRANSCRIPTION_MODEL",
                            "AI_MODEL",
                            "WHISPER_LANGUAGE",
                            "SELECTED_PROMPT",
                            "OPENAI_BASE_URL",
                            "TRANSCRIPTION_VOCABULARY",
                            "INPUT_DEVICE",
                            "HOLD_TO_TALK",
                            "RESTORE_CLIPBOARD",
                            "TERMINAL_CLASSES",
                            "SHOW_INDICATOR",
                            "UPLOAD_FORMAT",
                            "LIVE_TRANSCRIPTION",
                            "LIVE_TRANSCRIPTION_MODEL",
                            "SEND_APP_CONTEXT",
                            "APP_PROMPTS",
                            "HISTORY_DAYS",
                            "HISTORY_TAKES",
                            "DELIVER_RAW_ON_EDIT_FAILURE",
                            "CLOSE_TO_TRAY"}) {
        ::unsetenv(key);
    }
}

// Nothing listens on the discard port: a test that starts a processing run without its own fake service
// gets a connection error instead of reaching the real one.
inline constexpr const char* kNoServiceUrl = "http://127.0.0.1:9/v1";

// The mode a test names as the console does ("edit" or "transcribe").
inline Mode mode_of(const QString& name) {
    return name == QLatin1String("edit") ? Mode::edit : Mode::transcribe;
}

// Changes the model settings in memory, as the models window does once saved.
template <class Change>
void change_models(Corvane& window, Change change) {
    ModelChoice models = window.settings().models();
    change(models);
    window.settings().set_models(models);
}

struct Box {
    BoxKind kind;
    QString title;
    QString text;
};

// Where the app without its window asks the user: every box is kept, and answered yes.
class RecordedBoxes : public Boxes {
  public:
    bool ask(BoxKind kind, const QString& title, const QString& text, const BoxChoice* = nullptr) override {
        shown.push_back({kind, title, text});
        return true;
    }
    std::vector<Box> shown;
};

// The running program without a window, for tests that need none; background work hands its results to
// `context`. Build it in a scratch working directory.
struct WindowlessApp {
    QObject context;
    RecordedBoxes boxes;
    CorvaneApp app{&context, boxes, false};
};

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clear_settings_environment();
        ::setenv("OPENAI_BASE_URL", kNoServiceUrl, 1);
        // Runs that fail on purpose would otherwise wait in the history, and a retry would send them
        // instead of the recording file the test wrote; the tests of the history switch it back on.
        ::setenv("HISTORY_DAYS", "0", 1);
    }
    void TearDown() override {
        window.reset();
        clear_settings_environment();
    }

    // Builds the window with `key` in the environment (none when empty). A window built before is destroyed
    // first, so two windows never compete for the global chords.
    Corvane& make_window(const char* key = "sk-test-key") {
        window.reset();
        if (key && *key) ::setenv("OPENAI_API_KEY", key, 1);
        window = std::make_unique<Corvane>();
        return *window;
    }

    // Writes config/.env (when `env` is not empty) and builds the window; its boxes go through the funnel
    // into `boxes`, questions answered from `answers` (yes when empty).
    Corvane& open_window(const std::string& env = {}) {
        if (!env.empty()) write_file(scratch.file(QStringLiteral("config/.env")), env);
        Corvane& w = make_window("sk-test");
        EXPECT_TRUE(w.startup_complete);
        w.message_boxes().hook = [this](BoxKind kind, const QString& title, const QString& text) {
            boxes.push_back({kind, title, text});
            if (answers.empty()) return true;
            const bool answer = answers.front();
            answers.pop_front();
            return answer;
        };
        return w;
    }

    std::string env_file() const { return read_file(scratch.file(QStringLiteral("config/.env"))); }
    std::string prompt_store() const {
        return read_file(scratch.file(QStringLiteral("config/prompts.json")));
    }

    static bool on_x_display() { return QGuiApplication::platformName() == QLatin1String("xcb"); }
    static bool on_full_hd_display() {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return on_x_display() && screen && screen->geometry().size() == QSize(1920, 1080);
    }

    ScratchDir scratch;
    ModalWatcher modals;
    std::unique_ptr<Corvane> window;
    std::vector<Box> boxes;
    std::deque<bool> answers;
};

}  // namespace corvane::test
