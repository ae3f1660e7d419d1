// The "Adjust AI Models" window: transcription language, the two model names, live transcription and the
// vocabulary, saved to the settings file, and the transcript replacements, saved to their own file.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QGroupBox>
#include <QLineEdit>
#include <QObject>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/model_checks.h"
#include "app/settings.h"
#include "core/languages.h"

namespace corvane {

class MessageBoxes;

// Lives as a child of its window, so it goes when the window is closed (or with the main window).
class AdjustModelsDialog : public QObject {
    Q_OBJECT
  public:
    // Boxes belong to `over`, the window the dialog is centred over and closes with.
    AdjustModelsDialog(QWidget* over, Settings& settings, MessageBoxes& boxes, ModelChecks& checks);

    void center_dialog();
    void create_dialog();
    // The dialog's three frames, top to bottom.
    QGroupBox* create_language_frame();
    QGroupBox* create_model_frame();
    QGroupBox* create_words_frame();
    // Returns false when a replacement line is not a rule or a file could not be written; the window then
    // stays open with what was typed.
    bool save_model_settings();
    // Offers the service's transcription models as completions of the first entry and its chat models of
    // the second; a model with a shutdown date shows it beside its name.
    void offer_models(const std::vector<ListedModel>& models);
    // Says, once saved, which vocabulary entries the transcription model gets in its prompt only.
    void note_left_out_keywords();

    // What the window shows, for the tests.
    QWidget* dialog() const { return dialog_; }
    QComboBox* language_combo() const { return language_combo_; }
    QLineEdit* more_languages_entry() const { return more_languages_entry_; }
    QLineEdit* transcription_entry() const { return transcription_entry_; }
    QCheckBox* live_transcription_check() const { return live_transcription_check_; }
    QLineEdit* ai_entry() const { return ai_entry_; }
    QLineEdit* vocabulary_entry() const { return vocabulary_entry_; }
    QPlainTextEdit* replacements_edit() const { return replacements_edit_; }
    QCompleter* transcription_completer() const { return transcription_completer_; }
    QCompleter* ai_completer() const { return ai_completer_; }

  private:
    // Runs a write of the settings; a failure is reported in the "Settings Error" box with `failure`
    // ("…: %1" takes the cause) and gives false.
    bool written(const QString& failure, const std::function<void()>& write);

    Settings& settings_;
    MessageBoxes& boxes_;
    ModelChecks& checks_;
    QWidget* over_;
    QWidget* dialog_;
    const std::array<Language, 58>& languages_ = kLanguages;
    QString language_var_;  // the chooser's current entry
    QComboBox* language_combo_ = nullptr;
    // The languages spoken besides the chooser's, by name or code; with any, the setting lists them all.
    QLineEdit* more_languages_entry_ = nullptr;
    QLineEdit* transcription_entry_ = nullptr;
    QCheckBox* live_transcription_check_ = nullptr;
    QLineEdit* ai_entry_ = nullptr;
    QLineEdit* vocabulary_entry_ = nullptr;
    // Read-only when the replacements file could not be read at start, so that saving never replaces it.
    QPlainTextEdit* replacements_edit_ = nullptr;
    QCompleter* transcription_completer_ = nullptr;
    QCompleter* ai_completer_ = nullptr;
};

}  // namespace corvane
