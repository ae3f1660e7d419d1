// A stand-in for the OpenAI API on 127.0.0.1, for tests of the real libcurl client and of the whole
// dictation pipeline. It serves a model list, checks both requests as the service does (refusing malformed
// ones with the service's 400/401 error bodies), records every request, and answers either as the service
// would or as scripted.
//
//   corvane::test::FakeOpenAIServer fake;                  // listens on an ephemeral port until destroyed
//   setenv("OPENAI_BASE_URL", fake.base_url().c_str(), 1);  // or OpenAIClientOptions::base_url
//   fake.enqueue(FakeReply::error(500, "The server had an error"));  // next request; later ones as usual
//   ... run the client with the key kFakeApiKey ...
//   EXPECT_EQ(fake.requests().at(0).model, "whisper-1");
//
// Uploads are decoded (WAV, FLAC, Ogg/Opus), so tests can see what audio each request carried. Connections
// are kept open between requests (for minutes, and for any number of requests), as the service does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/service/openai_client.h"

namespace corvane::test {

inline constexpr const char* kFakeApiKey = "sk-fake-0123456789abcdefTESTKEY";

// One request as received, in arrival order.
struct RecordedRequest {
    std::string path;                                          // e.g. "/v1/audio/transcriptions"
    std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, as received
    std::string authorization;                                 // the Authorization header's value
    int client_port = -1;  // the client's TCP port: equal ports mean one reused connection
    std::string body;      // raw body
    std::chrono::steady_clock::time_point received_at;  // when the whole request had arrived

    // Transcription: the multipart form.
    std::vector<std::string> form_fields;  // names of all parts, sorted
    std::string file_name;
    std::string file_type;
    std::string file_bytes;
    std::string model;  // also the chat request's model
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    std::optional<std::string> response_format;
    std::vector<std::string> keywords;   // the "keywords[]" parts, in order
    std::vector<std::string> languages;  // the "languages[]" parts, in order
    std::optional<std::string> stream;   // the "stream" part: "true" asks for server-sent events
    // The uploaded file decoded (the first channel): its length in seconds, or -1 when it could not be
    // decoded (those uploads are left to the checks of the file's name, type and first bytes).
    double audio_seconds = -1;
    std::vector<std::int16_t> audio_samples;
    int audio_rate = 0;

    // Chat completion: the JSON body.
    std::vector<ChatMessage> messages;
    std::optional<int> max_tokens;
    std::optional<int> max_completion_tokens;
    std::optional<std::string> reasoning_effort;
    std::optional<double> temperature;

    // Why the fake, as the service would, refused a malformed request with 400, or one over the service's
    // 25 MiB upload limit with 413 (using up no scripted reply). Empty for a well-formed request. (A wrong or
    // missing key gets the service's 401 and no problem here.)
    std::vector<std::string> problems;

    bool has_header(const std::string& lower_case_name) const;
};

// A scripted answer to one request.
struct FakeReply {
    int status = 200;
    std::string body;  // status 200 and no body: the service's normal answer to the request
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // wait this long before answering (beyond any service time)
    bool hang_up = false;                // close the connection without sending anything
    bool echo_authorization = false;     // an error whose message quotes the received Authorization header

    // A verbose_json transcription answer / a chat completion answer with this text.
    static FakeReply transcript(const std::string& text);
    static FakeReply chat(const std::string& content, const std::string& finish_reason = "stop");
    // The service's error body {"error":{"message","type","param","code"}}; empty code/param are null.
    static FakeReply error(int status, const std::string& message, const std::string& type = "server_error",
                           const std::string& code = "", const std::string& param = "");
    // Any status and body, e.g. garbage with 200.
    static FakeReply raw(int status, const std::string& body, const std::string& content_type = "text/plain");
    static FakeReply closed();

    FakeReply& with_header(const std::string& name, const std::string& value);
    FakeReply& after(std::chrono::milliseconds wait);
};

// One model of the list the fake serves at GET /v1/models.
struct FakeModel {
    std::string id;
    std::string shutdown_date;  // "YYYY-MM-DD", or empty for null
};

class FakeOpenAIServer {
  public:
    // Requests must carry "Authorization: Bearer {api_key}", else they get the service's 401.
    explicit FakeOpenAIServer(std::string api_key = kFakeApiKey);
    ~FakeOpenAIServer();
    FakeOpenAIServer(const FakeOpenAIServer&) = delete;
    FakeOpenAIServer& operator=(const FakeOpenAIServer&) = delete;

    std::string base_url() const;  // "http://127.0.0.1:{port}/v1"
    int port() const;

    // Answers for the next well-formed requests, in order (`times` copies). With none queued the fake answers
    // as the service does, with the texts below. A transcription asked with stream=true is then answered as
    // server-sent events: a few "transcript.text.delta" events, then "transcript.text.done"; whisper-1
    // refuses stream=true with the service's 400 (param "stream").
    void enqueue(const FakeReply& reply, int times = 1);
    void set_transcript(const std::string& text);  // default "Hello from the fake service."
    // Instead: each transcript made from the uploaded file's bytes (e.g. what a segment of a long take
    // holds).
    void set_transcriber(std::function<std::string(const std::string& file_bytes)> answer_for);
    // Instead, and before the above: each transcript made from the decoded audio, so segments can be told
    // apart even when compressed lossily. Uploads that cannot be decoded get the transcripts above.
    void set_audio_transcriber(
        std::function<std::string(const std::vector<std::int16_t>& samples, int sample_rate)> answer_for);
    void set_chat_content(const std::string& text);  // default "Edited by the fake service."

    // The upload formats (file name extensions, lower case) the service takes; by default the service's own
    // list (flac, m4a, mp3, mp4, mpeg, mpga, oga, ogg, wav, webm). Any other is refused as the service does:
    // 400 "Invalid file format. Supported formats: [...]" (naming these), using up no scripted reply and
    // noted among the request's problems.
    void set_accepted_formats(std::vector<std::string> extensions);
    // The status of that refusal: 400 (the service's), or another, e.g. 415 as some compatible servers, with
    // the message "Unsupported Media Type".
    void set_refusal_status(int status);

    // How long the service takes to answer a well-formed request as itself (not a scripted reply with a body,
    // not a refusal): a transcription after `base` + `per_audio_second` x the upload's decoded seconds, a
    // chat completion after `chat`. A streamed transcript's events all come after that wait. Default: at
    // once.
    void set_service_time(std::chrono::milliseconds base, std::chrono::milliseconds per_audio_second,
                          std::chrono::milliseconds chat);

    // GET /v1/models. By default the list holds the usual models, none with a shutdown date.
    void set_models(std::vector<FakeModel> models);
    // Answers every model-list request with `reply` instead (an error, garbage, a slow list: a 200 reply with
    // no body is the list itself, after the reply's delay).
    void set_models_reply(const FakeReply& reply);
    // As a compatible service that has no model list: 404 for GET /v1/models.
    void without_models_endpoint();
    // Models past their shutdown: a request naming one gets the service's 404 model_not_found.
    void set_retired_models(std::vector<std::string> models);

    std::vector<RecordedRequest> requests() const;  // the POSTs: transcriptions and chat completions
    std::vector<RecordedRequest> model_list_requests() const;
    // Requests of any other method, e.g. a HEAD a client sends to open its connection before it needs it (the
    // service answers 404 "Invalid URL (HEAD /v1/audio/transcriptions)"; a HEAD of the model list, 200).
    std::vector<RecordedRequest> other_requests() const;
    int peak_concurrency() const;  // the most requests in the handler at one time

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace corvane::test
