// What the program asks of the OpenAI API and gets back: the requests, the answers, the failures and the
// client interface that a transport implements (platform/service/openai_client.h is the libcurl one).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

// what() is the "{e}" text shown to the user: the status code and the service's own message, or
// "Connection error." / "Request timed out.". Never contains the API key.
class ApiError : public std::runtime_error {
  public:
    // How the request ended: the service answered (with an HTTP status), no connection could be made or
    // kept, or no answer came in time; `other` for everything the client itself refuses.
    enum class Kind { other, answer, connection, timeout };
    explicit ApiError(const std::string& text, std::string code = {}, Kind kind = Kind::other,
                      long status = 0, std::string param = {})
        : std::runtime_error(text),
          code_(std::move(code)),
          param_(std::move(param)),
          kind_(kind),
          status_(status) {}
    // The service's error.code ("model_not_found", ...), or empty.
    const std::string& code() const { return code_; }
    // The service's error.param: the request field it refused ("max_tokens", ...), or empty.
    const std::string& param() const { return param_; }
    Kind kind() const { return kind_; }
    // The HTTP status of the service's answer, or 0 when there was none.
    long status() const { return status_; }

  private:
    std::string code_;
    std::string param_;
    Kind kind_;
    long status_;
};

struct ChatMessage {
    std::string role;
    std::string content;
};

struct TranscriptionRequest {
    std::string file_bytes;  // the audio file's contents
    // The service tells the format from the name's extension.
    std::string file_name = "temp_recording.wav";
    std::string file_type = "audio/wav";
    std::string model;
    std::string language;  // empty: not sent
    // Text that steers the spelling of names and jargon (vocabulary_prompt); empty: not sent.
    std::string prompt;
    // Empty: the format the model accepts (transcription_response_format).
    std::string response_format;
    // Sent as one "keywords[]" part each; only models that take them get any (takes_keywords_and_languages).
    std::vector<std::string> keywords;
    // Several expected languages, one "languages[]" part each; never together with `language`.
    std::vector<std::string> languages;
    // When set, a model that can stream its answer (transcription_streams) is asked to, and this gets the
    // text so far as it grows; the call still returns the whole text.
    std::function<void(const std::string& text_so_far)> on_text;
    // When set and true, this request stops within a fraction of a second with ApiError "Request cancelled.",
    // as for the client's own cancel flag.
    std::shared_ptr<const std::atomic<bool>> cancel;
};

// One entry of the service's model list.
struct ListedModel {
    std::string id;
    std::string shutdown_date;  // "YYYY-MM-DD" when the service has announced one, else empty
};

class OpenAIClient {
  public:
    virtual ~OpenAIClient() = default;
    // Returns the transcript text. Throws ApiError.
    virtual std::string transcribe(const TranscriptionRequest& request) = 0;
    // Returns the first choice's message content. Throws ApiError.
    virtual std::string chat(const std::string& model, const std::vector<ChatMessage>& messages,
                             int max_tokens) = 0;
    // The service's models (GET /models). Throws ApiError, also when the service has no such list.
    virtual std::vector<ListedModel> list_models() {
        throw ApiError("The service does not list its models.");
    }
    // Opens `connections` connections to the service ahead of requests (or makes sure those kept are still
    // open), so the next requests do not wait for the TCP and TLS handshakes. Never throws; does nothing
    // where there is nothing to open.
    virtual void warm_up(int connections = 1) { (void)connections; }
    // The service's base address, which tells services apart ("https://api.openai.com/v1"); empty when
    // unknown.
    virtual std::string base_address() const { return {}; }
};

// How a chat request is worded for one model: which token limit it names and whether it asks for a
// reasoning effort. Learned from the service's refusals, and kept for the session by every client that
// shares one ChatDialects.
struct ChatDialect {
    bool completion_tokens = false;  // "max_completion_tokens" in place of "max_tokens"
    std::string reasoning_effort;    // empty: not sent
};

class ChatDialects {
  public:
    // What was learned for `model`, else chat_dialect_for(model).
    ChatDialect for_model(const std::string& model) const;
    void learn(const std::string& model, const ChatDialect& dialect);

  private:
    mutable std::mutex mutex_;
    std::map<std::string, ChatDialect> learned_;
};

}  // namespace corvane
