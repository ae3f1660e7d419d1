// The live transcription session's address and events, as text, with no network.
#include "core/realtime_events.h"

#include <QByteArray>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace corvane {
namespace {

using Json = nlohmann::json;

// The scheme picks the kind of socket: https becomes wss and http becomes ws, while host, port and
// path are kept. The slash that ends "/v1/" must not double before "realtime", and a scheme with
// no socket counterpart, such as ftp, yields an empty string.
TEST(RealtimeEvents, SessionAddressFollowsTheBaseAddress) {
    EXPECT_EQ(realtime_url("https://api.openai.com/v1"),
              "wss://api.openai.com/v1/realtime?intent=transcription");
    EXPECT_EQ(realtime_url("http://127.0.0.1:8080/v1/"),
              "ws://127.0.0.1:8080/v1/realtime?intent=transcription");
    EXPECT_EQ(realtime_url("ftp://example.com/v1"), "");
}

TEST(RealtimeEvents, SessionUpdateAsksForTranscriptionOfPcmWithoutTurnDetection) {
    LiveSessionSettings settings;
    // The parsed event needs a name of its own, because input below is a reference into it.
    const Json plain = Json::parse(session_update_event(settings));
    EXPECT_EQ(plain["type"], "session.update");
    EXPECT_EQ(plain["session"]["type"], "transcription");
    const Json& input = plain["session"]["audio"]["input"];
    EXPECT_EQ(input["format"], (Json{{"type", "audio/pcm"}, {"rate", 24000}}));
    // The key has to be present with a JSON null: operator[] on a const Json may not be used for a
    // missing key.
    EXPECT_TRUE(input["turn_detection"].is_null());
    // The whole object is compared, so an empty prompt, keyword list or language list must add no
    // key.
    EXPECT_EQ(input["transcription"], (Json{{"model", "gpt-live-transcribe"}}));

    settings.prompt = "Vocabulary: Corvane.";
    settings.keywords = {"Corvane", "Kubernetes"};
    settings.languages = {"de"};
    // Held by value, since the parsed event is a temporary that ends with this statement.
    const Json one =
        Json::parse(session_update_event(settings))["session"]["audio"]["input"]["transcription"];
    EXPECT_EQ(one["prompt"], "Vocabulary: Corvane.");
    EXPECT_EQ(one["keywords"], (Json{"Corvane", "Kubernetes"}));
    // One language goes as a string under "language", two go as an array under "languages", and
    // the two keys exclude each other.
    EXPECT_EQ(one["language"], "de");
    EXPECT_FALSE(one.contains("languages"));
    settings.languages = {"de", "en"};
    const Json two =
        Json::parse(session_update_event(settings))["session"]["audio"]["input"]["transcription"];
    EXPECT_EQ(two["languages"], (Json{"de", "en"}));
    EXPECT_FALSE(two.contains("language"));
}

TEST(RealtimeEvents, AudioGoesAsBase64AndTheCommitEndsIt) {
    // Byte values 0 to 255 twice over, so zero bytes and values above 127 must survive. 512 is not
    // a multiple of 3, so the encoding also meets an incomplete last group.
    std::string pcm;
    for (int i = 0; i < 512; ++i)
        pcm += static_cast<char>(i & 0xFF);
    const Json append = Json::parse(audio_append_event(pcm));
    EXPECT_EQ(append["type"], "input_audio_buffer.append");
    const QByteArray decoded =
        QByteArray::fromBase64(QByteArray::fromStdString(append["audio"].get<std::string>()));
    EXPECT_EQ(decoded.toStdString(), pcm);
    EXPECT_EQ(Json::parse(audio_commit_event()), (Json{{"type", "input_audio_buffer.commit"}}));
}

TEST(RealtimeEvents, ServiceEventsAreReadDefensively) {
    using Kind = LiveEvent::Kind;
    const struct {
        const char* message;
        Kind kind;
        const char* item_id;
        const char* text;
        // The error's message if it has one, even with a code beside it as in the failed case;
        // else its code, else a fixed sentence. Empty for events that report no failure.
        const char* error;
    } cases[] = {
        {R"({"type":"session.created","session":{}})", Kind::session_created, "", "", ""},
        {R"({"type":"session.updated"})", Kind::session_updated, "", "", ""},
        {R"({"type":"input_audio_buffer.committed","item_id":"item_1"})", Kind::committed, "item_1", "", ""},
        {R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"item_1","delta":"Hel"})",
         Kind::delta, "item_1", "Hel", ""},
        {R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"item_1",)"
         R"("transcript":"Hello.","usage":{"seconds":3}})",
         Kind::completed, "item_1", "Hello.", ""},
        {R"({"type":"conversation.item.input_audio_transcription.failed","item_id":"item_1",)"
         R"("error":{"message":"Audio unreadable","code":"audio_unreadable"}})",
         Kind::failed, "item_1", "", "Audio unreadable"},
        {R"({"type":"error","error":{"code":"model_not_found"}})", Kind::error, "", "", "model_not_found"},
        {R"({"type":"error"})", Kind::error, "", "", "the service gave no reason"},
        // Not JSON: a text of a JSON message is UTF-8.
        {R"({"type":"conversation.item.input_audio_transcription.delta","delta":"caf\xE9"})", Kind::other, "",
         "", ""},
        {R"({"type":"rate_limits.updated"})", Kind::other, "", "", ""},
        {R"({"type":42})", Kind::other, "", "", ""},
        {"not json", Kind::other, "", "", ""},
        {"[1,2,3]", Kind::other, "", "", ""},
    };
    for (const auto& c : cases) {
        // Names the message in a failure, as all rows share the same checks.
        SCOPED_TRACE(c.message);
        const LiveEvent event = parse_live_event(c.message);
        EXPECT_EQ(event.kind, c.kind);
        EXPECT_EQ(event.item_id, c.item_id);
        EXPECT_EQ(event.text, c.text);
        EXPECT_EQ(event.error, c.error);
    }
    // The code tells a commit of too little audio from a failure.
    EXPECT_EQ(parse_live_event(R"({"type":"error","error":{"message":"buffer too small","code":")" +
                               std::string(kCommitEmptyCode) + R"("}})")
                  .error_code,
              kCommitEmptyCode);
    // Here "error" is a string and not an object, so looking for a code in it must give an empty
    // one and not an exception.
    EXPECT_EQ(parse_live_event(R"({"type":"error","error":"plain"})").error_code, "");
    // Nested past any answer's depth: refused while parsed, before anything walks it.
    const std::string deep =
        R"({"type":"error","error":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The type at the front says error, so Kind::other shows that the text was dropped as a whole.
    EXPECT_EQ(parse_live_event(deep).kind, Kind::other);
}

}  // namespace
}  // namespace corvane
