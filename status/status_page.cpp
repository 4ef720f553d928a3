/*
 * Renders the server's state as one HTML page for people and, for sessions alone, as JSON for
 * programs. statusPage first collects what several sections share (the time, the sessions, the
 * readiness, the rates, the throttled addresses), then appends the sections to one string from top
 * to bottom. The metrics are live counters read while the page is built, so figures in different
 * sections can differ slightly. Text that may hold markup has to pass through htmlEscape on its
 * way into the string, since the helpers here insert what they are given.
 */
#include "status/status_page.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>

#include "common/number_text.h"
#include "status/page_text.h"
#include "status/status_chart.h"

namespace kavix::status {
namespace {

using Clock = std::chrono::system_clock;

// Cells are inserted as they are, so that they can carry markup such as a pill. The caller must
// escape plain text before passing it.
void row(std::string& s, std::initializer_list<std::string> cells) {
    s += "<tr>";
    for (const auto& c : cells) s += "<td>" + c + "</td>";
    s += "</tr>";
}

// The class names are shared with the markup below and with chart(): l1 and k1 colour the line and
// legend of the mean, l2 and k2 those of the percentile. Rename them in both places.
constexpr const char* kStyle = R"CSS(
:root{--fg:#1d2733;--mute:#5d6b7a;--line:#dfe4ea;--bg:#f5f7fa;--ok:#1c7c3a;--bad:#b3261e;--acc:#2563a8}
*{box-sizing:border-box}
body{margin:0;font:14px/1.45 "Liberation Sans","DejaVu Sans",Arial,sans-serif;color:var(--fg);background:var(--bg)}
header{background:#17324d;color:#fff;padding:14px 24px;display:flex;align-items:baseline;gap:18px;flex-wrap:wrap}
header h1{font-size:20px;margin:0}
header .sub{color:#c4d3e3}
main{padding:16px 24px;display:grid;gap:16px;grid-template-columns:repeat(auto-fit,minmax(560px,1fr))}
section{background:#fff;border:1px solid var(--line);border-radius:6px;padding:12px 16px}
section.wide{grid-column:1/-1}
h2{font-size:15px;margin:0 0 8px;color:#17324d}
table{border-collapse:collapse;width:100%}
th,td{text-align:left;padding:5px 8px;border-bottom:1px solid var(--line);vertical-align:top}
th{font-weight:600;color:var(--mute);font-size:12px;text-transform:uppercase;letter-spacing:.03em}
tbody tr:nth-child(even){background:#fafbfc}
td.num,th.num{text-align:right;font-variant-numeric:tabular-nums}
.kv td:first-child{color:var(--mute);width:38%}
.pill{display:inline-block;padding:1px 8px;border-radius:10px;font-size:12px;font-weight:600;color:#fff}
.ok{background:var(--ok)}.bad{background:var(--bad)}.idle{background:#7b8794}
.tiles{display:flex;gap:10px;flex-wrap:wrap}
.tile{flex:1;min-width:110px;border:1px solid var(--line);border-radius:6px;padding:8px 10px}
.tile b{display:block;font-size:22px}
.tile span{color:var(--mute);font-size:12px}
.mono,pre{font-family:"DejaVu Sans Mono","Liberation Mono",monospace;font-size:12px}
pre{margin:0;white-space:pre-wrap;max-height:260px;overflow:auto;background:#fafbfc;padding:8px;border:1px solid var(--line);border-radius:4px}
.none{color:var(--mute);font-style:italic}
svg.chart{width:100%;height:auto}
svg .grid{stroke:#e8ecf0;stroke-width:1}
svg .ax{fill:#6b7785;font-size:11px}
svg .ct{fill:#17324d;font-size:13px;font-weight:600}
svg .lg{font-size:11px}
svg .k1{fill:#2563a8}svg .k2{fill:#d97706}
svg polyline{fill:none;stroke-width:2;stroke-linejoin:round}
svg polyline.l1{stroke:#2563a8}svg polyline.l2{stroke:#d97706;stroke-dasharray:4 3}
svg circle.l1{fill:#2563a8}svg circle.l2{fill:#d97706}
footer{padding:0 24px 16px;color:var(--mute);font-size:12px}
)CSS";

}  // namespace

std::string statusPage(const StatusSources& sources, const History& history,
                       const std::string& statusAddress) {
    // One reading serves the whole page, so the ages, the chart's right edge and the footer agree
    // with each other.
    const auto now = Clock::now();
    const Settings& settings = sources.settings;
    const auto& m = sources.board.metrics;
    // Fetched once, so the count in the heading matches the rows of the table.
    const auto sessions = sessionViews(sources);
    const Readiness ready = readiness(sources);
    const bool alive = loopAnswers(sources);

    // Rates between samples, and from the last sample to now.
    auto points = history.points();
    // Appends the present counters as a last point, so that the charts reach up to now instead of
    // ending at the latest sample.
    points.push_back(pointOf(m));
    std::vector<Rate> rates;
    // A rate needs two points. With the present point alone the list stays empty and the charts
    // show their "collecting" text.
    for (std::size_t i = 1; i < points.size(); ++i) {
        // Very short intervals exaggerate: one request in 0.2 s would show as 5 per second. The
        // test also drops a pair whose later time lies before the earlier one, after the system
        // clock was set back.
        if (points[i].when - points[i - 1].when < std::chrono::seconds(1)) continue;
        rates.push_back(rateBetween(points[i - 1], points[i]));
    }
    std::uint64_t requests = 0, errors = 0;
    for (std::size_t k = 0; k < service::kRequestKinds; ++k) {
        // The second index is 0 for requests that went well and 1 for failed ones, so the total of
        // served requests includes the failures.
        requests += m.requests[k][0].load() + m.requests[k][1].load();
        errors += m.requests[k][1].load();
    }
    // The tile and the table further down use this same list, so their numbers agree.
    const auto throttled = sources.board.throttledNow();

    std::string s;
    // Room for a typical page, to save repeated growth; a longer one still grows as needed.
    s.reserve(32 * 1024);
    s += "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
         "<title>" +
         htmlEscape(sources.program) + " status</title><style>" + kStyle + "</style></head><body>";
    // In both pills the chosen text ends the class attribute as well: "ok\">ready" supplies the
    // class, the closing quote and the label in one piece.
    s += "<header><h1>Kavix Server</h1><span class=\"sub\">" + htmlEscape(sources.program) + " " +
         htmlEscape(sources.version) + " &middot; up since " + utcText(sources.started) +
         "</span><span class=\"pill " +
         std::string(ready.ready ? "ok\">ready" : "bad\">not ready") +
         "</span><span class=\"pill " +
         std::string(alive ? "ok\">event loop answers" : "bad\">event loop silent") +
         "</span></header><main>";

    // Overview tiles.
    s += "<section class=\"wide\"><div class=\"tiles\">";
    // Puts its arguments in unescaped; the calls below pass figures and fixed text.
    auto tile = [&](const std::string& value, const std::string& what, const std::string& id) {
        s += "<div class=\"tile\" id=\"" + id + "\"><b>" + value + "</b><span>" + what +
             "</span></div>";
    };
    // The gauges are signed, so a reading below zero is shown as 0 rather than as a negative
    // count.
    tile(std::to_string(std::max<std::int64_t>(0, m.sessionsSignedIn.load())), "sessions signed in",
         "t-sessions");
    tile(std::to_string(std::max<std::int64_t>(0, m.connectionsOpen.load())), "connections open",
         "t-connections");
    tile(std::to_string(requests), "requests served", "t-requests");
    tile(std::to_string(errors), "requests failed", "t-errors");
    tile(std::to_string(std::max<std::int64_t>(0, m.workerThreadsBusy.load())) + " / " +
             std::to_string(std::max<std::int64_t>(0, m.workerThreads.load())),
         "worker threads busy", "t-workers");
    tile(std::to_string(throttled.size()), "addresses throttled", "t-throttled");
    tile(bytesText(m.bytesReceived.load()), "received", "t-received");
    tile(bytesText(m.bytesSent.load()), "sent", "t-sent");
    s += "</div></section>";

    // Server.
    s += "<section><h2>Server</h2><table class=\"kv\"><tbody>";
    row(s, {"Version", htmlEscape(sources.version)});
    row(s, {"Started", utcText(sources.started) + " (" + ago(sources.started, now) + ")"});
    // The address comes from the settings but the port from the metrics, and both are shown only
    // while the listener is up.
    row(s, {"Client listener", m.listening ? htmlEscape(settings.listenAddress) + " port " +
                                                 std::to_string(m.port.load())
                                           : "<span class=\"pill bad\">not listening</span>"});
    row(s, {"Status listener", htmlEscape(statusAddress)});
    row(s, {"Database engine", htmlEscape(settings.connectionDefaults.driver)});
    row(s, {"Database connections open", std::to_string(sources.board.databaseConnectionsOpen())});
    row(s, {"Limits", "MaxConnections " + std::to_string(settings.maxConnections) +
                          ", MaxWorkerThreads " + std::to_string(settings.maxWorkerThreads)});
    s += "</tbody></table></section>";

    // Databases.
    s += "<section><h2>Databases</h2><table><thead><tr><th>Database</th><th>Service account</th>"
         "<th>Reached as</th><th>Readiness</th></tr></thead><tbody>";
    // Stays empty when there is no readiness probe; every database then reads "not in
    // ReadyDatabases".
    std::vector<DatabaseReadiness> states;
    if (sources.readiness) states = sources.readiness->states();
    std::vector<std::string> listed;
    for (const ServiceAccountGroup& g : settings.serviceAccounts) {
        for (const std::string& d : g.databases) {
            // A database named by several groups gets one row, at its first place: groups of A, B
            // and then B, C list A, B, C.
            if (std::find(listed.begin(), listed.end(), d) != listed.end()) continue;
            listed.push_back(d);
        }
    }
    // A database that is probed but has no service account is still listed, with an empty account
    // cell, so that its failure can be seen.
    for (const auto& st : states) {
        if (std::find(listed.begin(), listed.end(), st.database) == listed.end()) {
            listed.push_back(st.database);
        }
    }
    for (const std::string& d : listed) {
        // The loops run without a break, so the last match wins, as in serviceAccountCheck. The
        // row thus shows the account and target which that check would use. Without an alias the
        // target is the name itself.
        std::string account, target = d;
        for (const ServiceAccountGroup& g : settings.serviceAccounts) {
            for (const std::string& n : g.databases) {
                if (n == d) account = g.user;
            }
        }
        for (const DatabaseAlias& a : settings.databaseAliases) {
            if (a.source == d) target = a.target;
        }
        std::string state = "<span class=\"none\">not in ReadyDatabases</span>";
        for (const auto& st : states) {
            if (st.database != d) continue;
            // The reason can be the text of any exception the check threw, so it is escaped like
            // other outside text.
            state = st.ready ? "<span class=\"pill ok\">ready</span>"
                             : "<span class=\"pill bad\">not ready</span> " + htmlEscape(st.reason);
            // Absent until the first check has finished; before that the row shows the state
            // without an age.
            if (st.checked)
                state += " <span class=\"none\">checked " + ago(*st.checked, now) + "</span>";
        }
        row(s, {"<b>" + htmlEscape(d) + "</b>", htmlEscape(account), htmlEscape(target), state});
    }
    if (listed.empty()) s += "<tr><td colspan=\"4\" class=\"none\">none configured</td></tr>";
    s += "</tbody></table>";
    if (!ready.ready) s += "<pre>" + htmlEscape(ready.reasons) + "</pre>";
    s += "</section>";

    // Sessions.
    s += "<section class=\"wide\"><h2>Sessions (" + std::to_string(sessions.size()) +
         ")</h2><table id=\"sessions\"><thead><tr><th>Client address</th><th>Transport user</th>"
         "<th>Database</th><th>Database user</th><th>Since</th><th>Last request</th>"
         "<th class=\"num\">Requests</th><th>Current call</th><th>Last activity</th></tr></thead>"
         "<tbody>";
    // The address, names and call texts of a session are escaped here. An empty transport user is
    // shown as "signing in", an empty current call as "idle", and a session without a request gets
    // a dash.
    for (const SessionView& v : sessions) {
        s += "<tr class=\"session\"><td class=\"mono\">" + htmlEscape(v.address) + ":" +
             std::to_string(v.port) + "</td><td class=\"tuser\">" +
             (v.transportUser.empty() ? "<span class=\"none\">signing in</span>"
                                      : htmlEscape(v.transportUser)) +
             "</td><td class=\"database\">" + htmlEscape(v.database) +
             "</td><td class=\"dbuser\">" + htmlEscape(v.databaseUser) + "</td><td>" +
             utcText(v.since) + "</td><td>" +
             (v.lastRequest ? ago(*v.lastRequest, now) : std::string("&ndash;")) +
             "</td><td class=\"num\">" + std::to_string(v.requests) + "</td><td class=\"mono\">" +
             (v.currentCall.empty() ? "<span class=\"none\">idle</span>"
                                    : htmlEscape(v.currentCall)) +
             "</td><td class=\"mono\">" + htmlEscape(v.lastActivity) + "</td></tr>";
    }
    // The colspan has to match the nine header cells above; adjust it when a column is added or
    // removed.
    if (sessions.empty()) s += "<tr><td colspan=\"9\" class=\"none\">no sessions</td></tr>";
    s += "</tbody></table></section>";

    // Charts.
    const auto span = chartSpan(sources.started, now);
    s += "<section>" + chart("Requests per second, " + spanText(span), rates, false, now, span) +
         "</section>";
    s += "<section>" + chart("Latency, " + spanText(span), rates, true, now, span) + "</section>";

    // Requests by kind.
    s +=
        "<section><h2>Requests by kind</h2><table><thead><tr><th>Kind</th><th class=\"num\">OK</th>"
        "<th class=\"num\">Failed</th><th class=\"num\">Mean</th></tr></thead><tbody>";
    // The index is cast to the enum, so the kinds must be numbered from 0 without gaps, in the
    // order of the metrics arrays.
    for (std::size_t k = 0; k < service::kRequestKinds; ++k) {
        const auto& h = m.latency[k];
        // Read once, so that the value tested for zero is the one divided by, even if a request
        // ends in between. A kind without requests shows a dash instead of a mean.
        const std::uint64_t n = h.count();
        row(s,
            {std::string(service::requestKindName(static_cast<service::RequestKind>(k))),
             std::to_string(m.requests[k][0].load()), std::to_string(m.requests[k][1].load()),
             n ? durationText(h.sumSeconds() / static_cast<double>(n)) : std::string("&ndash;")});
    }
    s += "</tbody></table></section>";

    // Throttled addresses.
    s += "<section><h2>Throttled addresses</h2><table><thead><tr><th>Address</th><th>Stage</th>"
         "<th>Waits</th></tr></thead><tbody>";
    // The end of a throttle is a steady-clock time, so it cannot be compared with `now`, which is
    // system time.
    const auto steadyNow = std::chrono::steady_clock::now();
    for (const auto& t : throttled) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(t.until - steadyNow);
        // The cast drops the fraction, and adding one keeps the wait from being understated: 4.3 s
        // left becomes 4 and is shown as 5, and 0.4 s is shown as 1 rather than 0.
        row(s, {"<span class=\"mono\">" + htmlEscape(t.address) + "</span>", htmlEscape(t.stage),
                "another " + std::to_string(left.count() + 1) + " s"});
    }
    if (throttled.empty()) s += "<tr><td colspan=\"3\" class=\"none\">none</td></tr>";
    s += "</tbody></table></section>";

    // Errors.
    const auto errorsSeen = sources.board.lastErrors();
    s +=
        "<section><h2>Last errors</h2><table><thead><tr><th>Time</th><th>Class</th><th>Message</th>"
        "<th>Handling</th></tr></thead><tbody>";
    // Walks the list backwards, so its last entry comes first in the table.
    for (auto it = errorsSeen.rbegin(); it != errorsSeen.rend(); ++it) {
        row(s, {utcText(it->when), htmlEscape(it->errorClass), htmlEscape(it->message),
                htmlEscape(it->handling)});
    }
    if (errorsSeen.empty()) s += "<tr><td colspan=\"4\" class=\"none\">none</td></tr>";
    s += "</tbody></table></section>";

    // Authentication log.
    const auto lines = sources.board.lastAuthenticationLines();
    s += "<section><h2>Authentication log (last lines)</h2>";
    if (lines.empty()) {
        s += "<p class=\"none\">no attempts yet</p>";
    } else {
        s += "<pre>";
        // Inside <pre> the line feed is what separates the entries; no other markup is needed.
        // Unlike the errors, the lines keep their order.
        for (const auto& l : lines) s += htmlEscape(l) + "\n";
        s += "</pre>";
    }
    // The script comes last in the body, so the elements above it already exist when it runs.
    s += "</section></main><footer>Generated " + utcText(now) +
         " &middot; reloads every 10 s (<a href=\"?refresh=0\">stop</a>) &middot; "
         "<a href=\"/metrics\">/metrics</a> &middot; <a href=\"/sessions.json\">/sessions.json</a>"
         " &middot; <a href=\"/readyz\">/readyz</a></footer>"
         "<script src=\"/status.js\"></script></body></html>";
    return s;
}

// Writes the same session views as the page's table, plus the service user. Strings go in without
// htmlEscape, because the writer does JSON's own escaping; HTML entities would reach the reader as
// part of the values.
std::string sessionsJson(const StatusSources& sources) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    // Passes the length along, so a value with a NUL byte inside is written whole instead of being
    // cut there.
    const auto string = [&w](const std::string& v) {
        w.String(v.data(), static_cast<rapidjson::SizeType>(v.size()));
    };
    w.StartObject();
    w.Key("sessions");
    w.StartArray();
    for (const SessionView& v : sessionViews(sources)) {
        w.StartObject();
        w.Key("clientAddress");
        string(v.address);
        w.Key("clientPort");
        w.Uint(v.port);
        w.Key("transportUser");
        string(v.transportUser);
        w.Key("database");
        string(v.database);
        w.Key("databaseUser");
        string(v.databaseUser);
        w.Key("serviceUser");
        string(v.serviceUser);
        w.Key("since");
        string(utcText(v.since));
        w.Key("lastRequest");
        // The key is present in either case, with null for a session that has made no request, so
        // readers need not test for a missing member.
        if (v.lastRequest) {
            string(utcText(*v.lastRequest));
        } else {
            w.Null();
        }
        w.Key("requests");
        w.Uint64(v.requests);
        w.Key("currentCall");
        string(v.currentCall);
        w.Key("lastActivity");
        string(v.lastActivity);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    // Takes the size from the buffer instead of searching for the terminator, and ends the
    // document with a line feed.
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace kavix::status
