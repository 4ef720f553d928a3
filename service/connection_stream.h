#pragma once
// What one connection reads and writes through: its socket, or TLS over that socket. Both are
// driven the same way, by non-blocking calls and readiness waits on the socket, so that the
// connection's design is the same for both and an idle connection holds no read buffer either
// way (OpenSSL gives its record buffers back while idle). Used on the connection's strand only.
#include <asio.hpp>
#include <functional>
#include <memory>
#include <string>

#include "tls/tls_stream.h"

namespace kavix::service {

class ConnectionStream {
  public:
    // `tls` set: the stream speaks TLS as the server, after handshake() has completed.
    explicit ConnectionStream(asio::ip::tcp::socket socket,
                              std::shared_ptr<const tls::Context> tls = nullptr);
    ~ConnectionStream();
    ConnectionStream(const ConnectionStream&) = delete;
    ConnectionStream& operator=(const ConnectionStream&) = delete;

    bool secure() const { return tls_ != nullptr; }
    asio::ip::tcp::socket& socket() { return socket_; }

    // One step of the TLS handshake: would_block asks for asyncWait() and another step; a
    // failure is connection_aborted, and failure() says why.
    std::error_code handshake();
    // As the socket's own calls on a non-blocking socket; a TLS failure is connection_aborted.
    std::size_t readSome(asio::mutable_buffer buffer, std::error_code& ec);
    std::size_t writeSome(asio::const_buffer buffer, std::error_code& ec);
    // Calls `handler(ec)` once readSome() or handshake() can make progress.
    template <class Handler>
    void asyncWait(Handler&& handler);
    // Writes all of `buffer`, which must stay alive until `handler(ec)` is called.
    template <class Handler>
    void asyncWrite(asio::const_buffer buffer, Handler&& handler);
    // Bytes that arrived and wait to be read.
    bool inputWaiting();
    // No more bytes from us (TLS: close_notify first, when the socket takes it at once).
    void shutdownSend(std::error_code& ec);
    // Why the last TLS call failed.
    const std::string& failure() const { return failure_; }
    tls::FailureReason failureReason() const { return failureReason_; }

  private:
    std::error_code result(const tls::IoResult& r);
    void continueWrite(asio::const_buffer rest, std::function<void(std::error_code)> done);

    asio::ip::tcp::socket socket_;
    std::unique_ptr<tls::Stream> tls_;
    tls::Want want_ = tls::Want::Read;  // what the last TLS call that could not go on waits for
    bool buffered_ = false;             // the last read left whole records inside OpenSSL
    std::string failure_;
    tls::FailureReason failureReason_ = tls::FailureReason::Other;
};

template <class Handler>
void ConnectionStream::asyncWait(Handler&& handler) {
    if (!tls_)
        return socket_.async_wait(asio::socket_base::wait_read, std::forward<Handler>(handler));
    // Records waiting inside OpenSSL do not make the socket readable again.
    if (buffered_) {
        return asio::post(socket_.get_executor(),
                          [h = std::forward<Handler>(handler)]() mutable { h(std::error_code()); });
    }
    socket_.async_wait(
        want_ == tls::Want::Write ? asio::socket_base::wait_write : asio::socket_base::wait_read,
        std::forward<Handler>(handler));
}

template <class Handler>
void ConnectionStream::asyncWrite(asio::const_buffer buffer, Handler&& handler) {
    if (!tls_) {
        return asio::async_write(socket_, buffer,
                                 [h = std::forward<Handler>(handler)](
                                     std::error_code ec, std::size_t) mutable { h(ec); });
    }
    continueWrite(buffer, std::function<void(std::error_code)>(std::forward<Handler>(handler)));
}

}  // namespace kavix::service
