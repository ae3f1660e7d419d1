// The main window, which is also the application: it owns every piece of run-time state, and its members
// are the program's commands. Member definitions are split by subsystem over corvane_*.cpp.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/capture.h"
#include "platform/desktop_delivery.h"
#include "platform/global_keyboard.h"
#include "platform/service/openai_client.h"
#include "platform/x11/clipboard_fetches.h"
#include "utils/model_notices.h"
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
    // The cancel flag of `client`: set when the window goes away, and by "Cancel Recording" between
    // recordings, which then gives the next runs a new flag and client.
    std::shared_ptr<std::atomic<bool>> requests_cancelled = std::make_shared<std::atomic<bool>>(false);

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
    // Cancels the recording; between recordings, the processing runs under way.
    void cancel_recording();
    void retry_last_recording();
    void set_recording_look(bool is_recording);

    // One processing run, from its start on the UI thread to its end. The run's thread and the UI thread
    // share it, so a hand-off never points into the run thread's stack.
    struct ProcessingRun {
        // Taken on the UI thread when the run starts: a recording stopped or a setting changed meanwhile
        // cannot change what this run sends.
        std::string file;
        QString mode;
        QString transcription_model;
        QString language;
        std::shared_ptr<OpenAIClient> client;
        // A take without speech is sent only when the user insists (a retry).
        bool send_without_speech = false;
        // The client's cancel flag as the run started; once set, the run hands nothing more to the window.
        std::shared_ptr<const std::atomic<bool>> cancelled;
        // The run's own step for the status line; UI thread only.
        QString status;
        QString colour;
        std::uint64_t status_order = 0;
    };
    // Runs not yet ended or cancelled, oldest first; UI thread only.
    std::vector<std::shared_ptr<ProcessingRun>> runs_under_way;
    std::uint64_t status_changes = 0;

    // The one place a processing run of `audio_file` in `current_button_mode` is started; `status` is the
    // run's first step on the status line.
    void start_processing_run(const QString& status, const QString& colour, bool send_without_speech = false);
    // Aborts every run under way: nothing more is shown or delivered. Does nothing when none is.
    void cancel_processing_runs();

    // --- output options, processing and last results ----------------------------------------------------
    bool auto_copy = true;
    bool auto_paste = true;
    QString last_trancription;
    QString last_edit;
    std::unique_ptr<GlobalKeyboard> keyboard;
    // One delivery at a time: a run's text stays on the clipboard until the application it pastes into has
    // fetched it (seen by `clipboard_fetches`, made on the first delivery), so parallel runs cannot paste
    // one text twice and the other never.
    std::mutex delivery_mutex;
    std::unique_ptr<ClipboardFetches> clipboard_fetches;
    // This session's clipboard and ways of pasting, made on the first delivery from the environment; tests
    // put others in place first.
    std::unique_ptr<DesktopClipboard> desktop_clipboard;
    PasteChain paste_chain;
    // What the status line says once every run has ended, instead of "Status: Idle": a delivery that could
    // not paste tells the user to. Cleared when the next run starts.
    QString paste_notice;

    // One processing run; runs on a processing thread.
    void transcribe_audio(const std::shared_ptr<ProcessingRun>& run);
    // The edited text, or nothing after a failure (which it reports itself) or a cancel. Runs on a
    // processing thread.
    std::optional<QString> process_with_gpt_model(const QString& text,
                                                  const std::shared_ptr<ProcessingRun>& run);
    // UI thread: a run's step changes, or the run ends; the status line follows.
    void set_run_status(ProcessingRun& run, const QString& text, const QString& colour);
    void end_run(const std::shared_ptr<ProcessingRun>& run);
    // UI thread: makes `desktop_clipboard` and `paste_chain` for this session where not yet there.
    void make_delivery();
    // Both throw std::runtime_error; the run reports the failure. auto_paste_text returns false, sending
    // nothing, when this desktop offers no way of pasting.
    void auto_copy_text(const QString& text);
    bool auto_paste_text(const QString& text);
    void copy_last_transcription();
    void copy_last_edit();

    // --- menu bar and shortcut status window ------------------------------------------------------------
    QMenuBar* menubar = nullptr;
    QMenu* help_menu = nullptr;
    void create_menu();
    // Opens the "Keyboard Shortcuts Status" window and returns it.
    QWidget* check_keyboard_shortcuts();
    // Asks the facility whether it answers and whether every chord is held; sets `status` to the matching
    // status text and colour and `chords` to what holds or blocks each chord.
    bool test_keyboard_facility(QLabel* status, QLabel* chords);

    // --- global hotkeys and commands from the command line -------------------------------------------------
    std::vector<GlobalKeyboard::Handle> hotkeys;
    // What the last registration got for each chord, in registration order.
    struct ChordState {
        QString label;  // "Win+J"
        bool held = false;
        KeyboardError::Cause cause = KeyboardError::Cause::Other;
        QString failure;  // the facility's reason when not held
    };
    std::vector<ChordState> chord_states;
    // Runs what the chord or menu entry of the same meaning runs: "toggle-edit", "toggle-transcribe",
    // "cancel", "retry", or "show" (raise and focus the window). False for any other name.
    bool run_instance_command(const QString& name);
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
    // The status line from what is under way: "Status: Recording..." while a recording runs, else the
    // latest step of the runs under way, else "Status: Idle".
    void show_status();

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

    // --- the service's model list and retirement notices (corvane_models.cpp) ---------------------------
    // Today's date, for the notices; tests set another day.
    std::function<QDate()> today = [] { return QDate::currentDate(); };
    // The list from the latest request that got one.
    std::optional<std::vector<ListedModel>> listed_models;
    // Models of the latest notices; the model line is orange while one of them is in use.
    std::vector<ModelNotice> model_notices_shown;

    // Asks the service for its model list on a thread of its own; `done` gets it on the UI thread, or
    // nothing when it cannot be had (offline, or a service without a list). Never runs `done` once the
    // window is going away.
    void fetch_model_list(std::function<void(const std::optional<std::vector<ListedModel>>&)> done);
    // Checks the models in use against the service's list, in the background: after start-up and after
    // the models change.
    void check_models_in_background();
    // Marks the model line and shows each notice due, at most once a day per model.
    void show_model_notices(const std::vector<ModelNotice>& notices);
    void mark_model_line(const std::vector<ModelNotice>& notices);

    // --- background work -------------------------------------------------------------------------------
    // Runs `work` on the UI thread and returns at once.
    void post_to_ui(std::function<void()> work);
    // Runs `work` on the UI thread and waits for it; returns false, without waiting further, once the
    // window is going away: `work` then never runs if it has not started, so it must own what it touches.
    bool run_on_ui_and_wait(std::function<void()> work);

    WorkerThreads cue_threads;
    WorkerThreads processing_threads;
    WorkerThreads model_list_threads;
    // Set when the window starts going away: background work stops handing anything to it.
    std::shared_ptr<std::atomic<bool>> shutting_down = std::make_shared<std::atomic<bool>>(false);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // Reports a keyboard facility failure on standard error once, not at every watchdog tick.
    void report_keyboard_failure(const std::string& what);
    std::vector<std::string> reported_keyboard_failures_;
    bool closed_ = false;
    // The banner image, decoded when create_banner takes it.
    std::future<QImage> banner_image_;
    // The store on disk could not be read as prompts; it is copied aside before anything overwrites it.
    bool prompt_store_unreadable_ = false;
};

}  // namespace corvane
