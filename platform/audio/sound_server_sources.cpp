/*
 * Asks the PulseAudio server for its recording sources and returns them as a list, within a time
 * limit. The function drives a private main loop on the calling thread: it connects, requests the
 * list once the context is ready, and keeps stepping while on_source fills a Query. Failure and
 * timeout both give an empty list.
 */
#include "platform/audio/sound_server_sources.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <memory>

namespace corvane {

namespace {

struct Query {
    std::vector<SoundServerSource> sources;
    bool listed = false;
    bool failed = false;
};

void on_source(pa_context* /*context*/, const pa_source_info* info, int eol, void* userdata) {
    auto& query = *static_cast<Query*>(userdata);
    // The server calls this once per source with eol at 0, then once more with a positive value at
    // the end, or a negative one on error.
    if (eol < 0) {
        query.failed = true;
        return;
    }
    if (eol > 0) {
        query.listed = true;
        return;
    }
    // Monitor sources, which carry what a sink is playing, are left out.
    if (info == nullptr || info->monitor_of_sink != PA_INVALID_INDEX || info->name == nullptr) return;
    SoundServerSource source;
    source.name = info->name;
    // A missing or empty description falls back to the name.
    source.description = info->description != nullptr && *info->description ? info->description : info->name;
    source.rate = static_cast<int>(info->sample_spec.rate);
    source.channels = info->sample_spec.channels;
    query.sources.push_back(std::move(source));
}

struct MainloopDeleter {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextDeleter {
    void operator()(pa_context* context) const {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};

}  // namespace

std::vector<SoundServerSource> sound_server_sources(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pa_mainloop_new());
    if (!loop) return {};
    // Declared after the loop so that it is destroyed first: the context uses the loop's API while
    // disconnecting.
    std::unique_ptr<pa_context, ContextDeleter> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "Corvane"));
    if (!context) return {};
    // Never start a server of our own: without one there is nothing to list, and the list says so.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return {};

    Query query;
    pa_operation* listing = nullptr;
    // The loop runs in steps bounded by the time left, so a server that accepts the connection and then
    // never answers (frozen) costs `timeout` at most.
    while (!query.listed && !query.failed) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        if (listing == nullptr) {
            const pa_context_state_t state = pa_context_get_state(context.get());
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            if (state == PA_CONTEXT_READY) {
                listing = pa_context_get_source_info_list(context.get(), on_source, &query);
                if (listing == nullptr) break;
                continue;
            }
        }
        if (pa_mainloop_prepare(loop.get(), static_cast<int>(left.count())) < 0 ||
            pa_mainloop_poll(loop.get()) < 0 || pa_mainloop_dispatch(loop.get()) < 0) {
            break;
        }
    }
    if (listing != nullptr) {
        // Cancelling keeps on_source from being called later with a pointer to `query`, which is
        // destroyed before the context.
        if (!query.listed) pa_operation_cancel(listing);
        pa_operation_unref(listing);
    }
    // A list cut short is dropped, not returned in part.
    if (!query.listed) return {};
    return std::move(query.sources);
}

}  // namespace corvane
