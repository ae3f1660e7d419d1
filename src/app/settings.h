// The settings and prompts as values, and their store: the settings file (config/.env), the prompt store
// and the replacements file. Nothing here shows a box: a write that fails throws std::runtime_error with
// its cause, and the caller tells the user in its own words. A change is kept for the session before the
// write is tried, so a failed write never takes back what the user chose.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/app_prompts.h"
#include "core/model_notices.h"
#include "core/prompt_store_format.h"
#include "core/replacements.h"
#include "core/terminal_paste.h"
#include "core/upload_format.h"

namespace corvane {

// What the settings file chooses about the models; the models window edits them together.
struct ModelChoice {
    QString transcription_model;
    QString ai_model;
    QString whisper_language;
    // Comma-separated words and names, sent with every transcription request (TRANSCRIPTION_VOCABULARY).
    QString transcription_vocabulary;
    // Takes are transcribed over a live session as they are recorded, their words shown while the user
    // speaks (LIVE_TRANSCRIPTION, LIVE_TRANSCRIPTION_MODEL).
    bool live_transcription = false;
    QString live_transcription_model = QStringLiteral("gpt-live-transcribe");
};

// The on/off settings, each a line of its own in the settings file.
enum class Switch { hold_to_talk, restore_clipboard, show_indicator, close_to_tray };

// The entries of a class=value setting that cannot be used, each as a line saying why.
struct RejectedEntries {
    const char* key;  // TERMINAL_CLASSES or APP_PROMPTS
    std::vector<std::string> lines;
};

class Settings : public QObject {
    Q_OBJECT
  public:
    explicit Settings(bool is_mac = false);

    // --- the settings file -------------------------------------------------------------------------------
    // Reads the settings file into the environment and the values from there. Returns, by setting, the
    // TERMINAL_CLASSES and APP_PROMPTS entries that cannot be used (the others are); a setting without
    // such entries is not named.
    std::vector<RejectedEntries> load_env_file();
    // The key from the environment (the settings file or the shell), trimmed; empty when there is none.
    static QString key_from_environment();
    const QString& api_key() const { return api_key_; }
    // Used from now on; save_api_key keeps it.
    void set_api_key(const QString& key);
    void save_api_key(const QString& key) const;
    bool hide_banner_on_load() const { return hide_banner_on_load_; }

    const ModelChoice& models() const { return models_; }
    const QString& model(ModelKind kind) const;
    // Used from now on, in memory only.
    void set_models(const ModelChoice& models);
    // Writes the models window's settings with a parsed rewrite. The vocabulary is written when set,
    // or when the file holds one, so that clearing it is kept.
    void save_models(const ModelChoice& models) const;
    // Uses `model` for `kind` from now on and rewrites that one line.
    void switch_model(ModelKind kind, const QString& model);
    // TRANSCRIPTION_MODEL or AI_MODEL.
    static const char* model_key(ModelKind kind);

    bool is_on(Switch which) const;
    // Kept for the session, then written.
    void set_switch(Switch which, bool on);
    // HOLD_TO_TALK, RESTORE_CLIPBOARD, SHOW_INDICATOR or CLOSE_TO_TRAY.
    static const char* switch_key(Switch which);
    // Terminals and the chord each pastes with (defaults and TERMINAL_CLASSES).
    const TerminalChords& terminal_chords() const { return terminal_chords_; }
    void set_terminal_chords(TerminalChords chords) { terminal_chords_ = std::move(chords); }

    // Which prompt copy-edits the text for which application (APP_PROMPTS).
    const AppPrompts& app_prompts() const { return app_prompts_; }
    // Kept for the session, then written as one APP_PROMPTS line (emptied when no rule is left and the file
    // named any).
    void save_app_prompts(const AppPrompts& rules);

    // How takes are uploaded (UPLOAD_FORMAT): ogg unless the file names flac or wav.
    UploadFormat upload_format() const { return upload_format_; }
    // Whether the copy-edit is told the name of the application its text goes to (SEND_APP_CONTEXT).
    bool send_app_context() const { return send_app_context_; }
    // Whether a dictation whose copy-edit failed delivers its raw transcript instead of nothing
    // (DELIVER_RAW_ON_EDIT_FAILURE; off by default: the user may not want unedited text typed).
    bool deliver_raw_on_edit_failure() const { return deliver_raw_on_edit_failure_; }
    // How many days dictations stay in the history (HISTORY_DAYS; 0: none is written to disk), and of how
    // many of the newest takes the audio is kept (HISTORY_TAKES).
    static constexpr int kDefaultHistoryDays = 30;
    static constexpr int kDefaultHistoryTakes = 20;
    int history_days() const { return history_days_; }
    int history_takes() const { return history_takes_; }

    // The device chooser's choice (INPUT_DEVICE); empty before the list is filled.
    const QString& input_device() const { return input_device_; }
    void set_input_device(const QString& name) { input_device_ = name; }
    void save_input_device(const QString& name) const;

    // --- prompts -----------------------------------------------------------------------------------------
    // The prompt voice commands are carried out under; it is not for copy-editing.
    static constexpr const char* kCommandPromptName = "Voice Command";

    // Reads the built-in prompts and the store; the selection goes back to "Default".
    void load_prompts();
    // The store's prompts; "Default" is the built-in one unless the store holds its own under that name.
    const PromptMap& prompts() const { return prompts_; }
    const QString& default_system_prompt() const { return default_system_prompt_; }
    const QString& current_prompt_name() const { return current_prompt_name_; }
    // The prompt used for copy-editing.
    QString get_system_prompt() const;
    // The text of the prompt `name`: "Default" as get_system_prompt has it, a prompt of the store, or
    // "Voice Command"; nothing for any other name (and for "Transcript only", which is no prompt).
    std::optional<QString> prompt_text(const QString& name) const;
    // The store's "Voice Command" once the user saved one, else the shipped assets/CommandPrompt.md.
    QString command_prompt() const;
    // The prompt the APP_PROMPTS rule for the first of `names` (the focused window's classes) chooses:
    // "Transcript only" or a prompt that copy-edits; nothing where no rule does.
    std::optional<QString> app_prompt_for(const std::vector<std::string>& names) const;
    // The APP_PROMPTS rules naming a prompt that does not exist or that does not copy-edit (the voice
    // commands'), as "class (prompt name)"; they are kept in the file, but nothing uses them.
    QStringList unusable_app_prompts() const;
    // Adds or changes a prompt, or takes one away, and writes the store. A store that could not be read at
    // start is copied aside before it is first replaced.
    void put_prompt(const QString& name, const QString& text);
    void erase_prompt(const QString& name);
    void select_prompt(const QString& name);
    void save_prompt_to_env(const QString& prompt_name) const;
    // The prompt SELECTED_PROMPT names, selected; false when the store has no such prompt.
    bool apply_selected_prompt();

    // --- transcript replacements -------------------------------------------------------------------------
    // Reads the replacements file; its lines that are not rules are named on the console and left out.
    void load_replacements();
    const QString& replacements_text() const { return replacements_text_; }
    const std::vector<Replacement>& replacements() const { return replacements_; }
    // Why the file could not be read at start, else empty. Such a file is kept as it is: nothing is
    // applied from it and nothing writes over it.
    const QString& replacements_unreadable() const { return replacements_unreadable_; }
    // Writes `text` as the replacements file and takes its rules; the caller has checked the lines.
    void save_replacements(const QString& text);

  signals:
    // The models, the language or the selected prompt changed: the model line follows.
    void choice_changed();

  private:
    void write_prompts();

    bool is_mac_ = false;
    QString api_key_;
    bool hide_banner_on_load_ = false;
    ModelChoice models_;
    // By Switch: hold to talk, restore clipboard, show indicator, close to tray.
    std::array<bool, 4> switches_{false, false, true, false};
    TerminalChords terminal_chords_ = default_terminal_chords();
    AppPrompts app_prompts_;
    QString input_device_;
    UploadFormat upload_format_ = UploadFormat::ogg;
    bool send_app_context_ = false;
    bool deliver_raw_on_edit_failure_ = false;
    int history_days_ = kDefaultHistoryDays;
    int history_takes_ = kDefaultHistoryTakes;
    PromptMap prompts_;
    QString default_system_prompt_;
    QString shipped_command_prompt_;
    QString current_prompt_name_ = QStringLiteral("Default");
    // The store on disk could not be read as prompts; it is copied aside before anything overwrites it.
    bool prompt_store_unreadable_ = false;
    QString replacements_text_;
    std::vector<Replacement> replacements_;
    QString replacements_unreadable_;
};

}  // namespace corvane
