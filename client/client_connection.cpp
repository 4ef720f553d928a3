/*
 * Sends numbered requests to a server over one TCP or TLS session and waits for the answer with
 * the same number. Impl holds a single session; ClientConnection owns it under mutex_ and throws
 * it away once its stream is broken or out of step. A request first passes ensureLive, which
 * reconnects if need be and replays the calls kept in memory_, then attempt, which sorts failures
 * by whether the server can have run it. Only requests that were not run, or that only read, go
 * out again. Packet reads take a path of their own, asking for the next packet before decoding the
 * current one.
 */
#include "client/client_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <asio.hpp>
#include <cerrno>
#include <cstring>
#include <optional>

#include <thread>

#include "client/request_kinds.h"
#include "common/errors.h"
#include "protocol/connection_codec.h"
#include "protocol/message_codec.h"
#include "tls/tls_stream.h"

namespace kavix::client {
namespace {

// Saying goodbye must not hold up a caller that is closing.
constexpr auto kGoodbyeTimeout = std::chrono::milliseconds(1000);

// A wait that ran out: the caller's bound, so never a reason to send again.
class TimedOut final : public EOSError {
  public:
    using EOSError::EOSError;
};

// A replayed sign-in that the server refused: connecting again does not help.
class SignInRefused final : public EOSError {
  public:
    using EOSError::EOSError;
};

// The server's unnumbered goodbye: it closed the session at a request boundary, so it ran
// nothing that it had not answered.
class SaidGoodbye final : public EOSError {
  public:
    using EOSError::EOSError;
};

// What became of one request on one connection.
enum class Fate {
    // An error that carries the request's own number counts as answered too; request() turns it
    // into a RemoteError.
    Answered,
    NotRun,   // never sent whole, or the server said goodbye instead of running it
    Unknown,  // sent, then the connection broke without a goodbye
};

// The answer holds something only for Answered, the cause only for the two other fates.
struct Attempt {
    Fate fate = Fate::Answered;
    protocol::AnswerBody answer;
    std::string cause;  // why it was not answered
};

// Requests are numbered from 1, so a message numbered 0 belongs to no request and speaks for the
// whole session.
bool unnumberedGoodbye(const protocol::Answer& a) {
    return a.sequence == 0 && std::holds_alternative<protocol::Goodbye>(a.body);
}

// Moves the expected alternative out of the answer. Error answers must be dealt with before, as
// request() and connectTo do; here they would be reported as a protocol error and lose their kind
// and SQL state.
template <class T>
T expect(protocol::AnswerBody body, std::string_view request) {
    if (auto* value = std::get_if<T>(&body)) return std::move(*value);
    throw EProtocolError("The server answered " + std::string(request) + " with another message");
}

}  // namespace

// The state of one session. It is not repaired after a failure: a reconnection builds a new Impl,
// with a fresh codec and numbering from 1 again.
struct ClientConnection::Impl {
    using Clock = std::chrono::steady_clock;

    // Declaration order matters: members are destroyed in reverse, so tls goes before the socket
    // whose descriptor it uses, and the socket before the context it was made from.
    asio::io_context context;
    asio::ip::tcp::socket socket{context};
    std::optional<protocol::ClientCodec> codec;
    ConnectionOptions options;
    std::string where;
    std::uint32_t nextSequence = 1;
    std::array<std::uint8_t, 16 * 1024> buffer{};
    std::unique_ptr<tls::Stream> tls;  // set: everything goes through TLS

    // Runs the operation started on `context` until it completes or the time is up.
    void run(std::chrono::milliseconds timeout, const std::string& what) {
        // A context that has run out of work stays stopped until it is restarted, and run_for
        // would then return at once without doing anything.
        context.restart();
        context.run_for(timeout);
        // Still not stopped means that the handler is pending. Closing the socket cancels the
        // operation, and the second run lets the handler finish while the variables it refers to,
        // such as the result in connect, still exist.
        if (!context.stopped()) {
            std::error_code ignored;
            socket.close(ignored);
            context.run();
            throw TimedOut(what + " with " + where + " timed out");
        }
    }

    // Waits until the socket is ready for `events` or the deadline passes.
    void waitFor(short events, Clock::time_point deadline, const std::string& what) {
        for (;;) {
            // Worked out anew in each round, so that signals do not lengthen the wait. Rounding up
            // keeps a remaining 0.4 ms as 1 ms; rounded down it would be 0 and time out early.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                std::error_code ignored;
                socket.close(ignored);
                throw TimedOut(what + " with " + where + " timed out");
            }
            pollfd p{socket.native_handle(), events, 0};
            // The cap of 1 << 30 ms, about 12 days, keeps the value within an int. A longer wait
            // simply goes round the loop again, as does a poll that returns 0; the check at the
            // top decides when time is up.
            const int rc = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 1 << 30)));
            if (rc > 0) return;  // ready, or an error that the next call reports
            if (rc < 0 && errno != EINTR) {
                throw EOSError("Connection to " + where + " failed: " + std::strerror(errno));
            }
        }
    }

    void connect(std::chrono::milliseconds timeout) {
        asio::ip::tcp::resolver resolver(context);
        std::error_code ec;
        const auto endpoints = resolver.resolve(options.host, std::to_string(options.port), ec);
        if (ec) throw EOSError("Cannot find " + where + ": " + ec.message());
        // Holds until the handler replaces it. The handler runs inside run(), so the result is
        // final once that returns without throwing.
        std::error_code result = asio::error::would_block;
        asio::async_connect(socket, endpoints,
                            [&](std::error_code e, const asio::ip::tcp::endpoint&) { result = e; });
        run(timeout, "Connecting");
        if (result) throw EOSError("Cannot connect to " + where + ": " + result.message());
        // Sends small requests at once instead of holding them back to fill a packet. Failing to
        // set it costs only speed, so the error is not looked at.
        socket.set_option(asio::ip::tcp::no_delay(true), ec);
        // Connecting left the descriptor non-blocking; requests use blocking calls. TLS keeps
        // it non-blocking and waits in poll for what OpenSSL asks.
        if (!options.tls.enabled) socket.native_non_blocking(false, ec);
    }

    void startTls(std::chrono::milliseconds timeout) {
        tls::ClientOptions o;
        o.caFile = options.tls.caFile;
        o.certificateFile = options.tls.certificateFile;
        o.keyFile = options.tls.keyFile;
        // The name handed to the TLS stream for the server: the configured one, or the host when
        // none is given, for instance when the host is reached under another name.
        const std::string name =
            options.tls.serverName.empty() ? options.host : options.tls.serverName;
        tls = std::make_unique<tls::Stream>(tls::Context::client(o), socket.native_handle(),
                                            tls::Role::Client, name);
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            // Each call goes as far as it can and then says which readiness it needs. One deadline
            // covers all the steps, however many round trips there are.
            const tls::IoResult r = tls->handshake();
            if (!r.failure.empty())
                throw tls::ETlsError("Cannot connect to " + where + ": " + r.failure);
            if (r.want == tls::Want::Nothing) return;
            waitFor(r.want == tls::Want::Read ? POLLIN : POLLOUT, deadline, "The TLS handshake");
        }
    }

    // After a TLS call that could not go on: waits for what it asked, within the time limit.
    void waitTls(const tls::IoResult& r, bool limited, Clock::time_point deadline,
                 const std::string& what) {
        if (!r.failure.empty())
            throw tls::ETlsError("Connection to " + where + " failed: " + r.failure);
        if (r.ended) throw EOSError("The server " + where + " closed the connection");
        // Anything but a wish to write waits for input. A write may ask to read and a read to
        // write, so the direction comes from the result and not from the caller.
        const short events = r.want == tls::Want::Write ? POLLOUT : POLLIN;
        if (limited) {
            waitFor(events, deadline, what);
        } else {
            waitForEver(events);
        }
    }

    // TLS calls block like the plain ones unless a time limit applies: then the socket is made
    // non-blocking for them, and poll waits within the limit.
    bool nonBlocking = true;  // as connecting left it
    // Called by the TLS paths only; the plain ones choose per call with MSG_DONTWAIT. The flag
    // mirrors the descriptor's mode and saves a system call when nothing changes, so it is updated
    // only after the switch succeeded.
    void blockUnless(bool limited) {
        if (nonBlocking == limited) return;
        std::error_code ec;
        socket.native_non_blocking(limited, ec);
        if (ec) throw EOSError("Connection to " + where + " failed: " + ec.message());
        nonBlocking = limited;
    }

    // A timeout of zero or less means no limit, here and in the other send and receive methods.
    void sendTls(const protocol::Bytes& bytes, std::chrono::milliseconds timeout) {
        const bool limited = timeout.count() > 0;
        blockUnless(limited);
        const auto deadline = Clock::now() + timeout;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const tls::IoResult r = tls->write(bytes.data() + done, bytes.size() - done);
            done += r.bytes;
            // Nothing was taken, so after the wait the loop repeats the write with the same start
            // and length, as OpenSSL expects of a retried write.
            if (r.bytes == 0) waitTls(r, limited, deadline, "Sending");
        }
    }

    void receiveTls(std::chrono::milliseconds timeout) {
        const bool limited = timeout.count() > 0;
        blockUnless(limited);
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            // Reads before waiting: TLS may already hold decrypted bytes from an earlier record,
            // and poll on the socket would not show them.
            const tls::IoResult r = tls->read(buffer.data(), buffer.size());
            if (r.bytes > 0) {
                codec->feed(protocol::ByteView(buffer.data(), r.bytes));
                return;
            }
            waitTls(r, limited, deadline, "Waiting for the server");
        }
    }

    void waitForEver(short events) {
        pollfd p{socket.native_handle(), events, 0};
        // Only an interruption repeats the wait. Any other error ends it and is left for the next
        // call on the socket to report.
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
    }

    // Sending and receiving are plain blocking calls: a request is one send and its answer
    // usually one recv, with a poll before each only when a time limit applies.
    void send(const protocol::Bytes& bytes, std::chrono::milliseconds timeout) {
        if (tls) return sendTls(bytes, timeout);
        const bool limited = timeout.count() > 0;
        const auto deadline = Clock::now() + timeout;
        std::size_t done = 0;
        while (done < bytes.size()) {
            if (limited) waitFor(POLLOUT, deadline, "Sending");
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE,
            // which by default ends the process. With a limit, MSG_DONTWAIT is needed because the
            // socket itself blocks: a large frame could otherwise hold the call past the deadline.
            const ssize_t n =
                ::send(socket.native_handle(), bytes.data() + done, bytes.size() - done,
                       MSG_NOSIGNAL | (limited ? MSG_DONTWAIT : 0));
            if (n >= 0) {
                done += static_cast<std::size_t>(n);
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A blocking socket seldom gets here, but connect ignores a failure to switch the
                // mode, and without this wait the loop would then spin.
                if (!limited) waitForEver(POLLOUT);
            } else if (errno != EINTR) {
                throw EOSError("Connection to " + where + " failed: " + std::strerror(errno));
            }
        }
    }

    void receive(std::chrono::milliseconds timeout) {
        if (tls) return receiveTls(timeout);
        const bool limited = timeout.count() > 0;
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            if (limited) waitFor(POLLIN, deadline, "Waiting for the server");
            const ssize_t n = ::recv(socket.native_handle(), buffer.data(), buffer.size(),
                                     limited ? MSG_DONTWAIT : 0);
            if (n > 0) {
                // Hands over one chunk of at most 16 KiB, which may hold part of a message or
                // several. Callers therefore loop, asking the codec for messages before receiving
                // more.
                codec->feed(protocol::ByteView(buffer.data(), static_cast<std::size_t>(n)));
                return;
            }
            if (n == 0) throw EOSError("The server " + where + " closed the connection");
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!limited) waitForEver(POLLIN);
            } else if (errno != EINTR) {
                throw EOSError("Connection to " + where + " failed: " + std::strerror(errno));
            }
        }
    }

    // The number is used up even if sending fails, so no later request on this session shares it.
    std::uint32_t sendRequest(protocol::RequestBody body, std::chrono::milliseconds timeout) {
        const std::uint32_t sequence = nextSequence++;
        send(codec->encode({sequence, std::move(body)}), timeout);
        return sequence;
    }

    // The message of the answer to `sequence`, not yet decoded; answers to earlier requests
    // (one a caller gave up on) are passed over.
    protocol::Bytes receiveAnswer(std::uint32_t sequence, std::chrono::milliseconds timeout) {
        for (;;) {
            while (auto message = codec->nextAnswerMessage()) {
                // A row set packet is recognised without decoding its rows, which lets the caller
                // ask for the next packet first. Other messages are decoded here just to read
                // their number.
                if (protocol::peekRowSetEnd(*message, sequence)) return std::move(*message);
                protocol::Answer answer = protocol::decodeAnswer(*message);
                if (answer.sequence == sequence) return std::move(*message);
                // The server drops the connection with an unnumbered error (a refused frame, a
                // time-out): nothing more will come.
                if (auto* error = std::get_if<protocol::ErrorAnswer>(&answer.body)) {
                    throw RemoteError(error->kind, error->message, error->sqlState);
                }
            }
            receive(timeout);
        }
    }

    // Returns an error answer as a body instead of throwing it, and does not sort failures into
    // fates. It serves the sign-in, the replay and the goodbye, none of which is sent again by
    // itself.
    protocol::AnswerBody exchange(protocol::RequestBody body, std::chrono::milliseconds timeout) {
        const std::uint32_t sequence = sendRequest(std::move(body), timeout);
        return awaitAnswer(sequence, timeout);
    }

    // The time limit covers each wait for bytes, not the whole answer, since every receive starts
    // a deadline of its own.
    protocol::AnswerBody awaitAnswer(std::uint32_t sequence, std::chrono::milliseconds timeout) {
        for (;;) {
            while (auto answer = codec->nextAnswer()) {
                // Tested first, so an error answering this request is returned to the caller; only
                // an error with another number reaches the throw below. Other answers are late
                // ones and are dropped.
                if (answer->sequence == sequence) return std::move(answer->body);
                if (unnumberedGoodbye(*answer)) {
                    throw SaidGoodbye("The server " + where + " closed the session");
                }
                if (auto* error = std::get_if<protocol::ErrorAnswer>(&answer->body)) {
                    throw RemoteError(error->kind, error->message, error->sqlState, true);
                }
            }
            receive(timeout);
        }
    }

    // Whether the server has ended the session while this side sent nothing: a goodbye or an
    // unnumbered error waiting unread, the end of the stream, or a reset. Reads only what is
    // there already.
    std::optional<std::string> closedWhileIdle() {
        // A poll of 0 ms only looks. With nothing to read, the session counts as alive.
        pollfd p{socket.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return std::nullopt;
        if (tls) {
            // The socket may be readable with only part of a TLS record there, and a blocking read
            // would wait for the rest. The next send or receive sets the mode it needs.
            blockUnless(true);
            const tls::IoResult r = tls->read(buffer.data(), buffer.size());
            if (!r.failure.empty()) return "Connection to " + where + " failed: " + r.failure;
            if (r.ended) return "The server " + where + " closed the connection";
            // No bytes and no failure is normal: TLS also sends messages of its own that carry no
            // data. Bytes that did arrive must go to the codec even if incomplete, or the stream
            // would be out of step.
            if (r.bytes > 0) codec->feed(protocol::ByteView(buffer.data(), r.bytes));
        } else {
            const ssize_t n =
                ::recv(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n == 0) return "The server " + where + " closed the connection";
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return "Connection to " + where + " failed: " + std::strerror(errno);
            }
            if (n > 0) codec->feed(protocol::ByteView(buffer.data(), static_cast<std::size_t>(n)));
        }
        while (auto answer = codec->nextAnswer()) {
            if (unnumberedGoodbye(*answer)) return "The server " + where + " closed the session";
            if (auto* error = std::get_if<protocol::ErrorAnswer>(&answer->body);
                error && answer->sequence == 0) {
                return "The server " + where + " closed the connection: " + error->message;
            }
        }
        return std::nullopt;
    }

    // Sends `body` and waits for its answer, telling apart a request that the server cannot
    // have run from one it may have. Throws for what ends the request whatever its kind: a
    // time-out, a broken stream, an unnumbered error in place of the answer.
    Attempt attempt(const protocol::RequestBody& body, std::chrono::milliseconds timeout) {
        // Takes the body by reference and encodes a copy, because the caller may need it for
        // another round in a new session.
        const std::uint32_t sequence = nextSequence++;
        const protocol::Bytes bytes = codec->encode({sequence, body});
        try {
            send(bytes, timeout);
        } catch (const TimedOut&) {
            // Must come before the EOSError handler, which would catch it as its base class and
            // make a time-out look like a request that may be repeated.
            throw;
        } catch (const EOSError& e) {
            return {Fate::NotRun, {}, e.what()};  // the server never had the whole frame
        }
        try {
            return {Fate::Answered, awaitAnswer(sequence, timeout), {}};
        } catch (const TimedOut& e) {
            // A read changes nothing, so its time-out is passed on as it is. For anything else the
            // caller has to learn that the outcome is open.
            if (!options.reconnect.enabled || onlyReads(body)) throw;
            throw EUnknownOutcome(std::string(e.what()) +
                                  " after the request was sent: it may or may not have been "
                                  "applied, and it is not sent again");
        } catch (const SaidGoodbye& e) {
            return {Fate::NotRun, {}, e.what()};  // in place of the answer: not run
        } catch (const EOSError& e) {
            // Every byte was handed to the socket, but whether the server read and ran the request
            // cannot be told from here. requestLocked repeats it only if it just reads.
            return {Fate::Unknown, {}, e.what()};
        }
    }
};

ClientConnection::ClientConnection() = default;

// An open session gets its goodbye here, so destroying the object can take a second or more when
// the server does not respond.
ClientConnection::~ClientConnection() {
    close();
}

// Returns a session only once it is signed in; if a step throws, the half-built Impl goes with it.
// open and reconnect share it.
std::unique_ptr<ClientConnection::Impl> ClientConnection::connectTo(
    const ConnectionOptions& options) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->where = options.host + " port " + std::to_string(options.port);
    impl->codec.emplace(protocol::CodecConfig{options.cipherKey, options.maxFrameSize, 1024});

    // One deadline for connect, greeting and authentication together.
    const auto deadline = std::chrono::steady_clock::now() + options.connectTimeout;
    // Never less than 1 ms, because 0 would mean no limit to send and receive. Once the deadline
    // has passed, the next step times out almost at once instead of waiting for ever.
    const auto left = [&] {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return std::max(ms, std::chrono::milliseconds(1));
    };
    impl->connect(left());
    if (options.tls.enabled) impl->startTls(left());
    while (!impl->codec->greetingReceived()) impl->receive(left());
    // Sent after the TLS handshake when TLS is enabled, so the user and password travel inside it.
    protocol::AnswerBody answer =
        impl->exchange(protocol::Authenticate{options.user, options.password, "tcp/ip"}, left());
    if (auto* error = std::get_if<protocol::ErrorAnswer>(&answer)) {
        throw RemoteError(error->kind, error->message, error->sqlState);
    }
    expect<protocol::Accepted>(std::move(answer), "the authentication");
    return impl;
}

// Drops a previous session without a goodbye, and its sign-ins with it. The options are kept, and
// open_ set, only after success: a failed open leaves the connection closed, and requests will not
// try to reconnect.
void ClientConnection::open(const ConnectionOptions& options) {
    std::lock_guard lock(mutex_);
    impl_.reset();
    open_ = false;
    memory_.clear();
    impl_ = connectTo(options);
    options_ = options;
    open_ = true;
}

// Called on the requesting thread while mutex_ is held, so a slow callback delays everyone who
// uses the connection.
void ClientConnection::log(const std::string& line) const {
    if (options_.reconnect.log) options_.reconnect.log(line);
}

// Returns with a new session in impl_ or throws. The caller holds mutex_, also through the waits
// between attempts.
void ClientConnection::reconnect(const std::string& cause) {
    const ReconnectOptions& r = options_.reconnect;
    const std::string where = options_.host + " port " + std::to_string(options_.port);
    auto wait = r.firstWait;
    std::string last = cause;
    // At least one attempt is made, even if the option is 0 or negative.
    const int attempts = std::max(r.attempts, 1);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        log("Reconnecting to " + where + " (attempt " + std::to_string(attempt) + " of " +
            std::to_string(attempts) + "): " + last);
        try {
            // Kept local until every call is replayed: if one fails, the new session is discarded
            // and impl_ stays empty.
            auto impl = connectTo(options_);
            for (const protocol::CallMethod& call : memory_.replay()) {
                const protocol::AnswerBody answer = impl->exchange(call, options_.requestTimeout);
                std::string text;
                if (const auto* error = std::get_if<protocol::ErrorAnswer>(&answer)) {
                    text = error->kind + ": " + error->message;
                } else if (const auto* values = std::get_if<protocol::ValueList>(&answer);
                           values && !values->values.empty()) {
                    // The last value is the method's result, read the same way as in request and
                    // callMethod, so that succeeded judges text of the same form.
                    const Value& v = values->values.back();
                    text = v.getIf<std::string>() ? *v.getIf<std::string>() : v.toText();
                }
                if (!SessionMemory::succeeded(call, text)) {
                    throw SignInRefused("Reconnected to " + where + ", but " + call.method +
                                        " no longer succeeds: " + text);
                }
            }
            impl_ = std::move(impl);
            log("Reconnected to " + where + "; the session's sign-ins are made again");
            // Refusals need their own handler ahead of the one for EOSError, their base class;
            // otherwise a refused sign-in would be tried again until the attempts ran out.
            return;
        } catch (const SignInRefused& e) {
            log(e.what());
            throw;
        } catch (const TimedOut& e) {
            last = e.what();
        } catch (const RemoteError& e) {
            if (!e.closesConnection()) throw;  // the credentials refused: trying again won't help
            last = e.what();
        } catch (const EOSError& e) {
            last = e.what();
        }
        // No wait after the last attempt. The wait doubles up to the longest: with a first wait of
        // 100 ms, a longest of 500 ms and five attempts, the pauses are 100, 200, 400 and 500 ms.
        if (attempt < attempts) {
            std::this_thread::sleep_for(wait);
            wait = std::min(wait * 2, r.longestWait);
        }
    }
    log("Gave up reconnecting to " + where + ": " + last);
    throw EOSError("Cannot reconnect to " + where + " after " + std::to_string(attempts) +
                   " attempts: " + last);
}

// On return impl_ is set and was not seen to be closed. The cause passed in says why the last
// round failed and ends up in the log and the error texts.
void ClientConnection::ensureLive(bool continuesRead, const std::string& provider,
                                  std::string cause) {
    if (impl_) {
        // Looking before sending matters for requests that change data: sent into a session that
        // the server had already closed, they would end as Unknown and could not be repeated.
        auto why = impl_->closedWhileIdle();
        if (!why) return;
        impl_.reset();
        cause = *why;
    }
    if (!open_ || !options_.reconnect.enabled) {
        throw EOSError(cause.empty() ? "The connection is closed" : cause);
    }
    if (continuesRead) {
        // A new session has no rows waiting, and resuming would start at the first row again.
        throw EOSError("The packet read of " + provider + " was cut off (" +
                       (cause.empty() ? "the connection was closed" : cause) +
                       "): its remaining rows are gone; read it again from the start");
    }
    reconnect(cause.empty() ? "the connection was closed" : cause);
}

// The caller holds mutex_. Returns the server's answer, error answers included, after as many
// sessions as it takes within the limit.
protocol::AnswerBody ClientConnection::requestLocked(const protocol::RequestBody& body) {
    const auto* read = std::get_if<protocol::ReadProvider>(&body);
    const bool continuesRead = read && read->resume;
    const std::string provider = read ? read->provider : std::string();
    std::string cause;
    // Each round ends in an answer, an error, or one reconnection: bounded like the attempts.
    for (int round = 0;; ++round) {
        ensureLive(continuesRead, provider, cause);
        Attempt a;
        try {
            a = impl_->attempt(body, options_.requestTimeout);
        } catch (...) {
            impl_.reset();  // the stream is out of step or gone
            throw;
        }
        if (a.fate == Fate::Answered) return std::move(a.answer);
        // With impl_ empty, ensureLive reconnects at the start of the next round.
        impl_.reset();
        cause = a.cause;
        if (!options_.reconnect.enabled) throw EOSError(cause);
        // A request that was not run may be repeated whatever it does; one with an unknown fate
        // only if it just reads.
        if (a.fate == Fate::Unknown && !onlyReads(body)) {
            throw EUnknownOutcome(
                "The connection broke after the request was sent: it may or "
                "may not have been applied, and it is not sent again (" +
                cause + ")");
        }
        // Stops a server that accepts sessions but keeps dropping them. With attempts at 3 the
        // rounds run from 0 to 3, so the request is tried at most four times; with 0 it is tried
        // once.
        if (round >= options_.reconnect.attempts) {
            throw EOSError("The server kept closing the session before the request: " + cause);
        }
    }
}

void ClientConnection::close() {
    std::lock_guard lock(mutex_);
    // Cleared together with open_, so that later requests fail instead of reconnecting and no
    // sign-in outlives the session. A second close finds no impl_ and returns.
    open_ = false;
    memory_.clear();
    if (!impl_) return;
    try {
        impl_->exchange(protocol::Close{}, kGoodbyeTimeout);
    } catch (const std::exception&) {
        // Leaving anyway.
    }
    // Has to come before the shutdown, as the TLS closing message still travels over the socket.
    if (impl_->tls) impl_->tls->closeNotify();
    std::error_code ignored;
    impl_->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    impl_->socket.close(ignored);
    impl_.reset();
}

// With reconnection enabled this stays true after the session broke, because the next request will
// try to set up a new one.
bool ClientConnection::connected() const {
    std::lock_guard lock(mutex_);
    return impl_ != nullptr || (open_ && options_.reconnect.enabled);
}

// The reference points into the current session and is good only until that is replaced or
// dropped. After a break this throws even where connected() says true, as there is no session
// until the next request.
const protocol::Greeting& ClientConnection::greeting() const {
    std::lock_guard lock(mutex_);
    if (!impl_) throw EOSError("The connection is closed");
    return impl_->codec->greeting();
}

protocol::AnswerBody ClientConnection::request(protocol::RequestBody body) {
    std::lock_guard lock(mutex_);
    if (!open_) throw EOSError("The connection is closed");
    protocol::AnswerBody answer;
    const auto* call = std::get_if<protocol::CallMethod>(&body);
    try {
        answer = requestLocked(body);
    } catch (const RemoteError&) {
        // An error from the server is noted as a call without a result. Broken connections and
        // time-outs are not noted, since they do not tell how the call ended.
        if (call) memory_.noteCall(*call, std::nullopt);
        throw;
    }
    if (auto* error = std::get_if<protocol::ErrorAnswer>(&answer)) {
        if (call) memory_.noteCall(*call, std::nullopt);
        throw RemoteError(error->kind, error->message, error->sqlState);
    }
    if (call) {
        const auto* values = std::get_if<protocol::ValueList>(&answer);
        std::optional<std::string> text;
        if (values && !values->values.empty()) {
            const Value& v = values->values.back();
            text = v.getIf<std::string>() ? *v.getIf<std::string>() : v.toText();
        }
        // What is noted here decides which calls reconnect replays, so every method call has to
        // pass through this function.
        memory_.noteCall(*call, text);
    }
    return answer;
}

std::string ClientConnection::callMethod(const std::string& method, std::vector<Value> inputs) {
    auto values = expect<protocol::ValueList>(
        request(protocol::CallMethod{method, std::move(inputs)}), method);
    // back() on an empty list is undefined, so this check must stay ahead of it.
    if (values.values.empty()) throw EProtocolError("The server gave no result for " + method);
    const Value& result = values.values.back();
    if (const auto* s = result.getIf<std::string>()) return *s;
    return result.toText();
}

std::vector<protocol::Param> ClientConnection::methodParameters(const std::string& method) {
    return expect<protocol::ParameterList>(request(protocol::GetMethodParameters{method}), method)
        .params;
}

std::vector<std::string> ClientConnection::listProviders() {
    return expect<protocol::NameList>(request(protocol::ListProviders{}), "the provider list")
        .names;
}

std::vector<protocol::Param> ClientConnection::providerParameters(const std::string& provider) {
    return expect<protocol::ParameterList>(request(protocol::GetProviderParameters{provider}),
                                           provider)
        .params;
}

protocol::RowSet ClientConnection::readProvider(protocol::ReadProvider r) {
    // Copied first, because the request is moved away before the name is needed for an error text.
    const std::string name = r.provider;
    return expect<protocol::RowSet>(request(std::move(r)), name);
}

// Hands over the packets in order, one call of take for each, on this thread. The lock is held for
// the whole read, callbacks included, so other threads' requests wait until the last packet.
void ClientConnection::readProviderPackets(protocol::ReadProvider r,
                                           const std::function<void(protocol::RowSet&&)>& take) {
    const std::string name = r.provider;
    protocol::ReadProvider next = r;
    next.resume = true;
    next.params.reset();  // the parameters went with the first packet
    std::lock_guard lock(mutex_);
    if (!open_) throw EOSError("The connection is closed");
    const auto timeout = options_.requestTimeout;
    std::string cause;
    bool took = false;
    for (int round = 0;; ++round) {
        // A read that itself resumes an earlier one cannot move to a new session, so ensureLive
        // refuses to reconnect for it.
        ensureLive(r.resume, name, cause);
        std::uint32_t sequence = 0;
        for (bool first = true;; first = false) {
            protocol::Answer answer;
            bool asked = false;
            std::uint32_t following = 0;
            try {
                // Only the first pass sends here; the later ones wait for a request that the pass
                // before has already sent.
                if (first) sequence = impl_->sendRequest(r, timeout);
                const protocol::Bytes message = impl_->receiveAnswer(sequence, timeout);
                // More to come: ask for it now, and decode this packet while the server works.
                const auto end = protocol::peekRowSetEnd(message, sequence);
                // Empty means that the message is no row set, true that it is the last packet.
                // Only a row set with more to follow leads to another request.
                asked = end && !*end;
                if (asked) following = impl_->sendRequest(next, timeout);
                answer = protocol::decodeAnswer(message);
            } catch (const TimedOut&) {
                impl_.reset();
                throw;
            } catch (const EOSError& e) {
                impl_.reset();  // the stream is gone
                cause = e.what();
                if (!options_.reconnect.enabled) throw;
                // After a packet was delivered, starting again would hand the caller the same rows
                // twice.
                if (took || r.resume) {
                    throw EOSError("The packet read of " + name + " was cut off (" + cause +
                                   "): its remaining rows are gone; read it again from the start");
                }
                if (round >= options_.reconnect.attempts) throw;
                // Leaves the inner loop only; the next round reconnects and sends the original
                // request, parameters included.
                break;  // nothing delivered yet: the read starts again in a new session
            } catch (...) {
                impl_.reset();  // the stream is out of step
                throw;
            }
            // The session is kept: the error is the proper answer to this request, and the stream
            // is still in step.
            if (auto* error = std::get_if<protocol::ErrorAnswer>(&answer.body)) {
                throw RemoteError(error->kind, error->message, error->sqlState);
            }
            auto* rows = std::get_if<protocol::RowSet>(&answer.body);
            if (!rows)
                throw EProtocolError("The server answered " + name + " with another message");
            const bool last = rows->endOfData;
            took = true;
            // If take throws, the answer to the request already sent stays unread. The session
            // remains usable, as a later request passes over a row set with another number.
            take(std::move(*rows));
            if (last) return;
            // If the first packet was asked for as number 5, number 6 went out before 5 was
            // decoded, and the next pass waits for 6.
            sequence = following;
        }
    }
}

protocol::ExecuteResult ClientConnection::executeProvider(protocol::ExecuteProvider r) {
    const std::string name = r.provider;
    return expect<protocol::ExecuteResult>(request(std::move(r)), name);
}

// Goes through request() like the single calls: if the connection breaks after sending and
// onlyReads does not hold for the body, the caller gets EUnknownOutcome and must find out what was
// applied.
protocol::ApplyResult ClientConnection::applyUpdates(protocol::ApplyUpdates r) {
    const std::string name = r.provider;
    return expect<protocol::ApplyResult>(request(std::move(r)), name);
}

}  // namespace kavix::client
