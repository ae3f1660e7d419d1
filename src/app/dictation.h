// A dictation from the press that starts a recording to the text delivered: the recording controller, and
// the processing runs that transcribe a take, have it copy-edited in mode "edit" and deliver the text, each
// on a thread of its own. Several runs may be under way at once; the status line shows the latest step of
// any of them.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/boxes.h"
#include "app/delivery.h"
#include "app/history.h"
#include "app/recorder.h"
#include "app/recording_upload.h"
#include "app/settings.h"
#include "app/ui_thread.h"
#include "base/worker_threads.h"
#include "core/model_notices.h"
#include "core/openai_api.h"

namespace corvane {

// What a recording is for: the transcript as it is, its copy-edit, or a spoken instruction carried out on
// the selected text (a voice command).
enum class Mode { transcribe, edit, command };
// "transcribe", "edit" or "command", as the console names a mode.
QString mode_name(Mode mode);

// The colours of the status line.
enum class StatusColour { red, green, orange, blue };
// The colour's name ("red"), which the window turns into a colour.
QString colour_name(StatusColour colour);

struct Status {
    QString text;
    StatusColour colour = StatusColour::blue;
};

class LiveUpload;
class LiveTranscription;

class Dictation : public QObject {
    Q_OBJECT
  public:
    Dictation(Settings& settings, Recorder& recorder, Delivery& delivery, History& history, Boxes& boxes,
              const UiThread& ui, QObject* parent = nullptr);
    ~Dictation() override;

    // --- the recording controller ------------------------------------------------------------------------
    // Starts a recording in `mode`, or stops the one under way (in the mode it started with) and processes
    // it.
    void toggle_recording(Mode mode);
    void start_recording();
    void stop_recording();
    // Cancels the recording; between recordings, the processing runs under way.
    void cancel_recording();
    // Sends the newest take the history holds undelivered again; without one, processes the recording file
    // again, in the mode of the last recording.
    void retry_last_recording();
    // Pastes `text` into the application that had the focus before Corvane's window (copied, and pasted
    // whatever the check boxes say); `inserted` tells how it went.
    void insert(const QString& text);
    // Sends the take the history kept for `entry` again, in its mode with today's models and prompt; its
    // entry takes the new texts.
    void send_again(const HistoryEntry& entry);
    Mode current_button_mode() const { return current_button_mode_; }
    void set_current_button_mode(Mode mode) { current_button_mode_ = mode; }

    // --- processing runs ---------------------------------------------------------------------------------
    // The latest step of the runs under way; once all have ended, what a delivery that could not paste
    // asks the user to do; else nothing.
    std::optional<Status> status() const;
    bool runs_under_way() const { return !runs_under_way_.empty(); }
    // Threads of runs still running, cancelled ones too.
    int processing_threads_running() const { return processing_threads_.running(); }
    // Aborts every run under way: nothing more is shown or delivered. Does nothing when none is.
    void cancel_processing_runs();
    const QString& last_trancription() const { return last_trancription_; }
    const QString& last_edit() const { return last_edit_; }

    // --- the service -------------------------------------------------------------------------------------
    std::shared_ptr<OpenAIClient> client() const { return client_; }
    // Makes the client anew from the settings' key, so a changed key is used by the next request.
    void make_client();
    // Uses `client` for the next runs.
    void use_client(std::shared_ptr<OpenAIClient> client) { client_ = std::move(client); }
    // What the service taught about wording chat requests for each model; outlives the clients.
    ChatDialects& chat_dialects() { return *chat_dialects_; }
    // Aborts the requests under way and waits for the runs to end; nothing more is handed to the window.
    void shut_down();
    // Aborts the requests under way, without waiting.
    void abandon_requests() { requests_cancelled_->store(true); }

  signals:
    void recording_started();
    // The take is over; its file is being written.
    void recording_stopped();
    void recording_cancelled();
    void status_changed();
    // A transcript or its edit, for the history.
    void kept(const QString& text);
    // The text the window shows.
    void shown(const QString& text);
    // The words of a live transcription so far, while the take is recorded: not final, replaced by `shown`.
    void live_words(const QString& text);
    // What an insert did: "Inserted", or "Copied — press Ctrl+V to paste" where it could not paste.
    void inserted(const QString& outcome);
    // What the take being recorded is for, where it is more than its mode says: the prompt the focused
    // application's rule chose ("AI Edit — Formal").
    void take_described(const QString& text);
    // What became of a run where the status line does not say it ("Pasted into firefox", "Copied",
    // "Delivered unedited", "No speech heard — check the microphone"): the indicator shows it for a
    // moment, the tray's tooltip keeps it.
    void outcome(const QString& text);
    // A run failed at `step` with `model`; `model_missing` when the service did not know it;
    // `transcript_kept` when the take's transcript is "Last Transcript" (its copy-edit failed).
    void run_failed(const QString& title, const QString& text, const QString& step, const QString& model,
                    ModelKind kind, bool model_missing, bool transcript_kept);

  private:
    struct ProcessingRun;
    struct TakeTarget;
    // The copy-edit of a run: its system prompt and model, or none at all where the focused application's
    // rule says "Transcript only".
    struct EditChoice {
        QString system_prompt;
        QString prompt_name;
        QString model;
        bool transcript_only = false;
        // The application named to the model (SEND_APP_CONTEXT); empty: none.
        std::string application;
    };
    // How a step of a run ends: the run goes on, is over (and leaves the status line), or was dropped
    // (cancelled, or the window is going away: nothing more is shown).
    enum class RunStep { go_on, ended, dropped };
    // A take with no speech in it, not sent unless the user insists: says so and ends its run.
    bool ended_without_speech(const std::shared_ptr<ProcessingRun>& run, const std::string& recording);

    // The one place a processing run of `audio_file_` in the current mode is started.
    // What a take brings to its run beyond its file: its uploads under way and where its text goes. A retry
    // has none of them.
    struct TakeUnderWay {
        std::shared_ptr<LiveUpload> live;
        std::shared_ptr<LiveTranscription> live_session;
        std::shared_ptr<TakeTarget> target;
        // The history's entry of the take (0: none), and its mode where it is not the last recording's.
        std::int64_t history_id = 0;
        std::optional<Mode> mode;
    };
    void start_processing_run(const Status& status, bool send_without_speech, TakeUnderWay take);
    // A take goes while it is recorded: over a live session in live mode, else in segments; the
    // connections are opened as it starts.
    void start_live_upload();
    // The live session of the take being recorded, unless the service is known to have none.
    bool start_live_session();
    // Cancels the take's segments or session; they end on a thread of their own.
    void drop_live_upload();
    UploadChoice upload_choice() const;
    // The take's transcript: its segments sent while recording and the rest, else the whole recording.
    std::string transcript_of(const std::shared_ptr<ProcessingRun>& run, std::string recording);
    // The take's transcript from its live session; nothing without one, or when it failed (the console
    // says why) or was cancelled.
    std::optional<std::string> live_transcript(ProcessingRun& run);
    // One processing run; runs on a processing thread.
    void transcribe_audio(const std::shared_ptr<ProcessingRun>& run);
    // The run's text: the transcript and, in mode "edit", its copy-edit; shown and kept as they come.
    // Throws for a failed transcription, which the run reports.
    RunStep produce_output(const std::shared_ptr<ProcessingRun>& run, QString& output);
    // The text delivered; then the run's closing console line and cue.
    RunStep deliver(const std::shared_ptr<ProcessingRun>& run, const QString& output);
    // The edited text (a voice command's answer), or nothing after a failure (which it reports itself) or a
    // cancel.
    std::optional<QString> process_with_gpt_model(const QString& text,
                                                  const std::shared_ptr<ProcessingRun>& run,
                                                  const EditChoice& edit);
    // Names the prompt the focused `application`'s rule chooses for the take being recorded.
    void describe_take(const std::vector<std::string>& application);
    // UI thread: the prompt and model the run's copy-edit uses, for the focused `application`'s names.
    EditChoice edit_choice(const ProcessingRun& run, const std::vector<std::string>& application) const;
    // The target of the take being started; for a voice command, false when its selection is refused.
    bool start_take_target();
    // Refuses a voice command's `selection` over the size a command takes, saying so in a box. UI thread.
    bool too_long_a_selection(const QString& selection);
    // UI thread: a run's step changes, or the run ends; the status line follows.
    void set_run_status(ProcessingRun& run, const Status& status);
    void end_run(const std::shared_ptr<ProcessingRun>& run);
    // Processes `file` again as a retry, in the take's mode (the last recording's unless it names one);
    // `missing` says why not when the file is gone.
    void send_file_again(const std::string& file, const QString& missing, TakeUnderWay take);
    // A new history entry for the recording file, as a run in `mode` starts; 0 when nothing is kept.
    std::int64_t keep_in_history(Mode mode);
    // The history's entry of a take in `mode` that ends now.
    HistoryEntry history_entry(Mode mode) const;
    // Names, once per vocabulary, the entries a run's keywords leave out.
    void note_left_out_keywords();

    Settings& settings_;
    Recorder& recorder_;
    Delivery& delivery_;
    History& history_;
    Boxes& boxes_;
    const UiThread& ui_;
    Mode current_button_mode_ = Mode::transcribe;
    std::string audio_file_;
    std::shared_ptr<OpenAIClient> client_;
    // The cancel flag of `client_`: set when the program goes away, and by "Cancel Recording" between
    // recordings, which then gives the next runs a new flag and client.
    std::shared_ptr<std::atomic<bool>> requests_cancelled_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ChatDialects> chat_dialects_ = std::make_shared<ChatDialects>();
    // Runs not yet ended or cancelled, oldest first; UI thread only.
    std::vector<std::shared_ptr<ProcessingRun>> runs_under_way_;
    std::uint64_t status_changes_ = 0;
    // What the status says once every run has ended: a delivery that could not paste tells the user to.
    // Cleared when the next run starts.
    QString paste_notice_;
    QString last_trancription_;
    QString last_edit_;
    // The vocabulary last named on the console for entries left out of the keywords.
    QString keywords_noted_for_;
    WorkerThreads processing_threads_;
    // Where the text of the take being recorded goes, and of the take in the recording file (for a retry).
    std::shared_ptr<TakeTarget> take_target_;
    std::shared_ptr<TakeTarget> last_take_target_;
    // The segments, or the live session, of the take being recorded.
    std::shared_ptr<LiveUpload> live_upload_;
    std::shared_ptr<LiveTranscription> live_session_;
    // Services that refused a live session as services without the Realtime API do.
    ServiceList services_without_live_;
    // What the session learned about services that take only WAV.
    std::shared_ptr<ServiceList> wav_only_services_ = std::make_shared<ServiceList>();
    // Warm-ups, and the end of cancelled segments.
    WorkerThreads connection_threads_;
};

}  // namespace corvane
