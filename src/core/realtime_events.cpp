/*
 * Builds the JSON messages sent over a live transcription session and turns received ones into
 * LiveEvent values. The builders assemble a Json value and serialize it with dump, while
 * parse_live_event picks the kind from the message's "type" and reads members through text_member,
 * which answers an empty string for one that is absent or not a string. No state is kept between
 * calls, so the order of messages is the caller's concern.
 */
#include "core/realtime_events.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

#include "base/json_text.h"

namespace corvane {
namespace {

using Json = nlohmann::json;

// The replace handler writes ill-formed UTF-8, say in a prompt, as U+FFFD; the library's default
// handler would throw instead. An indent of -1 keeps the message on one line.
std::string dump(const Json& event) {
    return event.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string text_member(const Json& object, const char* name) {
    const auto member = object.find(name);
    return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// What an error member says: its message, else its code, else the member itself.
std::string error_text(const Json& event) {
    const auto error = event.find("error");
    if (error == event.end() || error->is_null()) return "the service gave no reason";
    if (error->is_string()) return error->get<std::string>();
    if (error->is_object()) {
        // The order is the preference, and an empty string counts as absent: {"message": "",
        // "code": "x"} gives "x".
        for (const char* name : {"message", "code"}) {
            const std::string text = text_member(*error, name);
            if (!text.empty()) return text;
        }
    }
    return dump(*error);
}

std::string error_code(const Json& event) {
    const auto error = event.find("error");
    return error != event.end() && error->is_object() ? text_member(*error, "code") : std::string();
}

}  // namespace

std::string realtime_url(const std::string& base_url) {
    std::string url;
    if (base_url.rfind("https://", 0) == 0) {
        url = "wss://" + base_url.substr(8);
    } else if (base_url.rfind("http://", 0) == 0) {
        url = "ws://" + base_url.substr(7);
    } else {
        return {};
    }
    // A base ending in "/v1/" would otherwise give "/v1//realtime".
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url + "/realtime?intent=transcription";
}

std::string session_update_event(const LiveSessionSettings& settings) {
    Json transcription = {{"model", settings.model}};
    if (!settings.prompt.empty()) transcription["prompt"] = settings.prompt;
    if (!settings.keywords.empty()) transcription["keywords"] = settings.keywords;
    if (settings.languages.size() == 1) transcription["language"] = settings.languages.front();
    if (settings.languages.size() > 1) transcription["languages"] = settings.languages;
    // nullptr becomes an explicit JSON null in the message, unlike the optional members above,
    // which are left out when empty.
    const Json input = {{"format", {{"type", "audio/pcm"}, {"rate", kLiveAudioRate}}},
                        {"transcription", std::move(transcription)},
                        {"turn_detection", nullptr}};
    return dump({{"type", "session.update"},
                 {"session", {{"type", "transcription"}, {"audio", {{"input", input}}}}}});
}

std::string audio_append_event(std::string_view pcm) {
    // fromRawData wraps the caller's bytes without copying; that is enough, since toBase64 makes
    // its own array before the statement ends. 100 ms at kLiveAudioRate is 4800 bytes and becomes
    // 6400 characters.
    const QByteArray base64 =
        QByteArray::fromRawData(pcm.data(), static_cast<qsizetype>(pcm.size())).toBase64();
    return dump({{"type", "input_audio_buffer.append"}, {"audio", base64.toStdString()}});
}

std::string audio_commit_event() {
    return dump({{"type", "input_audio_buffer.commit"}});
}

LiveEvent parse_live_event(std::string_view message) {
    LiveEvent event;
    const Json document = parse_answer(message);
    if (!document.is_object()) return event;
    const std::string type = text_member(document, "type");
    // Read before the kind is known, so an event of Kind::other keeps its item_id as well.
    event.item_id = text_member(document, "item_id");
    if (type == "session.created") {
        event.kind = LiveEvent::Kind::session_created;
    } else if (type == "session.updated") {
        event.kind = LiveEvent::Kind::session_updated;
    } else if (type == "input_audio_buffer.committed") {
        event.kind = LiveEvent::Kind::committed;
    } else if (type == "conversation.item.input_audio_transcription.delta") {
        event.kind = LiveEvent::Kind::delta;
        event.text = text_member(document, "delta");
    } else if (type == "conversation.item.input_audio_transcription.completed") {
        event.kind = LiveEvent::Kind::completed;
        event.text = text_member(document, "transcript");
    } else if (type == "conversation.item.input_audio_transcription.failed") {
        event.kind = LiveEvent::Kind::failed;
        event.error = error_text(document);
        event.error_code = error_code(document);
    } else if (type == "error") {
        event.kind = LiveEvent::Kind::error;
        event.error = error_text(document);
        event.error_code = error_code(document);
    }
    return event;
}

}  // namespace corvane
