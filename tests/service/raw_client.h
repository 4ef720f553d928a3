#pragma once
// A test client that says what it likes over a raw socket: raw bytes, or requests enciphered
// under any key; from any loopback address.
#include <sys/socket.h>
#include <sys/time.h>

#include <asio.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "protocol/connection_codec.h"
#include "protocol/filter.h"
#include "protocol/format.h"
#include "protocol/frame.h"
#include "protocol/message_codec.h"
#include "test_server.h"

namespace kavix::testing {

// A client that says what it likes: raw bytes, or requests enciphered under any key.
class RawClient {
  public:
    // `from` is the local address to connect from (any of 127.0.0.0/8 reaches the server).
    explicit RawClient(std::uint16_t port, const std::string& from = "127.0.0.1")
        : socket_(context_), codec_({kCipherKey, 1 << 20, 1024}) {
        socket_.open(asio::ip::tcp::v4());
        socket_.bind({asio::ip::make_address(from), 0});
        socket_.connect({asio::ip::make_address("127.0.0.1"), port});
        // A bound on every read, so a server that fails to hang up fails the test instead.
        timeval limit{20, 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        while (!codec_.greetingReceived()) {
            const auto bytes = receive();
            if (bytes.empty()) throw EOSError("no greeting");
            greeting_.insert(greeting_.end(), bytes.begin(), bytes.end());
            codec_.feed(bytes);
        }
    }

    void sendRaw(const protocol::Bytes& bytes) { asio::write(socket_, asio::buffer(bytes)); }

    // A request as the filters of the greeting carry it, under `key`. The cipher is one stream
    // per direction: the right key continues this connection's stream, another starts its own.
    protocol::Bytes frameFor(const protocol::Request& request, const std::string& key) {
        return frameForMessage(protocol::encodeRequest(request), key);
    }
    protocol::Bytes frameForMessage(const protocol::Bytes& message, const std::string& key) {
        auto fresh = protocol::FilterChain::build(protocol::FilterChain::Direction::Send,
                                                  codec_.greeting().filters, {key}, 1 << 24);
        if (key == kCipherKey && !send_) send_.emplace(std::move(fresh));
        auto& chain = key == kCipherKey ? *send_ : fresh;
        return protocol::encodeFrame(chain.process(message), 1 << 24);
    }

    // Everything the server says until it hangs up.
    std::vector<protocol::Answer> answersUntilClosed() {
        std::vector<protocol::Answer> answers;
        for (;;) {
            const auto bytes = receive();
            if (bytes.empty()) {
                std::error_code ignored;
                socket_.close(ignored);
                return answers;
            }
            codec_.feed(bytes);
            while (auto a = codec_.nextAnswer()) answers.push_back(std::move(*a));
        }
    }

    void shutdownSending() { ::shutdown(socket_.native_handle(), SHUT_WR); }
    std::uint16_t localPort() const { return socket_.local_endpoint().port(); }

    // The next answer; throws when the server hangs up first.
    protocol::Answer nextAnswer() {
        for (;;) {
            if (auto a = codec_.nextAnswer()) return std::move(*a);
            const auto bytes = receive();
            if (bytes.empty()) throw EOSError("the server hung up");
            codec_.feed(bytes);
        }
    }

    // Authenticates with the right credentials and waits for the answer.
    void authenticate() {
        sendRaw(frameFor({1, protocol::Authenticate{kUser, kPassword, "tcp/ip"}}, kCipherKey));
        const auto answer = nextAnswer();
        if (!std::holds_alternative<protocol::Accepted>(answer.body))
            throw EOSError("not accepted");
    }

  private:
    protocol::Bytes receive() {
        std::uint8_t buffer[4096];
        const ssize_t n = ::recv(socket_.native_handle(), buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            throw EOSError("the server did not hang up");
        return n <= 0 ? protocol::Bytes{} : protocol::Bytes(buffer, buffer + n);
    }

    asio::io_context context_;
    asio::ip::tcp::socket socket_;
    protocol::ClientCodec codec_;
    protocol::Bytes greeting_;
    std::optional<protocol::FilterChain> send_;
};

}  // namespace kavix::testing
