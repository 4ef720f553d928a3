/*
 * Builds the whole metrics text in one pass. Writer only appends in call order, so metricsText
 * must write a family's HELP and TYPE lines first and all of its samples directly after them, as
 * the format wants. The figures come from live counters read one after another, so values of
 * different families can be a moment apart. Where figures must agree with each other, they are
 * taken from one reading, as with the latency buckets.
 */
#include "status/metrics_text.h"

#include <chrono>
#include <initializer_list>
#include <utility>

#include "common/number_text.h"
#include "status/process_stats.h"

namespace kavix::status {
namespace {

using service::kLatencyBounds;
using service::kRequestKinds;
using service::RequestKind;

using Labels = std::initializer_list<std::pair<const char*, std::string>>;

// Gathers the text in out_. It does not check that a sample follows its own family line; that
// order is the caller's duty.
class Writer {
  public:
    void family(const char* name, const char* type, const char* help) {
        out_ += "# HELP ";
        out_ += name;
        out_ += ' ';
        out_ += help;
        out_ += "\n# TYPE ";
        out_ += name;
        out_ += ' ';
        out_ += type;
        out_ += '\n';
    }
    // Without labels the braces are left out. A name x with the label reason set to busy and the
    // value 3 gives x{reason="busy"} 3.
    void sample(const std::string& name, Labels labels, const std::string& value) {
        out_ += name;
        if (labels.size() > 0) {
            out_ += '{';
            bool first = true;
            for (const auto& [k, v] : labels) {
                if (!first) out_ += ',';
                first = false;
                out_ += k;
                out_ += "=\"";
                out_ += v;  // values from fixed lists: nothing to escape
                out_ += '"';
            }
            out_ += '}';
        }
        out_ += ' ';
        out_ += value;
        out_ += '\n';
    }
    // The value passed must be a uint64_t or a double: a plain int converts to both equally well,
    // and the call would not compile.
    void sample(const std::string& name, Labels labels, std::uint64_t value) {
        sample(name, labels, std::to_string(value));
    }
    void sample(const std::string& name, Labels labels, double value) {
        sample(name, labels, doubleText(value));
    }
    // For a metric with a single unlabelled integer. Fractions, such as CPU seconds, need family
    // and sample, since the parameter here would cut them off.
    void one(const char* name, const char* type, const char* help, std::uint64_t value) {
        family(name, type, help);
        sample(name, {}, value);
    }
    // Moves the text out, so this is the last call on a Writer.
    std::string take() { return std::move(out_); }

  private:
    std::string out_;
};

// Gauges held as signed numbers show 0 when below zero; a plain cast would turn -1 into
// 18446744073709551615.
std::uint64_t positive(std::int64_t v) {
    return v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

// Keeps the fraction of a second, which a cast to whole seconds would lose.
double epochSeconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

std::string metricsText(const StatusSources& sources) {
    const service::ServerMetrics& m = sources.board.metrics;
    Writer w;
    w.family("kavix_build_info", "gauge", "Version of the running server (always 1).");
    // The labels carry the information and the value stays 1, so a query can multiply by this
    // series to attach the version to others.
    w.sample("kavix_build_info", {{"program", sources.program}, {"version", sources.version}},
             std::uint64_t{1});
    w.one("kavix_listening", "gauge", "1 while the client listener accepts connections.",
          m.listening ? 1 : 0);
    w.one("kavix_ready", "gauge", "1 while /readyz answers 200.", readiness(sources).ready ? 1 : 0);
    w.one("kavix_connections_open", "gauge", "Client connections open now.",
          positive(m.connectionsOpen.load()));
    w.one("kavix_connections_accepted_total", "counter", "Client connections admitted.",
          m.connectionsAccepted.load());
    w.family("kavix_connections_refused_total", "counter",
             "Client connections refused at once, by reason.");
    // Both reasons share one family, so a sum over the label gives all the connections refused at
    // once.
    w.sample("kavix_connections_refused_total", {{"reason", "busy"}},
             m.connectionsRefusedBusy.load());
    w.sample("kavix_connections_refused_total", {{"reason", "unauthenticated_per_address"}},
             m.connectionsRefusedCrowded.load());
    w.one("kavix_connections_dropped_unfinished_total", "counter",
          "Connections not through the TLS handshake and sign-in, closed for newer ones.",
          m.connectionsDroppedUnfinished.load());
    w.one("kavix_tls_certificate_expiry_seconds", "gauge",
          "End of validity of the TLS listener's certificate, seconds since the epoch (0: none).",
          positive(m.tlsCertificateNotAfter.load()));
    w.family("kavix_tls_handshake_failures_total", "counter", "Failed TLS handshakes, by reason.");
    // Each reason gets its sample even at 0. The series then exists before the first failure, and
    // a rate over it sees the step from 0 to 1.
    for (std::size_t r = 0; r < tls::kFailureReasons; ++r) {
        w.sample(
            "kavix_tls_handshake_failures_total",
            {{"reason", std::string(tls::failureReasonName(static_cast<tls::FailureReason>(r)))}},
            m.tlsHandshakeFailures[r].load());
    }
    w.one("kavix_sessions_signed_in", "gauge", "Client connections past the transport sign-in now.",
          positive(m.sessionsSignedIn.load()));

    w.family("kavix_requests_total", "counter", "Requests served, by kind and outcome.");
    for (std::size_t k = 0; k < kRequestKinds; ++k) {
        const std::string kind(service::requestKindName(static_cast<RequestKind>(k)));
        // Index 0 holds the successes and index 1 the errors. No request is in both, so the two
        // add up to the total of the kind.
        w.sample("kavix_requests_total", {{"kind", kind}, {"outcome", "ok"}},
                 m.requests[k][0].load());
        w.sample("kavix_requests_total", {{"kind", kind}, {"outcome", "error"}},
                 m.requests[k][1].load());
    }
    w.family("kavix_request_duration_seconds", "histogram",
             "Time from a whole request to its answer, by kind.");
    for (std::size_t k = 0; k < kRequestKinds; ++k) {
        const std::string kind(service::requestKindName(static_cast<RequestKind>(k)));
        const auto& h = m.latency[k];
        // One copy per kind: the bucket lines and the count below all come from this reading.
        const auto buckets = h.buckets();
        std::uint64_t cumulative = 0;
        for (std::size_t i = 0; i < kLatencyBounds.size(); ++i) {
            // The stored buckets hold each request once, while the format wants every bound to
            // include the smaller ones: 3, 2, 0 become 3, 5, 5.
            cumulative += buckets[i];
            w.sample("kavix_request_duration_seconds_bucket",
                     {{"kind", kind}, {"le", doubleText(kLatencyBounds[i])}}, cumulative);
        }
        // The last bucket holds what exceeded the largest bound. It has no number of its own to
        // show and appears only within +Inf.
        cumulative += buckets.back();
        w.sample("kavix_request_duration_seconds_bucket", {{"kind", kind}, {"le", "+Inf"}},
                 cumulative);
        // Read apart from the buckets, so the sum may already include a request that they do not.
        w.sample("kavix_request_duration_seconds_sum", {{"kind", kind}}, h.sumSeconds());
        // The buckets' total, so that count and +Inf agree even while requests are counted.
        w.sample("kavix_request_duration_seconds_count", {{"kind", kind}}, cumulative);
    }

    w.family("kavix_sign_ins_total", "counter",
             "Sign-ins, by stage (transport, database) and outcome.");
    // Both lists follow the index order of signIns. A new stage or outcome needs its name here at
    // the same position, or the loops read past the end of the array.
    const char* stages[] = {"transport", "database"};
    const char* outcomes[] = {"accepted", "refused", "throttled"};
    for (std::size_t s = 0; s < service::kSignInStages; ++s) {
        for (std::size_t o = 0; o < service::kSignInOutcomes; ++o) {
            w.sample("kavix_sign_ins_total", {{"stage", stages[s]}, {"outcome", outcomes[o]}},
                     m.signIns[s][o].load());
        }
    }
    std::uint64_t throttled[2] = {0, 0};
    // Any stage other than "database" counts as transport. Entries are tallied from one list, so
    // both gauges describe the same moment.
    for (const auto& t : sources.board.throttledNow()) ++throttled[t.stage == "database" ? 1 : 0];
    w.family("kavix_throttled_addresses", "gauge",
             "Addresses whose sign-ins must wait now, by stage.");
    // Written even when the tally is 0, so the gauge falls back to 0 instead of keeping its last
    // value until the series goes stale.
    w.sample("kavix_throttled_addresses", {{"stage", "transport"}}, throttled[0]);
    w.sample("kavix_throttled_addresses", {{"stage", "database"}}, throttled[1]);

    w.one("kavix_worker_threads", "gauge", "Threads serving the client connections now.",
          positive(m.workerThreads.load()));
    w.one("kavix_worker_threads_busy", "gauge", "Of those, threads inside a request now.",
          positive(m.workerThreadsBusy.load()));
    w.one("kavix_worker_threads_started_total", "counter", "Worker threads started.",
          m.workerThreadsStarted.load());
    w.family("kavix_database_connections_open", "gauge",
             "Database connections of the sessions open now, by engine.");
    // The engine is the configured default driver, so the whole count goes under that one label.
    w.sample("kavix_database_connections_open",
             {{"engine", sources.settings.connectionDefaults.driver}},
             static_cast<std::uint64_t>(sources.board.databaseConnectionsOpen()));
    w.one("kavix_received_bytes_total", "counter", "Bytes read from client connections.",
          m.bytesReceived.load());
    w.one("kavix_sent_bytes_total", "counter", "Bytes written to client connections.",
          m.bytesSent.load());

    // Without a notification layer default counts are written, so the series do not vanish. With
    // one, counts() is called once for both families and the queue length.
    const auto n = sources.notification ? sources.notification->counts()
                                        : diagnostics::ErrorNotification::Counts{};
    w.family("kavix_error_notifications_total", "counter",
             "Unexpected request errors, by what the notification layer did with them.");
    w.sample("kavix_error_notifications_total", {{"outcome", "reported"}}, n.reported);
    w.sample("kavix_error_notifications_total", {{"outcome", "known"}}, n.known);
    w.sample("kavix_error_notifications_total", {{"outcome", "held_back"}}, n.heldBack);
    w.sample("kavix_error_notifications_total", {{"outcome", "dropped"}}, n.dropped);
    w.family("kavix_error_mails_total", "counter", "Error report mails, by outcome.");
    w.sample("kavix_error_mails_total", {{"outcome", "sent"}}, n.mailed);
    w.sample("kavix_error_mails_total", {{"outcome", "failed"}}, n.mailFailed);
    w.one("kavix_mail_queue_length", "gauge", "Error reports waiting to be filed and mailed.",
          n.queued);

    // Read once, so the process figures below belong to the same reading.
    const ProcessStats p = readProcessStats();
    w.family("process_cpu_seconds_total", "counter", "User and system CPU time spent, seconds.");
    w.sample("process_cpu_seconds_total", {}, p.cpuSeconds);
    w.one("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
          p.residentBytes);
    w.one("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", p.virtualBytes);
    w.one("process_open_fds", "gauge", "Open file descriptors.", p.openFiles);
    w.one("process_max_fds", "gauge", "The open-file limit.", p.maxFiles);
    w.one("process_threads", "gauge", "Threads of the process.", p.threads);
    w.family("process_start_time_seconds", "gauge", "Start time, seconds since the epoch.");
    // Taken from the recorded start and not from the clock now: the value stays the same between
    // scrapes and changes on a restart, which is how dashboards notice one.
    w.sample("process_start_time_seconds", {}, epochSeconds(sources.started));
    return w.take();
}

}  // namespace kavix::status
