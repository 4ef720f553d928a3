#include "status/status_sources.h"

#include <map>

#include "common/errors.h"
#include "service/log_text.h"
#include "service/loop_heartbeat.h"
#include "status/page_text.h"

namespace kavix::status {
std::vector<SessionView> sessionViews(const StatusSources& sources) {
    std::map<std::pair<std::string, std::uint16_t>, service::SessionSnapshot> modules;
    if (sources.monitor) {
        for (auto& s : sources.monitor->sessions()) {
            modules[{s.remoteAddress, s.remotePort}] = std::move(s);
        }
    }
    std::vector<SessionView> out;
    for (const service::ConnectionRow& row : sources.board.connections()) {
        SessionView v;
        v.address = row.address;
        v.port = row.port;
        v.transportUser = shownCut(row.transportUser);
        v.since = row.connected;
        v.lastRequest = row.lastRequest;
        v.requests = row.requests;
        v.currentCall = row.currentCall;
        if (auto it = modules.find({row.address, row.port}); it != modules.end()) {
            const service::SessionSnapshot& m = it->second;
            v.database = shownCut(!m.state.session_database.empty() ? m.state.session_database
                                                                    : m.serviceDatabase);
            v.databaseUser = shownCut(m.state.session_username);
            if (m.serviceConnected) v.serviceUser = m.serviceUser;
            v.lastActivity = service::escapeLogText(m.lastActivity, 200);
        }
        out.push_back(std::move(v));
    }
    return out;
}

std::size_t databaseConnectionsOpen(const StatusSources& sources) {
    if (!sources.monitor) return 0;
    std::size_t open = 0;
    for (const auto& s : sources.monitor->sessions()) {
        open += (s.serviceConnected ? 1 : 0) + (s.userConnected ? 1 : 0);
    }
    return open;
}

bool loopAnswers(const StatusSources& sources) {
    const auto& m = sources.board.metrics;
    if (!m.listening) return false;
    const std::int64_t age = service::steadyNanos() - m.loopHeartbeat.load();
    // Several beats missed: every loop thread is stuck (or the loop stopped).
    return age < std::chrono::nanoseconds(6 * service::kHeartbeatInterval).count();
}

Readiness readiness(const StatusSources& sources) {
    Readiness r;
    if (sources.board.metrics.draining) {
        r.reasons += "the server is stopping: it serves its sessions but wants no new ones\n";
    }
    if (!sources.board.metrics.listening) {
        r.reasons += "the client listener does not accept connections\n";
    } else if (!loopAnswers(sources)) {
        r.reasons += "the client listener's event loop does not answer\n";
    }
    const auto& m = sources.board.metrics;
    // A new client would be refused: at the limit, or its sign-in could not be logged.
    if (m.connectionsLimit > 0 && m.connectionsOpen >= m.connectionsLimit) {
        r.reasons += "the client listener serves its maximum of " +
                     std::to_string(m.connectionsLimit.load()) + " connections\n";
    }
    if (m.authenticationLogFailing) {
        r.reasons += "the authentication log cannot be written, so every sign-in fails\n";
    }
    if (sources.readiness) {
        for (const DatabaseReadiness& d : sources.readiness->states()) {
            if (!d.ready) r.reasons += "database " + d.database + ": " + d.reason + "\n";
        }
    }
    r.ready = r.reasons.empty();
    return r;
}

service::RecentError recentError(const std::exception_ptr& error, bool reported) {
    service::RecentError e;
    e.when = std::chrono::system_clock::now();
    e.handling = reported ? "reported" : "known";
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& ex) {
        e.errorClass = std::string(errorKind(ex));
        e.message = ex.what();
    } catch (...) {
        e.errorClass = "Exception";
        e.message = "Unknown error";
    }
    return e;
}

}  // namespace kavix::status
