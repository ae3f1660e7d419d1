// A link of a given bandwidth and delay between a client and a service on 127.0.0.1, made in user space (no
// netem here): a TCP proxy whose two directions each carry their bytes as the link would.
//
//   ShapedLink link(fake.port(), {5'000'000, 40'000'000, std::chrono::milliseconds(30)});
//   setenv("OPENAI_BASE_URL", ("http://127.0.0.1:" + std::to_string(link.port()) + "/v1").c_str(), 1);
//
// Each direction is one link shared by every connection: a chunk read from its sender is sent on when the
// link has carried it (its bytes and their headers at the bandwidth, after everything read before it) plus
// the one-way delay. A sender is read only while its direction's queue is short, so the back-pressure of a
// slow link reaches it through TCP as it would on the real link. A new connection's first bytes wait for the
// round trip its handshake would take.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace corvane::bench {

struct LinkShape {
    double up_bits_per_second;    // client -> service
    double down_bits_per_second;  // service -> client
    std::chrono::microseconds one_way_delay;
};

class ShapedLink {
  public:
    // Listens on an ephemeral port of 127.0.0.1 and connects each client to `service_port` there.
    ShapedLink(int service_port, LinkShape shape);
    ~ShapedLink();
    ShapedLink(const ShapedLink&) = delete;
    ShapedLink& operator=(const ShapedLink&) = delete;

    int port() const { return port_; }
    // Payload carried so far (headers of the packets not counted).
    std::uint64_t bytes_up() const { return bytes_up_.load(); }
    std::uint64_t bytes_down() const { return bytes_down_.load(); }
    int connections() const { return connections_.load(); }

  private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
    int port_ = -1;
    std::atomic<std::uint64_t> bytes_up_{0};
    std::atomic<std::uint64_t> bytes_down_{0};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace corvane::bench
