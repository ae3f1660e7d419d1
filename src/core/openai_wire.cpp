/*
 * Builds the chat body and prompts, classifies models by name, and turns the service's answers
 * into plain values or an ApiError. The transcription, chat and model-list parsers pass JSON
 * bodies through response_object, which lets through only an object that reports no error, so each
 * then checks just its own members. Failure texts for an HTTP status take their message from
 * message_of and are shortened by quoted_body. The free functions keep nothing between calls;
 * TranscriptStream alone carries state, from one feed to the next.
 */
#include "core/openai_wire.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/utf8.h"

namespace corvane {
namespace {

using Json = nlohmann::json;

// Bodies quoted in a message box: long enough to recognise an HTML error page or a proxy's notice.
constexpr std::size_t kQuotedBodyBytes = 300;

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The body as one short line: blanks collapsed, ill-formed UTF-8 repaired, cut with "..." when too long.
std::string quoted_body(const std::string& body) {
    std::string line;
    bool blank = false;
    // Trimming first means a blank is only ever written between two words: "a \r\n b" becomes "a
    // b". The cast matters because isspace is undefined for negative char values.
    for (const char c : trim(body)) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            blank = true;
            continue;
        }
        if (blank) line += ' ';
        blank = false;
        line += c;
    }
    line = to_valid_utf8(line);
    // Measured after the repair, since replacing ill-formed bytes can change the length.
    if (line.size() <= kQuotedBodyBytes) return line;
    return std::string(utf8_prefix(line, kQuotedBodyBytes)) + "...";
}

// Single-line JSON. With the library's default handler, dump would throw on ill-formed UTF-8; this
// one writes U+FFFD instead, so building an error text cannot itself fail that way.
std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A null member does not count, so {"error": null, "text": "hi"} is still a normal answer.
bool reports_error(const Json& object) {
    const auto error = object.find("error");
    const auto detail = object.find("detail");
    return (error != object.end() && !error->is_null()) || (detail != object.end() && !detail->is_null());
}

// Looks at "error" first and never goes past it unless it is absent or null. An error object
// without a usable message is shown whole, so {"error": {"code": "x"}} yields {"code":"x"}.
std::string message_of(const Json& document) {
    if (!document.is_object()) return {};
    if (const auto error = document.find("error"); error != document.end() && !error->is_null()) {
        if (error->is_object()) {
            const auto message = error->find("message");
            if (message != error->end() && message->is_string() && !message->get<std::string>().empty()) {
                return message->get<std::string>();
            }
        }
        return error->is_string() ? error->get<std::string>() : compact(*error);
    }
    for (const char* name : {"detail", "message"}) {
        const auto member = document.find(name);
        if (member == document.end() || member->is_null()) continue;
        return member->is_string() ? member->get<std::string>() : compact(*member);
    }
    return {};
}

std::string service_message(const Json& document, const std::string& body) {
    std::string message = message_of(document);
    return quoted_body(message.empty() ? body : message);
}

// The body as a JSON object, or an ApiError saying what else it is.
Json response_object(long status, const std::string& body) {
    Json document = parse_answer(body);
    // Must come before the is_object test: a discarded value is no object either, and would be
    // reported as the wrong kind of JSON instead of as no JSON.
    if (document.is_discarded()) {
        if (trim(body).empty()) throw ApiError("Unexpected response from the service (empty body).");
        throw ApiError("Unexpected response from the service (not JSON): " + quoted_body(body));
    }
    if (!document.is_object()) {
        throw ApiError("Unexpected response from the service (not a JSON object): " + quoted_body(body));
    }
    // The status may well be 200 here, which gives a text such as "Error code: 200 - model is
    // loading".
    if (reports_error(document)) throw ApiError(status_error_text(status, body));
    return document;
}

// error.{name} of an error body when it is a text, else empty.
std::string error_field(const std::string& body, const char* name) {
    // A body that is not JSON comes back discarded, which is not an object, so an HTML page or an
    // empty body gives an empty field rather than an exception.
    const Json document = parse_answer(body);
    if (!document.is_object()) return {};
    const auto error = document.find("error");
    if (error == document.end() || !error->is_object()) return {};
    const auto field = error->find(name);
    return field != error->end() && field->is_string() ? field->get<std::string>() : std::string();
}

// The entries of a comma-separated setting, each trimmed, empty ones left out.
std::vector<std::string> comma_separated(const std::string& list) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    // For "a, b" the entries start at 0 and 2; the last one has no comma, so its end becomes 4 and
    // start becomes 5, past the size, which ends the loop.
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string entry = trim(list.substr(start, comma - start));
        if (!entry.empty()) entries.push_back(std::move(entry));
        start = comma + 1;
    }
    return entries;
}

// Joins the "text" strings of a content array in order with nothing between them, passing over
// parts that have none.
std::string text_parts(const Json& parts) {
    std::string text;
    for (const auto& part : parts) {
        if (part.is_object() && part.contains("text") && part.at("text").is_string()) {
            text += part.at("text").get<std::string>();
        }
    }
    return text;
}

}  // namespace

std::string openai_base_url(const char* env_value) {
    // Constructing a std::string from a null pointer is undefined, hence the test.
    std::string url = trim(env_value == nullptr ? std::string() : std::string(env_value));
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    // Tested after the slashes are gone, so a value of just "/" also selects the default.
    return url.empty() ? kDefaultOpenAIBaseUrl : url;
}

std::string chat_request_body(const std::string& model, const std::vector<ChatMessage>& messages,
                              int max_tokens, const ChatDialect& dialect) {
    // Made an array explicitly so that an empty message list is sent as [] and not as null.
    Json list = Json::array();
    for (const auto& message : messages)
        list.push_back({{"role", message.role}, {"content", message.content}});
    Json body = {{"model", model}, {"messages", std::move(list)}};
    body[dialect.completion_tokens ? "max_completion_tokens" : "max_tokens"] = max_tokens;
    if (!dialect.reasoning_effort.empty()) body["reasoning_effort"] = dialect.reasoning_effort;
    // No temperature: reasoning models refuse any but their own, and the others' default suits a copy-edit.
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool is_reasoning_model(const std::string& model) {
    // Only what follows the last slash counts: "a/b/o3-mini" is judged as "o3-mini".
    const auto slash = model.rfind('/');
    const std::string name = slash == std::string::npos ? model : model.substr(slash + 1);
    // The digit is what separates "o3-mini" from other names that merely begin with an "o".
    if (name.size() >= 2 && name[0] == 'o' && std::isdigit(static_cast<unsigned char>(name[1])) != 0) {
        return true;
    }
    if (name.rfind("gpt-5", 0) != 0) return false;
    // "gpt-5", "gpt-5-nano", "gpt-5.4-mini"; a "gpt-50" would be another family.
    return name.size() == 5 || name[5] == '-' || name[5] == '.';
}

ChatDialect chat_dialect_for(const std::string& model) {
    if (!is_reasoning_model(model)) return {};
    return {true, kCopyEditReasoningEffort};
}

bool takes_keywords_and_languages(const std::string& model) {
    // Either the exact name or the name followed by a hyphen, so "gpt-transcribe2" does not match,
    // and neither does "gpt-4o-transcribe".
    return model == "gpt-transcribe" || model.rfind("gpt-transcribe-", 0) == 0;
}

VocabularyKeywords vocabulary_keywords(const std::string& vocabulary) {
    VocabularyKeywords result;
    for (std::string& entry : comma_separated(vocabulary)) {
        // One bad keyword fails the whole request, so it must never reach the service.
        const bool refused = entry.find_first_of("<>\r\n") != std::string::npos;
        (refused ? result.left_out : result.keywords).push_back(std::move(entry));
    }
    return result;
}

std::vector<std::string> spoken_languages(const std::string& setting) {
    std::vector<std::string> codes;
    for (std::string& entry : comma_separated(setting)) {
        // The first occurrence keeps its place and the comparison is exact: "en, auto, de, en"
        // gives "en", "de".
        if (entry == "auto" || std::find(codes.begin(), codes.end(), entry) != codes.end()) continue;
        codes.push_back(std::move(entry));
    }
    return codes;
}

std::string vocabulary_prompt(const std::string& vocabulary) {
    std::string words;
    for (const std::string& word : comma_separated(vocabulary))
        words += (words.empty() ? "" : ", ") + word;
    if (words.empty()) return {};
    // A last word that already ends in a full stop, such as "Inc.", does not get a second one. The
    // early return above guarantees that back() has a character to read.
    return "Vocabulary: " + words + (words.back() == '.' ? "" : ".");
}

std::string parse_transcription_response(long status, const std::string& body,
                                         const std::string& response_format) {
    // These bodies are the transcript itself, so they must bypass the JSON checks, which would
    // reject ordinary text.
    if (response_format == "text" || response_format == "srt" || response_format == "vtt") return body;
    const Json object = response_object(status, body);
    const auto text = object.find("text");
    if (text == object.end() || text->is_null()) return {};
    if (!text->is_string()) {
        throw ApiError("Unexpected response from the service (its \"text\" is not a string): " +
                       quoted_body(body));
    }
    return text->get<std::string>();
}

bool transcription_streams(const std::string& model) {
    // The provider prefix and letter case are ignored: "OpenAI/GPT-4o-Transcribe" is tested as
    // "gpt-4o-transcribe".
    std::string name =
        model.substr(model.find_last_of('/') == std::string::npos ? 0 : model.find_last_of('/') + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name.rfind("gpt-", 0) == 0 && name.find("transcribe") != std::string::npos;
}

std::string transcription_prompt(const std::string& vocabulary, const std::string& previous_text) {
    std::string prompt = vocabulary_prompt(vocabulary);
    std::string previous = trim(previous_text);
    if (previous.size() > kPreviousTextPromptBytes) {
        // With 1000 bytes of text, from starts at 400; if the next blank is at 405, the kept part
        // starts at 406 and is 594 bytes long. The limit therefore bounds the previous text alone,
        // not the vocabulary sentence in front of it.
        std::size_t from = previous.size() - kPreviousTextPromptBytes;
        const std::size_t blank = previous.find(' ', from);
        if (blank != std::string::npos && blank + 1 < previous.size()) from = blank + 1;
        // Without a blank to cut at, the cut must still fall between characters.
        while (from < previous.size() && (static_cast<unsigned char>(previous[from]) & 0xC0) == 0x80)
            ++from;
        previous.erase(0, from);
    }
    if (previous.empty()) return prompt;
    return prompt.empty() ? previous : prompt + " " + previous;
}

// Chunks may end anywhere, even inside a character or a JSON string, so only complete lines are
// read and the rest waits in pending_ for the next call.
bool TranscriptStream::feed(const std::string& bytes) {
    pending_ += bytes;
    bool changed = false;
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        std::string line = pending_.substr(0, end);
        // Removed before the line is read, so an event that throws is not met again by a later
        // feed.
        pending_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // take_line has to be on the left: the other way round, || would skip reading every line
        // after the first change.
        changed = take_line(line) || changed;
    }
    return changed;
}

bool TranscriptStream::take_line(const std::string& line) {
    // Nothing after the done event can alter the text or raise an error. A payload that is not a
    // JSON object, such as "[DONE]", is dropped just below.
    if (done_ || line.rfind("data:", 0) != 0) return false;
    const Json event = parse_answer(trim(line.substr(5)));
    if (!event.is_object()) return false;
    if (reports_error(event)) {
        const std::string message = message_of(event);
        throw ApiError("Error in the service's answer: " + (message.empty() ? quoted_body(line) : message));
    }
    const auto type = event.find("type");
    if (type == event.end() || !type->is_string()) return false;
    const std::string kind = type->get<std::string>();
    if (kind == "transcript.text.delta") {
        const auto delta = event.find("delta");
        if (delta == event.end() || !delta->is_string()) return false;
        text_ += to_valid_utf8(delta->get<std::string>());
        return true;
    }
    if (kind == "transcript.text.done") {
        done_ = true;
        const auto text = event.find("text");
        // Replaces the collected deltas rather than adding to them; if the event carries no text,
        // what the deltas built up stands as the result.
        if (text != event.end() && text->is_string()) text_ = to_valid_utf8(text->get<std::string>());
        return true;
    }
    return false;
}

bool refuses_upload_format(const ApiError& refusal) {
    if (refusal.status() == 415) return true;
    if (refusal.status() != 400 || refusal.param() == "response_format") return false;
    // Has to precede the "file" test, because a refusal for too short a recording may name that
    // field too and would then count as a format problem.
    if (refusal.code() == "audio_too_short") return false;
    if (refusal.param() == "file") return true;
    // what() holds the service's message, which is searched in lower case because its wording and
    // capitals are not fixed.
    std::string text = refusal.what();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* named : {"file format", "audio format", "file type", "unsupported format",
                              "invalid format", "unrecognized format", "media type"}) {
        if (text.find(named) != std::string::npos) return true;
    }
    return false;
}

std::string parse_chat_response(long status, const std::string& body) {
    const Json object = response_object(status, body);
    const auto choices = object.find("choices");
    // The order of these tests matters: indexing a const JSON value that is no array throws a
    // library exception, and reading element 0 of an empty one is undefined.
    if (choices == object.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) {
        throw ApiError("Unexpected response from the service (no choices): " + quoted_body(body));
    }
    const Json& choice = (*choices)[0];
    const auto message = choice.find("message");
    if (message == choice.end() || !message->is_object()) {
        throw ApiError("Unexpected response from the service (no message): " + quoted_body(body));
    }
    const auto reason = choice.find("finish_reason");
    // Only used for the texts and the length test below, so a missing reason is not a failure.
    const std::string finish_reason =
        reason != choice.end() && reason->is_string() ? reason->get<std::string>() : std::string("unknown");
    const auto content = message->find("content");
    if (content == message->end() || content->is_null()) {
        const auto refusal = message->find("refusal");
        if (refusal != message->end() && refusal->is_string()) {
            throw ApiError("The model refused: " + quoted_body(refusal->get<std::string>()));
        }
        throw ApiError("The model returned no text (finish_reason: " + finish_reason + ").");
    }
    std::string text;
    if (content->is_string()) {
        text = content->get<std::string>();
    } else if (content->is_array()) {
        // Some answers give the content as a list of typed parts instead of one string.
        text = text_parts(*content);
    } else {
        throw ApiError("Unexpected response from the service (message content is not text): " +
                       quoted_body(body));
    }
    if (text.empty() && finish_reason == "length") {
        throw ApiError("The model returned no text (finish_reason: length).");
    }
    return text;
}

std::string status_error_text(long status, const std::string& body) {
    // When the body yields no message the body itself is quoted: status 502 with "Bad Gateway"
    // gives "Error code: 502 - Bad Gateway".
    const std::string message = service_message(parse_answer(body), body);
    std::string text = "Error code: " + std::to_string(status);
    if (!message.empty()) text += " - " + message;
    return text;
}

std::string service_error_code(const std::string& body) {
    return error_field(body, "code");
}

std::string service_error_param(const std::string& body) {
    return error_field(body, "param");
}

namespace {

// Real ids are a few dozen bytes; anything far longer is not a model name worth offering.
constexpr std::size_t kMaxModelIdBytes = 200;

bool usable_model_id(const std::string& id) {
    // The valid prefix must span the whole id, so one ill-formed byte anywhere rejects it.
    if (id.empty() || id.size() > kMaxModelIdBytes || valid_utf8_prefix_length(id) != id.size()) return false;
    for (const char c : id) {
        // Without the cast, bytes of multi-byte characters could be negative where char is signed
        // and would pass for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    return true;
}

bool is_calendar_date(const std::string& text) {
    // Shape and digits are checked before any conversion, so std::stoi below sees only digits and
    // cannot throw.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != 4 && i != 7 && std::isdigit(static_cast<unsigned char>(text[i])) == 0) return false;
    }
    const int year = std::stoi(text.substr(0, 4));
    const int month = std::stoi(text.substr(5, 2));
    const int day = std::stoi(text.substr(8, 2));
    if (month < 1 || month > 12 || day < 1) return false;
    static const int days_in[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The table holds 29 for February, lowered here outside leap years: 2023-02-29 is refused,
    // 2024-02-29 and 2000-02-29 are accepted, and 1900-02-29 is refused because 1900 is not
    // divisible by 400.
    return day <= (month == 2 && !leap ? 28 : days_in[month - 1]);
}

}  // namespace

std::string transcription_response_format(const std::string& model) {
    return model.rfind("whisper", 0) == 0 ? "verbose_json" : "json";
}

std::vector<ListedModel> parse_model_list(long status, const std::string& body) {
    const Json object = response_object(status, body);
    const auto data = object.find("data");
    if (data == object.end() || !data->is_array()) {
        throw ApiError("Unexpected response from the service (no model list): " + quoted_body(body));
    }
    // Counts the raw entries, including those skipped below; exactly kMaxListedModels is still
    // accepted.
    if (data->size() > kMaxListedModels) {
        throw ApiError("The service lists more than " + std::to_string(kMaxListedModels) +
                       " models; the list is not used.");
    }
    std::vector<ListedModel> models;
    for (const Json& entry : *data) {
        if (!entry.is_object()) continue;
        const auto id = entry.find("id");
        if (id == entry.end() || !id->is_string() || !usable_model_id(id->get<std::string>())) continue;
        ListedModel model{id->get<std::string>(), {}};
        const auto date = entry.find("shutdown_date");
        // A date that fails the check costs only the date; the model stays in the list.
        if (date != entry.end() && date->is_string() && is_calendar_date(date->get<std::string>())) {
            model.shutdown_date = date->get<std::string>();
        }
        models.push_back(std::move(model));
    }
    return models;
}

std::string redact_secret(std::string text, const std::string& secret) {
    // An empty string is found at every position, so the loop below would insert "***" without
    // end.
    if (secret.empty()) return text;
    // The search resumes behind the three asterisks just written, so a secret that itself consists
    // of asterisks is not found again in its own replacement.
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
        text.replace(at, secret.size(), "***");
    }
    return text;
}

}  // namespace corvane
