// What goes over a live transcription session (the service's Realtime API, a WebSocket) and back, with no
// network involved: the session's address, the events the program sends and the events it reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

inline constexpr const char* kDefaultLiveTranscriptionModel = "gpt-live-transcribe";
// The only PCM rate the session takes; the recording's 16 kHz is resampled to it.
inline constexpr int kLiveAudioRate = 24000;

// The session's address for the API's base address: http(s) becomes ws(s), and
// "/realtime?intent=transcription" follows. Empty for an address that is neither http nor https.
std::string realtime_url(const std::string& base_url);

struct LiveSessionSettings {
    std::string model = kDefaultLiveTranscriptionModel;
    std::string prompt;                  // empty: not sent
    std::vector<std::string> keywords;   // empty: not sent
    std::vector<std::string> languages;  // one: "language"; several: "languages"; none: detected
};

// session.update for a transcription session: 16-bit PCM at kLiveAudioRate, no turn detection (the program
// commits when the user stops), and the model, prompt, keywords and languages.
std::string session_update_event(const LiveSessionSettings& settings);
// input_audio_buffer.append with `pcm` (16-bit little-endian mono at kLiveAudioRate) in base64.
std::string audio_append_event(std::string_view pcm);
std::string audio_commit_event();

// One event of the service, as far as the program uses it.
struct LiveEvent {
    enum class Kind { session_created, session_updated, committed, delta, completed, failed, error, other };
    Kind kind = Kind::other;
    std::string item_id;
    // A delta's words, or a completed item's transcript.
    std::string text;
    // What a failed item or an error event says; never empty for those two.
    std::string error;
    // The error's code, e.g. "input_audio_buffer_commit_empty"; empty when it has none.
    std::string error_code;
};

// The service's answer to a commit of less audio than it takes (under 100 ms): nothing was committed.
inline constexpr const char* kCommitEmptyCode = "input_audio_buffer_commit_empty";

// The event a text message of the session holds. A message that is not a JSON object with a "type" (JSON
// texts are UTF-8), or an event the program does not use, is Kind::other.
LiveEvent parse_live_event(std::string_view message);

}  // namespace corvane
