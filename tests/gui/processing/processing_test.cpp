// Processing runs against the loopback fake of the service: transcription, copy-edit, delivery to the
// clipboard and the focused application, and every way a run can fail.
#include <QClipboard>
#include <QElapsedTimer>
#include <QMenu>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/chat_message.h"
#include "gui/dialogs/adjust_models_dialog.h"
#include "gui/dialogs/manage_prompts_dialog.h"
#include "platform/audio/wav_file.h"
#include "support/child_process.h"
#include "support/fake_openai_server.h"
#include "support/generated_take.h"
#include "support/main_window_fixture.h"
#include "support/no_display.h"
#include "support/wav_reader.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// Tests compare the clipboard with this text afterwards to show that a run left it alone.
const char* const kClipboardBefore = "on the clipboard before the run";
// The console line of a completed run. Tests look for it, and after a take without speech also
// check that it is missing.
const char* const kComplete =
    "Transcription Complete: The audio has been transcribed and the text has been placed in the input area.";

// A valid 16 kHz mono 16-bit WAV file: a tenth of a second of silence.
std::string recording_bytes() {
    // A tenth of a second is 1600 samples of two bytes, 3200 bytes of audio behind the header.
    // Each call gives the same bytes, so tests can call it again to compare. Silent as it is, it
    // gets sent, because the tests start it as a retry, which leaves out the check for speech.
    return Take().silence(0.1).wav();
}

// A line break at the end of the text adds no empty line, and an empty text gives an empty list.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Whether `expected` appear among `lines` in this order (other lines may come between).
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    // The search goes on from the last match and never back. In the lines a, b, a the sequence b,
    // a is found at the second and third place, while b, b is not.
    auto at = lines.begin();
    for (const std::string& line : expected) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end()) return false;
        // Stepping past the match keeps one line from standing for two equal expected ones.
        ++at;
    }
    // An empty `expected` is found in any text.
    return true;
}

QString clipboard_text() {
    return QGuiApplication::clipboard()->text();
}

// The fixture gives each test a fake service, a recording on disk and a known clipboard. Tests
// open one or more windows, start runs through the retry command, wait for them with runs_over and
// then compare three sides: what the service received, what the window shows and what the
// clipboard holds.
class Processing : public MainWindowTest {
  protected:
    // The service's address and the upload format have to be in the environment before a test
    // makes its window.
    void SetUp() override {
        MainWindowTest::SetUp();
        ::setenv("OPENAI_BASE_URL", fake.base_url().c_str(), 1);
        // What the service receives is compared with the recording file byte for byte; compressed uploads
        // are tested on their own.
        ::setenv("UPLOAD_FORMAT", "wav", 1);
        write_file(recording_path(), recording_bytes());
        QGuiApplication::clipboard()->setText(QString::fromUtf8(kClipboardBefore));
    }

    std::string recording_path() const { return scratch.file(QStringLiteral("tmp/temp_recording.wav")); }

    // A window that talks to the fake with `key`. The paste chord would land in whatever has the focus on
    // the display, so it is off unless a test turns it on.
    Corvane& make_processing_window(const char* key = kFakeApiKey) {
        // The fake accepts the default key. A test that passes another one gets error 401 from it.
        Corvane& w = make_window(key);
        w.paste_checkbox()->setChecked(false);
        return w;
    }

    // Runs the recording in `mode` as "Retry Last Recording" does and waits until every run has ended.
    void run(Corvane& w, const char* mode) {
        // The mode is set on the window first and the retry uses it. The status is then compared
        // without handling events in between, so it has to be set before the retry returns.
        w.dictation().set_current_button_mode(mode_of(QString::fromLatin1(mode)));
        w.dictation().retry_last_recording();
        EXPECT_EQ(w.status_label()->text(), QStringLiteral("Status: Retrying transcription..."));
        EXPECT_EQ(w.status_label()->palette().color(QPalette::WindowText), QColor("orange"));
        // A failure here leaves this helper only. The calling test goes on and may report further
        // failures that follow from it.
        ASSERT_TRUE(runs_over(w)) << "the run did not end; status: "
                                  << w.status_label()->text().toStdString();
    }

    // Both conditions have to hold at the same moment: no processing thread is left and the window
    // is back at Idle. The wait handles events meanwhile, which the runs need in order to hand
    // their results to the window. A failed run ends here as well, once its error box has been
    // answered.
    static bool runs_over(Corvane& w) {
        return wait_until(
            [&] {
                return w.dictation().processing_threads_running() == 0 &&
                       w.status_label()->text() == QLatin1String("Status: Idle");
            },
            15000);
    }

    // Checks the colour along with the text, because an error and a run under way change both.
    static void expect_idle(const Corvane& w) {
        EXPECT_EQ(w.status_label()->text(), QStringLiteral("Status: Idle"));
        EXPECT_EQ(w.status_label()->palette().color(QPalette::WindowText), QColor("blue"));
    }

    // One server serves the whole test, and its list of requests grows across the windows a test
    // opens. Loops therefore note the count before a run and look at what was added.
    FakeOpenAIServer fake;
};

TEST_F(Processing, EachModeShowsStoresCopiesAndReportsItsText) {
    const std::string transcript = "so um this is what I said";
    const std::string edited = "So, this is what I said.";
    fake.set_transcript(transcript);
    fake.set_chat_content(edited);
    // `history` is the expected order of entries, and its last one is also what the text area and
    // the clipboard must hold. The edit case has two requests, the second one being the copy-edit.
    const struct {
        const char* mode;
        std::vector<std::string> history;
        std::string last_edit;
        std::vector<std::string> paths;
        std::vector<std::string> console;
    } cases[] = {
        {"transcribe",
         {transcript},
         "NO LATEST EDIT",
         {"/v1/audio/transcriptions"},
         {"Outputting Raw Transcription Only", kComplete}},
        {"edit",
         {transcript, edited},
         edited,
         {"/v1/audio/transcriptions", "/v1/chat/completions"},
         {"AI Editing Transcription", "About to process with AI Model gpt-5.4-mini", kComplete}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new window for each case starts with an empty history and no latest edit, so the
        // transcribe case can expect the "NO LATEST EDIT" text.
        Corvane& w = make_processing_window();
        const std::size_t before = fake.requests().size();
        // The capture surrounds the run alone and keeps the output of the window's start out of
        // the comparison.
        testing::internal::CaptureStdout();
        run(w, c.mode);
        const std::vector<std::string> console = lines_of(testing::internal::GetCapturedStdout());

        std::vector<std::string> history;
        for (const QString& text : w.history())
            history.push_back(text.toStdString());
        EXPECT_EQ(history, c.history);
        const QString output = QString::fromStdString(c.history.back());
        EXPECT_EQ(w.transcription_text()->toPlainText(), output);
        EXPECT_EQ(clipboard_text(), output);
        // The transcript is kept apart from the edit, so after an edit run both can still be read.
        EXPECT_EQ(w.dictation().last_trancription(), QString::fromStdString(transcript));
        EXPECT_EQ(w.dictation().last_edit(), QString::fromStdString(c.last_edit));
        expect_idle(w);
        EXPECT_TRUE(modals.boxes.empty());
        EXPECT_TRUE(in_order(console, c.console)) << testing::PrintToString(console);

        const std::vector<RecordedRequest> requests = fake.requests();
        // Fatal, since the lines below index the new requests: one for transcribe, two for edit.
        ASSERT_EQ(requests.size(), before + c.paths.size());
        for (std::size_t i = 0; i < c.paths.size(); ++i) {
            const RecordedRequest& r = requests[before + i];
            EXPECT_EQ(r.path, c.paths[i]);
            EXPECT_TRUE(r.problems.empty()) << testing::PrintToString(r.problems);
        }
        const RecordedRequest& transcription = requests[before];
        EXPECT_EQ(transcription.model, "gpt-transcribe");
        EXPECT_EQ(transcription.response_format, "json");
        EXPECT_EQ(transcription.file_bytes, recording_bytes());
        // Only the edit case has a second request. The transcribe case must not read beyond its
        // single one.
        if (c.paths.size() == 2) {
            const RecordedRequest& chat = requests[before + 1];
            EXPECT_EQ(chat.model, "gpt-5.4-mini");
            ASSERT_EQ(chat.messages.size(), 2u);
            EXPECT_EQ(chat.messages[0].role, "system");
            EXPECT_EQ(chat.messages[0].content, w.settings().get_system_prompt().toStdString());
            EXPECT_FALSE(chat.messages[0].content.empty());
            EXPECT_EQ(chat.messages[1].role, "user");
            // The frame around the transcript is written out here in full, CRLF line ends
            // included. Other tests build it with build_user_message, so a change to that function
            // shows up at this place.
            EXPECT_EQ(chat.messages[1].content, "Here is the transcription \r\n<transcription>\r\n" +
                                                    transcript + "\r\n</transcription>\r\n");
            // A reasoning model: its own limit, and little thought for a short task.
            EXPECT_EQ(chat.max_completion_tokens, 8000);
            EXPECT_EQ(chat.reasoning_effort, "low");
            // The older limit field must be absent, not merely unused. The next test shows the
            // opposite choice, where gpt-4o gets max_tokens.
            EXPECT_FALSE(chat.max_tokens.has_value());
        }
    }
}

TEST_F(Processing, KeptModelsOfEarlierYearsAreAskedExactlyAsBefore) {
    // The settings file is written before the window is made, so the models come from it as they
    // would at an ordinary start.
    write_file(scratch.file(QStringLiteral("config/.env")),
               "TRANSCRIPTION_MODEL=whisper-1\nAI_MODEL=gpt-4o\nWHISPER_LANGUAGE=de\n"
               "TRANSCRIPTION_VOCABULARY=Corvane, a<b\n");
    fake.set_transcript("said");
    Corvane& w = make_processing_window();
    run(w, "edit");
    const std::vector<RecordedRequest> requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The complete list of form fields: for whisper-1 there is neither a keyword field nor one for
    // several languages.
    EXPECT_EQ(requests[0].form_fields,
              (std::vector<std::string>{"file", "language", "model", "prompt", "response_format"}));
    EXPECT_EQ(requests[0].model, "whisper-1");
    EXPECT_EQ(requests[0].language, "de");
    // An entry with < stays in the prompt. Only the keyword list, which whisper-1 does not get,
    // has to leave such entries out.
    EXPECT_EQ(requests[0].prompt, "Vocabulary: Corvane, a<b.");
    EXPECT_EQ(requests[0].response_format, "verbose_json");
    // The messages are cut out of the body and written again by the same library. The comparison
    // below therefore does not judge them but what surrounds them.
    const std::string messages =
        nlohmann::json(nlohmann::json::parse(requests[1].body).at("messages")).dump();
    // Comparing the whole body as text shows that there is no further field, such as a reasoning
    // effort. The keys stand in alphabetical order because nlohmann's default object type sorts
    // them.
    EXPECT_EQ(requests[1].body, R"({"max_tokens":8000,"messages":)" + messages + R"(,"model":"gpt-4o"})");
    EXPECT_TRUE(modals.boxes.empty());
}

TEST_F(Processing, ModelsThatTakeThemGetKeywordsAndSeveralLanguages) {
    // A single language goes into the `language` field and several go into `languages`, so at most
    // one of the two is filled. With "auto" both stay empty and the service is left to detect the
    // language.
    const struct {
        const char* model;
        const char* languages;
        std::vector<std::string> keywords;
        std::vector<std::string> languages_sent;
        std::optional<std::string> language_sent;
    } cases[] = {
        {"gpt-transcribe", "en, de", {"Corvane", "Kubernetes"}, {"en", "de"}, std::nullopt},
        {"gpt-transcribe", "de", {"Corvane", "Kubernetes"}, {}, "de"},
        {"gpt-transcribe", "auto", {"Corvane", "Kubernetes"}, {}, std::nullopt},
        // One language only: left to detect it among several.
        {"whisper-1", "en,de", {}, {}, std::nullopt},
        {"whisper-large-v3", "fr", {}, {}, "fr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.languages);
        Corvane& w = make_processing_window();
        change_models(w, [&](ModelChoice& m) { m.transcription_model = QString::fromLatin1(c.model); });
        change_models(w, [&](ModelChoice& m) { m.whisper_language = QString::fromLatin1(c.languages); });
        // The middle entry holds < and >. It has to be missing from the keywords and yet appear in
        // the prompt, which takes the vocabulary as it was typed.
        change_models(w, [&](ModelChoice& m) {
            m.transcription_vocabulary = QStringLiteral("Corvane, <b>bold</b>, Kubernetes");
        });
        testing::internal::CaptureStdout();
        // The run is done twice so that the count below can tell a note given once from one given
        // at each run.
        run(w, "transcribe");
        run(w, "transcribe");
        const std::vector<std::string> console = lines_of(testing::internal::GetCapturedStdout());
        // The last request belongs to the second run. The first one, already seen for its console
        // note, is not looked at separately.
        const RecordedRequest r = fake.requests().back();
        EXPECT_TRUE(r.problems.empty()) << testing::PrintToString(r.problems);
        EXPECT_EQ(r.keywords, c.keywords);
        EXPECT_EQ(r.languages, c.languages_sent);
        EXPECT_EQ(r.language, c.language_sent);
        EXPECT_EQ(r.prompt, "Vocabulary: Corvane, <b>bold</b>, Kubernetes.");
        // Models without keywords drop nothing from such a list, so they are expected to give no
        // note at all.
        const auto noted = std::count(
            console.begin(), console.end(),
            "Vocabulary entries sent in the prompt only, since a keyword may not hold <, > or a line break: "
            "<b>bold</b>");
        EXPECT_EQ(noted, c.keywords.empty() ? 0 : 1) << "named once, not at every run";
        EXPECT_TRUE(modals.boxes.empty());
    }
}

TEST_F(Processing, PromptAndModelsChosenInTheDialogsAreWhatTheNextRunSends) {
    // The prompt file has to exist before the window is made, so that "Terse" is among the prompts
    // the dialog offers.
    write_file(scratch.file(QStringLiteral("config/prompts.json")), "{\n    \"Terse\": \"Be terse.\"\n}");
    // The models chosen below are listed, so no notice offers to replace them.
    fake.set_models(
        {{"whisper-large-v3", ""}, {"gpt-4o-mini", ""}, {"gpt-transcribe", ""}, {"gpt-5.4-mini", ""}});
    Corvane& w = make_processing_window();
    // The hook answers each message box with yes in place of a user. Without an answer, a question
    // from one of the dialogs would hold the test up.
    w.message_boxes().hook = [](BoxKind, const QString&, const QString&) { return true; };

    ManagePromptsDialog* prompts = w.manage_prompts();
    // The dialog's content is not there at once, so the row is chosen only after the text has
    // appeared.
    ASSERT_TRUE(wait_until([&] { return !prompts->content_text()->toPlainText().isEmpty(); }));
    // The row is a plain position in the list. The next line checks that it is really "Terse", so
    // another order of the built-in prompts fails there and not later in the request.
    prompts->prompt_list()->setCurrentRow(2);
    ASSERT_EQ(prompts->current_selected_prompt(), QStringLiteral("Terse"));
    prompts->dialog()->findChild<QPushButton*>(QStringLiteral("save_and_exit_button"))->click();
    ASSERT_EQ(w.settings().current_prompt_name(), QStringLiteral("Terse"));

    AdjustModelsDialog* models = w.adjust_models();
    models->transcription_entry()->setText(QStringLiteral("whisper-large-v3"));
    models->ai_entry()->setText(QStringLiteral("gpt-4o-mini"));
    // Three forms of one choice: the list shows "German (de)", the request carries "de" and the
    // label in the main window reads "DE".
    models->language_combo()->setCurrentText(QStringLiteral("German (de)"));
    ASSERT_TRUE(models->save_model_settings());

    run(w, "edit");
    // Both requests are checked because each dialog feeds a different one: language and
    // transcription model go into the first, prompt and AI model into the second.
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].model, "whisper-large-v3");
    EXPECT_EQ(requests[0].language, std::optional<std::string>("de"));
    EXPECT_EQ(requests[1].model, "gpt-4o-mini");
    ASSERT_FALSE(requests[1].messages.empty());
    EXPECT_EQ(requests[1].messages[0].content, "Be terse.");
    EXPECT_EQ(w.model_label()->text(), QStringLiteral("whisper-large-v3 (DE), gpt-4o-mini, Terse"));
}

TEST_F(Processing, LanguageIsSentOnlyWhenOneIsChosen) {
    // "auto" is a setting and not a language code, so it must not reach the service.
    const struct {
        const char* setting;
        std::optional<std::string> sent;
    } cases[] = {{"auto", std::nullopt}, {"de", "de"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        Corvane& w = make_processing_window();
        change_models(w, [&](ModelChoice& m) { m.whisper_language = QString::fromLatin1(c.setting); });
        run(w, "transcribe");
        ASSERT_FALSE(fake.requests().empty());
        const RecordedRequest r = fake.requests().back();
        EXPECT_EQ(r.language, c.sent);
        // Counting the field tells one that was left out from one that was sent empty.
        EXPECT_EQ(std::count(r.form_fields.begin(), r.form_fields.end(), "language"), c.sent ? 1 : 0);
    }
}

TEST_F(Processing, VocabularyIsSentAsThePromptOnlyWhenSet) {
    // The second case holds nothing but blanks and a comma. It yields no entry and so has to
    // behave like an empty vocabulary, without an empty "Vocabulary:" sentence.
    const struct {
        const char* vocabulary;
        std::optional<std::string> prompt;
    } cases[] = {{"", std::nullopt},
                 {" , ", std::nullopt},
                 {"Corvane, Kubernetes, Ng", "Vocabulary: Corvane, Kubernetes, Ng."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vocabulary);
        Corvane& w = make_processing_window();
        change_models(w,
                      [&](ModelChoice& m) { m.transcription_vocabulary = QString::fromUtf8(c.vocabulary); });
        run(w, "transcribe");
        ASSERT_FALSE(fake.requests().empty());
        const RecordedRequest r = fake.requests().back();
        EXPECT_TRUE(r.problems.empty()) << testing::PrintToString(r.problems);
        EXPECT_EQ(r.prompt, c.prompt);
        // As with the language, the field has to be missing altogether when there is nothing to
        // send.
        EXPECT_EQ(std::count(r.form_fields.begin(), r.form_fields.end(), "prompt"), c.prompt ? 1 : 0);
    }
}

TEST_F(Processing, ReplacementsMakeTheTextThatIsShownKeptAndCopyEdited) {
    // The third line has no arrow and is no rule. It is passed over without a message box, and the
    // rules around it still count.
    write_file(scratch.file(QStringLiteral("config/replacements.txt")),
               "teh => the\ncorvane => Corvane\nnot a rule\n");
    // Both occurrences of "teh" change, while the same letters in "tehran" stay: a rule applies to
    // whole words.
    const std::string heard = "teh corvane demo in tehran, teh end";
    const std::string replaced = "the Corvane demo in tehran, the end";
    fake.set_transcript(heard);
    for (const char* mode : {"transcribe", "edit"}) {
        SCOPED_TRACE(mode);
        Corvane& w = make_processing_window();
        const std::size_t before = fake.requests().size();
        run(w, mode);
        EXPECT_TRUE(modals.boxes.empty());
        ASSERT_FALSE(w.history().empty());
        // In both modes the first history entry is the transcript. In edit mode the edited text
        // follows as the second, so front() is right for either.
        EXPECT_EQ(w.history().front(), QString::fromStdString(replaced));
        EXPECT_EQ(w.dictation().last_trancription(), QString::fromStdString(replaced));
        const std::vector<RecordedRequest> requests = fake.requests();
        if (std::string(mode) == "transcribe") {
            EXPECT_EQ(w.transcription_text()->toPlainText(), QString::fromStdString(replaced));
            EXPECT_EQ(clipboard_text(), QString::fromStdString(replaced));
            EXPECT_EQ(requests.size(), before + 1);
        } else {
            ASSERT_EQ(requests.size(), before + 2);
            ASSERT_EQ(requests.back().messages.size(), 2u);
            // The copy-edit receives the replaced text, so the rules have to be applied before the
            // second request is built.
            EXPECT_EQ(requests.back().messages[1].content, build_user_message(replaced));
        }
    }
}

TEST_F(Processing, RejectedTranscriptionShowsTheErrorUntilDismissedAndKeepsEverything) {
    // Not the key the fake accepts, so it answers 401.
    Corvane& w = make_processing_window("sk-wrong-key-000000000000");
    // An entry from before the run, to show that a failure neither removes nor covers what is
    // already there.
    w.add_to_history(QStringLiteral("earlier text"));
    QString status_while_shown;
    QColor colour_while_shown;
    // The error status lasts only while the box is open, and the run is over once the window is
    // Idle again. It therefore has to be read from within the box's callback.
    modals.while_box_shown = [&](const SeenBox&) {
        status_while_shown = w.status_label()->text();
        colour_while_shown = w.status_label()->palette().color(QPalette::WindowText);
    };
    testing::internal::CaptureStdout();
    run(w, "edit");
    const std::string console = testing::internal::GetCapturedStdout();

    ASSERT_EQ(modals.boxes.size(), 1u);
    const QString prefix = QStringLiteral("An error occurred while Transcribing: Error code: 401 - ");
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Transcription Error"));
    // The title and icon tell the user which step failed. A failed copy-edit uses a title of its
    // own.
    EXPECT_EQ(modals.boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(modals.boxes[0].text.startsWith(prefix + QStringLiteral("Incorrect API key provided")))
        << modals.boxes[0].text.toStdString();
    // The service's message about a wrong key may quote the key, so the box must not show it in
    // full.
    EXPECT_FALSE(modals.boxes[0].text.contains(QStringLiteral("sk-wrong-key-000000000000")));
    EXPECT_EQ(status_while_shown, QStringLiteral("Status: Error during transcription"));
    EXPECT_EQ(colour_while_shown, QColor("red"));
    expect_idle(w);
    EXPECT_NE(console.find("Transcription error: An error occurred during transcription: Error code: 401 - "),
              std::string::npos)
        << console;

    EXPECT_EQ(w.history(), std::vector<QString>{QStringLiteral("earlier text")});
    EXPECT_EQ(w.transcription_text()->toPlainText(), QStringLiteral("earlier text"));
    // The placeholder stays, so a failed run does not pass for an empty transcript.
    EXPECT_EQ(w.dictation().last_trancription(), QStringLiteral("NO LATEST TRANSCRIPTION"));
    EXPECT_EQ(clipboard_text(), QString::fromUtf8(kClipboardBefore));
    EXPECT_EQ(fake.requests().size(), 1u) << "a rejected key is not retried, nor is the copy-edit tried";
}

TEST_F(Processing, ServerErrorIsRetriedAndTheRunSucceeds) {
    // The queued error answers the first request. The second finds the queue empty and gets the
    // transcript set on the next line, hence two requests and no message box.
    fake.enqueue(FakeReply::error(500, "The server had an error while processing your request."));
    fake.set_transcript("after one retry");
    Corvane& w = make_processing_window();
    run(w, "transcribe");
    EXPECT_EQ(fake.requests().size(), 2u);
    EXPECT_TRUE(modals.boxes.empty());
    EXPECT_EQ(w.history(), std::vector<QString>{QStringLiteral("after one retry")});
    EXPECT_EQ(clipboard_text(), QStringLiteral("after one retry"));
}

TEST_F(Processing, FailedCopyEditKeepsTheTranscriptAndDeliversNothing) {
    // Replies are handed out in the order of the requests: the first goes to the transcription,
    // the second to the copy-edit.
    fake.enqueue(FakeReply::transcript("the raw transcript"));
    fake.enqueue(FakeReply::error(404, "The model `gpt-9` does not exist or you do not have access to it.",
                                  "invalid_request_error", "model_not_found"));
    Corvane& w = make_processing_window();
    change_models(w, [&](ModelChoice& m) { m.ai_model = QStringLiteral("gpt-9"); });
    // The answer has to be queued before the run, because the box opens while run is still
    // waiting. The last test on unknown models shows the other answer, which switches the model.
    modals.answer_next_box(QMessageBox::No);  // keeps gpt-9
    run(w, "edit");

    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("GPT Processing Error"));
    EXPECT_EQ(modals.boxes[0].icon, QMessageBox::Critical);
    // The text has three parts: the service's error, where to find the unedited text, and the
    // offer to switch models, which needs the service's "model_not_found" code.
    EXPECT_EQ(modals.boxes[0].text,
              QStringLiteral(
                  "An error occurred while processing with GPT: Error code: 404 - The model `gpt-9` "
                  "does not exist or you do not have access to it.\nCopy > Last Transcript puts the "
                  "unedited text on the clipboard.\nThe model gpt-9 is not available. "
                  "Switch to gpt-5.4-mini, then Play > Retry Last Recording sends the recording again."));
    EXPECT_EQ(modals.boxes[0].escape_button, QStringLiteral("Keep gpt-9"));
    EXPECT_EQ(w.settings().models().ai_model, QStringLiteral("gpt-9"));
    // The transcript entered the history before the copy-edit was tried, so the failure cannot
    // take it away.
    EXPECT_EQ(w.history(), std::vector<QString>{QStringLiteral("the raw transcript")});
    EXPECT_EQ(w.transcription_text()->toPlainText(), QStringLiteral("the raw transcript"));
    EXPECT_EQ(w.dictation().last_trancription(), QStringLiteral("the raw transcript"));
    EXPECT_EQ(w.dictation().last_edit(), QStringLiteral("NO LATEST EDIT"));
    // In edit mode the clipboard is meant for the edited text. As there is none, the earlier
    // content stays.
    EXPECT_EQ(clipboard_text(), QString::fromUtf8(kClipboardBefore));
    expect_idle(w);
}

TEST_F(Processing, AFailedCopyEditDeliversTheRawTranscriptOnlyWhenChosen) {
    const QString copy_step =
        QStringLiteral("Copy > Last Transcript puts the unedited text on the clipboard.");
    // Not set and "False" both mean off, and "True" counts in either spelling. The default is
    // therefore to deliver nothing.
    const struct {
        const char* setting;  // DELIVER_RAW_ON_EDIT_FAILURE; null: not set
        bool delivered;
    } cases[] = {{nullptr, false}, {"False", false}, {"True", true}, {"true", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        modals.boxes.clear();
        QGuiApplication::clipboard()->setText(QString::fromUtf8(kClipboardBefore));
        // The variable is changed before the window of this case is made. It is removed for the
        // null case, since the case before it may have left a value.
        if (c.setting) {
            ::setenv("DELIVER_RAW_ON_EDIT_FAILURE", c.setting, 1);
        } else {
            ::unsetenv("DELIVER_RAW_ON_EDIT_FAILURE");
        }
        fake.enqueue(FakeReply::transcript("the raw transcript"));
        // Error 400 is not tried again. A second attempt would get the fake's ordinary answer, and
        // no box would appear.
        fake.enqueue(FakeReply::error(400, "Invalid value for 'messages'.", "invalid_request_error"));
        Corvane& w = make_processing_window();
        // Collects the outcome texts the window announces. Nothing is announced where the raw text
        // was held back.
        std::vector<QString> outcomes;
        QObject::connect(&w.dictation(), &Dictation::outcome, &w,
                         [&outcomes](const QString& text) { outcomes.push_back(text); });
        run(w, "edit");

        // The box stays either way; it offers the copy only where the text was not delivered.
        ASSERT_EQ(modals.boxes.size(), 1u);
        EXPECT_EQ(modals.boxes[0].title, QStringLiteral("GPT Processing Error"));
        // The box's text is split into lines and one of them has to equal the hint exactly, so a
        // hint that is merely similar does not count.
        EXPECT_EQ(modals.boxes[0].text.split(QLatin1Char('\n')).contains(copy_step), !c.delivered)
            << modals.boxes[0].text.toStdString();
        EXPECT_EQ(clipboard_text(),
                  c.delivered ? QStringLiteral("the raw transcript") : QString::fromUtf8(kClipboardBefore));
        EXPECT_EQ(outcomes, c.delivered ? std::vector<QString>{QStringLiteral("Delivered unedited")}
                                        : std::vector<QString>{});
        EXPECT_EQ(w.dictation().last_trancription(), QStringLiteral("the raw transcript"));
        // Even when the raw transcript is delivered it is not stored as an edit.
        EXPECT_EQ(w.dictation().last_edit(), QStringLiteral("NO LATEST EDIT"));
        expect_idle(w);
    }
    ::unsetenv("DELIVER_RAW_ON_EDIT_FAILURE");
}

TEST_F(Processing, UnknownTranscriptionModelSaysWhereToChangeIt) {
    // The two replies share the status 404 and differ in the error code. The code decides whether
    // the box adds the offer to switch.
    const struct {
        FakeReply reply;
        QString added;
    } cases[] = {
        {FakeReply::error(404, "The model `gpt-8-transcribe` does not exist or you do not have access to it.",
                          "invalid_request_error", "model_not_found"),
         "\nThe model gpt-8-transcribe is not available. Switch to gpt-transcribe, then Play > Retry Last "
         "Recording sends the recording again."},
        // Another 404 is no statement about the model.
        {FakeReply::error(404, "Invalid URL (POST /v1/audio/transcriptions)", "invalid_request_error"), ""},
    };
    for (const auto& c : cases) {
        modals.boxes.clear();
        fake.enqueue(c.reply);
        Corvane& w = make_processing_window();
        change_models(w, [&](ModelChoice& m) { m.transcription_model = QStringLiteral("gpt-8-transcribe"); });
        run(w, "transcribe");
        ASSERT_EQ(modals.boxes.size(), 1u);
        EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Transcription Error"));
        // The message is read from the very reply the fake sends, so the box is compared with what
        // the service said.
        const std::string message = nlohmann::json::parse(c.reply.body)["error"]["message"];
        EXPECT_EQ(modals.boxes[0].text,
                  QStringLiteral("An error occurred while Transcribing: Error code: 404 - ") +
                      QString::fromStdString(message) + c.added);
        // An unknown name is asked in the same format as gpt-transcribe and not with whisper-1's
        // "verbose_json".
        EXPECT_EQ(fake.requests().back().response_format, "json");
        // The default answer switches; another 404 offers nothing.
        EXPECT_EQ(w.settings().models().transcription_model,
                  c.added.isEmpty() ? QStringLiteral("gpt-8-transcribe") : QStringLiteral("gpt-transcribe"));
        expect_idle(w);
    }
}

TEST_F(Processing, FailedPasteIsReportedAndTheRunStillCompletes) {
    fake.set_transcript("copied but not pasted");
    Corvane& w = make_processing_window();
    // With this keyboard each paste fails, whether or not the test has a display. It has to be in
    // place before the run reaches its paste step.
    w.triggers().use_keyboard(keyboard_without_display());
    w.paste_checkbox()->setChecked(true);
    testing::internal::CaptureStdout();
    run(w, "transcribe");
    const std::vector<std::string> console = lines_of(testing::internal::GetCapturedStdout());

    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Auto-Paste Error"));
    EXPECT_TRUE(modals.boxes[0].text.startsWith(QStringLiteral("Failed to auto-paste the transcription: ")))
        << modals.boxes[0].text.toStdString();
    // The completion line still appears: a paste that fails does not turn the run into a failed
    // one.
    EXPECT_TRUE(in_order(console, {kComplete})) << testing::PrintToString(console);
    EXPECT_EQ(w.history(), std::vector<QString>{QStringLiteral("copied but not pasted")});
    // The text is on the clipboard although the paste failed, so the user can paste it by hand.
    EXPECT_EQ(clipboard_text(), QStringLiteral("copied but not pasted"));
    expect_idle(w);
}

TEST_F(Processing, CopyMenuCopiesTheLatestTexts) {
    fake.set_transcript("latest transcript");
    fake.set_chat_content("Latest edit.");
    Corvane& w = make_processing_window();
    run(w, "edit");
    const struct {
        const char* entry;
        const char* copied;
    } cases[] = {{"Last Transcript", "latest transcript"}, {"Last Edit", "Latest edit."}};
    QMenu* copy_menu = nullptr;
    // Menu titles may contain an & that marks the shortcut letter. It is removed from a copy of
    // the text before comparing, so moving the mark does not break the test.
    for (QAction* menu : w.menubar()->actions()) {
        if (menu->text().remove(QLatin1Char('&')) == QLatin1String("Copy")) copy_menu = menu->menu();
    }
    ASSERT_NE(copy_menu, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // The clipboard is reset before each entry. Otherwise the edit left there by the run could
        // pass for one that the menu entry copied.
        QGuiApplication::clipboard()->setText(QString::fromUtf8(kClipboardBefore));
        for (QAction* entry : copy_menu->actions()) {
            if (entry->text().remove(QLatin1Char('&')) == QLatin1String(c.entry)) entry->trigger();
        }
        EXPECT_EQ(clipboard_text(), QString::fromUtf8(c.copied));
    }
}

TEST_F(Processing, CopyOffKeepsTheClipboard) {
    fake.set_transcript("not for the clipboard");
    Corvane& w = make_processing_window();
    // With copying off the run still shows its text in the window; only the clipboard step is left
    // out.
    w.copy_checkbox()->setChecked(false);
    run(w, "transcribe");
    EXPECT_EQ(w.transcription_text()->toPlainText(), QStringLiteral("not for the clipboard"));
    EXPECT_EQ(clipboard_text(), QString::fromUtf8(kClipboardBefore));
    EXPECT_TRUE(modals.boxes.empty());
}

TEST_F(Processing, RunsStartedTogetherProceedInParallel) {
    // Both answers take half a second, which is long enough for the two requests to overlap if the
    // runs are parallel. One after the other, the peak would stay at 1.
    fake.enqueue(FakeReply::transcript("one run").after(500ms));
    fake.enqueue(FakeReply::transcript("another run").after(500ms));
    Corvane& w = make_processing_window();
    w.dictation().retry_last_recording();
    w.dictation().retry_last_recording();
    ASSERT_TRUE(runs_over(w));
    std::vector<QString> history = w.history();
    // Either run may end first, so the entries are sorted before they are compared.
    std::sort(history.begin(), history.end());
    EXPECT_EQ(history, (std::vector<QString>{QStringLiteral("another run"), QStringLiteral("one run")}));
    EXPECT_EQ(fake.peak_concurrency(), 2);
    EXPECT_TRUE(modals.boxes.empty());
}

TEST_F(Processing, RetryWithoutARecordingSaysSoAndSendsNothing) {
    // SetUp has written a recording, which has to go for this case.
    ASSERT_TRUE(std::filesystem::remove(recording_path()));
    Corvane& w = make_processing_window();
    w.dictation().retry_last_recording();
    // No wait is needed: the box has already been shown when the retry returns, and no thread was
    // started.
    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Retry Failed"));
    EXPECT_EQ(modals.boxes[0].text, QStringLiteral("No previous recording found to retry in tmp folder."));
    EXPECT_EQ(modals.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(w.dictation().processing_threads_running(), 0);
    expect_idle(w);
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Processing, WindowDestroyedDuringARequestEndsTheRunAtOnce) {
    fake.enqueue(FakeReply::transcript("too late").after(3000ms));
    Corvane& w = make_processing_window();
    w.dictation().retry_last_recording();
    // The service has received the request, so from here on the run is waiting for an answer.
    ASSERT_TRUE(wait_until([&] { return fake.requests().size() == 1; }));
    QTest::qWait(300);

    // The capture starts just before the window is destroyed, so the comparisons below concern
    // this step alone.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    QElapsedTimer clock;
    clock.start();
    // After the 300 ms pause the answer is still up to 2.7 s away. A destructor that waited for it
    // would exceed the limit of 2 s below.
    window.reset();
    const qint64 took = clock.elapsed();
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::string console = testing::internal::GetCapturedStdout();
    // Well inside the service's 3 s: the request was abandoned, not waited for.
    EXPECT_LT(took, 2000) << "the window waited for the service";
    // A run cut short by closing is no error to report.
    EXPECT_EQ(console, "");
    EXPECT_EQ(errors, "");
}

TEST_F(Processing, StatusLineShowsProcessingUntilTheLastRunEnds) {
    // The earlier run waits longer than the later one.
    fake.enqueue(FakeReply::transcript("earlier run").after(1500ms));
    // Replies go out in the order of the requests. The second run is started only after the first
    // request has arrived, so the long delay belongs to the first run and the short one to the
    // second.
    fake.enqueue(FakeReply::transcript("later run").after(100ms));
    Corvane& w = make_processing_window();
    w.dictation().retry_last_recording();
    ASSERT_TRUE(wait_until([&] { return fake.requests().size() == 1; }));
    w.dictation().retry_last_recording();
    // The first entry has to come from the later run, which shows that it overtook the earlier
    // one.
    ASSERT_TRUE(wait_until([&] { return w.history().size() == 1; }));
    ASSERT_EQ(w.history()[0], QStringLiteral("later run"));
    // Let the later run finish its last step.
    wait_until([] { return false; }, 300);
    // Roughly 400 ms have passed since the second start and the first answer needs 1500 ms, so one
    // run is still under way. The end of the other must not have set the status to Idle.
    EXPECT_EQ(w.status_label()->text(), QStringLiteral("Status: Processing - Transcript..."));
    EXPECT_EQ(w.status_label()->palette().color(QPalette::WindowText), QColor("green"));
    ASSERT_TRUE(runs_over(w));
    EXPECT_EQ(w.history().size(), 2u);
}

TEST_F(Processing, CancelBetweenRecordingsAbortsTheRunsUnderWay) {
    // Each case stops its runs at a known point. `requests_before_cancel` counts the requests that
    // have to arrive first: 2 for the copy-edit is a transcript and a chat request, 2 for "two
    // runs" is one transcript request each.
    const struct {
        const char* what;
        std::vector<const char*> modes;
        std::vector<FakeReply> replies;
        std::size_t requests_before_cancel;
        // What was finished before the cancel stays: the transcript of the second case is kept
        // although its copy-edit never comes.
        std::vector<QString> history;
        // The message names each run with its mode and the step it had reached, in the order in
        // which the runs were started.
        const char* console;
    } cases[] = {
        {"a run waiting for its transcript",
         {"transcribe"},
         {FakeReply::transcript("never shown").after(8000ms)},
         1,
         {},
         "Cancelled 1 processing run: 'transcribe' mode (Processing - Transcript...)"},
        {"a run waiting for its copy-edit",
         {"edit"},
         {FakeReply::transcript("the transcript"), FakeReply::chat("Never delivered.").after(8000ms)},
         2,
         {QStringLiteral("the transcript")},
         "Cancelled 1 processing run: 'edit' mode (Processing - AI Editing...)"},
        {"two runs",
         {"edit", "transcribe"},
         {FakeReply::transcript("first").after(8000ms), FakeReply::transcript("second").after(8000ms)},
         2,
         {},
         "Cancelled 2 processing runs: 'edit' mode (Processing - Transcript...), 'transcribe' mode "
         "(Processing - Transcript...)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QGuiApplication::clipboard()->setText(QString::fromUtf8(kClipboardBefore));
        Corvane& w = make_processing_window();
        // Any paste attempt would be reported in a box.
        w.triggers().use_keyboard(keyboard_without_display());
        // Pasting is on although it cannot succeed. A cancelled run that still got to its paste
        // step would open a box, and the empty list of boxes below would show it.
        w.paste_checkbox()->setChecked(true);
        const std::size_t before = fake.requests().size();
        for (const FakeReply& reply : c.replies)
            fake.enqueue(reply);
        for (const char* mode : c.modes) {
            // The mode is set before each start, and a run keeps the one it was started with. In
            // the last case the first run stays an edit although the window has moved on to
            // transcribe.
            w.dictation().set_current_button_mode(mode_of(QString::fromLatin1(mode)));
            w.dictation().retry_last_recording();
        }
        ASSERT_TRUE(wait_until([&] { return fake.requests().size() == before + c.requests_before_cancel; }));
        // A pause in which events are handled, so that the status the runs report has reached the
        // window before the cancel prints it.
        wait_until([] { return false; }, 100);

        testing::internal::CaptureStdout();
        QAction* cancel = nullptr;
        // The cancel is given through the menu, the way a user would. With no recording under way
        // the same entry ends the processing runs.
        for (QAction* menu : w.menubar()->actions()) {
            if (menu->text().remove(QLatin1Char('&')) != QLatin1String("Play")) continue;
            for (QAction* entry : menu->menu()->actions()) {
                if (entry->text().remove(QLatin1Char('&')) == QLatin1String("Cancel Recording (Win+X)"))
                    cancel = entry;
            }
        }
        ASSERT_NE(cancel, nullptr);
        cancel->trigger();
        // The window is Idle as soon as the command returns, before the threads have ended.
        expect_idle(w);
        // The requests are aborted, not waited for.
        EXPECT_TRUE(wait_until([&] { return w.dictation().processing_threads_running() == 0; }, 2000));
        // Leaves time for late results that were already on their way. They must neither add text
        // nor change the status.
        wait_until([] { return false; }, 200);
        std::vector<std::string> console;
        // Whether sounds can be played depends on the machine, so warnings about them are left
        // out.
        for (const std::string& line : lines_of(testing::internal::GetCapturedStdout())) {
            if (line.rfind("Warning: Could not play sound", 0) != 0) console.push_back(line);
        }

        // Exactly one line: neither a completion nor an error is reported for the cancelled runs.
        EXPECT_EQ(console, std::vector<std::string>{c.console});
        expect_idle(w);
        EXPECT_EQ(w.history(), c.history);
        EXPECT_EQ(clipboard_text(), QString::fromUtf8(kClipboardBefore));
        EXPECT_TRUE(modals.boxes.empty());
        EXPECT_EQ(read_file(recording_path()), recording_bytes()) << "the recording stays for a retry";

        // The next run is not cancelled and sends the same recording.
        fake.set_transcript("after the cancel");
        // The keyboard still cannot paste, so pasting is turned off to keep the next run from
        // failing at that step.
        w.paste_checkbox()->setChecked(false);
        run(w, "transcribe");
        EXPECT_EQ(w.history().back(), QStringLiteral("after the cancel"));
        EXPECT_EQ(fake.requests().back().file_bytes, recording_bytes());
        EXPECT_EQ(clipboard_text(), QStringLiteral("after the cancel"));
    }
}

TEST_F(Processing, ClosingWhileRunsWaitForTheWindowLeavesThemNothingToTouch) {
    // The runs' hand-offs queue up while the window is busy; it starts going away before it gets to them,
    // then runs its event loop once more before it is destroyed. A thread spinning beside adds load.
    std::atomic<bool> spinning{true};
    // Spins without pausing to make the scheduling less even. The flag is atomic, so the loop is
    // sure to see it change.
    std::thread busy([&] {
        while (spinning.load()) {
        }
    });
    const struct {
        const char* what;
        const char* mode;
        // When true, the window stops handling events right after the runs start. When false, it
        // keeps handling them until all five requests have reached the service.
        bool busy_from_start;  // else busy once the runs wait for their answers
    } cases[] = {
        {"runs starting", "transcribe", true},
        {"answers arriving", "edit", false},
    };
    // The outcome depends on timing, so both cases are played three times with five runs each.
    // Nothing is compared at the end; the test passes if no run touches a window that is gone.
    for (int round = 0; round < 3; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            Corvane& w = make_processing_window();
            w.dictation().set_current_button_mode(mode_of(QString::fromLatin1(c.mode)));
            // The same reply is queued five times, one for each run. The copy-edits of the second
            // case find no queued reply and get the fake's ordinary answer.
            fake.enqueue(FakeReply::transcript("answer").after(150ms), 5);
            const std::size_t before = fake.requests().size();
            for (int i = 0; i < 5; ++i)
                w.dictation().retry_last_recording();
            if (!c.busy_from_start) {
                ASSERT_TRUE(wait_until([&] { return fake.requests().size() == before + 5; }));
            }
            // sleep_for is used on purpose, not wait_until: it handles no events, so what the runs
            // hand over stays in the queue. The 400 ms exceed the answers' 150 ms.
            std::this_thread::sleep_for(400ms);
            w.close();
            // Further results can arrive between closing and the short event loop below, which
            // then meets them with the window closed but not yet destroyed.
            std::this_thread::sleep_for(200ms);
            wait_until([] { return false; }, 100);
            window.reset();
        }
    }
    // The flag has to change before the join, which would otherwise wait forever.
    spinning = false;
    busy.join();
}

// Half an hour whose level names its minute, with pauses on the ten-minute marks, as the recorder writes it.
const Take& half_hour_take() {
    // Built once and shared by the tests of this process, as half an hour of audio is 1800 s at
    // 32000 bytes each, 57.6 MB. The pauses at 600 s and 1200 s are where the take can be cut.
    static const Take take = minute_coded_take(30, {600, 1200});
    return take;
}

// The fake's transcript of a segment of the half-hour take: the minutes its first and last second come from.
std::string minutes_of(const std::string& file_bytes) {
    const std::vector<std::int16_t> samples = audio::samples_of(audio::parse_wav(file_bytes).data);
    // The first and the last second are read separately, 16000 samples each. Requiring two seconds
    // keeps both reads inside the samples and apart from each other.
    if (samples.size() < 32000) return "too short";
    // For the first ten minutes of the take this gives "minutes 0-9". The text follows from the
    // audio alone, so it shows which part a request carried.
    return "minutes " + std::to_string(coded_minute(samples.data(), 16000)) + "-" +
           std::to_string(coded_minute(samples.data() + samples.size() - 16000, 16000));
}

TEST_F(Processing, LongTakeGoesInSegmentsWhoseTranscriptsAreJoinedInOrder) {
    // Replaces the short recording from SetUp, as the retry reads whatever lies at this path.
    write_wav(recording_path(), {half_hour_take().pcm()});
    // Each answer is computed from the audio that was received. The joined text is therefore in
    // order only if the program puts it in order, however the requests arrive.
    fake.set_transcriber(minutes_of);
    // Slow answers, so the segments are seen in flight together.
    fake.enqueue(FakeReply{}.after(1500ms), 3);
    Corvane& w = make_processing_window();
    run(w, "edit");

    // The transcripts are joined with one space, and the history gets a single entry for them
    // instead of three.
    const std::string joined = "minutes 0-9 minutes 10-19 minutes 20-29";
    EXPECT_TRUE(modals.boxes.empty());
    EXPECT_EQ(w.history(), (std::vector<QString>{QString::fromStdString(joined),
                                                 QStringLiteral("Edited by the fake service.")}));
    EXPECT_EQ(w.dictation().last_trancription(), QString::fromStdString(joined));
    EXPECT_EQ(fake.peak_concurrency(), 3);

    std::vector<RecordedRequest> segments = fake.requests();
    // Three segments and one copy-edit. The copy-edit is the last request because it needs all
    // three transcripts.
    ASSERT_EQ(segments.size(), 4u);
    const RecordedRequest chat = segments.back();
    segments.pop_back();
    ASSERT_EQ(chat.messages.size(), 2u);
    EXPECT_EQ(chat.messages[1].content, build_user_message(joined));
    // In the order of the take: each a WAV file of its own, at most ten minutes, together the whole take.
    std::sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
        return minutes_of(a.file_bytes) < minutes_of(b.file_bytes);
    });
    std::string audio_sent;
    for (const RecordedRequest& r : segments) {
        EXPECT_TRUE(r.problems.empty()) << testing::PrintToString(r.problems);
        EXPECT_EQ(r.model, "gpt-transcribe");
        EXPECT_EQ(r.file_name, "temp_recording.wav");
        const audio::WavContents wav = audio::parse_wav(r.file_bytes);
        // The data follows a header of 44 bytes and nothing comes after it.
        EXPECT_EQ(r.file_bytes.size(), 44 + wav.data.size());
        EXPECT_EQ(wav.sample_rate, 16000u);
        EXPECT_EQ(wav.channels, 1);
        EXPECT_EQ(wav.bits_per_sample, 16);
        // Ten minutes are 600 s of 32000 bytes, 19.2 million bytes at most for one segment.
        EXPECT_LE(wav.data.size(), 600u * 32000u);
        audio_sent += wav.data;
    }
    // A plain == inside EXPECT_TRUE, because EXPECT_EQ would print both sides on a failure, and
    // each holds tens of megabytes.
    EXPECT_TRUE(audio_sent == half_hour_take().pcm()) << "the segments do not add up to the take";
}

TEST_F(Processing, EverySegmentOfALongTakeCarriesTheVocabulary) {
    write_wav(recording_path(), {half_hour_take().pcm()});
    fake.set_transcriber(minutes_of);
    // The left side runs from the end of the first segment's text into the start of the second's.
    // "minutes 0-9 minutes 10-19" becomes "minutes 0-middle-19", which no segment could give by
    // itself.
    write_file(scratch.file(QStringLiteral("config/replacements.txt")), "9 minutes 10 => middle\n");
    Corvane& w = make_processing_window();
    change_models(w, [&](ModelChoice& m) { m.transcription_vocabulary = QStringLiteral("Corvane, Ng"); });
    run(w, "transcribe");

    EXPECT_TRUE(modals.boxes.empty());
    const std::vector<RecordedRequest> segments = fake.requests();
    // One request for each ten minutes, and no copy-edit in this mode.
    ASSERT_EQ(segments.size(), 3u);
    for (const RecordedRequest& r : segments)
        EXPECT_EQ(r.prompt, std::optional<std::string>("Vocabulary: Corvane, Ng."));
    // The rules see the joined transcript, so a left side may span what two segments heard.
    EXPECT_EQ(w.history(), (std::vector<QString>{QStringLiteral("minutes 0-middle-19 minutes 20-29")}));
}

TEST_F(Processing, FailedSegmentFailsTheRunWithItsErrorAndKeepsTheRecording) {
    write_wav(recording_path(), {half_hour_take().pcm()});
    // Read before the run, so that the file can be compared as a whole afterwards.
    const std::string recording = read_file(recording_path());
    // The one error goes to whichever segment asks first. The others would get proper answers, and
    // still the whole run has to fail.
    fake.enqueue(
        FakeReply::error(400, "Audio file might be corrupted or unsupported", "invalid_request_error"));
    Corvane& w = make_processing_window();
    run(w, "edit");

    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Transcription Error"));
    EXPECT_EQ(modals.boxes[0].text,
              QStringLiteral("An error occurred while Transcribing: Error code: 400 - Audio "
                             "file might be corrupted or unsupported"));
    // The transcripts of the other segments are not shown either, since a text with a gap could
    // pass for the whole take.
    EXPECT_TRUE(w.history().empty());
    EXPECT_EQ(clipboard_text(), QString::fromUtf8(kClipboardBefore));
    for (const RecordedRequest& r : fake.requests())
        EXPECT_EQ(r.path, "/v1/audio/transcriptions") << "no copy-edit after a failed segment";
    EXPECT_TRUE(read_file(recording_path()) == recording) << "the recording must stay whole for a retry";
    expect_idle(w);
}

TEST_F(Processing, TakeWithoutSpeechIsNotSentUnlessRetried) {
    // Each take fails on a different ground. A level of 150 out of 32768 is about -47 dBFS, below
    // the limit although the take lasts two seconds. The second is loud, at about -10 dBFS, but
    // too short.
    const struct {
        const char* name;
        Take take;
    } cases[] = {
        {"two seconds under -45 dBFS", Take{}.silence(1.0).square(1.0, 150)},
        {"a tenth of a second, loud", Take{}.square(0.1, 10000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Corvane& w = make_processing_window();
        // Edit mode would send two requests, so an unchanged count shows that neither was made.
        w.dictation().set_current_button_mode(Mode::edit);
        QGuiApplication::clipboard()->setText(QString::fromUtf8(kClipboardBefore));
        const std::size_t before = fake.requests().size();
        // What the recorder holds when the take stops.
        w.recorder().hold_blocks({c.take.pcm()});
        testing::internal::CaptureStdout();
        // The ordinary end of a recording, which checks for speech before sending. The retry
        // further down takes the other way and leaves the check out.
        w.dictation().stop_recording();
        ASSERT_TRUE(runs_over(w));
        const std::vector<std::string> console = lines_of(testing::internal::GetCapturedStdout());
        EXPECT_TRUE(in_order(console, {"No speech in the recording; nothing was sent."}))
            << testing::PrintToString(console);
        EXPECT_FALSE(in_order(console, {kComplete}));
        expect_idle(w);
        EXPECT_TRUE(modals.boxes.empty());
        EXPECT_EQ(fake.requests().size(), before);
        EXPECT_TRUE(w.history().empty());
        EXPECT_EQ(clipboard_text(), QString::fromUtf8(kClipboardBefore));
        // The take was written to disk although it was not sent. The retry depends on this.
        EXPECT_EQ(audio::parse_wav(read_file(recording_path())).data, c.take.pcm());

        // The user insists.
        run(w, "transcribe");
        // The same take is now sent, and the service receives exactly the samples that were
        // recorded.
        ASSERT_EQ(fake.requests().size(), before + 1);
        EXPECT_EQ(audio::parse_wav(fake.requests().back().file_bytes).data, c.take.pcm());
        EXPECT_EQ(w.history(), std::vector<QString>{QStringLiteral("Hello from the fake service.")});
    }
}

// The paste target of the keyboard tests: a text field of another program that has the focus.
class Paste : public Processing {
  protected:
    // The base fixture is set up first. A skip in SetUp makes GoogleTest leave out the test's
    // body, so no test of this class needs to ask for the display itself.
    void SetUp() override {
        Processing::SetUp();
        if (!on_x_display()) GTEST_SKIP() << "needs the test desktop's X display (scripts/test-env.sh)";
    }

    // The field's content. The target asks this process for the clipboard while pasting, so the event
    // loop keeps running while we wait for its answer.
    static std::string field_text(ChildProcess& target) {
        target.write_stdin("text\n");
        std::string line;
        wait_until([&] {
            // Each read waits 20 ms at most and then returns to the event loop, so requests for
            // the clipboard are answered between the attempts. A single long read would block
            // them.
            if (line.empty()) line = target.read_line(20ms);
            return !line.empty();
        });
        // The answer "text:Hello" gives "Hello", and an empty field gives an empty string. A
        // missing or different answer is returned in words, so it shows up in the failure message.
        return line.rfind("text:", 0) == 0 ? line.substr(5) : "(no answer: " + line + ")";
    }
};

TEST_F(Paste, ChordPastesWhatTheClipboardHoldsIntoTheFocusedApplication) {
    fake.set_transcript("Dictated into another program.");
    // Paste works without copy: the chord then brings in what was on the clipboard before the run.
    const struct {
        bool auto_copy;
        const char* pasted;
    } cases[] = {{true, "Dictated into another program."}, {false, kClipboardBefore}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.auto_copy ? "copy on" : "copy off");
        Corvane& w = make_processing_window();
        w.copy_checkbox()->setChecked(c.auto_copy);
        w.paste_checkbox()->setChecked(true);
        QGuiApplication::clipboard()->setText(QString::fromUtf8(kClipboardBefore));
        ChildProcess target({CORVANE_PASTE_TARGET, "-platform", "xcb"},
                            ChildProcess::Pipes{true, true, false});
        // The chord goes to the focused window, so the target has to report that it is ready
        // before the run starts.
        ASSERT_EQ(target.read_line(10000ms), "ready") << "the paste target did not get the focus";

        run(w, "transcribe");
        std::string text;
        // The target handles the chord in its own time, after the run may already be over. It is
        // asked again until the text fits, and the last answer is kept for the failure message.
        EXPECT_TRUE(wait_until([&] { return (text = field_text(target)) == c.pasted; }, 5000)) << text;
        EXPECT_EQ(clipboard_text(), QString::fromUtf8(c.pasted));
        EXPECT_TRUE(modals.boxes.empty());
    }
}

TEST_F(Paste, RunsEndingTogetherEachPasteTheirOwnText) {
    // Parallel runs whose answers come together: each text reaches the field once.
    Corvane& w = make_processing_window();
    w.paste_checkbox()->setChecked(true);
    ChildProcess target({CORVANE_PASTE_TARGET, "-platform", "xcb"}, ChildProcess::Pipes{true, true, false});
    ASSERT_EQ(target.read_line(10000ms), "ready") << "the paste target did not get the focus";
    std::vector<std::string> texts;
    // Each round adds two texts that occur nowhere else, such as [a0] and [b0]. The field is not
    // emptied in between, so a text pasted late or twice stays visible to the end.
    for (int round = 0; round < 5; ++round) {
        const std::string a = "[a" + std::to_string(round) + "]";
        const std::string b = "[b" + std::to_string(round) + "]";
        texts.push_back(a);
        texts.push_back(b);
        // Equal delays bring both answers in at nearly the same time. The two runs then need the
        // clipboard at once, and one could paste the other's text.
        fake.enqueue(FakeReply::transcript(a).after(200ms));
        fake.enqueue(FakeReply::transcript(b).after(200ms));
        w.dictation().retry_last_recording();
        w.dictation().retry_last_recording();
        ASSERT_TRUE(runs_over(w));
    }
    // Ten texts of four characters make 40 in total.
    std::size_t length = 0;
    for (const std::string& t : texts)
        length += t.size();
    std::string field;
    // Waits for at least the full length and not for an exact one, so a text too many ends the
    // wait as well and is caught by the comparison below.
    wait_until([&] { return (field = field_text(target)).size() >= length; }, 5000);
    for (const std::string& t : texts) {
        EXPECT_NE(field.find(t), std::string::npos) << t << " never reached the field: " << field;
    }
    // All the texts were found and the length fits exactly, so none came twice. Their order is
    // left open, since either run of a round may end first.
    EXPECT_EQ(field.size(), length) << field;
    EXPECT_TRUE(modals.boxes.empty());
}

// What the paste target reads from the clipboard: "text|PNG bytes in hex". It asks this process while
// this process owns the clipboard, so the event loop runs meanwhile.
std::string clipboard_seen_by(ChildProcess& target) {
    target.write_stdin("clipboard\n");
    std::string line;
    wait_until([&] {
        // Short reads for the same reason as in field_text: the event loop has to get its turn, or
        // the target waits for a clipboard that this process cannot hand over.
        if (line.empty()) line = target.read_line(20ms);
        return !line.empty();
    });
    // An empty clipboard gives "|", with nothing on either side of the bar.
    return line.rfind("clipboard:", 0) == 0 ? line.substr(10) : "(no answer: " + line + ")";
}

TEST_F(Paste, RestoreClipboardPutsBackEveryFormatTheClipboardHeldOnceThePasteIsTaken) {
    const std::string dictated = "Pasted, then the clipboard is put back.";
    fake.set_transcript(dictated);
    // The second case writes an empty settings file, so it also shows that restoring is off unless
    // it is asked for.
    const struct {
        const char* name;
        const char* env;
        bool restored;
    } cases[] = {
        {"restore on", "RESTORE_CLIPBOARD=True\n", true},
        {"off by default", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The setting, once loaded, stays in this process's environment, where it would win over the file.
        ::unsetenv("RESTORE_CLIPBOARD");
        write_file(scratch.file(QStringLiteral("config/.env")), c.env);
        Corvane& w = make_processing_window();
        // Checks that the setting really came from this case's file before the run depends on it.
        EXPECT_EQ(w.settings().is_on(Switch::restore_clipboard), c.restored);
        w.paste_checkbox()->setChecked(true);
        ChildProcess target({CORVANE_PASTE_TARGET, "-platform", "xcb"},
                            ChildProcess::Pipes{true, true, false});
        ASSERT_EQ(target.read_line(10000ms), "ready") << "the paste target did not get the focus";
        // Another application's text and image.
        target.write_stdin("own\n");
        // The target confirms that it owns the clipboard. Asked earlier, it could still report the
        // content from before.
        ASSERT_EQ(target.read_line(5000ms), "owned");
        const std::string earlier = clipboard_seen_by(target);
        // The target must hold both a text and an image here. With text alone, the test could not
        // show that other formats come back too.
        ASSERT_EQ(earlier.rfind("owned by the paste target|89504e47", 0), 0u) << earlier;

        run(w, "transcribe");
        std::string text;
        // Waits for the text in the field first. Restoring is due only after the target has taken
        // the paste, and before that the clipboard may still hold the dictated text.
        EXPECT_TRUE(wait_until([&] { return (text = field_text(target)) == dictated; }, 5000)) << text;
        if (c.restored) {
            // The whole answer is compared, image bytes included, with the one from before the
            // run.
            EXPECT_EQ(clipboard_seen_by(target), earlier);
        } else {
            EXPECT_EQ(clipboard_text(), QString::fromStdString(dictated));
        }
        EXPECT_TRUE(modals.boxes.empty());
    }
}

TEST_F(Paste, RestoredEmptyClipboardStaysEmptyAndCopyWithoutPasteKeepsTheText) {
    fake.set_transcript("Only copied.");
    write_file(scratch.file(QStringLiteral("config/.env")), "RESTORE_CLIPBOARD=True\n");
    Corvane& w = make_processing_window();
    // Fatal, as the rest of the test would prove nothing with restoring off.
    ASSERT_TRUE(w.settings().is_on(Switch::restore_clipboard));
    ChildProcess target({CORVANE_PASTE_TARGET, "-platform", "xcb"}, ChildProcess::Pipes{true, true, false});
    ASSERT_EQ(target.read_line(10000ms), "ready") << "the paste target did not get the focus";

    // Without paste there is nothing to put back: the text stays for the user to paste.
    run(w, "transcribe");
    EXPECT_EQ(clipboard_text(), QStringLiteral("Only copied."));

    // From here on the run both copies and pastes, so there is an earlier clipboard state to put
    // back.
    w.paste_checkbox()->setChecked(true);
    QGuiApplication::clipboard()->clear();
    // The starting point is a clipboard with neither text nor image. This is the state that has to
    // return.
    ASSERT_EQ(clipboard_seen_by(target), "|");
    run(w, "transcribe");
    std::string text;
    EXPECT_TRUE(wait_until([&] { return (text = field_text(target)) == "Only copied."; }, 5000)) << text;
    // Empty counts as a state to restore like any other; the dictated text must not stay behind.
    EXPECT_EQ(clipboard_seen_by(target), "|");
    EXPECT_TRUE(modals.boxes.empty());
}

// Terminals from the distribution, each started on a shell line that writes what is typed into it to a
// file. A terminal that is not installed is left out.
TEST_F(Paste, TerminalsGetTheChordTheyPasteWith) {
    const struct {
        const char* name;
        // False hands the shell, its option and the line over as separate arguments. True packs
        // them into one string that the terminal splits itself.
        bool command_in_one_argument;  // how "-e" takes the command
        const char* class_name;
        const char* chord;
    } terminals[] = {
        {"xterm", false, "XTerm", "shift+insert"},
        {"lxterminal", true, "Lxterminal", "ctrl+shift+v"},
    };
    // Counts the terminals found, so that a machine with none of them reports a skip and not a
    // success without a check.
    int tried = 0;
    for (const auto& t : terminals) {
        SCOPED_TRACE(t.name);
        // The shell's command -v fails for a program that is not installed, and the loop goes on
        // to the next one.
        if (!run_command({"sh", "-c", std::string("command -v ") + t.name})) continue;
        ++tried;
        const std::string dictated = std::string("Dictated into ") + t.name + ".";
        fake.set_transcript(dictated);
        Corvane& w = make_processing_window();
        w.paste_checkbox()->setChecked(true);
        const std::string out = scratch.file(QStringLiteral("%1.txt").arg(QString::fromLatin1(t.name)));
        // This second file appears once the shell has run stty and is about to read, which makes
        // it the sign that typed text will be received.
        const std::string reading = out + ".reading";
        // Without canonical mode the text reaches the file without a Return after it, which could otherwise
        // overtake the paste.
        const std::string line =
            "stty -icanon; touch " + reading + "; head -c " + std::to_string(dictated.size()) + " > " + out;
        std::vector<std::string> argv{t.name, "-e"};
        if (t.command_in_one_argument) {
            // The line stands between single quotes and so must not contain one itself.
            argv.push_back("sh -c '" + line + "'");
        } else {
            argv.insert(argv.end(), {"sh", "-c", line});
        }
        ChildProcess terminal(argv, ChildProcess::Pipes{false, false, true});
        // xdotool waits until a visible window of this class exists and then gives it the focus,
        // which decides where the chord goes.
        ASSERT_TRUE(run_command({"xdotool", "search", "--sync", "--onlyvisible", "--class", t.class_name,
                                 "windowfocus", "--sync"},
                                15000ms))
            << "the terminal's window did not appear";
        // Keys typed before the terminal has its shell would be lost.
        ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(QString::fromStdString(reading)); }, 10000));
        // The window is asked for the focused application's names just as it would for a paste.
        // The class name has to be among them, because the chord is chosen by these names.
        const std::vector<std::string> focused = w.triggers().keyboard()->focused_application();
        EXPECT_NE(std::find(focused.begin(), focused.end(), t.class_name), focused.end())
            << testing::PrintToString(focused);
        // Checks the choice of chord by itself, so a wrong one is told apart from a paste that got
        // lost on its way.
        EXPECT_EQ(paste_chord_for(focused, w.settings().terminal_chords()).chord, t.chord);

        run(w, "transcribe");
        std::string typed;
        // The head command ends after exactly as many bytes as were dictated, 20 for "Dictated
        // into xterm.", and the file is complete then. Until that moment the file may be empty, so
        // it is read again and again.
        EXPECT_TRUE(wait_until([&] { return (typed = read_file(out)) == dictated; }, 5000)) << typed;
        EXPECT_EQ(clipboard_text(), QString::fromStdString(dictated));
        EXPECT_TRUE(modals.boxes.empty());
    }
    if (tried == 0) GTEST_SKIP() << "no terminal of the list is installed (scripts/setup.sh --tests)";
}

}  // namespace
}  // namespace corvane::test
