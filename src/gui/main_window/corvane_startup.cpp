// Start-up, the close sequence, resources and the message-box funnel.
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QSystemTrayIcon>

#include <filesystem>

#include "app/data_folders.h"
#include "app/resources.h"
#include "base/console.h"
#include "base/placement.h"
#include "core/env_file.h"
#include "gui/application_style.h"
#include "gui/main_window/corvane.h"
#include "gui/widgets/child_window.h"
#include "gui/widgets/first_frame.h"
#include "gui/widgets/link_label.h"

namespace corvane {

Corvane::Corvane() : QMainWindow(nullptr) {
    is_mac = running_on_mac();
    make_app_objects();
    setWindowTitle(tr("Corvane by %1 (Speech to Copy Edited Text)").arg(QLatin1String(kMakerAddress)));
    // A folder that cannot take the settings or the recording must be known before anything is asked or
    // recorded, not when the first dictation is saved.
    if (!data_folders_usable()) {
        close();
        return;
    }
    defer_images();

    // Centred in what the screen's panels leave, not on the whole screen: a top panel would cover the title
    // bar. It is placed again once the banner has been decided on.
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    const Point at = centred_on_screen(work.width(), work.height(), 600, 700);
    setFixedSize(600, 700);
    move(work.x() + at.x, work.y() + at.y);

    load_env_file();
    app_->settings().load_replacements();

    app_->settings().set_api_key(get_api_key());
    if (app_->settings().api_key().isEmpty()) {
        std::error_code ec;
        // Named as the user finds it: the installed program keeps it in the XDG settings folder.
        const std::string env_file =
            env_file_as_named(data_folders(), std::filesystem::current_path(ec).string());
        message_box(BoxKind::Error, tr("API Key Missing"),
                    tr("Please set your OpenAI API Key in %1 or input it now.")
                        .arg(QString::fromLocal8Bit(env_file.data(), static_cast<int>(env_file.size()))));
        close();
        return;
    }
    app_->dictation().make_client();

    // Opening PortAudio takes tens of milliseconds on a thread of its own, and it loads every ALSA plugin:
    // begun while the window is built, it held the dynamic loader and one of the cores the toolkit needed
    // for its own start. The window that shows first begins it right after its first frame.
    if (!window_shows_first()) app_->recorder().open_audio_system();

    reset_session_state();
    start_global_keyboard();

    create_menu();

    if (!create_widgets()) return;
    // On a screen too low for the window with its banner (1080 pixels at 150 % leave 720) the window starts
    // without it, as HIDE_BANNER has it start; the setting itself is left alone.
    // The title bar is reckoned as the window manager draws it, which the style's metric falls short of.
    QScreen* screen = QGuiApplication::primaryScreen();
    const bool whole_window_fits =
        fits_in_height(screen->availableGeometry().height(), height(), title_bar_allowance(this));
    if (app_->settings().hide_banner_on_load() || !whole_window_fits) toggle_banner();
    keep_in_work_area(this, screen, pos(), width(), height());
    // The tray is asked for over the display connection; with the window shown first, that waits for its
    // first frame.
    if (window_shows_first()) {
        after_first_frame(this, [this] { make_tray_icon(); });
    } else {
        make_tray_icon();
    }

    app_->settings().load_prompts();
    apply_selected_prompt();
    update_model_label();
    startup_complete = true;
    // The check's request resolves and connects on its own thread; it too waits for the first frame, and so
    // does the history, whose texts the first frame does not show.
    if (window_shows_first()) {
        after_first_frame(this, [this] { app_->model_checks().check_models_in_background(); });
        after_first_frame(this, [this] { open_history(); });
    } else {
        app_->model_checks().check_models_in_background();
        open_history();
    }
}

void Corvane::make_app_objects() {
    boxes_ = new MessageBoxes(this);
    app_ = std::make_unique<CorvaneApp>(this, *boxes_, is_mac);
    connect(&app_->triggers(), &Triggers::show_requested, this, [this] {
        if (isMinimized()) showNormal();
        show();
        raise();
        activateWindow();
    });
    status_icons_ = new StatusIcons(
        this, app_->settings(), app_->recorder(), app_->dictation(), app_->triggers(), app_->ui(), is_mac,
        {[this] { return status_label_ ? status_label_->text() : QString(); },
         [this] { return record_button_edit_ ? record_button_edit_->text() : QString(); },
         [this] { return record_button_transcribe_ ? record_button_transcribe_->text() : QString(); }});
    connect(status_icons_, &StatusIcons::quit_requested, this, [this] { quit(); });
    connect(status_icons_, &StatusIcons::history_requested, this, [this] { show_history(); });
    connect(boxes_, &MessageBoxes::failure_shown, status_icons_, &StatusIcons::failure_shown);
    failure_notice_ = new ActionNotification(this);
    // The buttons of a failure's notification do what the menu entries of the same names do.
    connect(failure_notice_, &ActionNotification::action_invoked, this, [this](const QString& key) {
        if (key == QLatin1String("retry")) {
            app_->dictation().retry_last_recording();
        } else if (key == QLatin1String("copy-transcript")) {
            copy_last_transcription();
        }
    });
    connect(&app_->model_checks(), &ModelChecks::notices_due, this, &Corvane::show_model_notices);
    // Earlier notices still hold for the models in use.
    connect(&app_->model_checks(), &ModelChecks::list_unavailable, this,
            [this] { mark_model_line(notices_still_in_use()); });
    connect(&app_->settings(), &Settings::choice_changed, this, [this] {
        if (model_label_) update_model_label();
    });
    connect_dictation();
}

Corvane::~Corvane() {
    // Nothing in the background may hand anything to a window that is going away.
    app_->shut_down();
}

std::string Corvane::resource_path(const std::string& relative_path) const {
    return corvane::resource_path(relative_path, is_mac);
}

void Corvane::closeEvent(QCloseEvent* event) {
    if (startup_complete && !closed_ && !quitting_ && closes_to_tray()) {
        event->ignore();
        note_closed_to_tray();
        hide();
        return;
    }
    if (startup_complete && !closed_) on_closing();
    closed_ = true;
    event->accept();
}

bool Corvane::closes_to_tray() const {
    // Without an icon to bring it back, a hidden window would leave Corvane running out of reach.
    return app_->settings().is_on(Switch::close_to_tray) && tray_icon() && tray_icon()->isVisible() &&
           QSystemTrayIcon::isSystemTrayAvailable();
}

void Corvane::note_closed_to_tray() {
    const std::string shown = data_folders().tray_note_file();
    std::error_code ec;
    if (std::filesystem::exists(shown, ec)) return;
    try {
        write_file_atomically(shown, std::string());
    } catch (const std::exception& e) {
        // Said again at the next close, which is better than never.
        console_line(e.what());
    }
    message_box(BoxKind::Information, tr("Corvane Keeps Running"),
                tr("Closing the window hides Corvane in the tray, where it keeps taking its chords. The "
                   "tray icon's menu shows the window again (\"Show Corvane\") or ends Corvane "
                   "(\"Quit\").\nSettings > \"Close to Tray\" makes closing the window end Corvane again."));
}

bool Corvane::quit() {
    if (app_->recorder().is_recording()) {
        if (!message_box(BoxKind::Question, tr("Quit Corvane?"),
                         tr("A recording is under way. Quit Corvane anyway?\nThe recording is kept either "
                            "way: Play > \"Retry Last Recording\" sends it after the next start.")))
            return false;
    } else if (app_->dictation().runs_under_way()) {
        if (!message_box(BoxKind::Question, tr("Quit Corvane?"),
                         tr("Texts are still being processed. Quit Corvane anyway?\nWhat has not been "
                            "delivered is kept: Play > \"Retry Last Recording\" sends it after the next "
                            "start.")))
            return false;
    }
    quit_without_asking();
    return true;
}

void Corvane::quit_without_asking() {
    quitting_ = true;
    close();
    // A window hidden in the tray closes without being the last one shown, which would end the loop.
    QCoreApplication::quit();
}

void Corvane::on_closing() {
    closed_ = true;
    app_->close();
    status_icons_->refresh_indicator();
}

void Corvane::defer_images() {
    // Decoded when the banner is built, on this thread: a decode on a thread of its own loads Qt's image
    // plugins beside PortAudio's own library loading at start, and start-ups then hung now and then under
    // the sanitizers.
    banner_image_ = std::async(
        std::launch::deferred,
        [path = QString::fromStdString(resource_path("assets/banner-00-560.png"))] { return QImage(path); });
    // The first frame is mapped without the icons: decoding the ICO's four images and handing them all to
    // the window system is work that frame does not need. They follow as soon as it is on screen.
    after_first_frame(this, [this] {
        QIcon icon(QString::fromStdString(resource_path("assets/icon-32.png")));
        icon.addFile(QString::fromStdString(resource_path("assets/icon.ico")));
        setWindowIcon(icon);
    });
}

bool Corvane::data_folders_usable() {
    const std::optional<FolderProblem> problem = prepare_data_folders(data_folders());
    if (!problem) return true;
    message_box(BoxKind::Error, tr("Data Folder Error"),
                tr("Corvane cannot use the folder %1: %2.\n\nStart Corvane with --data-dir "
                   "DIR, or set CORVANE_DATA_DIR, to keep its files in another folder.")
                    .arg(QString::fromStdString(problem->folder), QString::fromStdString(problem->cause)));
    return false;
}

void Corvane::reset_session_state() {
    app_->settings().set_input_device({});
    app_->delivery().set_auto_copy(true);
    app_->delivery().set_auto_paste(true);
    history_.clear();
    history_index_ = -1;
    app_->dictation().set_current_button_mode(Mode::transcribe);
    std::error_code ec;
    std::filesystem::create_directories(data_folders().state_dir, ec);
}

void Corvane::start_global_keyboard() {
    const auto start = [this] { app_->triggers().start_global_keyboard(); };
    // The facility opens a display connection of its own on a thread of its own, and each grab is a round
    // trip to the X server: on a machine of two cores, both competed with the window's own start. The
    // chords are taken right after the first frame.
    if (window_shows_first()) {
        after_first_frame(this, start);
    } else {
        start();
    }
}

bool Corvane::message_box(BoxKind kind, const QString& title, const QString& text, QWidget* over,
                          const BoxChoice* choice) {
    return boxes_->show(kind, title, text, over, choice);
}

}  // namespace corvane
