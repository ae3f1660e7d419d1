#include "app/dictation.h"

#include <QDateTime>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>

#include "app/data_folders.h"
#include "app/live_transcription.h"
#include "app/live_upload.h"
#include "app/recording_upload.h"
#include "base/console.h"
#include "core/app_prompts.h"
#include "core/chat_message.h"
#include "core/failure_advice.h"
#include "core/openai_wire.h"
#include "core/replacements.h"
#include "platform/desktop_notification.h"
#include "platform/service/openai_client.h"

namespace corvane {

// One processing run, from its start on the UI thread to its end. The run's thread and the UI thread share
// it, so a hand-off never points into the run thread's stack.
namespace {

// A value learnt on one thread and waited for on another.
template <typename Value>
class Told {
  public:
    void tell(Value value) {
        const std::lock_guard<std::mutex> lock(mutex_);
        value_ = std::move(value);
        known_ = true;
        told_.notify_all();
    }
    // The value once told; an empty one when it is not told within `at_most`.
    Value wait(std::chrono::milliseconds at_most) {
        std::unique_lock<std::mutex> lock(mutex_);
        told_.wait_for(lock, at_most, [this] { return known_; });
        return value_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable told_;
    bool known_ = false;
    Value value_{};
};

}  // namespace

// Where a take's text goes, learnt as the take starts: the application that has the focus and, for a voice
// command, the selected text. Both may be asked for on a thread of their own, since the desktop may take a
// moment to tell, and copying the selection takes a key chord.
struct Dictation::TakeTarget {
    // The focused application's names; none when the desktop does not tell.
    Told<std::vector<std::string>> application;
    // A voice command's selection; empty when nothing is selected.
    Told<QString> selection;
};

struct Dictation::ProcessingRun {
    // Taken on the UI thread when the run starts: a recording stopped or a setting changed meanwhile cannot
    // change what this run sends.
    std::string file;
    Mode mode = Mode::transcribe;
    QString transcription_model;
    QString language;
    QString vocabulary;
    std::vector<Replacement> replacements;
    std::shared_ptr<OpenAIClient> client;
    UploadChoice upload;
    // Where the take's text goes; none for a retry.
    std::shared_ptr<TakeTarget> target;
    // The segments of the take sent while it was recorded, or its live session; none for a retry.
    std::shared_ptr<LiveUpload> live;
    std::shared_ptr<LiveTranscription> live_session;
    // A take without speech is sent only when the user insists (a retry).
    bool send_without_speech = false;
    // DELIVER_RAW_ON_EDIT_FAILURE as the run started, for a dictation copy-edited (never a voice command,
    // whose transcript is the instruction); and whether its copy-edit failed, so that it delivered the raw
    // transcript.
    bool raw_on_edit_failure = false;
    bool unedited = false;
    // The failed copy-edit's box, shown once the raw transcript is delivered: shown before, it would hold
    // the run (a box waits for its answer) and take the focus the paste needs.
    std::function<void()> edit_failure_box;
    // The take's entry in the history; 0 when none is kept.
    std::int64_t history_id = 0;
    // The client's cancel flag as the run started; once set, the run hands nothing more to the window.
    std::shared_ptr<const std::atomic<bool>> cancelled;
    // The run's own step for the status line; UI thread only.
    Status status;
    std::uint64_t status_order = 0;
};

namespace {

// How long a run waits for what its take learnt as it started: the focused application, the selection
// copied with a chord (which waits for the user to let go of the keys).
constexpr std::chrono::milliseconds kTargetWait{3000};

// Where no way of pasting exists, the text waits on the clipboard for the user.
const char* const kPasteByHand = QT_TRANSLATE_NOOP("corvane::Dictation", "Copied — press Ctrl+V to paste");

std::string read_recording(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Could not open the recording " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw std::runtime_error("Could not read the recording " + path);
    return bytes.str();
}

// Every field of a transcription request but the audio and the prompt.
TranscriptionRequest transcription_form(const QString& model, const QString& language,
                                        const QString& vocabulary) {
    TranscriptionRequest form;
    form.model = model.toStdString();
    const std::vector<std::string> languages = spoken_languages(language.toStdString());
    const bool takes_lists = takes_keywords_and_languages(form.model);
    // A model that takes one language only is left to detect it among several.
    if (languages.size() == 1) form.language = languages.front();
    if (languages.size() > 1 && takes_lists) form.languages = languages;
    if (takes_lists) form.keywords = vocabulary_keywords(vocabulary.toStdString()).keywords;
    return form;
}

}  // namespace

QString mode_name(Mode mode) {
    switch (mode) {
        case Mode::edit:
            return QStringLiteral("edit");
        case Mode::command:
            return QStringLiteral("command");
        case Mode::transcribe:
            break;
    }
    return QStringLiteral("transcribe");
}

QString colour_name(StatusColour colour) {
    switch (colour) {
        case StatusColour::red:
            return QStringLiteral("red");
        case StatusColour::green:
            return QStringLiteral("green");
        case StatusColour::orange:
            return QStringLiteral("orange");
        case StatusColour::blue:
            return QStringLiteral("blue");
    }
    return QStringLiteral("blue");
}

Dictation::Dictation(Settings& settings, Recorder& recorder, Delivery& delivery, History& history,
                     Boxes& boxes, const UiThread& ui, QObject* parent)
    : QObject(parent),
      settings_(settings),
      recorder_(recorder),
      delivery_(delivery),
      history_(history),
      boxes_(boxes),
      ui_(ui),
      last_trancription_(tr("NO LATEST TRANSCRIPTION")),
      last_edit_(tr("NO LATEST EDIT")) {}

Dictation::~Dictation() {
    shut_down();
}

void Dictation::shut_down() {
    requests_cancelled_->store(true);
    drop_live_upload();
    processing_threads_.wait_all(std::chrono::minutes(1));
    connection_threads_.wait_all(std::chrono::minutes(1));
}

void Dictation::make_client() {
    // Requests under way end as soon as the program starts going away (it waits for the runs, and must not
    // sit out a slow answer from the service) or the user cancels the runs.
    OpenAIClientOptions options;
    options.cancel = requests_cancelled_;
    options.chat_dialects = chat_dialects_;
    client_ = make_openai_client(settings_.api_key().toStdString(), std::move(options));
}

// --- the recording controller ----------------------------------------------------------------------------

void Dictation::toggle_recording(Mode mode) {
    if (!recorder_.is_recording()) {
        current_button_mode_ = mode;
        console_line(std::string());
        console_line(QStringLiteral("About to start recording. mode = %1").arg(mode_name(mode)));
        start_recording();
    } else {
        console_line(
            QStringLiteral("About to stop recording. mode = %1").arg(mode_name(current_button_mode_)));
        stop_recording();
    }
}

void Dictation::start_recording() {
    if (!start_take_target()) return;
    if (const std::optional<QString> failure = recorder_.open(settings_.input_device())) {
        // Nothing has changed yet: the buttons keep their idle look and the next press tries again.
        boxes_.ask(BoxKind::Error, tr("Device Error"), *failure);
        return;
    }
    start_live_upload();
    emit recording_started();
    console_line("Update status label");
    emit status_changed();
    recorder_.play_cue("assets/pop.wav");

    console_line("Starting Recording");
    console_line("Starting Recording thread");
    recorder_.capture();
}

void Dictation::stop_recording() {
    recorder_.stop();
    std::shared_ptr<LiveUpload> live = std::move(live_upload_);
    std::shared_ptr<LiveTranscription> live_session = std::move(live_session_);

    console_line(
        QStringLiteral("Stopping, about to trigger '%1' mode...").arg(mode_name(current_button_mode_)));
    emit recording_stopped();
    recorder_.play_cue("assets/pop-down.wav");

    try {
        audio_file_ = recorder_.write_recording_file();
    } catch (const std::exception& e) {
        // The earlier recording file is still whole; the blocks stay with the recorder until the next take.
        emit status_changed();
        live_upload_ = std::move(live);
        live_session_ = std::move(live_session);
        drop_live_upload();
        take_target_.reset();
        QString text =
            tr("An error occurred while saving the recording: %1").arg(QString::fromStdString(e.what()));
        if (history_.hold_take(history_entry(current_button_mode_), recorder_.blocks()))
            text +=
                QStringLiteral("\n\n") +
                tr("The take is not lost: it is kept in File > History, and until the disk has room for it, "
                   "in memory. Send it from there, or with Play > Retry Last Recording.");
        boxes_.ask(BoxKind::Error, tr("Recording error"), text);
        return;
    }
    last_take_target_ = take_target_;
    // Only a take that is safe on disk is sent on; its rest was encoded while it was recorded.
    if (live) live->send_rest();
    if (live_session) {
        live_session->end_take();
        // The copy-edit is a round trip and the service's answer away: its connection, warmed as the take
        // began, may have idled past the client's age limit during a long take.
        if (client_ && current_button_mode_ != Mode::transcribe)
            connection_threads_.start([client = client_] { client->warm_up(1); });
    }
    const std::int64_t history_id = keep_in_history(current_button_mode_);
    start_processing_run({tr("Status: Processing - Audio File..."), StatusColour::green}, false,
                         {std::move(live), std::move(live_session), std::move(take_target_), history_id, {}});
}

bool Dictation::start_take_target() {
    auto target = std::make_shared<TakeTarget>();
    bool copy_selection = false;
    if (current_button_mode_ == Mode::command) {
        // Read as the chord is pressed: what is selected then is what the instruction is about. A desktop
        // that cannot tell has it copied once the focused application, and so its copy chord, is known.
        const std::optional<QString> selection = delivery_.selected_text();
        if (selection && too_long_a_selection(*selection)) return false;
        if (selection)
            target->selection.tell(*selection);
        else
            copy_selection = true;
    }
    const Mode mode = current_button_mode_;
    connection_threads_.start([this, target, mode, copy_selection] {
        std::vector<std::string> application = delivery_.focused_application();
        if (mode == Mode::edit) {
            ui_.post([this, target, application] {
                if (take_target_ == target) describe_take(application);
            });
        }
        target->application.tell(application);
        if (!copy_selection) return;
        const QString selection = delivery_.copy_selection(application).value_or(QString());
        target->selection.tell(selection);
        // Refused as one read at the press is; a take that has ended meanwhile is refused by its run.
        ui_.post([this, target, selection] {
            if (take_target_ == target && recorder_.is_recording() && too_long_a_selection(selection))
                cancel_recording();
        });
    });
    take_target_ = std::move(target);
    return true;
}

bool Dictation::too_long_a_selection(const QString& selection) {
    if (static_cast<std::size_t>(selection.size()) <= kMaxCommandSelection) return false;
    boxes_.ask(
        BoxKind::Error, tr("Selection Too Long"),
        tr("The selected text has %1 characters; a voice command takes at most %2. Select less and try "
           "again.")
            .arg(selection.size())
            .arg(kMaxCommandSelection));
    return true;
}

void Dictation::start_live_upload() {
    drop_live_upload();
    if (!client_) return;
    if (start_live_session()) return;
    const ModelChoice& models = settings_.models();
    live_upload_ = std::make_shared<LiveUpload>(
        client_,
        transcription_form(models.transcription_model, models.whisper_language,
                           models.transcription_vocabulary),
        models.transcription_vocabulary.toStdString(), upload_choice(), kSampleRate);
    recorder_.set_block_listener([live = live_upload_](const std::string& block) { live->add_block(block); });
    // The take's requests then find their connections open: two, since the rest of the take often goes
    // while the last segment's answer is still coming.
    connection_threads_.start([client = client_] { client->warm_up(2); });
}

bool Dictation::start_live_session() {
    const ModelChoice& models = settings_.models();
    if (!models.live_transcription || services_without_live_.contains(client_->base_address())) return false;
    const std::string vocabulary = models.transcription_vocabulary.toStdString();
    LiveSessionSettings live;
    live.model = models.live_transcription_model.toStdString();
    live.prompt = vocabulary_prompt(vocabulary);
    live.keywords = vocabulary_keywords(vocabulary).keywords;
    live.languages = spoken_languages(models.whisper_language.toStdString());
    // The words show as the user spells them. Words still on their way when the take is cancelled or has
    // its final text are not shown.
    auto session = std::make_shared<std::weak_ptr<LiveTranscription>>();
    auto show = [this, session, replacements = settings_.replacements()](const std::string& words) {
        const QString text = apply_replacements(QString::fromStdString(words), replacements);
        ui_.post([this, session, text] {
            const std::shared_ptr<LiveTranscription> heard = session->lock();
            if (heard && heard->showing_words()) emit live_words(text);
        });
    };
    live_session_ = std::make_shared<LiveTranscription>(
        client_->base_address(), settings_.api_key().toStdString(), live, kSampleRate, std::move(show));
    *session = live_session_;
    recorder_.set_block_listener(
        [live = live_session_](const std::string& block) { live->add_block(block); });
    // In mode "edit" the copy-edit then finds its connection open.
    connection_threads_.start([client = client_] { client->warm_up(1); });
    return true;
}

void Dictation::drop_live_upload() {
    if (live_session_) {
        live_session_->cancel();
        connection_threads_.start([live = std::move(live_session_)]() mutable { live.reset(); });
    }
    if (!live_upload_) return;
    live_upload_->cancel();
    // Its requests end within a fraction of a second, but not on the UI thread's time.
    connection_threads_.start([live = std::move(live_upload_)]() mutable { live.reset(); });
}

UploadChoice Dictation::upload_choice() const {
    return UploadChoice{settings_.upload_format(), wav_only_services_};
}

void Dictation::cancel_recording() {
    if (!recorder_.is_recording()) {
        cancel_processing_runs();
        return;
    }
    recorder_.cancel();
    drop_live_upload();
    take_target_.reset();
    emit recording_cancelled();
    emit status_changed();
    recorder_.play_cue("assets/wrong-short.wav");
}

void Dictation::retry_last_recording() {
    // The old take's text would be pasted while the user still dictates.
    if (recorder_.is_recording()) {
        console_line("Retry refused: a recording is under way.");
        return;
    }
    // A take that never reached the user goes first: the recording file may hold a later one.
    if (const std::optional<HistoryEntry> waiting = history_.newest_undelivered()) {
        send_again(*waiting);
        return;
    }
    // A voice command is carried out again on the text it was spoken over.
    TakeUnderWay take;
    if (current_button_mode_ == Mode::command) take.target = last_take_target_;
    send_file_again(data_folders().recording_file(),
                    tr("No previous recording found to retry in tmp folder."), std::move(take));
}

void Dictation::send_file_again(const std::string& file, const QString& missing, TakeUnderWay take) {
    std::error_code ec;
    if (file.empty() || !std::filesystem::exists(file, ec)) {
        boxes_.ask(BoxKind::Error, tr("Retry Failed"), missing);
        return;
    }
    recorder_.play_cue("assets/pop.wav");
    audio_file_ = file;
    if (take.history_id == 0) take.history_id = keep_in_history(take.mode.value_or(current_button_mode_));
    start_processing_run({tr("Status: Retrying transcription..."), StatusColour::orange}, true,
                         std::move(take));
}

void Dictation::insert(const QString& text) {
    // The paste waits for the application to fetch the text from us, so it goes from a thread of its own.
    processing_threads_.start([this, text, cancelled = requests_cancelled_] {
        const std::optional<Delivery::Delivered> done = delivery_.deliver(text, cancelled, true);
        if (!done) return;
        QString outcome = tr("Inserted");
        if (done->no_way_to_paste) outcome = done->copied ? tr(kPasteByHand) : QString();
        ui_.post([this, outcome] { emit inserted(outcome); });
    });
}

void Dictation::send_again(const HistoryEntry& entry) {
    if (recorder_.is_recording()) {
        console_line("Retry refused: a recording is under way.");
        return;
    }
    TakeUnderWay take;
    take.history_id = entry.id;
    for (const Mode mode : {Mode::transcribe, Mode::edit, Mode::command}) {
        if (mode_name(mode) == entry.mode) take.mode = mode;
    }
    send_file_again(history_.take_path(entry), tr("The history no longer keeps the audio of this take."),
                    std::move(take));
}

HistoryEntry Dictation::history_entry(Mode mode) const {
    HistoryEntry entry;
    entry.time_ms = QDateTime::currentMSecsSinceEpoch();
    entry.mode = mode_name(mode);
    entry.transcription_model = settings_.models().transcription_model;
    if (mode != Mode::transcribe) entry.chat_model = settings_.models().ai_model;
    return entry;
}

std::int64_t Dictation::keep_in_history(Mode mode) {
    const std::int64_t id = history_.begin(history_entry(mode));
    history_.keep_take(id, audio_file_);
    // A disk that takes this take may take one only memory held.
    history_.write_held_takes();
    return id;
}

// --- processing runs -------------------------------------------------------------------------------------

void Dictation::start_processing_run(const Status& status, bool send_without_speech, TakeUnderWay take) {
    auto run = std::make_shared<ProcessingRun>();
    run->target = std::move(take.target);
    run->live = std::move(take.live);
    run->live_session = std::move(take.live_session);
    run->upload = upload_choice();
    run->file = audio_file_;
    run->mode = take.mode.value_or(current_button_mode_);
    run->history_id = take.history_id;
    const ModelChoice& models = settings_.models();
    run->transcription_model = models.transcription_model;
    run->language = models.whisper_language;
    run->vocabulary = models.transcription_vocabulary;
    note_left_out_keywords();
    run->replacements = settings_.replacements();
    run->client = client_;
    run->cancelled = requests_cancelled_;
    run->send_without_speech = send_without_speech;
    run->raw_on_edit_failure = run->mode == Mode::edit && settings_.deliver_raw_on_edit_failure();
    paste_notice_.clear();
    runs_under_way_.push_back(run);
    set_run_status(*run, status);
    processing_threads_.start([this, run] { transcribe_audio(run); });
}

void Dictation::note_left_out_keywords() {
    const ModelChoice& models = settings_.models();
    if (models.transcription_vocabulary == keywords_noted_for_ ||
        !takes_keywords_and_languages(models.transcription_model.toStdString())) {
        return;
    }
    keywords_noted_for_ = models.transcription_vocabulary;
    const QStringList entries =
        keywords_left_out(models.transcription_model, models.transcription_vocabulary);
    if (entries.isEmpty()) return;
    console_line(
        QStringLiteral("Vocabulary entries sent in the prompt only, since a keyword may not hold <, > or "
                       "a line break: %1")
            .arg(entries.join(QStringLiteral(", "))));
}

void Dictation::set_run_status(ProcessingRun& run, const Status& status) {
    run.status = status;
    run.status_order = ++status_changes_;
    emit status_changed();
}

void Dictation::end_run(const std::shared_ptr<ProcessingRun>& run) {
    runs_under_way_.erase(std::remove(runs_under_way_.begin(), runs_under_way_.end(), run),
                          runs_under_way_.end());
    emit status_changed();
}

std::optional<Status> Dictation::status() const {
    const ProcessingRun* latest = nullptr;
    for (const auto& run : runs_under_way_) {
        if (!latest || run->status_order > latest->status_order) latest = run.get();
    }
    if (latest) return latest->status;
    if (!paste_notice_.isEmpty()) return Status{paste_notice_, StatusColour::orange};
    return std::nullopt;
}

void Dictation::cancel_processing_runs() {
    if (runs_under_way_.empty()) return;
    QStringList cancelled;
    for (const auto& run : runs_under_way_) {
        QString step = run->status.text;
        if (step.startsWith(QLatin1String("Status: "))) step.remove(0, 8);
        cancelled << QStringLiteral("'%1' mode (%2)").arg(mode_name(run->mode), step);
    }
    console_line(QStringLiteral("Cancelled %1 processing %2: %3")
                     .arg(runs_under_way_.size())
                     .arg(runs_under_way_.size() == 1 ? QStringLiteral("run") : QStringLiteral("runs"),
                          cancelled.join(QStringLiteral(", "))));
    // Every run under way holds the current flag: setting it aborts their requests at once. Later runs get
    // a fresh flag and client.
    requests_cancelled_->store(true);
    requests_cancelled_ = std::make_shared<std::atomic<bool>>(false);
    make_client();
    runs_under_way_.clear();
    emit status_changed();
    recorder_.play_cue("assets/wrong-short.wav");
}

void Dictation::transcribe_audio(const std::shared_ptr<ProcessingRun>& run) {
    if (!ui_.step_unless_cancelled(run->cancelled, [this, run] {
            set_run_status(*run, {tr("Status: Processing - Transcript..."), StatusColour::green});
        })) {
        return;
    }
    try {
        QString output;
        switch (produce_output(run, output)) {
            case RunStep::dropped:
                return;
            case RunStep::ended:
                ui_.step_unless_cancelled(run->cancelled, [this, run] { end_run(run); });
                return;
            case RunStep::go_on:
                break;
        }
        if (deliver(run, output) == RunStep::dropped) return;
        if (run->edit_failure_box) ui_.step_unless_cancelled(run->cancelled, run->edit_failure_box);
    } catch (const std::exception& e) {
        // A run cancelled, or cut short because the program is going away, has no failure to report.
        if (run->cancelled->load()) return;
        const QString message = QString::fromStdString(e.what());
        recorder_.play_cue("assets/wrong-short.wav");
        console_line(
            QStringLiteral("Transcription error: An error occurred during transcription: %1").arg(message));
        const QString step = next_step_after(e, run->transcription_model);
        const bool unknown_model = model_missing(e);
        if (!ui_.step_unless_cancelled(run->cancelled, [this, run, message, step, unknown_model] {
                set_run_status(*run, {tr("Status: Error during transcription"), StatusColour::red});
                emit run_failed(tr("Transcription Error"),
                                tr("An error occurred while Transcribing: %1").arg(message), step,
                                run->transcription_model, ModelKind::transcription, unknown_model, false);
            })) {
            return;
        }
    }
    ui_.step_unless_cancelled(run->cancelled, [this, run] { end_run(run); });
}

bool Dictation::ended_without_speech(const std::shared_ptr<ProcessingRun>& run,
                                     const std::string& recording) {
    if (run->send_without_speech || worth_sending(recording)) return false;
    // Speech-to-text models invent text for silence, which would be pasted into the user's document.
    // The file stays for "Retry Last Recording".
    console_line("No speech in the recording; nothing was sent.");
    recorder_.play_cue("assets/wrong-short.wav");
    // Nothing was said, so nothing is waiting to be delivered.
    ui_.post([this, id = run->history_id] {
        if (id != 0) history_.remove(id);
        // The status line goes back to "Idle" as after any run; this is what tells the user why.
        emit outcome(tr("No speech heard — check the microphone"));
    });
    return true;
}

Dictation::RunStep Dictation::produce_output(const std::shared_ptr<ProcessingRun>& run, QString& output) {
    std::string recording = read_recording(run->file);
    if (ended_without_speech(run, recording)) return RunStep::ended;
    if (!run->client) throw std::runtime_error("No API client");
    // What the service heard, as the user spells it: this is the text shown, kept and copy-edited.
    bool replacements_stopped = false;
    const QString transcript =
        apply_replacements(QString::fromStdString(transcript_of(run, std::move(recording))),
                           run->replacements, &replacements_stopped);
    if (replacements_stopped) {
        console_line(
            "The replacements stopped: they would have made the transcript more than four times "
            "longer. The rules from there on were not applied.");
    }

    if (!ui_.step_unless_cancelled(run->cancelled, [this, run, transcript] {
            emit kept(transcript);
            history_.transcribed(run->history_id, transcript);
            last_trancription_ = transcript;
        })) {
        return RunStep::dropped;
    }

    std::optional<EditChoice> edit;
    if (run->mode != Mode::transcribe) {
        // Known long before the stop, but asked for off the UI thread in case the desktop is slow to tell.
        const std::vector<std::string> application =
            run->target ? run->target->application.wait(kTargetWait) : std::vector<std::string>();
        edit = ui_.unless_cancelled(run->cancelled, [this, run, application] {
            EditChoice choice = edit_choice(*run, application);
            history_.set_context(
                run->history_id, choice.transcript_only ? QString() : choice.prompt_name,
                application.empty() ? QString() : QString::fromStdString(application.back()));
            return choice;
        });
        if (!edit) return RunStep::dropped;
    }
    if (run->mode == Mode::transcribe || edit->transcript_only) {
        console_line("Outputting Raw Transcription Only");
        if (!ui_.step_unless_cancelled(run->cancelled, [this, transcript] { emit shown(transcript); }))
            return RunStep::dropped;
        output = transcript;
        return RunStep::go_on;
    }
    console_line("AI Editing Transcription");
    if (!ui_.step_unless_cancelled(run->cancelled, [this, run, transcript] {
            emit shown(transcript);
            set_run_status(*run, {tr("Status: Processing - AI Editing..."), StatusColour::green});
        })) {
        return RunStep::dropped;
    }
    const std::optional<QString> edited = process_with_gpt_model(transcript, run, *edit);
    if (!edited && run->raw_on_edit_failure) {
        // As the check boxes say, like a transcript-only take; the indicator tells it is unedited.
        console_line("Outputting Raw Transcription Only");
        run->unedited = true;
        output = transcript;
        return RunStep::go_on;
    }
    // A failure has been reported; the transcript stays shown, in the history and in "Last Transcript", and
    // nothing is copied or pasted.
    if (!edited) return RunStep::ended;
    if (!ui_.step_unless_cancelled(run->cancelled, [this, run, edited] {
            emit kept(*edited);
            history_.edited(run->history_id, *edited);
            last_edit_ = *edited;
            emit shown(*edited);
        })) {
        return RunStep::dropped;
    }
    output = *edited;
    return RunStep::go_on;
}

std::string Dictation::transcript_of(const std::shared_ptr<ProcessingRun>& run, std::string recording) {
    // The words show as the last answer streams in; only the whole text is kept and delivered.
    const auto show_so_far = [this, run](const std::string& text) {
        const QString shown_text = apply_replacements(QString::fromStdString(text), run->replacements);
        ui_.post([this, run, shown_text] {
            if (!run->cancelled->load()) emit shown(shown_text);
        });
    };
    if (std::optional<std::string> heard = live_transcript(*run)) return *heard;
    if (run->live && run->live->rest_sent()) {
        std::optional<std::string> transcript = run->live->finish(show_so_far);
        run->live.reset();
        if (transcript) return *transcript;
        // The recording file holds the whole take: it goes as one, and its failure is the one reported.
    }
    run->live.reset();
    TranscriptionRequest request =
        transcription_form(run->transcription_model, run->language, run->vocabulary);
    request.prompt = vocabulary_prompt(run->vocabulary.toStdString());
    request.file_bytes = std::move(recording);
    request.on_text = show_so_far;
    return transcribe_recording(*run->client, std::move(request), run->upload);
}

std::optional<std::string> Dictation::live_transcript(ProcessingRun& run) {
    const std::shared_ptr<LiveTranscription> live = std::move(run.live_session);
    if (!live) return std::nullopt;
    std::optional<std::string> transcript = live->finish(*run.cancelled);
    if (transcript || run.cancelled->load()) return transcript;
    // The recording file has the whole take, and goes the file's way as if there had been no session.
    console_line(QStringLiteral("Live transcription failed (%1); sending the recording file instead.")
                     .arg(QString::fromStdString(live->failure())));
    if (live->service_lacks_live_api()) services_without_live_.add(run.client->base_address());
    return std::nullopt;
}

Dictation::RunStep Dictation::deliver(const std::shared_ptr<ProcessingRun>& run, const QString& output) {
    const std::optional<Delivery::Delivered> delivered = delivery_.deliver(output, run->cancelled);
    if (!delivered || run->cancelled->load()) return RunStep::dropped;

    if (delivered->no_way_to_paste) {
        // Nothing was pasted, so nothing may say it was: with the text on the clipboard the user is told to
        // paste it; without, there is nothing to offer.
        if (delivered->copied) {
            console_line(kPasteByHand);
            if (!ui_.step_unless_cancelled(run->cancelled, [this, run] {
                    history_.delivered(run->history_id, QStringLiteral("clipboard"));
                    paste_notice_ = tr(kPasteByHand);
                    show_desktop_notification(QStringLiteral("Corvane"), paste_notice_);
                    emit outcome(paste_notice_);
                })) {
                return RunStep::dropped;
            }
        } else {
            diagnostic_line("Nothing was pasted: this desktop offers no way of pasting");
        }
        recorder_.play_cue("assets/double-pop-down.wav");
        return RunStep::ended;
    }

    // Shown in the window only, where the user turned copying and pasting off.
    QString where = QStringLiteral("window");
    if (delivered->pasted)
        where = delivered->application.empty() ? QStringLiteral("focused application")
                                               : QString::fromStdString(delivered->application);
    else if (delivered->copied)
        where = QStringLiteral("clipboard");
    // Said only of text that reached the clipboard, and through it an application: with copying off, the
    // paste chord pastes whatever the clipboard held before, and the text is in the window alone.
    QString said;
    if (delivered->copied && run->unedited) {
        said = tr("Delivered unedited");
    } else if (delivered->copied && delivered->pasted) {
        said = delivered->application.empty()
                   ? tr("Pasted into the focused application")
                   : tr("Pasted into %1").arg(QString::fromStdString(delivered->application));
    } else if (delivered->copied) {
        said = tr("Copied");
    }
    if (!ui_.step_unless_cancelled(run->cancelled, [this, run, where, said] {
            history_.delivered(run->history_id, where);
            if (!said.isEmpty()) emit outcome(said);
        }))
        return RunStep::dropped;
    console_line(
        "Transcription Complete: The audio has been transcribed and the text has been placed in the input "
        "area.");
    recorder_.play_cue("assets/double-pop-down.wav");
    return RunStep::go_on;
}

void Dictation::describe_take(const std::vector<std::string>& application) {
    if (const std::optional<QString> name = settings_.app_prompt_for(application))
        emit take_described(tr("AI Edit — %1").arg(*name));
}

Dictation::EditChoice Dictation::edit_choice(const ProcessingRun& run,
                                             const std::vector<std::string>& application) const {
    EditChoice edit;
    edit.system_prompt = settings_.get_system_prompt();
    edit.prompt_name = settings_.current_prompt_name();
    edit.model = settings_.models().ai_model;
    if (run.mode == Mode::command) {
        edit.system_prompt = settings_.command_prompt();
        edit.prompt_name = QLatin1String(Settings::kCommandPromptName);
        return edit;
    }
    // The window's class (X11 names the instance first) or its Wayland app id.
    if (settings_.send_app_context() && !application.empty()) edit.application = application.back();
    const std::optional<QString> name = settings_.app_prompt_for(application);
    if (!name) return edit;
    if (*name == QLatin1String(kTranscriptOnlyPrompt)) {
        edit.transcript_only = true;
    } else {
        edit.system_prompt = settings_.prompt_text(*name).value_or(edit.system_prompt);
        edit.prompt_name = *name;
    }
    return edit;
}

std::optional<QString> Dictation::process_with_gpt_model(const QString& text,
                                                         const std::shared_ptr<ProcessingRun>& run,
                                                         const EditChoice& edit) {
    console_line(QStringLiteral("About to process with AI Model %1").arg(edit.model));
    std::vector<ChatMessage> messages;
    if (run->mode == Mode::command) {
        const std::string instruction = text.toStdString();
        const QString selected = run->target ? run->target->selection.wait(kTargetWait) : QString();
        if (static_cast<std::size_t>(selected.size()) > kMaxCommandSelection) {
            ui_.step_unless_cancelled(run->cancelled, [this, selected] { too_long_a_selection(selected); });
            return std::nullopt;
        }
        std::optional<std::string> selection;
        if (!selected.isEmpty()) selection = selected.toStdString();
        std::random_device random;
        const std::string code = command_marker_code({instruction, selection.value_or(std::string())},
                                                     [&random] { return random(); });
        messages = {{"system", edit.system_prompt.toStdString()},
                    {"user", build_command_message(instruction, selection, code)}};
    } else {
        messages =
            build_chat_messages(edit.system_prompt.toStdString(), text.toStdString(), edit.application);
    }
    try {
        if (!run->client) throw std::runtime_error("No API client");
        return QString::fromStdString(run->client->chat(edit.model.toStdString(), messages, 8000));
    } catch (const std::exception& e) {
        if (run->cancelled->load()) return std::nullopt;
        const QString message = QString::fromStdString(e.what());
        recorder_.play_cue("assets/wrong-short.wav");
        const QString step = next_step_after(e, edit.model);
        const bool unknown_model = model_missing(e);
        QString box_text = tr("An error occurred while processing with GPT: %1").arg(message);
        // The transcript is all there is of the take; where it is not delivered anyway, the box says how
        // to get it (a voice command's transcript is its instruction, not text to keep).
        if (run->mode == Mode::edit && !run->raw_on_edit_failure)
            box_text +=
                QLatin1Char('\n') + tr("Copy > Last Transcript puts the unedited text on the clipboard.");
        const bool transcript_kept = run->mode == Mode::edit;
        std::function<void()> box = [this, box_text, step, model = edit.model, unknown_model,
                                     transcript_kept] {
            emit run_failed(tr("GPT Processing Error"), box_text, step, model, ModelKind::chat, unknown_model,
                            transcript_kept);
        };
        if (run->mode == Mode::edit && run->raw_on_edit_failure) {
            run->edit_failure_box = std::move(box);
        } else {
            ui_.step_unless_cancelled(run->cancelled, box);
        }
        return std::nullopt;
    }
}

}  // namespace corvane
