// Which deadline a connection waits for next, and what it says when it passes: without a socket.
#include "service/connection_deadlines.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kavix::service {
namespace {

using std::chrono::milliseconds;
using Time = ConnectionDeadlines::Time;
// The clock's zero point; every time in these tests is given as an offset from it, and no real
// clock is read.
const Time t0{};  // the connect

// Handshake 10 s, first frame 4 s, authentication 8 s, frame 1 s, idle 30 s.
const ConnectionTimeouts kTimeouts{milliseconds(10000), milliseconds(4000), milliseconds(8000),
                                   milliseconds(1000), milliseconds(30000)};

// One history of a connection and the answer expected after it: `steps` is replayed on a new
// ConnectionDeadlines, which is then asked once for its next deadline.
struct Case {
    const char* name;
    bool tls;
    // Many connections are waiting to sign in, which shortens the handshake and first-frame times
    // to 3 s here but leaves the 8 s for authentication alone.
    bool pressed;
    // What the connection has done, from t0 on.
    std::function<void(ConnectionDeadlines&)> steps;
    // This and midFrame are handed to next() by the caller at the time of asking; they are not
    // taken from the steps.
    bool authenticating;
    bool midFrame;
    std::optional<ConnectionDeadlines::Next> expected;
};

TEST(ConnectionDeadlines, NextDeadlineTable) {
    using D = Deadline;
    // Turns milliseconds since the connect into a point in time.
    const auto at = [](int ms) { return t0 + milliseconds(ms); };
    // Where several deadlines apply, the earliest is expected. The first frame counts from the
    // greeting and authentication from the connect: greeted at 5000, the first request would be
    // due at 9000, so the sign-in's end at 8000 comes first. The TLS row works alike, with 6000 +
    // 4000 = 10000 against 8000.
    const std::vector<Case> cases = {
        {"greeted: the first request comes before the sign-in's end",
         false,
         false,
         [&](auto& d) { d.greeted(at(0)); },
         true,
         false,
         {{D::FirstFrame, at(4000)}}},
        {"greeted late: the sign-in ends first",
         false,
         false,
         [&](auto& d) { d.greeted(at(5000)); },
         true,
         false,
         {{D::Authentication, at(8000)}}},
        {"pressed: the first request within 3 s",
         false,
         true,
         [&](auto& d) { d.greeted(at(0)); },
         true,
         false,
         {{D::FirstFrame, at(3000)}}},
        {"request read, not signed in: authentication",
         false,
         false,
         [&](auto& d) {
             // Once a request has been read, the first-frame deadline at 4000 no longer counts and
             // only the sign-in's end is left.
             d.greeted(at(0));
             d.requestRead();
         },
         true,
         false,
         {{D::Authentication, at(8000)}}},
        {"a frame begun before the sign-in's end",
         false,
         false,
         [&](auto& d) {
             d.greeted(at(0));
             d.requestRead();
             // The second argument says that a request was answered, the third that a frame has
             // begun. This frame would have until 8500, so the sign-in's end at 8000 wins.
             d.served(at(7500), false, true);
         },
         true,
         true,
         {{D::Authentication, at(8000)}}},
        {"a frame begun early: the frame's end",
         false,
         false,
         [&](auto& d) {
             d.greeted(at(0));
             d.requestRead();
             // Here the frame's end, 100 + 1000, comes long before the sign-in's end.
             d.served(at(100), false, true);
         },
         true,
         true,
         {{D::Frame, at(1100)}}},
        {"signed in, quiet: idle",
         false,
         false,
         [&](auto& d) {
             d.greeted(at(0));
             d.requestRead();
             // Idle time runs from the answer: 200 + 30000.
             d.served(at(200), true, false);
         },
         false,
         false,
         {{D::Idle, at(30200)}}},
        {"signed in, a frame begun: no idle, the frame's end",
         false,
         false,
         [&](auto& d) {
             d.greeted(at(0));
             d.requestRead();
             d.served(at(200), true, false);
             // The frame begun at 300 must be complete by 1300; the idle deadline at 30200 is not
             // the one waited for.
             d.served(at(300), false, true);
         },
         false,
         true,
         {{D::Frame, at(1300)}}},
        {"a frame's deadline is not pushed on by partial reads",
         false,
         false,
         [&](auto& d) {
             d.greeted(at(0));
             d.requestRead();
             d.served(at(300), false, true);
             // More of the same frame arrives at 900, but the end stays at 300 + 1000. Otherwise a
             // peer could hold the connection open by sending a byte now and then.
             d.served(at(900), false, true);
         },
         false,
         true,
         {{D::Frame, at(1300)}}},
        {"an answered request starts the next frame's time",
         false,
         false,
         [&](auto& d) {
             d.greeted(at(0));
             d.requestRead();
             d.served(at(300), false, true);
             // A request was answered and the next frame has already begun, so its time starts
             // afresh at 900 and ends at 1900, not at 1300.
             d.served(at(900), true, true);
         },
         false,
         true,
         {{D::Frame, at(1900)}}},
        {"signed in, nothing answered yet: no deadline", false, false,
         [&](auto& d) {
             d.greeted(at(0));
             d.requestRead();
             // No request was answered and no frame has begun, so neither the idle time nor the
             // frame time is running.
             d.served(at(100), false, false);
         },
         false, false, std::nullopt},
        {"TLS: the first request counts from the handshake's end",
         true,
         false,
         [&](auto& d) { d.greeted(at(6000)); },
         true,
         false,
         {{D::Authentication, at(8000)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh object, connected before its steps run, because the deadlines
        // build on the connect time.
        ConnectionDeadlines d(kTimeouts, c.pressed);
        d.connected(t0, c.tls);
        c.steps(d);
        EXPECT_EQ(d.next(c.authenticating, c.midFrame), c.expected);
    }
}

TEST(ConnectionDeadlines, IdleOff) {
    ConnectionTimeouts timeouts = kTimeouts;
    // Zero switches the idle limit off. Taken as a length of time, it would make the connection
    // expire at the moment of its last answer.
    timeouts.idle = milliseconds(0);
    ConnectionDeadlines d(timeouts, false);
    d.connected(t0, false);
    d.greeted(t0);
    d.requestRead();
    d.served(t0, true, false);
    EXPECT_EQ(d.next(false, false), std::nullopt);
}

TEST(ConnectionDeadlines, HandshakeAndFirstByte) {
    struct Row {
        bool pressed;
        milliseconds handshake;
        int handshakeAt;  // ms after the connect
        int firstByteAt;
    };
    // Under pressure the handshake gets 3000 ms instead of 10000. The first byte is due after 2000
    // ms, but no later than the handshake itself: with a handshake time of 1500 ms, both fall at
    // 1500.
    for (const Row& r : std::vector<Row>{{false, milliseconds(10000), 10000, 2000},
                                         {true, milliseconds(10000), 3000, 2000},
                                         {false, milliseconds(1500), 1500, 1500}}) {
        ConnectionTimeouts timeouts = kTimeouts;
        timeouts.handshake = r.handshake;
        ConnectionDeadlines d(timeouts, r.pressed);
        d.connected(t0, true);
        EXPECT_EQ(d.handshake(), t0 + milliseconds(r.handshakeAt));
        EXPECT_EQ(d.firstByte(t0), t0 + milliseconds(r.firstByteAt));
    }
}

TEST(ConnectionDeadlines, Texts) {
    const ConnectionDeadlines plain(kTimeouts, false);
    const ConnectionDeadlines pressed(kTimeouts, true);
    struct Row {
        // A reference is enough, as both objects are declared before the rows and outlive them.
        const ConnectionDeadlines& d;
        Deadline kind;
        bool tls;
        std::string text;
    };
    for (const Row& r : std::vector<Row>{
             {plain, Deadline::FirstFrame, false,
              "No request within 4000 ms of connecting (FirstFrameTimeoutMs)"},
             {pressed, Deadline::FirstFrame, true,
              "No request within 3000 ms of the TLS handshake (FirstFrameTimeoutMs, shortened "
              "while many connections wait to sign in)"},
             {pressed, Deadline::Authentication, false, "No authentication within 8000 ms"},
             {plain, Deadline::Idle, false,
              "No request within 30000 ms (IdleTimeoutMs); the connection is closed"},
             {plain, Deadline::Frame, false, "Frame incomplete after 1000 ms"},
         }) {
        // The texts name the time really applied, so a shortened one reads 3000 ms and says why.
        // `tls` chooses between "of connecting" and "of the TLS handshake". The authentication
        // text is the same under pressure, since that time is not shortened.
        EXPECT_EQ(r.d.expired(r.kind, r.tls), r.text);
    }
    EXPECT_EQ(plain.handshakeExpired(), "no TLS handshake within 10000 ms (TlsHandshakeTimeoutMs)");
    EXPECT_EQ(pressed.handshakeExpired(),
              "no TLS handshake within 3000 ms (TlsHandshakeTimeoutMs, shortened while many "
              "connections wait to sign in)");
}

}  // namespace
}  // namespace kavix::service
