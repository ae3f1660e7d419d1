// A stand-in for the service's live transcription session (the Realtime API's WebSocket) on 127.0.0.1, in
// front of the HTTP stand-in: one base address serves the file requests and the live session alike.
//
//   corvane::test::FakeOpenAIServer files;
//   corvane::test::FakeRealtimeServer live(files);          // listens on an ephemeral port until destroyed
//   setenv("OPENAI_BASE_URL", live.base_url().c_str(), 1);  // uploads and chats still reach `files`
//   ... run the client with the key kFakeApiKey ...
//   ASSERT_TRUE(live.wait_for([](const auto& s) { return !s.empty() && !s[0].commits.empty(); },
//                             std::chrono::seconds(5)));
//
// The session checks what the service checks (the session's type, the audio format, the model, each append's
// base64 and byte count, a commit's length) and answers a mistake with the service's error event. It records
// every session, so tests can see which events and which audio the client sent.
//
// The stand-in runs its own event loop on a thread of its own, so a test may block its thread. It needs a
// QCoreApplication (or QApplication) in the process and makes one when there is none.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_openai_server.h"

namespace corvane::test {

// One live session (an accepted upgrade), in the order they opened.
struct RealtimeSessionRecord {
    std::string target;                      // the upgrade request's path and query
    std::string authorization;               // the Authorization header's value
    std::vector<std::string> client_events;  // the type of every client event, in order ("" when it had none)
    std::string session_update;              // raw JSON text of the last session.update ("" when none)
    std::vector<std::int16_t> audio;         // every appended sample, in order (24 kHz)
    std::vector<std::size_t> commits;        // audio.size() at each accepted commit
    std::vector<std::string> deltas_sent;    // every delta text sent, in order
    bool ended = false;                      // the connection is over (closed by either side)
    std::chrono::steady_clock::time_point opened_at;
};

class FakeRealtimeServer {
  public:
    // A WebSocket upgrade to /v1/realtime is the live session; every other connection is passed through to
    // `files` byte for byte both ways. An upgrade without "Authorization: Bearer {api_key}" is refused with
    // the service's 401 and its JSON error body.
    explicit FakeRealtimeServer(FakeOpenAIServer& files, std::string api_key = kFakeApiKey);
    ~FakeRealtimeServer();
    FakeRealtimeServer(const FakeRealtimeServer&) = delete;
    FakeRealtimeServer& operator=(const FakeRealtimeServer&) = delete;

    std::string base_url() const;  // "http://127.0.0.1:{port}/v1"
    int port() const;

    // As a compatible service without the Realtime API: upgrades are passed through to `files` too, which
    // answers them 404.
    void without_realtime();
    // The models a session.update may name; any other gets the service's model_not_found error.
    void set_accepted_models(std::vector<std::string> models);  // default {"gpt-live-transcribe"}
    // The transcript of a committed item from its audio (24 kHz); default "Live words from the fake service."
    void set_transcriber(std::function<std::string(const std::vector<std::int16_t>& samples, int rate)> f);
    // Each time the current item has received another `interval` of audio (default 500 ms), a delta made by
    // `maker(the item's samples so far, the session's seconds of audio so far)`; default "heard ". An empty
    // text sends no delta.
    void set_deltas(std::chrono::milliseconds interval,
                    std::function<std::string(const std::vector<std::int16_t>&, double)> maker);
    // How long after its commit an item's transcript comes; default at once.
    void set_completion_time(std::chrono::milliseconds after_commit);
    // Items fail with this message (the service's audio_unintelligible) instead of being transcribed; with
    // an empty one, they are transcribed again.
    void fail_items(const std::string& message);
    // Aborts the TCP connection (a reset, no close frame) once a session has received this many seconds of
    // audio; a negative figure: never.
    void break_after(double audio_seconds);

    std::vector<RealtimeSessionRecord> sessions() const;
    // Waits until `done(sessions())` holds, at most `timeout`; false on time-out. The calling thread's events
    // are processed meanwhile, so a client living on that thread keeps going.
    bool wait_for(const std::function<bool(const std::vector<RealtimeSessionRecord>&)>& done,
                  std::chrono::milliseconds timeout) const;

  private:
    struct State;
    class Loop;
    std::shared_ptr<State> state_;
    std::unique_ptr<Loop> loop_;
};

}  // namespace corvane::test
