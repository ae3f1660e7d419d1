/*
 * Connects to the desktop's sound server, asks it for its sources and gathers the replies into
 * plain values while the caller waits. libpulse is reached through a table of function pointers
 * filled at run time, so its headers supply just types and constants. One function steps a main
 * loop of its own: the context connects, the listing is requested once it is ready, and a callback
 * run during dispatch fills a query on the same thread's stack, so no lock is needed.
 */
#include "platform/audio/sound_server_sources.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <memory>

#include "platform/runtime_library.h"

namespace corvane {

namespace {

// libpulse, loaded when the list is first asked for (platform/runtime_library.h): it pulls in libsndfile and
// its codecs, systemd's and X's client libraries, none of which the window's first frame needs.
constexpr const char* kLibraryName = "libpulse.so.0";

// decltype takes each signature from libpulse's own header without creating a link-time reference
// to the function. A member added here needs its own line in load_pulse(), or it stays null.
struct PulseLibrary {
    decltype(&::pa_mainloop_new) mainloop_new;
    decltype(&::pa_mainloop_free) mainloop_free;
    decltype(&::pa_mainloop_get_api) mainloop_get_api;
    decltype(&::pa_mainloop_prepare) mainloop_prepare;
    decltype(&::pa_mainloop_poll) mainloop_poll;
    decltype(&::pa_mainloop_dispatch) mainloop_dispatch;
    decltype(&::pa_context_new) context_new;
    decltype(&::pa_context_connect) context_connect;
    decltype(&::pa_context_disconnect) context_disconnect;
    decltype(&::pa_context_unref) context_unref;
    decltype(&::pa_context_get_state) context_get_state;
    decltype(&::pa_context_get_source_info_list) context_get_source_info_list;
    decltype(&::pa_operation_cancel) operation_cancel;
    decltype(&::pa_operation_unref) operation_unref;
};

PulseLibrary load_pulse() {
    void* library = open_runtime_library(kLibraryName, "The sound server's client library");
    PulseLibrary pulse{};
    // The compiler cannot check that the name matches the member: a mixed-up pair would call one
    // function through another's signature.
    const auto resolve = [library](const char* name, auto& function) {
        resolve_symbol(library, kLibraryName, name, function);
    };
    resolve("pa_mainloop_new", pulse.mainloop_new);
    resolve("pa_mainloop_free", pulse.mainloop_free);
    resolve("pa_mainloop_get_api", pulse.mainloop_get_api);
    resolve("pa_mainloop_prepare", pulse.mainloop_prepare);
    resolve("pa_mainloop_poll", pulse.mainloop_poll);
    resolve("pa_mainloop_dispatch", pulse.mainloop_dispatch);
    resolve("pa_context_new", pulse.context_new);
    resolve("pa_context_connect", pulse.context_connect);
    resolve("pa_context_disconnect", pulse.context_disconnect);
    resolve("pa_context_unref", pulse.context_unref);
    resolve("pa_context_get_state", pulse.context_get_state);
    resolve("pa_context_get_source_info_list", pulse.context_get_source_info_list);
    resolve("pa_operation_cancel", pulse.operation_cancel);
    resolve("pa_operation_unref", pulse.operation_unref);
    return pulse;
}

const PulseLibrary& pulse_library() {
    return load_once(&load_pulse);
}

// Either flag ends the wait, but only `listed` lets the sources out.
struct Query {
    std::vector<SoundServerSource> sources;
    bool listed = false;
    bool failed = false;
};

// libpulse calls this with eol 0 for each source, then once with a positive eol at the end or a
// negative one on an error.
void on_source(pa_context* /*context*/, const pa_source_info* info, int eol, void* userdata) {
    auto& query = *static_cast<Query*>(userdata);
    if (eol < 0) {
        query.failed = true;
        return;
    }
    if (eol > 0) {
        query.listed = true;
        return;
    }
    // A monitor carries the index of the output it records; a real input has PA_INVALID_INDEX
    // there.
    if (info == nullptr || info->monitor_of_sink != PA_INVALID_INDEX || info->name == nullptr) return;
    SoundServerSource source;
    source.name = info->name;
    // The strings belong to libpulse and last only for this call, so they are copied. An empty
    // description falls back to the name.
    source.description = info->description != nullptr && *info->description ? info->description : info->name;
    source.rate = static_cast<int>(info->sample_spec.rate);
    source.channels = info->sample_spec.channels;
    query.sources.push_back(std::move(source));
}

struct MainloopDeleter {
    void operator()(pa_mainloop* loop) const { pulse_library().mainloop_free(loop); }
};
struct ContextDeleter {
    void operator()(pa_context* context) const {
        pulse_library().context_disconnect(context);
        pulse_library().context_unref(context);
    }
};

}  // namespace

std::vector<SoundServerSource> sound_server_sources(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    // Taken before the library is loaded, so a slow first load uses up part of `timeout` too.
    const auto deadline = Clock::now() + timeout;
    // Without the client library there is no server to ask either.
    const PulseLibrary* loaded = nullptr;
    try {
        loaded = &pulse_library();
    } catch (const std::runtime_error&) {
        return {};
    }
    const PulseLibrary& pulse = *loaded;
    // Declared before the context so that it is destroyed after it: the context works through this
    // loop's API until it is released.
    std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pulse.mainloop_new());
    if (!loop) return {};
    std::unique_ptr<pa_context, ContextDeleter> context(
        pulse.context_new(pulse.mainloop_get_api(loop.get()), "Corvane"));
    if (!context) return {};
    // Never start a server of our own: without one there is nothing to list, and the list says so.
    if (pulse.context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return {};

    Query query;
    pa_operation* listing = nullptr;
    // The loop runs in steps bounded by the time left, so a server that accepts the connection and then
    // never answers (frozen) costs `timeout` at most.
    while (!query.listed && !query.failed) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        // A negative wait would make mainloop_prepare block without limit, so a spent deadline
        // must stop here.
        if (left.count() <= 0) break;
        if (listing == nullptr) {
            const pa_context_state_t state = pulse.context_get_state(context.get());
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            if (state == PA_CONTEXT_READY) {
                // This only queues the request; the following steps send it and read the replies.
                // A non-null `listing` keeps it from being asked twice.
                listing = pulse.context_get_source_info_list(context.get(), on_source, &query);
                if (listing == nullptr) break;
                continue;
            }
        }
        if (pulse.mainloop_prepare(loop.get(), static_cast<int>(left.count())) < 0 ||
            pulse.mainloop_poll(loop.get()) < 0 || pulse.mainloop_dispatch(loop.get()) < 0) {
            break;
        }
    }
    if (listing != nullptr) {
        // A listing still pending holds the address of `query`, which is destroyed before the
        // context, so on_source() must not be called again.
        if (!query.listed) pulse.operation_cancel(listing);
        pulse.operation_unref(listing);
    }
    // A timeout or an error may leave some sources gathered; a partial list is dropped, not
    // returned.
    if (!query.listed) return {};
    return std::move(query.sources);
}

}  // namespace corvane
