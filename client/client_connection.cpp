#include "client/client_connection.h"

#include <array>
#include <asio.hpp>
#include <optional>

#include "common/errors.h"
#include "protocol/connection_codec.h"

namespace kavix::client {
namespace {

// Saying goodbye must not hold up a caller that is closing.
constexpr auto kGoodbyeTimeout = std::chrono::milliseconds(1000);

template <class T>
T expect(protocol::AnswerBody body, std::string_view request) {
    if (auto* value = std::get_if<T>(&body)) return std::move(*value);
    throw EProtocolError("The server answered " + std::string(request) + " with another message");
}

}  // namespace

struct ClientConnection::Impl {
    asio::io_context context;
    asio::ip::tcp::socket socket{context};
    std::optional<protocol::ClientCodec> codec;
    ConnectionOptions options;
    std::string where;
    std::uint32_t nextSequence = 1;
    std::array<std::uint8_t, 16 * 1024> buffer{};

    // Runs the operation started on `context` until it completes or the time is up.
    void run(std::chrono::milliseconds timeout, const std::string& what) {
        context.restart();
        if (timeout.count() > 0) {
            context.run_for(timeout);
        } else {
            context.run();
        }
        if (!context.stopped()) {
            std::error_code ignored;
            socket.close(ignored);
            context.run();
            throw EOSError(what + " with " + where + " timed out");
        }
    }

    void connect(std::chrono::milliseconds timeout) {
        asio::ip::tcp::resolver resolver(context);
        std::error_code ec;
        const auto endpoints = resolver.resolve(options.host, std::to_string(options.port), ec);
        if (ec) throw EOSError("Cannot find " + where + ": " + ec.message());
        std::error_code result = asio::error::would_block;
        asio::async_connect(socket, endpoints,
                            [&](std::error_code e, const asio::ip::tcp::endpoint&) { result = e; });
        run(timeout, "Connecting");
        if (result) throw EOSError("Cannot connect to " + where + ": " + result.message());
        socket.set_option(asio::ip::tcp::no_delay(true), ec);
    }

    void send(const protocol::Bytes& bytes, std::chrono::milliseconds timeout) {
        std::error_code result = asio::error::would_block;
        asio::async_write(socket, asio::buffer(bytes),
                          [&](std::error_code e, std::size_t) { result = e; });
        run(timeout, "Sending");
        if (result) throw EOSError("Connection to " + where + " failed: " + result.message());
    }

    void receive(std::chrono::milliseconds timeout) {
        std::error_code result = asio::error::would_block;
        std::size_t received = 0;
        socket.async_read_some(asio::buffer(buffer), [&](std::error_code e, std::size_t n) {
            result = e;
            received = n;
        });
        run(timeout, "Waiting for the server");
        if (result == asio::error::eof)
            throw EOSError("The server " + where + " closed the connection");
        if (result) throw EOSError("Connection to " + where + " failed: " + result.message());
        codec->feed(protocol::ByteView(buffer.data(), received));
    }

    protocol::AnswerBody exchange(protocol::RequestBody body, std::chrono::milliseconds timeout) {
        const std::uint32_t sequence = nextSequence++;
        send(codec->encode({sequence, std::move(body)}), timeout);
        for (;;) {
            while (auto answer = codec->nextAnswer()) {
                if (answer->sequence == sequence) return std::move(answer->body);
                // The server drops the connection with an unnumbered error (a refused frame, a
                // time-out): nothing more will come.
                if (auto* error = std::get_if<protocol::ErrorAnswer>(&answer->body)) {
                    throw RemoteError(error->kind, error->message, error->sqlState);
                }
            }
            receive(timeout);
        }
    }
};

ClientConnection::ClientConnection() = default;

ClientConnection::~ClientConnection() {
    close();
}

void ClientConnection::open(const ConnectionOptions& options) {
    std::lock_guard lock(mutex_);
    impl_.reset();
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->where = options.host + " port " + std::to_string(options.port);
    impl->codec.emplace(protocol::CodecConfig{options.cipherKey, options.maxFrameSize, 1024});

    // One deadline for connect, greeting and authentication together.
    const auto deadline = std::chrono::steady_clock::now() + options.connectTimeout;
    const auto left = [&] {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return std::max(ms, std::chrono::milliseconds(1));
    };
    impl->connect(left());
    while (!impl->codec->greetingReceived()) impl->receive(left());
    protocol::AnswerBody answer =
        impl->exchange(protocol::Authenticate{options.user, options.password, "tcp/ip"}, left());
    if (auto* error = std::get_if<protocol::ErrorAnswer>(&answer)) {
        throw RemoteError(error->kind, error->message, error->sqlState);
    }
    expect<protocol::Accepted>(std::move(answer), "the authentication");
    impl_ = std::move(impl);
}

void ClientConnection::close() {
    std::lock_guard lock(mutex_);
    if (!impl_) return;
    try {
        impl_->exchange(protocol::Close{}, kGoodbyeTimeout);
    } catch (const std::exception&) {
        // Leaving anyway.
    }
    std::error_code ignored;
    impl_->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    impl_->socket.close(ignored);
    impl_.reset();
}

bool ClientConnection::connected() const {
    std::lock_guard lock(mutex_);
    return impl_ != nullptr;
}

const protocol::Greeting& ClientConnection::greeting() const {
    std::lock_guard lock(mutex_);
    if (!impl_) throw EOSError("The connection is closed");
    return impl_->codec->greeting();
}

protocol::AnswerBody ClientConnection::request(protocol::RequestBody body) {
    std::lock_guard lock(mutex_);
    if (!impl_) throw EOSError("The connection is closed");
    protocol::AnswerBody answer;
    try {
        answer = impl_->exchange(std::move(body), impl_->options.requestTimeout);
    } catch (...) {
        impl_.reset();  // the stream is out of step or gone
        throw;
    }
    if (auto* error = std::get_if<protocol::ErrorAnswer>(&answer)) {
        throw RemoteError(error->kind, error->message, error->sqlState);
    }
    return answer;
}

std::string ClientConnection::callMethod(const std::string& method, std::vector<Value> inputs) {
    auto values = expect<protocol::ValueList>(
        request(protocol::CallMethod{method, std::move(inputs)}), method);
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
    const std::string name = r.provider;
    return expect<protocol::RowSet>(request(std::move(r)), name);
}

protocol::ExecuteResult ClientConnection::executeProvider(protocol::ExecuteProvider r) {
    const std::string name = r.provider;
    return expect<protocol::ExecuteResult>(request(std::move(r)), name);
}

protocol::ApplyResult ClientConnection::applyUpdates(protocol::ApplyUpdates r) {
    const std::string name = r.provider;
    return expect<protocol::ApplyResult>(request(std::move(r)), name);
}

}  // namespace kavix::client
