/*
 * Drives the model settings dialog through a main window and checks what saving leaves in the
 * settings file, the replacements file, the settings in use and the window's model label. A test
 * opens a window on given file contents, opens the dialog, edits its fields, saves and compares.
 * Tables of cases call SetUp again to start a case afresh. The files outlive that call, so SetUp
 * followed by open_window() without contents plays a restart that reads what was just saved.
 * Message boxes are collected in boxes, except where a test takes the hook away and has modals
 * answer the real box.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>
#include <QLabel>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <vector>

#include "app/data_folders.h"
#include "gui/dialogs/adjust_models_dialog.h"
#include "support/main_window_fixture.h"

namespace corvane::test {
namespace {

// Adds to the main window fixture the removal of the two live variables, before and after a test.
// Since the tests also call SetUp between cases and before a restart, a live setting seen after it
// has to come from the settings file or the default.
class AdjustModelsTest : public MainWindowTest {
  protected:
    // A settings file read puts its live settings in the environment, where they would win over the next
    // window's file.
    void SetUp() override {
        MainWindowTest::SetUp();
        clear_live_settings();
    }
    // Cleared once more at the end, because the environment belongs to the whole process and a
    // value left there would reach the next test, whichever fixture that uses.
    void TearDown() override {
        MainWindowTest::TearDown();
        clear_live_settings();
    }
    // unsetenv succeeds for a name that is not set, so this may run at any time and repeatedly.
    static void clear_live_settings() {
        ::unsetenv("LIVE_TRANSCRIPTION");
        ::unsetenv("LIVE_TRANSCRIPTION_MODEL");
    }
};

// Saves without touching a field and expects the language code to survive, also one the chooser
// has no name for: "xx" is shown as "Auto Detect (xx)" but goes back to the file as xx, not as
// auto.
TEST_F(AdjustModelsTest, ChooserOpensOnTheStoredCodeAndSavingKeepsIt) {
    const struct {
        const char* stored;
        const char* shown;
        const char* label;
    } cases[] = {
        {"de", "German (de)", "gpt-transcribe (DE), gpt-5.4-mini, Default"},
        {"auto", "Auto Detect (auto)", "gpt-transcribe (Auto Detect), gpt-5.4-mini, Default"},
        // Not in the table, e.g. written by hand.
        {"xx", "Auto Detect (xx)", "gpt-transcribe (XX), gpt-5.4-mini, Default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        SetUp();
        // Emptied so that the check at the end of the loop counts the boxes of this case alone.
        boxes.clear();
        const std::string env =
            std::string("# mine\nOPENAI_API_KEY=sk-file\nWHISPER_LANGUAGE=") + c.stored + "\n";
        Corvane& main = open_window(env);
        AdjustModelsDialog* dialog = main.adjust_models();
        QPointer<QWidget> opened = dialog->dialog();
        EXPECT_EQ(dialog->language_combo()->currentText(), QString::fromLatin1(c.shown));
        // findText gives the first entry with that text, so a second entry with the same text
        // further up the list would fail here.
        EXPECT_EQ(dialog->language_combo()->findText(QString::fromLatin1(c.shown)),
                  dialog->language_combo()->currentIndex());

        ASSERT_TRUE(dialog->save_model_settings());
        // The comment line "# mine" is not written back. The key and language lines stay where
        // they were, and the settings the file lacked follow in a fixed order.
        EXPECT_EQ(
            env_file(),
            std::string("OPENAI_API_KEY=sk-file\nWHISPER_LANGUAGE=") + c.stored +
                "\nTRANSCRIPTION_MODEL=gpt-transcribe\nAI_MODEL=gpt-5.4-mini\nLIVE_TRANSCRIPTION=False\n");
        EXPECT_EQ(main.settings().models().whisper_language, QString::fromLatin1(c.stored));
        EXPECT_EQ(main.model_label()->text(), QString::fromLatin1(c.label));
        // The QPointer turns null when the widget is destroyed, so hiding the dialog would not be
        // enough to pass.
        EXPECT_TRUE(wait_until([&] { return opened.isNull(); })) << "the dialog did not close";
        EXPECT_TRUE(boxes.empty());
    }
}

// The stored list is split between two fields and joined again on saving. With de in the chooser,
// "french, es, German" gives de,fr,es: names in any case and codes are both taken, the chooser's
// language comes first, and the repeated German is dropped. With auto in the chooser, the
// languages named replace it: "German, fr" gives de,fr.
TEST_F(AdjustModelsTest, SeveralLanguagesShowTheFirstInTheChooserAndTheOthersBelow) {
    const struct {
        const char* stored;
        const char* shown;
        const char* others;
        const char* typed;  // null: left as shown
        const char* saved;
        const char* label_language;
    } cases[] = {
        {"en,de", "English (en)", "German", nullptr, "en,de", "EN,DE"},
        {"de", "German (de)", "", "french, es, German", "de,fr,es", "DE,FR,ES"},
        // Detection narrowed to the languages named.
        {"auto", "Auto Detect (auto)", "", "German, fr", "de,fr", "DE,FR"},
        {"xx, haw", "Auto Detect (xx)", "haw", nullptr, "xx,haw", "XX,HAW"},
        {"en,de", "English (en)", "German", "", "en", "EN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        SetUp();
        boxes.clear();
        Corvane& main = open_window(std::string("WHISPER_LANGUAGE=") + c.stored + "\n");
        AdjustModelsDialog* dialog = main.adjust_models();
        EXPECT_EQ(dialog->language_combo()->currentText(), QString::fromLatin1(c.shown));
        EXPECT_EQ(dialog->more_languages_entry()->text(), QString::fromLatin1(c.others));
        // A null typed leaves the field alone, while an empty one clears it. That is how the last
        // case turns en,de into en, where the first keeps both.
        if (c.typed) dialog->more_languages_entry()->setText(QString::fromLatin1(c.typed));
        ASSERT_TRUE(dialog->save_model_settings());
        EXPECT_EQ(main.settings().models().whisper_language, QString::fromLatin1(c.saved));
        // The line break is part of the search, since WHISPER_LANGUAGE=en alone would also be
        // found in WHISPER_LANGUAGE=en,de.
        EXPECT_NE(env_file().find(std::string("WHISPER_LANGUAGE=") + c.saved + "\n"), std::string::npos)
            << env_file();
        EXPECT_EQ(main.model_label()->text(), QStringLiteral("gpt-transcribe (%1), gpt-5.4-mini, Default")
                                                  .arg(QLatin1String(c.label_language)));
        EXPECT_TRUE(boxes.empty());
    }
}

// One unknown name stops the whole save, although French beside it is known. The names are checked
// before anything is stored, so the file and the settings in use both stay at de.
TEST_F(AdjustModelsTest, UnknownLanguagesAreNamedAndNothingIsSaved) {
    Corvane& main = open_window("WHISPER_LANGUAGE=de\n");
    AdjustModelsDialog* dialog = main.adjust_models();
    dialog->more_languages_entry()->setText(QStringLiteral("French, Elvish, en-GB"));
    EXPECT_FALSE(dialog->save_model_settings());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Unknown Languages"));
    // The box lists the unknown entries one to a line in the order typed. A code with a region
    // counts as unknown, even though en is accepted.
    EXPECT_TRUE(boxes[0].text.endsWith(QStringLiteral(":\n\nElvish\nen-GB"))) << boxes[0].text.toStdString();
    EXPECT_EQ(env_file(), "WHISPER_LANGUAGE=de\n");
    EXPECT_EQ(main.settings().models().whisper_language, QStringLiteral("de"));
}

// The entries are saved as typed in all cases, and the box only tells how some of them will be
// sent. Of "Corvane, <div>, a>b, Ng" it names <div> and a>b, which hold a bracket, and leaves out
// the other two.
TEST_F(AdjustModelsTest, SavingSaysWhichVocabularyEntriesAreNoKeywords) {
    const struct {
        const char* model;
        const char* vocabulary;
        QString said;  // empty: no box
    } cases[] = {
        {"gpt-transcribe", "Corvane, <div>, a>b, Ng",
         "These entries are sent to gpt-transcribe in the prompt only, not as keywords, since a keyword may "
         "not "
         "hold <, > or a line break:\n\n<div>\na>b"},
        {"gpt-transcribe", "Corvane, Ng", ""},
        // Models without keywords get the whole vocabulary in the prompt, as always.
        {"whisper-1", "Corvane, <div>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vocabulary);
        SetUp();
        boxes.clear();
        // The file saved by the case before is still there, so both the model and the vocabulary
        // are typed anew in each case.
        Corvane& main = open_window();
        AdjustModelsDialog* dialog = main.adjust_models();
        dialog->transcription_entry()->setText(QString::fromLatin1(c.model));
        dialog->vocabulary_entry()->setText(QString::fromLatin1(c.vocabulary));
        // Saving succeeds also where a box is expected: the box informs and does not hold the save
        // back.
        ASSERT_TRUE(dialog->save_model_settings());
        EXPECT_EQ(main.settings().models().transcription_vocabulary, QString::fromLatin1(c.vocabulary));
        if (c.said.isEmpty()) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].kind, BoxKind::Information);
            EXPECT_EQ(boxes[0].title, QStringLiteral("Vocabulary"));
            EXPECT_EQ(boxes[0].text, c.said);
        }
    }
}

// Model names are neither trimmed nor replaced by a default: an emptied transcription model is
// stored as empty, and the spaces around the other one are kept.
TEST_F(AdjustModelsTest, SavesTheChosenLanguageAndModelsAsTyped) {
    Corvane& main = open_window();
    AdjustModelsDialog* dialog = main.adjust_models();
    EXPECT_EQ(dialog->transcription_entry()->text(), QStringLiteral("gpt-transcribe"));
    EXPECT_EQ(dialog->ai_entry()->text(), QStringLiteral("gpt-5.4-mini"));
    // On a combo box that cannot be edited, setCurrentText picks the entry with exactly this text
    // and does nothing if there is none.
    dialog->language_combo()->setCurrentText(QStringLiteral("Welsh (cy)"));
    dialog->transcription_entry()->setText(QString());
    dialog->ai_entry()->setText(QStringLiteral(" gpt-4o-mini "));

    // No vocabulary line is expected in the file, as none was stored before and none was typed.
    ASSERT_TRUE(dialog->save_model_settings());
    // Quoted, so that the spaces typed come back at the next start.
    EXPECT_EQ(
        env_file(),
        "TRANSCRIPTION_MODEL=\nAI_MODEL=\" gpt-4o-mini \"\nWHISPER_LANGUAGE=cy\nLIVE_TRANSCRIPTION=False\n");
    EXPECT_EQ(main.settings().models().transcription_model, QString());
    EXPECT_EQ(main.settings().models().ai_model, QStringLiteral(" gpt-4o-mini "));
    EXPECT_EQ(main.settings().models().whisper_language, QStringLiteral("cy"));
    // The label puts the names in as they are: the empty model leaves " (CY)," at the start, and
    // the typed spaces give two before gpt-4o-mini and one after it.
    EXPECT_EQ(main.model_label()->text(), QStringLiteral(" (CY),  gpt-4o-mini , Default"));
}

// When the file cannot be written, the settings in use must stay as they were, or the window would
// work with values that are gone at the next start. The dialog stays open with the edits, so they
// can be saved again.
TEST_F(AdjustModelsTest, FailedSaveReportsAndKeepsDialogAndSettings) {
    Corvane& main = open_window("WHISPER_LANGUAGE=de\n");
    const QString label_before = main.model_label()->text();
    AdjustModelsDialog* dialog = main.adjust_models();
    QPointer<QWidget> opened = dialog->dialog();
    dialog->language_combo()->setCurrentText(QStringLiteral("French (fr)"));
    dialog->ai_entry()->setText(QStringLiteral("gpt-4o-mini"));

    // Root writes into any directory, so then "config" is made a plain file, where no directory can go.
    const std::string config = scratch.file(QStringLiteral("config"));
    // This comes after the window and the dialog are open, so the settings have been read by then
    // and only the writing fails.
    if (geteuid() == 0) {
        std::filesystem::remove_all(config);
        write_file(config, "not a directory");
    } else {
        // Mode 0555 lets the folder be read and entered, but no file can be created or renamed in
        // it.
        ASSERT_EQ(chmod(config.c_str(), 0555), 0);
    }

    // The real box this time, answered by the watcher.
    main.message_boxes().hook = nullptr;
    // The button is clicked here instead of calling save_model_settings, so the test also covers
    // the button's connection to the save.
    auto* save = dialog->dialog()->findChild<QPushButton*>(QStringLiteral("save_changes_button"));
    ASSERT_NE(save, nullptr);
    save->click();
    // Made writable again before the assertions below, since a failed ASSERT leaves the function
    // at once and the scratch folder could then not be emptied.
    if (geteuid() != 0) chmod(config.c_str(), 0755);

    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Settings Error"));
    EXPECT_TRUE(modals.boxes[0].text.startsWith(QStringLiteral("Failed to save the model settings: ")))
        << modals.boxes[0].text.toStdString();
    // Closing may take a moment, so looking once would prove little. The wait is expected to run
    // out, which makes a passing test spend the whole time here.
    EXPECT_FALSE(wait_until([&] { return opened.isNull() || !opened->isVisible(); }, 300));
    EXPECT_EQ(main.settings().models().whisper_language, QStringLiteral("de"));
    EXPECT_EQ(main.settings().models().ai_model, QStringLiteral("gpt-5.4-mini"));
    EXPECT_EQ(main.model_label()->text(), label_before);
    EXPECT_EQ(dialog->language_combo()->currentText(), QStringLiteral("French (fr)"));
    // For root the settings file went away together with the folder, so there is nothing to
    // compare.
    if (geteuid() != 0) {
        EXPECT_EQ(env_file(), "WHISPER_LANGUAGE=de\n");
    }
}

// Commas and spaces inside the list need no quotes. Outer spaces, quote marks or a # put the whole
// value in double quotes, with inner double quotes escaped by a backslash: Ng, "Corvane" #1
// becomes "Ng, \"Corvane\" #1". What counts is that the reader gives back exactly the text typed.
TEST_F(AdjustModelsTest, VocabularyIsKeptQuotedWhereNeededAndReadBackAfterARestart) {
    const struct {
        const char* typed;
        const char* line;
    } cases[] = {
        {"Corvane, Kubernetes, Ng", "TRANSCRIPTION_VOCABULARY=Corvane, Kubernetes, Ng"},
        {"Ng, \"Corvane\" #1, O'Brien", "TRANSCRIPTION_VOCABULARY=\"Ng, \\\"Corvane\\\" #1, O'Brien\""},
        {"'Ng', Corvane", "TRANSCRIPTION_VOCABULARY=\"'Ng', Corvane\""},
        {" Ng ", "TRANSCRIPTION_VOCABULARY=\" Ng \""},
        // Cleared: written empty, so the old list does not come back.
        {"", "TRANSCRIPTION_VOCABULARY="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        SetUp();
        Corvane& main = open_window("OPENAI_API_KEY=sk-file\nTRANSCRIPTION_VOCABULARY=old, words\n");
        EXPECT_EQ(main.settings().models().transcription_vocabulary, QStringLiteral("old, words"));
        AdjustModelsDialog* dialog = main.adjust_models();
        EXPECT_EQ(dialog->vocabulary_entry()->text(), QStringLiteral("old, words"));
        dialog->vocabulary_entry()->setText(QString::fromUtf8(c.typed));
        ASSERT_TRUE(dialog->save_model_settings());
        // The vocabulary line is rewritten in its old place below the key, and the settings the
        // file did not have are added after it.
        EXPECT_EQ(env_file(),
                  std::string("OPENAI_API_KEY=sk-file\n") + c.line +
                      "\nTRANSCRIPTION_MODEL=gpt-transcribe\nAI_MODEL=gpt-5.4-mini\nWHISPER_LANGUAGE=auto\n"
                      "LIVE_TRANSCRIPTION=False\n");
        EXPECT_EQ(main.settings().models().transcription_vocabulary, QString::fromUtf8(c.typed));

        // The restart: a new window on the file just saved, with no contents given that would
        // replace it.
        SetUp();
        Corvane& restarted = open_window();
        EXPECT_EQ(restarted.settings().models().transcription_vocabulary, QString::fromUtf8(c.typed));
        EXPECT_EQ(restarted.adjust_models()->vocabulary_entry()->text(), QString::fromUtf8(c.typed));
        EXPECT_TRUE(boxes.empty());
    }
}

// The expected file is the key, the kept lines, the models' lines and the added ones. A live line
// the file already has is rewritten in place, and a missing one goes to the end. With
// LIVE_TRANSCRIPTION_MODEL=my-live stored and the box ticked, the model line stays above the
// models and LIVE_TRANSCRIPTION=True comes last.
TEST_F(AdjustModelsTest, LiveTranscriptionIsSavedWithTheModelsAndReadBackAfterARestart) {
    const std::string models =
        "TRANSCRIPTION_MODEL=gpt-transcribe\nAI_MODEL=gpt-5.4-mini\nWHISPER_LANGUAGE=auto\n";
    const struct {
        const char* stored;  // live lines of the file before
        const char* in_use;  // the live model in use when it is not the file's, else null
        // shown is the state of the check box on opening, chosen the state it is saved with. A
        // stored lower-case true is read as on, while saving writes True or False.
        bool shown, chosen;
        const char* kept;   // the stored lines after saving, where they were
        const char* added;  // lines added after the models'
    } cases[] = {
        {"", nullptr, false, false, "", "LIVE_TRANSCRIPTION=False\n"},
        {"", nullptr, false, true, "", "LIVE_TRANSCRIPTION=True\n"},
        {"LIVE_TRANSCRIPTION=true\n", nullptr, true, false, "LIVE_TRANSCRIPTION=False\n", ""},
        // A model the file names is written again, the default too; another model is written at all times.
        {"LIVE_TRANSCRIPTION=True\nLIVE_TRANSCRIPTION_MODEL=gpt-live-transcribe\n", nullptr, true, false,
         "LIVE_TRANSCRIPTION=False\nLIVE_TRANSCRIPTION_MODEL=gpt-live-transcribe\n", ""},
        {"LIVE_TRANSCRIPTION_MODEL=my-live\n", nullptr, false, true, "LIVE_TRANSCRIPTION_MODEL=my-live\n",
         "LIVE_TRANSCRIPTION=True\n"},
        {"", "other-live", false, true, "", "LIVE_TRANSCRIPTION=True\nLIVE_TRANSCRIPTION_MODEL=other-live\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + (c.chosen ? " chosen" : " not chosen"));
        SetUp();
        Corvane& main = open_window(std::string("OPENAI_API_KEY=sk-file\n") + c.stored);
        // Gives the window a live model its file does not name, so saving has to add a line for it
        // or a restart would fall back to the default.
        if (c.in_use) {
            change_models(
                main, [&](ModelChoice& m) { m.live_transcription_model = QString::fromLatin1(c.in_use); });
        }
        // Taken before the dialog opens, since neither saving nor the restart may change the live
        // model. Where no line is written for it, the restart finds the same default again.
        const QString model = main.settings().models().live_transcription_model;
        AdjustModelsDialog* dialog = main.adjust_models();
        EXPECT_EQ(dialog->live_transcription_check()->isChecked(), c.shown);
        dialog->live_transcription_check()->setChecked(c.chosen);
        ASSERT_TRUE(dialog->save_model_settings());
        EXPECT_EQ(env_file(), std::string("OPENAI_API_KEY=sk-file\n") + c.kept + models + c.added);
        EXPECT_EQ(main.settings().models().live_transcription, c.chosen);
        EXPECT_EQ(main.settings().models().live_transcription_model, model);

        // SetUp clears both live variables, so the restarted window cannot pick up values the
        // first one left in the environment.
        SetUp();
        Corvane& restarted = open_window();
        EXPECT_EQ(restarted.settings().models().live_transcription, c.chosen);
        EXPECT_EQ(restarted.settings().models().live_transcription_model, model);
        EXPECT_EQ(restarted.adjust_models()->live_transcription_check()->isChecked(), c.chosen);
        EXPECT_TRUE(boxes.empty());
    }
}

// The price stands in a label of its own, which a screen reader on the check box would not read
// out. The check box therefore carries the same text as its accessible description, and the two
// must be kept alike.
TEST_F(AdjustModelsTest, LiveTranscriptionSaysItsPriceToTheEyeAndToAScreenReader) {
    Corvane& main = open_window();
    AdjustModelsDialog* dialog = main.adjust_models();
    QCheckBox* live = dialog->live_transcription_check();
    auto* price = dialog->dialog()->findChild<QLabel*>(QStringLiteral("live_transcription_price"));
    ASSERT_NE(price, nullptr);
    const QString said = QStringLiteral("$0.017 a minute, about four times the $0.0045 of the recorded file");
    EXPECT_EQ(live->text(), QStringLiteral("Show words as I speak (live transcription)"));
    EXPECT_FALSE(live->isChecked());
    EXPECT_EQ(price->text(), said);
    // Qt keeps the interface in its own cache, so it is not deleted here.
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(live);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->text(QAccessible::Name), live->text());
    EXPECT_EQ(reader->text(QAccessible::Description), said);
}

// The rules go to their own file exactly as typed, without a line break added at the end, and are
// parsed for use: the spaces around => are dropped, and the one inside "new york" stays.
TEST_F(AdjustModelsTest, ReplacementsAreSavedBesideTheSettingsAndKeptAcrossARestart) {
    // The two escapes are the UTF-8 bytes of an accented e. A hex escape runs on as long as hex
    // digits follow, and the l after it ends it.
    const QString typed = QString::fromUtf8("teh => the\nnew york => New York\n\xC3\xA9lan => flair");
    const std::vector<Replacement> rules = {{QStringLiteral("teh"), QStringLiteral("the")},
                                            {QStringLiteral("new york"), QStringLiteral("New York")},
                                            {QString::fromUtf8("\xC3\xA9lan"), QStringLiteral("flair")}};
    Corvane& main = open_window();
    AdjustModelsDialog* dialog = main.adjust_models();
    EXPECT_EQ(dialog->replacements_edit()->toPlainText(), QString());
    dialog->replacements_edit()->setPlainText(typed);
    ASSERT_TRUE(dialog->save_model_settings());
    EXPECT_EQ(read_file(data_folders().replacements_file()), typed.toStdString());
    // The same file by its literal path, so a change of its name or folder shows up even if
    // data_folders() changes along with it.
    EXPECT_EQ(read_file(scratch.file(QStringLiteral("config/replacements.txt"))), typed.toStdString());
    EXPECT_EQ(main.settings().replacements(), rules);

    SetUp();
    Corvane& restarted = open_window();
    EXPECT_EQ(restarted.settings().replacements(), rules);
    EXPECT_EQ(restarted.adjust_models()->replacements_edit()->toPlainText(), typed);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(AdjustModelsTest, MalformedReplacementsAreReportedAndNothingIsSaved) {
    const std::string stored = "old => rule\n";
    // Written before the window opens, because the rules are read at its start.
    write_file(scratch.file(QStringLiteral("config/replacements.txt")), stored);
    Corvane& main = open_window("AI_MODEL=gpt-4o\n");
    AdjustModelsDialog* dialog = main.adjust_models();
    QPointer<QWidget> opened = dialog->dialog();
    EXPECT_EQ(dialog->replacements_edit()->toPlainText(), QString::fromStdString(stored));
    const QString typed = QStringLiteral("teh => the\nteh the\n => x\n");
    dialog->replacements_edit()->setPlainText(typed);
    dialog->ai_entry()->setText(QStringLiteral("gpt-4o-mini"));

    EXPECT_FALSE(dialog->save_model_settings());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Warning);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Invalid Replacements"));
    EXPECT_EQ(boxes[0].text,
              QStringLiteral("Each replacement is one line \"wrong => right\". Please correct these "
                             "lines and save again:\n\nLine 2: \"teh the\" has no \"=>\"\n"
                             "Line 3: \" => x\" has nothing before \"=>\""));
    EXPECT_EQ(read_file(scratch.file(QStringLiteral("config/replacements.txt"))), stored);
    EXPECT_EQ(env_file(), "AI_MODEL=gpt-4o\n");
    EXPECT_EQ(main.settings().models().ai_model, QStringLiteral("gpt-4o"));
    EXPECT_EQ(main.settings().replacements(),
              (std::vector<Replacement>{{QStringLiteral("old"), QStringLiteral("rule")}}));
    EXPECT_FALSE(wait_until([&] { return opened.isNull() || !opened->isVisible(); }, 300));
    EXPECT_EQ(dialog->replacements_edit()->toPlainText(), typed);

    // The same dialog is used again: once the text is corrected, the AI model typed before the
    // refused save is stored with it.
    dialog->replacements_edit()->setPlainText(QStringLiteral("teh => the\n"));
    ASSERT_TRUE(dialog->save_model_settings());
    EXPECT_EQ(read_file(scratch.file(QStringLiteral("config/replacements.txt"))), "teh => the\n");
    EXPECT_EQ(main.settings().models().ai_model, QStringLiteral("gpt-4o-mini"));
}

// A rules file that cannot be read must survive a save. The dialog shows the reason in a read-only
// field, the window works without rules, and the other settings can still be saved.
TEST_F(AdjustModelsTest, UnreadableReplacementsFileIsReportedAndKept) {
    const std::string path = scratch.file(QStringLiteral("config/replacements.txt"));
    const struct {
        const char* what;
        std::function<void()> make;
        const char* cause;
    } cases[] = {
        {"not UTF-8", [&] { write_file(path, "teh => the\n\xFF\xFE => x\n"); }, "it is not UTF-8 text"},
        {"a folder", [&] { std::filesystem::create_directories(path + "/inside"); }, "it is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        boxes.clear();
        // remove_all takes away a file as well as a folder with contents. The second case needs
        // this, as no folder can be made where the first case's file still stands.
        std::filesystem::remove_all(path);
        c.make();
        // A folder has no text to compare, so a marker stands for it, and the check after saving
        // then shows that the path is still a folder.
        const std::string before = std::filesystem::is_directory(path) ? "<folder>" : read_file(path);
        // The message is printed while the window starts, so the capture has to begin before
        // open_window.
        testing::internal::CaptureStdout();
        Corvane& main = open_window();
        const std::string console = testing::internal::GetCapturedStdout();
        const std::string reason = "Could not read " + data_folders().replacements_file() + ": " + c.cause;
        EXPECT_NE(console.find(reason + ". No replacements are made, and the file is kept as it is.\n"),
                  std::string::npos)
            << console;
        EXPECT_TRUE(main.settings().replacements().empty());

        AdjustModelsDialog* dialog = main.adjust_models();
        EXPECT_TRUE(dialog->replacements_edit()->isReadOnly());
        EXPECT_TRUE(dialog->replacements_edit()->placeholderText().startsWith(QString::fromStdString(reason)))
            << dialog->replacements_edit()->placeholderText().toStdString();
        dialog->ai_entry()->setText(QStringLiteral("gpt-4o-mini"));
        ASSERT_TRUE(dialog->save_model_settings());
        EXPECT_EQ(main.settings().models().ai_model, QStringLiteral("gpt-4o-mini"));
        EXPECT_EQ(std::filesystem::is_directory(path) ? "<folder>" : read_file(path), before);
        EXPECT_TRUE(boxes.empty());
    }
}

// The rules are written before the model settings, so when that write fails the settings file is
// not created and the AI model in use stays the same. The folder is put in place after the dialog
// has opened, which leaves the rules field editable.
TEST_F(AdjustModelsTest, FailedReplacementsWriteReportsAndKeepsTheDialog) {
    Corvane& main = open_window();
    AdjustModelsDialog* dialog = main.adjust_models();
    QPointer<QWidget> opened = dialog->dialog();
    // Nothing can be renamed over a folder that holds something, whoever runs the test.
    std::filesystem::create_directories(scratch.file(QStringLiteral("config/replacements.txt/inside")));
    dialog->replacements_edit()->setPlainText(QStringLiteral("teh => the"));
    dialog->ai_entry()->setText(QStringLiteral("gpt-4o-mini"));

    EXPECT_FALSE(dialog->save_model_settings());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Settings Error"));
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Failed to save the replacements: Could not write ")))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(main.settings().replacements().empty());
    EXPECT_EQ(main.settings().models().ai_model, QStringLiteral("gpt-5.4-mini"));
    EXPECT_EQ(env_file(), "");
    // The dialog must outlast the failure, since it holds the one copy of the rules just typed.
    EXPECT_FALSE(wait_until([&] { return opened.isNull() || !opened->isVisible(); }, 300));
    EXPECT_EQ(dialog->replacements_edit()->toPlainText(), QStringLiteral("teh => the"));
}

// An open dialog is not reused or brought forward: the second call makes its own, and the first
// stays visible beside it.
TEST_F(AdjustModelsTest, EachCommandOpensAnotherDialog) {
    Corvane& main = open_window();
    AdjustModelsDialog* first = main.adjust_models();
    AdjustModelsDialog* second = main.adjust_models();
    EXPECT_NE(first->dialog(), second->dialog());
    EXPECT_TRUE(first->dialog()->isVisible());
    EXPECT_TRUE(second->dialog()->isVisible());
}

}  // namespace
}  // namespace corvane::test
