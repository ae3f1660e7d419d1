/*
 * Checks how the main window gets, saves and replaces the API key by driving its key dialog
 * through the modal watcher. A test that expects the dialog queues a handler first, because the
 * dialog is answered while the constructor or change_api_key() is still running. The outcome is
 * then read from the window's settings, the recorded message boxes and the settings file in the
 * scratch directory. Passing an empty key to make_window() leaves the environment without one,
 * which is what brings up the dialog at start.
 */
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>

#include "app/data_folders.h"
#include "support/main_window_fixture.h"

namespace corvane::test {
namespace {

using ApiKey = MainWindowTest;

// Types `text` into the key dialog and presses the button labelled `button`.
std::function<void(QDialog*)> type_and_press(const QString& text, const QString& button) {
    // The strings are captured by value because the handler runs later, when the caller's
    // temporaries are gone.
    return [text, button](QDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Enter New OpenAI API Key"));
        EXPECT_EQ(dialog->size(), QSize(400, 200));
        auto* entry = dialog->findChild<QLineEdit*>(QStringLiteral("api_key_entry"));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->echoMode(), QLineEdit::Password);
        entry->setText(text);
        // The label must match exactly. If no button carries it, nothing is clicked and the dialog
        // stays open.
        for (auto* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == button) b->click();
        }
    };
}

TEST_F(ApiKey, KeyInEnvironmentShowsNoDialogAndLeavesSettingsAlone) {
    Corvane& w = make_window("sk-from-env");
    EXPECT_TRUE(w.startup_complete);
    EXPECT_EQ(w.settings().api_key(), QStringLiteral("sk-from-env"));
    EXPECT_EQ(modals.dialogs_seen, 0);
    // A key taken from the environment is used but not copied to disk.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("config/.env")));
}

TEST_F(ApiKey, KeyTypedAtStartIsTrimmedSavedAndUsed) {
    // The file already holds another setting, so the test can tell an added key from a file
    // written afresh.
    write_file(scratch.file("config/.env"), "AI_MODEL=gpt-4o-mini\n");
    modals.on_next_dialog(type_and_press(QStringLiteral("  sk-typed  "), QStringLiteral("Save")));
    Corvane& w = make_window("");
    EXPECT_TRUE(w.startup_complete);
    EXPECT_EQ(w.settings().api_key(), QStringLiteral("sk-typed"));
    // The old line stays first and the key follows without its surrounding spaces. HIDE_BANNER is
    // written too, although the file did not have it.
    EXPECT_EQ(read_file(scratch.file("config/.env")),
              "AI_MODEL=gpt-4o-mini\nOPENAI_API_KEY=sk-typed\nHIDE_BANNER=False\n");
    EXPECT_TRUE(modals.boxes.empty());
}

TEST_F(ApiKey, BlankKeyAsksAgainAndCancelEndsStartWithTwoBoxes) {
    // One handler makes both tries, since the blank key leaves the same dialog open instead of
    // raising a new one.
    modals.on_next_dialog([](QDialog* dialog) {
        type_and_press(QStringLiteral("    "), QStringLiteral("Save"))(dialog);
        // The "Input Required" box is answered by the watcher; the dialog stays open for the next try.
        ASSERT_TRUE(wait_until([&] {
            // Visibility is tested first, so the active modal widget is asked for its class only
            // while the dialog is still up.
            return dialog->isVisible() && !QApplication::activeModalWidget()->inherits("QMessageBox");
        }));
        type_and_press(QString(), QStringLiteral("Cancel"))(dialog);
    });
    Corvane& w = make_window("");
    EXPECT_FALSE(w.startup_complete);
    EXPECT_TRUE(w.settings().api_key().isEmpty());
    // The blank Save gives the first box. Cancel gives the other two: a warning, then the critical
    // one that ends the start.
    ASSERT_EQ(modals.boxes.size(), 3u);
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Input Required"));
    EXPECT_EQ(modals.boxes[0].text, QStringLiteral("Please enter a valid API key."));
    EXPECT_EQ(modals.boxes[1].title, QStringLiteral("API Key Missing"));
    EXPECT_EQ(modals.boxes[1].text, QStringLiteral("OpenAI API key is required to continue."));
    EXPECT_EQ(modals.boxes[1].icon, QMessageBox::Warning);
    EXPECT_EQ(modals.boxes[2].title, QStringLiteral("API Key Missing"));
    EXPECT_EQ(modals.boxes[2].text,
              QStringLiteral("Please set your OpenAI API Key in config/.env or input it now."));
    EXPECT_EQ(modals.boxes[2].icon, QMessageBox::Critical);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("config/.env")));
}

TEST_F(ApiKey, CancelledFirstStartOfTheInstalledProgramNamesItsSettingsFile) {
    // The XDG folders, as an installed program started from the applications menu has them.
    DataFolders xdg;
    xdg.origin = DataFolders::Origin::Xdg;
    xdg.data_dir = xdg.config_dir = scratch.file(QStringLiteral("home/.config/corvane"));
    xdg.state_dir = scratch.file(QStringLiteral("home/.local/state/corvane"));
    xdg.history_dir = scratch.file(QStringLiteral("home/.local/share/corvane"));
    // Set before the window is built, because the start already needs the folders for its message.
    use_data_folders(xdg);
    modals.on_next_dialog(type_and_press(QString(), QStringLiteral("Cancel")));
    Corvane& w = make_window("");
    // Called ahead of the assertions: a failing ASSERT returns from the test at once and would
    // skip it, leaving these folders set for later tests.
    forget_data_folders();
    EXPECT_FALSE(w.startup_complete);
    // One box fewer than in the test above, as no blank key was tried before Cancel.
    ASSERT_EQ(modals.boxes.size(), 2u);
    EXPECT_EQ(modals.boxes[1].title, QStringLiteral("API Key Missing"));
    EXPECT_EQ(modals.boxes[1].text, QStringLiteral("Please set your OpenAI API Key in %1 or input it now.")
                                        .arg(QString::fromStdString(xdg.env_file())));
}

TEST_F(ApiKey, ChangeKeySavesUsesAndReports) {
    Corvane& w = make_window("sk-old");
    const auto old_client = w.dictation().client();
    modals.on_next_dialog(type_and_press(QStringLiteral("sk-new"), QStringLiteral("Save")));
    w.change_api_key();
    EXPECT_EQ(w.settings().api_key(), QStringLiteral("sk-new"));
    EXPECT_NE(w.dictation().client(), old_client) << "the next request must use the new key";
    // No file existed before, because the old key came from the environment; saving creates it.
    EXPECT_EQ(read_file(scratch.file("config/.env")), "OPENAI_API_KEY=sk-new\nHIDE_BANNER=False\n");
    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("API Key Updated"));
    EXPECT_EQ(modals.boxes[0].text, QStringLiteral("The OpenAI API Key has been updated successfully."));
}

TEST_F(ApiKey, ChangeKeyCancelledLeavesEverything) {
    // The comment line would show up any rewrite of the file, even one that kept the key.
    write_file(scratch.file("config/.env"), "OPENAI_API_KEY=sk-old\n# keep = me\n");
    Corvane& w = make_window("sk-old");
    // Text is typed before Cancel, to show that it is dropped and not merely absent.
    modals.on_next_dialog(type_and_press(QStringLiteral("sk-ignored"), QStringLiteral("Cancel")));
    w.change_api_key();
    EXPECT_EQ(w.settings().api_key(), QStringLiteral("sk-old"));
    EXPECT_EQ(read_file(scratch.file("config/.env")), "OPENAI_API_KEY=sk-old\n# keep = me\n");
    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Update Cancelled"));
    EXPECT_EQ(modals.boxes[0].text, QStringLiteral("The OpenAI API Key was not changed."));
}

TEST_F(ApiKey, UnwritableSettingsKeepTheOldFileAndSayWhy) {
    // A regular file where the config directory should be makes every rewrite fail, for root too. It
    // takes the folder's place after the start, which would have reported it.
    Corvane& w = make_window("sk-old");
    std::filesystem::remove_all(scratch.file("config"));
    write_file(scratch.file("config"), "not a directory");
    modals.on_next_dialog(type_and_press(QStringLiteral("sk-new"), QStringLiteral("Save")));
    w.change_api_key();
    // The new key is in use for this session even though it could not be saved.
    EXPECT_EQ(w.settings().api_key(), QStringLiteral("sk-new"));
    // The error box stands alone: the "API Key Updated" report must not follow a failed save.
    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Settings Error"));
    EXPECT_TRUE(modals.boxes[0].text.contains(QStringLiteral("config/.env")))
        << modals.boxes[0].text.toStdString();
    EXPECT_EQ(read_file(scratch.file("config")), "not a directory");
}

}  // namespace
}  // namespace corvane::test
