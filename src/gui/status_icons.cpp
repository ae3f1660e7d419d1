#include "gui/status_icons.h"

#include <QGuiApplication>
#include <QIcon>
#include <QTimer>

#include "app/resources.h"

namespace corvane {
namespace {

// Often enough for the level bar to follow speech; the time only needs a tick a second.
constexpr int kIndicatorTickMs = 50;

}  // namespace

StatusIcons::StatusIcons(QObject* window, const Settings& settings, Recorder& recorder,
                         const Dictation& dictation, Triggers& triggers, const UiThread& ui, bool is_mac,
                         WindowTexts texts)
    : QObject(window),
      settings_(settings),
      recorder_(recorder),
      dictation_(dictation),
      triggers_(triggers),
      ui_(ui),
      is_mac_(is_mac),
      texts_(std::move(texts)) {
    connect(&dictation_, &Dictation::live_words, this, &StatusIcons::show_live_words);
    connect(&dictation_, &Dictation::outcome, this, &StatusIcons::outcome_shown);
    connect(&dictation_, &Dictation::take_described, this, [this](const QString& text) {
        track_activity();
        if (activity_ != Activity::Recording) return;
        take_description_ = text;
        if (indicator_ && indicator_->isVisible() && live_words_.isEmpty()) indicator_->show_words(text);
    });
}

StatusIcons::~StatusIcons() = default;

void StatusIcons::failure_shown(const QString& title) {
    last_failure_ = title;
    update_indicator();
}

void StatusIcons::failure_waiting(const QString& title) {
    waiting_failure_ = title;
    update_indicator();
}

void StatusIcons::failure_answered() {
    waiting_failure_.clear();
    update_indicator();
}

void StatusIcons::outcome_shown(const QString& text) {
    last_outcome_ = text;
    if (!outcome_timer_) {
        outcome_timer_ = new QTimer(this);
        outcome_timer_->setSingleShot(true);
        connect(outcome_timer_, &QTimer::timeout, this, &StatusIcons::update_indicator);
    }
    outcome_timer_->start(kOutcomeMs);
    update_indicator();
}

void StatusIcons::update_indicator() {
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

void StatusIcons::track_activity() {
    Activity activity = Activity::Idle;
    if (ui_.going_away()) {
        activity = Activity::Idle;
    } else if (recorder_.is_recording()) {
        activity = Activity::Recording;
    } else if (dictation_.runs_under_way()) {
        activity = Activity::Processing;
    }
    // A failure is news until the user starts something new.
    if (activity != Activity::Idle && activity_ == Activity::Idle) {
        last_failure_.clear();
        last_outcome_.clear();
        if (outcome_timer_) outcome_timer_->stop();
    }
    if (activity == Activity::Recording && activity_ != Activity::Recording) {
        recording_clock_.start();
        recorder_.reset_input_level();
    }
    // Each take starts without words, and they go with its recording.
    if (activity != Activity::Recording || activity_ != Activity::Recording) {
        live_words_.clear();
        take_description_.clear();
    }
    activity_ = activity;
}

void StatusIcons::refresh_indicator() {
    track_activity();
    const Activity activity = activity_;

    // A Wayland client cannot open a window the compositor will not focus (it focuses every new toplevel),
    // and a focused indicator would take the paste meant for the user's application: there the tray
    // shows the state alone.
    static const bool window_may_show = QGuiApplication::platformName() != QLatin1String("wayland");
    const bool outcome_due = activity == Activity::Idle && outcome_timer_ && outcome_timer_->isActive();
    // The run of an unanswered box is still under way; a new take shows itself instead.
    const bool failure_due = !waiting_failure_.isEmpty() && activity != Activity::Recording;
    const bool shown = settings_.is_on(Switch::show_indicator) && window_may_show &&
                       (activity != Activity::Idle || outcome_due || failure_due);
    if (!shown) {
        if (indicator_) indicator_->hide();
    } else if (activity == Activity::Idle || failure_due) {
        if (!indicator_) indicator_ = std::make_unique<RecordingIndicator>();
        indicator_->show_note(failure_due ? waiting_failure_ : last_outcome_);
        // Placed again: the note makes it wider than it was.
        indicator_->place_at_pointer();
    } else {
        if (!indicator_) indicator_ = std::make_unique<RecordingIndicator>();
        // Before placing it, so that it is placed at the height it shows with.
        // The take's description holds the words' line until the first words come.
        const QString words = live_words_.isEmpty() ? take_description_ : live_words_;
        indicator_->show_words(activity == Activity::Recording ? words : QString());
        if (!indicator_->isVisible()) indicator_->place_at_pointer();
        if (activity == Activity::Recording) {
            indicator_->show_recording(dictation_.current_button_mode(), recording_clock_.elapsed(),
                                       recorder_.input_level());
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
                    indicator_->show_recording(dictation_.current_button_mode(), recording_clock_.elapsed(),
                                               recorder_.input_level());
                }
            });
        }
        if (!indicator_ticks_->isActive()) indicator_ticks_->start();
    } else if (indicator_ticks_) {
        indicator_ticks_->stop();
    }
    refresh_tray(activity);
}

void StatusIcons::show_live_words(const QString& words) {
    track_activity();
    if (activity_ != Activity::Recording) return;
    live_words_ = words;
    if (indicator_ && indicator_->isVisible()) indicator_->show_words(words);
}

void StatusIcons::refresh_tray(Activity activity) {
    if (!tray_icon_) return;
    if (ui_.going_away()) {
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
            icon.addFile(QString::fromStdString(
                resource_path(std::string("assets/tray-") + picture + size + ".png", is_mac_)));
        }
        tray_icon_->setIcon(icon);
    }
    QString state = texts_.status();
    if (!last_failure_.isEmpty()) {
        state = last_failure_;
    } else if (!last_outcome_.isEmpty() && activity == Activity::Idle) {
        state = last_outcome_;
    }
    tray_icon_->setToolTip(tr("Corvane\n%1").arg(state));
    // The record entries read as the record buttons do: "Stop and Process" while a recording runs.
    const QString edit = texts_.record_edit();
    const QString transcribe = texts_.record_transcribe();
    if (!edit.isEmpty()) tray_record_edit_->setText(edit);
    if (!transcribe.isEmpty()) tray_record_transcribe_->setText(transcribe);
    // A retry while recording would paste the old take's text while the user still dictates.
    tray_retry_->setEnabled(activity != Activity::Recording);
}

void StatusIcons::create_tray_icon() {
    if (tray_icon_ || !QSystemTrayIcon::isSystemTrayAvailable()) return;
    auto* window = qobject_cast<QWidget*>(parent());
    tray_menu_ = new QMenu(window);
    tray_menu_->setObjectName(QStringLiteral("tray_menu"));
    const QString mod = is_mac_ ? QStringLiteral("Cmd") : QStringLiteral("Win");
    const auto command = [this](const char* name) {
        return [this, name] { triggers_.run_instance_command(QLatin1String(name)); };
    };
    tray_record_edit_ =
        tray_menu_->addAction(tr("Record + AI Edit (%1+J)").arg(mod), this, command("toggle-edit"));
    tray_record_transcribe_ = tray_menu_->addAction(tr("Record + Transcript (%1+Ctrl+J)").arg(mod), this,
                                                    command("toggle-transcribe"));
    tray_menu_->addAction(tr("Record Voice Command (%1+Shift+J)").arg(mod), this, command("toggle-command"));
    tray_menu_->addAction(tr("Cancel Recording"), this, command("cancel"));
    tray_retry_ = tray_menu_->addAction(tr("Retry Last Recording"), this, command("retry"));
    tray_menu_->addSeparator();
    tray_menu_->addAction(tr("History"), this, [this] { emit history_requested(); });
    tray_menu_->addAction(tr("Show Corvane"), this, command("show"));
    tray_menu_->addAction(tr("Quit"), this, [this] { emit quit_requested(); });

    // The menu may open between two refreshes: the entries follow what runs as it opens.
    connect(tray_menu_, &QMenu::aboutToShow, this, [this] { refresh_indicator(); });
    tray_icon_ = new QSystemTrayIcon(this);
    tray_icon_->setContextMenu(tray_menu_);
    connect(tray_icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) triggers_.run_instance_command(QStringLiteral("show"));
    });
    refresh_indicator();
    tray_icon_->show();
}

}  // namespace corvane
