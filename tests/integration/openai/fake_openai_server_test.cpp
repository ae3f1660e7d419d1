// The fake refuses what the service would refuse, so the client tests' green means a well-formed request.
#include "support/fake_openai_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::test {
namespace {

using ::testing::HasSubstr;

std::string wav() {
    return std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16) + std::string(28, '\0');
}

httplib::Headers authorised(const std::string& key = kFakeApiKey) {
    return {{"Authorization", "Bearer " + key}};
}

TEST(FakeOpenAIServer, RefusesMalformedTranscriptionUploads) {
    struct Case {
        const char* label;
        httplib::MultipartFormDataItems form;
        const char* problem;
    };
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
        ASSERT_TRUE(res) << c.label;
        EXPECT_EQ(res->status, 400) << c.label;
        EXPECT_THAT(res->body, HasSubstr(c.problem)) << c.label;
        EXPECT_THAT(fake.requests().back().problems, ::testing::Contains(HasSubstr(c.problem))) << c.label;
    }
    // A well-formed upload passes and uses no problem slot.
    const auto ok = http.Post("/v1/audio/transcriptions", authorised(),
                              {{"file", wav(), "a.wav", "audio/wav"}, {"model", "whisper-1", "", ""}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, R"({"text":"Hello from the fake service."})");
}

TEST(FakeOpenAIServer, VerboseJsonOnlyForWhisperModels) {
    FakeOpenAIServer fake;
    httplib::Client http("127.0.0.1", fake.port());
    const auto refused = http.Post("/v1/audio/transcriptions", authorised(),
                                   {{"file", wav(), "a.wav", "audio/wav"},
                                    {"model", "gpt-4o-transcribe", "", ""},
                                    {"response_format", "verbose_json", "", ""}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    const auto error = nlohmann::json::parse(refused->body).at("error");
    EXPECT_EQ(error.at("param"), "response_format");
    EXPECT_EQ(error.at("code"), "unsupported_value");
    EXPECT_EQ(error.at("type"), "invalid_request_error");
    EXPECT_THAT(error.at("message").get<std::string>(), HasSubstr("'gpt-4o-transcribe'"));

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

TEST(FakeOpenAIServer, ServesAModelListOrNone) {
    FakeOpenAIServer fake;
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

    const auto unauthorised = http.Get("/v1/models");
    ASSERT_TRUE(unauthorised);
    EXPECT_EQ(unauthorised->status, 401);

    fake.without_models_endpoint();
    const auto missing = http.Get("/v1/models", authorised());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(fake.model_list_requests().size(), 3u);
    EXPECT_TRUE(fake.requests().empty());
}

TEST(FakeOpenAIServer, RefusesUploadsOverTheServiceLimitAsTheServiceDoes) {
    FakeOpenAIServer fake;
    OpenAIClientOptions options;
    options.base_url = fake.base_url();
    const auto client = make_openai_client(kFakeApiKey, options);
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
        request.file_bytes.resize(c.file_size, '\0');
        try {
            EXPECT_EQ(client->transcribe(request), "Hello from the fake service.");
            EXPECT_FALSE(c.refused);
        } catch (const ApiError& e) {
            EXPECT_TRUE(c.refused) << e.what();
            EXPECT_THAT(e.what(), ::testing::MatchesRegex("Error code: 413 - Maximum content size limit "
                                                          "\\(26214400\\) exceeded \\([0-9]+ bytes read\\)"));
        }
    }
    ASSERT_EQ(fake.requests().size(), 2u) << "a refused upload is not tried again";
}

TEST(FakeOpenAIServer, RefusesMalformedChatBodies) {
    struct Case {
        const char* body;
        const char* problem;
    };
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
    struct Case {
        const char* model;
        const char* fields;  // after the model and messages
        int status;
        const char* code;
        const char* param;
        const char* message;
    };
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
        EXPECT_EQ(error.at("message"), c.message);
    }
}

TEST(FakeOpenAIServer, AnswersWrongKeysAndPathsAsTheService) {
    FakeOpenAIServer fake;
    httplib::Client http("127.0.0.1", fake.port());
    const std::string body = R"({"model":"gpt-4o","messages":[{"role":"user","content":"x"}]})";

    const auto wrong =
        http.Post("/v1/chat/completions", authorised("sk-other-key-1234"), body, "application/json");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    EXPECT_THAT(wrong->body, HasSubstr("Incorrect API key provided: sk-**********1234."));
    EXPECT_THAT(wrong->body, HasSubstr(R"("code":"invalid_api_key")"));

    const auto missing = http.Post("/v1/chat/completions", body, "application/json");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 401);

    const auto unknown = http.Post("/v1/completions", authorised(), body, "application/json");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_THAT(unknown->body, HasSubstr("Invalid URL (POST /v1/completions)"));
}

}  // namespace
}  // namespace corvane::test
