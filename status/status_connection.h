#pragma once
// One connection of the status listener, on the listener's own event loop: reads a request head
// under an absolute deadline counted from the moment it started waiting (accept, or the end of
// the previous answer), answers it, and waits for the next one or closes. A trickling peer
// cannot stretch the deadline, and at most a head's worth of its bytes is kept.
#include <array>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "status/http_head.h"
#include "status/status_routes.h"

namespace kavix::status {

struct ConnectionHooks {
    std::function<Response(const RequestHead&, bool loopback)> answer;
    std::function<void(std::uint64_t id)> answering;  // the set's bookkeeping
    std::function<void(std::uint64_t id)> waiting;
    std::function<void(std::uint64_t id)> closed;
    // How long a request (the first, or the next on a kept-alive connection) may take to
    // arrive whole; shorter while the listener is crowded.
    std::function<std::chrono::milliseconds(bool first)> headDeadline;
};

class StatusConnection : public std::enable_shared_from_this<StatusConnection> {
  public:
    static constexpr auto kWriteDeadline = std::chrono::seconds(10);

    StatusConnection(asio::ip::tcp::socket socket, std::uint64_t id, bool loopback,
                     const ConnectionHooks& hooks);
    void start();
    // Closes at once (evicted, or the listener stops); the hooks' closed() follows.
    void close();
    std::uint64_t id() const { return id_; }

  private:
    void arm(std::chrono::steady_clock::duration within);
    void read();
    void take(std::string_view bytes);
    void respond(const Response& response, bool headOnly, bool keepAlive);

    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;
    std::uint64_t id_;
    bool loopback_;
    const ConnectionHooks& hooks_;
    HeadParser parser_;
    std::array<char, 2048> buffer_{};
    std::string next_;  // bytes after the head (a pipelined request)
    std::string out_;
    bool closed_ = false;
};

}  // namespace kavix::status
