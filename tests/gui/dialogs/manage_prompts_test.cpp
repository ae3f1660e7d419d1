/*
 * Drives the prompts dialog through its widgets and compares the result with the settings in
 * memory and with the files config/prompts.json and config/.env. A test writes those files, opens
 * the window and its dialog, waits for the first fill, then picks rows, edits and presses buttons.
 * Rows follow a fixed order: Default is 0, Voice Command is 1, and the stored prompts come after
 * them in store order, so Formal is 2 and Casual is 3 in most tests. Message boxes are recorded
 * rather than shown, and tests clear the record between steps to count only the new ones.
 */
#include <QPointer>
#include <QTest>

#include "core/env_file.h"
#include "gui/dialogs/manage_prompts_dialog.h"
#include "support/main_window_fixture.h"

namespace corvane::test {
namespace {

// Laid out just as the dialog saves the store, with four spaces and no newline at the end, so
// tests can compare the file with it byte for byte.
const char* const kTwoPrompts = "{\n    \"Formal\": \"Be formal.\",\n    \"Casual\": \"Be casual.\"\n}";

class ManagePromptsTest : public MainWindowTest {
  protected:
    // A window with the store `store` and the settings `env`, and its prompts dialog after its first fill.
    ManagePromptsDialog* open_dialog(const std::string& store, const std::string& env = {}) {
        // Written before the window is built, so that it is in place whenever the store is first
        // read. An empty `store` writes nothing and leaves any file as it is.
        if (!store.empty()) write_file(scratch.file(QStringLiteral("config/prompts.json")), store);
        open_window(env);
        ManagePromptsDialog* dialog = window->manage_prompts();
        // The text arrives some time after the dialog is made. The prompt in use must therefore
        // not be empty, or this wait runs out.
        EXPECT_TRUE(wait_until([&] { return !dialog->content_text()->toPlainText().isEmpty(); }));
        return dialog;
    }

    // Names in row order with duplicates kept, which the test with two "Default" entries needs.
    static QStringList list_entries(ManagePromptsDialog* dialog) {
        QStringList names;
        for (int row = 0; row < dialog->prompt_list()->count(); ++row)
            names << dialog->prompt_list()->item(row)->text();
        return names;
    }

    // As a click on the entry does.
    static void choose(ManagePromptsDialog* dialog, int row) { dialog->prompt_list()->setCurrentRow(row); }

    // Opens the "Create New Prompt" window, fills it in and presses Save.
    static void new_prompt(ManagePromptsDialog* dialog, const QString& name, const QString& text) {
        dialog->new_button()->click();
        // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
        ASSERT_NE(dialog->new_prompt_window(), nullptr);
        dialog->new_prompt_name_entry()->setText(name);
        dialog->new_prompt_text()->setPlainText(text);
        // When the name or text is refused, the window stays open and the caller has to close it.
        dialog->new_prompt_save_button()->click();
    }

    // As typing does: the field's old text selected and replaced.
    static void type_into(QLineEdit* entry, const QString& text) {
        // Uses key events because setText() does not emit textEdited, the signal for a change by
        // the user. An empty `text` just clears the field.
        entry->selectAll();
        QTest::keyClick(entry, Qt::Key_Delete);
        QTest::keyClicks(entry, text);
    }

    // Reads the file and not the settings in memory, to prove that the value was saved. "(none)"
    // tells a missing line from an empty one.
    std::string app_prompts_line() const {
        const EnvEntries stored = read_env_file(scratch.file("config/.env"));
        const std::string* line = find_entry(stored, "APP_PROMPTS");
        return line ? *line : "(none)";
    }

    static void click_save_and_exit(ManagePromptsDialog* dialog) {
        dialog->dialog()->findChild<QPushButton*>(QStringLiteral("save_and_exit_button"))->click();
    }

    static void expect_built_in_shown(ManagePromptsDialog* dialog, const QString& built_in) {
        EXPECT_EQ(dialog->content_text()->toPlainText(), built_in);
        EXPECT_TRUE(dialog->content_text()->isReadOnly());
        // Save Changes is off only while nothing has been changed; editing an application field
        // turns it on even for Default.
        EXPECT_FALSE(dialog->save_changes_button()->isEnabled());
        EXPECT_FALSE(dialog->delete_button()->isEnabled());
        EXPECT_EQ(dialog->edit_status_label()->text(), QStringLiteral("(Default prompt cannot be edited)"));
    }
};

// Name and text are trimmed before they are checked and stored. The first name has 29 characters
// with its blanks and is accepted as 25; the third has 26 left after trimming and is refused.
TEST_F(ManagePromptsTest, NewPromptNameAndTextChecks) {
    const QString name25 = QStringLiteral("abcdefghijklmnopqrstuvwxy");
    // Takes 50 bytes in UTF-8, so it passes only if the limit counts characters.
    const QString accented25 = QString(25, QChar(0x00E9));
    const struct {
        QString name;
        QString text;
        QString refusal;  // empty when accepted
        QString stored_as;
    } cases[] = {
        {QStringLiteral("  ") + name25 + QStringLiteral(" \t"), QStringLiteral(" Text \n"), {}, name25},
        {accented25, QStringLiteral("Text"), {}, accented25},
        {QStringLiteral(" ") + name25 + QStringLiteral("z "),
         QStringLiteral("Text"),
         QStringLiteral("Prompt name must be 25 characters or less"),
         {}},
        {QStringLiteral(" \t "), QStringLiteral("Text"), QStringLiteral("Please enter a prompt name"), {}},
        {QStringLiteral("Named"),
         QStringLiteral(" \n\t"),
         QStringLiteral("Please enter a system prompt"),
         {}},
    };
    ManagePromptsDialog* dialog = open_dialog(kTwoPrompts);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        boxes.clear();
        // A copy, so that a refused prompt can be shown to have left the whole map unchanged.
        const PromptMap before = window->settings().prompts();
        new_prompt(dialog, c.name, c.text);
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(window->settings().prompts().at(c.stored_as.toStdString()), "Text");
            // A new prompt is selected at once, and the list, the remembered name and the text
            // field must agree on it.
            ASSERT_EQ(dialog->prompt_list()->selectedItems().size(), 1);
            EXPECT_EQ(dialog->prompt_list()->selectedItems()[0]->text(), c.stored_as);
            EXPECT_EQ(dialog->current_selected_prompt(), c.stored_as);
            EXPECT_EQ(dialog->content_text()->toPlainText(), QStringLiteral("Text"));
            EXPECT_TRUE(wait_until([&] { return dialog->new_prompt_window() == nullptr; }));
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].kind, BoxKind::Error);
            EXPECT_EQ(boxes[0].title, QStringLiteral("Error"));
            EXPECT_EQ(boxes[0].text, c.refusal);
            EXPECT_EQ(window->settings().prompts(), before);
            // After a refusal the window stays open with what was typed. It is closed here so that
            // the next case starts with a new one.
            ASSERT_NE(dialog->new_prompt_window(), nullptr);
            EXPECT_TRUE(dialog->new_prompt_window()->isVisible());
            dialog->new_prompt_window()->close();
        }
    }
}

TEST_F(ManagePromptsTest, NewPromptGoesToTheEndOfTheStoreWithEscapedCharacters) {
    ManagePromptsDialog* dialog = open_dialog(kTwoPrompts);
    new_prompt(dialog, QStringLiteral("Caf\u00e9"), QStringLiteral("\u00c9cris \u00abbien\u00bb.\n\"Ok\""));
    EXPECT_EQ(prompt_store(),
              "{\n    \"Formal\": \"Be formal.\",\n    \"Casual\": \"Be casual.\",\n"
              "    \"Caf\\u00e9\": \"\\u00c9cris \\u00abbien\\u00bb.\\n\\\"Ok\\\"\"\n}");
    EXPECT_EQ(list_entries(dialog),
              (QStringList{"Default", "Voice Command", "Formal", "Casual", "Caf\u00e9"}));

    // An edit saved with "Save Changes" replaces the text in place.
    choose(dialog, 2);
    // The blanks at both ends are there to be trimmed; the store gets "Very formal." in the first
    // place, where the old text was.
    dialog->content_text()->setPlainText(QStringLiteral("  Very formal.  "));
    dialog->save_changes_button()->click();
    EXPECT_EQ(prompt_store(),
              "{\n    \"Formal\": \"Very formal.\",\n    \"Casual\": \"Be casual.\",\n"
              "    \"Caf\\u00e9\": \"\\u00c9cris \\u00abbien\\u00bb.\\n\\\"Ok\\\"\"\n}");
    // One box in all: saving an edit is confirmed, while creating the prompt before it showed
    // none.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Success"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Prompt changes saved successfully"));
}

TEST_F(ManagePromptsTest, DeletingThePromptInUseSwitchesToDefaultAtOnce) {
    ManagePromptsDialog* dialog = open_dialog(kTwoPrompts, "SELECTED_PROMPT=Casual\n");
    QPointer<QWidget> dialog_window = dialog->dialog();
    ASSERT_EQ(window->settings().current_prompt_name(), QStringLiteral("Casual"));
    choose(dialog, 3);

    // Answers the first question with no. That uses up the queue, and an empty queue means yes, so
    // the second click below deletes.
    answers = {false};
    dialog->delete_button()->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Question);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Confirm Delete"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Are you sure you want to delete 'Casual'?"));
    // After a no, both files must be exactly as they were.
    EXPECT_EQ(prompt_store(), kTwoPrompts);
    EXPECT_EQ(env_file(), "SELECTED_PROMPT=Casual\n");

    dialog->delete_button()->click();
    // The setting changes together with the deletion, so it does not go on naming a prompt that no
    // longer exists.
    EXPECT_EQ(env_file(), "SELECTED_PROMPT=Default\n");
    EXPECT_EQ(window->settings().current_prompt_name(), QStringLiteral("Default"));
    EXPECT_TRUE(window->model_label()->text().endsWith(QStringLiteral(", Default")));
    EXPECT_EQ(prompt_store(), "{\n    \"Formal\": \"Be formal.\"\n}");
    EXPECT_EQ(list_entries(dialog), (QStringList{"Default", "Voice Command", "Formal"}));
    EXPECT_EQ(dialog->prompt_list()->currentRow(), 0);
    expect_built_in_shown(dialog, window->settings().default_system_prompt());

    // Closed without "Save Selection and Exit": the switch stays.
    dialog_window->close();
    EXPECT_TRUE(wait_until([&] { return dialog_window.isNull(); }));
    EXPECT_EQ(env_file(), "SELECTED_PROMPT=Default\n");
}

TEST_F(ManagePromptsTest, PromptNamedDefaultIsListedTwiceAndBothShowTheBuiltInPrompt) {
    ManagePromptsDialog* dialog = open_dialog(kTwoPrompts);
    new_prompt(dialog, QStringLiteral("Default"), QStringLiteral("Mine"));
    // The user's text is stored under "Default", yet neither of the two rows shows it and it is
    // not used for copy-editing: the built-in prompt takes precedence.
    EXPECT_EQ(window->settings().prompts().at("Default"), "Mine");
    EXPECT_EQ(list_entries(dialog), (QStringList{"Default", "Voice Command", "Formal", "Casual", "Default"}));
    expect_built_in_shown(dialog, window->settings().default_system_prompt());
    // Row 2 comes in between so that the fields change; otherwise row 0 could pass on what row 4
    // left behind.
    for (int row : {4, 2, 0}) {
        choose(dialog, row);
        if (row != 2) expect_built_in_shown(dialog, window->settings().default_system_prompt());
    }
    EXPECT_EQ(window->settings().get_system_prompt(), window->settings().default_system_prompt());
}

TEST_F(ManagePromptsTest, SaveSelectionAndExitSavesUnsavedTextThenSwitches) {
    ManagePromptsDialog* dialog = open_dialog(kTwoPrompts);
    QPointer<QWidget> dialog_window = dialog->dialog();
    // The entry in use is shown, and it is the one the buttons act on.
    EXPECT_EQ(dialog->prompt_list()->currentRow(), 0);
    EXPECT_EQ(dialog->current_selected_prompt(), QStringLiteral("Default"));
    // With nothing selected at all there is nothing to switch to.
    dialog->prompt_list()->clearSelection();
    // clearSelection() removes the highlight but leaves the list's current row, so the dialog is
    // told separately to forget its choice.
    dialog->forget_selection();
    // With no choice the button only warns. The dialog stays open, as the steps below go on using
    // it.
    dialog->dialog()->findChild<QPushButton*>(QStringLiteral("save_and_exit_button"))->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Warning);
    EXPECT_EQ(boxes[0].title, QStringLiteral("No Selection"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Please select a prompt before saving"));
    boxes.clear();

    choose(dialog, 3);
    EXPECT_EQ(dialog->content_text()->toPlainText(), QStringLiteral("Be casual."));
    EXPECT_EQ(dialog->edit_status_label()->text(), QStringLiteral("Casual"));
    // Not saved with Save Changes, so the next click has to store it, trimmed, before it switches
    // to the prompt.
    dialog->content_text()->setPlainText(QStringLiteral("\nBe very casual.\n"));
    dialog->dialog()->findChild<QPushButton*>(QStringLiteral("save_and_exit_button"))->click();

    EXPECT_EQ(prompt_store(), "{\n    \"Formal\": \"Be formal.\",\n    \"Casual\": \"Be very casual.\"\n}");
    EXPECT_EQ(env_file(), "SELECTED_PROMPT=Casual\n");
    EXPECT_EQ(window->settings().current_prompt_name(), QStringLiteral("Casual"));
    EXPECT_EQ(window->model_label()->text(),
              QStringLiteral("gpt-transcribe (Auto Detect), gpt-5.4-mini, Casual"));
    // Saving the text along the way shows no box of its own; only the switch is reported.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Information);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Success"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Now using prompt: Casual"));
    EXPECT_TRUE(wait_until([&] { return dialog_window.isNull(); }));
}

TEST_F(ManagePromptsTest, EditOfThePromptShownAtOpenIsSaved) {
    ManagePromptsDialog* dialog = open_dialog(kTwoPrompts, "SELECTED_PROMPT=Casual\n");
    EXPECT_EQ(dialog->edit_status_label()->text(), QStringLiteral("Casual"));
    EXPECT_EQ(dialog->current_selected_prompt(), QStringLiteral("Casual"));
    // No row is picked first: the prompt shown at opening must already count as the selected one,
    // or the edit would have no prompt to go to.
    dialog->content_text()->setPlainText(QStringLiteral("Be chill."));
    dialog->save_changes_button()->click();
    EXPECT_EQ(prompt_store(), "{\n    \"Formal\": \"Be formal.\",\n    \"Casual\": \"Be chill.\"\n}");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Success"));
}

// The chosen prompt comes back at the next start whatever its name holds, and its name adds nothing else
// to the settings file.
TEST_F(ManagePromptsTest, ChosenPromptComesBackAtTheNextStart) {
    // The first column is the name as escaped in JSON, the second the name after parsing. Each has
    // something a line of settings could lose or misread: a "#", outer blanks, quotes, a carriage
    // return, or a line break followed by what looks like another setting.
    const struct {
        const char* name_in_store;
        const char* name;
    } cases[] = {
        {"Email #2", "Email #2"},
        {" Padded ", " Padded "},
        {"\\\"Quoted\\\" one", "\"Quoted\" one"},
        {"Ends in CR\\r", "Ends in CR\r"},
        {"Work\\nOPENAI_API_KEY=sk-attacker", "Work\nOPENAI_API_KEY=sk-attacker"},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        ManagePromptsDialog* dialog = open_dialog(
            std::string("{\n    \"") + c.name_in_store + "\": \"Text.\"\n}", "OPENAI_API_KEY=sk-user\n");
        // The single stored prompt comes right after the two fixed entries.
        choose(dialog, 2);
        dialog->dialog()->findChild<QPushButton*>(QStringLiteral("save_and_exit_button"))->click();
        ASSERT_EQ(window->settings().current_prompt_name(), name) << c.name;

        window.reset();
        // Settings in the process environment win over the file. Unless they are cleared, the new
        // window could get the name from there and the file would go untested.
        clear_settings_environment();
        modals.boxes.clear();
        // Called without settings, so the file stays as the dialog saved it.
        open_window();
        EXPECT_EQ(window->settings().current_prompt_name(), name) << env_file();
        for (const auto& box : modals.boxes)
            ADD_FAILURE() << box.title.toStdString() << ": " << box.text.toStdString();
        const EnvEntries stored = read_env_file(scratch.file("config/.env"));
        // Compares the whole file. With the last name, a raw line break would end the value early
        // and turn the rest into an entry for OPENAI_API_KEY; here the key must still be sk-user
        // and the name must be complete.
        EXPECT_EQ(stored, (EnvEntries{{"OPENAI_API_KEY", "sk-user"}, {"SELECTED_PROMPT", c.name}}))
            << env_file();
        window.reset();
        clear_settings_environment();
        boxes.clear();
    }
}

// Pairs of application and prompt, separated by semicolons. "Transcript only" stands where a
// prompt name would and means no copy-edit. The capital in Thunderbird is there to show that
// classes are turned to lower case.
const char* const kRules =
    "APP_PROMPTS=Thunderbird=Formal;evolution=Formal;code=Casual;xterm=Transcript only;gedit=Default\n";

// A prompt's field lists its own applications, sorted, so row 2 shows "evolution, thunderbird".
// The transcript-only field belongs to no prompt and shows xterm on every row, even for Voice
// Command, whose own field is disabled.
TEST_F(ManagePromptsTest, EachPromptShowsItsApplicationsAndAllShowTheApplicationsWithoutCopyEdit) {
    ManagePromptsDialog* dialog = open_dialog(kTwoPrompts, kRules);
    const struct {
        int row;
        const char* applications;
        bool enabled;
    } cases[] = {{2, "evolution, thunderbird", true}, {1, "", false}, {3, "code", true}, {0, "gedit", true}};
    // Row 0 comes last in the table, so Default is still selected for the check after the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        choose(dialog, c.row);
        EXPECT_EQ(dialog->applications_entry()->text(), QString::fromLatin1(c.applications));
        EXPECT_EQ(dialog->applications_entry()->isEnabled(), c.enabled);
        EXPECT_EQ(dialog->transcript_only_entry()->text(), QStringLiteral("xterm"));
        EXPECT_TRUE(dialog->transcript_only_entry()->isEnabled());
    }
    // Default's text stays as it was, its applications can be changed.
    expect_built_in_shown(dialog, window->settings().default_system_prompt());
    for (const char* name : {"applications_entry", "transcript_only_entry"}) {
        auto* entry = dialog->dialog()->findChild<QLineEdit*>(QLatin1String(name));
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_FALSE(entry->accessibleName().isEmpty()) << name;
    }
    EXPECT_EQ(dialog->dialog()->size(), QSize(800, 650));
}

// One dialog, saved step after step: each step's fields, then what the settings file holds.
TEST_F(ManagePromptsTest, SavedFieldsMoveApplicationsBetweenPrompts) {
    ManagePromptsDialog* dialog = open_dialog(kTwoPrompts, "APP_PROMPTS=thunderbird=Formal;code=Casual\n");
    const QString saved = QStringLiteral("Prompt changes saved successfully");
    // Each step starts from what the one before saved. In the first, code moves from Casual to
    // Formal although nobody removed it there, since an application has one rule at most; the
    // double blank and the last comma are ignored. In the third, an empty transcript-only field
    // drops xterm and foot. The two refused steps leave the setting as it was, and the last
    // removes thunderbird because Casual's field is empty.
    const struct {
        int row;
        const char* applications;
        const char* transcript_only;
        BoxKind box;
        QString text;
        const char* setting;
    } steps[] = {
        {2, "Thunderbird,  Code,", "xterm", BoxKind::Information, saved,
         "code=Formal;thunderbird=Formal;xterm=Transcript only"},
        {3, "thunderbird", "xterm, foot", BoxKind::Information, saved,
         "code=Formal;foot=Transcript only;thunderbird=Casual;xterm=Transcript only"},
        {0, "gedit", "", BoxKind::Information, QStringLiteral("Applications saved successfully"),
         "code=Formal;gedit=Default;thunderbird=Casual"},
        {2, "code, gedit", "GEDIT", BoxKind::Error,
         QStringLiteral(
             "gedit is named for this prompt and for no copy-edit; name it in one of the two only"),
         "code=Formal;gedit=Default;thunderbird=Casual"},
        {2, "mail=x", "", BoxKind::Error,
         QStringLiteral("\"mail=x\" is not an application: a class holds no \"=\" and no \";\""),
         "code=Formal;gedit=Default;thunderbird=Casual"},
        {3, "", "", BoxKind::Information, saved, "code=Formal;gedit=Default"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.setting);
        boxes.clear();
        choose(dialog, step.row);
        // Both fields are typed anew in each step, so text left over from a refused step does not
        // reach the next one.
        type_into(dialog->applications_entry(), QString::fromLatin1(step.applications));
        type_into(dialog->transcript_only_entry(), QString::fromLatin1(step.transcript_only));
        // Holds for Default as well, whose text is locked but whose applications can be saved.
        ASSERT_TRUE(dialog->save_changes_button()->isEnabled());
        dialog->save_changes_button()->click();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, step.box);
        EXPECT_EQ(boxes[0].text, step.text);
        EXPECT_EQ(app_prompts_line(), step.setting);
        std::vector<std::string> rejected;
        // The settings in memory must match the file, so the expected line is parsed and compared
        // with them.
        EXPECT_EQ(window->settings().app_prompts(), app_prompts_from(step.setting, rejected));
    }
    // A class given to Formal has left Casual.
    choose(dialog, 3);
    EXPECT_EQ(dialog->applications_entry()->text(), QString());
    // Saving applications also saves the prompt's unchanged text, and that must leave the store
    // the same to the byte.
    EXPECT_EQ(prompt_store(), kTwoPrompts);
}

TEST_F(ManagePromptsTest, SaveSelectionAndExitKeepsTheApplicationFields) {
    ManagePromptsDialog* dialog = open_dialog(kTwoPrompts, kRules);
    QPointer<QWidget> dialog_window = dialog->dialog();
    choose(dialog, 3);
    type_into(dialog->applications_entry(), QStringLiteral("code, thunderbird"));
    type_into(dialog->transcript_only_entry(), QString());
    click_save_and_exit(dialog);
    // Thunderbird moves from Formal to Casual and evolution stays behind. The emptied field drops
    // the xterm rule, and gedit, which was on neither field, is kept.
    EXPECT_EQ(app_prompts_line(), "code=Casual;evolution=Formal;gedit=Default;thunderbird=Casual");
    EXPECT_EQ(window->settings().current_prompt_name(), QStringLiteral("Casual"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Now using prompt: Casual"));
    EXPECT_TRUE(wait_until([&] { return dialog_window.isNull(); }));
}

TEST_F(ManagePromptsTest, VoiceCommandIsEditedButNeitherDeletedNorUsedForCopyEditing) {
    ManagePromptsDialog* dialog = open_dialog(kTwoPrompts);
    QPointer<QWidget> dialog_window = dialog->dialog();
    // Before any edit the dialog must show the text that comes with the program, as the store has
    // no entry for it.
    const std::string shipped = read_file(CORVANE_SOURCE_DIR "/assets/CommandPrompt.md");
    choose(dialog, 1);
    EXPECT_EQ(dialog->content_text()->toPlainText().toStdString(), shipped);
    EXPECT_FALSE(dialog->content_text()->isReadOnly());
    EXPECT_TRUE(dialog->save_changes_button()->isEnabled());
    EXPECT_FALSE(dialog->delete_button()->isEnabled());
    EXPECT_FALSE(dialog->applications_entry()->isEnabled());
    EXPECT_TRUE(dialog->applications_entry()->placeholderText().isEmpty());
    EXPECT_EQ(dialog->edit_status_label()->text(),
              QStringLiteral("Voice Command (carries out voice commands, never copy-edits)"));

    // Called directly, since clicking a disabled button does nothing. The method itself must
    // refuse, without even asking.
    dialog->delete_current_prompt();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(list_entries(dialog), (QStringList{"Default", "Voice Command", "Formal", "Casual"}));

    dialog->content_text()->setPlainText(QStringLiteral("Do as told."));
    dialog->save_changes_button()->click();
    // The edit goes into the store under the prompt's own name, and from then on command_prompt()
    // returns it in place of the text from the assets.
    EXPECT_EQ(window->settings().prompts().at("Voice Command"), "Do as told.");
    EXPECT_EQ(window->settings().command_prompt(), QStringLiteral("Do as told."));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Prompt changes saved successfully"));

    boxes.clear();
    click_save_and_exit(dialog);
    ASSERT_EQ(boxes.size(), 1u);
    // Voice Command can be edited but not chosen: the button warns, Default stays in use, no
    // SELECTED_PROMPT is written and the dialog stays open.
    EXPECT_EQ(boxes[0].kind, BoxKind::Warning);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Not a Copy-Editing Prompt"));
    EXPECT_EQ(window->settings().current_prompt_name(), QStringLiteral("Default"));
    EXPECT_EQ(env_file().find("SELECTED_PROMPT"), std::string::npos) << env_file();
    EXPECT_TRUE(dialog_window->isVisible());

    // Saved in the store, it is still listed once, in its own place.
    dialog_window->close();
    ASSERT_TRUE(wait_until([&] { return dialog_window.isNull(); }));
    // The old dialog went with its window, so the pointer has to be replaced before it is used
    // again.
    dialog = window->manage_prompts();
    EXPECT_EQ(list_entries(dialog), (QStringList{"Default", "Voice Command", "Formal", "Casual"}));
    choose(dialog, 1);
    EXPECT_EQ(dialog->content_text()->toPlainText(), QStringLiteral("Do as told."));

    // "Transcript only" names no copy-edit; a prompt of that name would be taken for it.
    boxes.clear();
    // In APP_PROMPTS this name already means no copy-edit, so a rule naming such a prompt could
    // not be told from one that turns copy-editing off.
    new_prompt(dialog, QStringLiteral("Transcript only"), QStringLiteral("Text"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(
        boxes[0].text,
        QStringLiteral("\"Transcript only\" means no copy-edit for an application; please choose another "
                       "name"));
    EXPECT_EQ(window->settings().prompts().find("Transcript only"), window->settings().prompts().end());
    // The refusal left this window open, so it is closed before the dialog it belongs to.
    dialog->new_prompt_window()->close();
    dialog->dialog()->close();
}

}  // namespace
}  // namespace corvane::test
