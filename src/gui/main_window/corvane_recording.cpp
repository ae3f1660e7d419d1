// The recording controller and audio capture: start, stop, cancel and retry, the capture loop, the recording
// file and the sound cues.
#include <QDir>

#include <filesystem>

#include "app/data_folders.h"
#include "base/console.h"
#include "gui/main_window/corvane.h"
#include "platform/audio/sound_player.h"
#include "platform/audio/wav_file.h"

namespace corvane {

namespace {

// Plays a cue file to its end; a cue that cannot be played is only worth a warning.
void play_cue_file(const std::string& path) {
    try {
        play_wav_blocking(path);
    } catch (const std::exception& e) {
        console_line(std::string("Warning: Could not play sound: ") + e.what());
    }
}

}  // namespace

void Corvane::play_sound(const std::string& sound_file) {
    play_cue_file(resource_path(sound_file));
}

void Corvane::play_cue(const std::string& sound_file) {
    // The path is resolved here, so the cue thread touches nothing of the window.
    cue_threads.start([path = resource_path(sound_file)] { play_cue_file(path); });
}

void Corvane::record() {
    // `frames` and `stream` belong to this thread until the controller joins it.
    while (recording.load()) {
        try {
            frames.push_back(stream->read_block());
            input_level.store(block_level(frames.back()), std::memory_order_relaxed);
        } catch (const std::exception& e) {
            const QString message = QString::fromStdString(e.what());
            console_line(QStringLiteral("Recording error: %1").arg(message));
            post_to_ui([this, message] {
                message_box(BoxKind::Error, tr("Recording error"),
                            tr("An error occurred while Recording: %1").arg(message));
            });
            return;
        }
    }
}

void Corvane::toggle_recording(const QString& mode) {
    if (!recording.load()) {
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
    console_line("Getting Device Index");
    const SoundServerSource* source = input_source_named(settings_->input_device());
    if (source != nullptr) {
        // A source of the sound server is no PortAudio device: it is reached by its name.
        device_index = -1;
    } else {
        try {
            device_index =
                device_index_by_name(audio_system().devices(), settings_->input_device().toStdString());
        } catch (const std::exception& e) {
            message_box(BoxKind::Error, tr("Device Error"), QString::fromStdString(e.what()));
            return;
        }
    }

    console_line("Starting Stream");
    try {
        stream =
            source != nullptr ? audio_system().open_source(*source) : audio_system().open_input(device_index);
    } catch (const std::exception& e) {
        // Nothing has changed yet: the buttons keep their idle look and the next press tries again.
        message_box(BoxKind::Error, tr("Device Error"),
                    tr("Could not open the input device '%1': %2")
                        .arg(settings_->input_device(), QString::fromStdString(e.what())));
        return;
    }

    frames.clear();
    recording = true;
    set_recording_look(true);
    console_line("Update status label");
    set_status(tr("Status: Recording..."), QStringLiteral("red"));
    play_cue("assets/pop.wav");

    console_line("Starting Recording");
    console_line("Starting Recording thread");
    record_thread = std::thread([this] { record(); });
}

namespace {

// Stops and closes a capture stream whose loop has ended. A stream left broken by a failed read may refuse
// to stop; it is dropped all the same, so the next recording opens a fresh one.
void close_stream(std::unique_ptr<InputStream>& stream) {
    if (!stream) return;
    try {
        stream->stop();
    } catch (const std::exception& e) {
        diagnostic_line(std::string("Could not stop the capture stream cleanly: ") + e.what());
    }
    try {
        stream->close();
    } catch (const std::exception& e) {
        diagnostic_line(std::string("Could not close the capture stream cleanly: ") + e.what());
    }
    stream.reset();
}

}  // namespace

void Corvane::stop_recording() {
    recording = false;
    if (record_thread.joinable()) record_thread.join();
    close_stream(stream);

    console_line(QStringLiteral("Stopping, about to trigger '%1' mode...").arg(current_button_mode));
    set_recording_look(false);
    set_status(tr("Status: Processing - Audio File..."), QStringLiteral("green"));
    play_cue("assets/pop-down.wav");

    try {
        write_recording_file();
    } catch (const std::exception& e) {
        // The earlier recording file is still whole; the blocks stay in `frames` until the next recording.
        show_status();
        message_box(
            BoxKind::Error, tr("Recording error"),
            tr("An error occurred while saving the recording: %1").arg(QString::fromStdString(e.what())));
        return;
    }
    start_processing_run(tr("Status: Processing - Audio File..."), QStringLiteral("green"));
}

void Corvane::write_recording_file() {
    std::filesystem::create_directories(tmp_dir);
    audio_file = data_folders().recording_file();
    console_line("Saving Recording to " + audio_file);
    write_wav(audio_file, frames, kSampleRate);
}

void Corvane::cancel_recording() {
    if (!recording.load()) {
        cancel_processing_runs();
        return;
    }
    recording = false;
    if (record_thread.joinable()) record_thread.join();
    close_stream(stream);
    frames.clear();
    set_recording_look(false);
    show_status();
    play_cue("assets/wrong-short.wav");
}

void Corvane::retry_last_recording() {
    const std::string file = data_folders().recording_file();
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        message_box(BoxKind::Error, tr("Retry Failed"),
                    tr("No previous recording found to retry in tmp folder."));
        return;
    }
    play_cue("assets/pop.wav");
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
