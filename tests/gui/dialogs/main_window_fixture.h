// A main window in a scratch working directory, with every message box recorded and answered.
#pragma once

#include <gtest/gtest.h>

#include <QString>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "support/modal.h"
#include "support/scratch_dir.h"
#include "utils/corvane.h"

namespace corvane::test {

struct Box {
    BoxKind kind;
    QString title;
    QString text;
};

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qputenv("OPENAI_API_KEY", "sk-test");
        // Settings loaded by an earlier window stay in the process environment, where they win over the file.
        for (const char* name :
             {"HIDE_BANNER", "TRANSCRIPTION_MODEL", "AI_MODEL", "WHISPER_LANGUAGE", "SELECTED_PROMPT"})
            qunsetenv(name);
    }

    // Writes config/.env (when `env` is not empty) and builds the window; boxes go to `boxes`.
    Corvane& open_window(const std::string& env = {}) {
        if (!env.empty()) write_file(scratch.file(QStringLiteral("config/.env")), env);
        app = std::make_unique<Corvane>();
        EXPECT_TRUE(app->startup_complete);
        app->message_box_hook = [this](BoxKind kind, const QString& title, const QString& text) {
            boxes.push_back({kind, title, text});
            if (answers.empty()) return true;
            const bool answer = answers.front();
            answers.pop_front();
            return answer;
        };
        return *app;
    }

    std::string env_file() const { return read_file(scratch.file(QStringLiteral("config/.env"))); }
    std::string prompt_store() const {
        return read_file(scratch.file(QStringLiteral("config/prompts.json")));
    }

    ScratchDir scratch;
    std::unique_ptr<Corvane> app;
    std::vector<Box> boxes;
    std::deque<bool> answers;  // for questions; yes when empty
};

}  // namespace corvane::test
