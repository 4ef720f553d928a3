// The status listener in this process, against real sockets from several loopback addresses:
// it binds alone, cuts a trickling request at its deadline, and makes room for a newcomer by
// closing the oldest waiting connection (of the newcomer's address, when that one holds its
// share).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "service/status_board.h"
#include "status/status_server.h"

namespace kavix::status {
namespace {

using Clock = std::chrono::steady_clock;

// A TCP connection from `from` (127.0.0.x) to 127.0.0.1:port; -1 when it could not be made.
int connectFrom(const std::string& from, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &a.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server closed `fd` within `bound` (reads what it sent meanwhile).
bool closedWithin(int fd, std::chrono::milliseconds bound) {
    const auto end = Clock::now() + bound;
    char buf[4096];
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
    }
    return false;
}

// One request on a connection of its own from `from`; the whole answer ("" when none).
std::string request(const std::string& from, int port, const std::string& head) {
    const int fd = connectFrom(from, port);
    if (fd < 0) return "";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

class InProcess : public ::testing::Test {
  protected:
    void start(std::size_t budget, std::uint16_t port = 0) {
        settings_.statusHost = "127.0.0.1";
        settings_.statusPort = port;
        settings_.statusMaxConnections = budget;
        server_ = std::make_unique<StatusServer>(
            StatusSources{settings_, board_, nullptr, nullptr, "kavixd", "1.0", {}},
            [](service::LogLevel, const std::string&) {});
        server_->start();
    }
    void TearDown() override {
        for (int fd : open_) ::close(fd);
    }
    int hold(const std::string& from) {
        const int fd = connectFrom(from, server_->boundPort());
        if (fd >= 0) open_.push_back(fd);
        return fd;
    }

    Settings settings_;
    service::StatusBoard board_;
    std::unique_ptr<StatusServer> server_;
    std::vector<int> open_;
};

TEST_F(InProcess, APortThatIsTakenIsAnErrorNeverShared) {
    start(16);
    const std::uint16_t port = server_->boundPort();
    Settings second = settings_;
    second.statusPort = port;
    StatusServer other(StatusSources{second, board_, nullptr, nullptr, "kavixd", "1.0", {}},
                       [](service::LogLevel, const std::string&) {});
    try {
        other.start();
        ADD_FAILURE() << "a second listener shares port " << port;
    } catch (const EOSError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot listen for the status page on 127.0.0.1:" +
                                             std::to_string(port) + ": "),
                  std::string::npos)
            << e.what();
    }
    // Nor beside a listener of another program that offers the port for sharing.
    const int foreign = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(foreign, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(foreign, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(foreign, 8), 0);
    ::getsockname(foreign, reinterpret_cast<sockaddr*>(&a), &len);
    second.statusPort = ntohs(a.sin_port);
    StatusServer third(StatusSources{second, board_, nullptr, nullptr, "kavixd", "1.0", {}},
                       [](service::LogLevel, const std::string&) {});
    EXPECT_THROW(third.start(), EOSError);
    ::close(foreign);
    // Every request still reaches the first.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(
            request("127.0.0.1", port, "GET /healthz HTTP/1.0\r\n\r\n").rfind("HTTP/1.1 503", 0),
            0u);
    }
}

TEST_F(InProcess, ATricklingHeadIsCutAtItsDeadline) {
    start(16);
    const int fd = hold("127.0.0.2");
    ASSERT_GE(fd, 0);
    const std::string head = "GET /readyz HTTP/1.1\r\nX-Slow: " + std::string(200, 's');
    const auto began = Clock::now();
    bool closed = false;
    for (std::size_t i = 0; i < head.size() && !closed; ++i) {
        ::send(fd, &head[i], 1, MSG_NOSIGNAL);
        closed = closedWithin(fd, std::chrono::milliseconds(250));
        // Meanwhile others are served.
        if (i % 8 == 0) {
            EXPECT_EQ(request("127.0.0.1", server_->boundPort(), "GET /healthz HTTP/1.0\r\n\r\n")
                          .rfind("HTTP/1.1 503", 0),
                      0u);
        }
    }
    // 5 s from the connect, however steadily it sends (a generous bound: 200 bytes take 50 s).
    EXPECT_TRUE(closed);
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(15));
}

TEST_F(InProcess, ANewcomerClosesTheOldestWaitingConnection) {
    start(8);  // a share of 4 per address
    std::vector<int> two, three;
    for (int i = 0; i < 4; ++i) two.push_back(hold("127.0.0.2"));
    for (int i = 0; i < 4; ++i) three.push_back(hold("127.0.0.3"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all accepted, in this order
    // Full: a request from loopback is answered, and the oldest of all made room for it.
    const std::string answer =
        request("127.0.0.1", server_->boundPort(), "GET /readyz HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
    EXPECT_TRUE(closedWithin(two[0], std::chrono::seconds(5)));
    for (int fd : {two[1], three[0], three[3]}) {
        EXPECT_FALSE(closedWithin(fd, std::chrono::milliseconds(100)));
    }
    // An address at its share pushes out its own oldest, not another's.
    hold("127.0.0.3");
    EXPECT_TRUE(closedWithin(three[0], std::chrono::seconds(5)));
    EXPECT_FALSE(closedWithin(two[1], std::chrono::milliseconds(100)));
}

TEST_F(InProcess, HeadsPastTheBoundsAreRefused) {
    start(16);
    const std::string answer = request("127.0.0.2", server_->boundPort(),
                                       "GET / HTTP/1.1\r\n" + std::string(20000, 'x') + "\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 431 ", 0), 0u) << answer.substr(0, 100);
    EXPECT_EQ(request("127.0.0.2", server_->boundPort(), "POST / HTTP/1.1\r\n\r\n")
                  .rfind("HTTP/1.1 405 ", 0),
              0u);
    // Two requests in one packet, both answered, then closed on request.
    const std::string two =
        request("127.0.0.1", server_->boundPort(),
                "HEAD /healthz HTTP/1.1\r\n\r\nGET /nothing HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(two.rfind("HTTP/1.1 503 ", 0), 0u) << two;
    EXPECT_NE(two.find("\r\n\r\nHTTP/1.1 404 "), std::string::npos) << two;
}

}  // namespace
}  // namespace kavix::status
