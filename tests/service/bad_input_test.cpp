#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <asio.hpp>
#include <random>

#include "client/client_connection.h"
#include "common/errors.h"
#include "protocol/connection_codec.h"
#include "protocol/format.h"
#include "protocol/frame.h"
#include "protocol/message_codec.h"
#include "test_server.h"

namespace kavix::testing {
namespace {

constexpr auto kShortTimeout = std::chrono::milliseconds(300);

// A client that says what it likes: raw bytes, or requests enciphered under any key.
class RawClient {
  public:
    explicit RawClient(std::uint16_t port)
        : socket_(context_), codec_({kCipherKey, 1 << 20, 1024}) {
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
        auto fresh = protocol::FilterChain::build(protocol::FilterChain::Direction::Send,
                                                  codec_.greeting().filters, {key}, 1 << 24);
        if (key == kCipherKey && !send_) send_.emplace(std::move(fresh));
        auto& chain = key == kCipherKey ? *send_ : fresh;
        return protocol::encodeFrame(chain.process(protocol::encodeRequest(request)), 1 << 24);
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

protocol::Bytes header(std::uint32_t length) {
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

protocol::Bytes concat(protocol::Bytes a, const protocol::Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct BadInputCase {
    const char* name;
    std::function<void(RawClient&)> misbehave;
    std::string answer;   // the error message the client still gets; empty when none can be sent
    std::string logLine;  // part of the server's log line
    bool authenticateFirst = false;
};

// A server with one healthy, signed-in client that must not notice anything.
struct Bystander {
    explicit Bystander(std::chrono::milliseconds authenticationTimeout)
        : server(true, [&](Settings& s) {
              s.maxFrameSize = 64 * 1024;
              s.frameTimeout = kShortTimeout;
              s.authenticationTimeout = authenticationTimeout;
          }) {
        server.start();
        healthy.open(server.options());
    }
    TestServer server;
    client::ClientConnection healthy;
};

TEST(BadInput, EndsOnlyTheConnectionConcerned) {
    // Only the case about authentication runs against the short authentication time-out, so
    // that a slow machine cannot turn another case into that one.
    Bystander patient(std::chrono::seconds(20));
    Bystander impatient(kShortTimeout);

    const protocol::Request authenticate{1, protocol::Authenticate{kUser, kPassword, "tcp/ip"}};
    const protocol::Request call{1, protocol::CallMethod{"TServerMethods1.Instance", {}}};
    std::mt19937 random(7);
    protocol::Bytes noise(64);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());

    const std::vector<BadInputCase> cases = {
        {"truncated frame",
         [](RawClient& c) {
             c.sendRaw(concat(header(100), protocol::Bytes(10, 1)));
             c.shutdownSending();
         },
         "", "the connection ended in the middle of it"},
        {"oversized frame", [](RawClient& c) { c.sendRaw(header(64 * 1024 + 1)); },
         "above the maximum", "refused"},
        {"empty frame", [](RawClient& c) { c.sendRaw(header(0)); }, "empty frame", "refused"},
        {"garbled frame", [&](RawClient& c) { c.sendRaw(protocol::encodeFrame(noise, 1 << 20)); },
         "", "refused"},
        {"wrongly enciphered",
         [&](RawClient& c) { c.sendRaw(c.frameFor(authenticate, "Wrong0123456789k")); }, "",
         "refused"},
        {"request before authentication",
         [&](RawClient& c) { c.sendRaw(c.frameFor(call, kCipherKey)); },
         "The first request must authenticate the client", "refused"},
        {"stalled in the middle of a frame",
         [](RawClient& c) { c.sendRaw(concat(header(100), protocol::Bytes(10, 1))); },
         "Frame incomplete after 300 ms", "Frame incomplete after 300 ms", true},
        {"never authenticates", [](RawClient&) {}, "No authentication within 300 ms",
         "No authentication within 300 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bystander& b = std::string(c.name) == "never authenticates" ? impatient : patient;
        const std::size_t logged = b.server.logLines().size();
        RawClient raw(b.server.port());
        if (c.authenticateFirst) raw.sendRaw(raw.frameFor(authenticate, kCipherKey));
        c.misbehave(raw);
        auto answers = raw.answersUntilClosed();
        if (c.authenticateFirst) {
            ASSERT_FALSE(answers.empty());
            EXPECT_TRUE(std::holds_alternative<protocol::Accepted>(answers.front().body));
            answers.erase(answers.begin());
        }
        if (std::string(c.name) != "truncated frame") {
            // The client is told why, unnumbered, as the last word before the server hangs up.
            ASSERT_EQ(answers.size(), 1u);
            const auto* error = std::get_if<protocol::ErrorAnswer>(&answers[0].body);
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->kind, "EProtocolError");
            EXPECT_NE(error->message.find(c.answer), std::string::npos) << error->message;
        } else {
            EXPECT_TRUE(answers.empty());
        }
        EXPECT_TRUE(b.server.waitForConnections(1));
        const auto lines = b.server.logLines();
        ASSERT_GT(lines.size(), logged);
        EXPECT_NE(lines[logged].find(c.logLine), std::string::npos) << lines[logged];
        EXPECT_NE(lines[logged].find("127.0.0.1:"), std::string::npos) << lines[logged];
        // Nothing else noticed.
        EXPECT_EQ(b.healthy.callMethod("TServerMethods1.Echo", {Value("fine")}), "fine");
    }
    EXPECT_EQ(patient.server.counters.created, 1);
    EXPECT_EQ(impatient.server.counters.created, 1);
    // Only the clients that presented credentials appear in the authentication logs.
    const std::string success =
        "2019-07-22 14:05:09  Authentication Attempted  : " + std::string(kUser) +
        "\r\n2019-07-22 14:05:09  Authentication Result     : Success\r\n";
    EXPECT_EQ(patient.server.authenticationLog(), success + success);
    EXPECT_EQ(impatient.server.authenticationLog(), success);
}

TEST(BadInput, ClientThatNeverReadsIsDropped) {
    TestServer server(true, [](Settings& s) { s.frameTimeout = kShortTimeout; });
    server.start();
    client::ClientConnection healthy;
    healthy.open(server.options());

    RawClient raw(server.port());
    raw.sendRaw(raw.frameFor({1, protocol::Authenticate{kUser, kPassword, "tcp/ip"}}, kCipherKey));
    // Requests with large answers, never read: the server's sending stalls and gives up.
    // Random text, so that compression cannot make the answers small.
    std::mt19937 random(11);
    std::string big(1 << 20, ' ');
    for (auto& ch : big) ch = static_cast<char>('0' + random() % 64);
    for (std::uint32_t i = 2; i < 200; ++i) {
        const auto frame = raw.frameFor(
            {i, protocol::CallMethod{"TServerMethods1.Echo", {Value(big)}}}, kCipherKey);
        try {
            raw.sendRaw(frame);
        } catch (const std::exception&) {
            break;  // the server hung up already
        }
    }
    EXPECT_TRUE(server.waitForLog("it took no data for 300 ms"))
        << ::testing::PrintToString(server.logLines());
    EXPECT_TRUE(server.waitForConnections(1));
    EXPECT_EQ(healthy.callMethod("TServerMethods1.Echo", {Value("still here")}), "still here");
}

}  // namespace
}  // namespace kavix::testing
