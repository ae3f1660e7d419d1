// The live session stand-in answers as the service does, so a client that passes against it speaks the
// service's protocol; a plain WebSocket client drives it here.
#include "support/fake_realtime_server.h"

#include <QByteArray>
#include <QEventLoop>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace corvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::json;
using Samples = std::vector<std::int16_t>;
using namespace std::chrono_literals;

// Runs this thread's events until `done` holds, at most `timeout`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    // The steady clock does not move when the system time is set, so the limit stays the length
    // asked for.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        // `done` is asked again at each tick, so it must be cheap and bear being repeated; the
        // `arrived` test of next() sets `found` afresh on every call for this reason. The deadline
        // is tested in the same place, so a condition that stays false still ends the loop.
        if (done() || std::chrono::steady_clock::now() >= deadline) loop.quit();
    });
    tick.start(2);
    // A condition that already holds skips the loop, and then no events are run at all.
    if (!done()) loop.exec();
    // Asked once more rather than remembered, so a condition that came true just as the time ran
    // out still counts.
    return done();
}

// Audio with both signs and both bytes of each sample varying, so a wrong byte order shows.
Samples tone(std::size_t count, int seed) {
    // Each value lies in 0 to 65535 before 32768 is taken off, so it fits a 16-bit sample. With
    // seed 1 the first sample is 131 - 32768 = -32637 and the second 8050 - 32768 = -24718. Since
    // 7919 is odd, the first 65536 samples all differ, so lost or swapped audio shows in a
    // comparison.
    Samples samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::int16_t>(
            static_cast<int>((i * 7919 + static_cast<std::size_t>(seed) * 131) % 65536) - 32768);
    return samples;
}

// The defaults make a session the fake accepts, so a refusal case changes one argument and leaves
// the rest valid. `turn_detection` is null because the tests end each item themselves with a
// commit.
Json session_update(const std::string& model, const std::string& type = "transcription",
                    const std::string& format = "audio/pcm", int rate = 24000) {
    return {{"type", "session.update"},
            {"session",
             {{"type", type},
              {"audio",
               {{"input",
                 {{"format", {{"type", format}, {"rate", rate}}},
                  {"transcription", {{"model", model}, {"language", "en"}, {"keywords", {"Corvane"}}}},
                  {"turn_detection", nullptr}}}}}}}};
}

// Samples go out low byte first, whatever the machine's own order: -2 is 0xFFFE and becomes FE FF.
// The mask after the shift drops the sign bits that a negative sample brings along. No samples
// give an empty `audio` string, which the odd-byte case then replaces.
Json append_event(const Samples& samples) {
    QByteArray bytes;
    for (const std::int16_t sample : samples) {
        bytes.append(static_cast<char>(sample & 0xff));
        bytes.append(static_cast<char>((sample >> 8) & 0xff));
    }
    return {{"type", "input_audio_buffer.append"}, {"audio", bytes.toBase64().toStdString()}};
}

// The inner pair becomes a member and the outer braces the object around it, so this is {"type":
// ...} and not an array.
const Json kCommit = {{"type", "input_audio_buffer.commit"}};

// A client of the live session, as the program is one.
class LiveClient {
  public:
    // Opening only starts here; the handshake and all messages go on while this thread's events
    // run, which in these tests means inside pump_until(). Callers therefore await session.created
    // before they rely on the connection.
    explicit LiveClient(const FakeRealtimeServer& fake) {
        // Connected before open(), so the first event of the session cannot be missed. Events stay
        // in `events` in the order of arrival; next() moves an index over them and removes
        // nothing.
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString& text) { events.push_back(Json::parse(text.toStdString())); });
        QNetworkRequest request(QUrl(QString::fromStdString("ws://127.0.0.1:" + std::to_string(fake.port()) +
                                                            "/v1/realtime?intent=transcription")));
        // The key travels with the upgrade request itself, where the fake checks it and records it
        // as the session's `authorization`.
        request.setRawHeader("Authorization", QByteArray("Bearer ") + kFakeApiKey);
        socket.open(request);
    }

    // dump() writes compact JSON in one text message. The session record is later compared with
    // the dump of the same object, so the two must stay the same text.
    void send(const Json& event) { socket.sendTextMessage(QString::fromStdString(event.dump())); }

    // The next event of `type` (events of other types before it are passed over); null after 5 s without.
    Json next(const std::string& type) {
        // The search starts at the first unread event on every poll. What it passes over is gone
        // for later calls: with created, updated and error received, next("error") leaves nothing
        // for a following next("session.updated"). Ask for events in the order they arrive, or use
        // received().
        std::size_t found = 0;
        const auto arrived = [&] {
            for (found = read_; found < events.size(); ++found) {
                if (events[found].value("type", "") == type) return true;
            }
            return false;
        };
        // On a time-out `read_` stays where it was, so the events passed over can still be found
        // by a later call for their type.
        if (!pump_until(arrived)) return nullptr;
        read_ = found + 1;
        return events[found];
    }

    // Looks through all events so far, including those next() has passed over, but runs no events
    // itself: a message still on its way is not seen.
    bool received(const std::string& type) const {
        return std::any_of(events.begin(), events.end(),
                           [&](const Json& e) { return e.value("type", "") == type; });
    }

    QWebSocket socket;
    std::vector<Json> events;

  private:
    // Index of the first event that next() has not yet returned or passed over.
    std::size_t read_ = 0;
};

TEST(FakeRealtimeServer, TranscribesEachCommittedItemAndRecordsTheSession) {
    FakeOpenAIServer files;
    FakeRealtimeServer live(files);
    // The text names the sample count and rate the item was transcribed with, so a lost append or
    // a wrong rate shows in the transcript.
    live.set_transcriber([](const Samples& samples, int rate) {
        return std::to_string(samples.size()) + " at " + std::to_string(rate);
    });
    // Long enough to be measured below. The check there asks for 100 ms, not 150, because its
    // clock starts when the client sees the commit answered, which is later than when the fake
    // sent it.
    live.set_completion_time(150ms);
    LiveClient client(live);
    EXPECT_EQ(client.next("session.created")["session"]["type"], "transcription");
    const Json update = session_update("gpt-live-transcribe");
    client.send(update);
    EXPECT_EQ(client.next("session.updated")["session"]["audio"]["input"]["transcription"]["model"],
              "gpt-live-transcribe");

    const Samples first = tone(7200, 1);
    const Samples second = tone(4800, 2);
    // One item arrives in two appends of 3000 and 4200 samples; the transcript must count all
    // 7200.
    client.send(append_event(Samples(first.begin(), first.begin() + 3000)));
    client.send(append_event(Samples(first.begin() + 3000, first.end())));
    client.send(kCommit);
    const Json committed = client.next("input_audio_buffer.committed");
    const auto committed_at = std::chrono::steady_clock::now();
    EXPECT_EQ(committed["item_id"], "item_001");
    // The first item has no predecessor, so the field is null; the second commit below names
    // item_001 there.
    EXPECT_TRUE(committed["previous_item_id"].is_null());
    const Json completed = client.next("conversation.item.input_audio_transcription.completed");
    EXPECT_GE(std::chrono::steady_clock::now() - committed_at, 100ms);
    EXPECT_EQ(completed["item_id"], "item_001");
    EXPECT_EQ(completed["transcript"], "7200 at 24000");
    // 7200 samples at 24000 a second are 0.3 s.
    EXPECT_DOUBLE_EQ(completed["usage"]["seconds"].get<double>(), 0.3);

    client.send(append_event(second));
    client.send(kCommit);
    EXPECT_EQ(client.next("input_audio_buffer.committed")["previous_item_id"], "item_001");
    EXPECT_EQ(client.next("conversation.item.input_audio_transcription.completed")["transcript"],
              "4800 at 24000");
    client.socket.close();
    // The fake notices the close in its own time, so the record is read only once it is marked as
    // ended.
    ASSERT_TRUE(live.wait_for([](const auto& s) { return s.size() == 1 && s[0].ended; }, 5s));

    const RealtimeSessionRecord session = live.sessions().at(0);
    EXPECT_EQ(session.target, "/v1/realtime?intent=transcription");
    EXPECT_EQ(session.authorization, std::string("Bearer ") + kFakeApiKey);
    EXPECT_THAT(session.client_events, ElementsAre("session.update", "input_audio_buffer.append",
                                                   "input_audio_buffer.append", "input_audio_buffer.commit",
                                                   "input_audio_buffer.append", "input_audio_buffer.commit"));
    // Compared as text. The JSON library keeps object members sorted by name, so the same object
    // dumps to the same string each time.
    EXPECT_EQ(session.session_update, update.dump());
    Samples all = first;
    all.insert(all.end(), second.begin(), second.end());
    // The record holds the audio of the whole session in one run, across the commits.
    EXPECT_EQ(session.audio, all);
    // Each entry is the session's total at that commit, not the item's length: 7200, then 7200 +
    // 4800 = 12000.
    EXPECT_THAT(session.commits, ElementsAre(7200u, 12000u));
}

TEST(FakeRealtimeServer, RefusesWhatTheServiceRefuses) {
    struct Case {
        const char* label;
        std::vector<Json> events;
        const char* code;
        const char* message;
    };
    // Both audio cases start from a valid append and spoil just its `audio`: one has characters
    // outside the base64 alphabet, the other decodes to three bytes, which is one and a half
    // samples.
    Json bad_base64 = append_event(tone(10, 0));
    bad_base64["audio"] = "not base64!";
    Json odd_bytes = append_event({});
    odd_bytes["audio"] = QByteArray("abc").toBase64().toStdString();
    // `message` need only occur in the answer, so some cases give one telling word and others the
    // full sentence. The last case sends 1200 samples, 1200 / 24000 = 50 ms, half of the least a
    // commit takes. The audio cases send no session.update first.
    const Case cases[] = {
        {"unknown model",
         {session_update("whisper-1")},
         "model_not_found",
         "The model 'whisper-1' does not exist or you do not have access to it."},
        {"not a transcription session",
         {session_update("gpt-live-transcribe", "realtime")},
         "invalid_value",
         "'realtime'"},
        {"not PCM",
         {session_update("gpt-live-transcribe", "transcription", "audio/pcmu")},
         "invalid_value",
         "'audio/pcm'"},
        {"not 24 kHz",
         {session_update("gpt-live-transcribe", "transcription", "audio/pcm", 16000)},
         "invalid_value",
         "24000"},
        {"bad base64", {bad_base64}, "invalid_value", "base64"},
        {"odd byte count", {odd_bytes}, "invalid_value", "even number of bytes"},
        {"commit under 100 ms",
         {append_event(tone(1200, 3)), kCommit},
         "input_audio_buffer_commit_empty",
         "Error committing input audio buffer: buffer too small. Expected at least 100ms of audio, but "
         "buffer "
         "only has 50.00ms of audio."},
    };
    FakeOpenAIServer files;
    // All cases share one fake, each with a session of its own, so a refusal must also leave the
    // fake able to serve the next client.
    FakeRealtimeServer live(files);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LiveClient client(live);
        // Nothing is sent before this, as the socket takes messages only once the handshake is
        // done.
        ASSERT_FALSE(client.next("session.created").is_null());
        for (const Json& event : c.events)
            client.send(event);
        const Json error = client.next("error");
        EXPECT_EQ(error["error"]["type"], "invalid_request_error");
        EXPECT_EQ(error["error"]["code"], c.code);
        EXPECT_THAT(error["error"]["message"].get<std::string>(), HasSubstr(c.message));
        // next() may have passed over an acceptance on its way to the error; received() would
        // still find it.
        EXPECT_FALSE(client.received("session.updated"));
        EXPECT_FALSE(client.received("input_audio_buffer.committed"));
    }
    // Checked over all sessions at the end: a refused commit must leave no trace in the record.
    for (const RealtimeSessionRecord& session : live.sessions())
        EXPECT_TRUE(session.commits.empty());
}

TEST(FakeRealtimeServer, SendsDeltasWhileAudioArrivesAndFailsItemsWhenTold) {
    FakeOpenAIServer files;
    FakeRealtimeServer live(files);
    // An empty delta is not sent: the one at 200 ms of the first item.
    live.set_deltas(100ms, [](const Samples& item, double seconds) {
        // 4800 samples are 200 ms, so of the steps at 100, 200, 300 and 400 ms the second yields
        // no event.
        if (item.size() == 4800) return std::string();
        // Rounded, not cut: a time such as 0.3 s has no exact binary value and could come out a
        // millisecond short.
        return std::to_string(item.size()) + "/" + std::to_string(std::lround(seconds * 1000));
    });
    live.fail_items("The audio could not be transcribed.");
    LiveClient client(live);
    ASSERT_FALSE(client.next("session.created").is_null());
    // Eight chunks of 1200 samples, 50 ms each, so every second chunk reaches a 100 ms step, and
    // the item ends at 9600 samples.
    for (int chunk = 0; chunk < 8; ++chunk)
        client.send(append_event(tone(1200, chunk)));
    client.send(kCommit);
    // This audio is not committed, so item_002 gets a delta but neither a transcript nor a
    // failure.
    client.send(append_event(tone(2400, 9)));

    using Delta = std::pair<std::string, std::string>;  // item id, text
    std::vector<Delta> deltas;
    for (int i = 0; i < 4; ++i) {
        const Json delta = client.next("conversation.item.input_audio_transcription.delta");
        deltas.emplace_back(delta.value("item_id", ""), delta.value("delta", ""));
    }
    // The first number counts the item's samples and starts anew after the commit; the second is
    // the time within the session and runs on. So item_002 has 2400 samples at 400 + 100 = 500 ms.
    EXPECT_THAT(deltas, ElementsAre(Delta{"item_001", "2400/100"}, Delta{"item_001", "7200/300"},
                                    Delta{"item_001", "9600/400"}, Delta{"item_002", "2400/500"}));
    // The fourth delta has been read by now and next() does not go back, so this finds the failure
    // only if it came after that delta.
    const Json failed = client.next("conversation.item.input_audio_transcription.failed");
    EXPECT_EQ(failed["item_id"], "item_001");
    EXPECT_EQ(failed["error"]["code"], "audio_unintelligible");
    EXPECT_EQ(failed["error"]["message"], "The audio could not be transcribed.");
    EXPECT_FALSE(client.received("conversation.item.input_audio_transcription.completed"));
    EXPECT_THAT(live.sessions().at(0).deltas_sent,
                ElementsAre("2400/100", "7200/300", "9600/400", "2400/500"));
}

TEST(FakeRealtimeServer, PassesOtherRequestsToTheFileServiceAndRefusesBadUpgrades) {
    FakeOpenAIServer files;
    FakeRealtimeServer live(files);
    // The address is given as http although live sessions use ws: both are served on the one port.
    EXPECT_EQ(live.base_url(), "http://127.0.0.1:" + std::to_string(live.port()) + "/v1");
    httplib::Client http("127.0.0.1", live.port());
    const httplib::Headers key = {{"Authorization", std::string("Bearer ") + kFakeApiKey}};
    const auto models = http.Get("/v1/models", key);
    ASSERT_TRUE(models);
    EXPECT_EQ(models->status, 200);
    EXPECT_THAT(models->body, HasSubstr("gpt-transcribe"));
    const auto chat =
        http.Post("/v1/chat/completions", key,
                  R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}]})", "application/json");
    ASSERT_TRUE(chat);
    EXPECT_THAT(chat->body, HasSubstr("Edited by the fake service."));
    // The requests went to the live fake's port but are recorded by the file service, which shows
    // that they were passed on.
    EXPECT_EQ(files.model_list_requests().size(), 1u);
    EXPECT_EQ(files.requests().size(), 1u);

    // The handshake is written out over a plain HTTP client because a refused upgrade is an
    // ordinary HTTP answer, whose status and body can then be read.
    const auto upgrade = [&](const std::string& api_key) {
        httplib::Client client("127.0.0.1", live.port());
        return client.Get("/v1/realtime?intent=transcription",
                          {{"Authorization", "Bearer " + api_key},
                           {"Upgrade", "websocket"},
                           {"Connection", "Upgrade"},
                           {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                           {"Sec-WebSocket-Version", "13"}});
    };
    const auto wrong_key = upgrade("sk-wrong-0123456789abcdef");
    ASSERT_TRUE(wrong_key);
    EXPECT_EQ(wrong_key->status, 401);
    EXPECT_EQ(Json::parse(wrong_key->body)["error"]["code"], "invalid_api_key");
    // The next attempt uses the right key, so its 404 can come only from the missing endpoint.
    live.without_realtime();
    const auto no_realtime = upgrade(kFakeApiKey);
    ASSERT_TRUE(no_realtime);
    EXPECT_EQ(no_realtime->status, 404);
    // A refused upgrade is not recorded as a session.
    EXPECT_TRUE(live.sessions().empty());
}

TEST(FakeRealtimeServer, BreaksTheConnectionAfterItsAudio) {
    FakeOpenAIServer files;
    FakeRealtimeServer live(files);
    // 0.2 s are 4800 samples, or two of the five chunks sent below; the record at the end must
    // stop there.
    live.break_after(0.2);
    LiveClient client(live);
    ASSERT_FALSE(client.next("session.created").is_null());
    for (int chunk = 0; chunk < 5; ++chunk)
        client.send(append_event(tone(2400, chunk)));
    // A socket is also unconnected before it opens, but session.created has been received, so here
    // the state means that the connection was lost.
    ASSERT_TRUE(pump_until([&] { return client.socket.state() == QAbstractSocket::UnconnectedState; }));
    // No close frame: the socket itself went.
    EXPECT_EQ(client.socket.error(), QAbstractSocket::RemoteHostClosedError);
    ASSERT_TRUE(live.wait_for([](const auto& s) { return s.size() == 1 && s[0].ended; }, 5s));
    EXPECT_EQ(live.sessions().at(0).audio.size(), 4800u);
}

}  // namespace
}  // namespace corvane::test
