// What the window shows of the dictation: the status line, the transcript, and the last texts copied on
// request.
#include "base/console.h"
#include "gui/main_window/corvane.h"

namespace corvane {

void Corvane::connect_dictation() {
    connect(&app_->dictation(), &Dictation::recording_started, this, [this] { set_recording_look(true); });
    connect(&app_->dictation(), &Dictation::recording_stopped, this, [this] {
        set_recording_look(false);
        set_status(tr("Status: Processing - Audio File..."), QStringLiteral("green"));
    });
    connect(&app_->dictation(), &Dictation::recording_cancelled, this, [this] { set_recording_look(false); });
    connect(&app_->dictation(), &Dictation::status_changed, this, [this] { show_status(); });
    connect(&app_->dictation(), &Dictation::kept, this,
            [this](const QString& text) { add_to_history(text); });
    connect(&app_->dictation(), &Dictation::shown, this,
            [this](const QString& text) { transcription_text_->setPlainText(text); });
    connect(&app_->dictation(), &Dictation::run_failed, this, &Corvane::show_run_failure);
}

void Corvane::show_status() {
    if (app_->recorder().is_recording()) {
        set_status(tr("Status: Recording..."), QStringLiteral("red"));
        return;
    }
    if (const std::optional<Status> status = app_->dictation().status()) {
        set_status(status->text, colour_name(status->colour));
    } else {
        set_status(tr("Status: Idle"), QStringLiteral("blue"));
    }
}

void Corvane::copy_last_transcription() {
    try {
        app_->delivery().auto_copy_text(app_->dictation().last_trancription());
    } catch (const std::exception& e) {
        message_box(
            BoxKind::Error, tr("Auto-Copy Error"),
            tr("Failed to copy the transcription to clipboard: %1").arg(QString::fromStdString(e.what())));
    }
}

void Corvane::copy_last_edit() {
    try {
        app_->delivery().auto_copy_text(app_->dictation().last_edit());
    } catch (const std::exception& e) {
        message_box(
            BoxKind::Error, tr("Auto-Copy Error"),
            tr("Failed to copy the last edit to clipboard: %1").arg(QString::fromStdString(e.what())));
    }
}

}  // namespace corvane
