/*
 * Condenses the status board into what the status paths report: the list of sessions, whether the
 * event loop is alive, and whether new clients can be served. Nothing is kept between calls.
 * readiness() builds on loopAnswers(), so a loop that fails the health check makes the server
 * unready as well.
 */
#include "status/status_sources.h"

#include "service/log_text.h"
#include "service/loop_heartbeat.h"
#include "status/page_text.h"

namespace kavix::status {
std::vector<SessionView> sessionViews(const StatusSources& sources) {
    std::vector<SessionView> out;
    for (const service::SessionRow& row : sources.board.sessions()) {
        SessionView v;
        v.address = row.address;
        v.port = row.port;
        v.transportUser = shownCut(row.transportUser);
        v.since = row.connected;
        v.lastRequest = row.lastRequest;
        v.requests = row.requests;
        v.currentCall = row.currentCall;
        // Without a module report the database, account and activity fields stay empty.
        if (row.module) {
            const service::ModuleReport& m = *row.module;
            v.database = shownCut(!m.signIn.session_database.empty() ? m.signIn.session_database
                                                                     : m.serviceDatabase);
            v.databaseUser = shownCut(m.signIn.session_username);
            if (m.serviceConnected) v.serviceUser = m.serviceUser;
            v.lastActivity = service::escapeLogText(m.lastActivity, 200);
        }
        out.push_back(std::move(v));
    }
    return out;
}

bool loopAnswers(const StatusSources& sources) {
    const auto& m = sources.board.metrics;
    // A listener that is down fails at once, however fresh its last heartbeat is.
    if (!m.listening) return false;
    const std::int64_t age = service::steadyNanos() - m.loopHeartbeat.load();
    // Several beats missed: every loop thread is stuck (or the loop stopped).
    return age < std::chrono::nanoseconds(6 * service::kHeartbeatInterval).count();
}

// Collects every reason instead of stopping at the first; the server is ready exactly when no text
// was added, so a new check only has to append a line.
Readiness readiness(const StatusSources& sources) {
    Readiness r;
    if (sources.board.metrics.draining) {
        r.reasons += "the server is stopping: it serves its sessions but wants no new ones\n";
    }
    // loopAnswers() is false for a closed listener too; the else keeps that to one reason.
    if (!sources.board.metrics.listening) {
        r.reasons += "the client listener does not accept connections\n";
    } else if (!loopAnswers(sources)) {
        r.reasons += "the client listener's event loop does not answer\n";
    }
    const auto& m = sources.board.metrics;
    // A new client would be refused: at the limit, or its sign-in could not be logged.
    if (m.connectionsLimit > 0 && m.connectionsOpen >= m.connectionsLimit) {
        // A limit of 0 switches this check off; with a limit of 100, the 100th open connection
        // already makes the server unready.
        r.reasons += "the client listener serves its maximum of " +
                     std::to_string(m.connectionsLimit.load()) + " connections\n";
    }
    if (m.authenticationLogFailing) {
        r.reasons += "the authentication log cannot be written, so every sign-in fails\n";
    }
    // Without a probe no database is taken into account.
    if (sources.readiness) {
        for (const DatabaseReadiness& d : sources.readiness->states()) {
            if (!d.ready) r.reasons += "database " + d.database + ": " + d.reason + "\n";
        }
    }
    r.ready = r.reasons.empty();
    return r;
}

}  // namespace kavix::status
