/*
 * Listens on an ephemeral loopback port and peeks at each connection's request head, then either
 * plays a live transcription session over WebSocket or relays the bytes to the files server. A
 * live connection goes from route through upgrade to open_sessions; after that its messages enter
 * at handle, and an accepted commit leads by timer to finish_item. Loop runs the Hub and its
 * sockets on a separate thread, while the test's thread reaches them through SharedState, whose
 * mutex guards the settings and the session records. The Hub reads a setting at the moment it
 * needs it, so a change also reaches sessions already open.
 */
#include "support/fake_realtime_server.h"

#include <sys/socket.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace corvane::test {
namespace {

using Json = nlohmann::ordered_json;
using Samples = std::vector<std::int16_t>;

// Samples per second, the factor between durations and sample counts: the 100 ms minimum below
// becomes 24000 / 10 = 2400 samples.
constexpr int kRate = 24000;
// The service refuses to commit less than 100 ms.
constexpr std::size_t kShortestItem = kRate / 10;
// A client that has sent this much without ending its request head is no WebSocket client of ours.
constexpr qint64 kLongestHead = 64 * 1024;

std::string lower(std::string text) {
    // tolower is undefined for negative values other than EOF, so each char passes through
    // unsigned char first.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    // A blank text has to leave here: substr throws when it is told to start at npos.
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// An HTTP request's head, as far as routing needs it.
struct Head {
    // The target keeps its query and the path drops it: "/v1/realtime?a=1" gives the path
    // "/v1/realtime".
    std::string target;
    std::string path;
    std::map<std::string, std::string> headers;  // lower-case names

    // The name must be given in lower case, as the keys are stored. A missing header and an empty
    // one both give "".
    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? "" : found->second;
    }
    // A substring match in lower case, because an Upgrade header may list several protocols and
    // its case is free.
    bool upgrades_to_websocket() const {
        return lower(header("upgrade")).find("websocket") != std::string::npos;
    }
};

// Splits the head at each CRLF; the first line is the request line, the others are headers. A
// header that occurs twice keeps its last value, and a line without a colon is skipped.
Head parse_head(const std::string& text) {
    Head head;
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        auto end = text.find("\r\n", at);
        // The caller cuts the head before its blank line, so the last line has no CRLF. Then at
        // ends up past the text's size, which stops the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        if (first) {
            first = false;
            const auto space = line.find(' ');
            const auto second = line.find(' ', space + 1);
            // For "GET /v1/realtime?a=1 HTTP/1.1" the spaces are at 3 and 20, so 16 characters are
            // taken from 4. With no second space the count is huge and substr stops at the line's
            // end.
            if (space != std::string::npos) head.target = line.substr(space + 1, second - space - 1);
            head.path = head.target.substr(0, head.target.find('?'));
            continue;
        }
        const auto colon = line.find(':');
        if (colon != std::string::npos)
            head.headers[lower(line.substr(0, colon))] = trimmed(line.substr(colon + 1));
    }
    return head;
}

// The service shows a wrong key with its middle masked.
std::string masked(const std::string& key) {
    // Keeps the length and shows three characters in front and four at the end: "abcdefghij"
    // becomes "abc***ghij". A key of up to eight characters would be nearly all visible, so it is
    // hidden whole.
    if (key.size() <= 8) return "****";
    return key.substr(0, 3) + std::string(key.size() - 7, '*') + key.substr(key.size() - 4);
}

// The service's 401 for an upgrade without the right key, as a whole HTTP answer.
std::string unauthorised_answer(const std::string& authorization) {
    // rfind from position 0 can match there alone, which makes it a prefix test. Under any other
    // scheme an empty key is masked, so the message shows "****".
    const bool bearer = authorization.rfind("Bearer ", 0) == 0;
    const std::string message =
        authorization.empty()
            ? "You didn't provide an API key. You need to provide your API key in an Authorization header "
              "using Bearer auth (i.e. Authorization: Bearer YOUR_KEY)."
            : "Incorrect API key provided: " + masked(bearer ? authorization.substr(7) : "") +
                  ". You can find your API key at https://platform.openai.com/account/api-keys.";
    const Json body = {{"error",
                        {{"message", message},
                         {"type", "invalid_request_error"},
                         {"param", nullptr},
                         {"code", authorization.empty() ? Json(nullptr) : Json("invalid_api_key")}}}};
    // Dumped once, so that Content-Length counts exactly the bytes that follow the head.
    const std::string text = body.dump();
    return "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
}

// In these initialiser lists, a list made up of pairs that each start with a string becomes a JSON
// object. The event_id is missing here because send adds it.
Json error_event(const std::string& type, const std::string& code, const std::string& message) {
    return {{"type", "error"}, {"error", {{"type", type}, {"code", code}, {"message", message}}}};
}

Json invalid(const std::string& code, const std::string& message) {
    return error_event("invalid_request_error", code, message);
}

// Ids follow from the number alone: 1 gives "item_001", and from 1000 on they simply grow longer.
// Deltas can thus name an item before its commit.
std::string item_id(int number) {
    char text[32];
    std::snprintf(text, sizeof text, "item_%03d", number);
    return text;
}

// What the session starts with, before any session.update.
Json created_session() {
    return {{"id", "sess_fake_live"},
            {"object", "realtime.transcription_session"},
            {"type", "transcription"},
            {"audio",
             {{"input",
               {{"format", {{"type", "audio/pcm"}, {"rate", kRate}}},
                {"transcription", nullptr},
                {"noise_reduction", nullptr},
                {"turn_detection",
                 {{"type", "server_vad"},
                  {"threshold", 0.5},
                  {"prefix_padding_ms", 300},
                  {"silence_duration_ms", 500}}}}}}},
            {"include", nullptr}};
}

// A value as the service's messages quote it.
std::string quoted(const Json& value) {
    return value.is_string() ? "'" + value.get<std::string>() + "'" : value.dump();
}

// `object`'s member `key`, or null when it is no object or has no such member.
Json member(const Json& object, const char* key) {
    // Null for a non-object lets calls be nested without checks: if "audio" is missing, its
    // "input", "format" and "rate" all come out null as well.
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? Json(nullptr) : *found;
}

// The service's refusal of a session.update, if it has one. A format or rate left out is the session's own,
// 16-bit PCM at 24 kHz.
std::optional<Json> refusal_of_update(const Json& session, const std::vector<std::string>& models) {
    // The checks run in order and the first mistake found is the one reported. This one also
    // guarantees update_session an object to merge into its echo.
    if (!session.is_object())
        return invalid("missing_required_parameter", "Missing required parameter: 'session'.");
    // Unlike format and rate, the type may not be left out: a missing one is null, differs from
    // "transcription" and is refused.
    const Json type = member(session, "type");
    if (type != "transcription") {
        return invalid("invalid_value", "Invalid value: " + quoted(type) +
                                            ". This session's type is 'transcription' and cannot change.");
    }
    const Json input = member(member(session, "audio"), "input");
    const Json format = member(input, "format");
    const Json format_type = member(format, "type");
    if (!format_type.is_null() && format_type != "audio/pcm") {
        return invalid("invalid_value",
                       "Invalid value: " + quoted(format_type) + ". Supported values are: 'audio/pcm'.");
    }
    const Json rate = member(format, "rate");
    // Compared as JSON numbers, so 24000.0 passes, while the string "24000" is refused.
    if (!rate.is_null() && rate != kRate) {
        return invalid("invalid_value", "Invalid 'session.audio.input.format.rate': " + quoted(rate) +
                                            ". Supported values are: 24000.");
    }
    const Json transcription = member(input, "transcription");
    // A null or absent transcription passes without a model check. In an object the model is
    // required: a missing one is looked up under the name "null" and normally refused.
    if (transcription.is_object()) {
        const Json model = member(transcription, "model");
        const std::string name = model.is_string() ? model.get<std::string>() : model.dump();
        if (std::find(models.begin(), models.end(), name) == models.end()) {
            return invalid("model_not_found",
                           "The model '" + name + "' does not exist or you do not have access to it.");
        }
    }
    return std::nullopt;
}

// The samples of an append's base64 audio, or the service's refusal of it.
std::variant<Samples, Json> decoded_audio(const Json& audio) {
    if (!audio.is_string())
        return invalid("missing_required_parameter", "Missing required parameter: 'audio'.");
    // Without the abort flag Qt skips characters outside the alphabet and decodes the rest, so
    // damaged base64 would turn into wrong audio instead of an error.
    const auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(audio.get<std::string>()),
                                       QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return invalid("invalid_value", "Invalid 'audio'. Expected base64-encoded audio data.");
    const QByteArray& bytes = *decoded;
    if (bytes.size() % 2 != 0) {
        return invalid("invalid_value",
                       "Invalid 'audio'. 16-bit PCM audio needs an even number of bytes, got " +
                           std::to_string(bytes.size()) + ".");
    }
    Samples samples(static_cast<std::size_t>(bytes.size() / 2));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The casts to an unsigned byte prevent sign extension: a low byte of 0x80 would otherwise
        // set every bit of the high half.
        const auto low = static_cast<std::uint8_t>(bytes[static_cast<qsizetype>(2 * i)]);
        const auto high = static_cast<std::uint8_t>(bytes[static_cast<qsizetype>(2 * i + 1)]);
        // Little-endian, whatever the host's byte order: the bytes 34 12 (hex) give 0x1234 = 4660,
        // and FF FF gives -1.
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    }
    return samples;
}

// What the test's thread and the fake's thread share.
struct SharedState {
    // Mutable because const readers, such as sessions() and wait_for(), must lock it and wait on
    // the condition too.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::string api_key;
    int files_port = 0;
    int port = 0;
    bool realtime = true;
    std::vector<std::string> models = {"gpt-live-transcribe"};
    std::function<std::string(const Samples&, int)> transcriber = [](const Samples&, int) {
        return std::string("Live words from the fake service.");
    };
    std::chrono::milliseconds delta_interval{500};
    std::function<std::string(const Samples&, double)> delta_maker = [](const Samples&, double) {
        return std::string("heard ");
    };
    std::chrono::milliseconds completion_time{0};
    std::optional<std::string> failure;
    // In seconds of audio. Zero breaks the connection at the first append that decodes; a negative
    // value turns this off.
    double break_after = -1;
    std::vector<RealtimeSessionRecord> sessions;

    // Returns by value, so the result stays valid once the lock is gone. The mutex is not
    // recursive: f must not call read or change again.
    template <typename F>
    auto read(F f) const {
        std::lock_guard<std::mutex> lock(mutex);
        return f(*this);
    }
    template <typename F>
    void change(F f) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            f(*this);
        }
        // Notified after the lock is released, so a woken waiter does not run straight into a
        // mutex that is still held.
        changed.notify_all();
    }
    // Sessions are addressed by index because a new session may reallocate the vector, which would
    // leave a kept reference or pointer dangling.
    void change_session(std::size_t index, const std::function<void(RealtimeSessionRecord&)>& f) {
        change([&](SharedState& s) { f(s.sessions.at(index)); });
    }
};

// One live session on the fake's thread.
struct LiveSession {
    std::size_t index = 0;  // into SharedState::sessions
    QWebSocket* socket = nullptr;
    // Noted at the upgrade, since QWebSocket does not offer its descriptor. At -1 break_connection
    // leaves out the linger option.
    qintptr descriptor = -1;
    Samples item;                   // the audio since the last commit
    std::size_t next_delta_at = 0;  // the item's length due for the next delta; 0 until its first append
    // Counts across items: neither a commit nor a clear resets it. The break limit and the seconds
    // given to the delta maker are measured by it.
    std::size_t session_samples = 0;
    // Accepted commits so far; the item being filled therefore has the number committed + 1.
    int committed = 0;
    std::string previous_item;
    int events_sent = 0;
    // Set when the connection is broken on purpose; from then on messages, pending transcripts and
    // sends are dropped.
    bool broken = false;
};
using SessionPtr = std::shared_ptr<LiveSession>;

// The upgrade a tcp socket asked for, until the WebSocket server hands the session over.
struct PendingUpgrade {
    std::string target;
    std::string authorization;
    qintptr descriptor = -1;
};

// Every Qt object of the fake; made, used and destroyed on the fake's thread.
class Hub {
  public:
    explicit Hub(std::shared_ptr<SharedState> state)
        : state_(std::move(state)), websockets_(QStringLiteral("fake"), QWebSocketServer::NonSecureMode) {}
    // Members are destroyed in reverse order of declaration, so home_ and the sockets it parents
    // outlive pending_ and both servers. The handlers capture this and use those members, hence
    // they are cut first.
    ~Hub() {
        // Sockets going down must not call back into a half-destroyed hub.
        for (QObject* child : home_.children())
            child->disconnect();
        websockets_.disconnect();
        tcp_.disconnect();
    }

    int listen();

  private:
    void route(QTcpSocket* socket);
    void upgrade(QTcpSocket* socket, const Head& head);
    void pass_through(QTcpSocket* socket);
    void open_sessions();
    void handle(const SessionPtr& session, const QString& text);
    void update_session(const SessionPtr& session, const Json& event, const std::string& raw);
    void append(const SessionPtr& session, const Json& event);
    void send_deltas(const SessionPtr& session);
    void commit(const SessionPtr& session);
    void finish_item(const SessionPtr& session, const std::string& id, const Samples& samples);
    void break_connection(const SessionPtr& session);
    void send(const SessionPtr& session, Json event);

    std::shared_ptr<SharedState> state_;
    QObject home_;  // parent and connection context of every socket
    QTcpServer tcp_;
    QWebSocketServer websockets_;
    std::map<quint16, PendingUpgrade> pending_;  // by the client's port
};

// Port 0 lets the system choose a free port, and the chosen one is returned, or -1 if listening
// failed.
int Hub::listen() {
    QObject::connect(&tcp_, &QTcpServer::newConnection, &home_, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* socket = tcp_.nextPendingConnection()) {
            socket->setParent(&home_);
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            QObject::connect(socket, &QTcpSocket::readyRead, &home_, [this, socket] { route(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, &home_, [socket] { socket->deleteLater(); });
            // Bytes that arrived before readyRead was connected may raise no further signal, so
            // the head is looked at once right away.
            route(socket);
        }
    });
    QObject::connect(&websockets_, &QWebSocketServer::newConnection, &home_, [this] { open_sessions(); });
    return tcp_.listen(QHostAddress::LocalHost, 0) ? tcp_.serverPort() : -1;
}

// Once the request head is complete (peeked, so whoever takes the socket reads it all), the connection goes
// to the live session or to the file stand-in.
void Hub::route(QTcpSocket* socket) {
    const QByteArray seen = socket->peek(socket->bytesAvailable());
    const auto end = seen.indexOf("\r\n\r\n");
    // An incomplete head waits for the next readyRead; as nothing was consumed, the next peek
    // starts at the first byte again. A head past the limit goes on with an empty Head, whose path
    // matches nothing, and is passed through.
    if (end < 0 && seen.size() < kLongestHead) return;
    // Removes the two handlers that listen installed. Otherwise route would run again on later
    // bytes, after the socket has gone to its new user.
    QObject::disconnect(socket, nullptr, &home_, nullptr);
    const Head head = parse_head(end < 0 ? std::string() : seen.left(end).toStdString());
    const bool live = state_->read([](const auto& s) { return s.realtime; });
    if (live && head.path == "/v1/realtime" && head.upgrades_to_websocket()) {
        upgrade(socket, head);
    } else {
        pass_through(socket);
    }
}

void Hub::upgrade(QTcpSocket* socket, const Head& head) {
    const std::string authorization = head.header("authorization");
    const std::string key = state_->read([](const auto& s) { return s.api_key; });
    if (authorization != "Bearer " + key) {
        // Unread bytes at close would reset the connection and could take the answer with them.
        socket->readAll();
        socket->write(QByteArray::fromStdString(unauthorised_answer(authorization)));
        // Connected before the close begins, because with nothing left to write disconnectFromHost
        // may finish at once. If bytes are waiting, it sends them first.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        return;
    }
    // Stored before the handshake, because open_sessions finds it again by the same peer port. The
    // descriptor has to be taken now, while the plain TCP socket is still at hand.
    pending_[socket->peerPort()] = {head.target, authorization, socket->socketDescriptor()};
    // The WebSocket server owns the socket from here on.
    socket->setParent(nullptr);
    websockets_.handleConnection(socket);
}

// Relays between the client and a new connection to the files server. The handlers hold QPointers,
// which turn null when a socket is deleted, so a late signal from one side cannot reach a deleted
// other side.
void Hub::pass_through(QTcpSocket* socket) {
    auto* upstream = new QTcpSocket(&home_);
    const QPointer<QTcpSocket> client(socket);
    const QPointer<QTcpSocket> files(upstream);
    // Either side may be gone already: the other's last bytes can come after it.
    const auto forward = [](const QPointer<QTcpSocket>& from_side, const QPointer<QTcpSocket>& to_side) {
        QTcpSocket* from = from_side.data();
        QTcpSocket* to = to_side.data();
        // Until the target is connected, the bytes stay in the source's buffer. The request head
        // that route peeked at waits there, and the upstream's connected handler forwards it.
        if (from != nullptr && to != nullptr && to->state() == QAbstractSocket::ConnectedState &&
            from->bytesAvailable() > 0) {
            to->write(from->readAll());
        }
    };
    // Either side's end ends the other, once what it sent has been passed on.
    const auto ended = [forward](const QPointer<QTcpSocket>& from_side, const QPointer<QTcpSocket>& to_side) {
        forward(from_side, to_side);
        // Closing the other side brings it to UnconnectedState in turn, and its own handler then
        // deletes it; each side thus schedules its own deletion.
        if (QTcpSocket* to = to_side.data()) to->disconnectFromHost();
        if (QTcpSocket* from = from_side.data()) from->deleteLater();
    };
    QObject::connect(socket, &QTcpSocket::readyRead, &home_, [=] { forward(client, files); });
    QObject::connect(upstream, &QTcpSocket::readyRead, &home_, [=] { forward(files, client); });
    QObject::connect(upstream, &QTcpSocket::connected, &home_, [=] {
        upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        forward(client, files);
    });
    QObject::connect(socket, &QTcpSocket::stateChanged, &home_, [=](QAbstractSocket::SocketState now) {
        if (now == QAbstractSocket::UnconnectedState) ended(client, files);
    });
    // A refused connection to the files server also ends in UnconnectedState but emits no
    // disconnected signal. Watching the state closes the client in that case too.
    QObject::connect(upstream, &QTcpSocket::stateChanged, &home_, [=](QAbstractSocket::SocketState now) {
        if (now == QAbstractSocket::UnconnectedState) ended(files, client);
    });
    const int port = state_->read([](const auto& s) { return s.files_port; });
    upstream->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
}

void Hub::open_sessions() {
    while (QWebSocket* socket = websockets_.nextPendingConnection()) {
        socket->setParent(&home_);
        auto session = std::make_shared<LiveSession>();
        session->socket = socket;
        // If no entry is found, the session still opens, with an empty target and authorization in
        // its record and no descriptor.
        const auto found = pending_.find(socket->peerPort());
        RealtimeSessionRecord record;
        if (found != pending_.end()) {
            record.target = found->second.target;
            record.authorization = found->second.authorization;
            session->descriptor = found->second.descriptor;
            pending_.erase(found);
        }
        record.opened_at = std::chrono::steady_clock::now();
        // The index is taken and the record added under one lock, so the index is sure to belong
        // to this record.
        state_->change([&](auto& s) {
            session->index = s.sessions.size();
            s.sessions.push_back(std::move(record));
        });
        // The handlers share ownership of the session, and their context is the socket: when it is
        // deleted, the connections go and release their hold.
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                         [this, session](const QString& text) { handle(session, text); });
        QObject::connect(socket, &QWebSocket::disconnected, socket, [this, session] {
            state_->change_session(session->index, [](auto& r) { r.ended = true; });
            session->socket->deleteLater();
        });
        send(session, {{"type", "session.created"}, {"session", created_session()}});
    }
}

void Hub::handle(const SessionPtr& session, const QString& text) {
    if (session->broken) return;
    const std::string raw = text.toStdString();
    // With false as the last argument a parse error throws nothing but gives a discarded value,
    // which member treats like any other non-object.
    const Json event = Json::parse(raw, nullptr, false);
    const bool object = !event.is_discarded() && event.is_object();
    const std::string type = member(event, "type").is_string() ? event["type"].get<std::string>() : "";
    // Recorded before the event is judged, so refused and unreadable events count as well.
    state_->change_session(session->index, [&](auto& r) { r.client_events.push_back(type); });
    if (!object) {
        send(session,
             invalid("invalid_json", "The server could not parse the event: it is not a JSON object."));
    } else if (type == "session.update") {
        update_session(session, event, raw);
    } else if (type == "input_audio_buffer.append") {
        append(session, event);
    } else if (type == "input_audio_buffer.commit") {
        commit(session);
    } else if (type == "input_audio_buffer.clear") {
        // Drops the uncommitted audio from the item alone; the record and session_samples keep it.
        // The number is not used up, so the next item has the same id.
        session->item.clear();
        session->next_delta_at = 0;
        send(session, {{"type", "input_audio_buffer.cleared"}});
    } else {
        send(session, invalid("invalid_value", "Invalid value: '" + type +
                                                   "'. Supported values are: 'session.update', "
                                                   "'input_audio_buffer.append', 'input_audio_buffer.commit' "
                                                   "and 'input_audio_buffer.clear'."));
    }
}

void Hub::update_session(const SessionPtr& session, const Json& event, const std::string& raw) {
    // The raw text is kept even if the update is then refused.
    state_->change_session(session->index, [&](auto& r) { r.session_update = raw; });
    const Json given = member(event, "session");
    const auto models = state_->read([](const auto& s) { return s.models; });
    if (auto refusal = refusal_of_update(given, models)) {
        send(session, *refusal);
        return;
    }
    Json echo = {{"id", "sess_fake_live"}, {"object", "realtime.transcription_session"}};
    // Keys from the client's session replace those set above, and the rest is added. The echo
    // holds what was given, not a full session: {"type": "transcription"} comes back as id, object
    // and type.
    echo.update(given);
    send(session, {{"type", "session.updated"}, {"session", echo}});
}

void Hub::append(const SessionPtr& session, const Json& event) {
    auto audio = decoded_audio(member(event, "audio"));
    if (auto* refusal = std::get_if<Json>(&audio)) {
        send(session, *refusal);
        return;
    }
    const Samples& samples = std::get<Samples>(audio);
    session->item.insert(session->item.end(), samples.begin(), samples.end());
    session->session_samples += samples.size();
    state_->change_session(session->index,
                           [&](auto& r) { r.audio.insert(r.audio.end(), samples.begin(), samples.end()); });
    // Checked after the audio has been recorded, so the append that crosses the limit is in the
    // record but gets no delta. A limit of 0.5 is reached at 12000 samples.
    const double limit = state_->read([](const auto& s) { return s.break_after; });
    if (limit >= 0 && static_cast<double>(session->session_samples) >= limit * kRate) {
        break_connection(session);
        return;
    }
    send_deltas(session);
}

// A delta each time the current item has grown by another interval.
void Hub::send_deltas(const SessionPtr& session) {
    // Both are copied out so that the maker runs without the lock; under it, a maker that calls
    // back into the server would deadlock.
    const auto [interval, maker] =
        state_->read([](const auto& s) { return std::make_pair(s.delta_interval, s.delta_maker); });
    if (!maker || interval.count() <= 0) return;
    // The interval in samples: 500 ms gives 500 * 24000 / 1000 = 12000.
    const auto step = static_cast<std::size_t>(std::max<long>(1, interval.count() * kRate / 1000));
    // 0: the item has just begun.
    if (session->next_delta_at == 0) session->next_delta_at = step;
    // One large append can be due several deltas: with a step of 12000, a first append of 30000
    // samples sends two and leaves 36000 as the next mark. Both maker calls get all 30000 samples.
    while (session->item.size() >= session->next_delta_at) {
        // Advanced before the maker runs, because the continue for an empty text would otherwise
        // repeat the same mark forever.
        session->next_delta_at += step;
        const std::string delta = maker(session->item, static_cast<double>(session->session_samples) / kRate);
        if (delta.empty()) continue;
        state_->change_session(session->index, [&](auto& r) { r.deltas_sent.push_back(delta); });
        send(session, {{"type", "conversation.item.input_audio_transcription.delta"},
                       {"item_id", item_id(session->committed + 1)},
                       {"content_index", 0},
                       {"delta", delta}});
    }
}

void Hub::commit(const SessionPtr& session) {
    // A refused commit leaves the item as it is, so the client can append more and commit again.
    // 1200 samples are reported as 50.00ms.
    if (session->item.size() < kShortestItem) {
        char message[200];
        std::snprintf(
            message, sizeof message,
            "Error committing input audio buffer: buffer too small. Expected at least 100ms of audio, "
            "but buffer only has %.2fms of audio.",
            static_cast<double>(session->item.size()) * 1000.0 / kRate);
        send(session, invalid("input_audio_buffer_commit_empty", message));
        return;
    }
    const std::string id = item_id(++session->committed);
    send(session, {{"type", "input_audio_buffer.committed"},
                   {"item_id", id},
                   {"previous_item_id",
                    session->previous_item.empty() ? Json(nullptr) : Json(session->previous_item)}});
    // Stores the running total of recorded audio, not the item's length: items of 2400 and 4800
    // samples give 2400 and 7200. Audio that was cleared in between counts too.
    state_->change_session(session->index, [&](auto& r) { r.commits.push_back(r.audio.size()); });
    session->previous_item = id;
    Samples samples = std::move(session->item);
    // A moved-from vector has no specified content, so it is emptied explicitly before the next
    // item begins.
    session->item.clear();
    session->next_delta_at = 0;
    const auto wait = state_->read([](const auto& s) { return s.completion_time; });
    // Even with no wait the transcript comes from the event loop, after this call has returned.
    // The socket as context cancels the timer when it is deleted. Each item keeps the wait that
    // was set at its commit.
    QTimer::singleShot(wait, session->socket, [this, session, id, samples = std::move(samples)] {
        finish_item(session, id, samples);
    });
}

void Hub::finish_item(const SessionPtr& session, const std::string& id, const Samples& samples) {
    if (session->broken) return;
    // Read when the item finishes, so a failure set after the commit but before the transcript
    // still applies. The transcriber is a copy and runs without the lock.
    const auto [failure, transcriber] =
        state_->read([](const auto& s) { return std::make_pair(s.failure, s.transcriber); });
    if (failure) {
        send(session,
             {{"type", "conversation.item.input_audio_transcription.failed"},
              {"item_id", id},
              {"content_index", 0},
              {"error",
               {{"type", "transcription_error"}, {"code", "audio_unintelligible"}, {"message", *failure}}}});
        return;
    }
    // An empty transcriber function gives an empty transcript. The usage is the item's own length:
    // 36000 samples are 1.5 seconds.
    send(session,
         {{"type", "conversation.item.input_audio_transcription.completed"},
          {"item_id", id},
          {"content_index", 0},
          {"transcript", transcriber ? transcriber(samples, kRate) : std::string()},
          {"usage", {{"type", "duration"}, {"seconds", static_cast<double>(samples.size()) / kRate}}}});
}

// A reset rather than an orderly close: what a dropped link looks like to the client.
void Hub::break_connection(const SessionPtr& session) {
    // Set before abort, which may emit disconnected while it runs; nothing is sent on this session
    // from here on.
    session->broken = true;
    if (session->descriptor >= 0) {
        // Lingering switched on with a time of zero makes the close discard unsent data and send a
        // reset instead of the normal end of stream.
        const linger reset{1, 0};
        ::setsockopt(static_cast<int>(session->descriptor), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    session->socket->abort();
    state_->change_session(session->index, [](auto& r) { r.ended = true; });
}

void Hub::send(const SessionPtr& session, Json event) {
    // An event for a closed or broken session is dropped without using up an event number.
    if (session->broken || session->socket->state() != QAbstractSocket::ConnectedState) return;
    event["event_id"] = "event_fake_" + std::to_string(++session->events_sent);
    // Texts from the test's functions have to be valid UTF-8, because dump() throws on anything
    // else.
    session->socket->sendTextMessage(QString::fromStdString(event.dump()));
}

}  // namespace

// Gives the nested type declared in the header its content, while SharedState itself stays local
// to this file.
struct FakeRealtimeServer::State : SharedState {};

// The fake's thread: it makes the hub, runs the event loop until told to quit, and destroys the hub.
class FakeRealtimeServer::Loop : public QThread {
  public:
    explicit Loop(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Starts the thread and blocks until run has reported its port. It can be called once per
    // Loop, since the promise yields a single future.
    int start_listening() {
        auto port = ready_.get_future();
        start();
        return port.get();
    }

  protected:
    void run() override {
        // Built here and not as a member, so that its Qt objects belong to this thread; it is
        // destroyed when run returns, before wait() lets the owner go on.
        Hub hub(state_);
        const int port = hub.listen();
        ready_.set_value(port);
        // After a failed listen the thread simply ends, which lets the constructor's wait()
        // return.
        if (port > 0) exec();
    }

  private:
    std::shared_ptr<State> state_;
    std::promise<int> ready_;
};

FakeRealtimeServer::FakeRealtimeServer(FakeOpenAIServer& files, std::string api_key)
    : state_(std::make_shared<State>()) {
    // Qt's event loops need an application object; a test program with gtest's main() has none.
    if (QCoreApplication::instance() == nullptr) {
        // Static because QCoreApplication keeps references to argc and argv for as long as it
        // exists.
        static int argc = 1;
        static char name[] = "fake_realtime_server";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
    // Written without the lock because the fake's thread does not exist yet. The port is set after
    // the start, but the hub does not read it.
    state_->api_key = std::move(api_key);
    state_->files_port = files.port();
    loop_ = std::make_unique<Loop>(state_);
    state_->port = loop_->start_listening();
    if (state_->port <= 0) {
        // The destructor does not run when the constructor throws, and destroying a QThread that
        // is still running is fatal, so the thread is waited for here.
        loop_->wait();
        throw std::runtime_error("the fake live session could not listen on 127.0.0.1");
    }
}

FakeRealtimeServer::~FakeRealtimeServer() {
    // Quits the event loop and then waits for the thread, so the functions a test has set are no
    // longer called once this returns.
    loop_->quit();
    loop_->wait();
}

std::string FakeRealtimeServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + "/v1";
}

int FakeRealtimeServer::port() const {
    return state_->port;
}

void FakeRealtimeServer::without_realtime() {
    // Looked up when a connection's head is complete, so sessions already open carry on.
    state_->change([](SharedState& s) { s.realtime = false; });
}

void FakeRealtimeServer::set_accepted_models(std::vector<std::string> models) {
    state_->change([&](SharedState& s) { s.models = std::move(models); });
}

void FakeRealtimeServer::set_transcriber(
    std::function<std::string(const std::vector<std::int16_t>&, int)> f) {
    // The function runs on the fake's thread, so whatever it shares with the test needs its own
    // synchronisation.
    state_->change([&](SharedState& s) { s.transcriber = std::move(f); });
}

void FakeRealtimeServer::set_deltas(
    std::chrono::milliseconds interval,
    std::function<std::string(const std::vector<std::int16_t>&, double)> maker) {
    // Both change under one lock, so the hub cannot pair a new interval with the old maker. An
    // interval of zero or an empty maker turns deltas off. An item already under way keeps its
    // next mark and uses the new step after it.
    state_->change([&](SharedState& s) {
        s.delta_interval = interval;
        s.delta_maker = std::move(maker);
    });
}

void FakeRealtimeServer::set_completion_time(std::chrono::milliseconds after_commit) {
    state_->change([&](SharedState& s) { s.completion_time = after_commit; });
}

void FakeRealtimeServer::fail_items(const std::string& message) {
    state_->change([&](SharedState& s) {
        s.failure = message.empty() ? std::nullopt : std::optional<std::string>(message);
    });
}

void FakeRealtimeServer::break_after(double audio_seconds) {
    state_->change([&](SharedState& s) { s.break_after = audio_seconds; });
}

std::vector<RealtimeSessionRecord> FakeRealtimeServer::sessions() const {
    // Returns a copy of every record, audio included, so the caller can look at it while sessions
    // go on.
    return state_->read([](const SharedState& s) { return s.sessions; });
}

bool FakeRealtimeServer::wait_for(const std::function<bool(const std::vector<RealtimeSessionRecord>&)>& done,
                                  std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition sees a copy and runs without the lock, so it may call the server itself. It is
    // tested at least once, even with a timeout of zero.
    while (!done(sessions())) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // Called without the lock, since handlers run from here may use the server's setters.
        QCoreApplication::processEvents();
        std::unique_lock<std::mutex> lock(state_->mutex);
        // Sleeps at most 2 ms at a time so that this thread's events keep flowing, and no longer
        // than the deadline allows. A change wakes it sooner; a missed or spurious wake-up does no
        // harm because the loop tests again.
        state_->changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                           std::chrono::milliseconds(2), deadline - now));
    }
    return true;
}

}  // namespace corvane::test
