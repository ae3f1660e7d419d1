/*
 * Runs a loopback TCP proxy on one thread, around a `ppoll` loop that owns the sockets and the
 * simulated link. What `read_from` takes from one end is cut by `carry` into packets with a due
 * time; `release` moves those that are due into the other end's `out`, and `flush` writes them.
 * The loop sleeps until a socket is ready, the next packet is due or a queue is short enough to
 * read again. Its constructor must finish the setup before the thread starts, and its destructor
 * must wake and join that thread before the state goes; only the atomic counters are shared while
 * it runs.
 */
#include "shaped_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

// A chunk goes on the link as TCP segments: each is released when its own last byte has crossed, not when the
// whole chunk has, and each carries its IP and TCP headers (with timestamps) beside the payload.
constexpr std::size_t kSegment = 1448;
// With a full segment this makes 1500 bytes on the link: 0.3 ms at 40 Mbit/s.
constexpr std::size_t kHeaders = 52;
// A sender is read while its direction has less than this to carry: enough to keep the link busy between two
// turns of the loop, short enough that the sender's own buffers hold the rest, as they would on the real
// link.
constexpr auto kShortQueue = std::chrono::milliseconds(10);
// Caps a single read. 10 ms of link time reaches this size at about 52 Mbit/s; a faster link fills
// its queue over several turns.
constexpr std::size_t kMostRead = 64 * 1024;

// Without this the kernel may hold small writes back until earlier ones are acknowledged, adding a
// wait that the simulated link did not ask for.
void no_delay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void non_blocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// One side of a proxied connection: the socket, what is due to be written to it, and how far it is closed.
struct End {
    int fd = -1;
    std::string out;
    bool read_ended = false;  // its sender closed: nothing more to read
    bool end_due = false;     // that close has crossed the link: shut our writing once `out` is written
    bool write_shut = false;
};

struct Connection {
    End client;
    End service;
    // With a one-way delay of 30 ms this is 60 ms after the accept; until then the client's socket
    // is not polled for reading.
    Clock::time_point open_at;  // when the client's handshake would be done
    // Only marks the connection. The sweep at the top of the next turn closes and erases it, so
    // entries stay put while poll results are being handled.
    bool broken = false;
};

struct Packet {
    // An id, not a pointer: the connection may be gone before its packets are due.
    int connection;
    std::string bytes;  // empty: the sender's close
    Clock::time_point due;
};

struct Direction {
    Direction(double bits, std::atomic<std::uint64_t>& count) : bits_per_second(bits), carried(count) {}

    double bits_per_second;
    std::atomic<std::uint64_t>& carried;
    // When the last byte queued so far will have left the sender's side, before the one-way delay.
    // A time in the past means an idle link.
    Clock::time_point free_at{};
    std::deque<Packet> in_flight;  // in order of `due`: one link, first in, first out, one delay

    Clock::duration backlog(Clock::time_point now) const {
        return free_at > now ? free_at - now : Clock::duration::zero();
    }
    bool short_queue(Clock::time_point now) const { return backlog(now) < kShortQueue; }
    // How much to read now: what fills the short queue, at least a segment.
    std::size_t room(Clock::time_point now) const {
        // At 5 Mbit/s an idle link gives 0.01 s * 5,000,000 / 8 = 6250 bytes, and a 4 ms backlog
        // leaves 3750. The difference can be negative when another connection filled the queue
        // earlier in the same turn; the result is then one segment.
        const double seconds = std::chrono::duration<double>(kShortQueue - backlog(now)).count();
        const auto bytes = static_cast<std::size_t>(std::max(0.0, seconds) * bits_per_second / 8);
        return std::clamp(bytes, kSegment, kMostRead);
    }
    Clock::duration time_on_link(std::size_t bytes) const {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(bytes + kHeaders) * 8 / bits_per_second));
    }
    // At 5 Mbit/s, 3000 bytes become segments of 1448, 1448 and 104, taking 2.4, 2.4 and 0.25 ms.
    // On an idle link with a 30 ms delay they are due after 32.4, 34.8 and 35.05 ms. `carried`
    // counts them now, not on arrival.
    void carry(int connection, const char* bytes, std::size_t size, Clock::time_point now,
               Clock::duration delay) {
        carried += size;
        for (std::size_t at = 0; at < size; at += kSegment) {
            const std::size_t n = std::min(kSegment, size - at);
            // Starting from `now` at the earliest keeps an idle link from saving up unused time
            // for a later burst.
            free_at = std::max(free_at, now) + time_on_link(n);
            in_flight.push_back({connection, std::string(bytes + at, n), free_at + delay});
        }
    }
    // The close takes no link time, so `free_at` stays as it is. Its due time is never before that
    // of the bytes queued ahead of it, which keeps the queue in order.
    void end(int connection, Clock::time_point now, Clock::duration delay) {
        in_flight.push_back({connection, std::string(), std::max(free_at, now) + delay});
    }
};

timespec as_timespec(Clock::duration d) {
    // A time already past becomes zero: `ppoll` rejects a negative timeout, and that error would
    // end the loop.
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(d, Clock::duration::zero()));
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
    t.tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
    return t;
}

}  // namespace

struct ShapedLink::Loop {
    int listen_fd = -1;
    int wake_fd = -1;
    int service_port = 0;
    Clock::duration delay;
    Direction up;
    Direction down;
    std::atomic<int>& accepted;
    // Handling poll results may add entries while others are in use; a map keeps references to
    // those valid.
    std::map<int, Connection> connections;
    // Ids are counted up rather than taken from descriptors, which the system reuses, so a late
    // packet cannot reach a newer connection.
    int next_id = 0;

    Loop(const LinkShape& shape, std::atomic<std::uint64_t>& up_bytes, std::atomic<std::uint64_t>& down_bytes,
         std::atomic<int>& accepted_count)
        : delay(shape.one_way_delay),
          up(shape.up_bits_per_second, up_bytes),
          down(shape.down_bits_per_second, down_bytes),
          accepted(accepted_count) {}

    // Also runs when the `ShapedLink` constructor throws, hence the checks for descriptors that
    // were never opened.
    ~Loop() {
        for (auto& [id, c] : connections)
            close_both(c);
        if (listen_fd >= 0) ::close(listen_fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    static void close_both(Connection& c) {
        for (End* end : {&c.client, &c.service}) {
            if (end->fd >= 0) ::close(end->fd);
            end->fd = -1;
        }
    }

    void accept_clients(Clock::time_point now) {
        for (;;) {
            const int client = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0) return;
            const int service = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<std::uint16_t>(service_port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // The service socket still blocks here, so `connect` gives a final answer instead of
            // "in progress". If it fails, the client is closed and not counted.
            if (service < 0 || connect(service, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                ::close(client);
                if (service >= 0) ::close(service);
                continue;
            }
            non_blocking(service);
            no_delay(client);
            no_delay(service);
            Connection c;
            c.client.fd = client;
            c.service.fd = service;
            // The client's first bytes leave after the SYN and its answer have crossed.
            c.open_at = now + 2 * delay;
            connections.emplace(next_id++, std::move(c));
            // Never lowered when a connection ends: this is a total, not the number now open.
            ++accepted;
        }
    }

    // Hands each packet that has crossed to the end it was going to.
    void release(Direction& direction, bool upwards, Clock::time_point now) {
        // Looking at the front is enough, since due times never decrease along the queue.
        while (!direction.in_flight.empty() && direction.in_flight.front().due <= now) {
            Packet packet = std::move(direction.in_flight.front());
            direction.in_flight.pop_front();
            const auto found = connections.find(packet.connection);
            // The connection was erased with packets still crossing. They are dropped, but the
            // link time they took stays spent.
            if (found == connections.end()) continue;
            End& to = upwards ? found->second.service : found->second.client;
            if (packet.bytes.empty()) {
                to.end_due = true;
            } else {
                to.out += packet.bytes;
            }
        }
    }

    // Writes what the socket will take. When it is full the rest stays in `out`, and `run` asks
    // for POLLOUT until it is gone.
    static void flush(End& end, bool& broken) {
        while (!end.out.empty()) {
            // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE, which
            // ends the process by default.
            const ssize_t n = send(end.fd, end.out.data(), end.out.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) broken = true;
                return;
            }
            end.out.erase(0, static_cast<std::size_t>(n));
        }
        // Reached only with `out` empty, so the close follows the last byte. Only writing is shut;
        // the opposite direction can go on.
        if (end.end_due && !end.write_shut) {
            shutdown(end.fd, SHUT_WR);
            end.write_shut = true;
        }
    }

    void read_from(int id, End& from, Direction& direction, bool& broken, Clock::time_point now) {
        std::vector<char> buffer(direction.room(now));
        const ssize_t n = ::read(from.fd, buffer.data(), buffer.size());
        if (n > 0) {
            direction.carry(id, buffer.data(), static_cast<std::size_t>(n), now, delay);
        } else if (n == 0) {
            // A closed socket stays readable, so polling it again for input would make the loop
            // spin.
            from.read_ended = true;
            direction.end(id, now, delay);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            broken = true;
        }
    }

    void run() {
        std::vector<pollfd> fds;
        std::vector<std::pair<int, bool>> owners;  // per polled socket: connection, whether its client end
        for (;;) {
            Clock::time_point now = Clock::now();
            // Releasing before flushing lets bytes that are due go out in this same turn.
            release(up, true, now);
            release(down, false, now);
            for (auto it = connections.begin(); it != connections.end();) {
                Connection& c = it->second;
                flush(c.client, c.broken);
                flush(c.service, c.broken);
                const bool finished = c.client.read_ended && c.service.read_ended && c.client.write_shut &&
                                      c.service.write_shut;
                if (c.broken || finished) {
                    close_both(c);
                    it = connections.erase(it);
                } else {
                    ++it;
                }
            }

            fds.assign(1, pollfd{wake_fd, POLLIN, 0});
            fds.push_back({listen_fd, POLLIN, 0});
            // `owners` runs parallel to `fds`; the first two entries stand for the wake and
            // listening descriptors.
            owners.assign(2, {-1, false});
            // Left unset when nothing is timed, and `ppoll` then waits with no limit.
            std::optional<Clock::time_point> wake_at;
            const auto wake_by = [&wake_at](Clock::time_point t) {
                wake_at = wake_at ? std::min(*wake_at, t) : t;
            };
            for (const Direction* direction : {&up, &down}) {
                if (!direction->in_flight.empty()) wake_by(direction->in_flight.front().due);
                // The moment the backlog is down to 10 ms and reading may resume: a backlog of 14
                // ms wakes the loop in 4.
                if (!direction->short_queue(now)) wake_by(direction->free_at - kShortQueue);
            }
            for (auto& [id, c] : connections) {
                const bool open = now >= c.open_at;
                if (!open) wake_by(c.open_at);
                const short client_events =
                    static_cast<short>((open && !c.client.read_ended && up.short_queue(now) ? POLLIN : 0) |
                                       (c.client.out.empty() ? 0 : POLLOUT));
                const short service_events =
                    static_cast<short>((!c.service.read_ended && down.short_queue(now) ? POLLIN : 0) |
                                       (c.service.out.empty() ? 0 : POLLOUT));
                // A socket with nothing asked of it is left out: poll would still report its hang-up at once.
                fds.push_back({client_events != 0 ? c.client.fd : -1, client_events, 0});
                owners.emplace_back(id, true);
                // `ppoll` skips a negative descriptor, but its slot remains, so the indexes still
                // match `owners`.
                fds.push_back({service_events != 0 ? c.service.fd : -1, service_events, 0});
                owners.emplace_back(id, false);
            }
            timespec timeout{};
            // The clock is read again because the work since `now` has used up part of the wait.
            if (wake_at) timeout = as_timespec(*wake_at - Clock::now());
            // `ppoll` takes nanoseconds; the whole milliseconds of `poll` would be too coarse for
            // segments that take 0.3 ms. An interrupted wait leaves `revents` at zero, so the loop
            // just goes round.
            if (ppoll(fds.data(), fds.size(), wake_at ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) {
                return;
            }
            if (fds[0].revents != 0) return;
            now = Clock::now();
            // Clients accepted here have no slot in `fds` yet and are first polled on the next
            // turn.
            if (fds[1].revents != 0) accept_clients(now);
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                Connection& c = connections.at(owners[i].first);
                End& end = owners[i].second ? c.client : c.service;
                // Hang-ups and errors are reported unasked. Reading only where POLLIN was
                // requested keeps a full queue from being fed further; the read itself then tells
                // a close from a failure.
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && (fds[i].events & POLLIN) != 0) {
                    read_from(owners[i].first, end, owners[i].second ? up : down, c.broken, now);
                } else if ((fds[i].revents & POLLERR) != 0) {
                    c.broken = true;
                }
            }
        }
    }
};

// `loop_` is declared before the counters, so `Loop` binds references to atomics not yet
// constructed; its constructor must not read or write them.
ShapedLink::ShapedLink(int service_port, LinkShape shape)
    : loop_(std::make_unique<Loop>(shape, bytes_up_, bytes_down_, connections_)) {
    loop_->service_port = service_port;
    loop_->wake_fd = eventfd(0, EFD_CLOEXEC);
    loop_->listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The port stays zero, so the system picks a free one, and `getsockname` reads it back into
    // `at`.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (loop_->wake_fd < 0 || loop_->listen_fd < 0 ||
        bind(loop_->listen_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        listen(loop_->listen_fd, 64) != 0 ||
        getsockname(loop_->listen_fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
        throw std::runtime_error(std::string("the shaped link cannot listen: ") + std::strerror(errno));
    }
    port_ = ntohs(at.sin_port);
    // Comes last, as the thread uses the descriptors and the service port without a lock.
    thread_ = std::thread([loop = loop_.get()] { loop->run(); });
}

// The write makes `ppoll` return and `run` end, dropping what is still crossing. The join must
// come before `loop_` is destroyed, as the thread works on it.
ShapedLink::~ShapedLink() {
    // An eventfd takes an 8-byte integer, and a non-zero one makes it readable.
    const std::uint64_t one = 1;
    if (::write(loop_->wake_fd, &one, sizeof one) < 0) std::perror("shaped link");
    thread_.join();
}

}  // namespace corvane::bench
