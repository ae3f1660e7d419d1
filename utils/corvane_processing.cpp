// Processing runs: transcription, copy-edit and delivery of the text, each run on a thread of its own.
#include <QClipboard>
#include <QGuiApplication>
#include <QThread>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "utils/chat_message.h"
#include "utils/console.h"
#include "utils/corvane.h"
#include "utils/recording_upload.h"

namespace corvane {
namespace {

// Binary mode keeps the audio bytes unchanged. An empty file gives an empty string and no
// exception, because inserting nothing marks only the output stream as failed.
std::string read_recording(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Could not open the recording " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw std::runtime_error("Could not read the recording " + path);
    return bytes.str();
}

}  // namespace

// Returns at once, and even a call from the UI thread is queued instead of run in place. Work
// posted from one thread runs in the order in which it was posted.
void Corvane::post_to_ui(std::function<void()> work) {
    // Queued with the window as context: if the window is gone first, the call is dropped, never run.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

// Runs the work on the UI thread and returns true once it has finished. False means that shutdown
// began before the end of the work was seen; callers then stop without touching the window again.
bool Corvane::run_on_ui_and_wait(std::function<void()> work) {
    // Waiting here on the UI thread would never end, since the queued work needs this very thread
    // to run.
    if (QThread::currentThread() == thread()) {
        work();
        return true;
    }
    struct Handoff {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
    };
    // Shared by the waiting thread and the queued call. Either may finish with it last, for
    // example when the waiter gives up on shutdown and the call runs later.
    auto handoff = std::make_shared<Handoff>();
    post_to_ui([handoff, work = std::move(work)] {
        work();
        const std::lock_guard<std::mutex> lock(handoff->mutex);
        handoff->done = true;
        handoff->done_cv.notify_all();
    });
    // The loop below reads the flag through this copy and does not go through the window for it.
    const auto going_away = shutting_down;
    std::unique_lock<std::mutex> lock(handoff->mutex);
    while (!handoff->done) {
        if (going_away->load()) return false;
        // Only finished work signals the condition variable. Shutdown does not, so the wait is cut
        // into slices of 50 ms and the flag is looked at after each.
        handoff->done_cv.wait_for(lock, std::chrono::milliseconds(50));
    }
    return true;
}

void Corvane::start_processing_run(bool send_without_speech) {
    processing_threads.start([this, send_without_speech] { transcribe_audio(send_without_speech); });
}

// Runs on a worker thread and reaches widgets and settings only through run_on_ui_and_wait(). The
// order is: take the input, transcribe, store the transcript, edit it if the mode asks for that,
// then copy and paste. Wherever a handoff returns false the run ends there without a report.
void Corvane::transcribe_audio(bool send_without_speech) {
    // What the run needs is taken once, on the UI thread, when it starts: a recording stopped or a setting
    // changed meanwhile cannot change what this run sends.
    struct RunInput {
        std::string file;
        QString mode;
        QString transcription_model;
        QString language;
        std::shared_ptr<OpenAIClient> client;
    } in;
    if (!run_on_ui_and_wait([this, &in] {
            in = {audio_file, current_button_mode, transcription_model, whisper_language, client};
            set_status(QStringLiteral("Status: Processing - Transcript..."), QStringLiteral("green"));
        })) {
        return;
    }

    try {
        TranscriptionRequest request;
        request.file_bytes = read_recording(in.file);
        // The flag skips the speech check, so a recording judged silent can still be sent on
        // request.
        if (!send_without_speech && !worth_sending(request.file_bytes)) {
            // Speech-to-text models invent text for silence, which would be pasted into the user's document.
            // The file stays for "Retry Last Recording".
            console_line("No speech in the recording; nothing was sent.");
            play_cue("assets/wrong-short.wav");
            run_on_ui_and_wait(
                [this] { set_status(QStringLiteral("Status: Idle"), QStringLiteral("blue")); });
            return;
        }
        request.model = in.transcription_model.toStdString();
        // For "auto" the language of the request is left unset.
        if (in.language != QLatin1String("auto")) request.language = in.language.toStdString();
        // Checked inside the try block, so a missing client is reported like any other
        // transcription error. The shared pointer keeps the client alive for this run even if the
        // window replaces its own.
        if (!in.client) throw std::runtime_error("No API client");
        const QString transcript =
            QString::fromStdString(transcribe_recording(*in.client, std::move(request)));

        if (!run_on_ui_and_wait([this, transcript] {
                add_to_history(transcript);
                last_trancription = transcript;
            })) {
            return;
        }

        QString output;
        // Every mode other than "edit" delivers the raw transcript.
        if (in.mode == QLatin1String("edit")) {
            console_line("AI Editing Transcription");
            if (!run_on_ui_and_wait([this, transcript] {
                    transcription_text->setPlainText(transcript);
                    set_status(QStringLiteral("Status: Processing - AI Editing..."), QStringLiteral("green"));
                })) {
                return;
            }
            const std::optional<QString> edited = process_with_gpt_model(transcript);
            if (!edited) {
                // The failure has been reported; the transcript stays shown, in the history and in "Last
                // Transcript", and nothing is copied or pasted.
                run_on_ui_and_wait(
                    [this] { set_status(QStringLiteral("Status: Idle"), QStringLiteral("blue")); });
                return;
            }
            if (!run_on_ui_and_wait([this, edited] {
                    add_to_history(*edited);
                    last_edit = *edited;
                    transcription_text->setPlainText(*edited);
                })) {
                return;
            }
            output = *edited;
        } else {
            console_line("Outputting Raw Transcription Only");
            if (!run_on_ui_and_wait([this, transcript] { transcription_text->setPlainText(transcript); }))
                return;
            output = transcript;
        }

        // The clipboard is written on the UI thread; the paste chord is sent from here, because on X11 the
        // pasting application asks us, the clipboard's owner, for the text, and the UI thread must be free
        // to answer.
        bool paste = false;
        // Unlike the input above, auto_copy and auto_paste are read at delivery, so a change made
        // while the run was working still counts. A copy error is shown here and does not end the
        // run.
        if (!run_on_ui_and_wait([this, output, &paste] {
                if (auto_copy) {
                    try {
                        auto_copy_text(output);
                    } catch (const std::exception& e) {
                        message_box(BoxKind::Error, QStringLiteral("Auto-Copy Error"),
                                    QStringLiteral("Failed to auto-copy the transcription: %1")
                                        .arg(QString::fromStdString(e.what())));
                    }
                }
                paste = auto_paste;
            })) {
            return;
        }
        if (paste) {
            // Caught here so that a failed paste gets its own message and the run still ends as
            // complete, not as a transcription error.
            try {
                auto_paste_text(output);
            } catch (const std::exception& e) {
                const QString message = QString::fromStdString(e.what());
                if (!run_on_ui_and_wait([this, message] {
                        message_box(
                            BoxKind::Error, QStringLiteral("Auto-Paste Error"),
                            QStringLiteral("Failed to auto-paste the transcription: %1").arg(message));
                    })) {
                    return;
                }
            }
        }

        console_line(
            "Transcription Complete: The audio has been transcribed and the text has been placed in the "
            "input "
            "area.");
        play_cue("assets/double-pop-down.wav");
    } catch (const std::exception& e) {
        // A request cut short because the window is going away is no failure to report.
        if (shutting_down->load()) return;
        const QString message = QString::fromStdString(e.what());
        play_cue("assets/wrong-short.wav");
        console_line(
            QStringLiteral("Transcription error: An error occurred during transcription: %1").arg(message));
        if (!run_on_ui_and_wait([this, message] {
                set_status(QStringLiteral("Status: Error during transcription"), QStringLiteral("red"));
                message_box(BoxKind::Error, QStringLiteral("Transcription Error"),
                            QStringLiteral("An error occurred while Transcribing: %1").arg(message));
            })) {
            return;
        }
    }
    // Reached after a delivered text and after a reported error. The exits for silence and for a
    // failed edit set the idle status themselves.
    run_on_ui_and_wait([this] { set_status(QStringLiteral("Status: Idle"), QStringLiteral("blue")); });
}

// Returns nothing either when the window is going away or when the request failed, and in the
// second case the error has already been shown. The caller needs no message of its own.
std::optional<QString> Corvane::process_with_gpt_model(const QString& text) {
    QString system_prompt;
    QString model;
    std::shared_ptr<OpenAIClient> api;
    // Prompt, model and client are read when the editing starts, not when the run starts. A model
    // changed during the transcription is therefore the one used for the edit.
    if (!run_on_ui_and_wait([&] {
            system_prompt = get_system_prompt();
            model = ai_model;
            api = client;
        })) {
        return std::nullopt;
    }
    console_line(QStringLiteral("About to process with AI Model %1").arg(model));
    try {
        if (!api) throw std::runtime_error("No API client");
        return QString::fromStdString(api->chat(
            model.toStdString(), build_chat_messages(system_prompt.toStdString(), text.toStdString()), 8000));
    } catch (const std::exception& e) {
        if (shutting_down->load()) return std::nullopt;
        const QString message = QString::fromStdString(e.what());
        play_cue("assets/wrong-short.wav");
        run_on_ui_and_wait([this, message] {
            message_box(BoxKind::Error, QStringLiteral("GPT Processing Error"),
                        QStringLiteral("An error occurred while processing with GPT: %1").arg(message));
        });
        return std::nullopt;
    }
}

// Must run on the UI thread, as QClipboard requires. setText() returns nothing, so reading the
// text back is how a refused write is noticed and turned into an exception.
void Corvane::auto_copy_text(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) throw std::runtime_error("No clipboard is available");
    clipboard->setText(text, QClipboard::Clipboard);
    if (clipboard->text(QClipboard::Clipboard) != text)
        throw std::runtime_error("The clipboard did not take the text");
}

// Sends only the chord. The receiving application takes what the clipboard holds when it handles
// the chord, so any copying has to be finished before this call.
void Corvane::auto_paste_text(const QString&) {
    if (!keyboard) throw std::runtime_error("The keyboard facility is not available");
    keyboard->send(is_mac ? "command+v" : "ctrl+v");
}

// Called from the Copy menu and so already on the UI thread; it needs no handoff.
void Corvane::copy_last_transcription() {
    try {
        auto_copy_text(last_trancription);
    } catch (const std::exception& e) {
        message_box(BoxKind::Error, QStringLiteral("Auto-Copy Error"),
                    QStringLiteral("Failed to copy the transcription to clipboard: %1")
                        .arg(QString::fromStdString(e.what())));
    }
}

// A run that delivers a raw transcript leaves last_edit alone, so this can copy the edit of an
// earlier run.
void Corvane::copy_last_edit() {
    try {
        auto_copy_text(last_edit);
    } catch (const std::exception& e) {
        message_box(BoxKind::Error, QStringLiteral("Auto-Copy Error"),
                    QStringLiteral("Failed to copy the last edit to clipboard: %1")
                        .arg(QString::fromStdString(e.what())));
    }
}

}  // namespace corvane
