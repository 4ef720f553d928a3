/*
 * Serves HTTP requests one after another on a single socket. Control runs in a loop: read() hands
 * bytes to take(), which feeds the parser and either reads on or calls respond(), whose completion
 * resets the parser and starts the next request. One timer serves both the wait for a head and the
 * write. Each pending handler holds a shared_ptr to the connection, so the object must be owned by
 * one before start() is called.
 */
#include "status/status_connection.h"

#include <asio/write.hpp>

namespace kavix::status {

// timer_ takes its executor from socket_, which relies on socket_ being declared first. hooks_ is
// a reference, so the hooks must outlive the connection.
StatusConnection::StatusConnection(asio::ip::tcp::socket socket, std::uint64_t id, bool loopback,
                                   const ConnectionHooks& hooks)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      id_(id),
      loopback_(loopback),
      hooks_(hooks) {}

void StatusConnection::start() {
    arm(hooks_.headDeadline(true));
    read();
}

void StatusConnection::close() {
    if (closed_) return;
    // Set before the hook runs, so a second close(), even from inside it, does nothing and
    // closed() is reported once.
    closed_ = true;
    std::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
    hooks_.closed(id_);
}

void StatusConnection::arm(std::chrono::steady_clock::duration within) {
    timer_.expires_after(within);
    timer_.async_wait([self = shared_from_this()](std::error_code ec) {
        // A new deadline cancels the wait for the old one.
        if (ec == asio::error::operation_aborted || self->closed_) return;
        // A handler already queued when the timer was set anew arrives without an error; the new
        // expiry is then still ahead and the connection stays open.
        if (self->timer_.expiry() <= std::chrono::steady_clock::now()) self->close();
    });
}

void StatusConnection::read() {
    socket_.async_read_some(asio::buffer(buffer_),
                            [self = shared_from_this()](std::error_code ec, std::size_t n) {
                                if (self->closed_) return;
                                if (ec) return self->close();
                                self->take(std::string_view(self->buffer_.data(), n));
                            });
}

void StatusConnection::take(std::string_view bytes) {
    std::size_t used = 0;
    const HeadParser::Result r = parser_.feed(bytes, used);
    // Reads on without arm(), so the deadline keeps running from when the wait began.
    if (r == HeadParser::Result::NeedMore) return read();
    if (r == HeadParser::Result::Bad) return respond(badRequest(parser_.badStatus()), false, false);
    // At most one head's worth waits here: the next request is read only after this answer.
    next_.assign(bytes.substr(used).substr(0, HeadParser::kMaxHeadBytes));
    const RequestHead& head = parser_.head();
    respond(hooks_.answer(head, loopback_), head.method == "HEAD", head.keepAlive);
}

void StatusConnection::respond(const Response& response, bool headOnly, bool keepAlive) {
    hooks_.answering(id_);
    // asio::buffer does not copy, so the text must live in a member until the write completes.
    out_ = responseText(response, headOnly, keepAlive);
    arm(kWriteDeadline);
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this(), keepAlive](std::error_code ec, std::size_t) {
                          if (self->closed_) return;
                          // Swapping frees the memory, where clear() could keep a large page's
                          // capacity during an idle wait.
                          std::string().swap(self->out_);
                          if (ec || !keepAlive) {
                              std::error_code ignored;
                              self->socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
                              return self->close();
                          }
                          self->hooks_.waiting(self->id_);
                          self->parser_.reset();
                          self->arm(self->hooks_.headDeadline(false));
                          if (self->next_.empty()) return self->read();
                          // take() overwrites next_ while it still views its argument, so the
                          // bytes move to a local first.
                          const std::string bytes = std::move(self->next_);
                          self->next_.clear();
                          self->take(bytes);
                      });
}

}  // namespace kavix::status
