// kavixd started with listening sockets from systemd (LISTEN_FDS): under systemd-socket-activate,
// across a restart with the socket held by a launcher of the test's own (as systemd holds
// kavixd.socket's), and refusing a socket bound elsewhere than the settings say.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <asio.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "client/client_connection.h"
#include "tests/support/daemon_process.h"

namespace kavix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUser = "AbcdefghijKLMNOPqrst";
constexpr const char* kPassword = "AbcdefghijKLMNOPqrstuvwx";
constexpr const char* kKey = "Key0123456789abc";
constexpr const char* kActivate = "/usr/bin/systemd-socket-activate";

std::uint16_t freePort() {
    asio::io_context context;
    asio::ip::tcp::acceptor probe(context, {asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

// A listening TCP socket that child processes inherit, as systemd's is.
class HeldSocket {
  public:
    HeldSocket(const std::string& address, std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 128) != 0)
            throw std::runtime_error("cannot listen on " + address);
    }
    ~HeldSocket() { ::close(fd_); }
    HeldSocket(const HeldSocket&) = delete;
    HeldSocket& operator=(const HeldSocket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

class SocketActivation : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("kavixd-socket-test-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        settings_ = folder_ / "kavix-server.toml";
        std::ofstream out(settings_);
        out << "TransportUser = \"" << kUser << "\"\nTransportPassword = \"" << kPassword
            << "\"\nTransportCipherKey = \"" << kKey << "\"\n"
            << "StatusListen = \"127.0.0.1:0\"\nAuthenticationLogFolder = \".\"\n"
            << "DataDirectory = \"data\"\nOdbcConnectionTemplate = \"DSN={database}\"\n"
            << "NotificationSender = \"a@example.org\"\nNotificationTarget = \"b@example.org\"\n"
            << "AddressServiceUrl = \"https://example.org/json\"\nDatabaseAliases = []\n"
            << "[Smtp]\nUrl = \"smtp://mail.example.org\"\n"
            << "[[ServiceAccounts]]\nDatabases = [\"SITEA\"]\nUser = \"svc\"\nPassword = \"pw\"\n";
        out.close();
        fs::permissions(settings_, fs::perms::owner_read | fs::perms::owner_write);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // kavixd on `port` with `held` as its fd 3 and LISTEN_FDS=1, LISTEN_PID its own: what systemd
    // does for a service with a socket unit. The shell execs kavixd, so $$ is kavixd's pid.
    std::unique_ptr<testing::DaemonProcess> launch(const HeldSocket& held, std::uint16_t port) {
        const std::string script = "exec 3<&" + std::to_string(held.fd()) + " " +
                                   std::to_string(held.fd()) +
                                   "<&-; export LISTEN_FDS=1 LISTEN_PID=$$; exec \"$0\" \"$@\"";
        return std::make_unique<testing::DaemonProcess>(
            "/bin/sh", settings_,
            std::vector<std::string>{"-c", script, KAVIXD_PATH, std::to_string(port)});
    }

    fs::path folder_;
    fs::path settings_;
};

client::ConnectionOptions optionsFor(std::uint16_t port) {
    client::ConnectionOptions o;
    o.port = port;
    o.user = kUser;
    o.password = kPassword;
    o.cipherKey = kKey;
    o.connectTimeout = std::chrono::seconds(20);
    return o;
}

// The method list's answer proves a signed-in session.
void signInAndCall(std::uint16_t port) {
    client::ClientConnection c;
    c.open(optionsFor(port));
    EXPECT_FALSE(c.listProviders().empty());
}

const std::regex kTaken("Listening socket from systemd for Port: 127\\.0\\.0\\.1 port \\d+");

// systemd-socket-activate holds the port and starts kavixd at the first connection, which waits
// in the backlog meanwhile and is then served.
TEST_F(SocketActivation, ServesTheSocketOfSystemdSocketActivate) {
    const std::uint16_t port = freePort();
    testing::DaemonProcess daemon(
        kActivate, settings_,
        {"-l", "127.0.0.1:" + std::to_string(port), "-E", "KAVIX_SETTINGS=" + settings_.string(),
         KAVIXD_PATH, std::to_string(port)});
    ASSERT_FALSE(daemon.waitForLine(std::regex("Listening on 127\\.0\\.0\\.1:\\d+")).empty())
        << daemon.output();
    signInAndCall(port);
    EXPECT_FALSE(daemon.waitForLine(kTaken).empty()) << daemon.output();
    EXPECT_EQ(daemon.stop(SIGTERM), 0) << daemon.output();
}

// A client that connects while kavixd is down (killed, as a crash or a restart leaves it) waits
// in the held socket's backlog and is served by the next kavixd: not refused.
TEST_F(SocketActivation, ConnectionsDuringARestartWaitAndAreServed) {
    const std::uint16_t port = freePort();
    const HeldSocket held("127.0.0.1", port);
    auto first = launch(held, port);
    ASSERT_FALSE(first->waitForLine(kTaken).empty()) << first->output();
    ASSERT_FALSE(first->waitForLine(std::regex("Server started on")).empty()) << first->output();
    signInAndCall(port);
    first->stop(SIGKILL);
    first.reset();

    auto waiting = std::async(std::launch::async, [port] {
        client::ClientConnection c;
        c.open(optionsFor(port));
        return c.listProviders();
    });
    // The client has connected (the kernel completes the handshake on the backlog) and waits.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    auto second = launch(held, port);
    ASSERT_FALSE(second->waitForLine(kTaken).empty()) << second->output();
    EXPECT_FALSE(waiting.get().empty());
    EXPECT_EQ(second->stop(SIGTERM), 0) << second->output();
}

// A socket bound elsewhere than ListenAddress and Port: kavixd does not start (exit status 2, not
// restarted by the unit) and says what disagrees.
TEST_F(SocketActivation, RefusesASocketTheSettingsDoNotName) {
    const std::uint16_t port = freePort();
    const std::uint16_t other = freePort();
    struct Case {
        std::string address;
        std::uint16_t bound;
    };
    for (const Case& c : {Case{"127.0.0.1", other}, Case{"127.0.0.2", port}}) {
        SCOPED_TRACE(c.address + " port " + std::to_string(c.bound));
        const HeldSocket held(c.address, c.bound);
        auto daemon = launch(held, port);
        EXPECT_EQ(daemon->exitCode(), 2);
        EXPECT_NE(daemon->output().find("the socket passed by systemd listens on " + c.address +
                                        " port " + std::to_string(c.bound) +
                                        ", but the settings say ListenAddress 127.0.0.1, Port " +
                                        std::to_string(port) + ", no TlsPort"),
                  std::string::npos)
            << daemon->output();
    }
}

}  // namespace
}  // namespace kavix
