/*
 * Checks the text that goes to and comes from an OpenAI-compatible service, without sending
 * anything. One group of tests covers what a request is made of: base URL, vocabulary, languages,
 * response format, and a chat body worded for the model's family. The other feeds answers to the
 * parsers, which either return the wanted text or list or throw an ApiError with a readable
 * message. Many of those answers are malformed on purpose, because status 200 does not prove that
 * the body is usable. The streaming parser is the one object that keeps state between calls, and
 * its reads must come in order.
 */
#include "core/openai_wire.h"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace corvane {
namespace {

// Runs `call`; returns the ApiError's text, or "<no error>" when it did not throw.
template <typename Call>
std::string failure_of(Call call) {
    // Only ApiError is turned into text. Any other exception, such as one from the JSON library,
    // passes through and makes gtest fail the test, so no parser error can slip out unnoticed.
    try {
        call();
    } catch (const ApiError& e) {
        return e.what();
    }
    return "<no error>";
}

TEST(OpenAIWire, BaseUrlFromEnvironment) {
    // A null pointer is what getenv gives for an unset variable; it means the same as an empty or
    // blank value.
    EXPECT_EQ(openai_base_url(nullptr), "https://api.openai.com/v1");
    EXPECT_EQ(openai_base_url(""), "https://api.openai.com/v1");
    EXPECT_EQ(openai_base_url("  "), "https://api.openai.com/v1");
    EXPECT_EQ(openai_base_url("http://127.0.0.1:8080/v1/"), "http://127.0.0.1:8080/v1");
    // The blank after the slashes has to go first, otherwise the text would not end in a slash and
    // "//" would stay.
    EXPECT_EQ(openai_base_url(" https://api.groq.com/openai/v1// "), "https://api.groq.com/openai/v1");
}

TEST(OpenAIWire, VocabularyPromptListsTheWordsAsASentence) {
    // Words are split at commas only, so "New York" stays whole. Surrounding blanks and empty
    // entries go, and when nothing is left there is no prompt at all. A final period in the
    // setting is not doubled: "Ng. " ends the sentence as "Ng." and not "Ng..".
    const struct {
        const char* vocabulary;
        const char* prompt;
    } cases[] = {
        {"", ""},
        {" , ,, ", ""},
        {"Corvane, Kubernetes, Ng", "Vocabulary: Corvane, Kubernetes, Ng."},
        {" Corvane ,Kubernetes,,\tNg. ", "Vocabulary: Corvane, Kubernetes, Ng."},
        {"M\xC3\xBCller", "Vocabulary: M\xC3\xBCller."},
        {"New York, \"quoted\" #1", "Vocabulary: New York, \"quoted\" #1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vocabulary);
        EXPECT_EQ(vocabulary_prompt(c.vocabulary), c.prompt);
    }
}

TEST(OpenAIWire, ChatBodyCarriesModelMessagesAndMaxTokens) {
    // The lone byte FF is not valid UTF-8. nlohmann's dump throws on such text by default, so the
    // body must be written with the replacement character U+FFFD instead.
    const std::string body = chat_request_body(
        "gpt-4o", {{"system", "Edit \xC3\xA9l\xC3\xA9gamment."}, {"user", "bad \xFF byte"}}, 8000);
    // Comparing parsed values ignores member order and escaping. That is why the raw body is
    // searched as well at the end, where an escaped accent would otherwise go unseen.
    const auto json = nlohmann::json::parse(body);
    const auto expected = nlohmann::json::parse(R"({"model": "gpt-4o", "max_tokens": 8000, "messages": [
        {"role": "system", "content": "Edit \u00e9l\u00e9gamment."},
        {"role": "user", "content": "bad \ufffd byte"}]})");
    EXPECT_EQ(json, expected);
    EXPECT_NE(body.find("\xC3\xA9"), std::string::npos) << "UTF-8 is sent as is, not escaped";
}

TEST(OpenAIWire, ChatIsWordedForTheModelFamily) {
    const std::vector<ChatMessage> messages = {{"system", "p"}, {"user", "t"}};
    const std::string listed =
        R"("messages":[{"content":"p","role":"system"},{"content":"t","role":"user"}])";
    // The expected bodies are compared as text. nlohmann::json keeps object members sorted by
    // name, which gives max_completion_tokens, messages, model, reasoning_effort in that order.
    const auto reasoning_body = [&](const std::string& model) {
        return R"({"max_completion_tokens":8000,)" + listed + R"(,"model":")" + model +
               R"(","reasoning_effort":"low"})";
    };
    const auto plain_body = [&](const std::string& model) {
        return R"({"max_tokens":8000,)" + listed + R"(,"model":")" + model + R"("})";
    };
    // The family is read from the name after the last slash, so vendor prefixes do not matter. The
    // rows beside the limit are the useful ones: gpt-5.4-mini belongs to gpt-5 but gpt-50 does
    // not, and an "o" counts only with a digit after it.
    const struct {
        const char* model;
        bool reasoning;
    } cases[] = {
        {"o1", true},
        {"o1-mini", true},
        {"o3-mini", true},
        {"o4-mini", true},
        {"gpt-5", true},
        {"gpt-5-nano", true},
        {"gpt-5.4-mini", true},
        {"openai/gpt-5", true},
        {"openrouter/openai/o3", true},
        {"gpt-4o", false},
        {"gpt-4o-mini", false},
        {"gpt-4.1", false},
        {"gpt-50", false},
        {"o", false},
        {"omni-moderation-latest", false},
        {"llama-3.3-70b", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(is_reasoning_model(c.model), c.reasoning);
        const ChatDialect dialect = chat_dialect_for(c.model);
        EXPECT_EQ(dialect.completion_tokens, c.reasoning);
        // An empty effort stands for not sending the member at all, as the plain body shows.
        EXPECT_EQ(dialect.reasoning_effort, c.reasoning ? "low" : "");
        EXPECT_EQ(chat_request_body(c.model, messages, 8000, dialect),
                  c.reasoning ? reasoning_body(c.model) : plain_body(c.model));
    }
    // Services that know nothing of reasoning models keep getting exactly what they always got.
    EXPECT_EQ(
        chat_request_body("gpt-4o", messages, 8000),
        R"({"max_tokens":8000,"messages":[{"content":"p","role":"system"},{"content":"t","role":"user"}],)"
        R"("model":"gpt-4o"})");
    // What is left once a model has refused the effort.
    EXPECT_EQ(chat_request_body("o1-mini", messages, 8000, ChatDialect{true, ""}),
              R"({"max_completion_tokens":8000,)" + listed + R"(,"model":"o1-mini"})");
}

TEST(OpenAIWire, KeywordsAndLanguagesOnlyForGptTranscribe) {
    // The name must be gpt-transcribe itself or go on with a dash, as a dated version does.
    // gpt-transcriber shows that a plain prefix test would take too much.
    const std::pair<const char*, bool> cases[] = {
        {"gpt-transcribe", true},       {"gpt-transcribe-2026-03-01", true},
        {"gpt-4o-transcribe", false},   {"gpt-transcriber", false},
        {"whisper-1", false},           {"whisper-large-v3", false},
        {"gpt-live-transcribe", false}, {"", false},
    };
    for (const auto& [model, takes] : cases)
        EXPECT_EQ(takes_keywords_and_languages(model), takes) << model;
}

TEST(OpenAIWire, VocabularyKeywordsLeaveOutWhatTheServiceRefuses) {
    using Words = std::vector<std::string>;
    // Unlike the prompt, the keywords are a list, so "Ng." keeps its period. A word with an angle
    // bracket or with a line break inside goes to left_out in its trimmed form, and the other
    // words are still used. A line break at the end of a word is trimmed like a blank and does no
    // harm.
    const struct {
        const char* vocabulary;
        Words keywords;
        Words left_out;
    } cases[] = {
        {"", {}, {}},
        {" , ,\r\n, ", {}, {}},
        {" Corvane ,Kubernetes,,\tNg. ", {"Corvane", "Kubernetes", "Ng."}, {}},
        {"M\xC3\xBCller, New York, \"quoted\" #1", {"M\xC3\xBCller", "New York", "\"quoted\" #1"}, {}},
        {"<b>bold</b>, ok, a > b, x<y", {"ok"}, {"<b>bold</b>", "a > b", "x<y"}},
        {"line\nbreak, carriage\rreturn, trailing\r\n", {"trailing"}, {"line\nbreak", "carriage\rreturn"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vocabulary);
        const VocabularyKeywords got = vocabulary_keywords(c.vocabulary);
        EXPECT_EQ(got.keywords, c.keywords);
        EXPECT_EQ(got.left_out, c.left_out);
    }
}

TEST(OpenAIWire, SpokenLanguagesFromTheSetting) {
    using Codes = std::vector<std::string>;
    // "auto" names no language and is dropped wherever it stands, even between real codes.
    // Repeated codes keep their first place: " de, en ,de,auto,,fr" gives de, en, fr. An empty
    // result means that no language was chosen.
    const std::pair<const char*, Codes> cases[] = {
        {"", {}},
        {"auto", {}},
        {" , auto ,", {}},
        {"de", {"de"}},
        {" de, en ,de,auto,,fr", {"de", "en", "fr"}},
        {"fr,\ten\n", {"fr", "en"}},
    };
    for (const auto& [setting, codes] : cases)
        EXPECT_EQ(spoken_languages(setting), codes) << setting;
}

TEST(OpenAIWire, TranscriptionAnswers) {
    struct Case {
        const char* label;
        std::string body;
        // Holds either the text or the ApiError's message, since the loop below stores both in the
        // same variable.
        std::string text_or_failure;
    };
    // An error in the body counts although the status is 200, and it is looked at before the text.
    // A null error is no error, and a missing or null text is an empty transcript, but a text of
    // another type is a failure. Quoted bodies have their runs of white space reduced to one
    // blank, as "Bad   gateway" shows.
    const Case cases[] = {
        {"verbose_json",
         R"({"task":"transcribe","language":"english","duration":"2.5","text":"Hello there.","segments":[{"id":0}]})",
         "Hello there."},
        {"object without text", R"({"task":"transcribe"})", ""},
        {"text null", R"({"text":null})", ""},
        {"error null is no error", R"({"text":"ok","error":null})", "ok"},
        {"error object with 200", R"({"error":{"message":"Model busy","type":"server_error"}})",
         "Error code: 200 - Model busy"},
        {"error string with 200", R"({"error":"model not loaded"})", "Error code: 200 - model not loaded"},
        {"detail with 200", R"({"detail":[{"loc":["body","file"],"msg":"field required"}]})",
         R"(Error code: 200 - [{"loc":["body","file"],"msg":"field required"}])"},
        {"error wins over text", R"({"text":"","error":"decoder failed"})",
         "Error code: 200 - decoder failed"},
        {"not JSON", "<html><body>Bad   gateway\n</body></html>",
         "Unexpected response from the service (not JSON): <html><body>Bad gateway </body></html>"},
        {"empty body", " \n", "Unexpected response from the service (empty body)."},
        {"not an object", R"(["Hello"])",
         R"(Unexpected response from the service (not a JSON object): ["Hello"])"},
        {"text not a string", R"({"text":42})",
         R"(Unexpected response from the service (its "text" is not a string): {"text":42})"},
    };
    for (const auto& c : cases) {
        std::string got;
        try {
            got = parse_transcription_response(200, c.body, "verbose_json");
        } catch (const ApiError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.text_or_failure) << c.label;
    }
    // With the format "text" the body is the transcript itself: it is not parsed as JSON, and its
    // final line break is kept.
    EXPECT_EQ(parse_transcription_response(200, "Plain words.\n", "text"), "Plain words.\n");
}

TEST(OpenAIWire, ModelListIsReadDefensively) {
    struct Case {
        const char* label;
        // Raw JSON that is put into a complete answer below, so a row can hold entries of the
        // wrong type.
        std::string data;  // the "data" member
        std::vector<std::pair<std::string, std::string>> models;
    };
    // A bad entry costs only itself. Without a usable id (not a string, empty, with a control
    // character, or 201 characters long) it is skipped; with a bad date it stays and merely loses
    // the date. 2027-02-30 has the right form but is no day, while 2028-02-29 exists because 2028
    // is a leap year.
    const Case cases[] = {
        {"service's list",
         R"([{"id":"whisper-1","object":"model","created":1677532384,"owned_by":"openai-internal",
              "shutdown_date":"2027-02-26"},{"id":"gpt-transcribe","object":"model","shutdown_date":null}])",
         {{"whisper-1", "2027-02-26"}, {"gpt-transcribe", ""}}},
        {"no shutdown member", R"([{"id":"whisper-large-v3"}])", {{"whisper-large-v3", ""}}},
        {"entries without a usable id are skipped",
         R"([{"id":42},{"object":"model"},"gpt-4o",null,{"id":""},{"id":"a\u0007b"},{"id":"ok"}])",
         {{"ok", ""}}},
        {"dates that are no calendar day count as none",
         R"([{"id":"a","shutdown_date":"2027-02-30"},{"id":"b","shutdown_date":"27-02-2027"},
             {"id":"c","shutdown_date":1800000000},{"id":"d","shutdown_date":"2028-02-29"},
             {"id":"e","shutdown_date":"2027-13-01"},{"id":"f","shutdown_date":"2027-1-01"}])",
         {{"a", ""}, {"b", ""}, {"c", ""}, {"d", "2028-02-29"}, {"e", ""}, {"f", ""}}},
        {"an overlong id is skipped",
         R"([{"id":")" + std::string(201, 'x') + R"("},{"id":"short"}])",
         {{"short", ""}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> got;
        for (const ListedModel& m : parse_model_list(200, R"({"object":"list","data":)" + c.data + "}"))
            got.emplace_back(m.id, m.shutdown_date);
        EXPECT_EQ(got, c.models) << c.label;
    }

    // Up to the cap the list is whole; past it, it is no list at all rather than one cut short.
    std::string many = R"({"data":[)";
    // Builds {"data":[{"id":"m0"},{"id":"m1"} and so on, with a comma before every entry but the
    // first. The array is left open so that the same text can be closed at the cap or given one
    // more entry.
    for (std::size_t i = 0; i < kMaxListedModels; ++i)
        many += (i ? ",{\"id\":\"m" : "{\"id\":\"m") + std::to_string(i) + "\"}";
    EXPECT_EQ(parse_model_list(200, many + "]}").size(), kMaxListedModels);
    EXPECT_EQ(failure_of([&] { parse_model_list(200, many + R"(,{"id":"one-more"}]})"); }),
              "The service lists more than 2000 models; the list is not used.");

    EXPECT_EQ(failure_of([] { parse_model_list(200, R"({"data":{"id":"x"}})"); }),
              R"(Unexpected response from the service (no model list): {"data":{"id":"x"}})");
    // An error member is reported as the service's own error, before the complaint that there is
    // no list.
    EXPECT_EQ(failure_of([] { parse_model_list(200, R"({"error":"no models here"})"); }),
              "Error code: 200 - no models here");
    EXPECT_EQ(failure_of([] { parse_model_list(200, "[]"); }),
              "Unexpected response from the service (not a JSON object): []");
}

TEST(OpenAIWire, ResponseFormatByModel) {
    // The name has to start with "whisper-" to get verbose_json. distil-whisper-large-v3-en only
    // contains it and gets json, as does an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"whisper-1", "verbose_json"},          {"whisper-large-v3-turbo", "verbose_json"},
        {"gpt-4o-transcribe", "json"},          {"gpt-transcribe", "json"},
        {"distil-whisper-large-v3-en", "json"}, {"", "json"},
    };
    for (const auto& [model, format] : cases)
        EXPECT_EQ(transcription_response_format(model), format) << model;
}

TEST(OpenAIWire, ChatAnswers) {
    struct Case {
        const char* label;
        std::string body;
        std::string content_or_failure;
    };
    // Both arguments are pasted in as raw JSON, so a finish reason needs its own quotes, as in
    // R"("stop")", while null is passed bare.
    const auto answer = [](const std::string& message, const std::string& finish) {
        return R"({"id":"chatcmpl-1","object":"chat.completion","choices":[{"index":0,"message":)" + message +
               R"(,"finish_reason":)" + finish + R"(}],"usage":{"total_tokens":9}})";
    };
    // Empty content is a valid answer when the model stopped by itself, but a failure when it ran
    // into the length limit, where a silent empty result would hide the cause. A null finish
    // reason is shown as "unknown". Text that comes in parts is joined without anything between,
    // "A" and "B" giving "AB".
    const Case cases[] = {
        {"content", answer(R"({"role":"assistant","content":"Edited."})", R"("stop")"), "Edited."},
        {"empty content, stop", answer(R"({"role":"assistant","content":""})", R"("stop")"), ""},
        {"empty content, length", answer(R"({"role":"assistant","content":""})", R"("length")"),
         "The model returned no text (finish_reason: length)."},
        {"null content", answer(R"({"role":"assistant","content":null})", R"("length")"),
         "The model returned no text (finish_reason: length)."},
        {"missing content", answer(R"({"role":"assistant"})", "null"),
         "The model returned no text (finish_reason: unknown)."},
        {"refusal", answer(R"({"role":"assistant","content":null,"refusal":"I can't help."})", R"("stop")"),
         "The model refused: I can't help."},
        {"content parts",
         answer(R"({"content":[{"type":"text","text":"A"},{"type":"text","text":"B"}]})", "null"), "AB"},
        {"no choices", R"({"choices":[]})",
         R"(Unexpected response from the service (no choices): {"choices":[]})"},
        {"no message", R"({"choices":[{"index":0}]})",
         R"(Unexpected response from the service (no message): {"choices":[{"index":0}]})"},
        {"error with 200", R"({"error":{"message":"overloaded","type":"server_error"}})",
         "Error code: 200 - overloaded"},
        {"not JSON", "OK", "Unexpected response from the service (not JSON): OK"},
        {"not an object", "null", "Unexpected response from the service (not a JSON object): null"},
    };
    // The returned text and the failure text are compared by the same check, so a row that expects
    // a failure also fails when the parser returns something.
    for (const auto& c : cases) {
        std::string got;
        try {
            got = parse_chat_response(200, c.body);
        } catch (const ApiError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.content_or_failure) << c.label;
    }
}

TEST(OpenAIWire, StatusErrorTexts) {
    struct Case {
        long status;
        std::string body;
        std::string text;
    };
    // 6 + 400 + 7 = 413 bytes, more than the 300 that are quoted from a body; the rest is replaced
    // by three dots.
    const std::string long_page = "<html>" + std::string(400, 'x') + "</html>";
    // The message is searched in the error object, an error string, "detail" and a top-level
    // "message". When the error's message is empty, the whole object is shown instead, with its
    // members sorted by name. An empty body leaves the status alone, without the dash.
    const Case cases[] = {
        {401,
         R"({"error":{"message":"Incorrect API key provided: sk-ab***yz.","type":"invalid_request_error","param":null,"code":"invalid_api_key"}})",
         "Error code: 401 - Incorrect API key provided: sk-ab***yz."},
        {400, R"({"error":{"message":"","type":"invalid_request_error","code":"unsupported_value"}})",
         R"(Error code: 400 - {"code":"unsupported_value","message":"","type":"invalid_request_error"})"},
        {500, R"({"error":"upstream failed"})", "Error code: 500 - upstream failed"},
        {422, R"({"detail":"Invalid language"})", "Error code: 422 - Invalid language"},
        {404, R"({"message":"Not Found"})", "Error code: 404 - Not Found"},
        {502, "", "Error code: 502"},
        {503, "Service\r\n  Unavailable", "Error code: 503 - Service Unavailable"},
        {504, long_page, "Error code: 504 - " + long_page.substr(0, 300) + "..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_error_text(c.status, c.body), c.text) << c.body;
    // The byte FF must have become U+FFFD by the time the text is read from the exception, so that
    // what is shown or logged is valid UTF-8.
    EXPECT_EQ(failure_of([] { throw ApiError(status_error_text(413, "x\xFF")); }),
              "Error code: 413 - x\xEF\xBF\xBD");
}

TEST(OpenAIWire, DeeplyNestedAnswersEndAsFailures) {
    // 100 000 levels is 200 KB, well under the client's size cap.
    const auto nested = [](const std::string& member, std::size_t depth, const std::string& open,
                           const std::string& close) {
        // nested("error", 2, "[", "]") gives {"error":[[1]]}, which is well-formed JSON; only its
        // depth is unusual.
        std::string body = "{\"" + member + "\":";
        for (std::size_t i = 0; i < depth; ++i)
            body += open;
        body += "1";
        for (std::size_t i = 0; i < depth; ++i)
            body += close;
        return body + "}";
    };
    const auto quoted = [](const std::string& body) { return body.substr(0, 300) + "..."; };
    // nlohmann writes nested values recursively, so putting a tree this deep into a message could
    // use up the stack. The body is therefore expected to be treated as unreadable, and the raw
    // text is quoted instead.
    const std::string arrays = nested("error", 100'000, "[", "]");
    const std::string objects = nested("detail", 100'000, "{\"a\":", "}");
    const std::string message = nested("message", 100'000, "[", "]");
    // The counterpart that must still be parsed. {"error": takes 9 characters and the last brace
    // one more, so substr(9, size - 10) cuts out the value: 20 opening brackets, the 1 and 20
    // closing brackets, 41 characters of 51.
    const std::string shallow = nested("error", 20, "[", "]");
    struct Case {
        const char* label;
        std::function<std::string()> call;
        std::string text;
    };
    // An answer with status 200 ends in an exception, while the status texts have to return
    // something and so quote the body. The error code simply stays empty, since there is nothing
    // reliable to read it from.
    const Case cases[] = {
        {"transcription, 200", [&] { return parse_transcription_response(200, arrays, "json"); },
         "Unexpected response from the service (not JSON): " + quoted(arrays)},
        {"chat, 200", [&] { return parse_chat_response(200, objects); },
         "Unexpected response from the service (not JSON): " + quoted(objects)},
        {"error status, error", [&] { return status_error_text(500, arrays); },
         "Error code: 500 - " + quoted(arrays)},
        {"error status, detail", [&] { return status_error_text(422, objects); },
         "Error code: 422 - " + quoted(objects)},
        {"error status, message", [&] { return status_error_text(404, message); },
         "Error code: 404 - " + quoted(message)},
        {"error code", [&] { return service_error_code(arrays); }, ""},
        {"an answer of ordinary depth is still read", [&] { return status_error_text(400, shallow); },
         "Error code: 400 - " + shallow.substr(9, shallow.size() - 10)},
    };
    for (const auto& c : cases) {
        std::string got;
        try {
            got = c.call();
        } catch (const ApiError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.text) << c.label;
    }
}

TEST(OpenAIWire, ServiceErrorCodeAndParam) {
    // Both are read only from inside an "error" object and only when they are strings. A number, a
    // list, null, a top-level "code" or a body that is no JSON gives an empty string and never an
    // exception, so callers can ask about any body.
    const struct {
        const char* body;
        const char* code;
        const char* param;
    } cases[] = {
        {R"({"error":{"message":"m","code":"insufficient_quota","param":null}})", "insufficient_quota", ""},
        {R"({"error":{"message":"m","type":"invalid_request_error","param":"max_tokens",)"
         R"("code":"unsupported_parameter"}})",
         "unsupported_parameter", "max_tokens"},
        {R"({"error":{"message":"m","code":null}})", "", ""},
        {R"({"error":{"code":42,"param":["max_tokens"]}})", "", ""},
        {R"({"error":"insufficient_quota"})", "", ""},
        {R"({"code":"x","param":"y"})", "", ""},
        {"garbage", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(service_error_code(c.body), c.code) << c.body;
        EXPECT_EQ(service_error_param(c.body), c.param) << c.body;
    }
}

TEST(OpenAIWire, RedactsEveryOccurrenceOfTheSecret) {
    // In "sk-1sk-1" the second occurrence starts right where the first ends, so the search must go
    // on directly behind the replaced part: 3 + 3 stars.
    EXPECT_EQ(redact_secret("Bearer sk-1 and sk-1sk-1.", "sk-1"), "Bearer *** and ******.");
    // An empty string is found at every position, so an unset key has to leave the text alone.
    EXPECT_EQ(redact_secret("nothing here", ""), "nothing here");
}

TEST(OpenAIWire, OnlyGptTranscribeModelsAreAskedToStream) {
    // The vendor prefix is ignored here too, and gpt-4o below shows that a "gpt-" name without
    // "transcribe" is not enough.
    for (const char* model : {"gpt-transcribe", "gpt-4o-mini-transcribe", "openai/gpt-4o-transcribe"})
        EXPECT_TRUE(transcription_streams(model)) << model;
    for (const char* model : {"whisper-1", "whisper-large-v3", "gpt-4o", ""})
        EXPECT_FALSE(transcription_streams(model)) << model;
}

TEST(OpenAIWire, PromptCarriesTheVocabularyThenTheEndOfThePreviousText) {
    EXPECT_EQ(transcription_prompt("Corvane", ""), "Vocabulary: Corvane.");
    // Without a vocabulary there is neither a "Vocabulary:" sentence nor a joining blank, and the
    // previous text loses its outer blanks.
    EXPECT_EQ(transcription_prompt("", " before the cut. "), "before the cut.");
    EXPECT_EQ(transcription_prompt("Corvane", "before"), "Vocabulary: Corvane. before");
    // A long text keeps its end, cut where a word starts; without a blank, between characters.
    const std::string words = std::string(700, 'a') + " the end";
    EXPECT_EQ(transcription_prompt("", words), "the end");
    // 400 times two bytes and one more are 801. The single x at the end shifts the characters to
    // even distances plus one, so an even number of bytes counted from the end starts on a second
    // byte.
    std::string accents;
    for (int i = 0; i < 400; ++i)
        accents += "\xC3\xA9";  // é, two bytes: the plain cut would fall inside one
    accents += "x";
    const std::string cut = transcription_prompt("", accents);
    // At most, not exactly: moving the cut to the start of a character has to go forward and may
    // shorten the text, never lengthen it.
    EXPECT_LE(cut.size(), kPreviousTextPromptBytes);
    // C3 is the first byte of the two. The cast is needed because char may be signed, and C3 would
    // then compare as -61.
    EXPECT_EQ(static_cast<unsigned char>(cut.front()), 0xC3u) << "cut inside a character";
}

TEST(OpenAIWire, StreamedTranscriptGrowsWithItsDeltasAndEndsWithItsDoneText) {
    TranscriptStream stream;
    // Events split anywhere across reads, with CRLF or LF, comments and other events between.
    EXPECT_FALSE(stream.feed(": keep-alive\n\ndata: {\"type\":\"transcript.text.del"));
    // The rest of the type name arrives here, so the first read must have been kept. The result
    // says whether the transcript moved on; comments, other events and half an event give false.
    EXPECT_TRUE(stream.feed("ta\",\"delta\":\"Hello\"}\r\n\r\n"));
    EXPECT_EQ(stream.text(), "Hello");
    EXPECT_FALSE(stream.feed("event: ping\ndata: {\"type\":\"other\"}\n\n"));
    EXPECT_TRUE(stream.feed("data: {\"type\":\"transcript.text.delta\",\"delta\":\" world\"}\n\n"));
    EXPECT_EQ(stream.text(), "Hello world");
    EXPECT_FALSE(stream.done());
    // The final text replaces what the deltas built up instead of being added to it, as the new
    // comma and period show.
    EXPECT_TRUE(stream.feed("data: {\"type\":\"transcript.text.done\",\"text\":\"Hello, world.\"}\n\n"));
    EXPECT_TRUE(stream.done());
    EXPECT_EQ(stream.text(), "Hello, world.");
    // Nothing after the end counts.
    EXPECT_FALSE(stream.feed("data: {\"type\":\"transcript.text.delta\",\"delta\":\"!\"}\n"));
    EXPECT_EQ(stream.text(), "Hello, world.");

    TranscriptStream failing;
    // An error event ends the stream with an ApiError. One line break is enough for that, so a
    // data line is handled when it is complete and not at the blank line after the event.
    EXPECT_EQ(failure_of([&] { failing.feed("data: {\"error\":{\"message\":\"Audio too noisy\"}}\n"); }),
              "Error in the service's answer: Audio too noisy");
    TranscriptStream garbage;
    // Data that is no JSON, or JSON but no object, is passed over without an exception, so one odd
    // line does not cost the whole transcript.
    EXPECT_FALSE(garbage.feed("data: not json\ndata: [1,2]\n"));
    EXPECT_EQ(garbage.text(), "");
}

TEST(OpenAIWire, FormatRefusalsAreToldFromOtherRefusals) {
    // Neither the status nor the message decides alone. A 415 is enough, and a 400 needs words
    // about the file or audio format, or "invalid_value" for the parameter "file". The false rows
    // come close: response_format is the wrong kind of format, a recording that is too short also
    // names "file", and a 500 stays false although it speaks of the file format.
    const struct {
        long status;
        const char* message;
        const char* code;
        const char* param;
        bool refuses_format;
    } cases[] = {
        {400,
         "Invalid file format. Supported formats: ['flac', 'm4a', 'mp3', 'mp4', 'mpeg', 'mpga', 'oga', "
         "'ogg', "
         "'wav', 'webm']",
         "", "", true},
        {415, "Unsupported Media Type", "", "", true},
        {400, "Unsupported audio format: ogg", "", "", true},
        {400, "could not decode the upload", "invalid_value", "file", true},
        {400, "response_format 'verbose_json' is not compatible with this model", "unsupported_value",
         "response_format", false},
        {400, "Audio file is too short. Minimum audio length is 0.1 seconds.", "audio_too_short", "file",
         false},
        {401, "Incorrect API key provided", "invalid_api_key", "", false},
        {500, "file format trouble on our side", "", "", false},
    };
    for (const auto& c : cases) {
        // Built the way an answered request fails, with Kind::answer, so the test covers only
        // refusals by the service and not failed connections.
        const ApiError refusal(c.message, c.code, ApiError::Kind::answer, c.status, c.param);
        EXPECT_EQ(refuses_upload_format(refusal), c.refuses_format) << c.message;
    }
}

}  // namespace
}  // namespace corvane
