#include <sys/stat.h>
#include <unistd.h>

#include <QPointer>

#include <filesystem>

#include "support/main_window_fixture.h"
#include "utils/adjust_models_dialog.h"

namespace corvane::test {
namespace {

using AdjustModelsTest = MainWindowTest;

TEST_F(AdjustModelsTest, ChooserOpensOnTheStoredCodeAndSavingKeepsIt) {
    const struct {
        const char* stored;
        const char* shown;
        const char* label;
    } cases[] = {
        {"de", "German (de)", "whisper-1 (DE), gpt-4o, Default"},
        {"auto", "Auto Detect (auto)", "whisper-1 (Auto Detect), gpt-4o, Default"},
        // Not in the table, e.g. written by hand.
        {"xx", "Auto Detect (xx)", "whisper-1 (XX), gpt-4o, Default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        SetUp();
        boxes.clear();
        const std::string env =
            std::string("# mine\nOPENAI_API_KEY=sk-file\nWHISPER_LANGUAGE=") + c.stored + "\n";
        Corvane& main = open_window(env);
        AdjustModelsDialog* dialog = main.adjust_models();
        QPointer<QWidget> opened = dialog->dialog;
        EXPECT_EQ(dialog->language_combo->currentText(), QString::fromLatin1(c.shown));
        EXPECT_EQ(dialog->language_combo->findText(QString::fromLatin1(c.shown)),
                  dialog->language_combo->currentIndex());

        ASSERT_TRUE(dialog->save_model_settings());
        EXPECT_EQ(env_file(), std::string("OPENAI_API_KEY=sk-file\nWHISPER_LANGUAGE=") + c.stored +
                                  "\nTRANSCRIPTION_MODEL=whisper-1\nAI_MODEL=gpt-4o\n");
        EXPECT_EQ(main.whisper_language, QString::fromLatin1(c.stored));
        EXPECT_EQ(main.model_label->text(), QString::fromLatin1(c.label));
        EXPECT_TRUE(wait_until([&] { return opened.isNull(); })) << "the dialog did not close";
        EXPECT_TRUE(boxes.empty());
    }
}

TEST_F(AdjustModelsTest, SavesTheChosenLanguageAndModelsAsTyped) {
    Corvane& main = open_window();
    AdjustModelsDialog* dialog = main.adjust_models();
    EXPECT_EQ(dialog->transcription_entry->text(), QStringLiteral("whisper-1"));
    EXPECT_EQ(dialog->ai_entry->text(), QStringLiteral("gpt-4o"));
    dialog->language_combo->setCurrentText(QStringLiteral("Welsh (cy)"));
    dialog->transcription_entry->setText(QString());
    dialog->ai_entry->setText(QStringLiteral(" gpt-4o-mini "));

    ASSERT_TRUE(dialog->save_model_settings());
    // Quoted, so that the spaces typed come back at the next start.
    EXPECT_EQ(env_file(), "TRANSCRIPTION_MODEL=\nAI_MODEL=\" gpt-4o-mini \"\nWHISPER_LANGUAGE=cy\n");
    EXPECT_EQ(main.transcription_model, QString());
    EXPECT_EQ(main.ai_model, QStringLiteral(" gpt-4o-mini "));
    EXPECT_EQ(main.whisper_language, QStringLiteral("cy"));
    EXPECT_EQ(main.model_label->text(), QStringLiteral(" (CY),  gpt-4o-mini , Default"));
}

TEST_F(AdjustModelsTest, FailedSaveReportsAndKeepsDialogAndSettings) {
    Corvane& main = open_window("WHISPER_LANGUAGE=de\n");
    const QString label_before = main.model_label->text();
    AdjustModelsDialog* dialog = main.adjust_models();
    QPointer<QWidget> opened = dialog->dialog;
    dialog->language_combo->setCurrentText(QStringLiteral("French (fr)"));
    dialog->ai_entry->setText(QStringLiteral("gpt-4o-mini"));

    // Root writes into any directory, so then "config" is made a plain file, where no directory can go.
    const std::string config = scratch.file(QStringLiteral("config"));
    if (geteuid() == 0) {
        std::filesystem::remove_all(config);
        write_file(config, "not a directory");
    } else {
        ASSERT_EQ(chmod(config.c_str(), 0555), 0);
    }

    // The real box this time, answered by the watcher.
    main.message_box_hook = nullptr;
    auto* save = dialog->dialog->findChild<QPushButton*>(QStringLiteral("save_changes_button"));
    ASSERT_NE(save, nullptr);
    save->click();
    if (geteuid() != 0) chmod(config.c_str(), 0755);

    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Settings Error"));
    EXPECT_TRUE(modals.boxes[0].text.startsWith(QStringLiteral("Failed to save the model settings: ")))
        << modals.boxes[0].text.toStdString();
    EXPECT_FALSE(wait_until([&] { return opened.isNull() || !opened->isVisible(); }, 300));
    EXPECT_EQ(main.whisper_language, QStringLiteral("de"));
    EXPECT_EQ(main.ai_model, QStringLiteral("gpt-4o"));
    EXPECT_EQ(main.model_label->text(), label_before);
    EXPECT_EQ(dialog->language_combo->currentText(), QStringLiteral("French (fr)"));
    if (geteuid() != 0) {
        EXPECT_EQ(env_file(), "WHISPER_LANGUAGE=de\n");
    }
}

TEST_F(AdjustModelsTest, EachCommandOpensAnotherDialog) {
    Corvane& main = open_window();
    AdjustModelsDialog* first = main.adjust_models();
    AdjustModelsDialog* second = main.adjust_models();
    EXPECT_NE(first->dialog, second->dialog);
    EXPECT_TRUE(first->dialog->isVisible());
    EXPECT_TRUE(second->dialog->isVisible());
}

}  // namespace
}  // namespace corvane::test
