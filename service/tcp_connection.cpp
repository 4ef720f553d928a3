#include "service/tcp_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <vector>

#include "common/errors.h"
#include "protocol/connection_codec.h"
#include "protocol/format.h"
#include "service/connection_admission.h"
#include "service/refusal_log.h"
#include "service/session.h"

namespace kavix::service {
namespace {

using Clock = std::chrono::steady_clock;

// One buffer per worker thread, not per connection: an idle connection holds none. Reads are
// moved into the codec at once.
constexpr std::size_t kReadBufferSize = 64 * 1024;
// After a refusal the client gets a moment to read the error before the socket closes.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::size_t kLingerDiscardLimit = 1024 * 1024;
// The first byte of a TLS record that starts a handshake.
constexpr std::uint8_t kTlsHandshakeRecord = 0x16;

std::vector<std::uint8_t>& threadReadBuffer() {
    thread_local std::vector<std::uint8_t> buffer(kReadBufferSize);
    return buffer;
}

bool wouldBlock(const std::error_code& ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

std::string peerText(const asio::ip::tcp::socket& socket) {
    std::error_code ec;
    const auto ep = socket.remote_endpoint(ec);
    if (ec) return "an unknown peer";
    const std::string address = ep.address().to_string();
    return (ep.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(ep.port());
}

// Keepalive probes find a peer that vanished without a word (a half-open connection) after about
// two minutes of silence, so that it does not hold its database sessions for good.
void enableKeepalive(asio::ip::tcp::socket& socket) {
    std::error_code ec;
    socket.set_option(asio::socket_base::keep_alive(true), ec);
    const int fd = socket.native_handle();
    const int idle = 60, interval = 10, count = 6;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

std::string millis(std::chrono::milliseconds ms) {
    return millisText(ms);
}

}  // namespace

TcpConnection::TcpConnection(asio::ip::tcp::socket socket, const ConnectionEnvironment& env,
                             UnauthenticatedConnections::Ticket pending,
                             std::shared_ptr<const tls::Context> tls, bool pressed)
    : stream_(std::move(socket), std::move(tls)),
      socket_(stream_.socket()),
      timer_(socket_.get_executor()),
      env_(env),
      peer_(peerText(socket_)),
      pending_(std::move(pending)),
      deadlines_(env.timeouts, pressed),
      fd_(socket_.native_handle()),
      report_(env.board) {}

TcpConnection::~TcpConnection() = default;

template <class Body>
void TcpConnection::guarded(Body&& body) noexcept {
    assert(onStrand());
    try {
        body();
    } catch (const std::exception& e) {
        logQuietly(env_.log, LogLevel::Error,
                   [&] { return "Connection from " + peer_ + " ended by an error: " + e.what(); });
        finish();
    } catch (...) {
        logQuietly(env_.log, LogLevel::Error,
                   [&] { return "Connection from " + peer_ + " ended by an unknown error"; });
        finish();
    }
}

void TcpConnection::start() {
    // Ended from the admitting thread, when a newer connection needs the place (counted there).
    pending_.onDrop([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->abort();
    });
    asio::post(socket_.get_executor(),
               [self = shared_from_this()] { self->guarded([&] { self->begin(); }); });
}

void TcpConnection::abort() {
    if (aborted_.exchange(true)) return;
    {
        std::lock_guard lock(socketMutex_);
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }
    // Whatever the connection waits for ends at the shutdown; this covers the moments between.
    asio::post(socket_.get_executor(),
               [self = shared_from_this()] { self->guarded([&] { self->finish(); }); });
}

void TcpConnection::drain() {
    if (draining_.exchange(true) || aborted_) return;
    asio::post(socket_.get_executor(),
               [self = shared_from_this()] { self->guarded([&] { self->drainNow(); }); });
}

// On the strand, so between handlers: a request being served finds draining_ when its answer
// is written; only a connection parked for its next request needs waking.
void TcpConnection::drainNow() {
    if (ended_ || aborted_) return;
    if (!codec_) return abort();  // before the greeting: there is no session to say goodbye to
    if (!readWaiting_) return;
    std::error_code ignored;
    socket_.cancel(ignored);  // the wait completes as aborted and onReadable says goodbye
}

// Lingers after it, as a refusal does: closing with the client's next request unread would
// reset the connection, and the client could lose the goodbye.
void TcpConnection::sayGoodbye() {
    if (answer(0, protocol::Goodbye{}, AfterWrite::Linger)) linger();
}

void TcpConnection::cancelWork() noexcept {
    std::lock_guard lock(sessionMutex_);
    if (session_) session_->cancel();
}

// What a connection logs is a peer refused or dropped: a warning.
void TcpConnection::log(const std::string& text) const noexcept {
    logQuietly(env_.log, LogLevel::Warning, [&] { return text; });
}

void TcpConnection::logRefusal(const std::string& kind, const std::string& text) const noexcept {
    if (!env_.refusals) return log(text);
    try {
        env_.refusals->refused(kind, text);
    } catch (...) {
    }
}

bool TcpConnection::onStrand() const {
    using Strand = asio::strand<asio::io_context::executor_type>;
    const auto executor = socket_.get_executor();  // a copy: target() points into it
    const auto* strand = executor.target<Strand>();
    return !strand || strand->running_in_this_thread();
}

std::chrono::milliseconds TcpConnection::failedSignIn(const std::string& address) const {
    if (!env_.throttle) return std::chrono::milliseconds(0);
    const auto wait = env_.throttle->failed(address);
    if (wait.count() > 0) {
        report_.throttled(address, wait);
        log("Failed transport sign-ins from " + address + ": its next attempt must wait " +
            millis(wait));
    }
    return wait;
}

void TcpConnection::begin() {
    if (aborted_) return finish();
    std::error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) throw EOSError(ec.message());
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    enableKeepalive(socket_);
    deadlines_.connected(Clock::now(), stream_.secure());
    if (!stream_.secure()) return greet();
    // Nothing of the session exists until the peer has finished its handshake in time.
    awaitFirstByte();
}

void TcpConnection::awaitFirstByte() {
    arm(Deadline::FirstByte, deadlines_.firstByte(Clock::now()));
    socket_.async_wait(asio::socket_base::wait_read,
                       [self = shared_from_this()](std::error_code e) {
                           self->guarded([&] { self->onFirstByte(e); });
                       });
}

void TcpConnection::onFirstByte(std::error_code ec) {
    if (ended_) return;
    const bool timedOut = timedOut_ && ec == asio::error::operation_aborted;
    disarm();
    if (aborted_) return finish();
    if (timedOut) {
        if (Clock::now() >= deadlines_.handshake()) {
            return handshakeFailed(tls::FailureReason::Timeout, deadlines_.handshakeExpired());
        }
        return refuseNotTls("it sent nothing within " +
                            millis(ConnectionDeadlines::kFirstByteWait));
    }
    if (ec) return finish();
    std::uint8_t first = 0;
    const ssize_t n = ::recv(socket_.native_handle(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return awaitFirstByte();
    }
    if (n <= 0) {
        report_.tlsHandshakeFailed(tls::FailureReason::Closed);
        return finish();  // gone without a word: nothing to log
    }
    if (first != kTlsHandshakeRecord)
        return refuseNotTls("its first bytes are not a TLS handshake");
    arm(Deadline::Handshake, deadlines_.handshake());
    handshake();
}

// A plain client waits for the greeting and shows the error that follows it: told in its own
// frames that it reached the TLS port.
void TcpConnection::refuseNotTls(const std::string& why) {
    report_.tlsHandshakeFailed(tls::FailureReason::NotTls);
    const std::string text =
        "This port speaks TLS: connect with TLS" +
        (env_.plainPort ? ", or to the plain port " + std::to_string(env_.plainPort)
                        : std::string());
    logRefusal("not TLS: " + why, "Connection from " + peer_ + " refused: it does not speak TLS (" +
                                      why + "); told to use TLS");
    const protocol::Bytes bytes = refusalBytes(
        {env_.cipherKey, env_.maxFrameSize, env_.compressMoreThan}, "EProtocolError", text);
    std::error_code ec;
    // Small enough for the socket's buffer: written now or not at all.
    asio::write(socket_, asio::buffer(bytes), ec);
    if (ec) return finish();
    linger();
}

void TcpConnection::handshakeFailed(tls::FailureReason reason, const std::string& why) {
    report_.tlsHandshakeFailed(reason);
    logRefusal(why, "Connection from " + peer_ + " refused: " + why);
    finish();
}

void TcpConnection::handshake() {
    const std::error_code ec = stream_.handshake();
    if (ec == asio::error::would_block) {
        stream_.asyncWait([self = shared_from_this()](std::error_code e) {
            self->guarded([&] { self->onHandshake(e); });
        });
        return;
    }
    disarm();
    if (ec) return handshakeFailed(stream_.failureReason(), stream_.failure());
    greet();
}

void TcpConnection::onHandshake(std::error_code ec) {
    if (ended_) return;
    if (aborted_) return finish();
    if (timedOut_ && ec == asio::error::operation_aborted) {
        return handshakeFailed(tls::FailureReason::Timeout, deadlines_.handshakeExpired());
    }
    if (ec) return finish();
    handshake();
}

void TcpConnection::greet() {
    deadlines_.greeted(Clock::now());
    std::error_code ec;
    codec_ = std::make_unique<protocol::ServerCodec>(
        protocol::CodecConfig{env_.cipherKey, env_.maxFrameSize, env_.compressMoreThan});
    SessionInfo info{std::string(protocol::kTcpCommunicationProtocol), {}, 0, {}};
    if (const auto ep = socket_.remote_endpoint(ec); !ec) {
        info.remoteAddress = ep.address().to_string();
        info.remotePort = ep.port();
    }
    address_ = info.remoteAddress;
    info.row = report_.opened(info.remoteAddress, info.remotePort);
    {
        auto session = std::make_unique<Session>(*env_.serverClass, std::move(info));
        std::lock_guard lock(sessionMutex_);
        session_ = std::move(session);
    }
    if (write(codec_->greeting(), AfterWrite::Serve)) waitForInput();
}

void TcpConnection::arm(Deadline kind, SteadyTime when) {
    armed_ = kind;
    timedOut_ = false;
    timer_.expires_at(when);
    timer_.async_wait(
        [self = shared_from_this(), generation = ++timerGeneration_](std::error_code ec) {
            self->guarded([&] {
                if (ec || generation != self->timerGeneration_ || self->ended_) return;
                self->timedOut_ = true;
                std::error_code ignored;
                self->socket_.cancel(ignored);  // the pending operation completes as aborted
            });
        });
}

void TcpConnection::disarm() {
    if (armed_ == Deadline::None) return;
    armed_ = Deadline::None;
    ++timerGeneration_;
    timer_.cancel();
}

void TcpConnection::waitForInput() {
    if (aborted_) return finish();
    if (draining_) return sayGoodbye();
    if (const auto next = deadlines_.next(!codec_->authenticated(), codec_->midFrame())) {
        arm(next->kind, next->when);
    }
    readWaiting_ = true;
    stream_.asyncWait([self = shared_from_this()](std::error_code ec) {
        self->guarded([&] { self->onReadable(ec); });
    });
}

void TcpConnection::onReadable(std::error_code ec) {
    if (ended_) return;
    readWaiting_ = false;
    const bool timedOut = timedOut_ && ec == asio::error::operation_aborted;
    const Deadline which = armed_;
    disarm();
    if (aborted_) return finish();
    // What the client sent since is not read: the goodbye tells it that none of it was run.
    if (draining_) return sayGoodbye();
    if (timedOut) {
        const std::string text = deadlines_.expired(which, stream_.secure());
        const std::string logLine =
            (which == Deadline::Frame ? "Frame from " : "Connection from ") + peer_ +
            (which == Deadline::Idle ? " closed: " : " refused: ") + text;
        return refuse(0, {"EProtocolError", text, {}}, logLine);
    }
    if (ec) return finish();
    auto& buffer = threadReadBuffer();
    const std::size_t n = stream_.readSome(asio::buffer(buffer), ec);
    if (wouldBlock(ec)) return waitForInput();
    if (ec == asio::error::eof) {
        if (codec_->midFrame()) {
            log("Frame from " + peer_ + " refused: the connection ended in the middle of it");
        }
        return finish();
    }
    if (ec) {
        if (!stream_.failure().empty()) {
            logRefusal(stream_.failure(),
                       "Connection from " + peer_ + " ended: " + stream_.failure());
        }
        return finish();
    }
    report_.received(n);
    codec_->feed(protocol::ByteView(buffer.data(), n));
    serveRequests();
}

void TcpConnection::serveRequests() {
    try {
        for (;;) {
            // At the boundary: a request the codec holds but has not decoded is not run.
            if (draining_) return sayGoodbye();
            auto request = codec_->nextRequest();
            if (!request) break;
            servedSinceRead_ = true;
            deadlines_.requestRead();
            if (aborted_) return finish();
            if (const auto* auth = std::get_if<protocol::Authenticate>(&request->body)) {
                if (!authenticate(*request, *auth)) return;
                continue;
            }
            protocol::AnswerBody body;
            {
                WorkerThreads::Busy busy(*env_.workers);
                const auto started = Clock::now();
                report_.requestStarted(request->body);
                body = session_->handle(request->body);
                report_.requestEnded(!std::holds_alternative<protocol::ErrorAnswer>(body),
                                     Clock::now() - started);
            }
            if (std::holds_alternative<protocol::Goodbye>(body)) {
                if (answer(request->sequence, std::move(body), AfterWrite::Close)) finish();
                return;
            }
            // Written at once, the loop goes on; otherwise the write's completion resumes it.
            if (!answer(request->sequence, std::move(body), AfterWrite::Serve)) return;
        }
    } catch (const EProtocolError& e) {
        refuse(0, {"EProtocolError", e.what(), {}},
               "Frame from " + peer_ + " refused: " + e.what());
        return;
    }
    const bool completed = std::exchange(servedSinceRead_, false);
    deadlines_.served(Clock::now(), completed, codec_->midFrame());
    waitForInput();
}

bool TcpConnection::authenticate(const protocol::Request& request,
                                 const protocol::Authenticate& auth) {
    // Another protocol is refused whatever its credentials, but logged as every attempt is: the
    // handler sees the protocol and writes its lines (a failure) first.
    const auto unserved = [&] {
        return EProtocolError("This transport speaks \"" +
                              std::string(protocol::kTcpCommunicationProtocol) + "\", not \"" +
                              auth.communicationProtocol + "\"");
    };
    const bool served = auth.communicationProtocol == protocol::kTcpCommunicationProtocol;
    // Every attempt is checked, even from an address that waits: the check is cheap, and right
    // credentials are never refused because another client at the same address (one NAT
    // address for a whole site) keeps presenting wrong ones. A wrong one's answer is held back
    // instead while its address waits, so a client that retries as soon as it is answered
    // retries no faster than the wait allows. A success clears nothing: it says nothing of the
    // other clients at that address.
    try {
        WorkerThreads::Busy busy(*env_.workers);
        if (env_.authenticationManager) {
            env_.authenticationManager->authenticate(auth.communicationProtocol, auth.user,
                                                     auth.password);
        }
    } catch (const std::exception& e) {
        if (!served) throw unserved();
        const std::string logLine = "Connection from " + peer_ + " refused: " + e.what();
        report_.signInRefused();
        if (dynamic_cast<const EAuthenticationError*>(&e)) {
            if (const auto wait = failedSignIn(address_); wait.count() > 0) {
                refuseLater(request.sequence, errorAnswer(e), logLine, wait);
                return false;
            }
        }
        refuse(request.sequence, errorAnswer(e), logLine);
        return false;
    }
    if (!served) throw unserved();
    pending_.release();
    report_.signedIn(auth.user);
    // What the client sent before it could read the answer is refused: a request must wait for
    // its authentication to be accepted.
    if (codec_->midFrame() || stream_.inputWaiting()) {
        throw EProtocolError("A request arrived before the authentication was answered");
    }
    return answer(request.sequence, protocol::Accepted{}, AfterWrite::Serve);
}

bool TcpConnection::answer(std::uint32_t sequence, protocol::AnswerBody body, AfterWrite after) {
    protocol::Bytes bytes;
    try {
        bytes = codec_->encode({sequence, std::move(body)});
    } catch (const EProtocolError& e) {
        // Typically an answer larger than a frame may be: the request fails, not the session.
        log("Answer to " + peer_ + " refused: " + e.what());
        bytes = codec_->encode({sequence, protocol::ErrorAnswer{"EProtocolError", e.what(), {}}});
    }
    return write(std::move(bytes), after);
}

bool TcpConnection::write(protocol::Bytes bytes, AfterWrite after) {
    if (aborted_) {
        finish();
        return false;
    }
    // Most answers fit the socket's buffer: written here, without a trip through the context.
    std::size_t done = 0;
    std::error_code ec;
    while (done < bytes.size()) {
        const std::size_t n =
            stream_.writeSome(asio::buffer(bytes.data() + done, bytes.size() - done), ec);
        done += n;
        report_.sent(n);
        if (wouldBlock(ec)) break;
        if (ec) {
            finish();
            return false;
        }
    }
    if (done == bytes.size()) return true;
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(done));
    out_ = std::move(bytes);
    arm(Deadline::Write, Clock::now() + env_.timeouts.frame);
    stream_.asyncWrite(asio::buffer(out_), [self = shared_from_this(), after](std::error_code e) {
        if (!e) self->report_.sent(self->out_.size());
        self->guarded([&] { self->onWritten(e, after); });
    });
    return false;
}

void TcpConnection::onWritten(std::error_code ec, AfterWrite after) {
    if (ended_) return;
    const bool timedOut = timedOut_ && ec == asio::error::operation_aborted;
    disarm();
    protocol::Bytes().swap(out_);
    if (timedOut) {
        log("Connection from " + peer_ + " dropped: it took no data for " +
            millis(env_.timeouts.frame));
        return finish();
    }
    if (ec || aborted_) return finish();
    switch (after) {
        case AfterWrite::Serve:
            return serveRequests();
        case AfterWrite::Linger:
            return linger();
        case AfterWrite::Close:
            return finish();
    }
}

// Sends what the client can still read about why it is being dropped, then lets it read.
void TcpConnection::refuse(std::uint32_t sequence, protocol::ErrorAnswer error,
                           const std::string& logLine) {
    logRefusal(error.message, logLine);
    protocol::Bytes bytes;
    try {
        bytes = codec_->encode({sequence, std::move(error)});
    } catch (const std::exception&) {
        return finish();
    }
    if (write(std::move(bytes), AfterWrite::Linger)) linger();
}

// Holds the refusal back on the connection's timer: no thread waits, and the connection keeps
// counting against its address's unauthenticated connections meanwhile.
void TcpConnection::refuseLater(std::uint32_t sequence, protocol::ErrorAnswer error,
                                std::string logLine, std::chrono::milliseconds wait) {
    armed_ = Deadline::Hold;
    timer_.expires_after(wait);
    timer_.async_wait([self = shared_from_this(), generation = ++timerGeneration_, sequence,
                       error = std::move(error),
                       logLine = std::move(logLine)](std::error_code ec) mutable {
        self->guarded([&] {
            if (ec || generation != self->timerGeneration_ || self->ended_) return;
            self->armed_ = Deadline::None;
            if (self->aborted_) return self->finish();
            self->refuse(sequence, std::move(error), logLine);
        });
    });
}

void TcpConnection::linger() {
    std::error_code ec;
    stream_.shutdownSend(ec);
    discarded_ = 0;
    arm(Deadline::Linger, Clock::now() + kLingerTime);
    waitLinger();
}

void TcpConnection::waitLinger() {
    socket_.async_wait(
        asio::socket_base::wait_read, [self = shared_from_this()](std::error_code ec) {
            self->guarded([&] {
                if (self->ended_) return;
                if (ec || self->aborted_) return self->finish();  // the time is up, or an error
                auto& buffer = threadReadBuffer();
                for (;;) {
                    const std::size_t n = self->socket_.read_some(asio::buffer(buffer), ec);
                    if (wouldBlock(ec)) return self->waitLinger();
                    if (ec) return self->finish();
                    self->discarded_ += n;
                    if (self->discarded_ >= kLingerDiscardLimit) return self->finish();
                }
            });
        });
}

void TcpConnection::finish() noexcept {
    assert(onStrand());
    if (ended_) return;
    ended_ = true;
    try {
        ++timerGeneration_;
        timer_.cancel();
    } catch (...) {
        // The timer's handler sees ended_ and does nothing.
    }
    std::unique_ptr<Session> session;
    {
        std::lock_guard lock(sessionMutex_);
        session.swap(session_);
    }
    try {
        // Releasing the module may close database connections: blocking work.
        WorkerThreads::Busy busy(*env_.workers);
        session.reset();
    } catch (...) {
        session.reset();
    }
    {
        std::lock_guard lock(socketMutex_);
        fd_ = -1;
        std::error_code ignored;
        socket_.close(ignored);
    }
    codec_.reset();
    protocol::Bytes().swap(out_);
    pending_.release();
    report_.closed();
    finished_ = true;
    try {
        if (env_.onFinished) env_.onFinished();
    } catch (...) {
        // The transport reaps finished connections at the next accept or at stop.
    }
}

}  // namespace kavix::service
