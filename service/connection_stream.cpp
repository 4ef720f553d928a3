#include "service/connection_stream.h"

namespace kavix::service {

ConnectionStream::ConnectionStream(asio::ip::tcp::socket socket,
                                   std::shared_ptr<const tls::Context> tls)
    : socket_(std::move(socket)) {
    if (tls)
        tls_ = std::make_unique<tls::Stream>(std::move(tls), socket_.native_handle(),
                                             tls::Role::Server);
}

ConnectionStream::~ConnectionStream() = default;

std::error_code ConnectionStream::result(const tls::IoResult& r) {
    if (!r.failure.empty()) {
        failure_ = r.failure;
        failureReason_ = r.reason;
        return asio::error::connection_aborted;
    }
    if (r.ended) return asio::error::eof;
    if (r.want != tls::Want::Nothing) {
        want_ = r.want;
        return asio::error::would_block;
    }
    want_ = tls::Want::Read;
    return {};
}

std::error_code ConnectionStream::handshake() {
    if (!tls_) return {};
    return result(tls_->handshake());
}

std::size_t ConnectionStream::readSome(asio::mutable_buffer buffer, std::error_code& ec) {
    if (!tls_) return socket_.read_some(buffer, ec);
    // A record comes whole out of one call; what OpenSSL read ahead is taken too, until it wants
    // the socket. More in the socket makes it readable again, as on the plain path.
    auto* data = static_cast<unsigned char*>(buffer.data());
    std::size_t done = 0;
    ec.clear();
    buffered_ = false;
    while (done < buffer.size()) {
        const tls::IoResult r = tls_->read(data + done, buffer.size() - done);
        done += r.bytes;
        if (r.bytes == 0) {
            buffered_ = false;  // at most part of a record: the socket must bring the rest
            ec = result(r);
            break;
        }
        buffered_ = tls_->pending();
        if (!buffered_) break;
    }
    if (done > 0) ec.clear();  // what stopped the loop shows again at the next call
    return done;
}

std::size_t ConnectionStream::writeSome(asio::const_buffer buffer, std::error_code& ec) {
    if (!tls_) return socket_.write_some(buffer, ec);
    const tls::IoResult r = tls_->write(buffer.data(), buffer.size());
    ec = result(r);
    return r.bytes;
}

void ConnectionStream::continueWrite(asio::const_buffer rest,
                                     std::function<void(std::error_code)> done) {
    std::error_code ec;
    while (rest.size() > 0) {
        rest += writeSome(rest, ec);
        if (ec == asio::error::would_block) break;
        if (ec) return done(ec);
    }
    if (rest.size() == 0) return done({});
    socket_.async_wait(
        want_ == tls::Want::Read ? asio::socket_base::wait_read : asio::socket_base::wait_write,
        [this, rest, done = std::move(done)](std::error_code e) mutable {
            if (e) return done(e);
            continueWrite(rest, std::move(done));
        });
}

bool ConnectionStream::inputWaiting() {
    std::error_code ec;
    return (tls_ && tls_->pending()) || socket_.available(ec) > 0;
}

void ConnectionStream::shutdownSend(std::error_code& ec) {
    if (tls_) tls_->closeNotify();
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

}  // namespace kavix::service
