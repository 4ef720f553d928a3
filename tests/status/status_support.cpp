/*
 * Starts a kavixd child process, learns its ports from its log, and talks to it over HTTP, the
 * client protocol and shell commands. A test writes a settings file first, starts the server on
 * it, then uses the two logged ports for sign-ins and status requests. PeerNamespace makes
 * requests arrive from a non-loopback address by running them in a network namespace built with ip
 * commands. No function keeps state between calls: the process, the connection and the namespace
 * live as long as the object that holds them.
 */
#include "tests/status/status_support.h"

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "client/proxy.h"

namespace kavix::test {

namespace fs = std::filesystem;

HttpAnswer httpGet(const std::string& host, int port, const std::string& path,
                   const std::string& token) {
    httplib::Client c(host, port);
    c.set_connection_timeout(10);
    c.set_read_timeout(30);
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    auto r = c.Get(path, headers);
    // Status 0 means that no response came at all, as with a refused connection or a timeout. An
    // HTTP error such as 503 is still a response and keeps its code and body.
    if (!r) return {};
    return {r->status, r->body, r->get_header_value("Content-Type")};
}

CommandResult runCommand(const std::string& command, bool withStderr) {
    CommandResult r;
    FILE* pipe = ::popen((command + (withStderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
    const int status = ::pclose(pipe);
    // A shell killed by a signal gives -1, the same as a failed popen; a command the shell cannot
    // find gives 127.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so each quote in the text closes the string,
    // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the kernel pick a free one, and getsockname reads back which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

RunningServer startKavixd(const fs::path& settings, std::vector<std::string> environment) {
    RunningServer s;
    s.process = std::make_unique<kavix::testing::DaemonProcess>(
        KAVIXD_PATH, settings, std::vector<std::string>{"0"}, std::move(environment));
    const std::string started =
        s.process->waitForLine(std::regex("Server started on \\S+ port \\d+"));
    // The log ended or fell silent before the start line. Both ports stay 0, but the process is
    // still handed back, so the caller can look at its output.
    if (started.empty()) return s;
    s.clientPort = std::stoi(started.substr(started.rfind(' ') + 1));
    // waitForLine uses up the lines it passes, so this wait finds the status line only when it is
    // logged after the start line.
    const std::string status = s.process->waitForLine(std::regex("Status page on http://"));
    std::smatch m;
    if (std::regex_search(status, m, std::regex(":(\\d+)/"))) s.statusPort = std::stoi(m[1]);
    return s;
}

fs::path writeSettings(const fs::path& folder, const std::string& extra,
                       const std::string& databaseLines, const std::string& serviceDatabase,
                       const std::string& serviceUser, const std::string& tables) {
    const fs::path file = folder / "kavix-server.toml";
    std::ofstream out(file);
    // In TOML a key after a table header belongs to that table, so `extra` and `databaseLines` go
    // before [[ServiceAccounts]] and `tables` comes last.
    out << "TransportUser = \"" << kTransportUser << "\"\n"
        << "TransportPassword = \"" << kTransportPassword << "\"\n"
        << "TransportCipherKey = \"" << kCipherKey << "\"\n"
        << "DrainMs = 0\n"  // nothing balances this server: no drain
        << "AuthenticationLogFolder = \".\"\n"
        << extra << databaseLines << "NotificationSender = \"a@example.org\"\n"
        << "NotificationTarget = \"b@example.org\"\n"
        << "AddressServiceUrl = \"http://127.0.0.1:9/json\"\nDatabaseAliases = []\n"
        << "[[ServiceAccounts]]\nDatabases = [\"" << serviceDatabase << "\"]\nUser = \""
        << serviceUser << "\"\nPassword = \"" << kDemoPassword << "\"\n"
        << tables;
    out.close();
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    return file;
}

std::unique_ptr<client::ClientConnection> signIn(int port, const std::string& database,
                                                 const std::string& user) {
    auto c = std::make_unique<client::ClientConnection>();
    client::ConnectionOptions o;
    o.port = static_cast<std::uint16_t>(port);
    o.user = kTransportUser;
    o.password = kTransportPassword;
    o.cipherKey = kCipherKey;
    c->open(o);
    client::TServerMethods1Client proxy(c.get());
    const std::string service = proxy.KAVIX_AuthenticationServer(database, "Local Server");
    // The service account's answer carries more text after "Passed;", so only its start is
    // compared; the user's own answer below must match in full.
    if (service.rfind("Passed;", 0) != 0) throw std::runtime_error("service: " + service);
    const std::string own =
        proxy.KAVIX_AuthenticationTest(database, user, kDemoPassword, "Local Server");
    if (own != "Passed.") throw std::runtime_error("sign-in of " + user + ": " + own);
    return c;
}

PeerNamespace::PeerNamespace() {
    // Five digits at most keep the interface names within Linux's 15 characters. Names and
    // addresses depend on the pid alone, so a process can have one such object at a time.
    const int id = ::getpid() % 100000;
    name_ = "kvxs" + std::to_string(id);
    const std::string outer = "kvxa" + std::to_string(id), inner = "kvxb" + std::to_string(id);
    const std::string net = "10.231." + std::to_string(id % 250) + ".";
    local_ = net + std::to_string(4 * (id / 250 % 60) + 1);
    peer_ = net + std::to_string(4 * (id / 250 % 60) + 2);
    // The inner end is configured only after its move, since a move drops its addresses and hides
    // it from plain ip commands here; hence the "netns exec" steps.
    const std::string steps[] = {
        "ip netns add " + name_,
        "ip link add " + outer + " type veth peer name " + inner,
        "ip link set " + inner + " netns " + name_,
        "ip addr add " + local_ + "/30 dev " + outer,
        "ip link set " + outer + " up",
        "ip netns exec " + name_ + " ip addr add " + peer_ + "/30 dev " + inner,
        "ip netns exec " + name_ + " ip link set " + inner + " up",
        "ip netns exec " + name_ + " ip link set lo up",
    };
    // Setup stops at the first failing step without throwing, so a test has to look at error()
    // before it uses the namespace.
    for (const auto& step : steps) {
        const CommandResult r = runCommand(step);
        if (r.code != 0) {
            error_ = step + ": " + r.output;
            return;
        }
    }
}

PeerNamespace::~PeerNamespace() {
    runCommand("ip netns del " + name_);
}

std::pair<int, std::string> PeerNamespace::get(const std::string& url,
                                               const std::string& token) const {
    const std::string header =
        token.empty() ? "" : " -H " + shellQuoted("Authorization: Bearer " + token);
    const CommandResult r =
        runCommand("ip netns exec " + name_ + " curl -s --max-time 20 -w '\\n%{http_code}'" +
                       header + " " + shellQuoted(url),
                   false);
    // curl writes a newline and the code after the body, so the last newline is the border:
    // "ready\n" and "\n200" split into the body "ready\n" and 200. Without an answer curl writes
    // 000, which becomes 0.
    const auto nl = r.output.rfind('\n');
    if (nl == std::string::npos) return {0, r.output};
    return {std::atoi(r.output.c_str() + nl + 1), r.output.substr(0, nl)};
}

std::thread PeerNamespace::thread(std::function<void()> work) const {
    const std::string path = "/var/run/netns/" + name_;
    // The path is copied and the work moved into the thread, so neither depends on this object
    // later. setns changes the calling thread only, and the other threads keep their network.
    return std::thread([path, work = std::move(work)] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            throw std::runtime_error("cannot enter the network namespace " + path);
        }
        ::close(fd);
        work();
    });
}

bool eventually(const std::function<bool()>& probe, int bound) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(bound);
    while (std::chrono::steady_clock::now() < end) {
        if (probe()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // This last probe catches a condition that came true during the final sleep, and makes a bound
    // of 0 still probe once.
    return probe();
}

}  // namespace kavix::test
