// The status listener under attack, with a real HAProxy on another host (a network namespace)
// checking /readyz as docs/operations.md configures it (inter 2s fall 2) and forwarding clients
// to kavixd: about 1,000 connections from 37 addresses that are idle, half-sent or trickling, and
// separately 4 peers flooding header lines. Throughout, /readyz and /metrics answer from loopback
// and from the balancer's host, HAProxy keeps the node UP, a client signs in through HAProxy, and
// kavixd's memory grows by less than 64 MB.
//
// KAVIX_ATTACK_KAVIXD=/path/to/kavixd attacks another build instead (to measure an older one:
// the figures are printed; its failures are expected).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/admin/admin_commands.h"
#include "client/proxy.h"
#include "common/clock.h"
#include "tests/status/status_support.h"

namespace kavix {
namespace {

namespace fs = std::filesystem;
using namespace kavix::test;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Idle sends nothing, HalfSent stops before the blank line that would end its head, Trickle sends
// one byte a second, and Flood writes header lines for as long as the socket takes them.
enum class Kind { Idle, HalfSent, Trickle, Flood };

// Peers that hold connections to the status port: each slot reconnects a second after the
// server closed it (a flooder at once), so the pressure never lets up.
class Attack {
  public:
    struct Slot {
        Kind kind;
        std::string from;
        int fd = -1;
        // While the slot is closed this is the earliest time to reconnect; while it is open, a
        // Trickle slot uses it as the time its next byte is due.
        Clock::time_point next{};
        std::size_t sent = 0;
    };

    Attack(std::string target, int port) : target_(std::move(target)), port_(port) {}
    ~Attack() { stop(); }
    // Call this before start(): the loop walks slots_ without a lock, and growing the vector under
    // it would invalidate the references it holds.
    void add(Kind kind, const std::string& from, int count) {
        for (int i = 0; i < count; ++i) slots_.push_back({kind, from});
    }
    // A socket belongs to the network namespace of the thread that creates it, so connections from
    // the peer's address need a thread supplied by the PeerNamespace.
    void start(const PeerNamespace* within = nullptr) {
        auto run = [this] { loop(); };
        thread_ = within ? within->thread(run) : std::thread(run);
    }
    // Joins before closing, because the descriptors belong to the loop's thread while it runs. A
    // second call finds no thread to join and every fd at -1, so the destructor can follow an
    // explicit stop.
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        for (auto& s : slots_) {
            if (s.fd >= 0) ::close(s.fd);
            s.fd = -1;
        }
    }
    std::size_t open() const { return open_; }
    std::uint64_t bytesSent() const { return bytes_; }
    std::uint64_t connects() const { return connects_; }

  private:
    // One thread serves all slots, which works because no socket call here blocks. The count of
    // open connections is built in a local and published after the pass, so open() gives the
    // figure of the last complete pass and not a partial one.
    void loop() {
        while (running_) {
            const auto now = Clock::now();
            std::size_t open = 0;
            for (Slot& s : slots_) {
                if (s.fd < 0 && now >= s.next) connect(s);
                if (s.fd < 0) continue;
                // Checked before sending, so that a connection the server has ended is closed and
                // scheduled again instead of being written to. With no delay, a flooder reconnects
                // on the next pass, about 20 ms later.
                if (closedByServer(s)) {
                    ::close(s.fd);
                    s.fd = -1;
                    s.next = now + (s.kind == Kind::Flood ? milliseconds(0) : milliseconds(1000));
                    continue;
                }
                ++open;
                send(s, now);
            }
            open_ = open;
            std::this_thread::sleep_for(milliseconds(20));
        }
    }

    // Binding to the slot's own address makes one process appear as many clients; the port stays
    // 0, so the kernel picks one. The socket is non-blocking, so EINPROGRESS counts as success,
    // and connects_ therefore counts connections begun, not handshakes completed. A failure leaves
    // fd at -1 and is tried again after 200 ms.
    void connect(Slot& s) {
        s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, s.from.c_str(), &a.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port_));
        ::inet_pton(AF_INET, target_.c_str(), &to.sin_addr);
        if (s.fd < 0 || ::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            (::connect(s.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
             errno != EINPROGRESS)) {
            if (s.fd >= 0) ::close(s.fd);
            s.fd = -1;
            s.next = Clock::now() + milliseconds(200);
            return;
        }
        ++connects_;
        // The request starts over on a new connection, and a Trickle slot's first byte is due at
        // once.
        s.sent = 0;
        s.next = Clock::now();
    }

    // A return of 0 is an orderly close, and an error such as a reset counts as closed too. EAGAIN
    // only means there is nothing to read, and ENOTCONN is tolerated for a connection still being
    // set up. Bytes of an answer are read and dropped, so a close behind them shows on a later
    // call.
    static bool closedByServer(const Slot& s) {
        char buf[4096];
        const auto n = ::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN);
    }

    void send(Slot& s, Clock::time_point now) {
        static const std::string kHalf = "GET /metrics HTTP/1.1\r\nHost: kavix\r\n";
        static const std::string kSlow = "GET /readyz HTTP/1.1\r\nX-Slow: ";
        switch (s.kind) {
            case Kind::Idle:
                return;
            case Kind::HalfSent:
                // s.sent is the resume point: after a partial write, the next pass sends only the
                // rest, and once all is out the slot stays silent.
                if (s.sent < kHalf.size()) put(s, kHalf.substr(s.sent));
                return;
            case Kind::Trickle:
                if (now < s.next) return;
                // The prefix is 30 bytes long, so it lasts 30 seconds at one byte a second; after
                // that each byte is another "s" in the X-Slow value, and the head never ends. A
                // failed send leaves s.sent alone, so the same byte is tried again a second later.
                put(s, s.sent < kSlow.size() ? kSlow.substr(s.sent, 1) : std::string("s"));
                s.next = now + milliseconds(1000);
                return;
            case Kind::Flood: {
                // The request line goes out once per connection; s.sent stays 0 until something
                // has been written.
                if (s.sent == 0) put(s, "GET / HTTP/1.1\r\n");
                std::string lines;
                for (int i = 0; i < 64; ++i) {
                    // Numbering from s.sent gives different header names from one batch to the
                    // next. A line is a little over 1,000 bytes, so a batch of 64 is about 65 kB.
                    lines += "X-Flood-" + std::to_string(s.sent + i) + ": " +
                             std::string(1000, 'f') + "\r\n";
                }
                // Repeats the batch until the kernel takes less than the whole of it, which means
                // the send buffer is full or the connection has failed.
                while (put(s, lines)) {
                }
                return;
            }
        }
    }

    // Whether all of `bytes` went out.
    bool put(Slot& s, const std::string& bytes) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
        // and end the test process.
        const auto n = ::send(s.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) return false;
        s.sent += static_cast<std::size_t>(n);
        bytes_ += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n) == bytes.size();
    }

    std::string target_;
    int port_;
    std::vector<Slot> slots_;
    // These four are atomic because the test's thread reads or sets them while the loop runs.
    // slots_ has no such protection and belongs to the loop's thread from start() until the join.
    std::atomic<bool> running_{true};
    std::atomic<std::size_t> open_{0};
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> connects_{0};
    std::thread thread_;
};

// kB of resident memory of a process, from /proc.
long residentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The label is six characters long; atol skips the blanks after it and stops at the unit.
        // A process that is gone gives 0.
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// Descriptors a process has open.
long openFiles(pid_t pid) {
    // The error_code overloads end the count when the process or its /proc entry disappears, where
    // the others would throw.
    std::error_code ec;
    long n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        ++n;
    }
    return n;
}

// One line of HAProxy's "show stat" on its stats socket: the server's status and how often it
// went down.
struct ServerState {
    std::string status;  // "UP", "DOWN", "UP 1/2", ...
    // Stays -1 when HAProxy gave no answer, and status stays empty, so neither can be taken for a
    // healthy server.
    long wentDown = -1;
};
ServerState haproxyServer(const fs::path& socketPath, const std::string& server) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // snprintf cuts a path that is too long for sun_path and still terminates it.
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath.c_str());
    ServerState out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return out;
    }
    const std::string command = "show stat\n";
    ::send(fd, command.data(), command.size(), MSG_NOSIGNAL);
    std::string text;
    char buf[4096];
    // HAProxy closes the connection after answering a single command, so the end of the stream
    // marks the end of the table.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) text.append(buf, n);
    ::close(fd);
    // "# pxname,svname,...": find the columns by name.
    std::istringstream lines(text);
    std::string header, line;
    std::getline(lines, header);
    std::vector<std::string> names;
    // Dropping the leading "# " makes the first column name "pxname" and keeps names and cells at
    // the same index.
    std::stringstream hs(header.substr(header.find_first_not_of("# ")));
    for (std::string n; std::getline(hs, n, ',');) names.push_back(n);
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::stringstream ls(line);
        for (std::string c; std::getline(ls, c, ',');) cells.push_back(c);
        // The second column is the server's name; rows for the frontend and backend totals carry
        // other names and are passed over.
        if (cells.size() < 2 || cells[1] != server) continue;
        for (std::size_t i = 0; i < names.size() && i < cells.size(); ++i) {
            if (names[i] == "status") out.status = cells[i];
            if (names[i] == "chkdown") out.wentDown = std::atol(cells[i].c_str());
        }
    }
    return out;
}

// What the watchers saw while an attack ran.
struct Seen {
    int probes = 0;
    int failures = 0;
    double slowestSeconds = 0;
    std::string firstFailure;
    std::mutex mutex;
    // Called from both probe threads, hence the lock. A right status that comes too late is a
    // failure as well: 200 after 2.1 s counts against the 2.0 s bound. Only the first failure is
    // described, since later ones often follow from it.
    void record(const std::string& what, int status, int expected, double seconds) {
        std::lock_guard lock(mutex);
        ++probes;
        slowestSeconds = std::max(slowestSeconds, seconds);
        if (status != expected || seconds > kBound) {
            if (failures++ == 0) {
                firstFailure = what + ": " + std::to_string(status) + " after " +
                               std::to_string(seconds) + " s";
            }
        }
    }
    // HAProxy's check gives up after 2 s (timeout check): a generous bound all the same.
    static constexpr double kBound = 2.0;
};

// The tests share one kavixd and one HAProxy, started once for the suite, so what an earlier test
// left in memory or in HAProxy's counters is still there. This is why the checks compare with
// figures taken before and do not expect absolute values.
class StatusUnderAttack : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        peer_ = new PeerNamespace();
        ASSERT_TRUE(peer_->error().empty()) << peer_->error();
        folder_ = fs::temp_directory_path() / ("kavix-status-attack-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "data");
        const SystemClock clock;
        // Loaded before kavixd starts, as the settings written next name this folder and list DEMO
        // in ReadyDatabases.
        admin::loadDemoSite(folder_ / "data", "DEMO", kDemoPassword, clock);
        const fs::path settings = writeSettings(
            folder_,
            "ListenAddress = \"0.0.0.0\"\nStatusListen = \"0.0.0.0:0\"\nStatusToken = \"" +
                std::string(kStatusToken) + "\"\nReadyDatabases = [\"DEMO\"]\n",
            "DataDirectory = \"" + (folder_ / "data").string() +
                "\"\nOdbcConnectionTemplate = \"DSN={database}\"\n",
            "DEMO", "demosvc");
        const char* other = std::getenv("KAVIX_ATTACK_KAVIXD");
        // Under the address sanitizer, freed memory waits in its quarantine (256 MB unless told):
        // kept small, the growth measured is the server's own.
        server_ =
            new RunningServer(other ? startKavixdAt(other, settings)
                                    : startKavixd(settings, {"ASAN_OPTIONS=quarantine_size_mb=4"}));
        // Everything after this needs the real status port, which the settings leave to the system
        // by asking for port 0.
        ASSERT_NE(server_->statusPort, 0) << server_->process->output();

        // HAProxy on the peer, as docs/operations.md's backend, with its stats socket here.
        haproxyPort_ = freeLoopbackPort();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before HAProxy is started to read it.
        std::ofstream(folder_ / "haproxy.cfg")
            << "global\n    maxconn 4000\n    stats socket " << (folder_ / "haproxy.sock").string()
            << " mode 600 level admin\n"
            << "defaults\n    mode tcp\n    timeout connect 2s\n    timeout client 1m\n"
            << "    timeout server 1m\n    timeout check 2s\n"
            << "listen kavix\n    bind " << peer_->peer() << ":" << haproxyPort_ << "\n"
            << "    option httpchk GET /readyz\n"
            // An older build wants the token from the balancer's host too.
            << (other ? "    http-check send hdr Authorization \"Bearer " +
                            std::string(kStatusToken) + "\"\n"
                      : std::string())
            << "    http-check expect status 200\n"
            << "    server kavix1 " << peer_->local() << ":" << server_->clientPort
            << " check port " << server_->statusPort << " inter 2s fall 2 rise 2\n";
        // Running under "ip netns exec" puts HAProxy on the peer's side of the network, while its
        // stats socket is a path in the file system and can still be reached from here. The -db
        // option keeps it in the foreground, so the process held here is the one to stop.
        haproxy_ =
            new kavix::testing::DaemonProcess("/usr/sbin/ip", folder_ / "unused.toml",
                                              {"netns", "exec", peer_->name(), "/usr/sbin/haproxy",
                                               "-db", "-f", (folder_ / "haproxy.cfg").string()});
        // Waits for exactly "UP"; a state in transition such as "UP 1/2" does not count.
        EXPECT_TRUE(eventually([] { return state().status == "UP"; }, 30)) << state().status << "\n"
                                                                           << haproxy_->output();
    }
    // HAProxy stops first, then kavixd, and the namespace goes only after the process that ran in
    // it; the folder they both used is removed last. The null checks matter because a failed
    // ASSERT in the setup leaves the later pointers unset.
    static void TearDownTestSuite() {
        if (haproxy_) haproxy_->stop(SIGTERM);
        delete haproxy_;
        haproxy_ = nullptr;
        if (server_) {
            EXPECT_EQ(server_->process->stop(SIGTERM), 0);
        }
        delete server_;
        server_ = nullptr;
        delete peer_;
        peer_ = nullptr;
        fs::remove_all(folder_);
    }

    static RunningServer startKavixdAt(const std::string& program, const fs::path& settings) {
        RunningServer s;
        s.process = std::make_unique<kavix::testing::DaemonProcess>(program, settings,
                                                                    std::vector<std::string>{"0"});
        const std::string started =
            s.process->waitForLine(std::regex("Server started on \\S+ port \\d+"));
        if (started.empty()) return s;
        s.clientPort = std::stoi(started.substr(started.rfind(' ') + 1));
        const std::string status = s.process->waitForLine(std::regex("Status page on http://"));
        std::smatch m;
        if (std::regex_search(status, m, std::regex(":(\\d+)/"))) s.statusPort = std::stoi(m[1]);
        return s;
    }

    static ServerState state() { return haproxyServer(folder_ / "haproxy.sock", "kavix1"); }

    // Watches while `attack` runs for `duration`: probes from loopback and from the peer, HAProxy's
    // view, a sign-in through HAProxy, kavixd's memory.
    void watch(std::chrono::seconds duration, const std::string& name) {
        const pid_t pid = server_->process->pid();
        // Taken from SetUp and not measured here, because the connections may already have been
        // running for seconds and their cost has to count as growth.
        const long before = before_.rss, filesBefore = before_.files;
        long filesPeak = filesBefore;
        const long downBefore = state().wentDown;
        std::atomic<bool> done{false};
        Seen seen;
        const auto probe = [&](const std::string& host, const std::string& where,
                               const std::string& token) {
            // The flag is looked at once per round, so both paths of the last round are still
            // probed and recorded after it is set.
            while (!done) {
                for (const char* path : {"/readyz", "/metrics"}) {
                    // A token-less balancer asks /readyz only.
                    const bool withToken = std::string(path) == "/metrics";
                    const auto t0 = Clock::now();
                    const HttpAnswer a =
                        httpGet(host, server_->statusPort, path, withToken ? token : std::string());
                    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
                    seen.record(where + " " + path, a.status, 200, s);
                }
                std::this_thread::sleep_for(milliseconds(200));
            }
        };
        // From loopback /metrics has to answer 200 without a token; the peer sends one. Neither
        // sends a token for /readyz.
        std::thread local([&] { probe("127.0.0.1", "loopback", ""); });
        std::thread remote = peer_->thread([&] { probe(peer_->local(), "peer", kStatusToken); });
        long peak = before;
        std::string states;
        int signIns = 0, signInFailures = 0;
        std::string signInError;
        const auto end = Clock::now() + duration;
        while (Clock::now() < end) {
            // Memory and descriptors are sampled once a round, so the peaks are the highest values
            // seen at those moments.
            peak = std::max(peak, residentKb(pid));
            filesPeak = std::max(filesPeak, openFiles(pid));
            const ServerState s = state();
            // A failed query gives an empty status, which still adds a space here and so fails the
            // check that states is empty.
            if (s.status != "UP") states += s.status + " ";
            // An exception must not leave this loop: the two probe threads are still joinable, and
            // destroying them in that state would terminate the program.
            try {
                // A new connection each round makes every sign-in pass through HAProxy from the
                // start and shows whether new clients still get in.
                auto c = std::make_unique<client::ClientConnection>();
                client::ConnectionOptions o;
                o.host = peer_->peer();
                o.port = static_cast<std::uint16_t>(haproxyPort_);
                o.user = kTransportUser;
                o.password = kTransportPassword;
                o.cipherKey = kCipherKey;
                c->open(o);
                client::TServerMethods1Client proxy(c.get());
                const std::string service =
                    proxy.KAVIX_AuthenticationServer("DEMO", "Local Server");
                // The service's answer carries more text after "Passed;", so only its start is
                // compared, while the user's own answer below must be exactly "Passed."
                if (service.rfind("Passed;", 0) != 0) throw std::runtime_error(service);
                const std::string own =
                    proxy.KAVIX_AuthenticationTest("DEMO", "GROWER", kDemoPassword, "Local Server");
                ++signIns;
                if (own != "Passed.") throw std::runtime_error(own);
            } catch (const std::exception& e) {
                if (signInFailures++ == 0) signInError = e.what();
            }
            std::this_thread::sleep_for(milliseconds(500));
        }
        // Set before the joins, which would otherwise wait for ever. Once both threads have ended,
        // seen can be read without its lock.
        done = true;
        local.join();
        remote.join();
        const ServerState after = state();
        const double grownMb = static_cast<double>(peak - before) / 1024;
        std::printf(
            "\n%s: %d probes, %d failed, slowest %.3f s; HAProxy %s, went down %ld times; "
            "%d sign-ins through HAProxy, %d failed; kavixd grew %.1f MB (peak %.1f MB), "
            "%ld descriptors more at most\n",
            name.c_str(), seen.probes, seen.failures, seen.slowestSeconds, after.status.c_str(),
            after.wentDown - downBefore, signIns, signInFailures, grownMb,
            static_cast<double>(peak) / 1024, filesPeak - filesBefore);
        EXPECT_EQ(seen.failures, 0) << seen.firstFailure;
        // No failures would prove nothing if hardly any probes had run.
        EXPECT_GT(seen.probes, 10);
        EXPECT_EQ(states, "");
        EXPECT_EQ(after.status, "UP");
        EXPECT_EQ(after.wentDown, downBefore);
        EXPECT_EQ(signInFailures, 0) << signInError;
        EXPECT_LT(grownMb, 64.0);
        // The status connections' budget (StatusMaxConnections 256), whatever the peers open.
        EXPECT_LT(filesPeak - filesBefore, 256 + 32);
    }

    // kavixd before an attack starts.
    struct Before {
        long rss = 0, files = 0;
    } before_;
    // Runs before each test, so the second test measures growth from the state the first one left.
    void SetUp() override {
        before_ = {residentKb(server_->process->pid()), openFiles(server_->process->pid())};
    }

    static PeerNamespace* peer_;
    static fs::path folder_;
    static RunningServer* server_;
    static kavix::testing::DaemonProcess* haproxy_;
    static int haproxyPort_;
};

PeerNamespace* StatusUnderAttack::peer_ = nullptr;
fs::path StatusUnderAttack::folder_;
RunningServer* StatusUnderAttack::server_ = nullptr;
kavix::testing::DaemonProcess* StatusUnderAttack::haproxy_ = nullptr;
int StatusUnderAttack::haproxyPort_ = 0;

// 36 loopback addresses with 9 + 8 + 8 connections each make 900, and the peer adds 34 + 33 + 33 =
// 100: 1,000 connections from 37 addresses.
TEST_F(StatusUnderAttack, AThousandIdleHalfSentAndTricklingConnections) {
    Attack loopback("127.0.0.1", server_->statusPort);
    const Kind kinds[] = {Kind::Idle, Kind::HalfSent, Kind::Trickle};
    for (int a = 0; a < 36; ++a) {
        for (int k = 0; k < 3; ++k) {
            loopback.add(kinds[k], "127.0.1." + std::to_string(a + 2), k == 0 ? 9 : 8);
        }
    }
    Attack fromPeer(peer_->local(), server_->statusPort);
    for (int k = 0; k < 3; ++k) fromPeer.add(kinds[k], peer_->peer(), k == 0 ? 34 : 33);
    loopback.start();
    fromPeer.start(peer_);
    // Once the first head deadlines have passed and the peers reconnect.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    watch(std::chrono::seconds(9), "idle, half-sent and trickling");
    std::printf("attackers: %zu connections open at the end, %llu made\n",
                loopback.open() + fromPeer.open(),
                static_cast<unsigned long long>(loopback.connects() + fromPeer.connects()));
}

TEST_F(StatusUnderAttack, FourPeersFloodingHeaderLines) {
    Attack flood("127.0.0.1", server_->statusPort);
    // Three loopback addresses here and the peer below, with one connection each, make the four
    // flooders. The watch starts at once, without the other test's two-second wait.
    for (int a = 0; a < 3; ++a) flood.add(Kind::Flood, "127.0.2." + std::to_string(a + 2), 1);
    Attack fromPeer(peer_->local(), server_->statusPort);
    fromPeer.add(Kind::Flood, peer_->peer(), 1);
    flood.start();
    fromPeer.start(peer_);
    watch(std::chrono::seconds(6), "header flood");
    std::printf("flooders sent %.1f MB over %llu connections\n",
                static_cast<double>(flood.bytesSent() + fromPeer.bytesSent()) / 1048576,
                static_cast<unsigned long long>(flood.connects() + fromPeer.connects()));
}

}  // namespace
}  // namespace kavix
