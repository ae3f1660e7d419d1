// The real libcurl client against the loopback fake service.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/chat_message.h"
#include "core/openai_wire.h"
#include "platform/service/openai_client.h"
#include "support/fake_openai_server.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;
using test::FakeOpenAIServer;
using test::FakeReply;
using test::kFakeApiKey;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A WAV file's 44-byte header followed by `payload` bytes of every value (NULs, CR LF, bytes above 0x7F).
std::string wav_bytes(std::size_t payload) {
    // The sizes in the header follow from `payload`, so a reader that checks them against the file
    // finds them right for any length.
    std::string bytes = "RIFF";
    // WAV numbers are stored low byte first, so the bytes are taken from the lowest up: 16000,
    // which is 0x3E80, becomes 80 3E 00 00.
    const auto put32 = [&bytes](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // This size leaves out the 8 bytes up to and including itself: 44 - 8 = 36, plus the samples.
    // A payload of 3200 gives 3236.
    put32(static_cast<std::uint32_t>(36 + payload));
    bytes += "WAVEfmt ";
    put32(16);
    // The length is given because the literal contains NUL bytes, at the first of which a plain C
    // string would end.
    bytes += std::string("\x01\x00\x01\x00", 4);  // PCM, mono
    put32(16000);
    // Bytes per second: 16000 samples of 2 bytes on one channel.
    put32(32000);
    bytes += std::string("\x02\x00\x10\x00", 4);  // block align 2, 16 bits
    bytes += "data";
    put32(static_cast<std::uint32_t>(payload));
    // Since 7 is odd, any 256 bytes in a row hold each value once; a payload of at least 256
    // therefore covers them all.
    for (std::size_t i = 0; i < payload; ++i)
        bytes += static_cast<char>((i * 7) & 0xFF);
    return bytes;
}

// A small valid request: 3200 bytes of samples are 0.1 s. Tests change the fields they are about.
// An empty language stands for no language field at all.
TranscriptionRequest transcription(const std::string& language = "") {
    TranscriptionRequest request;
    request.file_bytes = wav_bytes(3200);
    request.model = "whisper-1";
    request.language = language;
    return request;
}

// Options that point at the fake and record the waits between attempts instead of sleeping them.
struct Waits {
    // Guards `list`, as the parallel test lets two threads use one client, and each may come to
    // wait.
    std::mutex mutex;
    std::vector<milliseconds> list;
    // Returns a copy made under the lock, so the caller can look through it while requests go on.
    std::vector<milliseconds> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return list;
    }
};

// The options keep a reference to `waits`, so it must outlive every client made from them; the
// tests declare it before the client.
OpenAIClientOptions options_for(const FakeOpenAIServer& fake, Waits& waits) {
    OpenAIClientOptions options;
    options.base_url = fake.base_url();
    // Longer than the slowest scripted answer, 15 s, so that in the cancel tests it is the flag
    // that ends the request and not the time-out.
    options.request_timeout = milliseconds(20'000);
    // Returns at once, so retries follow each other without delay and the tests can check the
    // exact waits asked for.
    options.sleep = [&waits](milliseconds wait) {
        std::lock_guard<std::mutex> lock(waits.mutex);
        waits.list.push_back(wait);
    };
    return options;
}

// Runs the call and gives the text of its ApiError. Another kind of exception passes through and
// fails the test.
template <typename Call>
std::string failure_of(Call call) {
    try {
        call();
    } catch (const ApiError& e) {
        return e.what();
    }
    // A text no failure has, so a call that wrongly succeeds shows up in the comparison.
    return "<no error>";
}

TEST(OpenAIClient, TranscriptionSendsEveryField) {
    FakeOpenAIServer fake;
    fake.set_transcript("Guten Tag, sch\xC3\xB6ne Welt.");
    Waits waits;
    auto client = make_openai_client(kFakeApiKey, options_for(fake, waits));
    TranscriptionRequest request = transcription("de");
    request.file_bytes = wav_bytes(2 * 1024 * 1024);  // large enough that libcurl would ask for 100-continue

    EXPECT_EQ(client->transcribe(request), "Guten Tag, sch\xC3\xB6ne Welt.");

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& got = requests[0];
    // The fake notes here what it finds wrong with a request; an empty list means that it found
    // the form in order.
    EXPECT_THAT(got.problems, ::testing::IsEmpty());
    EXPECT_EQ(got.path, "/v1/audio/transcriptions");
    EXPECT_EQ(got.authorization, std::string("Bearer ") + kFakeApiKey);
    EXPECT_THAT(got.form_fields, ElementsAre("file", "language", "model", "response_format"));
    EXPECT_EQ(got.file_name, "temp_recording.wav");
    EXPECT_EQ(got.file_type, "audio/wav");
    // Compared with == inside EXPECT_TRUE, so that a mismatch does not print two megabytes of
    // binary data.
    EXPECT_TRUE(got.file_bytes == request.file_bytes) << "uploaded bytes differ";
    EXPECT_EQ(got.model, "whisper-1");
    EXPECT_EQ(got.language, "de");
    EXPECT_EQ(got.response_format, "verbose_json");
    // With that header libcurl would hold back the body until the server answers, which costs a
    // wait on each large upload.
    EXPECT_FALSE(got.has_header("expect"));
    EXPECT_TRUE(waits.get().empty());
}

TEST(OpenAIClient, TranscriptionStreamsItsTextWhenAskedAndTheModelCan) {
    FakeOpenAIServer fake;
    fake.set_transcript("One two three four five six.");
    Waits waits;
    auto client = make_openai_client(kFakeApiKey, options_for(fake, waits));
    TranscriptionRequest request = transcription();
    request.model = "gpt-transcribe";
    // Each entry is the text so far, not just the newest piece; the prefix check below rests on
    // that.
    std::vector<std::string> seen;
    request.on_text = [&seen](const std::string& text) { seen.push_back(text); };

    EXPECT_EQ(client->transcribe(request), "One two three four five six.");
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].stream, "true");
    // The text grew piece by piece, each a start of the next, and ended whole.
    ASSERT_GE(seen.size(), 2u);
    // rfind() from position 0 can match only at the start, so 0 means that the earlier text begins
    // the later one.
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].rfind(seen[i - 1], 0), 0u) << seen[i - 1] << " | " << seen[i];
    EXPECT_EQ(seen.back(), "One two three four five six.");

    // Not asked, or a model that cannot: an ordinary answer.
    request.on_text = nullptr;
    EXPECT_EQ(client->transcribe(request), "One two three four five six.");
    // The base request names whisper-1, so this one asks for streaming with a model that cannot do
    // it. The request must go out without the field and not fail.
    request = transcription();
    request.on_text = [&seen](const std::string& text) { seen.push_back(text); };
    EXPECT_EQ(client->transcribe(request), "One two three four five six.");
    // Request 0 was the streamed one, 1 had no callback and 2 had the other model.
    EXPECT_EQ(fake.requests()[1].stream, std::nullopt);
    EXPECT_EQ(fake.requests()[2].stream, std::nullopt);

    // A service that refuses the field is asked again without it.
    request.model = "gpt-transcribe";
    // `on_text` is still set from above, so the client asks for a stream again, and this queued
    // answer turns it down.
    fake.enqueue(FakeReply::error(400, "Unknown parameter: 'stream'.", "invalid_request_error",
                                  "unknown_parameter", "stream"));
    EXPECT_EQ(client->transcribe(request), "One two three four five six.");
    // Three requests so far, then the refused one and its repeat: five.
    ASSERT_EQ(fake.requests().size(), 5u);
    EXPECT_EQ(fake.requests()[3].stream, "true");
    EXPECT_EQ(fake.requests()[4].stream, std::nullopt);

    // An error event in the stream is the request's failure.
    fake.enqueue(
        FakeReply::raw(200, "data: {\"error\":{\"message\":\"Audio unreadable\"}}\n\n", "text/event-stream"));
    // The status was 200, so the failure can be known only from the event in the body; it must
    // still surface as an ApiError and not as an empty transcript.
    EXPECT_EQ(failure_of([&] { client->transcribe(request); }),
              "Error in the service's answer: Audio unreadable");
}

TEST(OpenAIClient, ARequestsOwnCancelFlagEndsItAndNoOther) {
    FakeOpenAIServer fake;
    Waits waits;
    auto client = make_openai_client(kFakeApiKey, options_for(fake, waits));
    // Slow enough that an answer cannot arrive before the cancel, 300 ms into the request.
    fake.enqueue(FakeReply::transcript("slow").after(milliseconds(15'000)));
    TranscriptionRequest request = transcription();
    // Shared, so the flag stays alive for whichever of the test, the request and the thread lets
    // go of it last.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    request.cancel = cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(milliseconds(300));
        cancel->store(true);
    });
    EXPECT_EQ(failure_of([&] { client->transcribe(request); }), "Request cancelled.");
    // Joined before the flag is used again; destroying a thread that is still joinable would end
    // the program.
    canceller.join();
    // Already cancelled: nothing is sent. The client itself still works.
    const std::size_t sent = fake.requests().size();
    EXPECT_EQ(failure_of([&] { client->transcribe(request); }), "Request cancelled.");
    EXPECT_EQ(fake.requests().size(), sent);
    // This request has no flag of its own, so the one set above must not touch it.
    EXPECT_EQ(client->transcribe(transcription()), "Hello from the fake service.");
    // A cancel is no failure to try again after, so no wait was asked for.
    EXPECT_TRUE(waits.get().empty());
}

TEST(OpenAIClient, AWarmUpOpensTheConnectionTheNextRequestUses) {
    FakeOpenAIServer fake;
    Waits waits;
    auto client = make_openai_client(kFakeApiKey, options_for(fake, waits));
    client->warm_up();
    EXPECT_EQ(client->transcribe(transcription()), "Hello from the fake service.");
    ASSERT_EQ(fake.other_requests().size(), 1u);
    ASSERT_EQ(fake.requests().size(), 1u);
    // The client's port identifies its TCP connection: the same port means that the connection
    // opened by the warm-up was used again.
    EXPECT_EQ(fake.requests()[0].client_port, fake.other_requests()[0].client_port);
    EXPECT_TRUE(fake.model_list_requests().empty()) << "a warm-up counted as a model check";

    // Two at once: the kept connection and a second one, for two requests under way together.
    client->warm_up(2);
    const auto warmed = fake.other_requests();
    // One request from the first warm-up and two from this one. The checks below show that the
    // first of the two came over the old connection and the second over a new one.
    ASSERT_EQ(warmed.size(), 3u);
    EXPECT_EQ(warmed[1].client_port, warmed[0].client_port);
    EXPECT_NE(warmed[2].client_port, warmed[1].client_port);

    // Nothing to reach: the warm-up says nothing and the request reports the failure.
    OpenAIClientOptions nowhere = options_for(fake, waits);
    nowhere.base_url = "http://127.0.0.1:9/v1";
    // One attempt is enough here, and without retries there are no waits to record.
    nowhere.max_retries = 0;
    auto unreachable = make_openai_client(kFakeApiKey, nowhere);
    // Must not throw: a warm-up is only a head start, and the real request below reports the
    // trouble.
    unreachable->warm_up();
    EXPECT_EQ(failure_of([&] { unreachable->transcribe(transcription()); }), "Connection error.");
}

TEST(OpenAIClient, TranscriptionWithoutLanguageSendsNoLanguageField) {
    FakeOpenAIServer fake;
    Waits waits;
    auto client = make_openai_client(kFakeApiKey, options_for(fake, waits));
    EXPECT_EQ(client->transcribe(transcription("")), "Hello from the fake service.");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Absent, not empty: a field with an empty value would still be a language sent to the
    // service.
    EXPECT_FALSE(requests[0].language.has_value());
    EXPECT_THAT(requests[0].form_fields, ElementsAre("file", "model", "response_format"));
}

TEST(OpenAIClient, PromptFieldIsSentOnlyWhenSet) {
    FakeOpenAIServer fake;
    Waits waits;
    auto client = make_openai_client(kFakeApiKey, options_for(fake, waits));
    const struct {
        std::string prompt;
        // nullopt means that the field must be missing from the form.
        std::optional<std::string> sent;
    } cases[] = {{"", std::nullopt},
                 {"Vocabulary: Corvane, M\xC3\xBCller, Ng.", "Vocabulary: Corvane, M\xC3\xBCller, Ng."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        TranscriptionRequest request = transcription();
        request.prompt = c.prompt;
        EXPECT_EQ(client->transcribe(request), "Hello from the fake service.");
        const test::RecordedRequest got = fake.requests().back();
        EXPECT_THAT(got.problems, ::testing::IsEmpty());
        EXPECT_EQ(got.prompt, c.sent);
        // Counted as well as compared, because a field sent twice could still show the right
        // value.
        EXPECT_EQ(std::count(got.form_fields.begin(), got.form_fields.end(), "prompt"), c.sent ? 1 : 0);
    }
}

TEST(OpenAIClient, ResponseFormatFollowsTheModel) {
    struct Case {
        const char* model;
        const char* format;
    };
    // The cases expect verbose_json for the ids that begin with "whisper-" in lower case and json
    // for the others.
    const Case cases[] = {
        {"whisper-1", "verbose_json"}, {"whisper-large-v3-turbo", "verbose_json"},
        {"gpt-4o-transcribe", "json"}, {"gpt-transcribe", "json"},
        {"Whisper-1", "json"},  // ids are case-sensitive; the fake refuses verbose_json here as the service
                                // would
    };
    FakeOpenAIServer fake;
    fake.set_transcript("Same text either way.");
    Waits waits;
    auto client = make_openai_client(kFakeApiKey, options_for(fake, waits));
    for (const Case& c : cases) {
        TranscriptionRequest request = transcription();
        request.model = c.model;
        EXPECT_EQ(client->transcribe(request), "Same text either way.") << c.model;
        // The fake serves all the cases, so the last request is this case's.
        const auto got = fake.requests().back();
        EXPECT_EQ(got.model, c.model);
        EXPECT_EQ(got.response_format, c.format) << c.model;
        EXPECT_THAT(got.problems, ::testing::IsEmpty()) << c.model;
    }
}

TEST(OpenAIClient, VerboseJsonAskedOfANonWhisperModelIsRefusedWithItsCode) {
    FakeOpenAIServer fake;
    Waits waits;
    auto client = make_openai_client(kFakeApiKey, options_for(fake, waits));
    TranscriptionRequest request = transcription();
    request.model = "gpt-4o-transcribe";
    // A format set on the request stands above the one chosen from the model, which would be json
    // here.
    request.response_format = "verbose_json";
    // Written out rather than through failure_of(), because the error's code is checked too.
    try {
        client->transcribe(request);
        FAIL() << "no error";
    } catch (const ApiError& e) {
        EXPECT_STREQ(e.what(),
                     "Error code: 400 - response_format 'verbose_json' is not compatible with model "
                     "'gpt-4o-transcribe'. Use 'json' or 'text' instead.");
        EXPECT_EQ(e.code(), "unsupported_value");
    }
    EXPECT_EQ(fake.requests().size(), 1u) << "a 400 is not retried";
}

TEST(OpenAIClient, ModelListGivesIdsAndShutdownDates) {
    FakeOpenAIServer fake;
    // An empty date stands for a model without a planned shutdown and must come back empty.
    fake.set_models({{"whisper-1", "2027-02-26"}, {"gpt-transcribe", ""}, {"gpt-4o", "2027-01-14"}});
    Waits waits;
    auto client = make_openai_client(kFakeApiKey, options_for(fake, waits));
    const std::vector<ListedModel> models = client->list_models();
    ASSERT_EQ(models.size(), 3u);
    EXPECT_EQ(models[0].id, "whisper-1");
    EXPECT_EQ(models[0].shutdown_date, "2027-02-26");
    EXPECT_EQ(models[1].id, "gpt-transcribe");
    EXPECT_EQ(models[1].shutdown_date, "");
    EXPECT_EQ(models[2].shutdown_date, "2027-01-14");
    const auto requests = fake.model_list_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/models");
    EXPECT_EQ(requests[0].authorization, std::string("Bearer ") + kFakeApiKey);
    // Model lists are recorded apart from transcriptions and chats, so counts taken from
    // requests() are not disturbed by them.
    EXPECT_TRUE(fake.requests().empty());
}

TEST(OpenAIClient, ModelListFailures) {
    struct Case {
        const char* label;
        FakeReply reply;
        const char* failure;
        std::size_t attempts;
    };
    // The first three answers would be the same if asked for again, so one attempt is made; a 503
    // may pass, so it gets the first try and two retries.
    const Case cases[] = {
        {"no such endpoint", FakeReply::error(404, "Not Found", "invalid_request_error"),
         "Error code: 404 - Not Found", 1},
        {"HTML page", FakeReply::raw(200, "<html>Welcome</html>", "text/html"),
         "Unexpected response from the service (not JSON): <html>Welcome</html>", 1},
        {"not a list", FakeReply::raw(200, R"({"object":"list"})", "application/json"),
         R"(Unexpected response from the service (no model list): {"object":"list"})", 1},
        {"overloaded", FakeReply::error(503, "Overloaded"), "Error code: 503 - Overloaded", 3},
    };
    for (const Case& c : cases) {
        FakeOpenAIServer fake;
        // This reply is given to each model list request, unlike a queued one, which is used up;
        // the 503 case needs it three times.
        fake.set_models_reply(c.reply);
        Waits waits;
        auto client = make_openai_client(kFakeApiKey, options_for(fake, waits));
        EXPECT_EQ(failure_of([&] { client->list_models(); }), c.failure) << c.label;
        EXPECT_EQ(fake.model_list_requests().size(), c.attempts) << c.label;
    }
    FakeOpenAIServer fake;
    // No recording sleep is set here: a 401 is not retried, so the client has nothing to wait for.
    OpenAIClientOptions options;
    options.base_url = fake.base_url();
    // The service masks the key in its message: of 17 characters the first 3 and the last 4
    // remain, with 10 stars between them.
    EXPECT_THAT(failure_of([&] { make_openai_client("sk-wrong-key-0000", options)->list_models(); }),
                ::testing::StartsWith("Error code: 401 - Incorrect API key provided: sk-**********0000."));
}

TEST(OpenAIClient, ChatSendsModelMessagesAndMaxTokens) {
    FakeOpenAIServer fake;
    fake.set_chat_content("Caf\xC3\xA9, edited.");
    Waits waits;
    auto client = make_openai_client(kFakeApiKey, options_for(fake, waits));
    const auto messages = build_chat_messages("You are a copy editor.", "caf\xC3\xA9 edited");

    EXPECT_EQ(client->chat("gpt-4o", messages, 8000), "Caf\xC3\xA9, edited.");

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& got = requests[0];
    EXPECT_THAT(got.problems, ::testing::IsEmpty());
    EXPECT_EQ(got.path, "/v1/chat/completions");
    EXPECT_EQ(got.authorization, std::string("Bearer ") + kFakeApiKey);
    EXPECT_EQ(got.model, "gpt-4o");
    EXPECT_EQ(got.max_tokens, 8000);
    ASSERT_EQ(got.messages.size(), 2u);
    EXPECT_EQ(got.messages[0].role, "system");
    EXPECT_EQ(got.messages[0].content, "You are a copy editor.");
    EXPECT_EQ(got.messages[1].role, "user");
    // The user's text is wrapped before it is sent. The expected value comes from the same
    // function, so a change of the wrapper's wording does not break this test.
    EXPECT_EQ(got.messages[1].content, build_user_message("caf\xC3\xA9 edited"));
}

// What the fake last received for a chat, as the wording it was sent in.
struct ChatWording {
    // An empty optional in any of the three means that the field was not sent, which is different
    // from a value the service would ignore.
    std::optional<int> max_tokens;
    std::optional<int> max_completion_tokens;
    std::optional<std::string> reasoning_effort;
    // Needed by EXPECT_EQ and by the tests that compare a first wording with a settled one.
    bool operator==(const ChatWording& other) const {
        return max_tokens == other.max_tokens && max_completion_tokens == other.max_completion_tokens &&
               reasoning_effort == other.reasoning_effort;
    }
};

// GoogleTest finds this by the argument's namespace, so it has to stay in the same one as
// ChatWording. Without it a mismatch would print raw bytes.
void PrintTo(const ChatWording& w, std::ostream* out) {
    *out << "{max_tokens " << (w.max_tokens ? std::to_string(*w.max_tokens) : "-")
         << ", max_completion_tokens "
         << (w.max_completion_tokens ? std::to_string(*w.max_completion_tokens) : "-")
         << ", reasoning_effort " << w.reasoning_effort.value_or("-") << "}";
}

ChatWording wording_of(const test::RecordedRequest& request) {
    return {request.max_tokens, request.max_completion_tokens, request.reasoning_effort};
}

// The three wordings tests expect. The 8000 is the limit passed to chat(), so the two have to be
// changed together.
const ChatWording kPlainWording{8000, std::nullopt, std::nullopt};
const ChatWording kReasoningWording{std::nullopt, 8000, "low"};
const ChatWording kNoEffortWording{std::nullopt, 8000, std::nullopt};

const std::vector<ChatMessage> kCopyEdit = {{"system", "Edit."}, {"user", "text"}};

TEST(OpenAIClient, ChatIsWordedAsEachModelFamilyAccepts) {
    const struct {
        const char* model;
        ChatWording first;    // the first request's wording
        ChatWording settled;  // the wording that was answered, and that the next chat uses at once
    } cases[] = {
        {"o1", kReasoningWording, kReasoningWording},
        {"o3-mini", kReasoningWording, kReasoningWording},
        {"gpt-5.4-mini", kReasoningWording, kReasoningWording},
        {"openai/gpt-5", kReasoningWording, kReasoningWording},
        {"gpt-4o", kPlainWording, kPlainWording},
        {"llama-3.3-70b", kPlainWording, kPlainWording},
        // Too old for a reasoning effort: refused once, then asked without it.
        {"o1-mini", kReasoningWording, kNoEffortWording},
    };
    FakeOpenAIServer fake;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        Waits waits;
        auto client = make_openai_client(kFakeApiKey, options_for(fake, waits));
        // The fake keeps the requests of earlier cases, so this case's begin at this index.
        const std::size_t before = fake.requests().size();
        ::testing::internal::CaptureStderr();
        // Standard error is captured for this first chat alone, since that is where a rewording
        // would be reported.
        EXPECT_EQ(client->chat(c.model, kCopyEdit, 8000), "Edited by the fake service.");
        const std::string diagnostics = ::testing::internal::GetCapturedStderr();
        // Asked again with the same client: what it learned from a refusal must be used at once,
        // with no second refusal.
        EXPECT_EQ(client->chat(c.model, kCopyEdit, 8000), "Edited by the fake service.");

        const auto requests = fake.requests();
        const bool reworded = !(c.first == c.settled);
        // Two chats make two requests, plus one where the first was refused. For o1-mini these are
        // refused, answered, answered: three.
        ASSERT_EQ(requests.size() - before, reworded ? 3u : 2u);
        EXPECT_EQ(wording_of(requests[before]), c.first);
        // Starts after the refused request, which had the first wording, so that all the rest must
        // have the settled one.
        for (std::size_t i = before + (reworded ? 1 : 0); i < requests.size(); ++i) {
            EXPECT_EQ(wording_of(requests[i]), c.settled) << "request " << i - before;
            EXPECT_THAT(requests[i].problems, ::testing::IsEmpty());
            // No temperature may be sent with any of these models, plain or reasoning.
            EXPECT_FALSE(requests[i].temperature.has_value());
        }
        // Checked both ways: the field is named in the error output when it was given up, and not
        // mentioned otherwise.
        EXPECT_EQ(diagnostics.find("reasoning_effort") != std::string::npos, reworded) << diagnostics;
        EXPECT_TRUE(waits.get().empty()) << "a reworded request is no retry after a failure";
    }
}

TEST(OpenAIClient, ATokenLimitRefusedByAnUnknownModelIsLearnedByClientsSharingTheDialects) {
    const std::string refusal =
        "Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' "
        "instead.";
    FakeOpenAIServer fake;
    // Queued once. The fake does not refuse this model by itself, so the later requests are
    // answered whatever their wording.
    fake.enqueue(
        FakeReply::error(400, refusal, "invalid_request_error", "unsupported_parameter", "max_tokens"));
    Waits waits;
    auto options = options_for(fake, waits);
    // Held outside the clients. Each client below lives for one call, so what the first one learns
    // can reach the second only through this object.
    options.chat_dialects = std::make_shared<ChatDialects>();
    const std::string model = "acme-thinker-2";  // a compatible service's reasoning model, unknown by name

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(make_openai_client(kFakeApiKey, options)->chat(model, kCopyEdit, 8000),
              "Edited by the fake service.");
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(make_openai_client(kFakeApiKey, options)->chat(model, kCopyEdit, 8000),
              "Edited by the fake service.");
    // Options without the shared dialects: this client knows nothing of the refusal and begins
    // with the plain wording again.
    OpenAIClientOptions fresh = options_for(fake, waits);
    EXPECT_EQ(make_openai_client(kFakeApiKey, fresh)->chat(model, kCopyEdit, 8000),
              "Edited by the fake service.");

    const auto requests = fake.requests();
    // Two for the first client, refused and repeated, then one for each of the other two.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(wording_of(requests[0]), kPlainWording) << "refused";
    EXPECT_EQ(wording_of(requests[1]), kNoEffortWording) << "asked again";
    EXPECT_EQ(wording_of(requests[2]), kNoEffortWording) << "another client sharing the dialects";
    EXPECT_EQ(wording_of(requests[3]), kPlainWording) << "a client with dialects of its own";
    EXPECT_THAT(diagnostics, HasSubstr(model));
    EXPECT_THAT(diagnostics, HasSubstr("max_completion_tokens"));
    // The notice quotes the service's dealings with the model, so it is checked that the key does
    // not slip in.
    EXPECT_THAT(diagnostics, Not(HasSubstr(kFakeApiKey)));
    // The lesson is stored under the model's id, where other users of the dialects look it up.
    EXPECT_TRUE(options.chat_dialects->for_model(model).completion_tokens);
    EXPECT_TRUE(waits.get().empty());
}

// Each refused field is given up once; a refusal that rewording cannot answer ends the request.
TEST(OpenAIClient, ChatRefusalsAreAnsweredOncePerField) {
    // Builds the refusal a client can act on: status 400, the code unsupported_parameter and the
    // name of the field in `param`.
    const auto refused = [](const std::string& param) {
        return FakeReply::error(400,
                                "Unsupported parameter: '" + param + "' is not supported with this model.",
                                "invalid_request_error", "unsupported_parameter", param);
    };
    struct Case {
        const char* label;
        const char* model;
        std::optional<ChatDialect> learned;  // what the shared dialects already hold for the model
        std::vector<FakeReply> script;
        std::string result;
        std::vector<ChatWording> sent;
    };
    // In the first case nothing is scripted; the fake itself refuses max_tokens and then the
    // effort, so three wordings go out. In the second, the repeat no longer has max_tokens, so a
    // second refusal of it cannot be answered and is reported. The last three name a field that
    // was not sent, one that has no other wording, or another code, and end after one request.
    const Case cases[] = {
        {"both fields, one after the other",
         "o1-mini",
         ChatDialect{false, "low"},
         {},
         "Edited by the fake service.",
         {{8000, std::nullopt, "low"}, {std::nullopt, 8000, "low"}, kNoEffortWording}},
        {"the token limit refused again",
         "llama-3.3-70b",
         std::nullopt,
         {refused("max_tokens"), refused("max_tokens")},
         "Error code: 400 - Unsupported parameter: 'max_tokens' is not supported with this model.",
         {kPlainWording, kNoEffortWording}},
        {"a field that was not sent",
         "gpt-5.4-mini",
         std::nullopt,
         {refused("max_tokens")},
         "Error code: 400 - Unsupported parameter: 'max_tokens' is not supported with this model.",
         {kReasoningWording}},
        {"another field",
         "gpt-4o",
         std::nullopt,
         {refused("stop")},
         "Error code: 400 - Unsupported parameter: 'stop' is not supported with this model.",
         {kPlainWording}},
        {"another code",
         "gpt-4o",
         std::nullopt,
         {FakeReply::error(400, "Invalid 'max_tokens'.", "invalid_request_error", "invalid_value",
                           "max_tokens")},
         "Error code: 400 - Invalid 'max_tokens'.",
         {kPlainWording}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeOpenAIServer fake;
        for (const FakeReply& reply : c.script)
            fake.enqueue(reply);
        Waits waits;
        auto options = options_for(fake, waits);
        options.chat_dialects = std::make_shared<ChatDialects>();
        // Learned before the first chat, so the client starts from this dialect and not from the
        // one it would choose by the model's name.
        if (c.learned) options.chat_dialects->learn(c.model, *c.learned);
        auto client = make_openai_client(kFakeApiKey, options);
        // Holds either the answer or the error's text, so one comparison serves both kinds of
        // case.
        std::string result;
        ::testing::internal::CaptureStderr();
        try {
            result = client->chat(c.model, kCopyEdit, 8000);
        } catch (const ApiError& e) {
            result = e.what();
        }
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result);
        std::vector<ChatWording> sent;
        for (const auto& request : fake.requests())
            sent.push_back(wording_of(request));
        // The whole sequence is compared, so an extra attempt fails the test as surely as a wrong
        // field.
        EXPECT_EQ(sent, c.sent);
    }
}

TEST(OpenAIClient, KeywordsAndLanguagesGoAsOnePartEach) {
    FakeOpenAIServer fake;
    Waits waits;
    auto client = make_openai_client(kFakeApiKey, options_for(fake, waits));
    TranscriptionRequest request = transcription();
    request.model = "gpt-transcribe";
    // The prompt goes along with the keywords; neither takes the place of the other.
    request.prompt = "Vocabulary: Corvane, M\xC3\xBCller, Ng.";
    request.keywords = {"Corvane", "M\xC3\xBCller", "Ng"};
    request.languages = {"de", "en"};

    EXPECT_EQ(client->transcribe(request), "Hello from the fake service.");

    const test::RecordedRequest got = fake.requests().back();
    EXPECT_THAT(got.problems, ::testing::IsEmpty());
    // Each keyword and language is a form part of its own under a repeated name, and their order
    // is kept.
    EXPECT_THAT(got.keywords, ElementsAre("Corvane", "M\xC3\xBCller", "Ng"));
    EXPECT_THAT(got.languages, ElementsAre("de", "en"));
    // The list has its own field; the single `language` was left empty and must not be filled from
    // it.
    EXPECT_FALSE(got.language.has_value());
    EXPECT_THAT(got.form_fields, ElementsAre("file", "keywords[]", "keywords[]", "keywords[]", "languages[]",
                                             "languages[]", "model", "prompt", "response_format"));
}

TEST(OpenAIClient, ABadKeywordFailsTheWholeTranscription) {
    const std::string vocabulary = "Corvane, <b>Ng</b>";
    FakeOpenAIServer fake;
    Waits waits;
    auto client = make_openai_client(kFakeApiKey, options_for(fake, waits));
    TranscriptionRequest request = transcription();
    request.model = "gpt-transcribe";
    // Put in directly, past the filter that vocabulary_keywords() applies, to show what the
    // service does with such a word.
    request.keywords = {"Corvane", "<b>Ng</b>"};  // as the vocabulary holds them
    try {
        client->transcribe(request);
        FAIL() << "no error";
    } catch (const ApiError& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("Error code: 400 - Invalid keyword '<b>Ng</b>'"));
        EXPECT_EQ(e.status(), 400);
    }
    EXPECT_EQ(fake.requests().size(), 1u) << "a 400 is not retried";

    // The same vocabulary through the filter: the word with angle brackets is dropped, the other
    // stays, and the transcription goes through.
    request.keywords = vocabulary_keywords(vocabulary).keywords;
    EXPECT_EQ(client->transcribe(request), "Hello from the fake service.");
    EXPECT_THAT(fake.requests().back().keywords, ElementsAre("Corvane"));
}

TEST(OpenAIClient, ARetiredModelIsModelNotFound) {
    FakeOpenAIServer fake;
    fake.set_retired_models({"whisper-1", "gpt-4o"});
    Waits waits;
    auto client = make_openai_client(kFakeApiKey, options_for(fake, waits));
    // Both kinds of request are tried, since transcription and chat have separate endpoints but
    // must report a retired model alike.
    const struct {
        const char* model;
        std::function<void()> call;
    } cases[] = {
        {"whisper-1", [&] { client->transcribe(transcription()); }},
        {"gpt-4o", [&] { client->chat("gpt-4o", kCopyEdit, 8000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        try {
            c.call();
            FAIL() << "no error";
        } catch (const ApiError& e) {
            EXPECT_EQ(e.what(), "Error code: 404 - The model `" + std::string(c.model) +
                                    "` does not exist or you do not have access to it.");
            EXPECT_EQ(e.code(), "model_not_found");
            // The answer names no field, and that must come out as an empty string.
            EXPECT_EQ(e.param(), "");
            EXPECT_EQ(e.status(), 404);
            // This kind marks an error that the service itself answered with.
            EXPECT_EQ(e.kind(), ApiError::Kind::answer);
        }
    }
    EXPECT_EQ(fake.requests().size(), 2u) << "a 404 is not retried";
    // The refusals concern two models, not the client: a chat with another one still works.
    EXPECT_EQ(client->chat("gpt-5.4-mini", kCopyEdit, 8000), "Edited by the fake service.");
}

// Scripted answers, what the caller gets and how many attempts the client made.
TEST(OpenAIClient, FailuresAndRetries) {
    const std::string quota = "You exceeded your current quota, please check your plan and billing details.";
    // Three is the number of attempts the client makes by default. With fewer scripted failures
    // the last attempt would get the fake's normal answer.
    const auto three = [](const FakeReply& reply) { return std::vector<FakeReply>{reply, reply, reply}; };
    // 100 000 levels in 200 KB: too deep to be an answer, and quoted as the garbage it is.
    const std::string deep = R"({"error":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    struct Case {
        const char* label;
        bool chat;
        std::vector<FakeReply> script;  // answers to the first requests; later ones are answered normally
        std::string result;             // the text returned, or the ApiError's text
        std::size_t attempts;
        std::vector<milliseconds> waits;
        bool backoff = false;  // waits are the default backoff: checked by range instead
    };
    // The two retry headers differ in unit: retry-after-ms 20 gives 20 ms, retry-after 1 gives
    // 1000 ms. x-should-retry overrules the status both ways, stopping a 503 and repeating a 400.
    // The two 429 cases differ in their code: a rate limit passes with time, a used-up quota does
    // not.
    const Case cases[] = {
        {"500 then answered",
         false,
         {FakeReply::error(500, "The server had an error.")},
         "Hello from the fake service.",
         2,
         {},
         true},
        {"500 three times",
         false,
         three(FakeReply::error(500, "The server had an error.")),
         "Error code: 500 - The server had an error.",
         3,
         {},
         true},
        {"429 rate limit honours retry-after-ms",
         true,
         three(FakeReply::error(429, "Rate limit reached.", "requests", "rate_limit_exceeded")
                   .with_header("retry-after-ms", "20")),
         "Error code: 429 - Rate limit reached.",
         3,
         {milliseconds(20), milliseconds(20)}},
        {"429 insufficient quota is not retried",
         false,
         {FakeReply::error(429, quota, "insufficient_quota", "insufficient_quota")},
         "Error code: 429 - " + quota,
         1,
         {}},
        {"x-should-retry false stops a 503",
         false,
         {FakeReply::error(503, "Overloaded.").with_header("x-should-retry", "false")},
         "Error code: 503 - Overloaded.",
         1,
         {}},
        {"x-should-retry true retries a 400",
         true,
         three(FakeReply::error(400, "Try again.")
                   .with_header("x-should-retry", "true")
                   .with_header("retry-after", "1")),
         "Error code: 400 - Try again.",
         3,
         {milliseconds(1000), milliseconds(1000)}},
        {"404 model not found",
         false,
         {FakeReply::error(404, "The model `whisper-9` does not exist.", "invalid_request_error",
                           "model_not_found")},
         "Error code: 404 - The model `whisper-9` does not exist.",
         1,
         {}},
        {"garbage with 200",
         false,
         {FakeReply::raw(200, "\x01\x02 not json at all")},
         "Unexpected response from the service (not JSON): \x01\x02 not json at all",
         1,
         {}},
        {"error string with 200",
         false,
         {FakeReply::raw(200, R"({"error": "model failed to load"})")},
         "Error code: 200 - model failed to load",
         1,
         {}},
        {"chat garbage with 200",
         true,
         {FakeReply::raw(200, "<html>ok</html>", "text/html")},
         "Unexpected response from the service (not JSON): <html>ok</html>",
         1,
         {}},
        {"deeply nested error with 200",
         false,
         {FakeReply::raw(200, deep, "application/json")},
         "Unexpected response from the service (not JSON): " + deep.substr(0, 300) + "...",
         1,
         {}},
        {"deeply nested error with 400",
         true,
         {FakeReply::raw(400, deep, "application/json")},
         "Error code: 400 - " + deep.substr(0, 300) + "...",
         1,
         {}},
        {"closed without an answer", false, three(FakeReply::closed()), "Connection error.", 3, {}, true},
        {"closed once, then answered",
         true,
         {FakeReply::closed()},
         "Edited by the fake service.",
         2,
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeOpenAIServer fake;
        for (const auto& reply : c.script)
            fake.enqueue(reply);
        Waits waits;
        auto client = make_openai_client(kFakeApiKey, options_for(fake, waits));
        std::string result;
        try {
            // Transcriptions and chats are mixed through the table, as the same rules for failures
            // hold for both.
            result = c.chat ? client->chat("gpt-4o", build_chat_messages("Edit.", "text"), 8000)
                            : client->transcribe(transcription());
        } catch (const ApiError& e) {
            result = e.what();
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(fake.requests().size(), c.attempts);
        const auto waited = waits.get();
        // Waits set by a header, or none at all, are compared exactly; those with jitter are
        // checked by range further down.
        if (!c.backoff) {
            EXPECT_EQ(waited, c.waits);
            continue;
        }
        // There is a wait between two attempts but none after the last, hence one less.
        ASSERT_EQ(waited.size(), c.attempts - 1);
        for (std::size_t i = 0; i < waited.size(); ++i) {
            // The first wait must lie in 375 to 500 ms and the second in 750 to 1000 ms.
            const auto full = milliseconds(500 << i);  // 0.5 s, then 1 s, times a jitter in [0.75, 1]
            EXPECT_GE(waited[i], full * 3 / 4);
            EXPECT_LE(waited[i], full);
        }
    }
}

TEST(OpenAIClient, WrongKeyGetsTheServiceMessageWithoutRetrying) {
    FakeOpenAIServer fake;
    Waits waits;
    auto client = make_openai_client("sk-wrong-0000000000000000WXYZ", options_for(fake, waits));
    EXPECT_EQ(
        failure_of([&] { client->transcribe(transcription()); }),
        "Error code: 401 - Incorrect API key provided: sk-**********************WXYZ. You can find your API "
        "key at https://platform.openai.com/account/api-keys.");
    // A wrong key stays wrong, so a second attempt would gain nothing.
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(OpenAIClient, AnswerSlowerThanTheTimeOutIsRequestTimedOut) {
    FakeOpenAIServer fake;
    // One slow answer for each of the three attempts; a missing one would let a retry succeed.
    fake.enqueue(FakeReply::transcript("too late").after(milliseconds(10'000)), 3);
    Waits waits;
    auto options = options_for(fake, waits);
    // Far below the 10 s of the answer. The limit holds for each attempt, so the three together
    // take about a second.
    options.request_timeout = milliseconds(300);
    auto client = make_openai_client(kFakeApiKey, options);
    EXPECT_EQ(failure_of([&] { client->transcribe(transcription()); }), "Request timed out.");
    EXPECT_EQ(fake.requests().size(), 3u);
    // Two waits for three attempts: a time-out is retried like a passing failure.
    EXPECT_EQ(waits.get().size(), 2u);
}

TEST(OpenAIClient, CancelStopsARequestUnderWayAndRefusesNewOnes) {
    FakeOpenAIServer fake;
    // Queued three times, so that a client that wrongly tried again would meet another slow answer
    // and show up in the count.
    fake.enqueue(FakeReply::transcript("too late").after(milliseconds(10'000)), 3);
    Waits waits;
    auto options = options_for(fake, waits);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // This flag belongs to the client, where ARequestsOwnCancelFlagEndsItAndNoOther sets one on a
    // single request. Once set, it ends the call under way and each later call too.
    options.cancel = cancel;
    auto client = make_openai_client(kFakeApiKey, options);
    std::thread canceller([cancel] {
        std::this_thread::sleep_for(milliseconds(300));
        cancel->store(true);
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of([&] { client->transcribe(transcription()); }), "Request cancelled.");
    canceller.join();
    // The answer would take 10 s, so ending within 5 s shows that the request was broken off and
    // not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(5'000));
    EXPECT_EQ(failure_of([&] { client->chat("gpt-4o", build_chat_messages("p", "t"), 8000); }),
              "Request cancelled.");
    // The chat after the cancel did not reach the service, and the broken-off request was not
    // repeated.
    EXPECT_EQ(fake.requests().size(), 1u);
    EXPECT_TRUE(waits.get().empty());
}

TEST(OpenAIClient, NothingListeningIsConnectionError) {
    // A bound socket that never listens: connecting to its port is refused, and no other process can take it.
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in address{};
    // The port is left at 0 by the initializer, so the system picks a free one at bind().
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), size), 0);
    // Reads back the port that was picked; it is in network byte order, hence the ntohs() below.
    ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size), 0);

    OpenAIClientOptions options;
    options.base_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v1";
    int attempts = 0;
    // Counts the waits rather than the attempts: two waits stand for three attempts, all refused.
    options.sleep = [&attempts](milliseconds) { ++attempts; };
    auto client = make_openai_client(kFakeApiKey, options);
    EXPECT_EQ(failure_of([&] { client->chat("gpt-4o", build_chat_messages("Edit.", "text"), 8000); }),
              "Connection error.");
    EXPECT_EQ(attempts, 2);
    // Kept open until the client is done, since closing it earlier would let another process take
    // the port.
    close(sock);
}

TEST(OpenAIClient, KeyNeverAppearsInFailuresOrDiagnostics) {
    const std::string key = "sk-proj-S3CRETkeyABCDEF0123456789xyz";
    // The fake is given this key as the valid one, so the requests get past its check and reach
    // the scripted answers.
    FakeOpenAIServer fake(key);
    // An answer that quotes the Authorization header it received, which puts the key into the
    // service's own error text.
    FakeReply echo;
    echo.status = 500;
    echo.echo_authorization = true;
    fake.enqueue(echo, 3);  // retried, so the failure is also written to the error output
    // The queue is used in order: three echoes for the first call and its retries, then one answer
    // each for the second and third calls. Both of these carry the key in a body with status 200,
    // the first as plain garbage and the second as an error member.
    fake.enqueue(FakeReply::raw(200, "garbage that quotes " + key));
    fake.enqueue(FakeReply::raw(200, R"({"error": "bad key )" + key + R"("})"));
    Waits waits;
    auto client = make_openai_client(key, options_for(fake, waits));

    ::testing::internal::CaptureStderr();
    const std::string echoed = failure_of([&] { client->transcribe(transcription()); });
    const std::string garbage = failure_of([&] { client->transcribe(transcription()); });
    const std::string error_member = failure_of([&] { client->chat("gpt-4o", {{"user", "x"}}, 10); });
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(echoed, "Error code: 500 - Request rejected; you sent Authorization: Bearer ***");
    EXPECT_EQ(garbage, "Unexpected response from the service (not JSON): garbage that quotes ***");
    EXPECT_EQ(error_member, "Error code: 200 - bad key ***");
    // Makes sure that something was written at all; the check for the key would pass on empty
    // output.
    EXPECT_THAT(diagnostics, HasSubstr("retrying"));
    for (const auto& text : {echoed, garbage, error_member, diagnostics})
        EXPECT_THAT(text, Not(HasSubstr(key)));
}

TEST(OpenAIClient, SequentialRequestsReuseTheConnection) {
    FakeOpenAIServer fake;
    Waits waits;
    auto client = make_openai_client(kFakeApiKey, options_for(fake, waits));
    client->transcribe(transcription());
    client->chat("gpt-4o", build_chat_messages("Edit.", "text"), 8000);
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The same port means one connection, shared here by two different endpoints.
    EXPECT_EQ(requests[0].client_port, requests[1].client_port);
}

TEST(OpenAIClient, ParallelRequestsFromTwoThreads) {
    FakeOpenAIServer fake;
    // Both answers are held back for 1.5 s, so the requests overlap even if one thread starts well
    // after the other.
    fake.enqueue(FakeReply::transcript("one").after(milliseconds(1500)));
    fake.enqueue(FakeReply::transcript("two").after(milliseconds(1500)));
    Waits waits;
    auto client = make_openai_client(kFakeApiKey, options_for(fake, waits));
    // Each thread writes a string of its own, and both are read after the joins, so no lock is
    // needed.
    std::string first;
    std::string second;
    std::thread a([&] { first = client->transcribe(transcription()); });
    std::thread b([&] { second = client->transcribe(transcription()); });
    a.join();
    b.join();
    // Either thread may get either answer. If `first` is "one" the other must be "two"; if not,
    // `first` itself must be.
    EXPECT_EQ(first == "one" ? second : first, "two");
    // Exactly one of them got "one", so no answer was given out twice.
    EXPECT_TRUE((first == "one") != (second == "one"));
    EXPECT_EQ(fake.peak_concurrency(), 2) << "the two requests were not in flight together";
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Two requests under way together need a connection each, so the ports differ.
    EXPECT_NE(requests[0].client_port, requests[1].client_port);
}

TEST(OpenAIClient, BaseAddressFromEnvironment) {
    FakeOpenAIServer fake;
    // The added slash must not end up doubled in the request; the path checked at the end shows
    // that it was taken off.
    ASSERT_EQ(setenv("OPENAI_BASE_URL", (fake.base_url() + "/").c_str(), 1), 0);
    auto client = make_openai_client(kFakeApiKey);
    // Removed before the request is sent, so the address must have been read when the client was
    // made. It would otherwise also reach the tests that follow in this process.
    unsetenv("OPENAI_BASE_URL");
    EXPECT_EQ(client->transcribe(transcription()), "Hello from the fake service.");
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].path, "/v1/audio/transcriptions");
}

}  // namespace
}  // namespace corvane
