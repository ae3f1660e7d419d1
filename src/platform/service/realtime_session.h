// A live transcription session with the service: its Realtime API over a WebSocket (live_socket.h), on a
// thread of its own, so neither the capture thread nor the UI thread ever waits for the network. Events are
// queued from the moment the session is made, and go out in order once the connection is open: a take's
// first blocks are never lost to the time the connection takes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/realtime_events.h"
#include "platform/service/live_socket.h"

namespace corvane {

// How long the session may take to open before the take goes the file's way.
inline constexpr std::chrono::milliseconds kLiveConnectTimeout{5'000};

class RealtimeSession {
  public:
    struct Handlers {
        // Each event of the service, on the session's thread.
        std::function<void(const LiveEvent&)> on_event;
        // The session ended without being closed by the program: why, and the HTTP status that refused the
        // upgrade (0 when the connection was never answered, broke or was closed by the service). Called
        // once, on the session's thread; nothing more is sent after it.
        std::function<void(const std::string& why, int refused_status)> on_broken;
    };

    // Connects to `url` with "Authorization: Bearer `api_key`" and sends `first_event` (the session's
    // settings) as soon as it is open. Throws std::runtime_error when the socket's module cannot be loaded.
    RealtimeSession(const std::string& url, const std::string& api_key, std::string first_event,
                    Handlers handlers, std::chrono::milliseconds connect_timeout = kLiveConnectTimeout);
    // Closes the session and waits for its thread: no handler runs after it. Never called on the session's
    // thread, that is from a handler.
    ~RealtimeSession();
    RealtimeSession(const RealtimeSession&) = delete;
    RealtimeSession& operator=(const RealtimeSession&) = delete;

    // Any thread: sends a text event, after every event sent before it.
    void send(std::string event);
    // Any thread: closes the session, after the events sent before it; no handler is called once the
    // session's thread has taken it.
    void close();

  private:
    std::unique_ptr<LiveSocket> socket_;
};

}  // namespace corvane
