// The main window, which is also the application: it owns every piece of run-time state, and its members
// are the program's commands. Member definitions are split by subsystem over corvane_*.cpp.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio.h"
#include "platform/global_keyboard.h"
#include "platform/openai_client.h"
#include "utils/prompt_store_format.h"
#include "utils/rounded_button.h"
#include "utils/worker_threads.h"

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

    // --- audio and recording -----------------------------------------------------------------------------
    std::unique_ptr<AudioSystem> audio;
    QString selected_device;
    int device_index = -1;
    std::unique_ptr<InputStream> stream;
    std::vector<std::string> frames;
    std::atomic<bool> recording{false};
    std::thread record_thread;
    std::string tmp_dir;
    std::string audio_file;
    QString current_button_mode = QStringLiteral("transcribe");

    DeviceMap get_input_devices();
    void record();
    // Writes `frames` to tmp/temp_recording.wav and sets `audio_file`; throws std::runtime_error.
    void write_recording_file();
    // Plays a cue to its end on the calling thread; failures only print a warning.
    void play_sound(const std::string& sound_file);
    // Plays a cue on a thread of its own, so it never delays the caller.
    void play_cue(const std::string& sound_file);

    void toggle_recording(const QString& mode);
    void start_recording();
    void stop_recording();
    void cancel_recording();
    void retry_last_recording();
    void set_recording_look(bool is_recording);
    // The one place a processing run of `audio_file` in `current_button_mode` is started.
    void start_processing_run();

    // --- output options, processing and last results ----------------------------------------------------
    bool auto_copy = true;
    bool auto_paste = true;
    QString last_trancription;
    QString last_edit;
    std::unique_ptr<GlobalKeyboard> keyboard;

    // One processing run of `audio_file`; runs on a processing thread.
    void transcribe_audio();
    // The edited text, or nothing after a failure (which it reports itself). Runs on a processing thread.
    std::optional<QString> process_with_gpt_model(const QString& text);
    // Both throw std::runtime_error; the run reports the failure.
    void auto_copy_text(const QString& text);
    void auto_paste_text(const QString& text);
    void copy_last_transcription();
    void copy_last_edit();

    // --- menu bar and shortcut status window ------------------------------------------------------------
    QMenuBar* menubar = nullptr;
    QMenu* help_menu = nullptr;
    void create_menu();
    // Opens the "Keyboard Shortcuts Status" window and returns it.
    QWidget* check_keyboard_shortcuts();
    // Asks the facility whether it answers; sets `label` to the matching status text and colour.
    bool test_keyboard_facility(QLabel* label);

    // --- global hotkeys ----------------------------------------------------------------------------------
    std::vector<GlobalKeyboard::Handle> hotkeys;
    void register_hotkeys();
    void check_hotkeys();
    void remove_hotkeys();

    // --- session history ---------------------------------------------------------------------------------
    std::vector<QString> history;
    int history_index = -1;
    int max_history_length = 10000;

    void add_to_history(const QString& text);
    void navigate_left();
    void navigate_right();
    void go_to_first_page();
    void update_transcription_text();
    void update_navigation_buttons();
    void save_session_history();
    // Writes the export file; throws std::runtime_error with the cause.
    void write_session_history(const QString& file_path) const;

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

    // Returns false when there is no input device (the program then ends). When the window shows first
    // (window_shows_first()), the device list is filled right after the first frame instead, and a lack of
    // devices ends the program from there.
    bool create_widgets();
    // Fills the device chooser; false, after the "No Input Devices" box and closing the window, when there
    // is no input device.
    bool fill_device_list();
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

    // --- background work -------------------------------------------------------------------------------
    // Runs `work` on the UI thread and returns at once.
    void post_to_ui(std::function<void()> work);
    // Runs `work` on the UI thread and waits for it; returns false, without waiting further, once the
    // window is going away.
    bool run_on_ui_and_wait(std::function<void()> work);

    WorkerThreads cue_threads;
    WorkerThreads processing_threads;
    // Set when the window starts going away: background work stops handing anything to it.
    std::shared_ptr<std::atomic<bool>> shutting_down = std::make_shared<std::atomic<bool>>(false);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // Reports a keyboard facility failure on standard error once, not at every watchdog tick.
    void report_keyboard_failure(const std::string& what);
    std::vector<std::string> reported_keyboard_failures_;
    bool closed_ = false;
    // The banner image, decoded on a thread of its own while the window is built; create_banner takes it.
    std::future<QImage> banner_image_;
    // The store on disk could not be read as prompts; it is copied aside before anything overwrites it.
    bool prompt_store_unreadable_ = false;
};

}  // namespace corvane
