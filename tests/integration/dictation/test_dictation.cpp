/*
 * Drives a real Corvane window the way a user does: chords are pressed on the X server, speech is
 * played into a virtual microphone, and the result is read back from a text field in a separate
 * process. Local servers stand in for the speech and chat services, and their recorded requests
 * show what was sent, when and how often. The fixture sets the environment and the settings file
 * before it creates a window, since a changed setting is tested by starting a new window. Most
 * waits run the event loop, because the window under test lives in the test's own process. The
 * live tests put a Realtime server in front of the file server and check which of the two paths a
 * take went.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QListView>
#include <QProcess>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/chat_message.h"
#include "gui/main_window/corvane.h"
#include "platform/desktop_delivery.h"
#include "support/child_process.h"
#include "support/fake_openai_server.h"
#include "support/fake_realtime_server.h"
#include "support/modal.h"
#include "support/scratch_dir.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// A missing pactl or one that hangs for 5 s makes waitForFinished return false, and the exit code
// is then not looked at. The fixture skips its tests in that case rather than failing them.
bool sound_server_running() {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return pactl.waitForFinished(5000) && pactl.exitCode() == 0;
}

// Reads four bytes, lowest first, by shifting in the highest one first: 80 3E 00 00 becomes
// 0x3E80, which is 16000. The cast to unsigned char keeps bytes from 0x80 up from being
// sign-extended over the others. The caller makes sure that `at + 3` lies inside the string.
std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}
// The result is unsigned. A caller that reads samples casts it to int16_t, so that FF FF becomes
// -1 and not 65535.
std::uint16_t le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}

// Checks the uploaded recording: a 16 kHz mono 16-bit PCM WAV of whole 2048-byte blocks that holds sound.
void expect_speech_wav(const std::string& wav) {
    // An assertion, not an expectation: the fixed offsets read below reach up to byte 35 and need
    // a whole header.
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    EXPECT_EQ(le16(wav, 20), 1);  // PCM
    EXPECT_EQ(le16(wav, 22), 1);  // mono
    EXPECT_EQ(le32(wav, 24), 16000u);
    EXPECT_EQ(le16(wav, 34), 16);
    // The data chunk is searched for, not assumed to follow the format directly. Its size is in
    // the four bytes after the name, and the samples start eight bytes after the name's first
    // letter.
    const std::size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    const std::uint32_t size = le32(wav, data + 4);
    EXPECT_EQ(size % 2048, 0u);
    // More than ten blocks, that is more than 0.64 s of sound at 16000 samples a second.
    EXPECT_GT(size, 2048u * 10);
    double energy = 0;
    const std::size_t samples = size / 2;
    for (std::size_t i = 0; i < samples; ++i) {
        const auto s = static_cast<std::int16_t>(le16(wav, data + 8 + 2 * i));
        energy += static_cast<double>(s) * s;
    }
    // The root mean square tells speech from silence whatever the sign of the samples. All zeros
    // give 0, and a steady level of 100 still fails the check.
    const double rms = std::sqrt(energy / static_cast<double>(samples));
    EXPECT_GT(rms, 100.0) << "the recording holds silence, not the speech";
}

// The take as uploaded: Ogg/Opus at a few kilobytes a second, holding as much speech as the recording file.
void expect_speech_upload(const test::RecordedRequest& upload, const std::string& recording_file) {
    EXPECT_EQ(upload.file_name, "temp_recording.ogg");
    EXPECT_EQ(upload.file_type, "audio/ogg");
    EXPECT_EQ(upload.audio_rate, 16000);
    // 44 bytes of header are taken off, and 16000 samples of two bytes make 32000 bytes a second.
    // The length of the upload may differ from this by one block of 1024 samples, 0.064 s.
    const double recorded = static_cast<double>(recording_file.size() - 44) / 32000.0;
    EXPECT_NEAR(upload.audio_seconds, recorded, 1024.0 / 16000.0);
    // For a take of 10 s this allows 51000 bytes, where the samples of the recording file need
    // 320000. An upload that was not compressed would fail here.
    EXPECT_LE(static_cast<double>(upload.file_bytes.size()), 5000.0 * recorded + 1000.0);
    double energy = 0;
    for (const std::int16_t s : upload.audio_samples)
        energy += static_cast<double>(s) * s;
    // The divisor is at least 1, so an upload without samples gives 0 and fails the check instead
    // of dividing by zero.
    EXPECT_GT(std::sqrt(energy / static_cast<double>(std::max<std::size_t>(upload.audio_samples.size(), 1))),
              100.0)
        << "the upload holds silence, not the speech";
}

// Holds one window, the paste target and the file service for a test. The name hides
// corvane::Dictation inside the tests, which is why they spell out the namespace when they connect
// to that class's signals.
class Dictation : public ::testing::Test {
  protected:
    // The order matters: the environment and the server address are set before the window is
    // created, and the paste target has the focus before a chord is pressed. A missing display or
    // sound server skips the test before anything is started.
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs the Xvfb display";
        if (!sound_server_running()) GTEST_SKIP() << "needs the test sound server";
        // Values from the shell that runs the tests would override the defaults the tests expect,
        // such as the model names and the absent language.
        for (const char* key :
             {"HIDE_BANNER", "TRANSCRIPTION_MODEL", "AI_MODEL", "WHISPER_LANGUAGE", "SELECTED_PROMPT"}) {
            ::unsetenv(key);
        }
        ::setenv("OPENAI_API_KEY", kFakeApiKey, 1);
        ::setenv("OPENAI_BASE_URL", fake.base_url().c_str(), 1);
        // The service after the shutdowns: the models of earlier years answer 404 (and are still listed,
        // as a service that names no shutdown date does).
        fake.set_retired_models({"whisper-1", "gpt-4o"});
        speech = scratch.file(QStringLiteral("speech.wav"));
        ASSERT_TRUE(run_command({"espeak-ng", "-w", speech, "Hello world, this is a dictation test."}, 10s));

        // A separate process, so that the text has to travel through the X server and the
        // clipboard as it would to another application. It is asked for its content over its
        // standard streams.
        target =
            std::make_unique<ChildProcess>(std::vector<std::string>{CORVANE_PASTE_TARGET, "-platform", "xcb"},
                                           ChildProcess::Pipes{true, true, false});
        ASSERT_EQ(target->read_line(10000ms), "ready") << "the paste target did not get the focus";

        start_window();
    }

    // The old window is destroyed before the new one is made, so that two never compete for the
    // same chords. Tests call this again after changing the settings file, to see the settings as
    // a restart of the program would.
    void start_window() {
        window.reset();
        window = std::make_unique<Corvane>();
        ASSERT_TRUE(window->startup_complete);
        ASSERT_EQ(window->triggers().hotkeys().size(), 4u) << "the chords could not be registered";
    }

    // Runs "Retry Last Recording", as `corvane --retry` does, and waits for the run to end.
    void retry() {
        // The run goes on in a processing thread and ends in the window, so the wait looks at both
        // the thread count and the status text. It allows 20 s.
        window->dictation().retry_last_recording();
        ASSERT_TRUE(wait_until(
            [&] {
                return window->dictation().processing_threads_running() == 0 &&
                       window->status_label()->text() == QLatin1String("Status: Idle");
            },
            20000));
    }

    // The window goes first, while its servers and environment are still in place. The variables
    // are then removed, since a value left in the environment would reach the next test of the
    // same process.
    void TearDown() override {
        window.reset();
        for (const char* key : {"OPENAI_BASE_URL", "OPENAI_API_KEY", "LIVE_TRANSCRIPTION", "HOLD_TO_TALK",
                                "APP_PROMPTS", "SEND_APP_CONTEXT", "HISTORY_DAYS"})
            ::unsetenv(key);
    }

    // Presses a chord on the X server, as the user does.
    static void press(const std::string& chord) { ASSERT_TRUE(run_command({"xdotool", "key", chord})); }

    // Plays the speech into the virtual microphone; the window goes on meanwhile, as it does for the user.
    bool speak() {
        // Asking with a timeout of zero does not block, so wait_until can run the event loop
        // between two questions. After 60 s it gives up, and the last line then returns false
        // because the player has not ended.
        ChildProcess player({"paplay", "-d", "speaker", speech});
        wait_until([&] { return player.wait_for(0ms); }, 60000);
        return player.wait_for(0ms) && player.exit_code() == 0;
    }

    // The same chord starts and stops the take. Between the two presses the speech is played to
    // its end, and the wait for the recorder makes sure that its beginning is not lost.
    void dictate(const std::string& chord) {
        press(chord);
        ASSERT_TRUE(wait_until([&] { return window->recorder().is_recording(); }))
            << "the chord did not start a recording";
        ASSERT_TRUE(speak());
        // Taken before the stop chord is pressed, so whatever carries an earlier time was sent or
        // shown while the take was still being recorded.
        stopped_at = std::chrono::steady_clock::now();
        press(chord);
        // The recorder is checked as well, because no processing thread needs to be running in the
        // moment before the stop chord has been handled.
        ASSERT_TRUE(wait_until(
            [&] {
                return !window->recorder().is_recording() &&
                       window->dictation().processing_threads_running() == 0 &&
                       window->status_label()->text() == QLatin1String("Status: Idle");
            },
            20000));
    }

    // The text field's content once it equals `expected`, or its last content after 10 s. The event loop runs
    // in between, since the field asks this process, the clipboard's owner, for the pasted text.
    std::string field_text_when(const std::string& expected) {
        std::string line;
        for (int i = 0; i < 20; ++i) {
            // The condition is never true, so this is a plain pause of 300 ms that keeps the event
            // loop running. Other tests use the same form where they must give something unwanted
            // the time to happen.
            wait_until([] { return false; }, 300);
            target->write_stdin("text\n");
            line = target->read_line(3000ms);
            if (line == "text:" + expected) break;
        }
        // Takes off the five characters of "text:", so "text:abc" gives "abc". Any other answer is
        // returned whole and appears in the failure message.
        return line.rfind("text:", 0) == 0 ? line.substr(5) : line;
    }

    ScratchDir scratch;
    ModalWatcher modals;
    FakeOpenAIServer fake;
    std::string speech;
    // Set by dictate() only; a test that presses the chords itself cannot compare with it.
    std::chrono::steady_clock::time_point stopped_at;
    std::unique_ptr<ChildProcess> target;
    // Declared last and therefore destroyed first, before the servers and the scratch directory it
    // uses. TearDown normally resets it even earlier.
    std::unique_ptr<Corvane> window;
};

// Follows one take through the whole chain: two requests in order, the recording file against the
// upload, the field, the clipboard and the history. The file service answers with a different text
// for each step, so a mix-up of transcript and edited text would show.
TEST_F(Dictation, EditChordRecordsTranscribesEditsAndPastesIntoTheFocusedField) {
    fake.set_transcript("hello world this is a dictation test");
    fake.set_chat_content("Hello, world. This is a dictation test.");
    dictate("super+j");

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/v1/audio/transcriptions");
    EXPECT_EQ(requests[0].model, "gpt-transcribe");
    EXPECT_FALSE(requests[0].language.has_value());
    const std::string recording = read_file(scratch.file(QStringLiteral("tmp/temp_recording.wav")));
    expect_speech_wav(recording);
    expect_speech_upload(requests[0], recording);
    EXPECT_EQ(requests[1].path, "/v1/chat/completions");
    EXPECT_EQ(requests[1].model, "gpt-5.4-mini");
    ASSERT_EQ(requests[1].messages.size(), 2u);
    EXPECT_EQ(requests[1].messages[0].content, window->settings().default_system_prompt().toStdString());
    // The user message is built with the program's own function, so this checks that the
    // transcript went through it, not how the message is worded.
    EXPECT_EQ(requests[1].messages[1].content, build_user_message("hello world this is a dictation test"));

    EXPECT_EQ(field_text_when("Hello, world. This is a dictation test."),
              "Hello, world. This is a dictation test.");
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("Hello, world. This is a dictation test."));
    // A copy-edited take adds two entries, the raw transcript and then the edited text. The
    // transcript-only chord in the next test adds one.
    ASSERT_EQ(window->history().size(), 2u);
    EXPECT_EQ(window->history()[0], QStringLiteral("hello world this is a dictation test"));
    EXPECT_EQ(window->transcription_text()->toPlainText(),
              QStringLiteral("Hello, world. This is a dictation test."));
    EXPECT_TRUE(modals.boxes.empty());
}

// No chat request may follow the transcription, and the field must receive the transcript
// unchanged.
TEST_F(Dictation, TranscribeChordPastesTheRawTranscript) {
    fake.set_transcript("just the transcript");
    dictate("super+ctrl+j");
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].model, "gpt-transcribe");
    EXPECT_EQ(field_text_when("just the transcript"), "just the transcript");
    EXPECT_EQ(window->history().size(), 1u);
    EXPECT_EQ(window->dictation().last_trancription(), QStringLiteral("just the transcript"));
}

TEST_F(Dictation, ALongTakeIsSentWhileSpeakingAndAFailedSegmentFallsBackToTheWholeTake) {
    // Long enough for a segment to be cut at a pause while the user still speaks.
    speech = scratch.file(QStringLiteral("long_speech.wav"));
    ASSERT_TRUE(
        run_command({"espeak-ng", "-w", speech,
                     "This is the first sentence of a longer dictation. It goes on for a while, so "
                     "that the program has a pause to cut at. Here is a third sentence with more "
                     "words in it. And a fourth one. The fifth sentence ends the take after some fifteen "
                     "seconds of speech."},
                    10s));
    // This text answers any transcription that has no queued reply. The error queued next is used
    // up by the first request, the segment, so the whole take gets this text.
    fake.set_transcript("the whole take");
    // The segment fails, and is not worth another attempt: the stop sends the whole take, and no error
    // shows.
    fake.enqueue(FakeReply::error(400, "The audio could not be processed.", "invalid_request_error"));
    dictate("super+ctrl+j");

    const auto requests = fake.requests();
    // The failed segment and the whole take, nothing more. A second attempt at the segment would
    // make it three.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_LT(requests[0].received_at, stopped_at) << "nothing was sent while speaking";
    const std::string recording = read_file(scratch.file(QStringLiteral("tmp/temp_recording.wav")));
    expect_speech_upload(requests[1], recording);
    // The first upload was a part and the second the whole: they differ by more than 2 s of sound.
    // The check before this one compares the second with the recording file.
    EXPECT_GT(requests[1].audio_seconds, requests[0].audio_seconds + 2.0);
    EXPECT_EQ(field_text_when("the whole take"), "the whole take");
    // The first box is read only when the check fails, that is when there is one.
    EXPECT_TRUE(modals.boxes.empty()) << modals.boxes[0].text.toStdString();
}

TEST_F(Dictation, RejectedKeyKeepsTheRecordingForRetry) {
    // The queued reply goes to the transcription, so the take ends there: no copy-edit is asked
    // for and nothing enters the history.
    fake.enqueue(
        FakeReply::error(401, "Incorrect API key provided.", "invalid_request_error", "invalid_api_key"));
    dictate("super+j");
    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Transcription Error"));
    EXPECT_EQ(
        modals.boxes[0].text,
        QStringLiteral("An error occurred while Transcribing: Error code: 401 - Incorrect API key provided.\n"
                       "Check the API key, or enter a new one in Settings > Change API Key."));
    EXPECT_TRUE(window->history().empty());
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("tmp/temp_recording.wav")));

    // The same recording goes through on retry.
    window->dictation().retry_last_recording();
    // The size of the history is part of the condition because the status may still read idle
    // before the retry has begun. Two entries, transcript and edited text, mean that it went all
    // the way through.
    ASSERT_TRUE(wait_until(
        [&] {
            return window->dictation().processing_threads_running() == 0 &&
                   window->status_label()->text() == QLatin1String("Status: Idle") &&
                   window->history().size() == 2;
        },
        20000));
    const auto requests = fake.requests();
    ASSERT_GE(requests.size(), 2u);
    // The last two requests are the retry's transcription and its copy-edit, so the one before the
    // last is the upload. With three requests in all, that is index 1.
    EXPECT_TRUE(requests[0].audio_samples == requests[requests.size() - 2].audio_samples);
}

TEST_F(Dictation, CancelChordWhileATextIsProcessedStopsItAndPastesNothing) {
    // The reply is held back for 8 s, which leaves the cancel chord a request in flight to stop.
    fake.enqueue(FakeReply::transcript("too late to paste").after(8000ms));
    press("super+ctrl+j");
    ASSERT_TRUE(wait_until([&] { return window->recorder().is_recording(); }))
        << "the chord did not start a recording";
    ASSERT_TRUE(run_command({"paplay", "-d", "speaker", speech}, 15s));
    press("super+ctrl+j");
    // The cancel must meet a request the service has already received. Pressed any earlier, it
    // would test the cancelling of a recording instead.
    ASSERT_TRUE(wait_until([&] { return fake.requests().size() == 1; }, 10000));

    press("super+x");
    // The request is aborted at once, not answered 8 s later.
    ASSERT_TRUE(wait_until([&] { return window->dictation().processing_threads_running() == 0; }, 3000));
    EXPECT_EQ(window->status_label()->text(), QStringLiteral("Status: Idle"));
    EXPECT_EQ(field_text_when(""), "");
    EXPECT_TRUE(window->history().empty());
    EXPECT_TRUE(modals.boxes.empty());
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("tmp/temp_recording.wav")));
}

TEST_F(Dictation, CancelChordWhileIdleDoesNothing) {
    press("super+x");
    // Nothing is expected to happen, so there is no condition to wait for. The pause gives the
    // chord time to arrive and to do harm if it could.
    wait_until([] { return false; }, 500);
    EXPECT_FALSE(window->recorder().is_recording());
    EXPECT_EQ(window->status_label()->text(), QStringLiteral("Status: Idle"));
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(modals.boxes.empty());
}

TEST_F(Dictation, ModelsPastTheirShutdownOfferTheirSuccessorsAndRetryThenDelivers) {
    write_file(
        scratch.file(QStringLiteral("config/.env")),
        "TRANSCRIPTION_MODEL=whisper-1\nAI_MODEL=gpt-4o\nTRANSCRIPTION_VOCABULARY=Corvane, Kubernetes\n");
    // The window from SetUp was started without these settings, so a new one is needed to read
    // them.
    start_window();
    // The checks of the configured models run beside the window after its start. The test waits
    // for them to end, so that they do not overlap with the take.
    ASSERT_TRUE(wait_until([&] { return !window->model_checks().busy(); }, 15000));
    fake.set_transcript("hello world");
    fake.set_chat_content("Hello, world.");

    dictate("super+j");
    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Transcription Error"));
    EXPECT_EQ(
        modals.boxes[0].text,
        QStringLiteral("An error occurred while Transcribing: Error code: 404 - The model `whisper-1` does "
                       "not exist or you do not have access to it.\nThe model whisper-1 is not available. "
                       "Switch to gpt-transcribe, then Play > Retry Last Recording sends the recording "
                       "again."));
    EXPECT_EQ(modals.boxes[0].default_button, QStringLiteral("Switch to gpt-transcribe"));
    EXPECT_EQ(modals.boxes[0].escape_button, QStringLiteral("Keep whisper-1"));
    // The default answer: the one setting rewritten, the take kept.
    EXPECT_EQ(read_file(scratch.file(QStringLiteral("config/.env"))),
              "TRANSCRIPTION_MODEL=gpt-transcribe\nAI_MODEL=gpt-4o\nTRANSCRIPTION_VOCABULARY=Corvane, "
              "Kubernetes\n");
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("tmp/temp_recording.wav")));

    // The transcription now succeeds with the new model, and the copy-edit is the step that fails.
    // This brings up the second box, whose default answer switches the other setting.
    retry();
    ASSERT_EQ(modals.boxes.size(), 2u);
    EXPECT_EQ(modals.boxes[1].title, QStringLiteral("GPT Processing Error"));
    EXPECT_EQ(modals.boxes[1].default_button, QStringLiteral("Switch to gpt-5.4-mini"));
    EXPECT_EQ(window->settings().models().ai_model, QStringLiteral("gpt-5.4-mini"));

    // The boxes took the focus; the user goes back to the field before retrying.
    ASSERT_TRUE(run_command({"xdotool", "search", "--name", "^paste target$", "windowfocus", "--sync"}));
    retry();
    EXPECT_EQ(field_text_when("Hello, world."), "Hello, world.");
    EXPECT_EQ(modals.boxes.size(), 2u);
    const auto requests = fake.requests();
    // One refused transcription, then a transcription with a refused copy-edit, then a
    // transcription and a copy-edit that both succeed: 1 + 2 + 2. Indexes 3 and 4 are thus the
    // last run.
    ASSERT_EQ(requests.size(), 5u);
    // The same take each time; the vocabulary as keywords, one part each.
    EXPECT_TRUE(requests[3].audio_samples == requests[0].audio_samples);
    EXPECT_EQ(requests[3].model, "gpt-transcribe");
    EXPECT_EQ(requests[3].keywords, (std::vector<std::string>{"Corvane", "Kubernetes"}));
    EXPECT_EQ(requests[4].model, "gpt-5.4-mini");
    EXPECT_EQ(requests[4].max_completion_tokens, 8000);
    EXPECT_FALSE(requests[4].max_tokens.has_value());
}

// --- voice commands and prompts per application ---------------------------------------------------------

// The paste target's field holds `text`, all of it selected as the user selects it.
void select_in_field(ChildProcess& target, const std::string& text) {
    // Two commands go out at once, one per line, and each is answered with "done", hence the two
    // reads. A line break in `text` would split the first command.
    target.write_stdin("set " + text + "\nselect\n");
    ASSERT_EQ(target.read_line(3000ms), "done");
    ASSERT_EQ(target.read_line(3000ms), "done");
    // The target has asked the X server for the selection; it holds it once the server has done so.
    ASSERT_TRUE(wait_until(
        [&] { return QGuiApplication::clipboard()->text(QClipboard::Selection).toStdString() == text; },
        5000));
}

// X11's clipboard on a desktop without a primary selection, as some Wayland compositors are: what is
// selected cannot be read, only copied.
class NoPrimarySelection : public DesktopClipboard {
  public:
    void set_text(const QString& text) override { x11_->set_text(text); }
    // Dropped, as there is no primary selection to hold the text.
    void set_primary_text(const QString&) override {}
    ClipboardContent content(Selection selection) override {
        return selection == Selection::Clipboard ? x11_->content(selection) : ClipboardContent();
    }
    std::optional<QString> text(Selection selection) override {
        // No value means that the selection cannot be read, which is different from an empty text.
        // The voice command then has to fall back on copying.
        if (selection == Selection::Primary) return std::nullopt;
        return x11_->text(selection);
    }
    // Only the clipboard is passed on. Nothing was written to the primary selection, so there is
    // nothing to put back.
    void put_back_over(Selection selection, const ClipboardContent& earlier, const QString& ours) override {
        if (selection == Selection::Clipboard) x11_->put_back_over(selection, earlier, ours);
    }
    bool served_by_this_process() const override { return true; }

  private:
    // The real clipboard, owned by this object, so what is copied and pasted still goes through
    // the X server.
    std::unique_ptr<DesktopClipboard> x11_ = make_desktop_clipboard(QProcessEnvironment::systemEnvironment());
};

// The selection stands in the field while the command is spoken, and the pasted answer has to
// replace it. An answer added before or after the old text would fail the comparison of the field.
TEST_F(Dictation, AVoiceCommandReplacesTheSelectionWithTheAnswer) {
    select_in_field(*target, "hey whats up");
    fake.set_transcript("make it formal");
    fake.set_chat_content("Hello, how are you?");
    dictate("super+shift+j");

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(requests[1].messages.size(), 2u);
    EXPECT_EQ(requests[1].messages[0].content, window->settings().command_prompt().toStdString());
    EXPECT_NE(requests[1].messages[0].content.find("instruction"), std::string::npos);
    const std::string& user = requests[1].messages[1].content;
    // Searching with the line breaks around the text makes sure that it stands on lines of its
    // own, not inside a sentence of the prompt. The positions are kept to check that the selection
    // comes before the instruction.
    const auto selection = user.find("\r\nhey whats up\r\n");
    const auto instruction = user.find("\r\nmake it formal\r\n");
    EXPECT_NE(selection, std::string::npos) << user;
    EXPECT_NE(instruction, std::string::npos) << user;
    EXPECT_LT(selection, instruction) << user;
    EXPECT_NE(user.find("==== SELECTION "), std::string::npos) << user;
    // Pasted while the selection still stood: the selection is gone, the answer in its place.
    EXPECT_EQ(field_text_when("Hello, how are you?"), "Hello, how are you?");
    ASSERT_EQ(window->history().size(), 2u);
    EXPECT_EQ(window->history()[1], QStringLiteral("Hello, how are you?"));
    EXPECT_EQ(window->dictation().last_edit(), QStringLiteral("Hello, how are you?"));
    EXPECT_TRUE(modals.boxes.empty());

    // A retry carries the instruction out again on the text it was spoken over.
    retry();
    const auto retried = fake.requests();
    // Two requests for each run, so index 3 is the retry's message to the chat model. By now the
    // field holds the answer and the old text is gone from it, so the selection must have been
    // kept with the take.
    ASSERT_EQ(retried.size(), 4u);
    EXPECT_NE(retried[3].messages.at(1).content.find("\r\nhey whats up\r\n"), std::string::npos)
        << retried[3].messages.at(1).content;
}

TEST_F(Dictation, WhereTheSelectionCannotBeReadAVoiceCommandCopiesItAndPutsTheClipboardBack) {
    // Replaces the clipboard that the window's delivery uses, which leaves the rest of the program
    // as it was. It has to happen before the chord, because the selection is read when the take
    // starts.
    window->delivery().use(std::make_unique<NoPrimarySelection>(), PasteChain());
    select_in_field(*target, "see you tmrw");
    // Set after the selection is made, so that the clipboard holds something other than the
    // selected text. Copying overwrites it, and the check below sees whether it came back.
    QGuiApplication::clipboard()->setText(QStringLiteral("the user's own clipboard"));
    fake.set_transcript("spell it out");
    fake.set_chat_content("See you tomorrow.");
    // The steps of dictate() are written out here, because the clipboard has to be looked at
    // between the start of the take and its stop.
    press("super+shift+j");
    ASSERT_TRUE(wait_until([&] { return window->recorder().is_recording(); }));
    // The copy chord's text is taken and the clipboard given back while the take is still recorded.
    wait_until([] { return false; }, 1500);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("the user's own clipboard"));
    ASSERT_TRUE(speak());
    press("super+shift+j");
    ASSERT_TRUE(wait_until(
        [&] {
            return window->dictation().processing_threads_running() == 0 &&
                   window->status_label()->text() == QLatin1String("Status: Idle");
        },
        20000));
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string& user = requests[1].messages.at(1).content;
    EXPECT_NE(user.find("\r\nsee you tmrw\r\n"), std::string::npos) << user;
    EXPECT_EQ(field_text_when("See you tomorrow."), "See you tomorrow.");
    EXPECT_TRUE(modals.boxes.empty());
}

TEST_F(Dictation, AVoiceCommandWithNothingSelectedInsertsTheAnswerAtTheCursor) {
    fake.set_transcript("write a short thank-you note");
    fake.set_chat_content("Thank you for your help.");
    dictate("super+shift+j");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string& user = requests[1].messages.at(1).content;
    // The message says outright that there is no selection, and the heading of the selection block
    // must be absent too. Otherwise the model could take an empty block for the text to work on.
    EXPECT_NE(user.find("Nothing is selected"), std::string::npos) << user;
    EXPECT_EQ(user.find("==== SELECTION "), std::string::npos) << user;
    EXPECT_EQ(field_text_when("Thank you for your help."), "Thank you for your help.");
}

TEST_F(Dictation, AVoiceCommandOnTooLongASelectionIsRefusedBeforeAnythingIsSent) {
    // One line of 20001 characters; select_in_field returns once the whole of it can be read back
    // from the selection.
    select_in_field(*target, std::string(20001, 'a'));
    press("super+shift+j");
    ASSERT_TRUE(wait_until([&] { return !modals.boxes.empty(); }, 5000));
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Selection Too Long"));
    EXPECT_FALSE(window->recorder().is_recording());
    // Leaves time for a request that should not come. Without the pause, the check could pass
    // simply by being early.
    wait_until([] { return false; }, 300);
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Dictation, TheFocusedApplicationsRuleChoosesThePromptOrNoCopyEdit) {
    // Three outcomes of a rule: a transcript without copy-edit, a prompt chosen although the name
    // is written in other capitals, and a rule for another program. In the last case the null
    // prompt stands for the default one, and nothing is announced.
    const struct {
        const char* rule;
        std::size_t requests;       // the transcription, and the copy-edit when there is one
        const char* system_prompt;  // the copy-edit's, when there is one
        const char* pasted;
        const char* described;  // what the indicator names while recording
    } cases[] = {
        {"keyboard_paste_target=Transcript only", 1, "", "raw words", "AI Edit — Transcript only"},
        {"Keyboard_Paste_Target=Formal", 2, "Write formally.", "Edited by rule.", "AI Edit — Formal"},
        {"another_program=Formal", 2, nullptr, "Edited by rule.", ""},
    };
    // In the prompt store before any rule names it.
    window->settings().put_prompt(QStringLiteral("Formal"), QStringLiteral("Write formally."));
    std::string field;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        ::unsetenv("APP_PROMPTS");
        write_file(scratch.file(QStringLiteral("config/.env")), std::string("APP_PROMPTS=") + c.rule + "\n");
        start_window();
        fake.set_transcript("raw words");
        fake.set_chat_content("Edited by rule.");
        // The service keeps its requests across the cases, so the count is taken relative to this.
        // For the three cases it grows by 1, 2 and 2.
        const std::size_t before = fake.requests().size();
        QString described;
        // Connected anew in each round, as start_window() has made another window with another
        // sender. Using the window as context ends the connection when the window goes.
        QObject::connect(&window->dictation(), &corvane::Dictation::take_described, window.get(),
                         [&described](const QString& text) { described = text; });
        dictate("super+j");
        EXPECT_EQ(described.toStdString(), c.described);
        const auto requests = fake.requests();
        ASSERT_EQ(requests.size(), before + c.requests);
        if (c.requests == 2) {
            const std::string expected = c.system_prompt
                                             ? std::string(c.system_prompt)
                                             : window->settings().default_system_prompt().toStdString();
            EXPECT_EQ(requests.back().messages.at(0).content, expected);
        }
        // The target keeps its text between the cases, so the expected content grows: "raw words",
        // then "raw wordsEdited by rule.", then the same with the edited text once more.
        field += c.pasted;
        EXPECT_EQ(field_text_when(field), field);
    }
    ::unsetenv("APP_PROMPTS");
    EXPECT_TRUE(modals.boxes.empty());
}

TEST_F(Dictation, WithAppContextTheCopyEditIsToldWhereTheTextGoes) {
    write_file(scratch.file(QStringLiteral("config/.env")), "SEND_APP_CONTEXT=True\n");
    start_window();
    fake.set_transcript("dear team");
    fake.set_chat_content("Dear team,");
    dictate("super+j");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The sentence about the application stands before the usual user message, which stays as it
    // is. The whole text is compared, so nothing else about the application may be sent along.
    EXPECT_EQ(
        requests[1].messages.at(1).content,
        "The text goes to the application \"keyboard_paste_target\".\r\n" + build_user_message("dear team"));
    EXPECT_EQ(field_text_when("Dear team,"), "Dear team,");
}

// --- the history that lasts
// ----------------------------------------------------------------------------------

// Once the history has written the kept take of its newest entry.
bool take_kept(Corvane& window) {
    // An entry can be there before its audio is, so both are checked, and the first entry is read
    // only when the list is not empty. The result is returned for the caller to assert.
    return wait_until(
        [&] {
            const auto newest = window.kept_history().store()->newest(1);
            return !newest.empty() && !newest.front().audio.isEmpty();
        },
        10000);
}

TEST_F(Dictation, AFailedTakeOutlivesARestartAndALaterTakeAndRetrySendsIt) {
    fake.set_transcript("first words");
    dictate("super+ctrl+j");
    fake.enqueue(
        FakeReply::error(401, "Incorrect API key provided.", "invalid_request_error", "invalid_api_key"));
    dictate("super+ctrl+j");
    ASSERT_EQ(modals.boxes.size(), 1u);
    // The new start below destroys the window. Waiting here makes sure that the sound of the
    // failed take is in the history by then.
    ASSERT_TRUE(take_kept(*window));
    // The failed transcription was the last request, as no copy-edit follows it. Its samples are
    // kept to recognise the take after the restart.
    const std::vector<std::int16_t> failed = fake.requests().back().audio_samples;

    start_window();
    // Only the delivered take comes back as text. The failed one has no transcript yet and is
    // announced in the status line instead.
    EXPECT_EQ(window->history(), std::vector<QString>{"first words"});
    EXPECT_EQ(window->status_label()->text(),
              QStringLiteral(
                  "Status: A take was not delivered: see File > History, or Play > Retry Last Recording"));
    // "Just dictate again", back in the field the error box took the focus from: the later take replaces
    // the recording file, not the failed take.
    ASSERT_TRUE(run_command({"xdotool", "search", "--name", "^paste target$", "windowfocus", "--sync"}));
    fake.set_transcript("later words");
    dictate("super+ctrl+j");
    ASSERT_EQ(field_text_when("first wordslater words"), "first wordslater words");

    fake.set_transcript("second words");
    retry();
    const auto requests = fake.requests();
    EXPECT_EQ(requests.back().file_name, "temp_recording.ogg");
    // The recording file now holds the later take, so equal samples prove that the retry took its
    // sound from the history.
    EXPECT_TRUE(requests.back().audio_samples == failed) << "the retry sent another take than the failed one";
    EXPECT_EQ(field_text_when("first wordslater wordssecond words"), "first wordslater wordssecond words");
    const auto entries = window->kept_history().store()->newest(10);
    // Newest first: the later take, the failed one, the first one. The retry filled in the entry
    // at index 1 and did not add a fourth.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].transcript, QStringLiteral("second words"));
    EXPECT_TRUE(entries[1].delivered);
    EXPECT_EQ(entries[1].delivered_to, QStringLiteral("keyboard_paste_target"));
    EXPECT_EQ(entries[1].mode, QStringLiteral("transcribe"));
    EXPECT_TRUE(window->kept_history().store()->undelivered().empty());
    EXPECT_EQ(modals.boxes.size(), 1u);
}

// Corvane's own window has the focus: the user went there for the menu, or for the History window.
void focus_on(QWidget* window) {
    // Showing and raising do not give a window the focus; activating asks for it, and the answer
    // comes later through the X server. The wait therefore looks at the state of the whole
    // application.
    window->show();
    window->raise();
    window->activateWindow();
    ASSERT_TRUE(
        wait_until([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, 5000));
}

// Compares the full label, including the "&" that marks the shortcut key, so callers must write it
// too. Without a match the result is null, which they check before clicking.
QPushButton* button_labelled(QWidget* window, const char* label) {
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String(label)) return button;
    }
    return nullptr;
}

TEST_F(Dictation, ARetryFromCorvanesOwnWindowPastesIntoTheApplicationDictatedFor) {
    fake.enqueue(
        FakeReply::error(401, "Incorrect API key provided.", "invalid_request_error", "invalid_api_key"));
    dictate("super+ctrl+j");
    ASSERT_EQ(modals.boxes.size(), 1u);
    // Takes the focus away from the paste target, as opening the menu does. The retried text must
    // still reach the field, so the program has to give the focus back before it pastes.
    focus_on(window.get());
    fake.set_transcript("retried words");
    retry();
    EXPECT_EQ(field_text_when("retried words"), "retried words");
    EXPECT_NE(QGuiApplication::applicationState(), Qt::ApplicationActive);
}

TEST_F(Dictation, TheHistoryWindowInsertsAndSendsAgainIntoTheApplicationThatHadTheFocus) {
    fake.set_transcript("first words");
    dictate("super+ctrl+j");
    ASSERT_EQ(field_text_when("first words"), "first words");
    ASSERT_TRUE(take_kept(*window));
    QWidget* history = window->show_history();
    ASSERT_NE(history, nullptr);
    auto* shown = history->findChild<QListView*>();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->model()->rowCount(), 1);
    // Makes the one entry the current one, so that the buttons below have something to act on.
    shown->setCurrentIndex(shown->model()->index(0, 0));
    focus_on(history);

    QPushButton* insert = button_labelled(history, "&Insert");
    ASSERT_NE(insert, nullptr);
    insert->click();
    EXPECT_EQ(field_text_when("first wordsfirst words"), "first wordsfirst words");

    // The insertion moved the focus to the target. The user's way back to the History window is
    // repeated for the second button.
    focus_on(history);
    fake.set_transcript("sent again");
    QPushButton* send_again = button_labelled(history, "Send &Again");
    ASSERT_NE(send_again, nullptr);
    send_again->click();
    ASSERT_TRUE(wait_until(
        [&] {
            return window->dictation().processing_threads_running() == 0 &&
                   window->status_label()->text() == QLatin1String("Status: Idle");
        },
        20000));
    EXPECT_EQ(fake.requests().back().file_name, "temp_recording.ogg");
    EXPECT_EQ(field_text_when("first wordsfirst wordssent again"), "first wordsfirst wordssent again");
    // The entry took the new text.
    EXPECT_EQ(window->kept_history().store()->newest(1).front().transcript, QStringLiteral("sent again"));
    EXPECT_TRUE(modals.boxes.empty());
}

TEST_F(Dictation, WithNoHistoryDaysNothingOfADictationIsWrittenButTheRecording) {
    write_file(scratch.file(QStringLiteral("config/.env")), "HISTORY_DAYS=0\n");
    // The window of every test's start kept a history; this start keeps none.
    window.reset();
    // Removed while no window exists: the old one could still write to the directory, and the new
    // one must be the one that would create it again.
    QDir(scratch.path() + QStringLiteral("/history")).removeRecursively();
    start_window();
    fake.set_transcript("not kept");
    dictate("super+ctrl+j");
    EXPECT_EQ(field_text_when("not kept"), "not kept");
    EXPECT_EQ(window->kept_history().store(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(scratch.path() + QStringLiteral("/history")));
    EXPECT_TRUE(QFileInfo::exists(scratch.path() + QStringLiteral("/tmp/temp_recording.wav")));
}

// --- live transcription ------------------------------------------------------------------------------------

// Takes go over a live session with the stand-in of the service's Realtime API, in front of the file service.
class LiveDictation : public Dictation {
  protected:
    // A skip or a fatal failure in the base only returns from that function, so it is checked here
    // before the half-prepared fixture is used. The three texts set afterwards differ, which lets
    // a test tell from the pasted words which way the take went.
    void SetUp() override {
        Dictation::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        live.set_transcriber([](const std::vector<std::int16_t>&, int) { return "heard live"; });
        fake.set_transcript("sent as a file");
        fake.set_chat_content("Edited live.");
        start_live_window("");
    }

    // The base has already started a window against the file service. The settings and the address
    // of the live server are changed first and the window is started again, then the signal of the
    // new window is connected.
    void start_live_window(const std::string& more_settings) {
        write_file(scratch.file(QStringLiteral("config/.env")), "LIVE_TRANSCRIPTION=True\n" + more_settings);
        ::setenv("OPENAI_BASE_URL", live.base_url().c_str(), 1);
        start_window();
        words.clear();
        QObject::connect(&window->dictation(), &corvane::Dictation::live_words, window.get(),
                         [this](const QString& text) {
                             words.emplace_back(std::chrono::steady_clock::now(), text.toStdString());
                         });
    }

    // Upgrades that reached the file service, which has no live session: refused with 404.
    std::size_t refused_upgrades() const {
        // Counts by the start of the path, since the query part follows it. Such upgrades are
        // found among the recorded model list requests, not among those that requests() returns.
        std::size_t upgrades = 0;
        for (const RecordedRequest& request : fake.model_list_requests())
            upgrades += request.path.rfind("/v1/realtime", 0) == 0 ? 1 : 0;
        return upgrades;
    }

    std::size_t uploads() const {
        // One copy of the list, so that both iterators belong to the same container.
        const auto requests = fake.requests();
        return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [](const auto& r) {
            return r.path == "/v1/audio/transcriptions";
        }));
    }

    // Built on the file service, a member of the base class, which is constructed earlier and
    // destroyed later. These derived members go before the base's window member does, so it
    // matters that TearDown has already reset the window.
    FakeRealtimeServer live{fake};
    // Every live_words signal: when, and the words.
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> words;
};

TEST_F(LiveDictation, WordsShowWhileSpeakingAndTheStopCommitsWhatWasHeardWithoutAnUpload) {
    // What the program prints is captured and shown if there is no session, since a failure of the
    // live connection is reported there.
    testing::internal::CaptureStdout();
    dictate("super+j");
    const std::string console = testing::internal::GetCapturedStdout();

    const auto sessions = live.sessions();
    ASSERT_EQ(sessions.size(), 1u) << console;
    const RealtimeSessionRecord& session = sessions[0];
    EXPECT_EQ(session.target, "/v1/realtime?intent=transcription");
    EXPECT_EQ(session.authorization, std::string("Bearer ") + kFakeApiKey);
    const auto update = nlohmann::json::parse(session.session_update);
    EXPECT_EQ(update["session"]["type"], "transcription");
    const auto& input = update["session"]["audio"]["input"];
    EXPECT_EQ(input["format"], nlohmann::json({{"type", "audio/pcm"}, {"rate", 24000}}));
    EXPECT_EQ(input["transcription"]["model"], "gpt-live-transcribe");
    EXPECT_TRUE(input["turn_detection"].is_null());
    // The whole take at 24 kHz, every block queued while the session opened included, and one commit of it
    // all at the stop.
    const std::string recording = read_file(scratch.file(QStringLiteral("tmp/temp_recording.wav")));
    expect_speech_wav(recording);
    const double recorded = static_cast<double>(recording.size() - 44) / 32000.0;
    // Both sides are seconds: 65536 bytes of recorded samples are 2.048 s, which is 49152 samples
    // at 24 kHz. The tolerance of 0.01 s is smaller than one block of 0.064 s, so a single lost
    // block would be noticed.
    EXPECT_NEAR(static_cast<double>(session.audio.size()) / 24000.0, recorded, 0.01);
    // Each commit is recorded as the number of samples received by then. One entry equal to the
    // whole length means a single commit, with no sound after it.
    EXPECT_EQ(session.commits, std::vector<std::size_t>{session.audio.size()});
    EXPECT_EQ(session.client_events.front(), "session.update");

    // The words showed before the stop; the final text replaced them.
    ASSERT_FALSE(words.empty());
    // The first words must carry a time before the stop chord; words that came with the final text
    // would not count as live.
    EXPECT_LT(words.front().first, stopped_at);
    EXPECT_EQ(words.front().second, "heard");
    EXPECT_EQ(uploads(), 0u) << "a take streamed was uploaded as well";
    const auto requests = fake.requests();
    // The copy-edit alone reaches the file service, and it works on the text that was heard live.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].messages.at(1).content, build_user_message("heard live"));
    EXPECT_EQ(field_text_when("Edited live."), "Edited live.");
    EXPECT_EQ(window->history().front(), QStringLiteral("heard live"));
    EXPECT_EQ(window->transcription_text()->toPlainText(), QStringLiteral("Edited live."));
    EXPECT_TRUE(modals.boxes.empty());
}

TEST_F(LiveDictation, ASessionThatCannotGiveTheTextSendsTheFileInsteadAndPastesOnce) {
    // Each case breaks the live path in another place: the connection during the take, the
    // transcription of the part, and the choice of the model. For the first, the text is compared
    // only up to the bracket.
    const struct {
        const char* what;
        std::function<void(FakeRealtimeServer&)> arrange;
        const char* console_says;
    } cases[] = {
        {"broken mid-take", [](FakeRealtimeServer& s) { s.break_after(0.5); }, "Live transcription failed ("},
        {"the part failed", [](FakeRealtimeServer& s) { s.fail_items("Audio unintelligible"); },
         "Live transcription failed (the service could not transcribe the take: Audio unintelligible); "
         "sending the recording file instead."},
        {"a refused model", [](FakeRealtimeServer& s) { s.set_accepted_models({"another-model"}); },
         "Live transcription failed (The model 'gpt-live-transcribe' does not exist or you do not have "
         "access to it.); sending the recording file instead."},
    };
    // Each case's text is pasted after the last one's, once.
    std::string field;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange(live);
        const std::size_t uploads_before = uploads();
        // The file service answers with the name of the case, so the field shows which case a text
        // came from and whether it was pasted twice.
        fake.set_transcript(std::string(" ") + c.what);
        testing::internal::CaptureStdout();
        dictate("super+ctrl+j");
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_NE(console.find(c.console_says), std::string::npos) << console;
        EXPECT_EQ(uploads(), uploads_before + 1);
        field += std::string(" ") + c.what;
        EXPECT_EQ(field_text_when(field), field);
        EXPECT_TRUE(modals.boxes.empty());
        // The next case starts from a service that works.
        live.break_after(-1);
        live.fail_items("");
        live.set_accepted_models({"gpt-live-transcribe"});
    }
}

TEST_F(LiveDictation, AServiceWithoutTheRealtimeApiIsAskedOnceAndTheTakeGoesAsAFile) {
    // The window is already running; the refusal is met when the first take tries to open its
    // session.
    live.without_realtime();
    testing::internal::CaptureStdout();
    dictate("super+ctrl+j");
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(
        console.find("Live transcription failed (the service has no live transcription at ws://127.0.0.1:" +
                     std::to_string(live.port()) +
                     "/v1/realtime?intent=transcription (HTTP 404)); "
                     "sending the recording file instead."),
        std::string::npos)
        << console;
    EXPECT_EQ(refused_upgrades(), 1u);
    EXPECT_EQ(uploads(), 1u);
    EXPECT_EQ(field_text_when("sent as a file"), "sent as a file");

    // Remembered for the session: the next take goes in segments while it is recorded, with no session.
    dictate("super+ctrl+j");
    // Still one after the second take: the program did not ask again. The number of uploads grows
    // from one to two, so this take did arrive by the other way.
    EXPECT_EQ(refused_upgrades(), 1u);
    EXPECT_EQ(uploads(), 2u);
    EXPECT_TRUE(live.sessions().empty());
    EXPECT_TRUE(modals.boxes.empty());
}

TEST_F(LiveDictation, CancelClosesTheSessionAndPastesNothing) {
    press("super+j");
    ASSERT_TRUE(wait_until([&] { return window->recorder().is_recording(); }));
    ASSERT_TRUE(speak());
    EXPECT_FALSE(words.empty()) << "no words while speaking";
    press("super+x");
    // The service has to see the end of the session itself; an idle window alone would not prove
    // that the connection was closed.
    ASSERT_TRUE(live.wait_for([](const auto& s) { return s.size() == 1 && s[0].ended; }, 5000ms));
    wait_until([] { return false; }, 500);
    // Without a commit the service was not asked for a final text, and the empty request list
    // shows that the take was not uploaded instead.
    EXPECT_TRUE(live.sessions()[0].commits.empty());
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(field_text_when(""), "");
    EXPECT_TRUE(window->history().empty());
    EXPECT_TRUE(modals.boxes.empty());
}

TEST_F(LiveDictation, HoldToTalkStreamsWhileTheChordIsHeld) {
    start_live_window("HOLD_TO_TALK=True\n");
    // Only the key-down events are sent, so the chord stays held while the speech plays. The
    // matching release further down takes the place of a second press.
    ASSERT_TRUE(run_command({"xdotool", "keydown", "super+ctrl+j"}));
    ASSERT_TRUE(wait_until([&] { return window->recorder().is_recording(); }));
    ASSERT_TRUE(speak());
    EXPECT_FALSE(words.empty()) << "no words while the chord was held";
    ASSERT_TRUE(run_command({"xdotool", "keyup", "j", "ctrl", "super"}));
    // dictate() is not used here, so the polling of the field does the waiting for the end of the
    // run. The checks of the session come after it for that reason.
    EXPECT_EQ(field_text_when("heard live"), "heard live");
    const auto sessions = live.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].commits.size(), 1u);
    EXPECT_EQ(uploads(), 0u);
}

}  // namespace
}  // namespace corvane::test
