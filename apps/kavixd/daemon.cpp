#include "daemon.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>

#include "common/clock.h"
#include "common/errors.h"
#include "common/settings.h"
#include "diagnostics/error_notification.h"
#include "diagnostics/program_handlers.h"
#include "diagnostics/version_text.h"
#include "service/open_file_limit.h"
#include "service/server_container.h"
#include "service/stderr_log.h"
#include "startup/database_check.h"
#include "startup/version_text.h"
#include "status/status_server.h"
#include "systemd_notify.h"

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

std::string sessionsStatus(std::size_t sessions) {
    return "Serving " + std::to_string(sessions) + (sessions == 1 ? " session" : " sessions");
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

}  // namespace

int run(const std::vector<std::string>& args, service::SessionModuleFactory sessionModules) {
    return run(args,
               [&sessionModules](const Settings&, const Clock&, service::LogSink, const Observed&) {
                   return SessionModules{std::move(sessionModules), {}};
               });
}

int run(const std::vector<std::string>& args, SessionModuleMaker makeSessionModules) {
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
    const service::LogSink sink = [&log](service::LogLevel level, const std::string& line) {
        log(level, line);
    };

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

    service::StatusBoard board;
    SessionModules sessionModules;
    try {
        if (makeSessionModules) {
            sessionModules = makeSessionModules(settings, clock, sink, {board});
        }
    } catch (const std::exception& e) {
        log.untimed(service::LogLevel::Error, e.what());
        return kExitBadSettings;
    }
    // Each session holds a socket and its database files: the soft limit as found (often 1024)
    // would run out at about a hundred sessions.
    const service::OpenFileLimit files = service::raiseOpenFileLimit();
    sink("Open-file limit " + std::to_string(files.now) +
         (files.now != files.before ? " (raised from " + std::to_string(files.before) + ")" : "") +
         ": room for " + std::to_string(service::sessionCapacity(files.now)) + " sessions");
    // Unexpected errors of client requests are filed and mailed; the subject carries kavixd's own
    // command line and "BugAccount" the database it was started with.
    const auto notification = diagnostics::makeErrorNotification(settings, sink);
    const std::string database = args.size() > 1 ? normaliseName(args[1]) : std::string();
    diagnostics::registerProgramHandlers(
        notification->handlers(), {args, settings.notificationSenderName,
                                   settings.notificationSender, settings.notificationTarget,
                                   diagnostics::GetVersionText, [database] { return database; }});
    SystemdNotifier notifier;
    service::TServerContainer1 container(
        settings, clock, sink, std::move(sessionModules.factory),
        [&n = *notification, &board](const std::exception_ptr& e) { board.error(e, n.notify(e)); },
        &board);
    auto& transport = container.DSTCPServerTransport1();
    if (portArgument) transport.SetPort(*portArgument);  // 0: any free port
    try {
        container.DSServer1().Start();
    } catch (const std::exception& e) {
        sink(service::LogLevel::Error, std::string("Server did not start: ") + e.what());
        return kExitStartFailed;
    }
    // The transport has logged "Server started on <address> port <port>".
    if (args.size() > 1 && !normaliseName(args[1]).empty()) {
        checkDatabase(settings, normaliseName(args[1]), args[0], transport.boundPort(), sink);
    }

    // The status listener: a failure to listen is logged, and the server serves on without it.
    std::optional<status::ReadinessProbe> readiness;
    if (!settings.readyDatabases.empty()) {
        status::DatabaseCheck check = sessionModules.databaseCheck;
        if (!check) check = [](const std::string&) { throw Exception("no database driver"); };
        readiness.emplace(settings.readyDatabases, std::move(check));
    }
    std::optional<status::StatusServer> statusServer;
    if (!settings.statusListen.empty()) {
        statusServer.emplace(
            status::StatusSources{settings, board, notification.get(),
                                  readiness ? &*readiness : nullptr, "kavixd",
                                  diagnostics::GetVersionText(), std::chrono::system_clock::now()},
            sink);
        try {
            statusServer->start();
        } catch (const std::exception& e) {
            sink(service::LogLevel::Error, std::string(e.what()) + "; serving without it");
        }
    }

    notifier.ready();
    const int signal = serveUntilStopped(signals, notifier, transport, sink);
    notifier.stopping();
    // The stop waits StopGraceMs for running requests, then interrupts them; the unit's
    // TimeoutStopSec may be shorter than that grace, so say how long it takes.
    notifier.extendTimeout(settings.stopGrace + kAfterStopGrace);
    if (statusServer) statusServer->stop();
    sink(std::string("Stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    container.DSServer1().Stop();
    sink("Server stopped");
    return kExitOk;
}

}  // namespace kavix::daemon
