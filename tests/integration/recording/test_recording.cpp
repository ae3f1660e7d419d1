/*
 * Runs a whole Corvane window through recording, stopping, cancelling, retrying, failing to save
 * and closing, with a sound server for input and a fake service that logs the requests it gets.
 * The fixture sets the environment first and make_window() builds the window afterwards, so a test
 * that wants another setting changes it before that call. Tests judge the outcome by
 * tmp/temp_recording.wav in the scratch directory, the fake's request list, the history and the
 * status line. Stops and retries carry on in background runs, so tests wait with run_finished()
 * before reading what a run produces.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>

#include <filesystem>

#include "gui/main_window/corvane.h"
#include "platform/audio/wav_file.h"
#include "support/fake_openai_server.h"
#include "support/file_size_limit.h"
#include "support/generated_take.h"
#include "support/main_window_fixture.h"
#include "support/modal.h"
#include "support/scratch_dir.h"
#include "support/sound_server.h"

namespace corvane::test {
namespace {

// A missing pactl and one that hangs past five seconds both give false, since waitForFinished()
// fails in either case; the exit code is read after the program has ended.
bool sound_server_running() {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return pactl.waitForFinished(5000) && pactl.exitCode() == 0;
}

// Keeps empty lines and drops text after the last newline: "\na\nb" gives "" and "a".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A short recording file of our own at `path`; returns its bytes.
std::string small_wav(const std::string& path, char fill) {
    // Three blocks' worth of data, 3 * 2048 = 6144 bytes of one fill character, so a request
    // carrying this file can be told from a fresh recording.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_wav(path, {std::string(2048 * 3, fill)});
    return read_file(path);
}

class Recording : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping here also keeps the test body from running. TearDown() still runs, with window
        // null, which reset() accepts.
        if (!sound_server_running()) GTEST_SKIP() << "needs the test sound server (scripts/test-env.sh)";
        for (const char* key :
             {"HIDE_BANNER", "TRANSCRIPTION_MODEL", "AI_MODEL", "WHISPER_LANGUAGE", "SELECTED_PROMPT"}) {
            ::unsetenv(key);
        }
        ::setenv("OPENAI_API_KEY", kFakeApiKey, 1);
        ::setenv("OPENAI_BASE_URL", fake.base_url().c_str(), 1);
        // Which recording file reaches the service is told by its bytes.
        ::setenv("UPLOAD_FORMAT", "wav", 1);
        // These are the recording file's tests: no take waits in a history to be sent first.
        ::setenv("HISTORY_DAYS", "0", 1);
    }
    void TearDown() override {
        // The window goes first, while the service it was pointed at and its settings are still
        // there.
        window.reset();
        ::unsetenv("OPENAI_BASE_URL");
        ::unsetenv("UPLOAD_FORMAT");
        ::unsetenv("HISTORY_DAYS");
    }

    // EXPECT is used because gtest's ASSERT macros need a void function, so a failed startup is
    // reported but the test goes on.
    Corvane& make_window() {
        window = std::make_unique<Corvane>();
        EXPECT_TRUE(window->startup_complete);
        window->delivery().set_auto_paste(false);
        return *window;
    }

    // Plays a tone into the virtual microphone for the next few seconds: a take with nothing in it is not
    // sent.
    std::unique_ptr<audio::Child> play_tone() {
        const std::string tone = scratch.file(QStringLiteral("tone.wav"));
        write_file(tone, Take{}.square(4.0, 8000).wav());
        auto player =
            std::make_unique<audio::Child>(std::vector<std::string>{"paplay", "-d", "speaker", tone});
        // Until the sound server plays it, and a little longer for its first blocks to reach the monitor.
        wait_until(
            [] {
                QProcess pactl;
                pactl.start(QStringLiteral("pactl"),
                            {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
                return pactl.waitForFinished(2000) && !pactl.readAllStandardOutput().trimmed().isEmpty();
            },
            3000);
        wait_until([] { return false; }, 300);
        return player;
    }

    // Records for about `ms` milliseconds of real time.
    void record_for(int ms) {
        // A failed ASSERT leaves just this helper; the calling test goes on, marked as failed.
        ASSERT_TRUE(window->recorder().is_recording());
        wait_until([] { return false; }, ms);
    }

    // Both conditions count: a run can be over while a newer recording keeps the label on "Status:
    // Recording...", so zero threads alone does not mean idle. Gives false after 15 seconds.
    bool run_finished() {
        return wait_until(
            [&] {
                return window->dictation().processing_threads_running() == 0 &&
                       window->status_label()->text() == QLatin1String("Status: Idle");
            },
            15000);
    }

    std::string recording_file() const {
        return read_file(scratch.file(QStringLiteral("tmp/temp_recording.wav")));
    }

    ScratchDir scratch;
    ModalWatcher modals;
    FakeOpenAIServer fake;
    std::unique_ptr<Corvane> window;
};

TEST_F(Recording, LooksStatusAndConsoleLinesOfARecording) {
    Corvane& w = make_window();
    const auto tone = play_tone();
    // Capture begins after the window is up, so startup output stays out of the exact comparison
    // below.
    testing::internal::CaptureStdout();
    w.dictation().toggle_recording(Mode::edit);
    for (RoundedButton* b : {w.record_button_transcribe(), w.record_button_edit()}) {
        EXPECT_EQ(b->text(), QStringLiteral("Stop and Process"));
        EXPECT_EQ(b->fg_color(), QColor("red"));
        EXPECT_EQ(b->hover_color(), QColor("#a83232"));
    }
    EXPECT_EQ(w.status_label()->text(), QStringLiteral("Status: Recording..."));
    EXPECT_EQ(w.status_label()->palette().color(QPalette::WindowText), QColor("red"));
    record_for(700);
    w.dictation().toggle_recording(Mode::edit);
    // Read with no wait after the stop, so toggle_recording() must set the label and restore the
    // buttons before it returns.
    EXPECT_EQ(w.status_label()->text(), QStringLiteral("Status: Processing - Audio File..."));
    EXPECT_EQ(w.status_label()->palette().color(QPalette::WindowText), QColor("green"));
    EXPECT_EQ(w.record_button_transcribe()->text(), QStringLiteral("Record + Transcript (Win+Ctrl+J)"));
    EXPECT_EQ(w.record_button_edit()->text(), QStringLiteral("Record + AI Edit (Win+J)"));
    for (RoundedButton* b : {w.record_button_transcribe(), w.record_button_edit()}) {
        EXPECT_EQ(b->fg_color(), QColor("#058705"));
        EXPECT_EQ(b->hover_color(), QColor("#046a38"));
    }
    ASSERT_TRUE(run_finished());
    const std::vector<std::string> out = lines_of(testing::internal::GetCapturedStdout());
    const std::string file = scratch.file(QStringLiteral("tmp/temp_recording.wav"));
    const std::vector<std::string> expected = {
        "",
        "About to start recording. mode = edit",
        "Getting Device Index",
        "Starting Stream",
        "Update status label",
        "Starting Recording",
        "Starting Recording thread",
        "About to stop recording. mode = edit",
        "Stopping, about to trigger 'edit' mode...",
        "Saving Recording to " + file,
        "AI Editing Transcription",
        "About to process with AI Model gpt-5.4-mini",
        "Transcription Complete: The audio has been transcribed and the text has been placed in the input "
        "area.",
    };
    // Whether a cue can be played depends on the machine, so those warnings are left out. rfind()
    // with position 0 tests for a prefix.
    std::vector<std::string> ours;
    for (const auto& line : out) {
        if (line.rfind("Warning: Could not play sound", 0) != 0) ours.push_back(line);
    }
    EXPECT_EQ(ours, expected);
    // Whole 1024-frame blocks of 2048 bytes after the 44-byte header.
    const std::string wav = recording_file();
    // The size must exceed one block, so an empty recording cannot pass: three blocks make 6188
    // bytes, and 6188 - 44 = 6144 leaves no remainder.
    ASSERT_GT(wav.size(), 44u + 2048u);
    EXPECT_EQ((wav.size() - 44) % 2048, 0u);
}

TEST_F(Recording, ProcessedInTheModeItWasStartedWith) {
    Corvane& w = make_window();
    const auto tone = play_tone();
    w.dictation().toggle_recording(Mode::transcribe);
    record_for(1000);
    // The stop names the other mode on purpose; the mode given at the start has to win. An edit
    // would follow the transcription with a request of its own, so exactly one request shows that
    // none was made.
    w.dictation().toggle_recording(Mode::edit);
    ASSERT_TRUE(run_finished());
    ASSERT_EQ(fake.requests().size(), 1u) << "a transcribe-mode recording is not copy-edited";
    EXPECT_EQ(w.history().size(), 1u);
    EXPECT_EQ(mode_name(w.dictation().current_button_mode()), QStringLiteral("transcribe"));
}

TEST_F(Recording, CancelWhileIdleChangesNothing) {
    Corvane& w = make_window();
    w.set_status(QStringLiteral("Status: Idle"), QStringLiteral("blue"));
    testing::internal::CaptureStdout();
    w.dictation().cancel_recording();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(w.status_label()->text(), QStringLiteral("Status: Idle"));
    EXPECT_EQ(w.recorder().cues_playing(), 0);
}

TEST_F(Recording, CancelKeepsTheEarlierRecordingAndRetrySendsIt) {
    const std::string earlier = small_wav(scratch.file(QStringLiteral("tmp/temp_recording.wav")), 'e');
    Corvane& w = make_window();
    w.dictation().toggle_recording(Mode::edit);
    record_for(300);
    w.dictation().cancel_recording();
    EXPECT_FALSE(w.recorder().is_recording());
    EXPECT_EQ(w.status_label()->text(), QStringLiteral("Status: Idle"));
    EXPECT_EQ(w.status_label()->palette().color(QPalette::WindowText), QColor("blue"));
    EXPECT_EQ(w.record_button_edit()->text(), QStringLiteral("Record + AI Edit (Win+J)"));
    // A recording reaches the file when it is stopped, not while it runs, so a cancel leaves the
    // earlier bytes in place.
    EXPECT_EQ(recording_file(), earlier);
    wait_until([] { return false; }, 200);
    EXPECT_TRUE(fake.requests().empty());

    w.dictation().retry_last_recording();
    EXPECT_EQ(w.status_label()->text(), QStringLiteral("Status: Retrying transcription..."));
    EXPECT_EQ(w.status_label()->palette().color(QPalette::WindowText), QColor("orange"));
    ASSERT_TRUE(run_finished());
    ASSERT_FALSE(fake.requests().empty());
    EXPECT_EQ(fake.requests()[0].file_bytes, earlier);
}

TEST_F(Recording, StatusLineShowsARecordingWhileAnEarlierRunGoesOn) {
    const struct {
        const char* what;
        bool run_ends_first;  // the earlier run ends while the new recording still runs
        const char* after_cancel;
        const char* colour_after_cancel;
    } cases[] = {
        {"the earlier run ends during the recording", true, "Status: Idle", "blue"},
        {"the recording is cancelled before the run ends", false, "Status: Processing - Transcript...",
         "green"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The delayed reply keeps the first run waiting for 1.5 seconds, long enough for a second
        // recording to start on top of it.
        fake.enqueue(FakeReply::transcript("the earlier take").after(std::chrono::milliseconds(1500)));
        // The fake outlives the loop's windows and its list keeps growing: the first case waits
        // for one request, the second for two.
        const std::size_t before = fake.requests().size();
        // Assigning in make_window() would build the new window before destroying the old one; the
        // reset keeps two from existing at once.
        window.reset();
        Corvane& w = make_window();
        w.dictation().toggle_recording(Mode::transcribe);
        // Well above the shortest take worth sending, also when a loaded machine delivers blocks late.
        record_for(700);
        w.dictation().toggle_recording(Mode::transcribe);
        // The take's request goes as the capture ends; the run then says it waits for the transcript.
        ASSERT_TRUE(wait_until([&] {
            return fake.requests().size() == before + 1 &&
                   w.status_label()->text() == QLatin1String("Status: Processing - Transcript...");
        }));

        w.dictation().toggle_recording(Mode::transcribe);
        ASSERT_TRUE(w.recorder().is_recording());
        if (c.run_ends_first) {
            // The finished run must add its text to the history without touching the label, which
            // belongs to the open recording.
            ASSERT_TRUE(wait_until([&] { return w.dictation().processing_threads_running() == 0; }));
            EXPECT_EQ(w.history().size(), 1u);
        }
        EXPECT_EQ(w.status_label()->text(), QStringLiteral("Status: Recording..."));
        EXPECT_EQ(w.status_label()->palette().color(QPalette::WindowText), QColor("red"));

        // With the recording out of the way the label falls back to the run still going, or to
        // Idle when there is none.
        w.dictation().cancel_recording();
        EXPECT_EQ(w.status_label()->text(), QString::fromLatin1(c.after_cancel));
        EXPECT_EQ(w.status_label()->palette().color(QPalette::WindowText), QColor(c.colour_after_cancel));
        ASSERT_TRUE(run_finished());
        EXPECT_EQ(w.history(), std::vector<QString>{QStringLiteral("the earlier take")});
    }
}

TEST_F(Recording, RetryRightAfterStartUsesTheFileLeftBehindInTranscribeMode) {
    const std::string left = small_wav(scratch.file(QStringLiteral("tmp/temp_recording.wav")), 'l');
    Corvane& w = make_window();
    // Nothing was recorded in this window, so there is no earlier mode to repeat; a single request
    // shows that the retry did not go on to edit.
    w.dictation().retry_last_recording();
    ASSERT_TRUE(run_finished());
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].file_bytes, left);
    EXPECT_EQ(w.history().size(), 1u);
}

TEST_F(Recording, RetryWithoutARecordingSaysSo) {
    // This app collects its message boxes in a list of its own; the fixture's modals stays empty,
    // which shows that no dialog opened.
    WindowlessApp windowless;
    windowless.app.dictation().retry_last_recording();
    const std::vector<Box>& boxes = windowless.boxes.shown;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Retry Failed"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("No previous recording found to retry in tmp folder."));
    EXPECT_FALSE(windowless.app.dictation().runs_under_way());
    EXPECT_TRUE(modals.boxes.empty());
}

TEST_F(Recording, UnknownDeviceLeavesTheControllerIdle) {
    Corvane& w = make_window();
    w.settings().set_input_device(QStringLiteral("No Such Microphone"));
    w.dictation().toggle_recording(Mode::edit);
    EXPECT_FALSE(w.recorder().is_recording());
    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Device Error"));
    EXPECT_EQ(modals.boxes[0].text, QStringLiteral("Device 'No Such Microphone' not found."));
    EXPECT_EQ(w.record_button_edit()->text(), QStringLiteral("Record + AI Edit (Win+J)"));
    EXPECT_EQ(w.status_label()->text(), QStringLiteral("Status: Idle"));
    // The next press works.
    w.settings().set_input_device(w.device_combo()->itemText(0));
    // Starting again with a device from the list shows that the failed start left nothing behind
    // to block it.
    w.dictation().toggle_recording(Mode::edit);
    EXPECT_TRUE(w.recorder().is_recording());
    w.dictation().cancel_recording();
}

TEST_F(Recording, FailedWriteKeepsThePreviousRecording) {
    write_file(scratch.file(QStringLiteral("tmp/temp_recording.wav")), "previous");
    Corvane& w = make_window();
    w.dictation().toggle_recording(Mode::transcribe);
    record_for(300);
    {
        // One block and the header take 2048 + 44 = 2092 bytes, over the limit of 1024, so the
        // save must fail. The scope lifts the limit right after the stop, before the checks.
        FileSizeLimit full_disk(1024);
        w.dictation().toggle_recording(Mode::transcribe);
    }
    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Recording error"));
    EXPECT_TRUE(
        modals.boxes[0].text.startsWith(QStringLiteral("An error occurred while saving the recording: ")));
    EXPECT_EQ(recording_file(), "previous");
    EXPECT_EQ(w.status_label()->text(), QStringLiteral("Status: Idle"));
    EXPECT_TRUE(w.recorder().has_blocks()) << "the captured blocks are kept until the next recording";
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Recording, WithAHistoryATakeThatCannotBeSavedIsHeldUntilTheDiskHasRoomAndRetrySendsIt) {
    ::setenv("HISTORY_DAYS", "30", 1);
    write_file(scratch.file(QStringLiteral("tmp/temp_recording.wav")), "previous");
    Corvane& w = make_window();
    History& history = w.kept_history();
    ASSERT_TRUE(history.store());
    const auto tone = play_tone();
    w.dictation().toggle_recording(Mode::transcribe);
    record_for(700);
    {
        // Nothing fits: not the recording file, not the store's log, not the compressed take.
        FileSizeLimit full_disk(1024);
        w.dictation().toggle_recording(Mode::transcribe);
        // Waits inside the limited scope: once the limit is gone, a write still under way could
        // succeed and no take would be held. Pending events are then handled before the count is
        // read.
        ASSERT_TRUE(history.wait_for_takes(std::chrono::seconds(5)));
        QApplication::processEvents();
        EXPECT_EQ(history.held_takes(), 1);
    }
    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_TRUE(modals.boxes[0].text.contains(QStringLiteral("The take is not lost")))
        << modals.boxes[0].text.toStdString();
    EXPECT_EQ(recording_file(), "previous");
    // Length of the held take, counted from the recorder's blocks for the comparison after the
    // retry. Two bytes make a sample: seven blocks are 14336 bytes, 7168 samples, or 0.448 seconds
    // at 16000 per second.
    const std::size_t samples = [&] {
        std::size_t bytes = 0;
        for (const std::string& block : w.recorder().blocks())
            bytes += block.size();
        return bytes / 2;
    }();

    // The disk has room again: the next try (every half minute, or the next take) writes it.
    history.write_held_takes();
    ASSERT_TRUE(wait_until([&] { return history.held_takes() == 0; }, 5000));
    const std::vector<HistoryEntry> waiting = history.store()->undelivered();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].mode, QStringLiteral("transcribe"));
    // "OggS" opens an Ogg file, so the take was stored compressed rather than as WAV.
    EXPECT_EQ(read_file(history.take_path(waiting[0])).substr(0, 4), "OggS");
    EXPECT_EQ(w.status_label()->text(),
              QStringLiteral(
                  "Status: A take was not delivered: see File > History, or Play > Retry Last Recording"));

    fake.set_transcript("held words");
    w.dictation().retry_last_recording();
    ASSERT_TRUE(run_finished());
    ASSERT_EQ(fake.requests().size(), 1u);
    // Durations are compared because the upload need not have the bytes of the recording; a tenth
    // of a second is 1600 samples of leeway.
    EXPECT_NEAR(fake.requests()[0].audio_seconds, static_cast<double>(samples) / 16000, 0.1)
        << "the retry sent another take than the held one";
    EXPECT_TRUE(history.store()->undelivered().empty());
}

TEST_F(Recording, ClosingWhileRecordingWritesTheRecording) {
    Corvane& w = make_window();
    w.show();
    w.dictation().toggle_recording(Mode::edit);
    record_for(400);
    // The file is read straight after close(), with no wait, so closing has to stop the recorder
    // and write the file before it returns.
    w.close();
    EXPECT_FALSE(w.recorder().is_recording());
    const std::string wav = recording_file();
    ASSERT_GT(wav.size(), 44u + 2048u);
    EXPECT_EQ((wav.size() - 44) % 2048, 0u);
    window.reset();  // a run started by the close must not touch the destroyed window
}

TEST_F(Recording, MacLabelsAreRebuiltAfterAStop) {
    Corvane& w = make_window();
    // is_mac is switched on a finished window, so its labels must be made afresh when the
    // recording look is taken off, not restored from what construction made.
    w.is_mac = true;
    w.set_recording_look(true);
    w.set_recording_look(false);
    EXPECT_EQ(w.record_button_transcribe()->text(), QStringLiteral("Record + Transcript (Cmd+Ctrl+J)"));
    EXPECT_EQ(w.record_button_edit()->text(), QStringLiteral("Record + AI Edit (Cmd+J)"));
}

}  // namespace
}  // namespace corvane::test
