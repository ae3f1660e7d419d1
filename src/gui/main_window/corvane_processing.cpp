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

// How long a delivery keeps the clipboard for the pasting application at most.
constexpr std::chrono::milliseconds kFetchWait{2000};
// How long a paste's text stays on a clipboard whose fetch cannot be seen before the earlier content comes
// back; a focused application asks for it within milliseconds of the chord.
constexpr std::chrono::milliseconds kUnseenFetchWait{500};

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

void Corvane::post_to_ui(std::function<void()> work) {
    // Queued with the window as context: if the window is gone first, the call is dropped, never run.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

bool Corvane::run_on_ui_and_wait(std::function<void()> work) {
    if (QThread::currentThread() == thread()) {
        work();
        return true;
    }
    struct Handoff {
        enum class State { queued, running, done, dropped };
        std::mutex mutex;
        std::condition_variable done_cv;
        State state = State::queued;
    };
    using State = Handoff::State;
    auto handoff = std::make_shared<Handoff>();
    post_to_ui([handoff, work = std::move(work)] {
        {
            const std::lock_guard<std::mutex> lock(handoff->mutex);
            if (handoff->state == State::dropped) return;
            handoff->state = State::running;
        }
        work();
        const std::lock_guard<std::mutex> lock(handoff->mutex);
        handoff->state = State::done;
        handoff->done_cv.notify_all();
    });
    const auto going_away = shutting_down;
    std::unique_lock<std::mutex> lock(handoff->mutex);
    while (handoff->state != State::done) {
        if (going_away->load()) {
            // Work not yet begun never runs; work under way owns what it touches and may finish alone.
            if (handoff->state == State::queued) handoff->state = State::dropped;
            return false;
        }
        handoff->done_cv.wait_for(lock, std::chrono::milliseconds(50));
    }
    return true;
}

namespace {

using Run = Corvane::ProcessingRun;

// Runs `work` on the UI thread for `run` and gives back its result; nothing once the run has been cancelled
// or the window is going away. Whatever `work` touches is captured by value.
template <typename Work>
auto on_ui(Corvane& window, const std::shared_ptr<Run>& run, Work work)
    -> std::optional<std::invoke_result_t<Work&>> {
    auto result = std::make_shared<std::optional<std::invoke_result_t<Work&>>>();
    if (!window.run_on_ui_and_wait([result, run, work]() mutable {
            if (!run->cancelled->load()) *result = work();
        })) {
        return std::nullopt;
    }
    return std::move(*result);
}

template <typename Work>
bool ui_step(Corvane& window, const std::shared_ptr<Run>& run, Work work) {
    return on_ui(window, run,
                 [work]() mutable {
                     work();
                     return true;
                 })
        .has_value();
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
    if (!ui_step(*this, run, [this, run] {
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
                ui_step(*this, run, [this, run] { end_run(run); });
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
        if (!ui_step(*this, run, [this, run, message, step, unknown_model] {
                set_run_status(*run, tr("Status: Error during transcription"), QStringLiteral("red"));
                show_run_failure(tr("Transcription Error"),
                                 tr("An error occurred while Transcribing: %1").arg(message), step,
                                 run->transcription_model, ModelKind::transcription, unknown_model);
            })) {
            return;
        }
    }
    ui_step(*this, run, [this, run] { end_run(run); });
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

    if (!ui_step(*this, run, [this, transcript] {
            add_to_history(transcript);
            last_trancription = transcript;
        })) {
        return RunStep::dropped;
    }

    if (run->mode != QLatin1String("edit")) {
        console_line("Outputting Raw Transcription Only");
        if (!ui_step(*this, run, [this, transcript] { transcription_text->setPlainText(transcript); }))
            return RunStep::dropped;
        output = transcript;
        return RunStep::go_on;
    }
    console_line("AI Editing Transcription");
    if (!ui_step(*this, run, [this, run, transcript] {
            transcription_text->setPlainText(transcript);
            set_run_status(*run, tr("Status: Processing - AI Editing..."), QStringLiteral("green"));
        })) {
        return RunStep::dropped;
    }
    const std::optional<QString> edited = process_with_gpt_model(transcript, run);
    // A failure has been reported; the transcript stays shown, in the history and in "Last Transcript", and
    // nothing is copied or pasted.
    if (!edited) return RunStep::ended;
    if (!ui_step(*this, run, [this, edited] {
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
    // The clipboard is written on the UI thread; the paste chord is sent from here, because on X11 the
    // pasting application asks us, the clipboard's owner, for the text, and the UI thread must be free
    // to answer.
    std::unique_lock<std::mutex> delivery(delivery_mutex);
    // Asked before copying: some terminals paste the primary selection, which then needs the text too.
    // The way of pasting knows where its keys go, so the delivery is made and the route chosen first;
    // the paste then goes the same way (asking each way whether it is available may ask the desktop).
    run_on_ui_and_wait([this] { make_delivery(); });
    PasteMechanism* const route = paste_chain.first_available();
    const std::vector<std::string> focused =
        route ? route->focused_application() : std::vector<std::string>();
    const std::optional<Copied> copied = copy_for_paste(run, output, focused);
    if (!copied) return RunStep::dropped;
    if (copied->copied && copied->earlier && run->cancelled->load()) {
        // Cancelled before the paste: nothing was delivered, so the user's own content comes back now.
        const auto earlier = copied->earlier;
        run_on_ui_and_wait([earlier, output] { earlier->put_back_over(output); });
    }
    bool no_way_to_paste = false;
    if (copied->paste && !run->cancelled->load()) {
        const std::optional<bool> pasted = paste_copied(run, route, *copied, output);
        if (!pasted) return RunStep::dropped;
        no_way_to_paste = !*pasted;
    }
    delivery.unlock();
    if (run->cancelled->load()) return RunStep::dropped;

    if (no_way_to_paste) {
        // Nothing was pasted, so nothing may say it was: with the text on the clipboard the user is
        // told to paste it; without, there is nothing to offer.
        if (copied->copied) {
            console_line(kPasteByHand);
            if (!ui_step(*this, run, [this] {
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

std::optional<Corvane::Copied> Corvane::copy_for_paste(const std::shared_ptr<ProcessingRun>& run,
                                                       const QString& output,
                                                       const std::vector<std::string>& focused) {
    return on_ui(*this, run, [this, output, focused] {
        if (!clipboard_fetches) clipboard_fetches = std::make_unique<ClipboardFetches>();
        make_delivery();
        Copied d;
        d.paste = auto_paste;
        d.chord = paste_chord_for(focused, settings_->terminal_chords());
        if (auto_copy) {
            try {
                if (settings_->is_on(Switch::restore_clipboard) && d.paste)
                    d.earlier = std::make_shared<ClipboardSnapshot>(
                        ClipboardSnapshot::take(*desktop_clipboard, d.chord.primary));
                auto_copy_text(output);
                if (d.paste && d.chord.primary) desktop_clipboard->set_primary_text(output);
                d.copied = true;
            } catch (const std::exception& e) {
                message_box(
                    BoxKind::Error, tr("Auto-Copy Error"),
                    tr("Failed to auto-copy the transcription: %1").arg(QString::fromStdString(e.what())));
            }
        }
        d.wait_for_fetch = desktop_clipboard->served_by_this_process();
        return d;
    });
}

std::optional<bool> Corvane::paste_copied(const std::shared_ptr<ProcessingRun>& run, PasteMechanism* route,
                                          const Copied& copied, const QString& output) {
    const std::uint64_t fetches = clipboard_fetches->count();
    try {
        if (!auto_paste_text(route, copied.chord)) return false;
        if (copied.copied && copied.wait_for_fetch && !clipboard_fetches->wait_past(fetches, kFetchWait)) {
            diagnostic_line("The application with the keyboard focus did not fetch the pasted text within " +
                            std::to_string(kFetchWait.count()) + " ms");
        }
        // Even when the run was cancelled meanwhile: the paste has gone out.
        if (copied.copied && copied.earlier) {
            // A clipboard served by a helper process shows us no fetch: the application gets a moment to
            // take the text before the earlier content replaces it.
            if (!copied.wait_for_fetch) QThread::msleep(kUnseenFetchWait.count());
            const auto earlier = copied.earlier;
            run_on_ui_and_wait([earlier, output] { earlier->put_back_over(output); });
        }
    } catch (const std::exception& e) {
        const QString message = QString::fromStdString(e.what());
        if (!ui_step(*this, run, [this, message] {
                message_box(BoxKind::Error, tr("Auto-Paste Error"),
                            tr("Failed to auto-paste the transcription: %1").arg(message));
            })) {
            return std::nullopt;
        }
    }
    return true;
}

std::optional<QString> Corvane::process_with_gpt_model(const QString& text,
                                                       const std::shared_ptr<ProcessingRun>& run) {
    struct EditSettings {
        QString system_prompt;
        QString model;
    };
    const std::optional<EditSettings> settings = on_ui(*this, run, [this] {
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
        ui_step(*this, run, [this, message, step, model = settings->model, unknown_model] {
            show_run_failure(tr("GPT Processing Error"),
                             tr("An error occurred while processing with GPT: %1").arg(message), step, model,
                             ModelKind::chat, unknown_model);
        });
        return std::nullopt;
    }
}

void Corvane::make_delivery() {
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!desktop_clipboard) desktop_clipboard = make_desktop_clipboard(environment);
    if (paste_chain.mechanisms().empty()) {
        paste_chain = make_paste_chain(
            environment, [this] { return keyboard.get(); },
            [this] { return remote_desktop_keyboard_offered.load(); },
            [this]() -> RemoteDesktopKeyboard& { return remote_desktop_keyboard(); });
    }
}

void Corvane::auto_copy_text(const QString& text) {
    make_delivery();
    desktop_clipboard->set_text(text);
}

bool Corvane::auto_paste_text(PasteMechanism* route, const PasteChord& paste) {
    if (!route) return false;
    route->send(is_mac ? "command+v" : paste.chord);
    return true;
}

void Corvane::copy_last_transcription() {
    try {
        auto_copy_text(last_trancription);
    } catch (const std::exception& e) {
        message_box(
            BoxKind::Error, tr("Auto-Copy Error"),
            tr("Failed to copy the transcription to clipboard: %1").arg(QString::fromStdString(e.what())));
    }
}

void Corvane::copy_last_edit() {
    try {
        auto_copy_text(last_edit);
    } catch (const std::exception& e) {
        message_box(
            BoxKind::Error, tr("Auto-Copy Error"),
            tr("Failed to copy the last edit to clipboard: %1").arg(QString::fromStdString(e.what())));
    }
}

}  // namespace corvane
