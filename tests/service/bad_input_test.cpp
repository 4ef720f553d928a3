#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <asio.hpp>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "client/client_connection.h"
#include "common/errors.h"
#include "protocol/connection_codec.h"
#include "protocol/format.h"
#include "protocol/frame.h"
#include "protocol/message_codec.h"
#include "raw_client.h"
#include "test_server.h"
#include "tests/support/test_certificates.h"

namespace kavix::testing {
namespace {

constexpr auto kShortTimeout = std::chrono::milliseconds(300);

protocol::Bytes header(std::uint32_t length) {
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// An "Authenticate" stand-in that the zlib filter compresses: `size` zero bytes.
protocol::Request compressedZeros(std::size_t size) {
    return {1, protocol::Authenticate{std::string(size, '\0'), "", "tcp/ip"}};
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
    // The result that the credentials it sends leave in the authentication log, if it sends any.
    const char* logged = nullptr;
};

// A server with one healthy, signed-in client that must not notice anything. Its TLS listener
// (`certificates` "server") takes the same cases inside TLS.
struct Bystander {
    Bystander(std::chrono::milliseconds authenticationTimeout, TestCertificates& certificates)
        : server(true, [&](Settings& s) {
              s.maxFrameSize = 64 * 1024;
              s.frameTimeout = kShortTimeout;
              s.authenticationTimeout = authenticationTimeout;
              s.tlsPort = 0;
              s.tlsCertificateFile = certificates.pem("server");
              s.tlsKeyFile = certificates.key("server");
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
    const auto folder = freshFolder("bad-input-tls");
    TestCertificates certificates(folder);
    certificates.issue("server", "IP:127.0.0.1");
    tls::ClientOptions trust;
    trust.caFile = certificates.pem("ca");
    const auto tlsContext = tls::Context::client(trust);
    Bystander patient(std::chrono::seconds(20), certificates);
    Bystander impatient(kShortTimeout, certificates);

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
        {"frame above the limit before authentication",
         [](RawClient& c) { c.sendRaw(header(protocol::kPreAuthenticationMaxFrameSize + 1)); },
         "above the maximum of 4096", "refused"},
        {"small frame inflating to the maximum before authentication",
         [](RawClient& c) {
             // A frame of about 100 bytes announcing a message of the full frame size.
             c.sendRaw(c.frameFor(compressedZeros(64 * 1024), kCipherKey));
         },
         "outside 1..4096", "refused"},
        {"request before the authentication is answered",
         [&](RawClient& c) {
             const auto first = c.frameFor(authenticate, kCipherKey);  // the cipher's order
             c.sendRaw(concat(first, c.frameFor(call, kCipherKey)));
         },
         "A request arrived before the authentication was answered", "refused", false, "Success"},
        {"another communication protocol",
         [&](RawClient& c) {
             c.sendRaw(
                 c.frameFor({1, protocol::Authenticate{kUser, kPassword, "udp"}}, kCipherKey));
         },
         "This transport speaks \"tcp/ip\", not \"udp\"", "refused", false, "Failure"},
        {"string that is not UTF-8",
         [&](RawClient& c) {
             // CallMethod 2 "TServerMethods1.Echo" with the string "ok", 0xC3, "(", written
             // by hand: the encoder would have mended it.
             protocol::Bytes message{0x94, 0x02, 0x02, 0xB4};
             for (char ch : std::string("TServerMethods1.Echo"))
                 message.push_back(static_cast<std::uint8_t>(ch));
             for (int b : {0x91, 0x92, 0x06, 0xA4, int{'o'}, int{'k'}, 0xC3, int{'('}})
                 message.push_back(static_cast<std::uint8_t>(b));
             c.sendRaw(c.frameForMessage(message, kCipherKey));
         },
         "string value is not valid UTF-8", "refused", true},
        {"request whose decoding would take too much memory",
         [&](RawClient& c) {
             // 30,000 null values in 60 KB: two bytes each on the wire, far more decoded.
             c.sendRaw(c.frameFor(
                 {2, protocol::CallMethod{"TServerMethods1.Echo", std::vector<Value>(30000)}},
                 kCipherKey));
         },
         "send fewer values per message", "refused", true},
    };
    for (const bool secure : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (secure ? " over TLS" : ""));
            Bystander& b = std::string(c.name) == "never authenticates" ? impatient : patient;
            const std::size_t logged = b.server.logLines().size();
            auto& transport = b.server.container().DSTCPServerTransport1();
            RawClient raw(secure ? transport.boundTlsPort() : transport.boundPort(), "127.0.0.1",
                          secure ? tlsContext : nullptr);
            if (c.authenticateFirst) raw.authenticate();
            c.misbehave(raw);
            auto answers = raw.answersUntilClosed();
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
    // Only the clients that presented credentials appear in the authentication logs, each
    // attempt with its result: a protocol that the transport does not speak is refused, and
    // logged as every attempt is.
    const auto attempt = [](const std::string& result) {
        return "2019-07-22 14:05:09  Authentication Attempted  : " + std::string(kUser) +
               "\r\n2019-07-22 14:05:09  Authentication Result     : " + result + "\r\n";
    };
    const std::string success = attempt("Success");
    // The bystander, then every case in turn, over the plain listener and then over TLS.
    std::string expected = success;
    for (int run = 0; run < 2; ++run) {
        for (const auto& c : cases) {
            if (c.authenticateFirst) expected += success;
            if (c.logged) expected += attempt(c.logged);
        }
    }
    EXPECT_EQ(patient.server.authenticationLog(), expected);
    EXPECT_EQ(impatient.server.authenticationLog(), success);
    std::filesystem::remove_all(folder);
}

// A log that fails (disk full) while the server refuses bad peers ends nothing but those peers.
TEST(BadInput, AFailingLogEndsNoThread) {
    TestServer server;
    server.start();
    server.failingLog = true;
    for (int i = 0; i < 3; ++i) {
        RawClient raw(server.port());
        raw.sendRaw(header(0xFFFFFFFF));
        raw.answersUntilClosed();
    }
    EXPECT_TRUE(server.waitForConnections(0));
    client::ClientConnection c;
    c.open(server.options());
    EXPECT_EQ(c.callMethod("TServerMethods1.Echo", {Value("alive")}), "alive");
}

// The timer column ("tr", 2 = keepalive) of the server's end of a loopback connection.
int serverTimerKind(std::uint16_t serverPort, std::uint16_t clientPort) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char local[16], remote[16];
    std::snprintf(local, sizeof local, "%04X", serverPort);
    std::snprintf(remote, sizeof remote, "%04X", clientPort);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state, queues, timer;
        fields >> slot >> localAddress >> remoteAddress >> state >> queues >> timer;
        if (localAddress.ends_with(std::string(":") + local) &&
            remoteAddress.ends_with(std::string(":") + remote)) {
            return std::stoi(timer.substr(0, timer.find(':')), nullptr, 16);
        }
    }
    return -1;
}

// A signed-in client that goes quiet: keepalive probes watch for a vanished peer, and with
// IdleTimeoutMs set the server closes the connection with a word of why.
TEST(BadInput, QuietConnectionsAreWatchedAndOptionallyClosed) {
    TestServer server(true, [](Settings& s) { s.idleTimeout = kShortTimeout; });
    server.start();
    RawClient raw(server.port());
    raw.authenticate();
    // Right after the answer the timer may still be the retransmission one; then keepalive.
    int timer = -1;
    for (int i = 0; i < 200 && timer != 2; ++i) {
        timer = serverTimerKind(server.port(), raw.localPort());
        if (timer != 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(timer, 2);
    const auto answers = raw.answersUntilClosed();
    ASSERT_EQ(answers.size(), 1u);
    const auto* error = std::get_if<protocol::ErrorAnswer>(&answers[0].body);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, "No request within 300 ms (IdleTimeoutMs); the connection is closed");
    EXPECT_TRUE(server.waitForLog("closed: No request within 300 ms"));
}

TEST(BadInput, ClientThatNeverReadsIsDropped) {
    TestServer server(true, [](Settings& s) { s.frameTimeout = kShortTimeout; });
    server.start();
    client::ClientConnection healthy;
    healthy.open(server.options());

    RawClient raw(server.port());
    raw.authenticate();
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
