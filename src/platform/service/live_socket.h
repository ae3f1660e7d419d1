// The WebSocket of a live session, built as a module of its own (corvane_live.so) and loaded by the first
// live take: the toolkit's network library it needs, with Kerberos and the proxy library under it, would
// otherwise be loaded before every start of the program, which most sessions never use.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace corvane {

struct LiveSocketOptions {
    std::string url;
    std::string api_key;
    // Sent as soon as the connection is open, before anything else.
    std::string first_event;
    std::chrono::milliseconds connect_timeout{5'000};
    // Each text message of the service, on the socket's thread.
    std::function<void(const std::string& message)> on_message;
    // The connection ended without being closed by the program: why, and the HTTP status that refused the
    // upgrade (0 when it was never answered, broke or was closed by the service). Once, on the socket's
    // thread; nothing more is sent after it.
    std::function<void(const std::string& why, int refused_status)> on_broken;
};

// Runs on a thread of its own; every member may be called from any thread.
class LiveSocket {
  public:
    virtual ~LiveSocket() = default;
    // Sends a text message after every one sent before it; messages wait until the connection is open.
    virtual void send(std::string message) = 0;
    // Closes the connection after the messages sent before; no handler runs once the socket's thread has
    // taken it. The destructor closes too, and waits for the thread.
    virtual void close() = 0;
};

// The module's one entry point: a socket connecting to options.url at once.
using OpenLiveSocket = LiveSocket* (*)(const LiveSocketOptions& options);
inline constexpr const char* kOpenLiveSocketName = "corvane_open_live_socket";
inline constexpr const char* kLiveModuleFile = "corvane_live.so";

}  // namespace corvane
