// A take transcribed over a live session with the stand-in of the service's Realtime API: what reaches the
// session, the parts of a long take, and what makes the take go the file's way.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "app/live_transcription.h"
#include "support/fake_openai_server.h"
#include "support/fake_realtime_server.h"
#include "support/generated_take.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// Feeds `take` in the capture's 1024-frame blocks, as fast as it goes.
void feed(LiveTranscription& live, const Take& take) {
    // The block size is in bytes: 1024 frames of one 16-bit sample are 2048. substr() cuts the
    // last block short where the take is no multiple of that, so a second at 16 kHz, 32000 bytes,
    // gives 15 full blocks and one of 1280.
    const std::string pcm = take.pcm();
    for (std::size_t at = 0; at < pcm.size(); at += 2048)
        live.add_block(pcm.substr(at, 2048));
}

// Runs the calling thread's events while `live` waits for its text, as the stand-in's client needs none.
std::optional<std::string> finish(LiveTranscription& live, std::chrono::milliseconds timeout = 10s) {
    // The flag stays false, so finish() ends with a text, a failure or the time-out.
    const std::atomic<bool> cancelled{false};
    return live.finish(cancelled, timeout);
}

// `files` is declared before `server`, which is built on it, so it is made first and destroyed
// last. The test starts `live` itself once the fake is arranged.
class LiveTranscriptionTest : public ::testing::Test {
  protected:
    LiveTranscription& start(const LiveSessionSettings& settings = {}) {
        // 16000 is the rate of the blocks fed in; the session's audio is at 24000. The callback
        // takes the lock because it need not run on the test's thread.
        live = std::make_unique<LiveTranscription>(server.base_url(), kFakeApiKey, settings, 16000,
                                                   [this](const std::string& text) {
                                                       const std::lock_guard<std::mutex> lock(words_mutex);
                                                       words.push_back(text);
                                                   });
        return *live;
    }

    FakeOpenAIServer files;
    FakeRealtimeServer server{files};
    std::unique_ptr<LiveTranscription> live;
    std::mutex words_mutex;
    std::vector<std::string> words;
};

TEST_F(LiveTranscriptionTest, ALongTakeIsCommittedInPartsAtItsPausesAndTheirTextsJoined) {
    // Whole seconds, cut off. A cut anywhere inside the pause between 125 and 126 s gives 125 for
    // the first part and leaves 74 and a fraction, so the expected text does not hang on the exact
    // spot.
    server.set_transcriber([](const std::vector<std::int16_t>& samples, int rate) {
        return "part of " +
               std::to_string(static_cast<int>(samples.size() / static_cast<std::size_t>(rate))) + " s.";
    });
    LiveSessionSettings settings;
    settings.prompt = "Corvane";
    settings.languages = {"de"};
    LiveTranscription& take = start(settings);
    // Blocks come before the session is open: they wait for it. The pause after two minutes ends the first
    // part; the rest is the second.
    feed(take, Take{}.square(125.0, 8000).silence(1.0).square(74.0, 8000));
    take.end_take();
    EXPECT_EQ(finish(take), "part of 125 s. part of 74 s.");

    const auto sessions = server.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    // 200 s at 24000 are 4800000 samples. Two are allowed either way for the conversion from 16
    // kHz.
    EXPECT_NEAR(static_cast<double>(sessions[0].audio.size()), 200.0 * 24000, 2.0);
    ASSERT_EQ(sessions[0].commits.size(), 2u);
    // The last commit stands at the end of the audio, so nothing was left untranscribed.
    EXPECT_EQ(sessions[0].commits.back(), sessions[0].audio.size());
    EXPECT_NE(sessions[0].session_update.find(R"("language":"de")"), std::string::npos);
    EXPECT_NE(sessions[0].session_update.find(R"("prompt":"Corvane")"), std::string::npos);
    const std::lock_guard<std::mutex> lock(words_mutex);
    ASSERT_FALSE(words.empty());
    // The callback gets the whole text so far, not just the newest part, so its last call equals
    // the result.
    EXPECT_EQ(words.back(), "part of 125 s. part of 74 s.");
}

TEST_F(LiveTranscriptionTest, WhatTheSessionCannotAnswerIsAFailureThatSaysWhy) {
    const struct {
        const char* what;
        std::function<void(FakeRealtimeServer&)> arrange;
        std::string base_address;  // empty: the stand-in's
        const char* failure;
        bool lacks_live_api;
    } cases[] = {
        {"no Realtime API", [](FakeRealtimeServer& s) { s.without_realtime(); }, "",
         "the service has no live transcription at ws://", true},
        {"nothing listening", [](FakeRealtimeServer&) {}, "http://127.0.0.1:9/v1", "Connection refused",
         false},
        {"an address that is not http", [](FakeRealtimeServer&) {}, "ftp://example.com/v1",
         "the address ftp://example.com/v1 has no live transcription", false},
        {"no answer at the stop", [](FakeRealtimeServer& s) { s.set_completion_time(5000ms); }, "",
         "no transcript within 1 s of the stop", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeOpenAIServer other_files;
        FakeRealtimeServer other(other_files);
        // Arranged before the take exists, as the take may connect as soon as it is made.
        c.arrange(other);
        LiveTranscription take(c.base_address.empty() ? other.base_url() : c.base_address, kFakeApiKey, {},
                               16000, [](const std::string&) {});
        feed(take, Take{}.square(2.0, 8000));
        take.end_take();
        // The last case answers after 5 s, so the 1 s given here runs out first; the other cases
        // fail without a session.
        EXPECT_EQ(finish(take, 1s), std::nullopt);
        // A part of the text is enough, since the address in it has a port that changes from run
        // to run.
        EXPECT_NE(take.failure().find(c.failure), std::string::npos) << take.failure();
        // Only the refused upgrade says that the service has no such API. A dead address, a wrong
        // scheme or a slow answer must not be taken for that.
        EXPECT_EQ(take.service_lacks_live_api(), c.lacks_live_api);
    }
}

TEST_F(LiveTranscriptionTest, CancelClosesTheSessionWithNothingCommitted) {
    LiveTranscription& take = start();
    feed(take, Take{}.square(1.0, 8000));
    // Waits until audio has arrived, so that the cancel meets an open session and not one still
    // connecting.
    ASSERT_TRUE(server.wait_for([](const auto& s) { return s.size() == 1 && !s[0].audio.empty(); }, 5000ms));
    take.cancel();
    ASSERT_TRUE(server.wait_for([](const auto& s) { return s[0].ended; }, 5000ms));
    EXPECT_TRUE(server.sessions()[0].commits.empty());
    // Ending the take after a cancel must commit nothing and still let finish() return, without a
    // text.
    take.end_take();
    EXPECT_EQ(finish(take), std::nullopt);
}

}  // namespace
}  // namespace corvane::test
