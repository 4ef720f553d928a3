// Server memory per signed-in session and the service-account sign-in, printed as figures (not a
// Google Benchmark). The server runs in a child process so that the clients' own memory does not
// count; the parent reads the child's VmRSS:
//   - resident memory per signed-in session with N sessions held (default 2,000), each having
//     made one call, and per session that only listed the providers (no database connection);
//   - resident memory 5 s after those sessions closed against before they opened;
//   - the time of KAVIX_AuthenticationServer, one sign-in at a time.
// Builds its own embedded demo database in a temporary folder and removes it afterwards.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench/demo_site.h"
#include "database/database.h"
#include "methods/server_methods.h"
#include "service/server_container.h"

namespace {

using namespace kavix;
using namespace kavix::bench;
using Steady = std::chrono::steady_clock;

[[noreturn]] void serve(const std::filesystem::path& folder, int portPipe) {
    FixedClock clock(kDay);
    const Settings settings = siteSettings(folder);
    auto driver = db::makeDriver(settings, clock);
    service::TServerContainer1 server(
        settings, clock, [](const std::string&) {},
        service::serverMethodsFactory({settings, clock, *driver, {}, nullptr}));
    server.DSServer1().Start();
    const std::uint16_t port = server.DSTCPServerTransport1().boundPort();
    if (::write(portPipe, &port, sizeof port) != sizeof port) std::_Exit(1);
    for (;;) ::pause();
}

struct Held {
    long beforeKb = 0;
    long heldKb = 0;
    long afterKb = 0;  // 5 s after the sessions closed
    int opened = 0;
    double openSeconds = 0;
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

}  // namespace

int main(int argc, char** argv) {
    const int sessions = argc > 1 ? std::stoi(argv[1]) : 2000;
    const auto folder =
        std::filesystem::temp_directory_path() / ("kavix-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    int status = 0;
    pid_t child = -1;
    try {
        FixedClock clock(kDay);
        buildDatabase(folder, clock);
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        child = ::fork();
        if (child == 0) serve(folder, fds[1]);
        std::uint16_t port = 0;
        if (::read(fds[0], &port, sizeof port) != sizeof port)
            throw std::runtime_error("the server did not start");
        const auto options = clientOptions(port);
        const std::string pid = std::to_string(child);

        {  // one session first, doing what each measured one does: one-off allocations (arenas,
           // the log file, the catalogue, SQLite's start)
            Session s;
            s.open(options);
            client::TServerMethods1Client proxy(&s.connection);
            proxy.KAVIX_AttendanceTeam(1, kDay);
        }

        const Held signedIn = hold(pid, sessions, [&options](Session& s) {
            s.open(options);
            client::TServerMethods1Client proxy(&s.connection);
            proxy.KAVIX_AttendanceTeam(1, kDay);
        });
        std::printf(
            "server resident memory: %ld KB before, %ld KB with %d signed-in sessions "
            "(opened in %.1f s), %ld KB 5 s after they closed\n",
            signedIn.beforeKb, signedIn.heldKb, signedIn.opened, signedIn.openSeconds,
            signedIn.afterKb);
        std::printf(
            "FIGURE session_kb %.1f\n",
            signedIn.opened ? double(signedIn.heldKb - signedIn.beforeKb) / signedIn.opened : 0.0);
        std::printf("FIGURE sessions_held %d\n", signedIn.opened);
        std::printf("FIGURE rss_after_close_ratio %.2f\n",
                    double(signedIn.afterKb) / double(signedIn.beforeKb));

        // Sessions that only list the providers: the transport and the session module without
        // any database connection, to tell that share from the database's.
        const Held bare = hold(pid, sessions, [&options](Session& s) {
            s.connection.open(options);
            s.connection.listProviders();
        });
        std::printf("FIGURE session_without_database_kb %.1f\n",
                    bare.opened ? double(bare.heldKb - bare.beforeKb) / bare.opened : 0.0);

        std::vector<double> signIns;
        for (int i = 0; i < 21; ++i) {
            Session s;
            signIns.push_back(s.open(options));
        }
        std::sort(signIns.begin(), signIns.end());
        std::printf("FIGURE service_sign_in_ms %.2f\n", signIns[signIns.size() / 2] * 1000);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        status = 1;
    }
    if (child > 0) {
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
    }
    std::filesystem::remove_all(folder);
    return status;
}
