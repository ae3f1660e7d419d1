// The recording controller: start, stop, cancel and retry, and the record buttons' look.
#include <filesystem>

#include "app/data_folders.h"
#include "base/console.h"
#include "gui/main_window/corvane.h"

namespace corvane {

void Corvane::toggle_recording(const QString& mode) {
    if (!recorder_->is_recording()) {
        current_button_mode = mode;
        console_line(std::string());
        console_line(QStringLiteral("About to start recording. mode = %1").arg(mode));
        start_recording();
    } else {
        console_line(QStringLiteral("About to stop recording. mode = %1").arg(current_button_mode));
        stop_recording();
    }
}

void Corvane::start_recording() {
    if (const std::optional<QString> failure = recorder_->open(settings_->input_device())) {
        // Nothing has changed yet: the buttons keep their idle look and the next press tries again.
        message_box(BoxKind::Error, tr("Device Error"), *failure);
        return;
    }
    set_recording_look(true);
    console_line("Update status label");
    set_status(tr("Status: Recording..."), QStringLiteral("red"));
    recorder_->play_cue("assets/pop.wav");

    console_line("Starting Recording");
    console_line("Starting Recording thread");
    recorder_->capture();
}

void Corvane::stop_recording() {
    recorder_->stop();

    console_line(QStringLiteral("Stopping, about to trigger '%1' mode...").arg(current_button_mode));
    set_recording_look(false);
    set_status(tr("Status: Processing - Audio File..."), QStringLiteral("green"));
    recorder_->play_cue("assets/pop-down.wav");

    try {
        audio_file = recorder_->write_recording_file();
    } catch (const std::exception& e) {
        // The earlier recording file is still whole; the blocks stay with the recorder until the next take.
        show_status();
        message_box(
            BoxKind::Error, tr("Recording error"),
            tr("An error occurred while saving the recording: %1").arg(QString::fromStdString(e.what())));
        return;
    }
    start_processing_run(tr("Status: Processing - Audio File..."), QStringLiteral("green"));
}

void Corvane::cancel_recording() {
    if (!recorder_->is_recording()) {
        cancel_processing_runs();
        return;
    }
    recorder_->cancel();
    set_recording_look(false);
    show_status();
    recorder_->play_cue("assets/wrong-short.wav");
}

void Corvane::retry_last_recording() {
    const std::string file = data_folders().recording_file();
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        message_box(BoxKind::Error, tr("Retry Failed"),
                    tr("No previous recording found to retry in tmp folder."));
        return;
    }
    recorder_->play_cue("assets/pop.wav");
    audio_file = file;
    start_processing_run(tr("Status: Retrying transcription..."), QStringLiteral("orange"), true);
}

void Corvane::set_recording_look(bool is_recording) {
    // The idle labels are built anew from the platform, as when the buttons were made.
    shortcut_text = is_mac ? QStringLiteral("Cmd+J") : QStringLiteral("Win+J");
    ctrl_shortcut_text = is_mac ? QStringLiteral("Cmd+Ctrl+J") : QStringLiteral("Win+Ctrl+J");
    const struct {
        RoundedButton* button;
        QString idle_label;
    } buttons[] = {
        {record_button_transcribe, tr("Record + Transcript (%1)").arg(ctrl_shortcut_text)},
        {record_button_edit, tr("Record + AI Edit (%1)").arg(shortcut_text)},
    };
    for (const auto& b : buttons) {
        b.button->setText(is_recording ? tr("Stop and Process") : b.idle_label);
        b.button->set_fg_color(QColor(is_recording ? "red" : "#058705"));
        b.button->set_hover_color(QColor(is_recording ? "#a83232" : "#046a38"));
    }
}

}  // namespace corvane
