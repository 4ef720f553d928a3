#pragma once
// A test client that says what it likes over a raw socket: raw bytes, or requests enciphered
// under any key; from any loopback address.
#include <sys/socket.h>
#include <sys/time.h>

#include <asio.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "protocol/connection_codec.h"
#include "protocol/filter.h"
#include "protocol/format.h"
#include "protocol/frame.h"
#include "protocol/message_codec.h"
#include "test_server.h"
#include "tls/tls_stream.h"

namespace kavix::testing {

// A client that says what it likes: raw bytes, or requests enciphered under any key.
class RawClient {
  public:
    // `from` is the local address to connect from (any of 127.0.0.0/8 reaches the server).
    // With `tls`, everything goes inside TLS (the server's certificate checked against it).
    // `pause`: how long it waits after connecting before it starts (its TLS handshake).
    explicit RawClient(std::uint16_t port, const std::string& from = "127.0.0.1",
                       std::shared_ptr<const tls::Context> tls = nullptr,
                       std::chrono::milliseconds pause = {})
        : socket_(context_), codec_({kCipherKey, 1 << 20, 1024}) {
        socket_.open(asio::ip::tcp::v4());
        socket_.bind({asio::ip::make_address(from), 0});
        socket_.connect({asio::ip::make_address("127.0.0.1"), port});
        std::this_thread::sleep_for(pause);
        // A bound on every read, so a server that fails to hang up fails the test instead.
        timeval limit{20, 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (tls) {
            tls_ = std::make_unique<tls::Stream>(std::move(tls), socket_.native_handle(),
                                                 tls::Role::Client, "127.0.0.1");
            const auto r = tls_->handshake();  // a blocking socket: done or failed
            if (!r.failure.empty() || r.want != tls::Want::Nothing)
                throw EOSError("TLS: " + r.failure);
        }
        while (!codec_.greetingReceived()) {
            const auto bytes = receive();
            if (bytes.empty()) throw EOSError("no greeting");
            greeting_.insert(greeting_.end(), bytes.begin(), bytes.end());
            codec_.feed(bytes);
        }
    }

    void sendRaw(const protocol::Bytes& bytes) {
        if (!tls_) {
            asio::write(socket_, asio::buffer(bytes));
            return;
        }
        for (std::size_t done = 0; done < bytes.size();) {
            const auto r = tls_->write(bytes.data() + done, bytes.size() - done);
            if (r.bytes == 0) throw EOSError("TLS write: " + r.failure);
            done += r.bytes;
        }
    }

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
        // What came with the greeting first.
        while (auto a = codec_.nextAnswer()) answers.push_back(std::move(*a));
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

    void shutdownSending() {
        if (tls_) tls_->closeNotify();
        ::shutdown(socket_.native_handle(), SHUT_WR);
    }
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
        if (tls_) {
            const auto r = tls_->read(buffer, sizeof buffer);
            if (r.want != tls::Want::Nothing) throw EOSError("the server did not hang up");
            return protocol::Bytes(buffer, buffer + r.bytes);  // a failure ends it as a hang-up
        }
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
    std::unique_ptr<tls::Stream> tls_;  // destroyed before the socket closes
};

}  // namespace kavix::testing
