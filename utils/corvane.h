// The main window, which is also the application: it owns every piece of run-time state, and its members
// are the program's commands. Member definitions are split by subsystem over corvane_*.cpp.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio.h"
#include "platform/openai_client.h"
#include "utils/prompt_store_format.h"
#include "utils/rounded_button.h"

class QAction;
class QGridLayout;

namespace corvane {

class AdjustModelsDialog;
class LinkLabel;
class ManagePromptsDialog;

enum class BoxKind { Error, Warning, Information, Question };

class Corvane : public QMainWindow {
    Q_OBJECT
  public:
    Corvane();
    ~Corvane() override;

    // Start-up ran to its end; false when it stopped for a missing key or input device (the window is then
    // closed and the program ends).
    bool startup_complete = false;

    // --- application shell -----------------------------------------------------------------------------
    bool is_mac = false;
    QString version;
    std::string resource_path(const std::string& relative_path) const;
    void on_closing();

    // The single funnel for modal message boxes; returns true for "Yes" (questions) or when accepted.
    // `over` is the window the box belongs to (the main window by default).
    bool message_box(BoxKind kind, const QString& title, const QString& text, QWidget* over = nullptr);
    // Lets tests answer boxes without a modal loop; when set, it is called instead of showing the box.
    std::function<bool(BoxKind, const QString&, const QString&)> message_box_hook;

    // --- settings file and API key -----------------------------------------------------------------------
    bool hide_banner_on_load = false;
    QString transcription_model;
    QString ai_model;
    QString whisper_language;
    QString api_key;
    std::shared_ptr<OpenAIClient> client;

    void load_env_file();
    void save_api_key(const QString& key);
    void save_prompt_to_env(const QString& prompt_name);
    // The parsed rewrite used by the models dialog; reports a failure in a box and returns false.
    bool save_model_settings_to_env(const QString& transcription, const QString& ai, const QString& language);
    QString get_api_key();
    std::optional<QString> openai_key_dialog();
    void change_api_key();
    // Makes `client` anew from `api_key`, so a changed key is used by the next request.
    void make_client();

    // --- prompt store ------------------------------------------------------------------------------------
    PromptMap prompts;
    QString default_system_prompt;
    QString current_prompt_name = QStringLiteral("Default");

    PromptMap load_prompts();
    // Writes the store; reports a failure in the "Error" box and returns false.
    bool save_prompts(const PromptMap& prompts_to_save);
    void set_default_prompt();
    // Restores the selection stored under SELECTED_PROMPT.
    void apply_selected_prompt();
    QString get_system_prompt() const;

    // --- audio -------------------------------------------------------------------------------------------
    std::unique_ptr<AudioSystem> audio;
    QString selected_device;
    DeviceMap get_input_devices();

    // --- output options and last results ----------------------------------------------------------------
    bool auto_copy = true;
    bool auto_paste = true;
    QString last_trancription;
    QString last_edit;

    // --- main window layout ------------------------------------------------------------------------------
    QWidget* transcription_frame = nullptr;
    QComboBox* device_combo = nullptr;
    QPushButton* button_first_page = nullptr;
    QPushButton* button_arrow_left = nullptr;
    QPushButton* button_arrow_right = nullptr;
    QPixmap icon_first_page;
    QPixmap icon_arrow_left;
    QPixmap icon_arrow_right;
    QPlainTextEdit* transcription_text = nullptr;
    QLabel* model_label = nullptr;
    QLabel* status_label = nullptr;
    QCheckBox* copy_checkbox = nullptr;
    QCheckBox* paste_checkbox = nullptr;
    RoundedButton* record_button_transcribe = nullptr;
    RoundedButton* record_button_edit = nullptr;
    QString shortcut_text;
    QString ctrl_shortcut_text;

    // Returns false when there is no input device (the program then ends).
    bool create_widgets();
    void update_model_label();
    void set_status(const QString& text, const QString& colour);

    // --- banner, information windows and settings dialogs (corvane_banner.cpp, corvane_info.cpp,
    //     corvane_dialogs.cpp) -----------------------------------------------------------------------------
    bool banner_visible = true;
    QPixmap banner_photo;
    LinkLabel* banner_label = nullptr;
    LinkLabel* hide_banner_link = nullptr;
    LinkLabel* powered_by_label = nullptr;
    // The Help menu's "Hide Banner" / "Show Banner" entry; exists from construction, runs toggle_banner.
    QAction* make_hide_banner_action();
    QAction* hide_banner_action = make_hide_banner_action();

    // Rows `row` (banner image) and `row` + 1 (the "Hide Banner" link or the "Powered by" line) of `grid`.
    void create_banner(QGridLayout* grid, int row);
    void toggle_banner();
    // Each call opens a new window and returns it.
    QWidget* show_terms_of_use();
    QWidget* show_version();
    AdjustModelsDialog* adjust_models();
    ManagePromptsDialog* manage_prompts();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    bool closed_ = false;
    // The store on disk could not be read as prompts; it is copied aside before anything overwrites it.
    bool prompt_store_unreadable_ = false;
};

}  // namespace corvane
