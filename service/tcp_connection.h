#pragma once
// One accepted client connection: greeting, authentication, then requests one after another.
// Its I/O runs asynchronously on the transport's io_context; a request runs synchronously inside
// the completion handler that completed it, and the next request is read only once the answer
// is written. All of a connection's handlers run on its socket's strand, one at a time. An idle
// connection holds no thread and no read buffer. Internal to the TCP transport: it is admitted
// by ConnectionAdmission, kept and stopped by LiveConnections, and its deadlines are chosen by
// ConnectionDeadlines; what is left here is its I/O and its request loop.
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "protocol/bytes.h"
#include "protocol/messages.h"
#include "service/attempt_throttle.h"
#include "service/connection_deadlines.h"
#include "service/connection_report.h"
#include "service/connection_stream.h"
#include "service/ds_authentication_manager.h"
#include "service/ds_server_class.h"
#include "service/log_sink.h"
#include "service/status_board.h"
#include "service/unauthenticated_connections.h"
#include "service/worker_threads.h"

namespace kavix::protocol {
class ServerCodec;
}

namespace kavix::service {

class RefusalLog;
class Session;

// What every connection of one running transport shares; outlives all its connections.
struct ConnectionEnvironment {
    std::string cipherKey;
    std::size_t maxFrameSize = 0;
    std::size_t compressMoreThan = 1024;
    ConnectionTimeouts timeouts;
    std::uint16_t plainPort = 0;  // named to a plain client that reached the TLS port
    const TDSAuthenticationManager* authenticationManager = nullptr;  // none: everyone admitted
    // Failed transport sign-ins per address: a wrong attempt's refusal is held back while its
    // address waits; a right one is admitted at once.
    FailedAttemptThrottle* throttle = nullptr;
    const TDSServerClass* serverClass = nullptr;
    WorkerThreads* workers = nullptr;
    LogSink log;
    std::function<void()> onFinished;  // from the connection's strand, as its last act
    StatusBoard* board = nullptr;      // told of sessions, requests and bytes; may be null
    RefusalLog* refusals = nullptr;    // where refused peers are logged; null: to `log`
};

class TcpConnection final : public std::enable_shared_from_this<TcpConnection> {
  public:
    // `socket` should carry a strand of its own as executor (its handlers must not run at once).
    // `pending` counts the connection as not yet authenticated until it is; the connection ends
    // when its budget needs the place. With `tls` the connection speaks TLS; its session begins
    // once the handshake is done. `pressed`: many connections wait to authenticate, so this one
    // gets less time for its handshake and first request.
    TcpConnection(asio::ip::tcp::socket socket, const ConnectionEnvironment& env,
                  UnauthenticatedConnections::Ticket pending = {},
                  std::shared_ptr<const tls::Context> tls = nullptr, bool pressed = false);
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    void start();
    // From any thread: ends the connection as soon as the request being served (if any) is
    // answered; the socket is shut down at once, so the client sees the end immediately.
    void abort();
    // From any thread: ends the connection at its next request boundary. A request already read
    // is run and answered first; then, instead of reading another, the server writes an
    // unnumbered Goodbye (the client knows that nothing it sent after is run) and shuts the
    // socket. A connection still in its TLS handshake is ended at once.
    void drain();
    // True once the session is released and the socket closed.
    bool finished() const { return finished_.load(); }
    // From any thread: interrupts the database work of the request being served, if any.
    void cancelWork() noexcept;

  private:
    enum class AfterWrite { Serve, Linger, Close };
    using SteadyTime = std::chrono::steady_clock::time_point;

    // Every handler body runs through guarded(): an error ends this connection, never the thread.
    template <class Body>
    void guarded(Body&& body) noexcept;
    void begin();
    void awaitFirstByte();
    void onFirstByte(std::error_code ec);
    void refuseNotTls(const std::string& why);
    void handshakeFailed(tls::FailureReason reason, const std::string& why);
    void handshake();
    void onHandshake(std::error_code ec);
    void greet();
    void waitForInput();
    void onReadable(std::error_code ec);
    void serveRequests();
    void drainNow();
    void sayGoodbye();
    bool authenticate(const protocol::Request& request, const protocol::Authenticate& auth);
    bool answer(std::uint32_t sequence, protocol::AnswerBody body, AfterWrite after);
    bool write(protocol::Bytes bytes, AfterWrite after);
    void onWritten(std::error_code ec, AfterWrite after);
    void refuse(std::uint32_t sequence, protocol::ErrorAnswer error, const std::string& logLine);
    void refuseLater(std::uint32_t sequence, protocol::ErrorAnswer error, std::string logLine,
                     std::chrono::milliseconds wait);
    void linger();
    void waitLinger();
    void arm(Deadline kind, SteadyTime when);
    void disarm();
    void finish() noexcept;
    void log(const std::string& text) const noexcept;
    // A refusal's line, through the refusal log: `kind` is its reason without the peer.
    void logRefusal(const std::string& kind, const std::string& text) const noexcept;
    // In debug builds: the caller runs on this connection's strand.
    bool onStrand() const;
    // The wait that the address's failure starts (zero while failures are free).
    std::chrono::milliseconds failedSignIn(const std::string& address) const;

    ConnectionStream stream_;
    asio::ip::tcp::socket& socket_;  // the stream's own, for what is the same with TLS or without
    asio::steady_timer timer_;
    const ConnectionEnvironment& env_;
    std::string peer_;
    std::string address_;
    std::unique_ptr<protocol::ServerCodec> codec_;
    protocol::Bytes out_;  // the answer being written; empty between answers
    std::size_t discarded_ = 0;
    UnauthenticatedConnections::Ticket pending_;
    ConnectionDeadlines deadlines_;
    Deadline armed_ = Deadline::None;
    std::uint64_t timerGeneration_ = 0;
    bool timedOut_ = false;
    bool servedSinceRead_ = false;  // a request was answered since the last read
    bool ended_ = false;            // finish() ran (strand only)
    bool readWaiting_ = false;      // waiting for the next request's bytes (strand only)

    std::mutex socketMutex_;  // guards fd_ between abort() and finish()
    int fd_ = -1;
    std::atomic<bool> aborted_{false};
    std::atomic<bool> draining_{false};
    std::atomic<bool> finished_{false};
    std::mutex sessionMutex_;  // guards session_ (the pointer) against cancelWork()
    std::unique_ptr<Session> session_;
    ConnectionReport report_;  // what env_.board learns of this connection
};

}  // namespace kavix::service
