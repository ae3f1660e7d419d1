// The main window. It makes the app objects behind it (settings, recorder, dictation, delivery, triggers,
// model checks), shows what they report through their signals, and turns the user's clicks into their
// commands. Member definitions are split by subsystem over corvane_*.cpp.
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

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/boxes.h"
#include "app/corvane_app.h"
#include "app/delivery.h"
#include "app/dictation.h"
#include "app/model_checks.h"
#include "app/recorder.h"
#include "app/settings.h"
#include "app/triggers.h"
#include "app/ui_thread.h"
#include "core/model_notices.h"
#include "gui/message_boxes.h"
#include "gui/recording_indicator.h"
#include "gui/status_icons.h"
#include "gui/widgets/elided_label.h"
#include "gui/widgets/rounded_button.h"
#include "platform/desktop_notification.h"

class QAction;
class QGridLayout;

namespace corvane {

class AdjustModelsDialog;
class ClipboardSnapshot;
class LinkLabel;
class ManagePromptsDialog;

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
    std::string resource_path(const std::string& relative_path) const;
    void on_closing();
    // File > "Quit" and the tray's "Quit": while a recording runs or texts are processed, asks first (the
    // take is kept either way). False when the user keeps Corvane running.
    bool quit();
    // Ends Corvane as closing the window does, also where closing only hides it (CLOSE_TO_TRAY), without
    // asking: after the question, and for a termination signal.
    void quit_without_asking();
    // Start-up's steps: the data folders checked (a box says what is wrong), the session's own state set,
    // the global chords taken (after the first frame when the window shows first).
    bool data_folders_usable();
    // The banner's image decoded when first shown, the window icons read after the first frame.
    void defer_images();
    void reset_session_state();
    void start_global_keyboard();

    // The single funnel for modal message boxes; returns true for "Yes" (questions), for the `choice`'s
    // accepting answer, or when accepted. `over` is the window the box belongs to (the main window by
    // default).
    bool message_box(BoxKind kind, const QString& title, const QString& text, QWidget* over = nullptr,
                     const BoxChoice* choice = nullptr);
    MessageBoxes& message_boxes() { return *boxes_; }

    // --- settings file, prompts, replacements and API key ----------------------------------------------
    Settings& settings() { return app_->settings(); }

    // Reads the settings file; the TERMINAL_CLASSES and APP_PROMPTS entries that cannot be used are named in
    // a box.
    void load_env_file();
    // Keeps an on/off setting; a failed write is reported, and the change holds for this session.
    void set_switch(Switch which, bool on);
    // The key from the environment, else the one the user enters (and is kept); empty when none is given.
    QString get_api_key();
    std::optional<QString> openai_key_dialog();
    void change_api_key();
    // Names, in a box, a SELECTED_PROMPT the store does not hold, and in another the applications whose
    // APP_PROMPTS prompt no longer exists.
    void apply_selected_prompt();

    // --- audio and recording -----------------------------------------------------------------------------
    Recorder& recorder() { return app_->recorder(); }
    Dictation& dictation() { return app_->dictation(); }

    // Keeps the chooser's choice under INPUT_DEVICE; a failed write is reported in a box.
    void save_input_device(const QString& name);

    void set_recording_look(bool is_recording);
    // The record buttons' chords: "Win+J" and "Win+Ctrl+J" ("Cmd" on macOS).
    QString shortcut_text() const;
    QString ctrl_shortcut_text() const;

    // --- processing and last results ---------------------------------------------------------------------
    Delivery& delivery() { return app_->delivery(); }
    // The history that lasts across starts; history() is the list the arrows page through.
    History& kept_history() { return app_->history(); }
    // The words heard so far of the take being recorded, in the text area, marked as not final.
    void show_live_words(const QString& words);
    // Ends the not-final look; with `put_back`, the text area gets back what it held before the words.
    void end_live_words(bool put_back);
    bool live_words_shown() const { return text_before_live_words_.has_value(); }
    void copy_last_transcription();
    void copy_last_edit();

    // --- menu bar and shortcut status window ------------------------------------------------------------
    void create_menu();
    // Settings > "Start at Login": writes or removes the autostart entry; a failure is reported, and the
    // entry's check mark follows what is on disk.
    void set_start_at_login(bool on);
    // Opens the "Keyboard Shortcuts Status" window and returns it.
    QWidget* check_keyboard_shortcuts();
    // Opens the "History" window and returns it; null, saying why, when no history is kept.
    QWidget* show_history();

    // --- triggers: chords, portal shortcuts, commands from the command line and the tray ------------------
    Triggers& triggers() { return app_->triggers(); }

    // --- session history ---------------------------------------------------------------------------------
    void add_to_history(const QString& text);
    // Opens the history that lasts: its texts go before this session's, and takes it holds undelivered are
    // named on the status line and in the tray.
    void open_history();
    void navigate_left();
    void navigate_right();
    void go_to_first_page();
    void update_transcription_text();
    void update_navigation_buttons();
    void save_session_history();
    // Writes the export file; throws std::runtime_error with the cause.
    void write_session_history(const QString& file_path) const;

    // --- main window layout ------------------------------------------------------------------------------
    // Returns false when there is no input device (the program then ends). When the window shows first
    // (window_shows_first()), the device list is filled right after the first frame instead, and a lack of
    // devices ends the program from there.
    bool create_widgets();
    // The "Transcription:" row with the three history buttons (the label takes the spare width).
    QWidget* create_history_header();
    // Rows 4 to 9 of `grid`: the status and model lines, the two check boxes and the record buttons.
    void create_status_and_controls(QGridLayout* grid);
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
    QAction* make_hide_banner_action();

    // Rows `row` (banner image) and `row` + 1 (the "Hide Banner" link or the "Powered by" line) of `grid`.
    void create_banner(QGridLayout* grid, int row);
    void toggle_banner();
    // Each call opens a new window and returns it.
    QWidget* show_terms_of_use();
    QWidget* show_version();
    AdjustModelsDialog* adjust_models();
    ManagePromptsDialog* manage_prompts();

    // --- the service's model list and retirement notices (corvane_models.cpp) ---------------------------
    ModelChecks& model_checks() { return app_->model_checks(); }
    // Marks the model line and shows each notice due, at most once a day per model.
    void show_model_notices(const std::vector<ModelNotice>& notices);
    void mark_model_line(const std::vector<ModelNotice>& notices);
    // The notices shown last that are about a model still in use.
    std::vector<ModelNotice> notices_still_in_use() const;
    // Uses `replacement` for `kind` from now on: the one setting rewritten in the settings file (a failed
    // write is reported, and the switch holds for the session), the model line renewed.
    void switch_model(ModelKind kind, const QString& replacement);
    // A processing run's failure box. When the service did not know the run's `model`, which is still the
    // setting of its `kind`, and another can be offered, the box offers the switch in place of `step`.
    // While another application has the keyboard, the box leaves it there: the tray, the indicator and a
    // desktop notification (offering "Retry", and "Copy Transcript" when `transcript_kept`) tell of it.
    void show_run_failure(const QString& title, const QString& text, const QString& step,
                          const QString& model, ModelKind kind, bool model_missing, bool transcript_kept);
    // The failure's desktop notification, with its buttons where the service shows them.
    void notify_run_failure(const QString& title, const QString& text, bool transcript_kept);

    // --- recording indicator and tray icon
    // ------------------------------------------------------------------ The Settings menu's "Show Recording
    // Indicator" turns SHOW_INDICATOR over.
    void toggle_indicator();
    // The tray icon where the desktop has a tray, and then the setting only a tray gives sense to:
    // Settings > "Close to Tray".
    void make_tray_icon();

    // --- what the window shows, for the status window and the tests -----------------------------------
    LinkLabel* banner_label() const { return banner_label_; }
    const QPixmap& banner_photo() const { return banner_photo_; }
    bool banner_visible() const { return banner_visible_; }
    QPushButton* button_arrow_left() const { return button_arrow_left_; }
    QPushButton* button_arrow_right() const { return button_arrow_right_; }
    QPushButton* button_first_page() const { return button_first_page_; }
    QCheckBox* copy_checkbox() const { return copy_checkbox_; }
    QComboBox* device_combo() const { return device_combo_; }
    QMenu* help_menu() const { return help_menu_; }
    QAction* hide_banner_action() const { return hide_banner_action_; }
    LinkLabel* hide_banner_link() const { return hide_banner_link_; }
    const std::vector<QString>& history() const { return history_; }
    int history_index() const { return history_index_; }
    RecordingIndicator* indicator() const { return status_icons_->indicator(); }
    // The session history keeps this many texts; the oldest goes first.
    static int max_history_length() { return 10000; }
    QMenuBar* menubar() const { return menubar_; }
    ElidedLabel* model_label() const { return model_label_; }
    QCheckBox* paste_checkbox() const { return paste_checkbox_; }
    LinkLabel* powered_by_label() const { return powered_by_label_; }
    RoundedButton* record_button_edit() const { return record_button_edit_; }
    RoundedButton* record_button_transcribe() const { return record_button_transcribe_; }
    QAction* show_indicator_action() const { return show_indicator_action_; }
    QAction* quit_action() const { return quit_action_; }
    QAction* start_at_login_action() const { return start_at_login_action_; }
    // Null where the desktop has no tray.
    QAction* close_to_tray_action() const { return close_to_tray_action_; }
    QAction* retry_action() const { return retry_action_; }
    ElidedLabel* status_label() const { return status_label_; }
    QPlainTextEdit* transcription_text() const { return transcription_text_; }
    QSystemTrayIcon* tray_icon() const { return status_icons_->tray_icon(); }
    QMenu* tray_menu() const { return status_icons_->tray_menu(); }
    QString version() const { return QStringLiteral(CORVANE_VERSION); }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // The app objects behind the window, and what the window shows of them.
    void make_app_objects();
    void connect_dictation();
    // Closing the window hides it where CLOSE_TO_TRAY is on and a tray icon shows.
    bool closes_to_tray() const;
    // Says, once for good, that Corvane keeps running in the tray.
    void note_closed_to_tray();

    MessageBoxes* boxes_ = nullptr;
    std::unique_ptr<CorvaneApp> app_;
    StatusIcons* status_icons_ = nullptr;
    ActionNotification* failure_notice_ = nullptr;
    bool closed_ = false;
    // Quit was chosen: the close that follows ends Corvane whatever CLOSE_TO_TRAY says.
    bool quitting_ = false;
    // The banner image, decoded when create_banner takes it.
    std::future<QImage> banner_image_;
    LinkLabel* banner_label_ = nullptr;
    QPixmap banner_photo_;
    bool banner_visible_ = true;
    QPushButton* button_arrow_left_ = nullptr;
    QPushButton* button_arrow_right_ = nullptr;
    QPushButton* button_first_page_ = nullptr;
    QCheckBox* copy_checkbox_ = nullptr;
    QComboBox* device_combo_ = nullptr;
    QMenu* help_menu_ = nullptr;
    // The Help menu's "Hide Banner" / "Show Banner" entry; exists from construction, runs toggle_banner.
    QAction* hide_banner_action_ = make_hide_banner_action();
    LinkLabel* hide_banner_link_ = nullptr;
    std::vector<QString> history_;
    int history_index_ = -1;
    QMenuBar* menubar_ = nullptr;
    ElidedLabel* model_label_ = nullptr;
    // Models of the latest notices; the model line is orange while one of them is in use.
    std::vector<ModelNotice> model_notices_shown_;
    QCheckBox* paste_checkbox_ = nullptr;
    LinkLabel* powered_by_label_ = nullptr;
    RoundedButton* record_button_edit_ = nullptr;
    RoundedButton* record_button_transcribe_ = nullptr;
    // The Play menu's "Retry Last Recording", off while recording.
    QAction* retry_action_ = nullptr;
    // The Settings menu's "Show Recording Indicator".
    QAction* show_indicator_action_ = nullptr;
    QMenu* settings_menu_ = nullptr;
    QAction* quit_action_ = nullptr;
    QAction* start_at_login_action_ = nullptr;
    QAction* close_to_tray_action_ = nullptr;
    ElidedLabel* status_label_ = nullptr;
    QPlainTextEdit* transcription_text_ = nullptr;
    // While live words are shown: what the text area held before them, and its description then.
    std::optional<QString> text_before_live_words_;
    QString final_text_description_;
};

}  // namespace corvane
