// Processing runs: transcription, copy-edit and delivery of the text, each run on a thread of its own.
#include <QClipboard>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <type_traits>

#include "app/clipboard_snapshot.h"
#include "app/recording_upload.h"
#include "base/console.h"
#include "core/chat_message.h"
#include "core/failure_advice.h"
#include "core/openai_wire.h"
#include "gui/main_window/corvane.h"
#include "platform/desktop_notification.h"

namespace corvane {
namespace {

// Where no way of pasting exists, the text waits on the clipboard for the user.
const char* const kPasteByHand = QT_TRANSLATE_NOOP("corvane::Corvane", "Copied — press Ctrl+V to paste");

std::string read_recording(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Could not open the recording " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw std::runtime_error("Could not read the recording " + path);
    return bytes.str();
}

}  // namespace

namespace {

using Run = Corvane::ProcessingRun;

// Runs `work` on the UI thread for `run` and gives back its result; nothing once the run has been cancelled
// or the window is going away. Whatever `work` touches is captured by value.
template <typename Work>
auto on_ui(const UiThread& ui, const std::shared_ptr<Run>& run, Work work) {
    return ui.unless_cancelled(run->cancelled, std::move(work));
}

template <typename Work>
bool ui_step(const UiThread& ui, const std::shared_ptr<Run>& run, Work work) {
    return ui.step_unless_cancelled(run->cancelled, std::move(work));
}

}  // namespace

void Corvane::start_processing_run(const QString& status, const QString& colour, bool send_without_speech) {
    auto run = std::make_shared<ProcessingRun>();
    run->file = audio_file;
    run->mode = current_button_mode;
    const ModelChoice& models = settings_->models();
    run->transcription_model = models.transcription_model;
    run->language = models.whisper_language;
    run->vocabulary = models.transcription_vocabulary;
    note_left_out_keywords();
    run->replacements = settings_->replacements();
    run->client = client;
    run->cancelled = requests_cancelled;
    run->send_without_speech = send_without_speech;
    paste_notice.clear();
    runs_under_way.push_back(run);
    set_run_status(*run, status, colour);
    processing_threads.start([this, run] { transcribe_audio(run); });
}

void Corvane::note_left_out_keywords() {
    const ModelChoice& models = settings_->models();
    if (models.transcription_vocabulary == keywords_noted_for ||
        !takes_keywords_and_languages(models.transcription_model.toStdString())) {
        return;
    }
    keywords_noted_for = models.transcription_vocabulary;
    const QStringList entries =
        keywords_left_out(models.transcription_model, models.transcription_vocabulary);
    if (entries.isEmpty()) return;
    console_line(
        QStringLiteral("Vocabulary entries sent in the prompt only, since a keyword may not hold <, > or "
                       "a line break: %1")
            .arg(entries.join(QStringLiteral(", "))));
}

void Corvane::set_run_status(ProcessingRun& run, const QString& text, const QString& colour) {
    run.status = text;
    run.colour = colour;
    run.status_order = ++status_changes;
    show_status();
}

void Corvane::end_run(const std::shared_ptr<ProcessingRun>& run) {
    runs_under_way.erase(std::remove(runs_under_way.begin(), runs_under_way.end(), run),
                         runs_under_way.end());
    show_status();
}

void Corvane::show_status() {
    if (recorder_->is_recording()) {
        set_status(tr("Status: Recording..."), QStringLiteral("red"));
        return;
    }
    const ProcessingRun* latest = nullptr;
    for (const auto& run : runs_under_way) {
        if (!latest || run->status_order > latest->status_order) latest = run.get();
    }
    if (latest) {
        set_status(latest->status, latest->colour);
    } else if (!paste_notice.isEmpty()) {
        set_status(paste_notice, QStringLiteral("orange"));
    } else {
        set_status(tr("Status: Idle"), QStringLiteral("blue"));
    }
}

void Corvane::cancel_processing_runs() {
    if (runs_under_way.empty()) return;
    QStringList cancelled;
    for (const auto& run : runs_under_way) {
        QString step = run->status;
        if (step.startsWith(QLatin1String("Status: "))) step.remove(0, 8);
        cancelled << QStringLiteral("'%1' mode (%2)").arg(run->mode, step);
    }
    console_line(QStringLiteral("Cancelled %1 processing %2: %3")
                     .arg(runs_under_way.size())
                     .arg(runs_under_way.size() == 1 ? QStringLiteral("run") : QStringLiteral("runs"),
                          cancelled.join(QStringLiteral(", "))));
    // Every run under way holds the current flag: setting it aborts their requests at once. Later runs get
    // a fresh flag and client.
    requests_cancelled->store(true);
    requests_cancelled = std::make_shared<std::atomic<bool>>(false);
    make_client();
    runs_under_way.clear();
    show_status();
    recorder_->play_cue("assets/wrong-short.wav");
}

void Corvane::transcribe_audio(const std::shared_ptr<ProcessingRun>& run) {
    if (!ui_step(*ui_, run, [this, run] {
            set_run_status(*run, tr("Status: Processing - Transcript..."), QStringLiteral("green"));
        })) {
        return;
    }
    try {
        QString output;
        switch (produce_output(run, output)) {
            case RunStep::dropped:
                return;
            case RunStep::ended:
                ui_step(*ui_, run, [this, run] { end_run(run); });
                return;
            case RunStep::go_on:
                break;
        }
        if (deliver(run, output) == RunStep::dropped) return;
    } catch (const std::exception& e) {
        // A run cancelled, or cut short because the window is going away, has no failure to report.
        if (run->cancelled->load()) return;
        const QString message = QString::fromStdString(e.what());
        recorder_->play_cue("assets/wrong-short.wav");
        console_line(
            QStringLiteral("Transcription error: An error occurred during transcription: %1").arg(message));
        const QString step = next_step_after(e, run->transcription_model);
        const bool unknown_model = model_missing(e);
        if (!ui_step(*ui_, run, [this, run, message, step, unknown_model] {
                set_run_status(*run, tr("Status: Error during transcription"), QStringLiteral("red"));
                show_run_failure(tr("Transcription Error"),
                                 tr("An error occurred while Transcribing: %1").arg(message), step,
                                 run->transcription_model, ModelKind::transcription, unknown_model);
            })) {
            return;
        }
    }
    ui_step(*ui_, run, [this, run] { end_run(run); });
}

Corvane::RunStep Corvane::produce_output(const std::shared_ptr<ProcessingRun>& run, QString& output) {
    TranscriptionRequest request;
    request.file_bytes = read_recording(run->file);
    if (!run->send_without_speech && !worth_sending(request.file_bytes)) {
        // Speech-to-text models invent text for silence, which would be pasted into the user's document.
        // The file stays for "Retry Last Recording".
        console_line("No speech in the recording; nothing was sent.");
        recorder_->play_cue("assets/wrong-short.wav");
        return RunStep::ended;
    }
    request.model = run->transcription_model.toStdString();
    const std::vector<std::string> languages = spoken_languages(run->language.toStdString());
    const bool takes_lists = takes_keywords_and_languages(request.model);
    // A model that takes one language only is left to detect it among several.
    if (languages.size() == 1) request.language = languages.front();
    if (languages.size() > 1 && takes_lists) request.languages = languages;
    request.prompt = vocabulary_prompt(run->vocabulary.toStdString());
    if (takes_lists) request.keywords = vocabulary_keywords(run->vocabulary.toStdString()).keywords;
    if (!run->client) throw std::runtime_error("No API client");
    // What the service heard, as the user spells it: this is the text shown, kept and copy-edited.
    const QString transcript = apply_replacements(
        QString::fromStdString(transcribe_recording(*run->client, std::move(request))), run->replacements);

    if (!ui_step(*ui_, run, [this, transcript] {
            add_to_history(transcript);
            last_trancription = transcript;
        })) {
        return RunStep::dropped;
    }

    if (run->mode != QLatin1String("edit")) {
        console_line("Outputting Raw Transcription Only");
        if (!ui_step(*ui_, run, [this, transcript] { transcription_text->setPlainText(transcript); }))
            return RunStep::dropped;
        output = transcript;
        return RunStep::go_on;
    }
    console_line("AI Editing Transcription");
    if (!ui_step(*ui_, run, [this, run, transcript] {
            transcription_text->setPlainText(transcript);
            set_run_status(*run, tr("Status: Processing - AI Editing..."), QStringLiteral("green"));
        })) {
        return RunStep::dropped;
    }
    const std::optional<QString> edited = process_with_gpt_model(transcript, run);
    // A failure has been reported; the transcript stays shown, in the history and in "Last Transcript", and
    // nothing is copied or pasted.
    if (!edited) return RunStep::ended;
    if (!ui_step(*ui_, run, [this, edited] {
            add_to_history(*edited);
            last_edit = *edited;
            transcription_text->setPlainText(*edited);
        })) {
        return RunStep::dropped;
    }
    output = *edited;
    return RunStep::go_on;
}

Corvane::RunStep Corvane::deliver(const std::shared_ptr<ProcessingRun>& run, const QString& output) {
    const std::optional<Delivery::Delivered> delivered = delivery_->deliver(output, run->cancelled);
    if (!delivered || run->cancelled->load()) return RunStep::dropped;

    if (delivered->no_way_to_paste) {
        // Nothing was pasted, so nothing may say it was: with the text on the clipboard the user is
        // told to paste it; without, there is nothing to offer.
        if (delivered->copied) {
            console_line(kPasteByHand);
            if (!ui_step(*ui_, run, [this] {
                    paste_notice = tr(kPasteByHand);
                    show_desktop_notification(QStringLiteral("Corvane"), paste_notice);
                })) {
                return RunStep::dropped;
            }
        } else {
            diagnostic_line("Nothing was pasted: this desktop offers no way of pasting");
        }
        recorder_->play_cue("assets/double-pop-down.wav");
        return RunStep::ended;
    }

    console_line(
        "Transcription Complete: The audio has been transcribed and the text has been placed in the input "
        "area.");
    recorder_->play_cue("assets/double-pop-down.wav");
    return RunStep::go_on;
}

std::optional<QString> Corvane::process_with_gpt_model(const QString& text,
                                                       const std::shared_ptr<ProcessingRun>& run) {
    struct EditSettings {
        QString system_prompt;
        QString model;
    };
    const std::optional<EditSettings> settings = on_ui(*ui_, run, [this] {
        return EditSettings{settings_->get_system_prompt(), settings_->models().ai_model};
    });
    if (!settings) return std::nullopt;
    console_line(QStringLiteral("About to process with AI Model %1").arg(settings->model));
    try {
        if (!run->client) throw std::runtime_error("No API client");
        return QString::fromStdString(run->client->chat(
            settings->model.toStdString(),
            build_chat_messages(settings->system_prompt.toStdString(), text.toStdString()), 8000));
    } catch (const std::exception& e) {
        if (run->cancelled->load()) return std::nullopt;
        const QString message = QString::fromStdString(e.what());
        recorder_->play_cue("assets/wrong-short.wav");
        const QString step = next_step_after(e, settings->model);
        const bool unknown_model = model_missing(e);
        ui_step(*ui_, run, [this, message, step, model = settings->model, unknown_model] {
            show_run_failure(tr("GPT Processing Error"),
                             tr("An error occurred while processing with GPT: %1").arg(message), step, model,
                             ModelKind::chat, unknown_model);
        });
        return std::nullopt;
    }
}

void Corvane::copy_last_transcription() {
    try {
        delivery_->auto_copy_text(last_trancription);
    } catch (const std::exception& e) {
        message_box(
            BoxKind::Error, tr("Auto-Copy Error"),
            tr("Failed to copy the transcription to clipboard: %1").arg(QString::fromStdString(e.what())));
    }
}

void Corvane::copy_last_edit() {
    try {
        delivery_->auto_copy_text(last_edit);
    } catch (const std::exception& e) {
        message_box(
            BoxKind::Error, tr("Auto-Copy Error"),
            tr("Failed to copy the last edit to clipboard: %1").arg(QString::fromStdString(e.what())));
    }
}

}  // namespace corvane
