// Reconnecting after the server closed the session at a request boundary. The server here is a
// small one that speaks the real framing through the protocol's own ServerCodec, so that each
// test decides when the goodbye comes; tests/client/reconnect_kavixd_test.cpp kills and restarts
// a real kavixd for the failures.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/client_connection.h"
#include "client/remote_error.h"
#include "protocol/connection_codec.h"

namespace kavix::testing {
namespace {

constexpr const char* kKey = "Key0123456789abc";

// One accepted connection, after the greeting and the accepted authentication.
class Peer {
  public:
    Peer(asio::ip::tcp::socket socket) : socket_(std::move(socket)), codec_({kKey, 1 << 20, 1024}) {
        write(codec_.greeting());
        const protocol::Request hello = next();
        write(codec_.encode({hello.sequence, protocol::Accepted{}}));
    }
    protocol::Request next() {
        for (;;) {
            if (auto r = codec_.nextRequest()) return *r;
            std::array<std::uint8_t, 4096> buffer{};
            const std::size_t n = socket_.read_some(asio::buffer(buffer));
            codec_.feed(protocol::ByteView(buffer.data(), n));
        }
    }
    void answer(std::uint32_t sequence, protocol::AnswerBody body) {
        write(codec_.encode({sequence, std::move(body)}));
    }
    // The goodbye of a session closed at a request boundary: unnumbered, then the socket shut.
    void goodbye() {
        answer(0, protocol::Goodbye{});
        std::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

  private:
    void write(const protocol::Bytes& bytes) { asio::write(socket_, asio::buffer(bytes)); }
    asio::ip::tcp::socket socket_;
    protocol::ServerCodec codec_;
};

// Runs `script[i]` on the i-th connection, one after another, and notes every request's name.
class ScriptedServer {
  public:
    explicit ScriptedServer(std::vector<std::function<void(Peer&)>> script)
        : acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}),
          thread_([this, script = std::move(script)] {
              for (const auto& step : script) {
                  Peer peer(acceptor_.accept());
                  step(peer);
              }
          }) {}
    ~ScriptedServer() { thread_.join(); }
    client::ConnectionOptions options(std::vector<std::string>* log) {
        client::ConnectionOptions o;
        o.port = acceptor_.local_endpoint().port();
        o.user = "user";
        o.password = "secret";
        o.cipherKey = kKey;
        o.reconnect.firstWait = std::chrono::milliseconds(10);
        o.reconnect.log = [log](const std::string& line) { log->push_back(line); };
        return o;
    }

  private:
    asio::io_context context_;
    asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

std::string methodOf(const protocol::Request& r) {
    if (const auto* c = std::get_if<protocol::CallMethod>(&r.body)) return c->method;
    if (std::holds_alternative<protocol::ExecuteProvider>(r.body)) return "execute";
    if (std::holds_alternative<protocol::Close>(r.body)) return "close";
    return "other";
}

protocol::ValueList text(const std::string& s) {
    return {{Value(s)}};
}

protocol::RowSet packet(bool end) {
    protocol::FieldDesc n;
    n.column = {"N", SqlType::Integer, 0, 0, true};
    return {{n}, {{Value(1)}}, end};
}

constexpr const char* kSignIn = "TServerMethods1.KAVIX_AuthenticationTest";
constexpr const char* kLog = "TServerMethods1.KAVIX_LogAccess";
const std::vector<Value> kSignInArgs = {Value("DEMO"), Value("grower"), Value("pw"),
                                        Value("Local Server")};

// The goodbye while idle and the goodbye in place of an answer both mean "not run": the client
// connects again, signs in again with the same arguments, and sends the write once more.
TEST(Reconnect, AGoodbyeAtARequestBoundaryIsInvisibleToTheCaller) {
    for (const bool idle : {true, false}) {
        SCOPED_TRACE(idle ? "goodbye while idle" : "goodbye instead of the answer");
        std::mutex m;
        std::vector<std::string> seen;  // every request's method, "|" between connections
        int runs = 0;                   // the writes the server ran
        auto note = [&](const protocol::Request& r) {
            std::lock_guard lock(m);
            seen.push_back(methodOf(r));
        };
        ScriptedServer server({
            [&](Peer& p) {
                const auto r = p.next();
                note(r);
                p.answer(r.sequence, text("Passed."));
                if (!idle) note(p.next());  // read, not run
                p.goodbye();
            },
            [&](Peer& p) {
                {
                    std::lock_guard lock(m);
                    seen.push_back("|");
                }
                const auto again = p.next();
                note(again);
                EXPECT_EQ(std::get<protocol::CallMethod>(again.body).inputs, kSignInArgs);
                p.answer(again.sequence, text("Passed."));
                const auto write = p.next();
                note(write);
                ++runs;
                p.answer(write.sequence, text("Passed."));
                note(p.next());  // the client's Close
                p.answer(0, protocol::Goodbye{});
            },
        });
        std::vector<std::string> log;
        client::ClientConnection c;
        c.open(server.options(&log));
        EXPECT_EQ(c.callMethod(kSignIn, kSignInArgs), "Passed.");
        if (idle) std::this_thread::sleep_for(std::chrono::milliseconds(100));  // goodbye lands
        EXPECT_EQ(
            c.callMethod(kLog, {Value("GROWER"), Value(2001), Value("a"), Value("1"), Value(5)}),
            "Passed.");
        c.close();
        std::vector<std::string> expected = {kSignIn, "|", kSignIn, kLog, "close"};
        if (!idle) expected.insert(expected.begin() + 1, kLog);
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(runs, 1);
        ASSERT_GE(log.size(), 2u);
        EXPECT_NE(log[0].find("Reconnecting to 127.0.0.1 port"), std::string::npos) << log[0];
        EXPECT_NE(log[0].find("(attempt 1 of 10)"), std::string::npos) << log[0];
        for (const auto& line : log) EXPECT_EQ(line.find("pw"), std::string::npos) << line;
    }
}

// The session's rows of a packet read waited in the old session: a read that continues fails
// clearly instead of starting again at the first row, while a read from the start is sent again.
TEST(Reconnect, APacketReadDoesNotContinueInANewSession) {
    ScriptedServer server({
        [&](Peer& p) {
            const auto r = p.next();
            p.answer(r.sequence, packet(false));
            p.goodbye();
        },
        [&](Peer& p) {
            const auto r = p.next();
            EXPECT_FALSE(std::get<protocol::ReadProvider>(r.body).resume);
            p.answer(r.sequence, packet(true));
            p.next();
            p.answer(0, protocol::Goodbye{});
        },
    });
    std::vector<std::string> log;
    client::ClientConnection c;
    c.open(server.options(&log));
    protocol::ReadProvider first;
    first.provider = "P";
    first.rowCount = 1;
    EXPECT_FALSE(c.readProvider(first).endOfData);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    protocol::ReadProvider more = first;
    more.resume = true;
    try {
        c.readProvider(more);
        ADD_FAILURE() << "continued";
    } catch (const EOSError& e) {
        EXPECT_NE(std::string(e.what()).find("read it again from the start"), std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(c.readProvider(first).endOfData);
    c.close();
}

}  // namespace
}  // namespace kavix::testing
