// Server memory per signed-in session and the service-account sign-in, printed as figures (not a
// Google Benchmark). The server is kavixd itself, as shipped (its status board, status
// listener and allocator), run from its settings file in a process of its own; the figures are
// its VmRSS read from outside:
//   - resident memory per signed-in session with N sessions held (default 2,000), each signed in
//     twice and having made one call, over the plain port and then over the TLS port; per session
//     signed in and idle since; per session that only listed the providers (no database
//     connection);
//   - resident memory 5 s after the plain sessions closed against before they opened;
//   - the time of KAVIX_AuthenticationServer, one sign-in at a time.
// Builds its own embedded demo database and certificates in a temporary folder, removed after.
// KAVIXD names another kavixd to measure (an older build, say); by default the one built here.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench/demo_site.h"
#include "bench/kavixd_process.h"

namespace {

using namespace kavix;
using namespace kavix::bench;
using Steady = std::chrono::steady_clock;

struct Held {
    long beforeKb = 0;
    long heldKb = 0;
    long afterKb = 0;  // 5 s after the sessions closed
    int opened = 0;
    double openSeconds = 0;
    double perSessionKb() const { return opened ? double(heldKb - beforeKb) / opened : 0.0; }
};

// Opens `sessions` sessions from 4 threads, each with `use` (which connects it), holds them all,
// closes them, and reads the server's resident memory before, while held and after.
template <class Use>
Held hold(const std::string& pid, int sessions, Use use) {
    Held h;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    h.beforeKb = residentKb(pid);
    std::vector<std::unique_ptr<Session>> all(static_cast<std::size_t>(sessions));
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> openers;
    const auto start = Steady::now();
    for (int t = 0; t < 4; ++t) {
        openers.emplace_back([&] {
            for (int i; (i = next++) < sessions;) {
                try {
                    auto s = std::make_unique<Session>();
                    use(*s);
                    all[static_cast<std::size_t>(i)] = std::move(s);
                } catch (const std::exception& e) {
                    if (failed++ == 0) std::fprintf(stderr, "a session failed: %s\n", e.what());
                }
            }
        });
    }
    for (auto& t : openers) t.join();
    h.openSeconds = seconds(Steady::now() - start);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    h.heldKb = residentKb(pid);
    h.opened = sessions - failed;
    all.clear();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    h.afterKb = residentKb(pid);
    return h;
}

void signIn(Session& s, const client::ConnectionOptions& options) {
    s.open(options);
}

// Signed in and one call made, as a client that shows a team's attendance.
void signInAndCall(Session& s, const client::ConnectionOptions& options) {
    s.open(options);
    client::TServerMethods1Client proxy(&s.connection);
    proxy.KAVIX_AttendanceTeam(1, kDay);
}

void listProviders(Session& s, const client::ConnectionOptions& options) {
    s.connection.open(options);
    s.connection.listProviders();
}

using Use = void (*)(Session&, const client::ConnectionOptions&);

// `sessions` sessions on a fresh kavixd, each made with `use` over TLS or not, after one such
// session that makes the one-off allocations (arenas, the log file, SQLite's start, TLS's tables).
Held measure(const std::filesystem::path& settings, const testing::TestCertificates& certificates,
             int sessions, Use use, bool overTls) {
    Kavixd kavixd(settings, certificates);
    const client::ConnectionOptions& options = overTls ? kavixd.tls : kavixd.plain;
    {
        Session first;
        use(first, options);
    }
    return hold(kavixd.pid, sessions, [&](Session& s) { use(s, options); });
}

}  // namespace

int main(int argc, char** argv) {
    const int sessions = argc > 1 ? std::stoi(argv[1]) : 2000;
    const auto folder =
        std::filesystem::temp_directory_path() / ("kavix-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    int status = 0;
    try {
        FixedClock clock(kDay);
        buildDatabase(folder, clock);
        testing::TestCertificates certificates(folder);
        certificates.issue("server", "IP:127.0.0.1");
        const auto settings = folder / "kavix-server.toml";
        writeSettings(settings, folder, certificates);

        const Held signedIn = measure(settings, certificates, sessions, signInAndCall, false);
        std::printf(
            "kavixd resident memory: %ld KB before, %ld KB with %d signed-in sessions "
            "(opened in %.1f s), %ld KB 5 s after they closed\n",
            signedIn.beforeKb, signedIn.heldKb, signedIn.opened, signedIn.openSeconds,
            signedIn.afterKb);
        std::printf("FIGURE session_kb %.1f\n", signedIn.perSessionKb());
        std::printf("FIGURE sessions_held %d\n", signedIn.opened);
        std::printf("FIGURE rss_after_close_ratio %.2f\n",
                    double(signedIn.afterKb) / double(signedIn.beforeKb));
        const Held overTls = measure(settings, certificates, sessions, signInAndCall, true);
        std::printf("FIGURE session_tls_kb %.1f\n", overTls.perSessionKb());
        // Signed in twice and idle since: no statement made yet.
        const Held idle = measure(settings, certificates, sessions, signIn, false);
        std::printf("FIGURE session_idle_kb %.1f\n", idle.perSessionKb());
        const Held idleTls = measure(settings, certificates, sessions, signIn, true);
        std::printf("FIGURE session_idle_tls_kb %.1f\n", idleTls.perSessionKb());
        // Sessions that only list the providers: the transport and the session module without
        // any database connection, to tell that share from the database's.
        const Held bare = measure(settings, certificates, sessions, listProviders, false);
        std::printf("FIGURE session_without_database_kb %.1f\n", bare.perSessionKb());

        Kavixd kavixd(settings, certificates);
        std::vector<double> signIns;
        for (int i = 0; i < 21; ++i) {
            Session s;
            signIns.push_back(s.open(kavixd.plain));
        }
        std::sort(signIns.begin(), signIns.end());
        std::printf("FIGURE service_sign_in_ms %.2f\n", signIns[signIns.size() / 2] * 1000);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        status = 1;
    }
    std::filesystem::remove_all(folder);
    return status;
}
