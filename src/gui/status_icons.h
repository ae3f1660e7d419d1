// The recording indicator and the tray icon. Both follow what is under way; the tray's menu runs the same
// commands as the buttons, the chords and `corvane --<command>`.
#pragma once

#include <QElapsedTimer>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

#include "app/dictation.h"
#include "app/recorder.h"
#include "app/settings.h"
#include "app/triggers.h"
#include "app/ui_thread.h"
#include "gui/recording_indicator.h"

class QAction;
class QTimer;

namespace corvane {

class StatusIcons : public QObject {
    Q_OBJECT
  public:
    // What the icons repeat of the main window: its status line and the record buttons' labels.
    struct WindowTexts {
        std::function<QString()> status;
        std::function<QString()> record_edit;
        std::function<QString()> record_transcribe;
    };
    StatusIcons(QObject* window, const Settings& settings, Recorder& recorder, const Dictation& dictation,
                Triggers& triggers, const UiThread& ui, bool is_mac, WindowTexts texts);
    ~StatusIcons() override;

    // The icons follow what is under way; queued, so the steps of one command show once.
    void update_indicator();
    void refresh_indicator();
    // Makes the tray icon when the desktop has a tray; does nothing otherwise.
    void create_tray_icon();
    // A failure box went up: the tray shows its title until something new starts.
    void failure_shown(const QString& title);
    // A failure box waits without the keyboard focus: the indicator shows its title until it is answered.
    void failure_waiting(const QString& title);
    void failure_answered();
    // How a run ended, where the status line does not say it: the indicator shows it for kOutcomeMs, the
    // tray's tooltip until something new starts.
    void outcome_shown(const QString& text);
    static constexpr int kOutcomeMs = 2000;

    // Made at the first recording, so start-up builds no window it may never need.
    RecordingIndicator* indicator() const { return indicator_.get(); }
    // Only when the desktop has a system tray.
    QSystemTrayIcon* tray_icon() const { return tray_icon_; }
    QMenu* tray_menu() const { return tray_menu_; }

  signals:
    // The tray's "Quit".
    void quit_requested();
    // The tray's "History".
    void history_requested();

  private:
    // What is under way as last seen: a recording since `recording_clock_` started, or processing.
    enum class Activity { Idle, Recording, Processing };
    // Notes a recording or run that started, and the failures it makes old news.
    void track_activity();
    void refresh_tray(Activity activity);
    // The words heard so far of the take being recorded; any others come too late to show.
    void show_live_words(const QString& words);

    const Settings& settings_;
    Recorder& recorder_;
    const Dictation& dictation_;
    Triggers& triggers_;
    const UiThread& ui_;
    bool is_mac_;
    WindowTexts texts_;
    std::unique_ptr<RecordingIndicator> indicator_;
    QTimer* indicator_ticks_ = nullptr;
    bool indicator_update_queued_ = false;
    Activity activity_ = Activity::Idle;
    QElapsedTimer recording_clock_;
    // The latest words heard in the recording under way; empty between recordings.
    QString live_words_;
    // What the take being recorded is for (Dictation::take_described).
    QString take_description_;
    // The title of the last failure box since a recording or run last started; the tray shows it.
    QString last_failure_;
    // The title of the failure box waiting for its answer without the focus; empty when none waits.
    QString waiting_failure_;
    // The last run's outcome since a recording or run last started, and whether the indicator still
    // shows it.
    QString last_outcome_;
    QTimer* outcome_timer_ = nullptr;
    QSystemTrayIcon* tray_icon_ = nullptr;
    QMenu* tray_menu_ = nullptr;
    QString tray_picture_;
    QAction* tray_record_edit_ = nullptr;
    QAction* tray_record_transcribe_ = nullptr;
    QAction* tray_retry_ = nullptr;
};

}  // namespace corvane
