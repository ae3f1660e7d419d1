/*
 * Asks sway or Hyprland over its Unix socket which window has the keyboard focus, and takes that
 * window's application names out of the JSON answer. focused_application picks the compositor from
 * the environment and fixes one deadline. sway_tree or hyprland_active_window then does the
 * exchange through a Socket, whose waits share that deadline, and focused_in_sway_tree or
 * active_in_hyprland_window parses the text. A failed connection, a timeout, a malformed reply and
 * a tree without a focused window end alike in an empty list.
 */
#include "platform/wayland/focused_window.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/local_socket.h"

namespace corvane::wayland {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A tree of a few hundred windows is some hundred kilobytes; more than this is not a compositor answering.
constexpr std::size_t kMaxAnswer = 64u << 20;

// sway-ipc(7): every message starts with this, then the payload's length and the message type, both
// 32-bit in the host's byte order.
constexpr char kSwayMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t kSwayGetTree = 4;
// 6 bytes of magic, which has no terminating zero, plus two 4-byte numbers: 14 bytes, in requests
// and answers alike.
constexpr std::size_t kSwayHeader = sizeof kSwayMagic + 2 * sizeof(std::uint32_t);

// The member `key` of `object`, or null when it has none; `object` is an object.
const Json& member(const Json& object, const char* key) {
    // Static because the caller gets a reference, which must outlive this call. The contains()
    // check comes first because at() throws for a key that is not there.
    static const Json none;
    return object.contains(key) ? object.at(key) : none;
}

// Skips a missing key, a null, another kind of value and an empty string, so `names` holds only
// usable text. With "app_id": null nothing is added and the caller's next key comes first in the
// list.
void add_name(const Json& object, const char* key, std::vector<std::string>& names) {
    const Json& name = member(object, key);
    if (name.is_string() && !name.get_ref<const std::string&>().empty())
        names.push_back(name.get<std::string>());
}

// One connection for one request and its answer. It owns fd_, where -1 means not connected, and is
// not copyable because two owners would close the same descriptor. The descriptor is non-blocking,
// so the waiting happens in wait_for, where the deadline bounds it.
class Socket {
  public:
    Socket(const std::string& path, Clock::time_point deadline) : deadline_(deadline) {
        const std::optional<sockaddr_un> address = local_socket_address(path);
        if (path.empty() || !address) return;
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0) return;
        // A local socket connects at once or not at all.
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) close();
    }
    ~Socket() { close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool connected() const { return fd_ >= 0; }

    bool write_all(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            if (!wait_for(POLLOUT)) return false;
            // send may take only part of the bytes, so `done` marks where the next turn goes on.
            // MSG_NOSIGNAL turns a peer that has closed into an error here instead of a SIGPIPE,
            // which would end the process by default.
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Appends up to `count` bytes to `into`, fewer only at the end of the stream; false on an error or
    // when time runs out.
    bool read_up_to(std::size_t count, std::string& into) {
        char chunk[65536];
        while (count > 0) {
            if (!wait_for(POLLIN)) return false;
            const ssize_t n = ::recv(fd_, chunk, std::min(count, sizeof chunk), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) return false;
            // An orderly end of the stream counts as success even when bytes are lacking, so a
            // caller that needs an exact count compares the size itself.
            if (n == 0) return true;
            into.append(chunk, static_cast<std::size_t>(n));
            count -= static_cast<std::size_t>(n);
        }
        return true;
    }

  private:
    bool wait_for(short events) {
        for (;;) {
            // Worked out anew on every turn, so a wait interrupted by a signal does not start the
            // full time again. The cast drops fractions: with less than 1 ms left the time is up.
            // The check below also keeps a negative number from poll, which would take it as no
            // limit.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) return false;
            pollfd entry{fd_, events, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            // A hang-up or socket error also makes poll return more than 0; the send or recv that
            // follows then reports it.
            return ready > 0;
        }
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
    Clock::time_point deadline_;
};

// Sends a GET_TREE request and reads the answer in two steps: the 14-byte header first, then
// exactly as many bytes as it announces. A stream that ends early in either step gives nothing
// rather than half a tree.
std::optional<std::string> sway_tree(const std::string& path, Clock::time_point deadline) {
    Socket socket(path, deadline);
    if (!socket.connected()) return std::nullopt;
    std::string request(kSwayMagic, sizeof kSwayMagic);
    // Payload length 0, then the type: the request is the header alone.
    const std::uint32_t header[2] = {0, kSwayGetTree};
    request.append(reinterpret_cast<const char*>(header), sizeof header);
    if (!socket.write_all(request)) return std::nullopt;
    std::string answer;
    if (!socket.read_up_to(kSwayHeader, answer) || answer.size() != kSwayHeader ||
        answer.compare(0, sizeof kSwayMagic, kSwayMagic, sizeof kSwayMagic) != 0) {
        return std::nullopt;
    }
    std::uint32_t length = 0;
    std::uint32_t type = 0;
    // Copied out with memcpy because the numbers sit at offsets 6 and 10 of a character buffer,
    // which need not be aligned for a 32-bit read.
    std::memcpy(&length, answer.data() + sizeof kSwayMagic, sizeof length);
    std::memcpy(&type, answer.data() + sizeof kSwayMagic + sizeof length, sizeof type);
    // The length comes from the other side, so it is checked before anything of that size is read
    // into memory.
    if (type != kSwayGetTree || length > kMaxAnswer) return std::nullopt;
    std::string tree;
    if (!socket.read_up_to(length, tree) || tree.size() != length) return std::nullopt;
    return tree;
}

std::optional<std::string> hyprland_active_window(const QProcessEnvironment& environment,
                                                  Clock::time_point deadline) {
    const QString signature = environment.value(QStringLiteral("HYPRLAND_INSTANCE_SIGNATURE"));
    // Its sockets moved from /tmp to the runtime folder in version 0.40.
    QString path = environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/hypr/") +
                   signature + QStringLiteral("/.socket.sock");
    if (!QFileInfo::exists(path))
        path = QStringLiteral("/tmp/hypr/") + signature + QStringLiteral("/.socket.sock");
    Socket socket(path.toStdString(), deadline);
    if (!socket.connected() || !socket.write_all("j/activewindow")) return std::nullopt;
    // Hyprland closes the connection after its answer.
    std::string answer;
    // No length precedes this answer, so the end of the stream marks its end and kMaxAnswer only
    // caps it. If the connection stays open, the deadline passes and the answer read so far is
    // dropped.
    if (!socket.read_up_to(kMaxAnswer, answer)) return std::nullopt;
    return answer;
}

}  // namespace

std::vector<std::string> focused_in_sway_tree(const std::string& json) {
    // With false as the last argument a syntax error gives a discarded value instead of an
    // exception, and that is not an object either.
    const Json tree = Json::parse(json, nullptr, false);
    if (!tree.is_object()) return {};
    // A stack instead of recursion, so deeply nested containers do not use up the call stack. The
    // pointers lead into `tree`, which must stay alive and unchanged during the walk.
    std::vector<const Json*> pending{&tree};
    while (!pending.empty()) {
        const Json& node = *pending.back();
        pending.pop_back();
        if (!node.is_object()) continue;
        const Json& focused = member(node, "focused");
        if (focused.is_boolean() && focused.get<bool>()) {
            // An empty workspace or an output can have the focus too: then no application has it.
            std::vector<std::string> names;
            add_name(node, "app_id", names);
            const Json& properties = member(node, "window_properties");
            if (properties.is_object()) {
                add_name(properties, "instance", names);
                add_name(properties, "class", names);
            }
            return names;
        }
        // Floating windows hang in a list of their own, so following "nodes" alone would miss a
        // focused dialog.
        for (const char* children : {"nodes", "floating_nodes"}) {
            const Json& found = member(node, children);
            if (!found.is_array()) continue;
            for (const Json& child : found)
                pending.push_back(&child);
        }
    }
    return {};
}

std::vector<std::string> active_in_hyprland_window(const std::string& json) {
    const Json window = Json::parse(json, nullptr, false);
    if (!window.is_object()) return {};
    std::vector<std::string> names;
    add_name(window, "class", names);
    add_name(window, "initialClass", names);
    return names;
}

FocusTeller focus_teller(const QProcessEnvironment& environment) {
    // Sway is asked first: with both variables set, Hyprland is not tried, even if sway's socket
    // does not answer.
    if (!environment.value(QStringLiteral("SWAYSOCK")).isEmpty()) return FocusTeller::Sway;
    if (!environment.value(QStringLiteral("HYPRLAND_INSTANCE_SIGNATURE")).isEmpty())
        return FocusTeller::Hyprland;
    return FocusTeller::None;
}

std::vector<std::string> focused_application(const QProcessEnvironment& environment,
                                             std::chrono::milliseconds time_limit) {
    // Fixed before the connection is made, so sending and receiving together draw on one time
    // limit instead of having one each.
    const auto deadline = Clock::now() + time_limit;
    try {
        switch (focus_teller(environment)) {
            case FocusTeller::Sway: {
                const auto tree =
                    sway_tree(environment.value(QStringLiteral("SWAYSOCK")).toStdString(), deadline);
                return tree ? focused_in_sway_tree(*tree) : std::vector<std::string>();
            }
            case FocusTeller::Hyprland: {
                const auto window = hyprland_active_window(environment, deadline);
                return window ? active_in_hyprland_window(*window) : std::vector<std::string>();
            }
            case FocusTeller::None:
                break;
        }
    } catch (const std::exception&) {
        // Out of memory for a huge answer, or a JSON value of an unexpected kind: the focus stays unknown.
    }
    return {};
}

}  // namespace corvane::wayland
