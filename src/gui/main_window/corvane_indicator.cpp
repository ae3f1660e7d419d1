// The recording indicator and the tray icon. Both follow what is under way; the tray's menu runs the same
// commands as the buttons, the chords and `corvane --<command>`.
#include <QGuiApplication>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/data_folders.h"
#include "core/env_file.h"
#include "gui/main_window/corvane.h"

namespace corvane {

namespace {

// Often enough for the level bar to follow speech; the time only needs a tick a second.
constexpr int kIndicatorTickMs = 50;

}  // namespace

void Corvane::toggle_indicator() {
    const bool on = !settings_->is_on(Switch::show_indicator);
    try {
        settings_->set_switch(Switch::show_indicator, on);
    } catch (const std::exception& e) {
        message_box(BoxKind::Error, tr("Settings Error"),
                    tr("The recording indicator setting is used until Corvane closes, but it could "
                       "not be saved: %1")
                        .arg(QString::fromStdString(e.what())));
    }
    if (show_indicator_action_) show_indicator_action_->setChecked(on);
    refresh_indicator();
}

void Corvane::update_indicator() {
    // What started is noted now, so a start between two refreshes is never missed; the windows follow
    // once per turn of the event loop.
    track_activity();
    if (indicator_update_queued_) return;
    indicator_update_queued_ = true;
    QTimer::singleShot(0, this, [this] {
        indicator_update_queued_ = false;
        refresh_indicator();
    });
}

void Corvane::track_activity() {
    Activity activity = Activity::Idle;
    if (ui_->going_away()) {
        activity = Activity::Idle;
    } else if (recorder_->is_recording()) {
        activity = Activity::Recording;
    } else if (dictation_->runs_under_way()) {
        activity = Activity::Processing;
    }
    // A failure is news until the user starts something new.
    if (activity != Activity::Idle && activity_ == Activity::Idle) last_failure_.clear();
    if (activity == Activity::Recording && activity_ != Activity::Recording) {
        recording_clock_.start();
        recorder_->reset_input_level();
    }
    activity_ = activity;
}

void Corvane::refresh_indicator() {
    track_activity();
    const bool going_away = ui_->going_away();
    const Activity activity = activity_;

    // A Wayland client cannot open a window the compositor will not focus (it focuses every new toplevel),
    // and a focused indicator would take the paste meant for the user's application: there the tray
    // shows the state alone.
    static const bool window_may_show = QGuiApplication::platformName() != QLatin1String("wayland");
    const bool shown =
        settings_->is_on(Switch::show_indicator) && window_may_show && activity != Activity::Idle;
    if (!shown) {
        if (indicator_) indicator_->hide();
    } else {
        if (!indicator_) indicator_ = std::make_unique<RecordingIndicator>();
        if (!indicator_->isVisible()) indicator_->place_at_pointer();
        if (activity == Activity::Recording) {
            indicator_->show_recording(recording_clock_.elapsed(), recorder_->input_level());
        } else {
            indicator_->show_processing();
        }
    }
    if (shown && activity == Activity::Recording) {
        if (!indicator_ticks_) {
            indicator_ticks_ = new QTimer(this);
            indicator_ticks_->setInterval(kIndicatorTickMs);
            connect(indicator_ticks_, &QTimer::timeout, this, [this] {
                if (indicator_ && activity_ == Activity::Recording) {
                    indicator_->show_recording(recording_clock_.elapsed(), recorder_->input_level());
                }
            });
        }
        if (!indicator_ticks_->isActive()) indicator_ticks_->start();
    } else if (indicator_ticks_) {
        indicator_ticks_->stop();
    }

    if (!tray_icon_) return;
    if (going_away) {
        tray_icon_->hide();
        return;
    }
    const char* picture = "idle";
    if (activity == Activity::Recording) {
        picture = "recording";
    } else if (!last_failure_.isEmpty()) {
        picture = "error";
    } else if (activity == Activity::Processing) {
        picture = "processing";
    }
    if (tray_picture_ != QLatin1String(picture)) {
        tray_picture_ = QLatin1String(picture);
        QIcon icon;
        for (const char* size : {"-32", ""}) {
            icon.addFile(
                QString::fromStdString(resource_path(std::string("assets/tray-") + picture + size + ".png")));
        }
        tray_icon_->setIcon(icon);
    }
    const QString state = !last_failure_.isEmpty() ? last_failure_
                          : status_label_          ? status_label_->text()
                                                   : QString();
    tray_icon_->setToolTip(tr("Corvane\n%1").arg(state));
    // The record entries read as the record buttons do: "Stop and Process" while a recording runs.
    if (record_button_edit_) tray_record_edit_->setText(record_button_edit_->text());
    if (record_button_transcribe_) tray_record_transcribe_->setText(record_button_transcribe_->text());
}

void Corvane::create_tray_icon() {
    if (tray_icon_ || !QSystemTrayIcon::isSystemTrayAvailable()) return;
    tray_menu_ = new QMenu(this);
    tray_menu_->setObjectName(QStringLiteral("tray_menu"));
    const QString mod = is_mac ? QStringLiteral("Cmd") : QStringLiteral("Win");
    tray_record_edit_ = tray_menu_->addAction(tr("Record + AI Edit (%1+J)").arg(mod), this, [this] {
        triggers_->run_instance_command(QStringLiteral("toggle-edit"));
    });
    tray_record_transcribe_ = tray_menu_->addAction(
        tr("Record + Transcript (%1+Ctrl+J)").arg(mod), this,
        [this] { triggers_->run_instance_command(QStringLiteral("toggle-transcribe")); });
    tray_menu_->addAction(tr("Cancel Recording"), this,
                          [this] { triggers_->run_instance_command(QStringLiteral("cancel")); });
    tray_menu_->addAction(tr("Retry Last Recording"), this,
                          [this] { triggers_->run_instance_command(QStringLiteral("retry")); });
    tray_menu_->addSeparator();
    tray_menu_->addAction(tr("Show Corvane"), this,
                          [this] { triggers_->run_instance_command(QStringLiteral("show")); });
    tray_menu_->addAction(tr("Quit"), this, [this] { close(); });

    tray_icon_ = new QSystemTrayIcon(this);
    tray_icon_->setContextMenu(tray_menu_);
    connect(tray_icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) triggers_->run_instance_command(QStringLiteral("show"));
    });
    refresh_indicator();
    tray_icon_->show();
}

}  // namespace corvane
