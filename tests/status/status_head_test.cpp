// The status listener's request-head parser: a table of heads, each fed whole and byte by byte,
// and the bounds that keep what a peer can make it hold small.
#include <gtest/gtest.h>

#include <string>

#include "status/http_head.h"

namespace kavix::status {
namespace {

using Result = HeadParser::Result;

// One row: the bytes of a head and the verdict expected. The fields after result have defaults, so
// a NeedMore row gives only the first two, and a Bad row adds its status.
struct Case {
    std::string bytes;
    Result result;
    int status = 0;          // when Bad
    std::string path = "";   // when Good
    bool keepAlive = false;  // when Good
};

// Builds n complete header lines with distinct names. The table uses it on both sides of the
// limit: 64 lines are accepted and 65 are refused with 431.
std::string lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "X-Line-" + std::to_string(i) + ": v\r\n";
    return s;
}

TEST(StatusHead, ATableOfHeads) {
    const std::string big(HeadParser::kMaxHeadBytes, 'a');
    const Case cases[] = {
        {"GET /readyz HTTP/1.0\r\n\r\n", Result::Good, 0, "/readyz", false},
        {"GET /metrics?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", Result::Good, 0, "/metrics", true},
        {"GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", Result::Good, 0, "/", false},
        {"HEAD / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", Result::Good, 0, "/", true},
        {"\r\nGET /healthz HTTP/1.1\n\n", Result::Good, 0, "/healthz", true},
        {"GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", Result::Good, 0, "/", true},
        {"GET / HTTP/1.1\r\n" + lines(64) + "\r\n", Result::Good, 0, "/", true},
        {"GET / HTTP/1.1\r\nHost: a\r\n", Result::NeedMore},
        {"GET / HTTP/1.1", Result::NeedMore},
        {"", Result::NeedMore},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\n", Result::Bad, 413},
        {"POST / HTTP/1.1\r\n\r\n", Result::Bad, 405},
        {"DELETE /metrics HTTP/1.1\r\n\r\n", Result::Bad, 405},
        {"GET / HTTP/2.0\r\n\r\n", Result::Bad, 505},
        {"GET / FTP/1.0\r\n\r\n", Result::Bad, 400},
        {"GET  / HTTP/1.1\r\n\r\n", Result::Bad, 400},
        {"GET readyz HTTP/1.1\r\n\r\n", Result::Bad, 400},
        {"GET /a\x01 HTTP/1.1\r\n\r\n", Result::Bad, 400},
        {"G(T / HTTP/1.1\r\n\r\n", Result::Bad, 400},
        {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", Result::Bad, 400},
        {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", Result::Bad, 400},
        {"GET / HTTP/1.1\r\nX: a\r\n folded\r\n\r\n", Result::Bad, 400},
        {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", Result::Bad, 400},
        {"GET / HTTP/1.1\r\nX: a\x7f\r\n\r\n", Result::Bad, 400},
        {"GET / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", Result::Bad, 400},
        {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", Result::Bad, 413},
        {"GET / HTTP/1.1\r\nAuthorization: a\r\nauthorization: b\r\n\r\n", Result::Bad, 400},
        // The bounds: lines, a line's bytes, the head's bytes, the request line's bytes.
        {"GET / HTTP/1.1\r\n" + lines(65) + "\r\n", Result::Bad, 431},
        {"GET / HTTP/1.1\r\nX: " + big + "\r\n\r\n", Result::Bad, 431},
        {"GET / HTTP/1.1\r\nX: " + big.substr(0, 9000) + "\r\nY: " + big.substr(0, 9000) +
             "\r\n\r\n",
         Result::Bad, 431},
        {"GET /" + big + " HTTP/1.1\r\n\r\n", Result::Bad, 414},
    };
    for (const Case& c : cases) {
        // Cut to 60 characters, so that a failure in one of the oversized rows does not print
        // thousands of letters.
        SCOPED_TRACE(c.bytes.substr(0, 60));
        // The verdict must not depend on how the network splits a head, so each row is parsed
        // twice, with a new parser each time.
        for (bool byteByByte : {false, true}) {
            HeadParser p;
            Result r = Result::NeedMore;
            if (byteByByte) {
                // Stops at the first verdict, so a bad head may be refused before its last byte
                // has been fed. The empty row never enters the loop and keeps the initial
                // NeedMore.
                for (std::size_t i = 0; i < c.bytes.size() && r == Result::NeedMore; ++i) {
                    r = p.feed(std::string_view(c.bytes).substr(i, 1));
                }
            } else {
                r = p.feed(c.bytes);
            }
            // An ASSERT, because the status or the head compared below has a meaning only for the
            // expected verdict.
            ASSERT_EQ(r, c.result) << "byte by byte: " << byteByByte;
            if (r == Result::Bad) {
                EXPECT_EQ(p.badStatus(), c.status);
            }
            if (r == Result::Good) {
                EXPECT_EQ(p.head().path(), c.path);
                EXPECT_EQ(p.head().keepAlive, c.keepAlive);
            }
        }
    }
}

// Two requests arrive in one buffer. The parser must stop at the end of the first head and report
// through used how many bytes it took, so that the caller can feed it the rest. The blanks around
// the Authorization value are trimmed.
TEST(StatusHead, KeepsTheAuthorizationAndTheNextRequestsBytes) {
    HeadParser p;
    const std::string two =
        "GET /metrics HTTP/1.1\r\nAuthorization:  Bearer abc \r\n\r\nGET /readyz HTTP/1.1\r\n\r\n";
    std::size_t used = 0;
    ASSERT_EQ(p.feed(two, used), Result::Good);
    EXPECT_EQ(p.head().authorization, "Bearer abc");
    EXPECT_EQ(p.head().method, "GET");
    EXPECT_EQ(two.substr(used), "GET /readyz HTTP/1.1\r\n\r\n");
    // Needed before the same parser takes another head; the empty authorization checked below
    // shows that the first request's token does not carry over to the second.
    p.reset();
    ASSERT_EQ(p.feed(two.substr(used)), Result::Good);
    EXPECT_EQ(p.head().path(), "/readyz");
    EXPECT_EQ(p.head().authorization, "");
}

// A flood of header lines is refused within a head's worth of bytes, however much follows.
TEST(StatusHead, AFloodIsCutAtTheBound) {
    HeadParser p;
    std::string flood = "GET / HTTP/1.1\r\n";
    while (flood.size() < 1024 * 1024) flood += "X-Flood: " + std::string(100, 'f') + "\r\n";
    std::size_t used = 0;
    ASSERT_EQ(p.feed(flood, used), Result::Bad);
    EXPECT_EQ(p.badStatus(), 431);
    // The parser may take one byte more than the bound, the one that shows the head is too long,
    // but no more of the megabyte offered.
    EXPECT_LE(used, HeadParser::kMaxHeadBytes + 1);
}

}  // namespace
}  // namespace kavix::status
