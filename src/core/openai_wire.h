// What goes over the wire to the OpenAI API and back, with no network involved: the chat request body, the
// parsing of both answers and the texts of failures.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/openai_api.h"

namespace corvane {

inline constexpr const char* kDefaultOpenAIBaseUrl = "https://api.openai.com/v1";

// The API's base address from the value of OPENAI_BASE_URL (null, empty or blank: the public service), with
// surrounding blanks and trailing "/" removed so paths can be appended.
std::string openai_base_url(const char* env_value);

// {"model", "messages":[{"role","content"}...], "max_tokens"}; with `dialect.completion_tokens`
// "max_completion_tokens" in place of "max_tokens", and "reasoning_effort" when the dialect names one.
// Ill-formed UTF-8 is sent as U+FFFD rather than failing the request.
std::string chat_request_body(const std::string& model, const std::vector<ChatMessage>& messages,
                              int max_tokens, const ChatDialect& dialect = {});

// The reasoning models: the o-series (o1, o3-mini, o4-mini, ...) and the gpt-5 family, also behind a
// "provider/" prefix. They refuse "max_tokens" and a temperature.
bool is_reasoning_model(const std::string& model);

// The copy-edit's effort: a short task that a reasoning model does well and quickly with little thought.
inline constexpr const char* kCopyEditReasoningEffort = "low";

// How a request to `model` is worded before the service has said otherwise: reasoning models get
// "max_completion_tokens" and kCopyEditReasoningEffort, every other model the plain form.
ChatDialect chat_dialect_for(const std::string& model);

// Models that take "keywords[]" and "languages[]" in a transcription request: gpt-transcribe and its dated
// snapshots.
bool takes_keywords_and_languages(const std::string& model);

// The vocabulary's entries as keywords: each comma-separated entry trimmed, empty ones dropped. An entry the
// service refuses as a keyword (holding "<", ">", CR or LF) is left out of `keywords` and listed in
// `left_out` (it still steers the prompt).
struct VocabularyKeywords {
    std::vector<std::string> keywords;
    std::vector<std::string> left_out;
};
VocabularyKeywords vocabulary_keywords(const std::string& vocabulary);

// The spoken-language setting as ISO-639-1 codes: comma-separated, each trimmed, empty entries and "auto"
// left out, repeats dropped. Empty: the service detects the language.
std::vector<std::string> spoken_languages(const std::string& setting);

// The transcription request's prompt for the user's comma-separated vocabulary: "Vocabulary: Corvane,
// Kubernetes, Ng." (the model takes the prompt for text that came before, so a sentence of the words steers
// their spelling). Empty when the vocabulary holds no word.
std::string vocabulary_prompt(const std::string& vocabulary);

// The transcript from a 2xx answer. JSON formats: the object's "text", empty when it has none; an object with
// an "error" or "detail" member, a non-object or a body that is not JSON is a failure (some compatible
// servers report errors with status 200). Formats "text", "srt" and "vtt" answer with the plain text itself.
// Throws ApiError.
std::string parse_transcription_response(long status, const std::string& body,
                                         const std::string& response_format);

// "verbose_json" for whisper models (the only ones that offer it), "json" for every other model; both answer
// with the transcript in "text".
std::string transcription_response_format(const std::string& model);

// Models that can answer a transcription as server-sent events ("stream": true): OpenAI's gpt-*transcribe
// models. Compatible services' whisper models are never asked, since some refuse the field.
bool transcription_streams(const std::string& model);

// The prompt of a transcription request: the vocabulary's sentence, then the end of the transcript that came
// before this audio (a segment of a longer take), cut at a word so words at the cut keep their context.
inline constexpr std::size_t kPreviousTextPromptBytes = 600;
std::string transcription_prompt(const std::string& vocabulary, const std::string& previous_text);

// A streamed transcription answer read as it arrives: "data:" lines of transcript.text.delta events add to
// the text, transcript.text.done gives the whole text. An event whose JSON has an "error" member is a
// failure; lines that are no event (comments, keep-alives, other events) are skipped.
class TranscriptStream {
  public:
    // Takes the next bytes of the body; true when the text changed. Throws ApiError for an error event.
    bool feed(const std::string& bytes);
    // The text so far; once done, the done event's text.
    const std::string& text() const { return text_; }
    bool done() const { return done_; }

  private:
    bool take_line(const std::string& line);

    std::string pending_;
    std::string text_;
    bool done_ = false;
};

// Whether a service refused a transcription because of the uploaded file's format: 415, or 400 whose
// message names the file format (not the response format, which is a field of its own).
bool refuses_upload_format(const ApiError& refusal);

// The entries of a 2xx answer to GET /models. Entries without a usable id are skipped, and a shutdown date
// that is not a valid "YYYY-MM-DD" counts as none. A body that is not a model list is a failure, and so is
// a list of more than kMaxListedModels entries: a list cut short would announce the models past the cut as
// not offered. Throws ApiError.
inline constexpr std::size_t kMaxListedModels = 2000;
std::vector<ListedModel> parse_model_list(long status, const std::string& body);

// choices[0].message.content from a 2xx answer. Content that is null (a refusal, or a reasoning model that
// spent its tokens) or empty because the token limit was hit is a failure: pasting nothing would look like
// success. An empty content with any other finish reason is a valid empty edit. Throws ApiError.
std::string parse_chat_response(long status, const std::string& body);

// "Error code: {status} - {the service's message}", or "Error code: {status}" when the body says nothing.
// The message is error.message, else error / detail / message as given, else the body itself, shortened.
std::string status_error_text(long status, const std::string& body);

// error.code of an error body ("insufficient_quota", ...), or empty.
std::string service_error_code(const std::string& body);
// error.param of an error body ("max_tokens", ...), or empty.
std::string service_error_param(const std::string& body);

// `text` with every occurrence of `secret` replaced by "***" (nothing replaced when `secret` is empty).
std::string redact_secret(std::string text, const std::string& secret);

}  // namespace corvane
