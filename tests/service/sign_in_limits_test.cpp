// What one client address can cost the others: failed sign-ins, connections that never sign in,
// and a server at its maximum.
#include <gtest/gtest.h>

#include <algorithm>

#include "client/client_connection.h"
#include "common/errors.h"
#include "common/network_range.h"
#include "raw_client.h"
#include "service/attempt_throttle.h"
#include "service/ds_authentication_manager.h"
#include "service/unauthenticated_connections.h"
#include "test_server.h"

namespace kavix::testing {
namespace {

using std::chrono::milliseconds;
const std::string kWrong = "AbcdefghijKLMNOPqrstuvwX";

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) {
        ++n;
    }
    return n;
}

std::size_t linesWith(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
        return l.find(part) != std::string::npos;
    }));
}

// The message of an open() that must be refused.
std::string refusal(TestServer& server, const std::string& password = kPassword) {
    client::ClientConnection c;
    try {
        c.open(server.options(kUser, password));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "admitted";
}

// One site behind one NAT address: a PC with an old password retries while its address waits,
// and the right credentials of its neighbours are admitted every time all the same. The wrong
// attempts are checked and logged; their refusals are held back for the wait.
TEST(SignInLimits, RightTransportCredentialsPassWhileAWrongPeerAtTheSameAddressHammers) {
    TestServer server;
    server.container().DSTCPServerTransport1().SignInThrottle = {1, std::chrono::minutes(1),
                                                                 std::chrono::minutes(1)};
    server.start();
    EXPECT_EQ(refusal(server, kWrong), service::kRejectedCredentialsMessage);  // the free one
    std::vector<std::unique_ptr<RawClient>> waiting;
    constexpr int kRounds = 20;
    for (int i = 1; i <= kRounds; ++i) {
        auto wrong = std::make_unique<RawClient>(server.port());
        wrong->sendRaw(
            wrong->frameFor({1, protocol::Authenticate{kUser, kWrong, "tcp/ip"}}, kCipherKey));
        waiting.push_back(std::move(wrong));
        // Once the failure is counted, the address waits a minute from now.
        for (int polls = 0;
             polls < 2000 &&
             linesWith(server.logLines(), "its next attempt must wait") < std::size_t(i);
             ++polls) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        ASSERT_EQ(linesWith(server.logLines(), "its next attempt must wait"), std::size_t(i));
        EXPECT_EQ(refusal(server), "admitted") << "round " << i;
    }
    const std::string log = server.authenticationLog();
    EXPECT_EQ(countOf(log, "Result     : Success"), std::size_t(kRounds));
    EXPECT_EQ(countOf(log, "Result     : Failure"), std::size_t(kRounds + 1));
}

// A held-back refusal still comes, with the usual rejection.
TEST(SignInLimits, AWrongAttemptIsAnsweredOnceItsWaitIsOver) {
    TestServer server;
    server.container().DSTCPServerTransport1().SignInThrottle = {1, milliseconds(50),
                                                                 milliseconds(50)};
    server.start();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(refusal(server, kWrong), service::kRejectedCredentialsMessage);
    }
    EXPECT_TRUE(server.waitForLog(
        "Failed transport sign-ins from 127.0.0.1: its next attempt must wait 50 ms"));
}

struct ThrottleFixture {
    service::FailedAttemptThrottle::TimePoint now{};
    std::vector<std::string> log;
    service::FailedAttemptThrottle throttle;
    explicit ThrottleFixture(std::vector<NetworkRange> exempt = {})
        : throttle(service::ThrottleOptions{3, milliseconds(1000), milliseconds(60000),
                                            std::chrono::minutes(15), 10000, 30, std::move(exempt),
                                            [this](const std::string& l) { log.push_back(l); }},
                   [this] { return now; }) {}
};

// Database sign-ins: one account's failures make that account wait at that address, not its
// colleagues; a peer retrying as soon as allowed for 200 s never holds up another account.
TEST(SignInLimits, DatabaseSignInsWaitPerAddressAndAccount) {
    ThrottleFixture f;
    const std::string site = "10.0.0.7";
    int attempts = 0;
    const auto end = f.now + std::chrono::seconds(200);
    while (f.now < end) {
        if (f.throttle.waitLeft(site, "GUEST on DEMO").count() == 0) {
            f.throttle.failed(site, "GUEST on DEMO");
            ++attempts;
        }
        EXPECT_EQ(f.throttle.waitLeft(site, "OPERATOR on DEMO"), milliseconds(0));
        f.throttle.succeeded(site, "OPERATOR on DEMO");
        f.now += milliseconds(250);
    }
    EXPECT_GT(attempts, 3);
    EXPECT_LT(attempts, 15);  // 3 free, then 1, 2, 4, 8, 16, 32, 60, 60 ... s apart
    EXPECT_GT(f.throttle.waitLeft(site, "GUEST on DEMO").count(), 0);
    EXPECT_EQ(f.throttle.waitLeft(site, "GUEST on OTHER"), milliseconds(0));
    EXPECT_EQ(f.throttle.waitLeft("10.0.0.8", "GUEST on DEMO"), milliseconds(0));
    ASSERT_EQ(f.log.size(), 1u);
    EXPECT_EQ(f.log[0],
              "Sign-ins of GUEST on DEMO from 10.0.0.7 must wait from now on: more than 3 "
              "failed (SignInFreeFailures)");
    // A success clears the account; a name from outside is escaped in the log.
    f.throttle.succeeded(site, "GUEST on DEMO");
    EXPECT_EQ(f.throttle.waitLeft(site, "GUEST on DEMO"), milliseconds(0));
    for (int i = 0; i < 4; ++i) f.throttle.failed(site, "X\r\nY on DEMO");
    EXPECT_EQ(f.log.back().find('\n'), std::string::npos);
}

// One address trying many accounts a few times each meets the address's own, larger allowance:
// then every account from it waits, and other addresses do not.
TEST(SignInLimits, OneAddressTryingManyAccountsMeetsTheAddressCeiling) {
    ThrottleFixture f;
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(f.throttle.failed("10.0.0.9", "USER" + std::to_string(i) + " on DEMO"),
                  milliseconds(0));
    }
    EXPECT_EQ(f.throttle.waitLeft("10.0.0.9", "FRESH on DEMO"), milliseconds(0));
    EXPECT_EQ(f.throttle.failed("10.0.0.9", "USER30 on DEMO"), milliseconds(1000));
    EXPECT_EQ(f.throttle.waitLeft("10.0.0.9", "FRESH on DEMO"), milliseconds(1000));
    EXPECT_EQ(f.throttle.waitLeft("10.0.0.10", "FRESH on DEMO"), milliseconds(0));
    ASSERT_FALSE(f.log.empty());
    EXPECT_EQ(f.log.back(),
              "Sign-ins of every account from 10.0.0.9 must wait from now on: more than 30 failed "
              "from that address (SignInAddressFreeFailures)");
    // Failures are forgiven one at a time: half an hour later the address may try again freely.
    f.now += std::chrono::minutes(30);
    EXPECT_EQ(f.throttle.failed("10.0.0.9", "FRESH on DEMO"), milliseconds(0));
}

TEST(SignInLimits, ExemptNetworksNeverWait) {
    ThrottleFixture f({*NetworkRange::parse("192.168.10.0/24"), *NetworkRange::parse("fd00::/8")});
    for (int i = 0; i < 50; ++i) {
        for (const char* address : {"192.168.10.5", "::ffff:192.168.10.6", "fd12::1"}) {
            EXPECT_EQ(f.throttle.failed(address, "GUEST on DEMO"), milliseconds(0)) << address;
            EXPECT_EQ(f.throttle.failed(address), milliseconds(0)) << address;
        }
    }
    EXPECT_TRUE(f.log.empty());
    for (int i = 0; i < 3; ++i) f.throttle.failed("192.168.11.5", "GUEST on DEMO");
    EXPECT_EQ(f.throttle.failed("192.168.11.5", "GUEST on DEMO"), milliseconds(1000));
}

TEST(SignInLimits, NetworkRangesParseAndMatch) {
    struct Case {
        std::string network;
        std::vector<std::string> inside, outside;
    };
    const std::vector<Case> cases = {
        {"192.168.10.0/24",
         {"192.168.10.0", "192.168.10.255", "::ffff:192.168.10.7"},
         {"192.168.11.1", "10.0.0.1", "fe80::1", "not an address"}},
        {"10.1.2.3", {"10.1.2.3"}, {"10.1.2.4"}},
        {"0.0.0.0/0", {"1.2.3.4", "255.255.255.255"}, {"2001:db8::1"}},
        {"fd00::/8", {"fd00::1", "fdff:1::2"}, {"fe00::1", "10.0.0.1"}},
        {"::ffff:10.0.0.0/104", {"10.9.8.7"}, {"11.0.0.1"}},
    };
    for (const auto& c : cases) {
        const auto range = NetworkRange::parse(c.network);
        ASSERT_TRUE(range) << c.network;
        for (const auto& a : c.inside) EXPECT_TRUE(range->contains(a)) << c.network << " " << a;
        for (const auto& a : c.outside) EXPECT_FALSE(range->contains(a)) << c.network << " " << a;
    }
    for (const char* bad : {"", "10.0.0.0/33", "10.0.0.0/", "10.0.0/8", "fd00::/129", "x/8",
                            "10.0.0.0/8/8", "10.0.0.0/-1", "10.0.0.0/ 8"}) {
        EXPECT_FALSE(NetworkRange::parse(bad)) << bad;
    }
}

// Sockets that never sign in: one address holds at most MaxUnauthenticatedPerAddress of them,
// so it cannot fill the server; other addresses, and signed-in connections, are not counted.
TEST(SignInLimits, ConnectionsWaitingToAuthenticateAreCappedPerAddress) {
    TestServer server(true, [](Settings& s) { s.maxUnauthenticatedPerAddress = 2; });
    server.start();
    RawClient silent1(server.port());
    RawClient silent2(server.port());
    ASSERT_TRUE(server.waitForConnections(2));
    EXPECT_EQ(refusal(server),
              "Too many connections from 127.0.0.1 have not authenticated yet "
              "(MaxUnauthenticatedPerAddress 2). Try again later");
    EXPECT_TRUE(server.waitForLog("Connection from 127.0.0.1 refused: Too many connections"));
    RawClient neighbour(server.port(), "127.0.0.2");
    EXPECT_NO_THROW(neighbour.authenticate());
    // A connection that signs in leaves room for the next.
    silent1.authenticate();
    EXPECT_EQ(refusal(server), "admitted");
}

// All addresses together share a budget: at it, the oldest connection that can be dropped makes
// room for the newcomer; from half of it on, newcomers are pressed. Exempt addresses count too.
TEST(SignInLimits, TheBudgetOfUnauthenticatedConnectionsDropsTheOldest) {
    service::UnauthenticatedConnections pending(2, {*NetworkRange::parse("10.9.0.0/16")}, 4);
    std::vector<std::string> dropped;
    std::vector<service::UnauthenticatedConnections::Ticket> tickets;
    const auto admit = [&](const std::string& address) {
        auto a = pending.admit(address);
        if (a.ticket) {
            a.ticket->onDrop([&dropped, address] { dropped.push_back(address); });
            tickets.push_back(std::move(*a.ticket));
        }
        return a;
    };
    EXPECT_FALSE(admit("10.0.0.1").pressed);
    EXPECT_FALSE(admit("10.0.0.2").pressed);
    EXPECT_TRUE(admit("10.9.0.1").pressed);  // exempt, but counted: half the budget was taken
    tickets[1].release();                    // 10.0.0.2 signed in: no longer counted
    EXPECT_FALSE(admit("10.0.0.3").droppedOldest);
    EXPECT_FALSE(admit("10.0.0.4").droppedOldest);
    EXPECT_TRUE(dropped.empty());
    const auto full = admit("10.0.0.5");
    EXPECT_TRUE(full.ticket && full.droppedOldest);
    EXPECT_EQ(dropped, std::vector<std::string>{"10.0.0.1"});
    EXPECT_TRUE(admit("10.0.0.6").droppedOldest);
    EXPECT_EQ(dropped, (std::vector<std::string>{"10.0.0.1", "10.9.0.1"}));
    // The cap per address holds beside it; a dropped connection counts there until it ends.
    EXPECT_TRUE(admit("10.0.0.1").ticket);
    EXPECT_FALSE(admit("10.0.0.1").ticket);
    EXPECT_EQ(service::unauthenticatedBudget(500), 125u);
    EXPECT_EQ(service::unauthenticatedBudget(40), 16u);
    EXPECT_EQ(service::unauthenticatedBudget(2), 2u);
}

TEST(SignInLimits, ExemptNetworksAreNotCappedPerAddress) {
    TestServer server(true, [](Settings& s) {
        s.maxUnauthenticatedPerAddress = 1;
        s.throttleExemptNetworks = {*NetworkRange::parse("127.0.0.0/8")};
    });
    server.start();
    RawClient silent1(server.port());
    RawClient silent2(server.port());
    RawClient silent3(server.port());
    ASSERT_TRUE(server.waitForConnections(3));
    EXPECT_EQ(refusal(server), "admitted");
}

// A socket that says nothing is dropped after the first-frame wait, long before the
// authentication time-out.
TEST(SignInLimits, ASilentConnectionEndsAtTheFirstFrameWait) {
    TestServer server(true, [](Settings& s) {
        s.firstFrameTimeout = milliseconds(200);
        s.authenticationTimeout = std::chrono::minutes(10);
    });
    server.start();
    RawClient silent(server.port());
    const auto answers = silent.answersUntilClosed();
    ASSERT_EQ(answers.size(), 1u);
    const auto* error = std::get_if<protocol::ErrorAnswer>(&answers[0].body);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, "No request within 200 ms of connecting (FirstFrameTimeoutMs)");
    // A client that authenticates at once is not affected.
    EXPECT_EQ(refusal(server), "admitted");
}

// Refusals at the maximum are logged: the first of a run, every 100th after it with its count,
// and at the end of the run how many there were.
TEST(SignInLimits, BusyRefusalsAreLoggedEveryHundredthWithTheirCount) {
    TestServer server(true, [](Settings& s) { s.maxConnections = 1; });
    server.start();
    auto held = std::make_unique<client::ClientConnection>();
    held->open(server.options());
    for (int i = 0; i < 350; ++i) {
        ASSERT_NE(refusal(server).find("The server is busy"), std::string::npos) << i;
    }
    const auto lines = server.logLines();
    EXPECT_EQ(linesWith(lines, "connections are open, the maximum"), 4u);
    EXPECT_EQ(linesWith(lines, "the maximum (refusal 101 of this run)"), 1u);
    EXPECT_EQ(linesWith(lines, "the maximum (refusal 301 of this run)"), 1u);
    held.reset();
    ASSERT_TRUE(server.waitForConnections(0));
    EXPECT_EQ(refusal(server), "admitted");
    EXPECT_TRUE(
        server.waitForLog("Admitting connections again after refusing 350 at the maximum of 1"));
}

}  // namespace
}  // namespace kavix::testing
