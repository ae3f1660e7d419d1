// The OpenAI client over libcurl. Each call borrows an easy handle from a small pool and gives it back, so
// the next call (on any thread) reuses its open connection; a handle is never used by two calls at once.
#include "platform/service/openai_client.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <curl/curl.h>

#include "core/openai_wire.h"
#include "platform/service/curl_library.h"
#include "platform/service/retry_policy.h"

namespace corvane {
namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_library().easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_library().slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_library().mime_free(mime); }
};
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

// A runaway answer must not eat the machine's memory; real answers are a few kilobytes.
constexpr std::size_t kMaxResponseBytes = 64u * 1024u * 1024u;
// A warm-up that gets no answer in this time would not have helped anyway.
constexpr std::chrono::milliseconds kWarmUpTimeout{10'000};
// Idle handles kept for reuse: enough for the parallel runs a user can start by hand.
constexpr std::size_t kMaxIdleHandles = 4;

// libcurl is loaded by the first request; a library that cannot be loaded fails that request, saying why.
const CurlLibrary& loaded_curl() {
    try {
        return curl_library();
    } catch (const std::runtime_error& e) {
        throw ApiError(e.what());
    }
}

void append(HeaderList& list, const std::string& line) {
    curl_slist* grown = curl_library().slist_append(list.get(), line.c_str());
    if (grown == nullptr) throw ApiError("Connection error.");
    (void)list.release();  // now owned by `grown`, the same list
    list.reset(grown);
}

// A proxy can never reach our own machine's loopback service, so loopback always bypasses one.
std::string no_proxy_list() {
    const char* env = std::getenv("no_proxy");
    if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
    const std::string user = env == nullptr ? "" : env;
    if (user == "*") return user;
    return "localhost,127.0.0.1,::1" + (user.empty() ? std::string() : "," + user);
}

class HandlePool {
  public:
    class Lease {
      public:
        Lease(HandlePool& pool, EasyHandle handle) : pool_(pool), handle_(std::move(handle)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { pool_.give_back(std::move(handle_)); }
        CURL* get() const { return handle_.get(); }

      private:
        HandlePool& pool_;
        EasyHandle handle_;
    };

    Lease borrow() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                EasyHandle handle = std::move(idle_.back());
                idle_.pop_back();
                return Lease(*this, std::move(handle));
            }
        }
        EasyHandle handle(loaded_curl().easy_init());
        if (!handle) throw ApiError("Connection error.");
        return Lease(*this, std::move(handle));
    }

  private:
    void give_back(EasyHandle handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(handle));
    }

    std::mutex mutex_;
    std::vector<EasyHandle> idle_;
};

bool is_event_stream(const HttpHeaders& headers) {
    const auto type = headers.find("content-type");
    return type != headers.end() && type->second.rfind("text/event-stream", 0) == 0;
}

struct Transfer {
    CURL* handle = nullptr;
    std::string body;
    HttpHeaders headers;
    bool too_large = false;
    const std::atomic<bool>* cancel = nullptr;
    const std::atomic<bool>* request_cancel = nullptr;
    // A streamed answer's text so far goes here as it grows; the whole body is still parsed at the end.
    const std::function<void(const std::string&)>* on_text = nullptr;
    std::optional<TranscriptStream> stream;

    bool cancelled() const {
        return (cancel && cancel->load()) || (request_cancel && request_cancel->load());
    }
};

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const Transfer*>(user)->cancelled() ? 1 : 0;
}

// Only a 2xx answer that streams shows its text early: an error body is read whole.
void show_streamed_text(Transfer& transfer, const char* data, size_t bytes) {
    if (transfer.on_text == nullptr || !*transfer.on_text || !is_event_stream(transfer.headers)) return;
    long status = 0;
    curl_library().easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status >= 300) return;
    if (!transfer.stream) transfer.stream.emplace();
    try {
        if (transfer.stream->feed(std::string(data, bytes))) (*transfer.on_text)(transfer.stream->text());
    } catch (const std::exception&) {
        // The whole body is parsed once it is in, and reports the failure then.
        transfer.on_text = nullptr;
    }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->body.size() + bytes > kMaxResponseBytes) {
        transfer->too_large = true;
        return 0;
    }
    transfer->body.append(data, bytes);
    show_streamed_text(*transfer, data, bytes);
    return bytes;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    add_header_line(transfer->headers, std::string(data, bytes));
    return bytes;
}

class CurlOpenAIClient final : public OpenAIClient {
  public:
    CurlOpenAIClient(std::string api_key, OpenAIClientOptions options)
        : api_key_(std::move(api_key)),
          options_(std::move(options)),
          base_url_(openai_base_url(options_.base_url.empty() ? std::getenv("OPENAI_BASE_URL")
                                                              : options_.base_url.c_str())),
          no_proxy_(no_proxy_list()),
          dialects_(options_.chat_dialects ? options_.chat_dialects : std::make_shared<ChatDialects>()) {
        if (!options_.sleep) {
            // Sleeps in short steps, so a cancelled client does not sit out a long retry-after.
            options_.sleep = [cancel = options_.cancel](std::chrono::milliseconds d) {
                const auto until = std::chrono::steady_clock::now() + d;
                while (std::chrono::steady_clock::now() < until && !(cancel && cancel->load())) {
                    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                        until - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
                }
            };
        }
    }

    std::string transcribe(const TranscriptionRequest& request) override {
        bool stream = request.on_text && transcription_streams(request.model);
        for (;;) {
            try {
                return transcribe(request, stream);
            } catch (const ApiError& e) {
                if (!stream || e.status() != 400 || e.param() != "stream") throw;
                stream = false;
                std::fprintf(stderr,
                             "OpenAI transcription model %s refuses stream; asking again without it\n",
                             request.model.c_str());
            }
        }
    }

    void warm_up(int connections) override {
        if (connections <= 0) return;
        try {
            // Held until the others are open, so each is a handle of its own with a connection of its own.
            auto lease = pool_.borrow();
            // Any answer will do: what is wanted is the open connection the handle keeps afterwards. A path
            // no one lists, so a warm-up never counts as a model check.
            (void)perform(lease.get(), "/audio/transcriptions",
                          Extras{nullptr, nullptr, false, kWarmUpTimeout},
                          [](CURL* handle, HeaderList&, Mime&) {
                              curl_library().easy_setopt(handle, CURLOPT_NOBODY, 1L);
                          });
            warm_up(connections - 1);
        } catch (const std::exception&) {
            // The request itself will connect, and report what fails.
        }
    }

    std::string base_address() const override { return base_url_; }

    std::string chat(const std::string& model, const std::vector<ChatMessage>& messages,
                     int max_tokens) override {
        ChatDialect dialect = dialects_->for_model(model);
        for (;;) {
            const std::string body = chat_request_body(model, messages, max_tokens, dialect);
            AttemptOutcome answer;
            try {
                answer = send("/chat/completions", [&](CURL* handle, HeaderList& headers, Mime&) {
                    append(headers, "Content-Type: application/json");
                    curl_library().easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
                    curl_library().easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                                               static_cast<curl_off_t>(body.size()));
                });
            } catch (const ApiError& e) {
                if (!reworded(model, e, dialect)) throw;
                dialects_->learn(model, dialect);
                continue;
            }
            return guarded([&] { return parse_chat_response(answer.status, answer.body); });
        }
    }

    std::vector<ListedModel> list_models() override {
        const auto answer = send("/models", [](CURL* handle, HeaderList&, Mime&) {
            curl_library().easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        });
        std::vector<ListedModel> models;
        guarded([&] {
            models = parse_model_list(answer.status, answer.body);
            return std::string();
        });
        return models;
    }

  private:
    // One transcription request, streamed or not.
    std::string transcribe(const TranscriptionRequest& request, bool stream) {
        const std::string format = request.response_format.empty()
                                       ? transcription_response_format(request.model)
                                       : request.response_format;
        const auto set_body = [&](CURL* handle, HeaderList&, Mime& mime) {
            mime.reset(curl_library().mime_init(handle));
            if (!mime) throw ApiError("Connection error.");
            curl_mimepart* file = curl_library().mime_addpart(mime.get());
            curl_library().mime_name(file, "file");
            curl_library().mime_data(file, request.file_bytes.data(), request.file_bytes.size());
            curl_library().mime_filename(file, request.file_name.c_str());
            curl_library().mime_type(file, request.file_type.c_str());
            add_field(mime.get(), "model", request.model);
            if (!request.language.empty()) add_field(mime.get(), "language", request.language);
            if (!request.prompt.empty()) add_field(mime.get(), "prompt", request.prompt);
            for (const std::string& keyword : request.keywords)
                add_field(mime.get(), "keywords[]", keyword);
            for (const std::string& language : request.languages)
                add_field(mime.get(), "languages[]", language);
            add_field(mime.get(), "response_format", format);
            if (stream) add_field(mime.get(), "stream", "true");
            curl_library().easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
        };
        const auto answer = send("/audio/transcriptions", set_body,
                                 Extras{request.cancel.get(), stream ? &request.on_text : nullptr});
        return guarded([&] {
            if (!is_event_stream(answer.headers))
                return parse_transcription_response(answer.status, answer.body, format);
            TranscriptStream streamed;
            streamed.feed(answer.body + "\n");
            if (!streamed.done()) {
                throw ApiError("Unexpected response from the service (the streamed transcript ends early)");
            }
            return streamed.text();
        });
    }

    // Rewords `dialect` after the service refused a field of it, when asking again without that field can
    // succeed. Each change only goes one way (to max_completion_tokens, to no reasoning effort), so a request
    // is asked again at most twice. Model names are only guessed at (compatible services name their models
    // as they like), so the service's own refusal is what settles it.
    static bool reworded(const std::string& model, const ApiError& refusal, ChatDialect& dialect) {
        if (refusal.status() != 400 || refusal.code() != "unsupported_parameter") return false;
        if (refusal.param() == "max_tokens" && !dialect.completion_tokens) {
            dialect.completion_tokens = true;
            std::fprintf(stderr,
                         "OpenAI chat model %s refuses max_tokens; asking again with "
                         "max_completion_tokens\n",
                         model.c_str());
            return true;
        }
        if (refusal.param() == "reasoning_effort" && !dialect.reasoning_effort.empty()) {
            dialect.reasoning_effort.clear();
            std::fprintf(stderr, "OpenAI chat model %s refuses reasoning_effort; asking again without it\n",
                         model.c_str());
            return true;
        }
        return false;
    }

    static void add_field(curl_mime* mime, const char* name, const std::string& value) {
        curl_mimepart* part = curl_library().mime_addpart(mime);
        curl_library().mime_name(part, name);
        curl_library().mime_data(part, value.data(), value.size());
    }

    // Runs `parse`, making sure no failure text it builds can carry the key.
    template <typename Parse>
    std::string guarded(Parse parse) const {
        try {
            return parse();
        } catch (const ApiError& e) {
            throw ApiError(redact_secret(e.what(), api_key_));
        }
    }

    // What one request adds to the client's own settings.
    struct Extras {
        const std::atomic<bool>* cancel = nullptr;
        // A streamed answer's text so far, as it grows.
        const std::function<void(const std::string&)>* on_text = nullptr;
        // Whether a failed connection is named on the console.
        bool report_failure = true;
        // The whole request's limit in place of the client's; zero: the client's.
        std::chrono::milliseconds timeout{0};
    };

    // Sends one request with retries and returns its 2xx answer; every other outcome throws ApiError.
    template <typename SetBody>
    AttemptOutcome send(const std::string& path, const SetBody& set_body, const Extras& extras = {}) {
        auto lease = pool_.borrow();
        for (int attempt = 0;; ++attempt) {
            throw_if_cancelled(extras.cancel);
            AttemptOutcome outcome = perform(lease.get(), path, extras, set_body);
            throw_if_cancelled(extras.cancel);
            if (outcome.kind == AttemptOutcome::Kind::response && outcome.status >= 200 &&
                outcome.status < 300) {
                return outcome;
            }
            const std::string failure = failure_text(outcome);
            if (attempt >= options_.max_retries || !should_retry(outcome)) {
                const bool answered = outcome.kind == AttemptOutcome::Kind::response;
                throw ApiError(failure, answered ? service_error_code(outcome.body) : std::string(),
                               error_kind(outcome.kind), outcome.status,
                               answered ? service_error_param(outcome.body) : std::string());
            }
            const auto delay =
                retry_delay(outcome.headers, attempt, random_jitter(), std::chrono::system_clock::now());
            std::fprintf(stderr, "OpenAI request %s failed (%s); retrying in %.2f s\n", path.c_str(),
                         failure.c_str(), static_cast<double>(delay.count()) / 1000.0);
            options_.sleep(delay);
        }
    }

    static ApiError::Kind error_kind(AttemptOutcome::Kind kind) {
        switch (kind) {
            case AttemptOutcome::Kind::connection_error:
                return ApiError::Kind::connection;
            case AttemptOutcome::Kind::timeout:
                return ApiError::Kind::timeout;
            case AttemptOutcome::Kind::response:
                break;
        }
        return ApiError::Kind::answer;
    }

    void throw_if_cancelled(const std::atomic<bool>* request_cancel) const {
        if ((options_.cancel && options_.cancel->load()) || (request_cancel && request_cancel->load()))
            throw ApiError("Request cancelled.");
    }

    std::string failure_text(const AttemptOutcome& outcome) const {
        switch (outcome.kind) {
            case AttemptOutcome::Kind::connection_error:
                return "Connection error.";
            case AttemptOutcome::Kind::timeout:
                return "Request timed out.";
            case AttemptOutcome::Kind::response:
                break;
        }
        return redact_secret(status_error_text(outcome.status, outcome.body), api_key_);
    }

    template <typename SetBody>
    AttemptOutcome perform(CURL* handle, const std::string& path, const Extras& extras,
                           const SetBody& set_body) const {
        const CurlLibrary& curl = curl_library();  // loaded: the handle came from it
        curl.easy_reset(handle);                   // keeps the connection cache
        Transfer transfer;
        transfer.handle = handle;
        transfer.on_text = extras.on_text;
        HeaderList headers;
        Mime mime;
        char error_buffer[CURL_ERROR_SIZE] = {};
        append(headers, "Authorization: Bearer " + api_key_);
        append(headers, "Accept: application/json");
        // Without this libcurl holds a large upload back for up to a second waiting for "100 Continue".
        append(headers, "Expect:");
        set_body(handle, headers, mime);

        const std::string url = base_url_ + path;
        curl.easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl.easy_setopt(handle, CURLOPT_NOPROXY, no_proxy_.c_str());
        curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options_.connect_timeout.count()));
        const auto timeout = extras.timeout.count() > 0 ? extras.timeout : options_.request_timeout;
        curl.easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
        // Long transcriptions leave the connection silent for minutes; keep NAT boxes from dropping it.
        curl.easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
        curl.easy_setopt(handle, CURLOPT_USERAGENT, "Corvane/" CORVANE_VERSION);
        curl.easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
        curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
        curl.easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
        curl.easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
        curl.easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
        curl.easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
        transfer.cancel = options_.cancel.get();
        transfer.request_cancel = extras.cancel;
        curl.easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl.easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl.easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

        const CURLcode result = curl.easy_perform(handle);
        // The handle goes back to the pool: nothing may keep pointing at this frame or at `mime`.
        curl.easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
        curl.easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
        curl.easy_setopt(handle, CURLOPT_MIMEPOST, nullptr);

        AttemptOutcome outcome;
        if (result == CURLE_OK) {
            outcome.kind = AttemptOutcome::Kind::response;
            curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.status);
            outcome.headers = std::move(transfer.headers);
            // Whatever the service echoes (some servers quote the request) must not carry the key further.
            outcome.body = redact_secret(std::move(transfer.body), api_key_);
            return outcome;
        }
        if (transfer.too_large) throw ApiError("The service's response is too large.");
        outcome.kind = result == CURLE_OPERATION_TIMEDOUT ? AttemptOutcome::Kind::timeout
                                                          : AttemptOutcome::Kind::connection_error;
        // Stopped by the cancel flag: no connection problem to report; the caller ends the request.
        if ((result == CURLE_ABORTED_BY_CALLBACK && transfer.cancelled()) || !extras.report_failure)
            return outcome;
        const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl.easy_strerror(result);
        std::fprintf(stderr, "OpenAI request %s: %s\n", path.c_str(),
                     redact_secret(detail, api_key_).c_str());
        return outcome;
    }

    const std::string api_key_;
    OpenAIClientOptions options_;
    const std::string base_url_;
    const std::string no_proxy_;
    const std::shared_ptr<ChatDialects> dialects_;
    HandlePool pool_;
};

}  // namespace

std::shared_ptr<OpenAIClient> make_openai_client(const std::string& api_key) {
    return make_openai_client(api_key, OpenAIClientOptions{});
}

std::shared_ptr<OpenAIClient> make_openai_client(const std::string& api_key, OpenAIClientOptions options) {
    return std::make_shared<CurlOpenAIClient>(api_key, std::move(options));
}

}  // namespace corvane
