/*
 * Drives a client connection over TCP against servers running in the test process, from the
 * greeting through calls, errors and time-outs to the close. Tests build their own server and take
 * the options from it, so they share no state. Transport failures are expected as EOSError, a
 * refused handshake as EProtocolError, and an error raised by a server method as EServerError,
 * which leaves the connection open. Tests that want to see a connection stay closed turn
 * reconnection off first. The server's counters show how many instances were created, and so
 * whether a session was reused.
 */
#include "client/client_connection.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <future>
#include <thread>

#include "client/remote_error.h"
#include "common/errors.h"
#include "protocol/filter.h"
#include "test_server.h"

namespace kavix::testing {
namespace {

TEST(ClientConnection, TakesTheFiltersFromTheGreeting) {
    TestServer server;
    server.start();
    client::ClientConnection c;
    EXPECT_FALSE(c.connected());
    c.open(server.options());
    EXPECT_TRUE(c.connected());
    EXPECT_EQ(c.greeting().filters, protocol::standardFilters(1024));
    EXPECT_EQ(c.greeting().maxFrameSize, server.settings().maxFrameSize);
    // The client has the cipher key from its own options, so no filter parameter may carry it, not
    // even as part of a longer value.
    for (const auto& f : c.greeting().filters) {
        for (const auto& [name, value] : f.params)
            EXPECT_EQ(value.find(kCipherKey), std::string::npos);
    }
}

TEST(ClientConnection, ServerErrorsCarryTheirKind) {
    TestServer server;
    server.start();
    client::ClientConnection c;
    c.open(server.options());
    try {
        c.callMethod("TServerMethods1.Fail", {Value("EDatabaseError"), Value("SQL0204N")});
        ADD_FAILURE() << "no error";
    } catch (const EServerError& e) {
        EXPECT_EQ(errorKind(e), "EDatabaseError");
        EXPECT_EQ(std::string(e.what()), "SQL0204N");
    }
    // An error raised by a method is an ordinary answer, so the session goes on.
    EXPECT_TRUE(c.connected());
}

TEST(ClientConnection, WrongCipherKeyIsNotAdmitted) {
    TestServer server;
    server.start();
    auto options = server.options();
    options.cipherKey = "Other0123456789k";
    client::ClientConnection c;
    EXPECT_THROW(c.open(options), EProtocolError);
    EXPECT_FALSE(c.connected());
    // The server writes its log on its own time, so the test waits for the line. The empty
    // authentication log then shows that the refusal came before any user was checked.
    EXPECT_TRUE(server.waitForLog("refused"));
    EXPECT_EQ(server.authenticationLog(), "");
}

TEST(ClientConnection, ConnectionFailuresAreOSErrors) {
    std::uint16_t closedPort = 0;
    {
        TestServer gone;
        gone.start();
        // A server that has listened and is destroyed at the end of this block leaves a port
        // number on which nobody listens now.
        closedPort = gone.port();
    }
    client::ConnectionOptions options;
    options.port = closedPort;
    options.cipherKey = kCipherKey;
    client::ClientConnection c;
    EXPECT_THROW(c.open(options), EOSError);

    // A peer that accepts and never greets.
    asio::io_context context;
    // Nothing calls accept, but the system completes connections to a listening socket by itself.
    // The client therefore connects and then waits for a greeting, which connectTimeout has to
    // cover too.
    asio::ip::tcp::acceptor silent(context, {asio::ip::make_address("127.0.0.1"), 0});
    options.port = silent.local_endpoint().port();
    options.connectTimeout = std::chrono::milliseconds(200);
    try {
        c.open(options);
        ADD_FAILURE() << "opened";
    } catch (const EOSError& e) {
        EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
    }
    // A call on a connection whose open failed gives the same kind of error.
    EXPECT_THROW(c.callMethod("TServerMethods1.Echo", {Value("x")}), EOSError);
}

TEST(ClientConnection, ServerStopEndsTheConnectionAndItCanReopen) {
    TestServer server;
    server.start();
    client::ClientConnection c;
    auto options = server.options();
    options.reconnect.enabled = false;  // the caller opens again itself
    c.open(options);
    EXPECT_EQ(c.callMethod("TServerMethods1.Instance", {}), "1");
    server.container().DSServer1().Stop();
    EXPECT_THROW(c.callMethod("TServerMethods1.Instance", {}), EOSError);
    EXPECT_FALSE(c.connected());
    server.start();
    // Read again because the restarted server may listen on another port.
    options.port = server.options().port;
    c.open(options);
    // A "2" after the earlier "1" shows that the reopened connection is served by a new instance.
    EXPECT_EQ(c.callMethod("TServerMethods1.Instance", {}), "2");
}

TEST(ClientConnection, CloseEndsTheSession) {
    TestServer server;
    server.start();
    client::ClientConnection c;
    c.open(server.options());
    c.callMethod("TServerMethods1.Instance", {});
    c.close();
    EXPECT_FALSE(c.connected());
    // The release happens on the server's side and may come after close has returned, hence the
    // wait.
    EXPECT_TRUE(server.counters.waitUntil([](const ModuleCounters& m) { return m.released == 1; }));
    c.close();  // closing a closed connection does nothing
}

TEST(ClientConnection, RequestTimeOutClosesTheConnection) {
    TestServer server;
    server.start();
    auto options = server.options();
    options.requestTimeout = std::chrono::milliseconds(200);
    options.reconnect.enabled = false;  // else the next request would connect again
    client::ClientConnection c;
    c.open(options);
    EXPECT_THROW(c.callMethod("TServerMethods1.Block", {}), EOSError);
    EXPECT_FALSE(c.connected());
    // Lets the blocked method return, so that the server is not still held in it when it is
    // destroyed.
    server.counters.openGate();
}

// The request went out, so the server may have run it: a write is not sent again, and the
// connection opens anew for the next request.
TEST(ClientConnection, RequestTimeOutOfAWriteIsAnUnknownOutcome) {
    TestServer server;
    server.start();
    auto options = server.options();
    options.requestTimeout = std::chrono::milliseconds(200);
    client::ClientConnection c;
    c.open(options);
    try {
        c.callMethod("TServerMethods1.Block", {});
        ADD_FAILURE() << "answered";
    } catch (const client::EUnknownOutcome& e) {
        EXPECT_NE(std::string(e.what()).find("may or may not have been applied"), std::string::npos)
            << e.what();
    }
    server.counters.openGate();
    // The error was raised although a new connection is already up: the two created instances
    // below are the first session and this one.
    EXPECT_TRUE(c.connected());
    EXPECT_EQ(c.callMethod("TServerMethods1.Echo", {Value("again")}), "again");
    EXPECT_EQ(server.counters.created, 2);
}

TEST(ClientConnection, CallersTakeTurns) {
    TestServer server;
    server.start();
    client::ClientConnection c;
    c.open(server.options());
    std::vector<std::future<int>> callers;
    for (int t = 0; t < 8; ++t) {
        // Every text is unique, "3:17" for caller 3 at its call 17, so an answer handed to the
        // wrong caller lowers the count. The launch policy forces real threads; without it the
        // calls could run one after another in get.
        callers.push_back(std::async(std::launch::async, [&c, t] {
            int right = 0;
            for (int i = 0; i < 50; ++i) {
                const std::string text = std::to_string(t) + ":" + std::to_string(i);
                right += c.callMethod("TServerMethods1.Echo", {Value(text)}) == text ? 1 : 0;
            }
            return right;
        }));
    }
    for (auto& f : callers) EXPECT_EQ(f.get(), 50);
    // All 400 calls went through one session.
    EXPECT_EQ(server.counters.created, 1);
}

}  // namespace
}  // namespace kavix::testing
