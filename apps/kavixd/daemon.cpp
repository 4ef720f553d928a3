#include "daemon.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "common/clock.h"
#include "common/errors.h"
#include "common/settings.h"
#include "service/stderr_log.h"
#include "startup/database_check.h"
#include "startup/running_server.h"
#include "startup/version_text.h"
#include "systemd_notify.h"
#include "systemd_sockets.h"

namespace kavix::daemon {
namespace {

bool parsePort(const std::string& text, std::uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// The console's launch without its window: sign in with the database's service account, write
// the start-up record, read the system values, all through a connection of our own. Whatever
// happens is logged; the server serves on.
void checkDatabase(const Settings& settings, const std::string& database,
                   const std::string& portText, std::uint16_t port, const service::LogSink& log) {
    try {
        client::ConnectionOptions o;
        o.host = startup::localServerHost(settings.listenAddress);
        o.port = port;
        o.user = settings.transportUser;
        o.password = settings.transportPassword;
        o.cipherKey = settings.transportCipherKey;
        o.maxFrameSize = settings.maxFrameSize;
        client::ClientConnection connection;
        connection.open(o);
        startup::DatabaseCheckOptions check;
        check.database = database;
        check.portText = portText;
        check.versionText = startup::GetVersionText();
        check.computerName = startup::computerName(startup::processEnvironment());
        check.lookup = startup::addressServiceLookup(settings.addressServiceUrl);
        log(startup::describe(database, startup::runDatabaseCheck(connection, check)));
    } catch (const std::exception& e) {
        log(service::LogLevel::Error, "Database check of \"" + database + "\" failed: " + e.what());
    }
}

// What a stop takes after StopGraceMs: interrupted statements ending and sessions released.
constexpr std::chrono::seconds kAfterStopGrace{30};

std::string sessionsText(std::size_t sessions) {
    return std::to_string(sessions) + (sessions == 1 ? " session" : " sessions");
}

std::string sessionsStatus(std::size_t sessions) {
    return "Serving " + sessionsText(sessions);
}

std::string millis(std::chrono::milliseconds ms) {
    return std::to_string(ms.count()) + " ms";
}

// kavixd's main loop: waits for a stop signal (SIGHUP is answered here too), and meanwhile keeps
// systemd's status line and watchdog up to date. The watchdog is fed here, so a loop that hangs
// stops feeding it. Answers the stop signal.
int serveUntilStopped(const sigset_t& signals, SystemdNotifier& notifier,
                      service::TDSTCPServerTransport& transport, const service::LogSink& log) {
    using Steady = std::chrono::steady_clock;
    // The count is read once a second (cheap) and sent when it changed or every ten seconds.
    constexpr auto kStatusCheck = std::chrono::seconds(1);
    constexpr auto kStatusRepeat = std::chrono::seconds(10);
    const auto watchdogEvery = notifier.watchdogInterval();
    std::size_t sessions = transport.connectionCount();
    notifier.status(sessionsStatus(sessions));
    auto lastStatus = Steady::now();
    auto nextWatchdog = Steady::now();
    for (;;) {
        const auto now = Steady::now();
        if (watchdogEvery && now >= nextWatchdog) {
            notifier.watchdog();
            nextWatchdog = now + *watchdogEvery;
        }
        const std::size_t count = transport.connectionCount();
        if (count != sessions || now - lastStatus >= kStatusRepeat) {
            sessions = count;
            notifier.status(sessionsStatus(sessions));
            lastStatus = now;
        }
        Steady::duration wait = kStatusCheck;
        if (watchdogEvery) wait = std::min(wait, Steady::duration(nextWatchdog - now));
        wait = std::max(wait, Steady::duration(std::chrono::milliseconds(1)));
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
        const timespec timeout{
            static_cast<time_t>(seconds.count()),
            static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds).count())};
        const int signal = sigtimedwait(&signals, nullptr, &timeout);
        if (signal == SIGHUP) {
            // logrotate's signal. The files that kavixd writes (the authentication log, error
            // reports) are opened for each write, so the next write already goes to the new
            // file: nothing is held open to reopen, and no line or session is lost.
            log("SIGHUP: the authentication log and error reports are opened for each write; "
                "the next one goes to the file now at their path");
            transport.reloadTls();
            continue;
        }
        if (signal > 0) return signal;
    }
}

// Waits `drain` for a second stop signal, feeding the watchdog; false when one came.
bool drained(const sigset_t& signals, SystemdNotifier& notifier, std::chrono::milliseconds drain) {
    using Steady = std::chrono::steady_clock;
    const auto end = Steady::now() + drain;
    const auto watchdogEvery = notifier.watchdogInterval();
    for (auto now = Steady::now(); now < end; now = Steady::now()) {
        if (watchdogEvery) notifier.watchdog();
        auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(end - now);
        if (watchdogEvery) wait = std::min(wait, std::chrono::nanoseconds(*watchdogEvery));
        const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                               static_cast<long>(wait.count() % 1000000000)};
        const int signal = sigtimedwait(&signals, nullptr, &timeout);
        if (signal == SIGTERM || signal == SIGINT) return false;
    }
    return true;
}

// While the stop runs on the main thread: true at a stop signal, false once `stopped` holds.
// Feeds the watchdog meanwhile, since a long grace is no hang.
bool watchForSecondSignal(const sigset_t& signals, SystemdNotifier& notifier,
                          const std::atomic<bool>& stopped) {
    constexpr timespec kTick{0, 100000000};
    const auto watchdogEvery = notifier.watchdogInterval();
    auto nextWatchdog = std::chrono::steady_clock::now();
    while (!stopped) {
        if (watchdogEvery && std::chrono::steady_clock::now() >= nextWatchdog) {
            notifier.watchdog();
            nextWatchdog = std::chrono::steady_clock::now() + *watchdogEvery;
        }
        const int signal = sigtimedwait(&signals, nullptr, &kTick);
        if (signal == SIGTERM || signal == SIGINT) return true;
    }
    return false;
}

}  // namespace

int run(const std::vector<std::string>& args) {
    // Block the stop signals and SIGHUP before any thread exists, so every thread inherits the mask
    // and sigwait below is the only place they arrive.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const SystemClock clock;
    service::StderrLog log(clock, "kavixd");
    const service::LogSink sink = std::ref(log);

    if (args.size() > 2) {
        std::cerr << "Usage: kavixd [port] [database]\n";
        return kExitBadSettings;
    }
    std::optional<std::uint16_t> portArgument;
    if (!args.empty()) {
        std::uint16_t port = 0;
        if (parsePort(args[0], port)) portArgument = port;
    }
    if (!args.empty() && !portArgument) {
        log.untimed(service::LogLevel::Error,
                    "the port \"" + args[0] + "\" is not a number from 0 to 65535");
        return kExitBadSettings;
    }

    Settings settings;
    try {
        std::vector<std::string> warnings;
        settings = loadSettings(defaultSettingsPath(executableFolder()), &warnings);
        for (const auto& w : warnings) sink(service::LogLevel::Warning, "Warning: " + w);
    } catch (const std::exception& e) {
        log.untimed(service::LogLevel::Error, e.what());
        return kExitBadSettings;
    }

    const std::string database = args.size() > 1 ? normaliseName(args[1]) : std::string();
    std::optional<startup::RunningServer> server;
    try {
        server.emplace(startup::RunningServerOptions{settings, clock, sink, "kavixd", args,
                                                     [database] { return database; }});
    } catch (const std::exception& e) {
        log.untimed(service::LogLevel::Error, e.what());
        return kExitBadSettings;
    }
    SystemdNotifier notifier;
    auto& transport = server->container().DSTCPServerTransport1();
    if (portArgument) transport.SetPort(*portArgument);  // 0: any free port
    // Under kavixd.socket the ports outlive this process: a client that connects while kavixd
    // restarts waits in the socket's backlog instead of being refused.
    try {
        const PassedListeners passed =
            takePassedListeners(settings.listenAddress, transport.Port(), settings.tlsPort);
        transport.AdoptedListener = passed.plain;
        transport.AdoptedTlsListener = passed.tls;
        for (const auto& line : passed.taken) sink(line);
    } catch (const std::exception& e) {
        sink(service::LogLevel::Error, std::string("Server did not start: ") + e.what());
        return kExitBadSettings;
    }
    try {
        server->start();
    } catch (const std::exception& e) {
        sink(service::LogLevel::Error, std::string("Server did not start: ") + e.what());
        return kExitStartFailed;
    }
    // The transport has logged "Server started on <address> port <port>".
    if (!database.empty()) checkDatabase(settings, database, args[0], transport.boundPort(), sink);

    notifier.ready();
    const int signal = serveUntilStopped(signals, notifier, transport, sink);
    const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
    // Unready first, serving on: the balancer marks this node down and sends its new sessions
    // elsewhere before the port stops accepting.
    server->beginDrain();
    notifier.stopping();
    // The drain, the grace for requests in progress, then what ending them takes: the unit's
    // TimeoutStopSec may be shorter than that, so say how long it is.
    notifier.extendTimeout(settings.drain + settings.stopGrace + kAfterStopGrace);
    notifier.status("Stopping: unready; accepting for " + millis(settings.drain) +
                    " more, then closing each session at its next request boundary");
    sink("Stopping on " + name + ": /readyz answers 503; accepting and serving for DrainMs " +
         millis(settings.drain) + " more");
    if (!drained(signals, notifier, settings.drain)) {
        sink("Second stop signal: stopping at once");
        server->hurry();
    }
    notifier.status("Stopping: closing " + sessionsText(transport.connectionCount()) +
                    " at their next request boundary");
    {
        // A second stop signal during the stop ends the sessions still open at once.
        std::atomic<bool> stopped{false};
        std::thread watcher([&] {
            if (watchForSecondSignal(signals, notifier, stopped)) {
                sink("Second stop signal: stopping at once");
                server->hurry();
                watchForSecondSignal(signals, notifier, stopped);  // the rest are ignored
            }
        });
        server->stop();
        stopped = true;
        watcher.join();
    }
    sink("Server stopped");
    return kExitOk;
}

}  // namespace kavix::daemon
