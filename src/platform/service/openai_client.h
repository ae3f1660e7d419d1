// The OpenAI API client over libcurl.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/openai_api.h"

namespace corvane {

// Base address from OPENAI_BASE_URL (default https://api.openai.com/v1). Safe to use from several threads.
// Connects within 5 s, gives a request 600 s, and retries connection failures, time-outs, 408, 409, 429 and
// 5xx twice, waiting as the service asks (retry-after-ms / retry-after) or 0.5 s, then 1 s, with jitter.
std::shared_ptr<OpenAIClient> make_openai_client(const std::string& api_key);

// Knobs the program leaves at their defaults; tests shorten the waits.
struct OpenAIClientOptions {
    std::string base_url;  // empty: from OPENAI_BASE_URL, else https://api.openai.com/v1
    std::chrono::milliseconds connect_timeout{5'000};
    std::chrono::milliseconds request_timeout{600'000};  // the whole request, upload and answer
    int max_retries = 2;
    // Waits between attempts; empty: the calling thread sleeps.
    std::function<void(std::chrono::milliseconds)> sleep;
    // When set and true, requests under way stop within a fraction of a second and new ones fail at once,
    // with ApiError "Request cancelled." (the program going away must not wait minutes for the service).
    std::shared_ptr<const std::atomic<bool>> cancel;
    // How each chat model wants its request worded; empty: the client keeps its own.
    std::shared_ptr<ChatDialects> chat_dialects;
};

std::shared_ptr<OpenAIClient> make_openai_client(const std::string& api_key, OpenAIClientOptions options);

}  // namespace corvane
