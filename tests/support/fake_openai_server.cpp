#include "support/fake_openai_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace corvane::test {
namespace {

using Json = nlohmann::ordered_json;

// tolower is undefined for negative values, which a plain char can hold for bytes above 127; hence
// the detour through unsigned char.
std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An empty `code` or `param` becomes JSON null, not an empty string, so clients meet the null
// fields they have to cope with.
Json error_body(const std::string& message, const std::string& type, const std::string& code,
                const std::string& param) {
    return {{"error",
             {{"message", message},
              {"type", type},
              {"param", param.empty() ? Json(nullptr) : Json(param)},
              {"code", code.empty() ? Json(nullptr) : Json(code)}}}};
}

// The service shows a wrong key with its middle masked.
std::string masked(const std::string& key) {
    // Keeps the first three and last four characters and the length: "sk-wrong-key" becomes
    // "sk-*****-key". A key of eight characters or fewer would be shown nearly whole that way, so
    // it becomes four stars.
    if (key.size() <= 8) return "****";
    return key.substr(0, 3) + std::string(key.size() - 7, '*') + key.substr(key.size() - 4);
}

// Turns "de" into "german" for the verbose answer. A code outside the table comes back unchanged,
// and no code at all counts as English.
std::string language_name(const std::optional<std::string>& code) {
    static const std::pair<const char*, const char*> names[] = {
        {"en", "english"}, {"de", "german"}, {"fr", "french"}, {"es", "spanish"}, {"it", "italian"}};
    for (const auto& [iso, name] : names) {
        if (code && *code == iso) return name;
    }
    return code ? *code : "english";
}

// One segment spans the whole recording, from 0 to `seconds`, and repeats the text with a leading
// space. Its tokens and scores are fixed values that do not depend on the text.
Json verbose_transcript(const std::string& text, const std::optional<std::string>& language, double seconds) {
    return {{"task", "transcribe"},
            {"language", language_name(language)},
            {"duration", seconds},
            {"text", text},
            {"segments", Json::array({{{"id", 0},
                                       {"seek", 0},
                                       {"start", 0.0},
                                       {"end", seconds},
                                       {"text", " " + text},
                                       {"tokens", Json::array({50364, 2425, 11})},
                                       {"temperature", 0.0},
                                       {"avg_logprob", -0.25},
                                       {"compression_ratio", 1.1},
                                       {"no_speech_prob", 0.01}}})}};
}

// Id, time stamp and token counts are constants, so equal input gives an equal body; a test cannot
// learn anything about real usage from them.
Json chat_completion(const std::string& model, const Json& content, const std::string& finish_reason) {
    return {{"id", "chatcmpl-fake"},
            {"object", "chat.completion"},
            {"created", 1700000000},
            {"model", model},
            {"choices",
             Json::array({{{"index", 0},
                           {"message", {{"role", "assistant"}, {"content", content}, {"refusal", nullptr}}},
                           {"logprobs", nullptr},
                           {"finish_reason", finish_reason}}})},
            {"usage", {{"prompt_tokens", 50}, {"completion_tokens", 10}, {"total_tokens", 60}}}};
}

// Ends the TCP connection from `client_port` (any client: -1) to our `server_port` at once, so the client
// sees it close with no answer. cpp-httplib does not hand its socket to handlers, so the socket is found
// among our descriptors.
void hang_up(int server_port, int client_port) {
    // Walks the process's open descriptors, whose names in this directory are their numbers.
    // Without /proc nothing is hung up.
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return;
    while (const dirent* entry = readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers.
        if (end == entry->d_name || *end != '\0') continue;
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t local_size = sizeof local;
        socklen_t peer_size = sizeof peer;
        // getsockname fails for descriptors that are no sockets, and getpeername for the listening
        // socket, which has no peer. The listener is thus left alone even when every connection is
        // to be hung up.
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
            getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
            local.sin_family != AF_INET) {
            continue;
        }
        // Ports are stored in network byte order. Matching our port on the local side picks the
        // server's end of a connection; a client in this same process has our port as its peer and
        // is passed over.
        if (ntohs(local.sin_port) == server_port &&
            (client_port < 0 || ntohs(peer.sin_port) == client_port)) {
            // shutdown ends the connection but leaves the descriptor open, because cpp-httplib
            // still owns it and will close it. Closing it here could free the number for another
            // file that cpp-httplib would then close.
            shutdown(static_cast<int>(fd), SHUT_RDWR);
        }
    }
    closedir(fds);
}

// 25 MiB: 25 * 1024 * 1024 bytes. A request of exactly this size still passes.
constexpr std::size_t kUploadLimit = 26'214'400;

// The formats the fake checks beyond their name: the type a client should give the file part, and the bytes
// every such file begins with (at `magic_at`; WAV's "RIFF" is checked beside it).
struct KnownFormat {
    const char* extension;
    const char* type;
    const char* magic;
    std::size_t magic_at;
};
// WAV has to stay first: check_transcription falls back to entry 0 for an extension that is not
// listed.
constexpr KnownFormat kKnownFormats[] = {
    {"wav", "audio/wav", "WAVE", 8}, {"ogg", "audio/ogg", "OggS", 0}, {"flac", "audio/flac", "fLaC", 0}};

// "Speech.WAV" gives "wav" and "a.b.ogg" gives "ogg". A name without a dot, or with nothing after
// its last one, gives an empty string.
std::string extension_of(const std::string& file_name) {
    const auto dot = file_name.rfind('.');
    return dot == std::string::npos ? "" : lower(file_name.substr(dot + 1));
}

bool begins_as(const std::string& bytes, const KnownFormat& format) {
    const std::size_t size = std::strlen(format.magic);
    // The length test has to come first, since compare throws when its start lies past the end.
    // For WAV the upload needs at least 8 + 4 = 12 bytes.
    if (bytes.size() < format.magic_at + size || bytes.compare(format.magic_at, size, format.magic) != 0) {
        return false;
    }
    // The other formats are settled by their magic alone; a WAV also needs "RIFF" in its first
    // four bytes.
    return std::strcmp(format.extension, "wav") != 0 || bytes.compare(0, 4, "RIFF") == 0;
}

// libsndfile reads the upload where it is, through these.
struct MemoryFile {
    // A reference, not a copy: the upload must outlive the reader, as it does inside
    // decode_upload.
    const std::string& bytes;
    sf_count_t at = 0;
};
// This and the four functions below have the signatures of SF_VIRTUAL_IO; libsndfile passes the
// MemoryFile back as the untyped last argument.
sf_count_t memory_length(void* file) {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(file)->bytes.size());
}
// The position is clamped to 0..size, so memory_read can rely on it. With 100 bytes, -10 from the
// end gives 90 and 200 from the start gives 100.
sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const sf_count_t size = memory_length(user);
    const sf_count_t from = whence == SEEK_CUR ? file->at : whence == SEEK_END ? size : 0;
    file->at = std::clamp<sf_count_t>(from + offset, 0, size);
    return file->at;
}
// Hands out no more than is left: at position 90 of 100, a request for 4096 bytes gets 10 and the
// next one gets 0, which libsndfile takes as the end of the file.
sf_count_t memory_read(void* into, sf_count_t count, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const sf_count_t n = std::clamp<sf_count_t>(count, 0, memory_length(user) - file->at);
    std::memcpy(into, file->bytes.data() + file->at, static_cast<std::size_t>(n));
    file->at += n;
    return n;
}
// The table needs an entry for writing, but the upload is opened for reading, so nothing is ever
// stored.
sf_count_t memory_write(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t memory_tell(void* user) {
    return static_cast<MemoryFile*>(user)->at;
}

// The upload's first channel as 16-bit samples, with its rate and length, into `rec`; nothing when
// libsndfile cannot read it.
void decode_upload(const std::string& bytes, RecordedRequest& rec) {
    // `file` and `io` live on the stack, so the sound must be closed before this function returns.
    MemoryFile file{bytes};
    SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
    SF_INFO info{};
    SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (sound == nullptr) return;
    if (info.channels > 0 && info.samplerate > 0) {
        const auto channels = static_cast<std::size_t>(info.channels);
        // Room for 4096 frames; a frame holds one sample for each channel, so stereo needs 8192
        // shorts.
        std::vector<short> frames(4096 * channels);
        std::vector<std::int16_t> samples;
        sf_count_t got = 0;
        while ((got = sf_readf_short(sound, frames.data(), 4096)) > 0) {
            // Samples lie interleaved, so every `channels`-th one belongs to the first channel: L0
            // R0 L1 R1 yields L0 L1.
            for (sf_count_t i = 0; i < got; ++i)
                samples.push_back(frames[static_cast<std::size_t>(i) * channels]);
        }
        // Set together once the upload is decoded; 32000 samples at a rate of 16000 make 2.0
        // seconds. Otherwise the fields keep their initial values, and handle() takes a negative
        // length to mean that there is no decoded audio.
        rec.audio_rate = info.samplerate;
        rec.audio_seconds = static_cast<double>(samples.size()) / info.samplerate;
        rec.audio_samples = std::move(samples);
    }
    sf_close(sound);
}

// The request body's size. cpp-httplib hands a multipart form over in parts, not as a body.
std::size_t content_size(const httplib::Request& req) {
    // The header counts the whole body, with the boundaries and part headers of a form. Without
    // it, as in a chunked upload, the sum below covers the contents alone and comes out slightly
    // smaller.
    if (req.has_header("Content-Length")) return std::stoull(req.get_header_value("Content-Length"));
    std::size_t size = req.body.size();
    for (const auto& [name, part] : req.files)
        size += part.content.size();
    return size;
}

// Tests the shape and not the list of languages: "en" and also "xx" pass, while "EN", "eng" and an
// empty string do not.
bool iso_639_1(const std::string& code) {
    return code.size() == 2 && std::islower(static_cast<unsigned char>(code[0])) &&
           std::islower(static_cast<unsigned char>(code[1]));
}

// Every part of that name, in the order sent: list fields come as one part per entry.
std::vector<std::string> all_values(const httplib::Request& req, const std::string& name) {
    // The parts are kept in a multimap, where entries with equal names stay in the order they were
    // added.
    std::vector<std::string> values;
    const auto [first, last] = req.files.equal_range(name);
    for (auto part = first; part != last; ++part)
        values.push_back(part->second.content);
    return values;
}

// Copies the form into `rec` and collects problems without stopping at the first. Their order
// matters, because check() uses the first one as the error message the client sees. Values are
// recorded even when they are wrong, so a test can look at them.
void check_transcription(const httplib::Request& req, RecordedRequest& rec) {
    static const char* const known[] = {"file",
                                        "model",
                                        "language",
                                        "prompt",
                                        "temperature",
                                        "response_format",
                                        "timestamp_granularities[]",
                                        "keywords[]",
                                        "languages[]",
                                        "stream"};
    // The one early return: without a form there are no parts to look at.
    if (!req.is_multipart_form_data()) {
        rec.problems.push_back("the request must be multipart/form-data");
        return;
    }
    // The multimap yields the parts sorted by name, with repeated names listed repeatedly, so
    // form_fields does not show the order in which they were sent.
    for (const auto& [name, part] : req.files) {
        rec.form_fields.push_back(name);
        if (std::find(std::begin(known), std::end(known), name) == std::end(known)) {
            rec.problems.push_back("Unrecognized request argument supplied: " + name);
        }
    }
    if (!req.has_file("file")) {
        rec.problems.push_back("you must provide a file");
    } else {
        const auto file = req.get_file_value("file");
        rec.file_name = file.filename;
        rec.file_type = file.content_type;
        rec.file_bytes = file.content;
        if (file.filename.find('.') == std::string::npos) {
            rec.problems.push_back("the file needs a name with an extension");
        }
        // A name without a known extension is checked as the WAV it always was.
        const std::string extension = extension_of(file.filename);
        // The loop below replaces this when the extension is known. "speech.ogg" is then held to
        // "audio/ogg" and "OggS", while "speech.mp3" is still held to the WAV rules.
        const KnownFormat* format = &kKnownFormats[0];
        for (const KnownFormat& known : kKnownFormats) {
            if (extension == known.extension) format = &known;
        }
        if (file.content_type != format->type) {
            rec.problems.push_back(std::string("the file's type is not ") + format->type);
        }
        if (!begins_as(file.content, *format)) rec.problems.push_back("Invalid file format.");
        decode_upload(file.content, rec);
    }
    if (req.has_file("model")) rec.model = req.get_file_value("model").content;
    // Catches a missing model part as well as an empty one.
    if (rec.model.empty()) rec.problems.push_back("you must provide a model parameter");
    if (req.has_file("language")) {
        rec.language = req.get_file_value("language").content;
        const std::string& code = *rec.language;
        if (!iso_639_1(code)) {
            rec.problems.push_back("Invalid language '" + code +
                                   "'. Language parameter must be specified in ISO-639-1 format.");
        }
    }
    if (req.has_file("prompt")) rec.prompt = req.get_file_value("prompt").content;
    // Form values are text, so the flag has to be spelled exactly "true" or "false"; "True" and
    // "1" are refused.
    if (req.has_file("stream")) {
        rec.stream = req.get_file_value("stream").content;
        if (*rec.stream != "true" && *rec.stream != "false") {
            rec.problems.push_back("Invalid value for 'stream': expected a boolean, got '" + *rec.stream +
                                   "'");
        }
    }
    rec.keywords = all_values(req, "keywords[]");
    rec.languages = all_values(req, "languages[]");
    // Accepts "gpt-transcribe" itself and names that continue it with a dash. "gpt-4o-transcribe"
    // does not begin that way and gets no lists.
    const bool takes_lists = rec.model == "gpt-transcribe" || rec.model.rfind("gpt-transcribe-", 0) == 0;
    // Both names are in `known`, so they pass the check above and are refused here according to
    // the model.
    for (const char* list : {"keywords[]", "languages[]"}) {
        if (req.has_file(list) && !takes_lists) {
            rec.problems.push_back(std::string("Unrecognized request argument supplied: ") + list);
        }
    }
    for (const std::string& keyword : rec.keywords) {
        if (keyword.find_first_of("<>\r\n") != std::string::npos) {
            rec.problems.push_back("Invalid keyword '" + keyword +
                                   "'. Keywords must be a single line without '<' or '>'.");
        }
    }
    // An empty `languages` list cannot be told from an absent one, so it does not clash with
    // `language`.
    if (rec.language && !rec.languages.empty()) {
        rec.problems.push_back("Provide either 'language' or 'languages', not both.");
    }
    for (const std::string& code : rec.languages) {
        if (!iso_639_1(code)) {
            rec.problems.push_back("Invalid language '" + code +
                                   "' in languages. Languages must be specified in ISO-639-1 format.");
        }
    }
    // Left unset when the part is missing; handle() then answers as for "json".
    if (req.has_file("response_format")) {
        rec.response_format = req.get_file_value("response_format").content;
        static const char* const formats[] = {"json", "text", "srt", "verbose_json", "vtt"};
        if (std::find(std::begin(formats), std::end(formats), *rec.response_format) == std::end(formats)) {
            rec.problems.push_back("Invalid response_format '" + *rec.response_format + "'");
        }
    }
}

// Only whisper models offer verbose_json; the others refuse it as the service does.
std::optional<FakeReply> unsupported_format(RecordedRequest& rec) {
    // An unset format compares unequal to the text, so a request without one passes here.
    if (rec.response_format != "verbose_json" || rec.model.rfind("whisper", 0) == 0) return std::nullopt;
    const std::string message = "response_format 'verbose_json' is not compatible with model '" + rec.model +
                                "'. Use 'json' or 'text' instead.";
    // Noted in the record too, so a test can see from the request why it was refused.
    rec.problems.push_back(message);
    return FakeReply::error(400, message, "invalid_request_error", "unsupported_value", "response_format");
}

// whisper-1 transcribes the whole file before it answers, so the service will not stream it.
std::optional<FakeReply> unsupported_stream(RecordedRequest& rec) {
    // Exact match on the model: "stream" set to "false", or another model, passes.
    if (rec.stream != "true" || rec.model != "whisper-1") return std::nullopt;
    const std::string message = "Unsupported value: 'stream' is not supported with model 'whisper-1'.";
    rec.problems.push_back(message);
    return FakeReply::error(400, message, "invalid_request_error", "unsupported_value", "stream");
}

// The transcript as the service streams it: the text in a few pieces of whole words (each but the first
// with its leading space), then the whole text.
std::vector<std::string> transcript_events(const std::string& text) {
    // Searching from at + 1 steps over the word's own leading space. "Hello from the fake
    // service." splits into "Hello", " from", " the", " fake" and " service.", which joined again
    // give the text unchanged.
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t next = text.find(' ', at + 1);
        words.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next == std::string::npos ? text.size() : next;
    }
    // Rounds up so that there are at most four pieces. Five words give (5 + 3) / 4 = 2 per piece:
    // "Hello from", " the fake" and " service.". An empty text has no pieces, just the closing
    // event.
    const std::size_t per_piece = std::max<std::size_t>(1, (words.size() + 3) / 4);
    std::vector<std::string> events;
    // A server-sent event is a "data: " line followed by a blank line. dump() escapes line breaks
    // inside the text, so an event cannot fall apart into several.
    const auto event = [](const Json& body) { return "data: " + body.dump() + "\n\n"; };
    for (std::size_t first = 0; first < words.size(); first += per_piece) {
        std::string piece;
        for (std::size_t i = first; i < std::min(words.size(), first + per_piece); ++i)
            piece += words[i];
        events.push_back(event({{"type", "transcript.text.delta"}, {"delta", piece}}));
    }
    // Follows the number of words, plus one: five words report 6 output tokens and 56 in total.
    const int output_tokens = static_cast<int>(words.size()) + 1;
    events.push_back(event({{"type", "transcript.text.done"},
                            {"text", text},
                            {"usage",
                             {{"type", "tokens"},
                              {"input_tokens", 50},
                              {"output_tokens", output_tokens},
                              {"total_tokens", 50 + output_tokens}}}}));
    return events;
}

// An empty shutdown date is sent as null, meaning that none is announced for the model. The order
// of `models` is kept.
Json model_list(const std::vector<FakeModel>& models) {
    Json data = Json::array();
    for (const FakeModel& model : models) {
        data.push_back(
            {{"id", model.id},
             {"object", "model"},
             {"created", 1700000000},
             {"owned_by", model.id.rfind("whisper", 0) == 0 ? "openai-internal" : "system"},
             {"shutdown_date", model.shutdown_date.empty() ? Json(nullptr) : Json(model.shutdown_date)}});
    }
    return {{"object", "list"}, {"data", std::move(data)}};
}

// The fake's own reading of which models reason, kept apart from the client's so that a mistake in either
// shows up as a refused request.
bool reasoning_model(const std::string& model) {
    // Drops everything up to the last slash, so "openai/o3" is judged as "o3".
    const std::string name = model.substr(model.rfind('/') == std::string::npos ? 0 : model.rfind('/') + 1);
    // An "o" must be followed by a digit: "o3" and "o1-mini" match, "omni" does not.
    if (name.size() > 1 && name[0] == 'o' && name[1] >= '0' && name[1] <= '9') return true;
    // The dash or dot after "gpt-5" keeps a name such as "gpt-50" out while letting "gpt-5-mini"
    // and "gpt-5.4" in.
    return name == "gpt-5" || name.rfind("gpt-5-", 0) == 0 || name.rfind("gpt-5.", 0) == 0;
}

// The earliest o1 models predate the reasoning effort and refuse it.
bool refuses_reasoning_effort(const std::string& model) {
    // True for "gpt-4o", which does not reason, and for "o1-mini", which does; false for "gpt-5".
    return !reasoning_model(model) || model.rfind("o1-mini", 0) == 0 || model.rfind("o1-preview", 0) == 0;
}

std::optional<int> positive_count(const Json& value) {
    // The type test comes first because get() throws on a value of another type. 2.0 and "5" are
    // no JSON integers and are refused, and the upper bound keeps the value within an int.
    if (!value.is_number_integer() || value.get<long long>() <= 0 || value.get<long long>() > 1'000'000) {
        return std::nullopt;
    }
    return value.get<int>();
}

// 0.2 as "0.2", 1 as "1": the number as the service quotes it back.
std::string number_text(double value) {
    // A stream prints 0.2 as "0.2", where std::to_string would give "0.200000".
    std::ostringstream text;
    text << value;
    return text.str();
}

// Reads the body key by key into `rec` and collects problems as check_transcription does. A key
// without a branch of its own is a problem, so a new request field has to be added here before a
// client may send it.
void check_chat(const httplib::Request& req, RecordedRequest& rec) {
    // Compares the beginning only, so "application/json; charset=utf-8" passes.
    if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
        rec.problems.push_back("the request must be application/json");
    }
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object and
    // so ends in the same problem as a list or a number would.
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
        rec.problems.push_back("We could not parse the JSON body of your request.");
        return;
    }
    for (const auto& [key, value] : body.items()) {
        if (key == "model") {
            // A model that is not a string stays unrecorded and is reported by the check after the
            // loop, like a missing one.
            if (value.is_string()) rec.model = value.get<std::string>();
        } else if (key == "max_tokens" || key == "max_completion_tokens") {
            // Both spellings are read alike and kept apart, since unsupported_by_model has to know
            // which of them was used. A bad count is stored as unset.
            const auto count = positive_count(value);
            if (!count) rec.problems.push_back(key + " must be a positive integer");
            (key == "max_tokens" ? rec.max_tokens : rec.max_completion_tokens) = count;
        } else if (key == "reasoning_effort") {
            static const char* const efforts[] = {"none", "minimal", "low", "medium", "high", "xhigh"};
            // A value of another type is turned into its JSON text: 3 becomes "3", which is not in
            // the list and is quoted in the problem.
            const std::string effort = value.is_string() ? value.get<std::string>() : value.dump();
            if (std::find(std::begin(efforts), std::end(efforts), effort) == std::end(efforts)) {
                rec.problems.push_back("Invalid value for 'reasoning_effort': '" + effort + "'");
            }
            rec.reasoning_effort = effort;
        } else if (key == "temperature") {
            if (value.is_number()) {
                rec.temperature = value.get<double>();
            } else {
                rec.problems.push_back("temperature must be a number");
            }
        } else if (key == "messages") {
            if (!value.is_array() || value.empty()) {
                rec.problems.push_back("messages must be a non-empty array");
                // Goes on to the next key of the body; there are no messages to read here.
                continue;
            }
            for (const auto& message : value) {
                static const char* const roles[] = {"system", "developer", "user", "assistant"};
                // Two members, both of them named here, leave no room for extra ones. Content
                // given as a list of parts is refused, as it is not a string.
                const bool well_formed = message.is_object() && message.size() == 2 &&
                                         message.contains("role") && message["role"].is_string() &&
                                         message.contains("content") && message["content"].is_string();
                if (!well_formed) {
                    rec.problems.push_back("each message must be {\"role\", \"content\"} with texts: " +
                                           message.dump());
                    // A malformed message is left out of rec.messages but the later ones are still
                    // read, so positions there can differ from those sent.
                    continue;
                }
                const auto role = message["role"].get<std::string>();
                if (std::find(std::begin(roles), std::end(roles), role) == std::end(roles)) {
                    rec.problems.push_back("Invalid role '" + role + "'");
                }
                rec.messages.push_back({role, message["content"].get<std::string>()});
            }
        } else {
            rec.problems.push_back("Unrecognized request argument supplied: " + key);
        }
    }
    if (rec.model.empty()) rec.problems.push_back("you must provide a model parameter");
}

// What a well-formed chat request asks of a model that cannot give it, refused with the service's code and
// the field it names.
std::optional<FakeReply> unsupported_by_model(RecordedRequest& rec) {
    // Notes the problem and builds the reply in one step, so that record and answer cannot
    // disagree.
    const auto refuse = [&rec](const std::string& message, const char* code, const char* param) {
        rec.problems.push_back(message);
        return FakeReply::error(400, message, "invalid_request_error", code, param);
    };
    // The tests below run in order and the first that applies decides the answer: a reasoning
    // model sent both max_tokens and a temperature of 0.2 hears about max_tokens.
    const bool reasoning = reasoning_model(rec.model);
    if (reasoning && rec.max_tokens) {
        return refuse(
            "Unsupported parameter: 'max_tokens' is not supported with this model. Use "
            "'max_completion_tokens' instead.",
            "unsupported_parameter", "max_tokens");
    }
    // Sending the default explicitly is accepted; 1 passes where 0.2 is refused.
    if (reasoning && rec.temperature && *rec.temperature != 1.0) {
        return refuse("Unsupported value: 'temperature' does not support " + number_text(*rec.temperature) +
                          " with this model. Only the default (1) value is supported.",
                      "unsupported_value", "temperature");
    }
    if (rec.reasoning_effort && refuses_reasoning_effort(rec.model)) {
        return refuse("Unsupported parameter: 'reasoning_effort' is not supported with this model.",
                      "unsupported_parameter", "reasoning_effort");
    }
    return std::nullopt;
}

}  // namespace

// handle() stores header names in lower case, so the argument has to be lower case as well;
// "Content-Type" would find nothing.
bool RecordedRequest::has_header(const std::string& lower_case_name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return header.first == lower_case_name; });
}

// The body is always the verbose form, in English and one second long, whatever format the request
// asks for: handle() sends a reply that has a body as it stands.
FakeReply FakeReply::transcript(const std::string& text) {
    return raw(200, verbose_transcript(text, "en", 1.0).dump(), "application/json");
}

// Names "gpt-4o" as the model even if the request asked for another. Use set_chat_content() when
// the answer should name the model requested.
FakeReply FakeReply::chat(const std::string& content, const std::string& finish_reason) {
    return raw(200, chat_completion("gpt-4o", content, finish_reason).dump(), "application/json");
}

FakeReply FakeReply::error(int status, const std::string& message, const std::string& type,
                           const std::string& code, const std::string& param) {
    return raw(status, error_body(message, type, code, param).dump(), "application/json");
}

// The other factories that carry a body end up here. An empty body with status 200 is special:
// handle() takes it to mean its usual built answer.
FakeReply FakeReply::raw(int status, const std::string& body, const std::string& content_type) {
    FakeReply reply;
    reply.status = status;
    reply.body = body;
    reply.content_type = content_type;
    return reply;
}

// No answer at all: handle() cuts the connection, after the delay if one is set.
FakeReply FakeReply::closed() {
    FakeReply reply;
    reply.hang_up = true;
    return reply;
}

// Returns the reply itself so that calls can be chained. Repeated names are added to the list, not
// replaced.
FakeReply& FakeReply::with_header(const std::string& name, const std::string& value) {
    headers.emplace_back(name, value);
    return *this;
}

// Held back by this much before answering. The wait ends early when the server is destroyed.
FakeReply& FakeReply::after(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
}

// Shared by the test's thread and the server's threads. The key and the port are set before the
// server's thread starts and are then read without a lock; the settings, records and counters from
// `stopping` on are guarded by `mutex`.
struct FakeOpenAIServer::State {
    std::string api_key;
    httplib::Server server;
    std::thread thread;
    int port = -1;

    // Mutable because the const checks lock it too.
    mutable std::mutex mutex;
    // Woken by the destructor, so that a delayed answer does not hold up the end of a test.
    std::condition_variable wake;
    bool stopping = false;
    // Taken from the front, one for each POST that was not refused.
    std::deque<FakeReply> replies;
    std::vector<RecordedRequest> requests;
    std::string transcript = "Hello from the fake service.";
    // Gets the raw bytes of the uploaded file; the one below gets the decoded samples and their
    // rate, and is preferred when the upload could be decoded.
    std::function<std::string(const std::string&)> transcriber;
    std::function<std::string(const std::vector<std::int16_t>&, int)> audio_transcriber;
    // Compared with the result of extension_of, so the entries are lower case and have no dot.
    std::vector<std::string> accepted_formats = {"flac", "m4a", "mp3", "mp4", "mpeg",
                                                 "mpga", "oga", "ogg", "wav", "webm"};
    int refusal_status = 400;
    std::chrono::milliseconds base_time{0};
    std::chrono::milliseconds time_per_audio_second{0};
    std::chrono::milliseconds chat_time{0};
    std::string chat_content = "Edited by the fake service.";
    // Counts requests between their arrival and the end of their wait, not until their answer is
    // sent.
    int in_flight = 0;
    int peak = 0;
    std::vector<RecordedRequest> model_list_requests;
    // Neither POST nor GET, such as HEAD.
    std::vector<RecordedRequest> other_requests;
    std::vector<FakeModel> models = {{"whisper-1", ""},
                                     {"gpt-4o-transcribe", ""},
                                     {"gpt-4o-mini-transcribe", ""},
                                     {"gpt-transcribe", ""},
                                     {"gpt-4o", ""},
                                     {"gpt-4o-mini", ""},
                                     {"gpt-4.1", ""},
                                     {"gpt-5", ""},
                                     {"gpt-5.4-mini", ""},
                                     {"gpt-5.4", ""},
                                     {"o1-mini", ""},
                                     {"o1-preview", ""},
                                     {"text-embedding-3-small", ""},
                                     {"tts-1", ""}};
    // While unset, the list is built from `models`.
    std::optional<FakeReply> models_reply;
    std::vector<std::string> retired_models;

    void handle(const httplib::Request& req, httplib::Response& res);
    // The service's refusal of a malformed or unauthorised request, with its problems noted in `rec`.
    std::optional<FakeReply> check(const httplib::Request& req, RecordedRequest& rec) const;
    // The service's 404 for a request naming a model past its shutdown.
    std::optional<FakeReply> retired(const RecordedRequest& rec) const;
    // The refusal of an upload whose file name's extension is not among the accepted formats.
    std::optional<FakeReply> refused_format(RecordedRequest& rec) const;
};

// Runs on one of the server's threads, several at a time. It works on local copies taken under the
// lock, and builds and sends the answer after letting go of it.
void FakeOpenAIServer::State::handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.received_at = std::chrono::steady_clock::now();
    rec.path = req.path;
    rec.body = req.body;
    rec.client_port = req.remote_port;
    for (const auto& [name, value] : req.headers) {
        // cpp-httplib adds these itself; they are not part of what the client sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        rec.headers.emplace_back(lower(name), value);
    }
    // Empty when the header is missing, which check() answers with a 401 of its own.
    rec.authorization = req.get_header_value("Authorization");
    // Derived from the client's port, so requests on one kept connection share an id.
    res.set_header("x-request-id", "req_fake_" + std::to_string(req.remote_port));

    // Must happen before the lock below is taken: check() calls retired() and refused_format(),
    // which lock the same mutex, and a std::mutex cannot be locked twice by one thread.
    const auto refusal = check(req, rec);
    FakeReply reply;
    std::string transcript_text;
    std::function<std::string(const std::string&)> answer_for;
    std::function<std::string(const std::vector<std::int16_t>&, int)> answer_for_audio;
    std::string chat_text;
    Json models_answer;
    const bool listing = req.method == "GET" || req.method == "HEAD";
    {
        // Recorded on arrival, so a test whose client gave up early still finds its request.
        std::unique_lock<std::mutex> lock(mutex);
        (req.method == "POST"  ? requests
         : req.method == "GET" ? model_list_requests
                               : other_requests)
            .push_back(rec);
        // A refusal comes first and leaves the queue alone, so a queued reply waits for the next
        // acceptable POST. Listing requests do not use up the queue either.
        if (refusal) {
            reply = *refusal;
        } else if (listing) {
            if (models_reply) reply = *models_reply;
            models_answer = model_list(models);
        } else if (!replies.empty()) {
            reply = replies.front();
            replies.pop_front();
        }
        // Copied now, so a setter called during the wait affects later requests and not this one.
        // The functions are called further down without the lock, so they may be slow or use the
        // server's own methods.
        transcript_text = transcript;
        answer_for = transcriber;
        answer_for_audio = audio_transcriber;
        chat_text = chat_content;
        std::chrono::duration<double, std::milli> wait = reply.delay;
        // True for an answer the fake builds itself. The configured service time is added to those
        // alone; refusals and ready-made replies wait just for their own delay.
        const bool as_the_service = !refusal && !listing && reply.status == 200 && reply.body.empty() &&
                                    !reply.hang_up && !reply.echo_authorization;
        if (as_the_service && req.path == "/v1/chat/completions") wait += chat_time;
        if (as_the_service && req.path == "/v1/audio/transcriptions") {
            // With a base of 100 ms and 50 ms per second, a 4-second recording waits 100 + 4 * 50
            // = 300 ms. An upload that could not be decoded counts as 0 seconds.
            wait += base_time + std::max(0.0, rec.audio_seconds) * time_per_audio_second;
        }
        // The lock is held from here to the decrement except while wait_for sleeps. Requests are
        // therefore seen to overlap only if they wait, so a test of peak_concurrency() needs a
        // delay or a service time.
        peak = std::max(peak, ++in_flight);
        // The predicate guards against waking without cause and against a stop that came before
        // the wait began.
        if (wait.count() > 0) wake.wait_for(lock, wait, [this] { return stopping; });
        --in_flight;
    }
    if (reply.hang_up) return hang_up(port, req.remote_port);

    res.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        res.set_header(name, value);
    // Sends the client its own Authorization header back inside an error, so a test can check what
    // the client does with a secret in a server's message.
    if (reply.echo_authorization) {
        const Json body = error_body("Request rejected; you sent Authorization: " + rec.authorization,
                                     "invalid_request_error", "", "");
        return res.set_content(body.dump(), "application/json");
    }
    // Refusals and ready-made replies end here. What remains is status 200 with no body, which
    // gets the built answer below, along with any headers set on the reply.
    if (reply.status != 200 || !reply.body.empty()) return res.set_content(reply.body, reply.content_type);
    const std::string format = rec.response_format.value_or("json");
    if (req.path == "/v1/audio/transcriptions") {
        // The decoded audio is preferred, then the raw bytes, then the fixed transcript. A
        // negative length means that libsndfile could not read the upload.
        if (answer_for_audio && rec.audio_seconds >= 0) {
            transcript_text = answer_for_audio(rec.audio_samples, rec.audio_rate);
        } else if (answer_for) {
            transcript_text = answer_for(rec.file_bytes);
        }
    }
    if (listing) {
        res.set_content(models_answer.dump(), "application/json");
    } else if (req.path == "/v1/chat/completions") {
        res.set_content(chat_completion(rec.model, chat_text, "stop").dump(), "application/json");
    } else if (rec.stream == "true") {
        // Sent as chunks of their own, as the service does, so a client that reads them as they come is
        // exercised too.
        res.set_chunked_content_provider("text/event-stream", [events = transcript_events(transcript_text)](
                                                                  std::size_t, httplib::DataSink& sink) {
            // The events are captured by value because this runs after handle() has returned. A
            // failed write means the client is gone, and false ends the response.
            for (const std::string& event : events) {
                if (!sink.write(event.data(), event.size())) return false;
            }
            // Marks the end of the chunked body; without it the provider would be called again and
            // send the events anew.
            sink.done();
            return true;
        });
    } else if (format == "verbose_json") {
        // Falls back on an estimate when the upload was not decoded: 64000 bytes count as 2.0
        // seconds.
        const double seconds =
            rec.audio_seconds >= 0 ? rec.audio_seconds : static_cast<double>(rec.file_bytes.size()) / 32000.0;
        res.set_content(verbose_transcript(transcript_text, rec.language, seconds).dump(),
                        "application/json");
    } else if (format == "json") {
        res.set_content(Json{{"text", transcript_text}}.dump(), "application/json");
    } else {
        // "text", "srt" and "vtt" all arrive here and get the bare transcript with a newline,
        // without any subtitle timing.
        res.set_content(transcript_text + "\n", "text/plain");
    }
}

// Tests in a fixed order, the first refusal deciding the answer: path, key, upload size, the form
// or JSON body, and last what the model supports. Returns nothing when the request is acceptable.
// It must be called without the mutex held.
std::optional<FakeReply> FakeOpenAIServer::State::check(const httplib::Request& req,
                                                        RecordedRequest& rec) const {
    const bool get = req.method == "GET" || req.method == "HEAD";
    const bool post = req.method == "POST";
    const bool transcription = post && req.path == "/v1/audio/transcriptions";
    const bool chat = post && req.path == "/v1/chat/completions";
    const bool listing = get && req.path == "/v1/models";
    // The method counts as well as the path: a GET of "/v1/chat/completions" gets the 404 too.
    // This comes before the key is looked at.
    if (!transcription && !chat && !listing) {
        rec.problems.push_back("unknown path " + req.path);
        return FakeReply::error(404, "Invalid URL (" + req.method + " " + req.path + ")",
                                "invalid_request_error");
    }
    if (rec.authorization.empty()) {
        return FakeReply::error(
            401,
            "You didn't provide an API key. You need to provide your API key in an "
            "Authorization header using Bearer auth (i.e. Authorization: Bearer YOUR_KEY).",
            "invalid_request_error");
    }
    if (rec.authorization != "Bearer " + api_key) {
        // A header that does not begin with "Bearer " gives an empty key, which masked() shows as
        // "****".
        const std::string given =
            rec.authorization.rfind("Bearer ", 0) == 0 ? rec.authorization.substr(7) : "";
        return FakeReply::error(
            401,
            "Incorrect API key provided: " + masked(given) +
                ". You can find your API key at https://platform.openai.com/account/api-keys.",
            "invalid_request_error", "invalid_api_key");
    }
    if (transcription) {
        // The service stops reading past its upload limit, before it looks at the form.
        const std::size_t size = content_size(req);
        // Returns before the form is read, so the record of such a request has no model, file name
        // or audio.
        if (size > kUploadLimit) {
            rec.problems.push_back("over the upload limit");
            return FakeReply::error(413, "Maximum content size limit (" + std::to_string(kUploadLimit) +
                                             ") exceeded (" + std::to_string(size) + " bytes read)");
        }
        check_transcription(req, rec);
        // A refused file format or a retired model is answered ahead of other problems in the
        // form, which stay in the record.
        if (auto refusal = refused_format(rec)) return refusal;
        if (auto refusal = retired(rec)) return refusal;
        // Questions of what a model supports are raised for well-formed requests only; otherwise
        // the first problem found above is the answer.
        if (rec.problems.empty()) {
            if (auto refusal = unsupported_format(rec)) return refusal;
            if (auto refusal = unsupported_stream(rec)) return refusal;
        }
    } else if (chat) {
        check_chat(req, rec);
        if (auto refusal = retired(rec)) return refusal;
        if (rec.problems.empty()) {
            if (auto refusal = unsupported_by_model(rec)) return refusal;
        }
    }
    if (rec.problems.empty()) return std::nullopt;
    // The client hears about the first problem; the full list is in the recorded request.
    return FakeReply::error(400, rec.problems.front(), "invalid_request_error");
}

std::optional<FakeReply> FakeOpenAIServer::State::retired(const RecordedRequest& rec) const {
    // Takes the mutex itself, so the caller must not hold it. Names are compared whole: retiring
    // "gpt-4o" leaves "gpt-4o-mini" working. The refusal is not added to rec.problems.
    std::lock_guard<std::mutex> lock(mutex);
    if (std::find(retired_models.begin(), retired_models.end(), rec.model) == retired_models.end()) {
        return std::nullopt;
    }
    return FakeReply::error(404,
                            "The model `" + rec.model + "` does not exist or you do not have access to it.",
                            "invalid_request_error", "model_not_found");
}

std::optional<FakeReply> FakeOpenAIServer::State::refused_format(RecordedRequest& rec) const {
    const std::string extension = extension_of(rec.file_name);
    // Without an extension there is nothing to compare; check_transcription has already noted that
    // problem if the name has no dot.
    if (extension.empty()) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex);
    if (std::find(accepted_formats.begin(), accepted_formats.end(), extension) != accepted_formats.end()) {
        return std::nullopt;
    }
    std::string message;
    if (refusal_status == 400) {
        // Sorted in a copy, since this method is const and the configured order should stay. With
        // "wav" and "flac" accepted, the message ends in ['flac', 'wav'].
        std::vector<std::string> listed = accepted_formats;
        std::sort(listed.begin(), listed.end());
        message = "Invalid file format. Supported formats: [";
        for (std::size_t i = 0; i < listed.size(); ++i)
            message += (i == 0 ? "'" : ", '") + listed[i] + "'";
        message += "]";
    } else {
        message = "Unsupported Media Type";
    }
    // Put in front so that the problem the client was told about is also the first one in the
    // record.
    rec.problems.insert(rec.problems.begin(), message);
    return FakeReply::error(refusal_status, message, "invalid_request_error");
}

FakeOpenAIServer::FakeOpenAIServer(std::string api_key) : state_(std::make_unique<State>()) {
    // A client that gives up (a time-out test) closes its socket before the fake answers; writing the answer
    // then must fail quietly instead of killing the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    state_->api_key = std::move(api_key);
    // The handlers and the thread keep this plain pointer. It stays valid because the State lives
    // on the heap and the destructor joins the thread before the State goes away.
    State* state = state_.get();
    // The pattern matches any path, so unknown ones reach check() too and are recorded with its
    // 404 instead of cpp-httplib's own.
    state->server.Post(
        ".*", [state](const httplib::Request& req, httplib::Response& res) { state->handle(req, res); });
    state->server.Get(
        ".*", [state](const httplib::Request& req, httplib::Response& res) { state->handle(req, res); });
    // The service keeps a connection for minutes and any number of requests; each kept connection holds one
    // of cpp-httplib's threads, so there are enough for every client a test keeps beside its requests.
    state->server.set_keep_alive_timeout(300);
    state->server.set_keep_alive_max_count(1'000'000);
    state->server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // An answer goes out in two writes (head, then body); on a kept connection Nagle's rule would hold the
    // body until the client's delayed acknowledgement, 40 ms later.
    state->server.set_tcp_nodelay(true);
    // Bound here and not on the thread, so a free port is already chosen and known before anyone
    // can ask for base_url().
    state->port = state->server.bind_to_any_port("127.0.0.1");
    if (state->port <= 0) throw std::runtime_error("the fake OpenAI service could not listen on 127.0.0.1");
    state->thread = std::thread([state] { state->server.listen_after_bind(); });
    // stop() only works on a running server, so the destructor must not come before the loop has started.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Looks once per millisecond, for five seconds at most.
    while (!state->server.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            state->thread.detach();
            throw std::runtime_error("the fake OpenAI service did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The order matters: delayed answers are released first, then the server stops, then the open
// connections are cut, and the join comes last because it waits for all of that to take effect.
FakeOpenAIServer::~FakeOpenAIServer() {
    {
        // Set under the lock so that a request about to wait cannot miss the change between
        // testing `stopping` and falling asleep.
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    state_->server.stop();
    // A thread waiting on a kept connection notices the stop only when its client sends or closes, minutes
    // later at worst; hanging up every connection lets the server's threads end now.
    hang_up(state_->port, -1);
    state_->thread.join();
}

// Ends in "/v1" without a slash, so a client appends "/chat/completions" or the like.
std::string FakeOpenAIServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + "/v1";
}

// Needs no lock, as the port does not change after construction.
int FakeOpenAIServer::port() const {
    return state_->port;
}

// Replies are handed out in the order added, to transcription and chat requests alike. A test that
// expects both has to queue them in the order the client sends them. With `times` at 0 or below
// nothing is added.
void FakeOpenAIServer::enqueue(const FakeReply& reply, int times) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (int i = 0; i < times; ++i)
        state_->replies.push_back(reply);
}

void FakeOpenAIServer::set_transcript(const std::string& text) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->transcript = text;
}

// Called on the server's threads without the lock, possibly for several requests at once, so what
// it captures has to allow for that. It replaces the fixed transcript; an empty function brings
// that back.
void FakeOpenAIServer::set_transcriber(std::function<std::string(const std::string&)> answer_for) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->transcriber = std::move(answer_for);
}

// Gets the first channel's samples and their rate, and is called on the server's threads like the
// one above. An upload that cannot be decoded goes to the other function or the fixed transcript.
void FakeOpenAIServer::set_audio_transcriber(
    std::function<std::string(const std::vector<std::int16_t>&, int)> answer_for) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->audio_transcriber = std::move(answer_for);
}

// Replaces the whole list. Entries are given without a dot, "wav" and not ".wav", and their case
// does not matter.
void FakeOpenAIServer::set_accepted_formats(std::vector<std::string> extensions) {
    for (std::string& extension : extensions)
        extension = lower(extension);
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->accepted_formats = std::move(extensions);
}

// With 400 the refusal lists the accepted formats; with another status, such as 415, it just says
// "Unsupported Media Type".
void FakeOpenAIServer::set_refusal_status(int status) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->refusal_status = status;
}

// Sets all three times at once, so one left at zero is switched off. They apply to built answers,
// not to queued replies that carry a body.
void FakeOpenAIServer::set_service_time(std::chrono::milliseconds base,
                                        std::chrono::milliseconds per_audio_second,
                                        std::chrono::milliseconds chat) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->base_time = base;
    state_->time_per_audio_second = per_audio_second;
    state_->chat_time = chat;
}

void FakeOpenAIServer::set_chat_content(const std::string& text) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->chat_content = text;
}

// Changes what is listed and nothing else: a request may still name a model that is not in the
// list. set_retired_models() is what makes the fake refuse one.
void FakeOpenAIServer::set_models(std::vector<FakeModel> models) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->models = std::move(models);
}

// Stays in force for later listings, unlike the queued replies, which are used once. A wrong key
// is still refused first.
void FakeOpenAIServer::set_models_reply(const FakeReply& reply) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->models_reply = reply;
}

// The listing then fails with a 404 while transcription and chat go on working.
void FakeOpenAIServer::without_models_endpoint() {
    set_models_reply(FakeReply::error(404, "Not Found", "invalid_request_error"));
}

// Replaces the earlier set, so an empty list brings all models back. Retired models still appear
// in the listing unless set_models() leaves them out.
void FakeOpenAIServer::set_retired_models(std::vector<std::string> models) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->retired_models = std::move(models);
}

// This and the getters below return copies made under the lock, so a test can go through them
// while requests still come in.
std::vector<RecordedRequest> FakeOpenAIServer::other_requests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->other_requests;
}

// Holds every GET, including those for unknown paths and those refused for their key.
std::vector<RecordedRequest> FakeOpenAIServer::model_list_requests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->model_list_requests;
}

// Every POST in order of being recorded, refused ones included; look at `problems` to tell them
// apart. A request is in here before its answer is sent.
std::vector<RecordedRequest> FakeOpenAIServer::requests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requests;
}

// The highest number of requests seen waiting or being served together since construction; it is
// not reset.
int FakeOpenAIServer::peak_concurrency() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->peak;
}

}  // namespace corvane::test
