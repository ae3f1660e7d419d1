// The fake refuses what the service would refuse, so the client tests' green means a well-formed request.
#include "support/fake_openai_server.h"

#include <httplib.h>
#include <sndfile.h>
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "support/generated_take.h"
#include "support/scratch_dir.h"

namespace corvane::test {
namespace {

using ::testing::HasSubstr;

// The explicit length 16 is needed because the literal holds zero bytes: built from a plain C
// string it would stop after "RIFF$". With 28 zeros behind it the result is 44 bytes. It starts
// like a WAV file, which gets it past the fake's format check, but it has no audio to decode, so
// tests that need real samples use Take instead.
std::string wav() {
    return std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16) + std::string(28, '\0');
}

// Without an argument this gives the key the fake accepts. Pass another key to get a request that
// is well formed but refused with 401.
httplib::Headers authorised(const std::string& key = kFakeApiKey) {
    return {{"Authorization", "Bearer " + key}};
}

// The take in a file of that format, written by libsndfile (empty when it cannot write it).
std::string encoded(const Take& take, int format, const std::string& path) {
    // For writing, libsndfile takes the rate, channel count and format from this struct, so all
    // three are set before sf_open. The samples go out as one mono channel.
    SF_INFO info{};
    info.samplerate = take.sample_rate;
    info.channels = 1;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return "";
    sf_write_short(file, take.samples.data(), static_cast<sf_count_t>(take.samples.size()));
    // Closing must come before the file is read back: only then are the header's lengths and the
    // encoder's last block sure to be on disk.
    sf_close(file);
    return read_file(path);
}

// The service's form for a transcription of `bytes`, with more fields after the model.
httplib::MultipartFormDataItems upload(const std::string& bytes, const std::string& name,
                                       const std::string& type, const std::string& model,
                                       const httplib::MultipartFormDataItems& more = {}) {
    // Each item is field name, content, file name and content type. Plain fields leave the last
    // two empty; the file part needs both, since the fake checks its extension and type.
    httplib::MultipartFormDataItems form{{"file", bytes, name, type}, {"model", model, "", ""}};
    form.insert(form.end(), more.begin(), more.end());
    return form;
}

// Each row is a form with one thing wrong, posted to the same fake. The refusal must show both in
// the reply the client gets and in the problems the fake records for that request, because other
// tests look at one or the other.
TEST(FakeOpenAIServer, RefusesMalformedTranscriptionUploads) {
    struct Case {
        const char* label;
        httplib::MultipartFormDataItems form;
        // Part of the expected message; a match anywhere in the text is enough.
        const char* problem;
    };
    // Everything but the fault under test has to be acceptable in a row, or another check could
    // answer first. The rows for keywords[] and languages[] depend on the model: gpt-transcribe
    // takes both, while whisper-1 refuses the first and gpt-4o-transcribe the second. The text for
    // the two-line keyword ends at 'two, since a JSON reply has to escape the line break that
    // follows.
    const Case cases[] = {
        {"no model", {{"file", wav(), "a.wav", "audio/wav"}}, "you must provide a model parameter"},
        {"no file", {{"model", "whisper-1", "", ""}}, "you must provide a file"},
        {"file name without extension",
         {{"file", wav(), "recording", "audio/wav"}, {"model", "whisper-1", "", ""}},
         "the file needs a name with an extension"},
        {"wrong file type",
         {{"file", wav(), "a.wav", "application/octet-stream"}, {"model", "whisper-1", "", ""}},
         "the file's type is not audio/wav"},
        {"not a WAV file",
         {{"file", "hello", "a.wav", "audio/wav"}, {"model", "whisper-1", "", ""}},
         "Invalid file format."},
        {"language as a name",
         {{"file", wav(), "a.wav", "audio/wav"},
          {"model", "whisper-1", "", ""},
          {"language", "german", "", ""}},
         "Invalid language 'german'"},
        {"unknown format",
         {{"file", wav(), "a.wav", "audio/wav"},
          {"model", "whisper-1", "", ""},
          {"response_format", "xml", "", ""}},
         "Invalid response_format 'xml'"},
        {"unknown field",
         {{"file", wav(), "a.wav", "audio/wav"}, {"model", "whisper-1", "", ""}, {"lang", "de", "", ""}},
         "Unrecognized request argument supplied: lang"},
        {"keywords for a model without them",
         {{"file", wav(), "a.wav", "audio/wav"},
          {"model", "whisper-1", "", ""},
          {"keywords[]", "Ng", "", ""}},
         "Unrecognized request argument supplied: keywords[]"},
        {"languages for a model without them",
         {{"file", wav(), "a.wav", "audio/wav"},
          {"model", "gpt-4o-transcribe", "", ""},
          {"languages[]", "de", "", ""}},
         "Unrecognized request argument supplied: languages[]"},
        {"a keyword over two lines",
         {{"file", wav(), "a.wav", "audio/wav"},
          {"model", "gpt-transcribe", "", ""},
          {"keywords[]", "Ng", "", ""},
          {"keywords[]", "two\nlines", "", ""}},
         "Invalid keyword 'two"},
        {"language and languages",
         {{"file", wav(), "a.wav", "audio/wav"},
          {"model", "gpt-transcribe", "", ""},
          {"language", "de", "", ""},
          {"languages[]", "en", "", ""}},
         "either 'language' or 'languages'"},
        {"a language name among languages",
         {{"file", wav(), "a.wav", "audio/wav"},
          {"model", "gpt-transcribe-2026-03-01", "", ""},
          {"languages[]", "de", "", ""},
          {"languages[]", "English", "", ""}},
         "Invalid language 'English' in languages"},
    };
    FakeOpenAIServer fake;
    httplib::Client http("127.0.0.1", fake.port());
    for (const auto& c : cases) {
        const auto res = http.Post("/v1/audio/transcriptions", authorised(), c.form);
        // A false result means that no HTTP reply came at all. The assertion ends the test there,
        // since the lines below dereference the result.
        ASSERT_TRUE(res) << c.label;
        EXPECT_EQ(res->status, 400) << c.label;
        EXPECT_THAT(res->body, HasSubstr(c.problem)) << c.label;
        // Requests are sent one at a time, so the last recorded one is the one just answered.
        EXPECT_THAT(fake.requests().back().problems, ::testing::Contains(HasSubstr(c.problem))) << c.label;
    }
    // A well-formed upload passes and uses no problem slot.
    const auto ok = http.Post("/v1/audio/transcriptions", authorised(),
                              {{"file", wav(), "a.wav", "audio/wav"}, {"model", "whisper-1", "", ""}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    // The whole body is compared: plain JSON holds the default transcript and no other field.
    EXPECT_EQ(ok->body, R"({"text":"Hello from the fake service."})");
}

// The same form is sent with three models, so only the model name decides between refusal and
// answer. A refusal must carry the full error object, with param and code, because a client can
// act on those without reading the message.
TEST(FakeOpenAIServer, VerboseJsonOnlyForWhisperModels) {
    FakeOpenAIServer fake;
    httplib::Client http("127.0.0.1", fake.port());
    const auto refused = http.Post("/v1/audio/transcriptions", authorised(),
                                   {{"file", wav(), "a.wav", "audio/wav"},
                                    {"model", "gpt-4o-transcribe", "", ""},
                                    {"response_format", "verbose_json", "", ""}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    // at() throws when a key is absent, so a reply without an error object fails the test here.
    const auto error = nlohmann::json::parse(refused->body).at("error");
    EXPECT_EQ(error.at("param"), "response_format");
    EXPECT_EQ(error.at("code"), "unsupported_value");
    EXPECT_EQ(error.at("type"), "invalid_request_error");
    EXPECT_THAT(error.at("message").get<std::string>(), HasSubstr("'gpt-4o-transcribe'"));

    // Two names are tried so that the rule covers more than the exact name whisper-1.
    for (const char* model : {"whisper-1", "whisper-large-v3"}) {
        const auto ok = http.Post("/v1/audio/transcriptions", authorised(),
                                  {{"file", wav(), "a.wav", "audio/wav"},
                                   {"model", model, "", ""},
                                   {"response_format", "verbose_json", "", ""}});
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->status, 200) << model;
        EXPECT_EQ(nlohmann::json::parse(ok->body).at("text"), "Hello from the fake service.") << model;
    }
}

// The order of steps matters: the endpoint is switched off for the rest of the fake's life, so the
// listing and the missing key are tried first.
TEST(FakeOpenAIServer, ServesAModelListOrNone) {
    FakeOpenAIServer fake;
    // The second value of each pair comes back as shutdown_date: the date as given for gpt-4o, and
    // null for gpt-transcribe.
    fake.set_models({{"gpt-transcribe", ""}, {"gpt-4o", "2027-01-14"}});
    httplib::Client http("127.0.0.1", fake.port());
    const auto listed = http.Get("/v1/models", authorised());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, 200);
    const auto body = nlohmann::json::parse(listed->body);
    EXPECT_EQ(body.at("object"), "list");
    ASSERT_EQ(body.at("data").size(), 2u);
    EXPECT_EQ(body.at("data")[0].at("id"), "gpt-transcribe");
    EXPECT_TRUE(body.at("data")[0].at("shutdown_date").is_null());
    EXPECT_EQ(body.at("data")[1].at("shutdown_date"), "2027-01-14");

    // Sent with no Authorization header while the endpoint still exists, so the 401 is about the
    // key and not the path.
    const auto unauthorised = http.Get("/v1/models");
    ASSERT_TRUE(unauthorised);
    EXPECT_EQ(unauthorised->status, 401);

    fake.without_models_endpoint();
    const auto missing = http.Get("/v1/models", authorised());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    // Answered, unauthorised and missing: all three GETs are logged, whatever their status. They
    // have a log of their own, so tests that count entries in requests() are not disturbed by a
    // client asking for models.
    EXPECT_EQ(fake.model_list_requests().size(), 3u);
    EXPECT_TRUE(fake.requests().empty());
}

// This goes through the real client rather than plain HTTP, so it also covers how a 413 reaches
// the caller as an ApiError and that the client does not retry it.
TEST(FakeOpenAIServer, RefusesUploadsOverTheServiceLimitAsTheServiceDoes) {
    FakeOpenAIServer fake;
    OpenAIClientOptions options;
    options.base_url = fake.base_url();
    const auto client = make_openai_client(kFakeApiKey, options);
    // The limit is 25 * 1024 * 1024 = 26,214,400 bytes and counts the whole request body, not just
    // the file. The first file, 26,213,376 bytes, leaves 1024 for the part headers, boundaries and
    // model field and passes. The second fills the limit alone, so the form around it takes the
    // body over.
    const struct {
        const char* label;
        std::size_t file_size;
        bool refused;
    } cases[] = {{"just under, with its form", 26'214'400 - 1024, false},
                 {"the limit itself", 26'214'400, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TranscriptionRequest request;
        request.model = "whisper-1";
        request.file_bytes = wav();
        // Growing the string keeps the RIFF start and pads with zeros, so size is the only reason
        // left for a refusal.
        request.file_bytes.resize(c.file_size, '\0');
        // Both outcomes check the row's flag: a large file that gets through fails on the success
        // path, and a small one that is refused fails in the handler.
        try {
            EXPECT_EQ(client->transcribe(request), "Hello from the fake service.");
            EXPECT_FALSE(c.refused);
        } catch (const ApiError& e) {
            EXPECT_TRUE(c.refused) << e.what();
            // The pattern has to match the whole message. The byte count is left open because it
            // includes the form's overhead, and the parentheses are escaped to be taken literally.
            EXPECT_THAT(e.what(), ::testing::MatchesRegex("Error code: 413 - Maximum content size limit "
                                                          "\\(26214400\\) exceeded \\([0-9]+ bytes read\\)"));
        }
    }
    // Two rows make two requests. A retry after the 413 would add a third; the refused upload
    // itself is recorded too.
    ASSERT_EQ(fake.requests().size(), 2u) << "a refused upload is not tried again";
}

// Covers bodies that are wrong whatever the model: broken JSON, missing or empty parts, wrong
// types and unknown names.
TEST(FakeOpenAIServer, RefusesMalformedChatBodies) {
    struct Case {
        const char* body;
        const char* problem;
    };
    // As with the uploads, each body has a single fault. A number sent as a string counts as one:
    // "8000" is refused for max_tokens even though it reads as a positive integer.
    const Case cases[] = {
        {"not json", "We could not parse the JSON body"},
        {R"({"messages":[{"role":"user","content":"x"}]})", "you must provide a model parameter"},
        {R"({"model":"gpt-4o","messages":[]})", "messages must be a non-empty array"},
        {R"({"model":"gpt-4o","messages":[{"role":"user"}]})", "each message must be"},
        {R"({"model":"gpt-4o","messages":[{"role":"robot","content":"x"}]})", "Invalid role 'robot'"},
        {R"({"model":"gpt-4o","messages":[{"role":"user","content":"x"}],"max_tokens":"8000"})",
         "max_tokens must be a positive integer"},
        {R"({"model":"gpt-4o","messages":[{"role":"user","content":"x"}],"top_k":40})",
         "Unrecognized request argument supplied: top_k"},
        {R"({"model":"gpt-4o","messages":[{"role":"user","content":"x"}],"temperature":"warm"})",
         "temperature must be a number"},
        {R"({"model":"gpt-5","messages":[{"role":"user","content":"x"}],"reasoning_effort":"extreme"})",
         "Invalid value for 'reasoning_effort': 'extreme'"},
    };
    FakeOpenAIServer fake;
    httplib::Client http("127.0.0.1", fake.port());
    for (const auto& c : cases) {
        const auto res = http.Post("/v1/chat/completions", authorised(), c.body, "application/json");
        ASSERT_TRUE(res) << c.body;
        EXPECT_EQ(res->status, 400) << c.body;
        EXPECT_THAT(res->body, HasSubstr(c.problem)) << c.body;
    }
}

// The client never sends a temperature, and words its requests so that nothing here is refused, so these
// refusals are seen only here.
TEST(FakeOpenAIServer, RefusesChatFieldsTheModelDoesNotTake) {
    // The last three fields are read only in rows that expect a refusal; the loop skips them when
    // status is 200.
    struct Case {
        const char* model;
        const char* fields;  // after the model and messages
        int status;
        const char* code;
        const char* param;
        const char* message;
    };
    // The rows come in opposites. gpt-5 refuses temperature 0.2 but takes 1, its default; gpt-4o
    // takes 0.2. reasoning_effort is refused for gpt-4o and the dated o1-preview name, but
    // accepted for gpt-5 and gpt-5.4. The accepted rows guard against a fake that has become too
    // strict.
    const Case cases[] = {
        {"gpt-5", R"("max_completion_tokens":10,"temperature":0.2)", 400, "unsupported_value", "temperature",
         "Unsupported value: 'temperature' does not support 0.2 with this model. Only the default (1) value "
         "is supported."},
        {"o3-mini", R"("max_tokens":10)", 400, "unsupported_parameter", "max_tokens",
         "Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' "
         "instead."},
        {"gpt-4o", R"("reasoning_effort":"low")", 400, "unsupported_parameter", "reasoning_effort",
         "Unsupported parameter: 'reasoning_effort' is not supported with this model."},
        {"o1-preview-2024-09-12", R"("reasoning_effort":"low")", 400, "unsupported_parameter",
         "reasoning_effort", "Unsupported parameter: 'reasoning_effort' is not supported with this model."},
        {"gpt-5", R"("max_completion_tokens":10,"temperature":1,"reasoning_effort":"minimal")", 200, "", "",
         ""},
        {"gpt-5.4", R"("reasoning_effort":"xhigh")", 200, "", "", ""},
        {"gpt-4o", R"("max_completion_tokens":10,"temperature":0.2)", 200, "", "", ""},
    };
    FakeOpenAIServer fake;
    httplib::Client http("127.0.0.1", fake.port());
    for (const Case& c : cases) {
        // The text before the fields ends in a comma and the closing brace is added after them, so
        // a row's fields must hold at least one member, with no comma at either end. The o3-mini
        // row becomes {"model":"o3-mini","messages":[...],"max_tokens":10}.
        const std::string body = std::string(R"({"model":")") + c.model +
                                 R"(","messages":[{"role":"user","content":"x"}],)" + c.fields + "}";
        SCOPED_TRACE(body);
        const auto res = http.Post("/v1/chat/completions", authorised(), body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        if (c.status == 200) continue;
        const auto error = nlohmann::json::parse(res->body).at("error");
        EXPECT_EQ(error.at("type"), "invalid_request_error");
        EXPECT_EQ(error.at("code"), c.code);
        EXPECT_EQ(error.at("param"), c.param);
        // Compared in full, not as a substring: the wording names the parameter and, for
        // max_tokens, the one to use instead.
        EXPECT_EQ(error.at("message"), c.message);
    }
}

TEST(FakeOpenAIServer, AnswersWrongKeysAndPathsAsTheService) {
    FakeOpenAIServer fake;
    httplib::Client http("127.0.0.1", fake.port());
    // A body the fake accepts, so each refusal below can only come from the key or the path.
    const std::string body = R"({"model":"gpt-4o","messages":[{"role":"user","content":"x"}]})";

    const auto wrong =
        http.Post("/v1/chat/completions", authorised("sk-other-key-1234"), body, "application/json");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    // The key comes back masked at its full length: "sk-" and the last four characters stay, and
    // the ten of "other-key-" turn into ten asterisks.
    EXPECT_THAT(wrong->body, HasSubstr("Incorrect API key provided: sk-**********1234."));
    // This looks at the raw text, so it also relies on the reply having no space after the colon.
    EXPECT_THAT(wrong->body, HasSubstr(R"("code":"invalid_api_key")"));

    const auto missing = http.Post("/v1/chat/completions", body, "application/json");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 401);

    // The key is right here, so the request gets as far as the path. The message repeats both
    // method and path.
    const auto unknown = http.Post("/v1/completions", authorised(), body, "application/json");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_THAT(unknown->body, HasSubstr("Invalid URL (POST /v1/completions)"));
}

// The transcript tests of segments rely on is made from the audio, so each format must decode to the take.
TEST(FakeOpenAIServer, DecodesEveryUploadFormatToItsAudio) {
    // Two seconds in three parts: one second at level 3000, half a second of silence, half a
    // second at 1500. The different levels let a lossy copy be recognised by its loudness.
    Take take;
    take.square(1.0, 3000).silence(0.5).square(0.5, 1500);
    const struct {
        const char* name;
        const char* type;
        int format;
        // Whether the decoded samples must equal the take's exactly. Opus changes them, so that
        // row is judged by peaks instead.
        bool lossless;
    } formats[] = {{"a.wav", "audio/wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
                   {"a.flac", "audio/flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
                   {"a.ogg", "audio/ogg", SF_FORMAT_OGG | SF_FORMAT_OPUS, false}};
    ScratchDir scratch;
    FakeOpenAIServer fake;
    // The reply is worked out from the samples the fake decoded, so a right answer proves that the
    // audio reached the transcriber. For the take at 16000 Hz it is 32000 * 100 / 16000, giving
    // "200 cs at 16000 Hz".
    fake.set_audio_transcriber([](const std::vector<std::int16_t>& samples, int rate) {
        std::ostringstream text;
        text << samples.size() * 100 / static_cast<std::size_t>(rate) << " cs at " << rate << " Hz";
        return text.str();
    });
    httplib::Client http("127.0.0.1", fake.port());
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        const std::string bytes = encoded(take, f.format, scratch.file(QString::fromLatin1(f.name)));
        ASSERT_FALSE(bytes.empty()) << "libsndfile cannot write this format here";
        const auto res = http.Post("/v1/audio/transcriptions", authorised(),
                                   upload(bytes, f.name, f.type, "gpt-transcribe"));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
        const RecordedRequest got = fake.requests().back();
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(got.problems.empty()) << got.problems.front();
        // Must stop the test when it fails: the expected text below divides by this rate.
        ASSERT_GT(got.audio_rate, 0);
        // The 30 ms of leeway is for the lossy format, whose decoded length may differ a little;
        // the lossless ones are held to the exact samples further down.
        EXPECT_NEAR(got.audio_seconds, 2.0, 0.03);
        EXPECT_EQ(nlohmann::json::parse(res->body).at("text"),
                  std::to_string(got.audio_samples.size() * 100 / static_cast<std::size_t>(got.audio_rate)) +
                      " cs at " + std::to_string(got.audio_rate) + " Hz");
        if (f.lossless) {
            EXPECT_EQ(got.audio_rate, 16000);
            EXPECT_EQ(got.audio_samples, take.samples);
        } else {
            // Still the take: loud, then quiet, then half as loud.
            const auto peak = [&got](double from, double to) {
                // The highest absolute sample between two times in seconds. Times become indexes
                // through the decoded rate, so 0.1 s is sample 1600 at 16000 Hz. The loop also
                // stops at the end of the audio, and a window wholly past it gives 0. Widening to
                // int first keeps the absolute value of -32768 in range.
                int level = 0;
                for (auto i = static_cast<std::size_t>(from * got.audio_rate);
                     i < static_cast<std::size_t>(to * got.audio_rate) && i < got.audio_samples.size(); ++i)
                    level = std::max(level, std::abs(static_cast<int>(got.audio_samples[i])));
                return level;
            };
            // The windows keep 0.1 s away from the level changes at 1.0 and 1.5 s and from both
            // ends, where the codec may blur the edges. The bounds are loose for the same reason:
            // two thirds of 3000 and of 1500, and a tenth of the loud level for the silence.
            EXPECT_GT(peak(0.1, 0.9), 2000);
            EXPECT_LT(peak(1.1, 1.4), 300);
            EXPECT_GT(peak(1.6, 1.9), 1000);
            EXPECT_LT(peak(1.6, 1.9), peak(0.1, 0.9));
        }
    }
    // An upload libsndfile cannot read is left to the other checks.
    ASSERT_TRUE(http.Post("/v1/audio/transcriptions", authorised(),
                          upload(wav(), "a.wav", "audio/wav", "gpt-transcribe")));
    // A length of -1 marks audio that could not be decoded. It is not a problem in itself, which
    // is why the other tests can upload the bare header.
    EXPECT_EQ(fake.requests().back().audio_seconds, -1);
    EXPECT_TRUE(fake.requests().back().problems.empty());
}

// The file's extension decides here, not its content: the same Ogg bytes are sent under different
// names. The steps build on each other, as the accepted formats, the queued reply and the refusal
// status all stay in force for later requests.
TEST(FakeOpenAIServer, RefusesFormatsItDoesNotTakeAsTheServiceDoes) {
    ScratchDir scratch;
    const std::string ogg =
        encoded(Take().square(0.5, 3000), SF_FORMAT_OGG | SF_FORMAT_OPUS, scratch.file("a.ogg"));
    ASSERT_FALSE(ogg.empty());
    FakeOpenAIServer fake;
    httplib::Client http("127.0.0.1", fake.port());

    const auto opus = http.Post("/v1/audio/transcriptions", authorised(),
                                upload(ogg, "a.opus", "audio/ogg", "gpt-transcribe"));
    ASSERT_TRUE(opus);
    EXPECT_EQ(opus->status, 400);
    // Both sides are parsed before comparing, so key order and spacing do not matter, but an extra
    // or missing field does.
    EXPECT_EQ(
        nlohmann::json::parse(opus->body),
        nlohmann::json::parse(
            R"({"error":{"message":"Invalid file format. Supported formats: ['flac', 'm4a', 'mp3', 'mp4', )"
            R"('mpeg', 'mpga', 'oga', 'ogg', 'wav', 'webm']","type":"invalid_request_error","param":null,)"
            R"("code":null}})"));

    // Given out of order and in mixed case on purpose: the message must list them in lower case
    // and sorted, as 'flac', 'wav'.
    fake.set_accepted_formats({"wav", "FLAC"});
    // Queued before the refusals so that the last upload can show it is still waiting.
    fake.enqueue(FakeReply::transcript("scripted"));
    const auto refused = http.Post("/v1/audio/transcriptions", authorised(),
                                   upload(ogg, "temp_recording.ogg", "audio/ogg", "gpt-transcribe"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    const std::string message = "Invalid file format. Supported formats: ['flac', 'wav']";
    EXPECT_EQ(nlohmann::json::parse(refused->body).at("error").at("message"), message);
    ASSERT_FALSE(fake.requests().back().problems.empty());
    EXPECT_EQ(fake.requests().back().problems.front(), message);
    // The name is recorded for refused uploads too, so a test can see what a client tried.
    EXPECT_EQ(fake.requests().back().file_name, "temp_recording.ogg");

    // Changing the status changes the message as well: with 415 it no longer lists the formats.
    fake.set_refusal_status(415);
    const auto unsupported = http.Post("/v1/audio/transcriptions", authorised(),
                                       upload(ogg, "temp_recording.ogg", "audio/ogg", "gpt-transcribe"));
    ASSERT_TRUE(unsupported);
    EXPECT_EQ(unsupported->status, 415);
    EXPECT_EQ(nlohmann::json::parse(unsupported->body).at("error").at("message"), "Unsupported Media Type");

    // The refusals used up no scripted reply.
    const auto accepted =
        http.Post("/v1/audio/transcriptions", authorised(),
                  upload(Take().square(0.5, 3000).wav(), "a.wav", "audio/wav", "whisper-1"));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200);
    EXPECT_EQ(nlohmann::json::parse(accepted->body).at("text"), "scripted");
    // The .opus upload, the two refused .ogg ones and the accepted WAV.
    EXPECT_EQ(fake.requests().size(), 4u);
}

// Each "data:" event of a server-sent stream, parsed.
std::vector<nlohmann::json> events_of(const std::string& body) {
    // Splits at the blank line that ends each event. For "data: {}" and its two newlines, end is 8
    // and the next start is 10, the body's size, so the loop stops. A last event without a blank
    // line is taken up to the end of the body.
    std::vector<nlohmann::json> events;
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t end = body.find("\n\n", at);
        const std::string event = body.substr(at, end - at);
        EXPECT_EQ(event.rfind("data: ", 0), 0u) << event;
        // Six is the length of "data: ". An event that is not JSON makes parse throw, which fails
        // the calling test.
        events.push_back(nlohmann::json::parse(event.substr(6)));
        at = end == std::string::npos ? body.size() : end + 2;
    }
    return events;
}

// Follows one audio file through the ways a stream field can be answered: events, plain JSON when
// it is "false", a scripted reply, and a refusal for whisper-1.
TEST(FakeOpenAIServer, StreamsTranscriptsAsServerSentEvents) {
    const std::string text = "Streaming keeps the last words of a long take close to the stop.";
    FakeOpenAIServer fake;
    fake.set_transcript(text);
    httplib::Client http("127.0.0.1", fake.port());
    const std::string audio = Take().square(0.5, 3000).wav();

    const auto streamed =
        http.Post("/v1/audio/transcriptions", authorised(),
                  upload(audio, "a.wav", "audio/wav", "gpt-transcribe",
                         {{"stream", "true", "", ""}, {"response_format", "json", "", ""}}));
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->status, 200);
    // Only the start is compared, since a charset may follow the type.
    EXPECT_EQ(streamed->get_header_value("Content-Type").rfind("text/event-stream", 0), 0u);
    EXPECT_EQ(fake.requests().back().stream, "true");
    const auto events = events_of(streamed->body);
    // At least two deltas and the closing event, so the text really was sent in pieces. It also
    // makes sure there is a last event to read.
    ASSERT_GE(events.size(), 3u) << streamed->body;
    std::string joined;
    // Runs over all events but the last. Joined as they are, with nothing put between them, the
    // deltas must give the exact text, so the spaces have to travel inside them.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].at("type"), "transcript.text.delta");
        joined += events[i].at("delta").get<std::string>();
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(events.back().at("type"), "transcript.text.done");
    EXPECT_EQ(events.back().at("text"), text);

    const auto not_streamed =
        http.Post("/v1/audio/transcriptions", authorised(),
                  upload(audio, "a.wav", "audio/wav", "gpt-transcribe", {{"stream", "false", "", ""}}));
    ASSERT_TRUE(not_streamed);
    EXPECT_EQ(nlohmann::json::parse(not_streamed->body).at("text"), text);

    fake.enqueue(FakeReply::transcript("scripted"));
    const auto scripted =
        http.Post("/v1/audio/transcriptions", authorised(),
                  upload(audio, "a.wav", "audio/wav", "gpt-transcribe", {{"stream", "true", "", ""}}));
    ASSERT_TRUE(scripted);
    // A scripted reply goes out as it is, as one JSON body, even when the request asked for a
    // stream.
    EXPECT_EQ(nlohmann::json::parse(scripted->body).at("text"), "scripted");

    const auto whisper =
        http.Post("/v1/audio/transcriptions", authorised(),
                  upload(audio, "a.wav", "audio/wav", "whisper-1", {{"stream", "true", "", ""}}));
    ASSERT_TRUE(whisper);
    EXPECT_EQ(whisper->status, 400);
    const auto error = nlohmann::json::parse(whisper->body).at("error");
    EXPECT_EQ(error.at("param"), "stream");
    EXPECT_EQ(error.at("type"), "invalid_request_error");
}

// The service's connections outlive cpp-httplib's defaults (5 requests, 5 s); and a connection the client
// keeps must not hold up the fake's end.
TEST(FakeOpenAIServer, KeepsAConnectionForManyRequestsAndStillStops) {
    // Held by pointer so that the fake can be destroyed at a chosen point, while the client and
    // its open connection still exist.
    auto fake = std::make_unique<FakeOpenAIServer>();
    httplib::Client http("127.0.0.1", fake->port());
    http.set_keep_alive(true);
    // A client's warm-up: answered as the service does, and no transcription request.
    const auto warm_up = http.Head("/v1/audio/transcriptions", authorised());
    ASSERT_TRUE(warm_up);
    // The HEAD request is logged apart, so a warm-up does not add to the transcription requests a
    // test counts.
    EXPECT_EQ(warm_up->status, 404);
    ASSERT_EQ(fake->other_requests().size(), 1u);
    EXPECT_TRUE(fake->requests().empty());
    // With the HEAD before them these make 13 requests, well past the default of 5 for one
    // connection.
    for (int i = 0; i < 12; ++i) {
        const auto listed = http.Get("/v1/models", authorised());
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->status, 200);
    }
    const auto requests = fake->model_list_requests();
    ASSERT_EQ(requests.size(), 12u);
    // The client's port identifies the connection: had the server closed it in between, the client
    // would have reconnected, normally from another port.
    for (const RecordedRequest& request : requests)
        EXPECT_EQ(request.client_port, requests.front().client_port);
    EXPECT_EQ(fake->other_requests().front().client_port, requests.front().client_port);
    // The client still holds its connection here. If stopping waited for the client to let go, the
    // test would hang on this line.
    fake.reset();
}

}  // namespace
}  // namespace corvane::test
