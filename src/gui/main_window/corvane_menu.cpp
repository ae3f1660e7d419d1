// The menu bar.
#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "app/autostart.h"
#include "gui/dialogs/history_window.h"
#include "gui/dialogs/shortcut_status_window.h"
#include "gui/main_window/corvane.h"
#include "gui/widgets/child_window.h"

namespace corvane {

// Builds the menu bar and handles several of its entries. create_menu wires entries to methods of
// the window or straight to the services behind app_, and keeps pointers to the ones whose state
// changes later. Check marks start from app_'s settings, except for Start at Login, which shows
// what starts_at_login() reports. make_tray_icon adds its own entry to the Settings menu, so it
// can do so only once create_menu has run. toggle_indicator flips the switch, then brings the menu
// entry and the indicator in line with the new value even when saving it fails.
void Corvane::toggle_indicator() {
    const bool on = !app_->settings().is_on(Switch::show_indicator);
    try {
        app_->settings().set_switch(Switch::show_indicator, on);
    } catch (const std::exception& e) {
        message_box(BoxKind::Error, tr("Settings Error"),
                    tr("The recording indicator setting is used until Corvane closes, but it could "
                       "not be saved: %1")
                        .arg(QString::fromStdString(e.what())));
    }
    if (show_indicator_action_) show_indicator_action_->setChecked(on);
    status_icons_->refresh_indicator();
}

// Must run before make_tray_icon() can add its entry, since that needs settings_menu_.
// hide_banner_action_ is only placed here, not created, so it has to exist by now.
void Corvane::create_menu() {
    menubar_ = menuBar();
    // Each "&" marks the entry's access key (Alt+F opens File); no two entries of one menu share a key.
    const auto add_menu = [this](const QString& title) {
        QMenu* menu = menubar_->addMenu(title);
        menu->setTearOffEnabled(false);
        return menu;
    };
    QMenu* file_menu = add_menu(tr("&File"));
    QAction* history = file_menu->addAction(tr("&History"), this, [this] { show_history(); });
    history->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    file_menu->addAction(tr("&Save Session History"), this, [this] { save_session_history(); });
    file_menu->addSeparator();
    quit_action_ = file_menu->addAction(tr("&Quit"), this, [this] { quit(); });
    quit_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* settings_menu = add_menu(tr("&Settings"));
    settings_menu_ = settings_menu;
    settings_menu->addAction(tr("&Change API Key"), this, [this] { change_api_key(); });
    settings_menu->addAction(tr("&Adjust AI Models"), this, [this] { adjust_models(); });
    settings_menu->addAction(tr("&Manage Prompts"), this, [this] { manage_prompts(); });
    show_indicator_action_ =
        settings_menu->addAction(tr("&Show Recording Indicator"), this, [this] { toggle_indicator(); });
    show_indicator_action_->setCheckable(true);
    // setChecked() emits toggled but not triggered, and addAction() wired this entry to triggered.
    // So neither this call nor the one in toggle_indicator() runs toggle_indicator() again.
    show_indicator_action_->setChecked(app_->settings().is_on(Switch::show_indicator));
    QAction* hold = settings_menu->addAction(tr("&Hold to Talk"));
    hold->setCheckable(true);
    hold->setChecked(app_->settings().is_on(Switch::hold_to_talk));
    // Connected only after the check mark is set: the other way round, a switch that is on would
    // emit toggled while the menu is built and be written back to the settings. The entries below
    // keep the same order.
    connect(hold, &QAction::toggled, this, [this](bool on) { set_switch(Switch::hold_to_talk, on); });
    QAction* restore = settings_menu->addAction(tr("&Restore Clipboard After Paste"));
    restore->setCheckable(true);
    restore->setChecked(app_->settings().is_on(Switch::restore_clipboard));
    connect(restore, &QAction::toggled, this, [this](bool on) { set_switch(Switch::restore_clipboard, on); });
    start_at_login_action_ = settings_menu->addAction(tr("Start at &Login"));
    start_at_login_action_->setCheckable(true);
    start_at_login_action_->setChecked(starts_at_login());
    connect(start_at_login_action_, &QAction::toggled, this, [this](bool on) { set_start_at_login(on); });

    QMenu* play_menu = add_menu(tr("&Play"));
    // A voice command has no button of its own. Its label names the chord as Cancel's does.
    play_menu->addAction(tr("Record &Voice Command (Win+Shift+J)"), this,
                         [this] { app_->triggers().run_instance_command(QStringLiteral("toggle-command")); });
    retry_action_ = play_menu->addAction(tr("&Retry Last Recording"), this,
                                         [this] { app_->dictation().retry_last_recording(); });
    // A retry while recording would paste the old take's text while the user still dictates.
    connect(play_menu, &QMenu::aboutToShow, this,
            [this] { retry_action_->setEnabled(!app_->recorder().is_recording()); });
    // The same label on every platform, although the macOS chord is Cmd+X.
    play_menu->addAction(tr("&Cancel Recording (Win+X)"), this,
                         [this] { app_->dictation().cancel_recording(); });

    QMenu* copy_menu = add_menu(tr("&Copy"));
    copy_menu->addAction(tr("Last &Transcript"), this, [this] { copy_last_transcription(); });
    copy_menu->addAction(tr("Last &Edit"), this, [this] { copy_last_edit(); });

    help_menu_ = add_menu(tr("&Help"));
    help_menu_->addAction(tr("Check &Keyboard Shortcuts"), this, [this] { check_keyboard_shortcuts(); });
    help_menu_->addSeparator();
    help_menu_->addAction(hide_banner_action_);
    help_menu_->addAction(tr("&Terms of Use and Licence"), this, [this] { show_terms_of_use(); });
    help_menu_->addAction(tr("&Version"), this, [this] { show_version(); });
}

// Registers or removes the start at login, then reads the real state back instead of trusting the
// request. If the change throws, the user sees the reason first and the check mark then returns to
// what is in force.
void Corvane::set_start_at_login(bool on) {
    try {
        // The program running now, wherever it was started from.
        corvane::set_start_at_login(on,
                                    QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());
    } catch (const std::exception& e) {
        message_box(BoxKind::Error, tr("Settings Error"),
                    tr("Start at Login could not be changed: %1").arg(QString::fromStdString(e.what())));
    }
    // Without the blocker, a check mark that has to go back would emit toggled and call this
    // method again with the opposite value. For example, a failed switch to on would be followed
    // at once by a request to switch off.
    const QSignalBlocker quiet(start_at_login_action_);
    start_at_login_action_->setChecked(starts_at_login());
}

// The Close to Tray entry is added only where there is a tray icon to close to. The test of
// close_to_tray_action_ keeps a second call from adding the entry twice, and the test of
// settings_menu_ covers a call made before the menu exists.
void Corvane::make_tray_icon() {
    status_icons_->create_tray_icon();
    if (!tray_icon() || close_to_tray_action_ || !settings_menu_) return;
    close_to_tray_action_ = settings_menu_->addAction(tr("Close to &Tray"));
    close_to_tray_action_->setCheckable(true);
    close_to_tray_action_->setChecked(app_->settings().is_on(Switch::close_to_tray));
    connect(close_to_tray_action_, &QAction::toggled, this,
            [this](bool on) { set_switch(Switch::close_to_tray, on); });
}

// Returns the new window, or nullptr after telling the user why there is none. A missing store has
// two causes, told apart by the number of days: 0 means the history was turned off, any other
// value that opening it failed.
QWidget* Corvane::show_history() {
    if (!app_->history().store()) {
        message_box(BoxKind::Information, tr("History"),
                    app_->settings().history_days() == 0
                        ? tr("The history is off: HISTORY_DAYS=0 in the settings file keeps no dictation.")
                        : tr("The history could not be opened; the console says why."));
        return nullptr;
    }
    return (new HistoryWindow(this, app_->history(), app_->dictation(), app_->delivery(), *boxes_))->window();
}

QWidget* Corvane::check_keyboard_shortcuts() {
    return (new ShortcutStatusWindow(this, app_->triggers(), is_mac))->window();
}

}  // namespace corvane
