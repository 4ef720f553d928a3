// The TLS listener beside the plain one, with certificates made by the openssl tool, and the
// client library's TLS: what it accepts, what it refuses and the words it refuses with.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "client/client_connection.h"
#include "client/remote_error.h"
#include "raw_client.h"
#include "service/refusal_log.h"
#include "test_server.h"
#include "tests/support/test_certificates.h"
#include "tls/tls_context.h"

namespace kavix::testing {
namespace {

namespace fs = std::filesystem;

// A server whose TLS listener uses the certificate "server" of `certificates`.
struct TlsServer {
    TlsServer(TestCertificates& certificates, const std::function<void(Settings&)>& adjust = {})
        : server(true, [&](Settings& s) {
              s.tlsPort = 0;
              s.tlsCertificateFile = certificates.pem("server");
              s.tlsKeyFile = certificates.key("server");
              if (adjust) adjust(s);
          }) {
        server.start();
    }
    ~TlsServer() {
        if (!::testing::Test::HasFailure()) return;
        for (const auto& line : server.logLines()) std::cerr << "server: " << line << "\n";
    }
    std::uint16_t tlsPort() { return server.container().DSTCPServerTransport1().boundTlsPort(); }
    client::ConnectionOptions options(const TestCertificates& certificates,
                                      const std::string& host = "127.0.0.1") {
        auto o = server.options();
        o.host = host;
        o.port = tlsPort();
        o.tls.enabled = true;
        o.tls.caFile = certificates.pem("ca").string();
        return o;
    }
    TestServer server;
};

// A peer that sends its ClientHello and then nothing, from `from`.
struct StalledHandshake {
    StalledHandshake(asio::io_context& context, std::shared_ptr<const tls::Context> tls,
                     std::uint16_t port, const std::string& from)
        : socket(context) {
        socket.open(asio::ip::tcp::v4());
        socket.bind({asio::ip::make_address(from), 0});
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        socket.non_blocking(true);
        stream = std::make_unique<tls::Stream>(std::move(tls), socket.native_handle(),
                                               tls::Role::Client, "127.0.0.1");
        stream->handshake();  // the ClientHello goes out; the answer is never read
    }
    asio::ip::tcp::socket socket;
    std::unique_ptr<tls::Stream> stream;  // destroyed before the socket closes
};

// What openssl s_client says of the server's side of a handshake (it sends nothing and leaves).
std::string sClient(std::uint16_t port, const std::string& extra) {
    return runCommand("openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -brief " +
                      extra + " </dev/null || true");
}

class Tls : public ::testing::Test {
  protected:
    void SetUp() override { certificates.issue("server", "DNS:localhost,IP:127.0.0.1"); }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder = freshFolder("tls");
    TestCertificates certificates{folder};
};

TEST_F(Tls, ASessionRunsInsideTlsBesideThePlainListener) {
    TlsServer tls(certificates);
    // Both host spellings that the certificate names.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        client::ClientConnection secure;
        secure.open(tls.options(certificates, host));
        EXPECT_EQ(secure.callMethod("TServerMethods1.Echo", {Value("inside")}), "inside");
        // The frames inside TLS are the same as outside: the same filter chain announced.
        client::ClientConnection plain;
        plain.open(tls.server.options());
        EXPECT_EQ(plain.callMethod("TServerMethods1.Echo", {Value("outside")}), "outside");
        EXPECT_EQ(secure.greeting().filters.size(), plain.greeting().filters.size());
    }
    EXPECT_EQ(tls.server.counters.created, 4);

    const std::string seen =
        sClient(tls.tlsPort(), "-CAfile '" + certificates.pem("ca").string() + "'");
    EXPECT_NE(seen.find("Protocol version: TLSv1.3"), std::string::npos) << seen;
    EXPECT_NE(seen.find("CN = server"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Verification: OK"), std::string::npos) << seen;
    // TlsMinimumVersion 1.3 (the default): TLS 1.2 is refused, and the log says why.
    const std::string old = sClient(tls.tlsPort(), "-tls1_2");
    EXPECT_EQ(old.find("Protocol version: TLSv1.2"), std::string::npos) << old;
    EXPECT_TRUE(tls.server.waitForLog("version: the client offers no TLS version"));
}

TEST_F(Tls, TheClientSaysWhyItRefusesTheServer) {
    certificates.makeCa("stranger");
    certificates.issue("elsewhere", "DNS:elsewhere.example");
    certificates.issue("expired", "DNS:localhost,IP:127.0.0.1", -1);
    certificates.issue("foreign", "DNS:localhost,IP:127.0.0.1", 30, "stranger");
    struct Case {
        std::string certificate;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"foreign", "unknown CA: the server's certificate is not signed by a trusted CA"},
        {"elsewhere", "wrong name: the server's certificate is not made out to \"127.0.0.1\""},
        {"expired", "expired: the server's certificate has expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.certificate);
        TlsServer tls(certificates, [&](Settings& s) {
            s.tlsCertificateFile = certificates.pem(c.certificate);
            s.tlsKeyFile = certificates.key(c.certificate);
        });
        client::ClientConnection connection;
        try {
            connection.open(tls.options(certificates));
            ADD_FAILURE() << "connected";
        } catch (const tls::ETlsError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("TLS handshake failed"), std::string::npos);
        }
        EXPECT_FALSE(connection.connected());
        EXPECT_EQ(tls.server.counters.created, 0);
    }
    // The plain port is not TLS: said so, not a garbled error.
    TlsServer tls(certificates);
    auto o = tls.options(certificates);
    o.port = tls.server.port();
    client::ClientConnection connection;
    try {
        connection.open(o);
        ADD_FAILURE() << "connected";
    } catch (const tls::ETlsError& e) {
        EXPECT_NE(std::string(e.what()).find("does not speak TLS"), std::string::npos) << e.what();
    }
}

TEST_F(Tls, ClientCertificatesAreRequiredWhenTheServerHasAClientCa) {
    certificates.makeCa("stranger");
    certificates.issue("grower", "");
    certificates.issue("intruder", "", 30, "stranger");
    TlsServer tls(certificates, [&](Settings& s) { s.tlsClientCaFile = certificates.pem("ca"); });

    client::ClientConnection connection;
    auto o = tls.options(certificates);
    o.tls.certificateFile = certificates.pem("grower").string();
    o.tls.keyFile = certificates.key("grower").string();
    connection.open(o);
    EXPECT_EQ(connection.callMethod("TServerMethods1.Echo", {Value("signed")}), "signed");
    connection.close();

    // Without one, or with one of another CA: refused before any frame, and told why.
    for (const std::string& name : {std::string(), std::string("intruder")}) {
        SCOPED_TRACE(name.empty() ? "none" : name);
        auto refused = tls.options(certificates);
        if (!name.empty()) {
            refused.tls.certificateFile = certificates.pem(name).string();
            refused.tls.keyFile = certificates.key(name).string();
        }
        try {
            connection.open(refused);
            ADD_FAILURE() << "connected";
        } catch (const tls::ETlsError& e) {
            EXPECT_NE(std::string(e.what()).find("client certificate: the server"),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_TRUE(tls.server.waitForLog("client certificate: the client presented none"));
    EXPECT_TRUE(tls.server.waitForLog("unknown CA: the client's certificate is not signed"));
    EXPECT_EQ(tls.server.counters.created, 1);
}

TEST_F(Tls, AHandshakeThatNeverEndsIsDroppedAndHoldsNoSession) {
    TlsServer tls(certificates, [](Settings& s) {
        s.tlsHandshakeTimeout = std::chrono::milliseconds(300);
        s.maxConnections = 2;
    });
    // A peer that connects and says nothing, and one that says half a ClientHello.
    asio::io_context context;
    asio::ip::tcp::socket silent(context), halfway(context);
    silent.connect({asio::ip::make_address("127.0.0.1"), tls.tlsPort()});
    halfway.connect({asio::ip::make_address("127.0.0.1"), tls.tlsPort()});
    const std::uint8_t start[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01};
    asio::write(halfway, asio::buffer(start));
    // Both count against the connection limit while they last: a third is turned away.
    EXPECT_TRUE(tls.server.waitForConnections(2));
    client::ClientConnection third;
    EXPECT_THROW(third.open(tls.options(certificates)), Exception);

    for (auto* socket : {&silent, &halfway}) {
        std::uint8_t byte = 0;
        std::error_code ec;
        socket->read_some(asio::buffer(&byte, 1), ec);  // the server hangs up
        EXPECT_EQ(ec, asio::error::eof);
    }
    EXPECT_TRUE(tls.server.waitForConnections(0));
    EXPECT_TRUE(tls.server.waitForLog("refused: no TLS handshake within 300 ms"));
    EXPECT_EQ(tls.server.counters.created, 0);
    client::ClientConnection after;
    after.open(tls.options(certificates));
    EXPECT_EQ(after.callMethod("TServerMethods1.Echo", {Value("served")}), "served");
    EXPECT_EQ(tls.server.counters.created, 1);
}

TEST_F(Tls, AReloadedPairServesTheNextConnections) {
    // The server reads its files from paths of its own, which the operator replaces.
    fs::copy_file(certificates.pem("server"), folder / "live.pem");
    fs::copy_file(certificates.key("server"), folder / "live.key");
    TlsServer tls(certificates, [&](Settings& s) {
        s.tlsCertificateFile = folder / "live.pem";
        s.tlsKeyFile = folder / "live.key";
    });
    client::ClientConnection before;
    before.open(tls.options(certificates));

    certificates.issue("renewed", "DNS:localhost,IP:127.0.0.1");
    fs::copy_file(certificates.pem("renewed"), folder / "live.pem",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(certificates.key("renewed"), folder / "live.key",
                  fs::copy_options::overwrite_existing);
    auto& transport = tls.server.container().DSTCPServerTransport1();
    transport.reloadTls();
    EXPECT_TRUE(tls.server.waitForLog("TLS: new connections get the certificate /CN=renewed"));

    const std::string ca = "-CAfile '" + certificates.pem("ca").string() + "'";
    EXPECT_NE(sClient(tls.tlsPort(), ca).find("CN = renewed"), std::string::npos);
    EXPECT_EQ(before.callMethod("TServerMethods1.Echo", {Value("still")}), "still");
    client::ClientConnection after;
    after.open(tls.options(certificates));
    EXPECT_EQ(after.callMethod("TServerMethods1.Echo", {Value("new")}), "new");

    // A key that does not fit: logged, and the pair in use stays.
    fs::copy_file(certificates.key("server"), folder / "live.key",
                  fs::copy_options::overwrite_existing);
    transport.reloadTls();
    EXPECT_TRUE(tls.server.waitForLog("the ones in use stay: TLS key file " +
                                      (folder / "live.key").string()));
    EXPECT_NE(sClient(tls.tlsPort(), ca).find("CN = renewed"), std::string::npos);
    EXPECT_EQ(before.callMethod("TServerMethods1.Echo", {Value("still")}), "still");
}

// A pair that every client would refuse (expired, or the CA's own certificate) is not taken at
// reload: the one in use stays, and the log says why. At start it is warned of.
TEST_F(Tls, AnUnusablePairIsRefusedAtReloadAndWarnedOfAtStart) {
    certificates.issue("expired", "DNS:localhost,IP:127.0.0.1", -1);
    fs::copy_file(certificates.pem("server"), folder / "live.pem");
    fs::copy_file(certificates.key("server"), folder / "live.key");
    TlsServer tls(certificates, [&](Settings& s) {
        s.tlsCertificateFile = folder / "live.pem";
        s.tlsKeyFile = folder / "live.key";
    });
    auto& transport = tls.server.container().DSTCPServerTransport1();
    struct Case {
        std::string certificate;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"expired", "cannot be used: the certificate expired on "},
        {"ca", "cannot be used: the certificate is a CA's (basicConstraints CA:TRUE)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.certificate);
        fs::copy_file(certificates.pem(c.certificate), folder / "live.pem",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(certificates.key(c.certificate), folder / "live.key",
                      fs::copy_options::overwrite_existing);
        transport.reloadTls();
        EXPECT_TRUE(tls.server.waitForLog("the ones in use stay: TLS certificate file " +
                                          (folder / "live.pem").string() + " " + c.why));
        client::ClientConnection after;
        after.open(tls.options(certificates));
        EXPECT_EQ(after.callMethod("TServerMethods1.Echo", {Value("kept")}), "kept");
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.certificate + " at start");
        TlsServer started(certificates, [&](Settings& s) {
            s.tlsCertificateFile = certificates.pem(c.certificate);
            s.tlsKeyFile = certificates.key(c.certificate);
        });
        EXPECT_TRUE(
            started.server.waitForLog("TLS: clients will refuse this certificate: " +
                                      c.why.substr(std::string("cannot be used: ").size())));
    }
}

TEST_F(Tls, LargeAnswersAndRequestsCrossTlsWhole) {
    TlsServer tls(certificates);
    client::ClientConnection connection;
    connection.open(tls.options(certificates));
    // Many TLS records each way, through partial writes on both sides.
    const std::string big(3 * 1024 * 1024 + 17, 'x');
    EXPECT_EQ(connection.callMethod("TServerMethods1.Echo", {Value(big)}), big);
}

// Peers from 200 addresses that stop after their ClientHello, opened without pause: the server's
// maximum would be theirs for as long as the handshake may take. Good clients on both ports still
// sign in, because only a part of the maximum may wait for a handshake or sign-in, and the oldest
// of those makes room for a newcomer.
TEST_F(Tls, StalledHandshakesFromManyAddressesLeaveGoodClientsServed) {
    TlsServer tls(certificates, [](Settings& s) { s.maxConnections = 200; });
    auto context = tls::Context::client({certificates.pem("ca"), {}, {}, "1.3"});
    std::atomic<bool> done{false};
    std::atomic<int> opened{0};
    std::thread attacker([&] {
        asio::io_context io;
        std::deque<std::unique_ptr<StalledHandshake>> held;
        for (int n = 0; !done; ++n) {
            if (held.size() >= 1500) held.pop_front();
            try {
                held.push_back(std::make_unique<StalledHandshake>(
                    io, context, tls.tlsPort(), "127.0.1." + std::to_string(1 + n % 200)));
                ++opened;
            } catch (const std::exception&) {
                // refused at once: the next one
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The server's maximum is theirs by now, as far as they can take it.
    while (opened < 300) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    constexpr int kSignIns = 60;
    int served = 0;
    std::string failure;
    for (int i = 0; i < kSignIns; ++i) {
        try {
            client::ClientConnection good;
            good.open(i % 2 ? tls.options(certificates) : tls.server.options());
            if (good.callMethod("TServerMethods1.Echo", {Value("good")}) == "good") ++served;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    done = true;
    attacker.join();
    EXPECT_GE(served, kSignIns * 95 / 100) << failure;
    EXPECT_TRUE(
        tls.server.waitForLog("The oldest of 50 connections not yet through their TLS "
                              "handshake and sign-in was closed to admit one from"));
}

// Once half the share of connections that have not signed in is taken, a new one gets at most
// 3 s for its handshake and for its first request, and is told so.
TEST_F(Tls, UnderPressureNewConnectionsGetShorterDeadlines) {
    TlsServer tls(certificates, [](Settings& s) {
        s.maxConnections = 64;  // a share of 16: pressed from 8 on
        s.firstFrameTimeout = std::chrono::minutes(1);
        s.tlsHandshakeTimeout = std::chrono::minutes(1);
    });
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 1; i <= 8; ++i) {
        waiting.push_back(
            std::make_unique<RawClient>(tls.server.port(), "127.0.2." + std::to_string(i)));
    }
    asio::io_context io;
    StalledHandshake stalled(io, tls::Context::client({certificates.pem("ca"), {}, {}, "1.3"}),
                             tls.tlsPort(), "127.0.2.9");
    RawClient pressed(tls.server.port(), "127.0.2.10");
    const auto answers = pressed.answersUntilClosed();
    ASSERT_EQ(answers.size(), 1u);
    const auto* error = std::get_if<protocol::ErrorAnswer>(&answers[0].body);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message,
              "No request within 3000 ms of connecting (FirstFrameTimeoutMs, shortened while many "
              "connections wait to sign in)");
    EXPECT_TRUE(tls.server.waitForLog("127.0.2.9:"));
    EXPECT_TRUE(
        tls.server.waitForLog("refused: no TLS handshake within 3000 ms "
                              "(TlsHandshakeTimeoutMs, shortened while many connections"));
    // Those that came before the pressure keep their whole time.
    for (auto& w : waiting) EXPECT_NO_THROW(w->authenticate());
}

// One address's connections that have not signed in are counted on both ports together.
TEST_F(Tls, TheCapPerAddressCountsBothPorts) {
    TlsServer tls(certificates, [](Settings& s) { s.maxUnauthenticatedPerAddress = 2; });
    asio::io_context io;
    StalledHandshake stalled(io, tls::Context::client({certificates.pem("ca"), {}, {}, "1.3"}),
                             tls.tlsPort(), "127.0.3.1");
    RawClient silent(tls.server.port(), "127.0.3.1");
    ASSERT_TRUE(tls.server.waitForConnections(2));
    try {
        RawClient third(tls.server.port(), "127.0.3.1");
        const auto answers = third.answersUntilClosed();
        ASSERT_EQ(answers.size(), 1u);
        const auto* error = std::get_if<protocol::ErrorAnswer>(&answers[0].body);
        ASSERT_NE(error, nullptr);
        EXPECT_NE(error->message.find("Too many connections from 127.0.3.1"), std::string::npos);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    RawClient neighbour(tls.server.port(), "127.0.3.2");
    EXPECT_NO_THROW(neighbour.authenticate());
}

// The time for the first request starts when the handshake ends: a handshake that takes most
// of its own time leaves the whole of FirstFrameTimeoutMs for the sign-in.
TEST_F(Tls, TheFirstRequestsTimeCountsFromTheEndOfTheHandshake) {
    TlsServer tls(certificates, [](Settings& s) {
        s.firstFrameTimeout = std::chrono::milliseconds(300);
        s.tlsHandshakeTimeout = std::chrono::milliseconds(5000);
    });
    auto context = tls::Context::client({certificates.pem("ca"), {}, {}, "1.3"});
    RawClient late(tls.tlsPort(), "127.0.0.1", context, std::chrono::milliseconds(800));
    EXPECT_NO_THROW(late.authenticate());
    // A plain client that says nothing still meets its time from the connect.
    RawClient silent(tls.server.port());
    const auto answers = silent.answersUntilClosed();
    ASSERT_EQ(answers.size(), 1u);
    const auto* error = std::get_if<protocol::ErrorAnswer>(&answers[0].body);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, "No request within 300 ms of connecting (FirstFrameTimeoutMs)");
}

// A plain client on the TLS port waits for a greeting: it gets one, with the reason, and shows
// it. So does a peer whose first bytes are not a TLS handshake.
TEST_F(Tls, APlainClientOnTheTlsPortIsToldToUseTls) {
    TlsServer tls(certificates);
    const std::string told = "This port speaks TLS: connect with TLS, or to the plain port " +
                             std::to_string(tls.server.port());
    auto o = tls.server.options();
    o.port = tls.tlsPort();
    client::ClientConnection plain;
    try {
        plain.open(o);
        ADD_FAILURE() << "connected";
    } catch (const client::RemoteError& e) {
        EXPECT_NE(std::string(e.what()).find(told), std::string::npos) << e.what();
    }
    EXPECT_FALSE(plain.connected());

    asio::io_context context;
    asio::ip::tcp::socket http(context);
    http.connect({asio::ip::make_address("127.0.0.1"), tls.tlsPort()});
    asio::write(http, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: kavix\r\n\r\n")));
    protocol::ClientCodec codec({kCipherKey, 1 << 20, 1024});
    std::optional<protocol::Answer> answer;
    for (std::array<std::uint8_t, 4096> buffer{}; !answer;) {
        std::error_code ec;
        const std::size_t n = http.read_some(asio::buffer(buffer), ec);
        ASSERT_FALSE(ec) << ec.message();
        codec.feed(protocol::ByteView(buffer.data(), n));
        if (codec.greetingReceived()) answer = codec.nextAnswer();
    }
    const auto* error = std::get_if<protocol::ErrorAnswer>(&answer->body);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, told);
    EXPECT_TRUE(tls.server.waitForLog("refused: it does not speak TLS (its first bytes are not"));
    // TLS clients are served as before.
    client::ClientConnection secure;
    secure.open(tls.options(certificates));
    EXPECT_EQ(secure.callMethod("TServerMethods1.Echo", {Value("tls")}), "tls");
    EXPECT_EQ(tls.server.counters.created, 1);
}

// Garbage on the TLS port, connection after connection, from one client: a few lines per
// interval and kind, and a count of the rest, not a line each.
TEST_F(Tls, RefusedConnectionsAreLoggedAsAFewLinesAndACount) {
    TlsServer tls(certificates);
    constexpr int kFlood = 300;
    for (int i = 0; i < kFlood; ++i) {
        for (const bool secure : {true, false}) {
            asio::io_context context;
            asio::ip::tcp::socket socket(context);
            socket.connect(
                {asio::ip::make_address("127.0.0.1"), secure ? tls.tlsPort() : tls.server.port()});
            // TLS: a record header, then bytes that are no handshake. Plain: a frame header of
            // a length that changes from one to the next, far above the limit.
            const auto b = static_cast<std::uint8_t>(i);
            const std::vector<std::uint8_t> garbage =
                secure ? std::vector<std::uint8_t>{0x16, 0x03, 0x01, 0x00, 0x05,
                                                   0xde, 0xad, 0xbe, 0xef, b}
                       : std::vector<std::uint8_t>{0x7f, b, b, b};
            asio::write(socket, asio::buffer(garbage));
            std::array<std::uint8_t, 4096> sink{};
            std::error_code ec;
            while (!ec) socket.read_some(asio::buffer(sink), ec);  // until the server hangs up
        }
    }
    tls.server.container().DSServer1().Stop();  // writes the counts held back
    std::size_t refused = 0;
    std::vector<std::string> summaries;
    for (const auto& line : tls.server.logLines()) {
        if (line.find("refused") == std::string::npos) continue;
        ++refused;
        if (line.find("more of the same kind in") != std::string::npos) summaries.push_back(line);
    }
    EXPECT_LE(refused, 30u);
    // One count for each port's kind, whatever the numbers in the texts.
    ASSERT_EQ(summaries.size(), 2u) << ::testing::PrintToString(summaries);
    for (const std::string what :
         {"refused: Received a frame of", "refused: TLS handshake failed"}) {
        EXPECT_EQ(std::count_if(summaries.begin(), summaries.end(),
                                [&](const std::string& l) { return l.find(what) != l.npos; }),
                  1)
            << what;
    }
}

TEST(RefusalLog, WritesAFewLinesOfEachKindPerIntervalThenTheirCount) {
    std::vector<std::string> lines;
    service::RefusalLog::Clock::time_point now{};
    service::RefusalLog log([&](const std::string& line) { lines.push_back(line); },
                            {std::chrono::seconds(10), 2, 3}, [&] { return now; });
    for (int i = 0; i < 5; ++i) log.refused("garbage", "garbage " + std::to_string(i));
    log.refused("silent for 2000 ms", "silent 0");
    log.refused("silent for 3000 ms", "silent 1");  // the same kind: numbers do not count
    log.refused("silent for 4000 ms", "silent 2");
    EXPECT_EQ(lines, (std::vector<std::string>{"garbage 0", "garbage 1", "silent 0", "silent 1"}));
    now += std::chrono::seconds(5);
    log.flush();  // not yet
    EXPECT_EQ(lines.size(), 4u);
    now += std::chrono::seconds(5);
    log.flush();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], "3 more of the same kind in 10 s; the last: garbage 4");
    EXPECT_EQ(lines[5], "1 more of the same kind in 10 s; the last: silent 2");
    // A new interval: its first lines are written at once again.
    log.refused("garbage", "garbage 5");
    EXPECT_EQ(lines.back(), "garbage 5");
}

}  // namespace
}  // namespace kavix::testing
