// The scale-out topology of scripts/cluster under load: 16 sessions through HAProxy write notes
// while one kavixd is killed, HAProxy is restarted, the network of the PostgreSQL primary is cut
// (from its standby, from etcd, from everything) and healed, the primary is killed, and the
// kavixd nodes are restarted one at a time (scripts/cluster restart). Every
// write a client was told succeeded must be in the database once, nothing may be there twice, and
// no write may meet a read-only server. The cluster is started by the ctest fixture
// (scripts/cluster start, with etcd and each PostgreSQL node in a network namespace of its own) in
// $KAVIX_CLUSTER_DIR and stopped by it whatever happens here. The failover times and throughput
// figures are printed; the stalls of the cuts are bounded generously.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "client/client_connection.h"
#include "client/remote_error.h"
#include "common/settings.h"

namespace kavix::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using protocol::Param;

constexpr int kClients = 16;

// The output of a shell command (its stdout).
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
    return out;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// cluster.env: NAME=value lines.
std::map<std::string, std::string> readEnv(const fs::path& file) {
    std::map<std::string, std::string> values;
    std::istringstream in(readFile(file));
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

pid_t pidIn(const fs::path& file) {
    std::istringstream in(readFile(file));
    pid_t pid = -1;
    in >> pid;
    return pid;
}

Param in(const std::string& name, Value v) {
    const ValueType type = v.type();
    return Param{name, type, 0, protocol::ParamDirection::Input, std::move(v)};
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

class Cluster {
  public:
    Cluster() {
        const char* dir = std::getenv("KAVIX_CLUSTER_DIR");
        const char* script = std::getenv("KAVIX_CLUSTER_SCRIPT");
        if (dir == nullptr || script == nullptr)
            throw Exception(
                "KAVIX_CLUSTER_DIR or KAVIX_CLUSTER_SCRIPT is not set (run the test by ctest)");
        dir_ = dir;
        script_ = script;
        env_ = readEnv(dir_ / "cluster.env");
        const Settings settings = loadSettings(dir_ / "kavix-server.toml");
        options_.port = static_cast<std::uint16_t>(std::stoi(env_.at("HAPROXY_KAVIX_PORT")));
        options_.user = settings.transportUser;
        options_.password = settings.transportPassword;
        options_.cipherKey = settings.transportCipherKey;
        options_.connectTimeout = std::chrono::milliseconds(5000);
        options_.requestTimeout = std::chrono::milliseconds(30000);
        std::istringstream accounts(readFile(dir_ / "demo-accounts.txt"));
        std::string word, password;
        while (accounts >> word)
            if (word == "GROWER" && accounts >> password) growerPassword_ = password;
    }
    const client::ConnectionOptions& options() const { return options_; }
    const std::string& growerPassword() const { return growerPassword_; }
    const fs::path& dir() const { return dir_; }
    std::string port(const std::string& name) const { return env_.at(name); }

    // Whether node n's Patroni answers 200 on GET /primary or /sync.
    bool patroniSays(int n, const std::string& what) const {
        const std::string node = std::to_string(n);
        return run("curl -s -o /dev/null -m 2 -w '%{http_code}' http://" +
                   port("PG" + node + "_HOST") + ":" + port("REST" + node + "_PORT") + "/" +
                   what) == "200";
    }
    // The node (1 or 2) whose Patroni says it is the primary; 0 when neither.
    int primary() const {
        for (int n : {1, 2})
            if (patroniSays(n, "primary")) return n;
        return 0;
    }
    // Waits until one node is the primary and the other its synchronous standby; the primary.
    int primaryWithSyncStandby(std::chrono::seconds bound) const {
        const auto deadline = Clock::now() + bound;
        while (Clock::now() < deadline) {
            const int p = primary();
            if (p != 0 && patroniSays(3 - p, "sync")) return p;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return 0;
    }
    // Drops every packet between two parts (etcd, pg1, pg2, host) or a part and all others.
    void cut(const std::string& a, const std::string& b) const { script("cut " + a + " " + b); }
    void heal() const { script("heal"); }
    void restartHaproxy() const { script("restart-haproxy"); }
    // A rolling restart: each kavixd drained, stopped, started and up in HAProxy in turn.
    void restartKavixNodes() const { script("restart"); }
    // The PostgreSQL node lost whole: its Patroni and its postmaster (in a session of its own).
    void killDatabaseNode(int n) const {
        const std::string name = "pg" + std::to_string(n);
        const pid_t patroni = pidIn(dir_ / "pids" / name);
        const pid_t postmaster = pidIn(dir_ / name / "data" / "postmaster.pid");
        ASSERT_GT(patroni, 1);
        ASSERT_GT(postmaster, 1);
        ASSERT_EQ(::kill(patroni, SIGKILL), 0);
        ASSERT_EQ(::kill(postmaster, SIGKILL), 0);
    }
    void killKavixNode(int n) const {
        const pid_t pid = pidIn(dir_ / "pids" / ("kavix" + std::to_string(n)));
        ASSERT_GT(pid, 1);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
    }
    // A query's rows (psql's unaligned lines) on the current primary, through HAProxy's database
    // front; tried again while the front has no primary (for at most 60 s).
    std::string sql(const std::string& statement) const {
        std::string bin = run("ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1");
        bin = bin.substr(0, bin.find('\n'));
        const std::string command = "PGPASSFILE=" + (dir_ / "pgpass").string() + " " + bin +
                                    "/psql -h 127.0.0.1 -p " + port("HAPROXY_PG_PORT") +
                                    " -U postgres -d DEMO -AtqX -c \"" + statement +
                                    "\" && echo END-OF-ROWS";
        const std::string end = "END-OF-ROWS\n";
        for (int attempt = 0; attempt < 60; ++attempt) {
            const std::string out = run(command);
            if (out.size() >= end.size() &&
                out.compare(out.size() - end.size(), end.size(), end) == 0)
                return out.substr(0, out.size() - end.size());
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        ADD_FAILURE() << "psql on HAProxy's database front failed: " << statement;
        return {};
    }

  private:
    void script(const std::string& args) const {
        const int rc = std::system(("'" + script_ + "' " + args).c_str());
        if (rc != 0) ADD_FAILURE() << "scripts/cluster " << args << " failed";
    }
    fs::path dir_;
    std::string script_;
    std::map<std::string, std::string> env_;
    client::ConnectionOptions options_;
    std::string growerPassword_;
};

// What the clients saw, shared with the test's thread.
struct Ledger {
    std::mutex mutex;
    std::vector<std::string> acknowledged;  // notes whose write was answered as done
    std::vector<std::string> messages;      // the failures' texts, for the report
    // Notes whose write ended with its connection, and when (steady-clock ticks).
    std::vector<std::pair<std::int64_t, std::string>> cutOff;
    std::atomic<long> acks{0};
    std::atomic<long> failedRequests{0};  // writes answered with an error
    std::atomic<long> lostConnections{0};
    std::atomic<long> failedSignIns{0};
    std::atomic<long> signIns{0};
    std::atomic<long> unclear{0};  // failures that do not say the database link or the node went
    std::atomic<long> readOnlyWrites{0};  // writes that met a standby ("read-only transaction")
    std::atomic<long> refusedStandby{0};  // connections refused by a standby (target_session_attrs)
    std::atomic<std::int64_t> lastAck{0};  // steady-clock ticks of the last acknowledged write
    // Steady-clock ticks per client: its last failure, its first acknowledged write after one.
    std::array<std::atomic<std::int64_t>, kClients> lastFailure{};
    std::array<std::atomic<std::int64_t>, kClients> recovered{};
    std::array<std::atomic<long>, kClients> clientAcks{};

    void fail(int client, const std::string& what) {
        lastFailure[client] = Clock::now().time_since_epoch().count();
        if (what.find("in a read-only transaction") != std::string::npos) ++readOnlyWrites;
        if (what.find("session is read-only") != std::string::npos) ++refusedStandby;
        std::lock_guard lock(mutex);
        if (messages.size() < 2000) messages.push_back(what);
    }
};

// One client application: signs in, writes a note after another, signs in again (on a new
// connection when the old one ended) after any failure, and never writes a failed note again.
void clientLoop(const Cluster& cluster, Ledger& ledger, int index, const std::string& tag,
                const std::atomic<bool>& stop) {
    client::ClientConnection c;
    bool signedIn = false;
    long next = 0;
    while (!stop) {
        if (!signedIn) {
            try {
                if (!c.connected()) c.open(cluster.options());
                const std::string answer =
                    c.callMethod("TServerMethods1.KAVIX_AuthenticationTest",
                                 {Value("DEMO"), Value("GROWER"), Value(cluster.growerPassword()),
                                  Value("failover test")});
                if (answer != "Passed.") {
                    if (answer.find("Error Class: EDatabaseError") == std::string::npos)
                        ++ledger.unclear;
                    throw Exception("sign-in answered: " + answer);
                }
                signedIn = true;
                ++ledger.signIns;
            } catch (const std::exception& e) {
                ++ledger.failedSignIns;
                ledger.fail(index, std::string("sign-in: ") + e.what());
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
        }
        const std::string text = tag + "-" + std::to_string(index) + "-" + std::to_string(next++);
        protocol::ExecuteProvider e;
        e.provider = "D0024_AddWorkerNote";
        e.params = std::vector<Param>{
            in("EMPLOYEE", Value(std::int32_t{1001 + index})), in("COMMENT", Value(text)),
            in("NOTEDATE", Value(Date{2019, 7, 22})), in("MODIFIER", Value("FAILOVER"))};
        try {
            c.executeProvider(e);
            {
                std::lock_guard lock(ledger.mutex);
                ledger.acknowledged.push_back(text);
            }
            ++ledger.acks;
            ++ledger.clientAcks[index];
            const std::int64_t now = Clock::now().time_since_epoch().count();
            ledger.lastAck = now;
            if (ledger.recovered[index] < ledger.lastFailure[index]) ledger.recovered[index] = now;
        } catch (const client::RemoteError& error) {
            // The database link broke: the request says so; the client signs in again.
            ++ledger.failedRequests;
            if (error.kind() != "EDatabaseError" || error.sqlState().rfind("08", 0) != 0)
                ++ledger.unclear;
            ledger.fail(index,
                        std::string(error.kind()) + " [" + error.sqlState() + "] " + error.what());
            signedIn = false;
        } catch (const std::exception& error) {
            // The kavixd node is gone: a new connection through HAProxy reaches another.
            ++ledger.lostConnections;
            {
                std::lock_guard lock(ledger.mutex);
                ledger.cutOff.emplace_back(Clock::now().time_since_epoch().count(), text);
            }
            ledger.fail(index, std::string(errorKind(error)) + " " + error.what());
            c.close();
            signedIn = false;
        }
    }
    c.close();
}

// After a failure at `since`: waits until every client that failed since then has had a write
// acknowledged after its last failure, and no client has failed for 2 s. Answers the time from
// `since` until the last of them wrote again, or a negative figure when `bound` passed first.
double untilAllWriteAgain(const Ledger& ledger, Clock::time_point since,
                          std::chrono::seconds bound) {
    const auto deadline = Clock::now() + bound;
    const std::int64_t from = since.time_since_epoch().count();
    const std::int64_t quiet =
        std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(2)).count();
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::int64_t now = Clock::now().time_since_epoch().count();
        bool affected = false, settled = true;
        std::int64_t last = from;
        for (int i = 0; i < kClients; ++i) {
            const std::int64_t failed = ledger.lastFailure[i].load();
            if (failed <= from) continue;
            affected = true;
            const std::int64_t back = ledger.recovered[i].load();
            if (back < failed || now - failed < quiet) settled = false;
            last = std::max(last, back);
        }
        if (affected && settled) return seconds(Clock::duration(last - from));
    }
    return -1;
}

// Keeps a cut for `during`, then calls `heal`; answers the longest time without any acknowledged
// write from the cut until the first write after the heal (at most 60 s later).
double longestStall(const Ledger& ledger, std::chrono::seconds during,
                    const std::function<void()>& heal) {
    const auto start = Clock::now();
    std::int64_t healedAt = 0;
    Clock::duration worst{};
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto now = Clock::now();
        const std::int64_t ticks = now.time_since_epoch().count();
        const std::int64_t last = std::max(ledger.lastAck.load(), start.time_since_epoch().count());
        worst = std::max(worst, Clock::duration(ticks - last));
        if (healedAt == 0 && now - start >= during) {
            heal();
            healedAt = Clock::now().time_since_epoch().count();
        }
        if (healedAt != 0 && (last > healedAt || now - start > during + std::chrono::seconds(60)))
            break;
    }
    return seconds(worst);
}

// Waits until every client has had a write acknowledged after `since`.
bool allWritingAfter(const Ledger& ledger, Clock::time_point since, std::chrono::seconds bound) {
    std::array<long, kClients> before{};
    for (int i = 0; i < kClients; ++i) before[i] = ledger.clientAcks[i].load();
    const auto deadline = since + bound;
    while (Clock::now() < deadline) {
        bool all = true;
        for (int i = 0; i < kClients; ++i) all = all && ledger.clientAcks[i].load() > before[i];
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Waits until every client has written at least once.
bool allWriting(const Ledger& ledger, std::chrono::seconds bound) {
    const auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
        if (std::all_of(ledger.clientAcks.begin(), ledger.clientAcks.end(),
                        [](const auto& n) { return n.load() > 0; }))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

double writesPerSecond(const Ledger& ledger, std::chrono::milliseconds during) {
    const long before = ledger.acks;
    const auto start = Clock::now();
    std::this_thread::sleep_for(during);
    return static_cast<double>(ledger.acks - before) / seconds(Clock::now() - start);
}

TEST(ClusterFailover, NoAcknowledgedWriteIsLostWhenNodesDieOrTheNetworkIsCut) {
    const Cluster cluster;
    ASSERT_FALSE(cluster.growerPassword().empty()) << "no GROWER in demo-accounts.txt";
    ASSERT_NE(cluster.primary(), 0) << "no PostgreSQL primary";

    Ledger ledger;
    std::atomic<bool> stop{false};
    const std::string tag = "fo" + std::to_string(::getpid());
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] { clientLoop(cluster, ledger, i, tag, stop); });
    struct Joiner {
        std::atomic<bool>& stop;
        std::vector<std::thread>& threads;
        ~Joiner() {
            stop = true;
            for (auto& t : threads)
                if (t.joinable()) t.join();
        }
    } joiner{stop, clients};

    ASSERT_TRUE(allWriting(ledger, std::chrono::seconds(60))) << "the clients did not all write";
    const double twoNodes = writesPerSecond(ledger, std::chrono::milliseconds(4000));

    // One kavixd lost: its sessions' connections end; they reconnect through HAProxy.
    long failedBefore = ledger.failedRequests + ledger.lostConnections;
    auto t0 = Clock::now();
    ASSERT_NO_FATAL_FAILURE(cluster.killKavixNode(1));
    const double kavixdFailover = untilAllWriteAgain(ledger, t0, std::chrono::seconds(60));
    ASSERT_GE(kavixdFailover, 0) << "not every client wrote again after kavixd was killed";
    const long kavixdFailures = ledger.failedRequests + ledger.lostConnections - failedBefore;
    const double oneNode = writesPerSecond(ledger, std::chrono::milliseconds(4000));

    // HAProxy restarted: every connection through it ends, and until its first checks it takes
    // the standby for up too; a database connection that lands there is refused as it connects
    // (target_session_attrs), so no write reaches it.
    failedBefore = ledger.failedRequests + ledger.lostConnections;
    t0 = Clock::now();
    cluster.restartHaproxy();
    const double haproxyRestart = untilAllWriteAgain(ledger, t0, std::chrono::seconds(60));
    EXPECT_GE(haproxyRestart, 0) << "not every client wrote again after HAProxy's restart";
    const long haproxyFailures = ledger.failedRequests + ledger.lostConnections - failedBefore;

    // The primary cut off from its synchronous standby: every commit waits until the walsender
    // gives the standby up (wal_sender_timeout 4 s) and Patroni drops it from the synchronous
    // names; then they go on, on the primary alone. The standby comes back after the heal.
    const auto pg = [](int n) { return "pg" + std::to_string(n); };
    const auto heal = [&] { cluster.heal(); };
    const int p = cluster.primaryWithSyncStandby(std::chrono::seconds(60));
    ASSERT_NE(p, 0) << "no primary with a synchronous standby";
    cluster.cut(pg(p), pg(3 - p));
    const double standbyStall = longestStall(ledger, std::chrono::seconds(10), heal);
    // 4.4 to 5.1 s here; 13 s without the timeout (the cut, then TCP's back-off after it).
    EXPECT_LE(standbyStall, 9.0) << "writes stalled for the whole cut off the standby";
    EXPECT_EQ(cluster.primaryWithSyncStandby(std::chrono::seconds(90)), p);

    // The primary cut off from etcd (the only member): it cannot renew the leader key, but in
    // failsafe mode it stays the primary while it reaches the standby's Patroni, which does not
    // promote itself; the writes go on.
    cluster.cut(pg(p), "etcd");
    const double etcdStall = longestStall(ledger, std::chrono::seconds(12), heal);
    EXPECT_LE(etcdStall, 3.0) << "writes stopped while the primary could not reach etcd";
    EXPECT_EQ(cluster.primary(), p);
    ASSERT_EQ(cluster.primaryWithSyncStandby(std::chrono::seconds(90)), p);

    // The primary cut off from everything: it steps down, the standby takes the key once it
    // expires and is promoted, HAProxy follows; the old primary comes back as the standby.
    failedBefore = ledger.failedRequests + ledger.lostConnections;
    t0 = Clock::now();
    cluster.cut(pg(p), "all");
    std::thread healer([&] {
        std::this_thread::sleep_for(std::chrono::seconds(12));
        cluster.heal();
    });
    const double isolatedFailover = untilAllWriteAgain(ledger, t0, std::chrono::seconds(120));
    healer.join();
    EXPECT_GE(isolatedFailover, 0) << "not every client wrote again after the primary was cut off";
    const long isolatedFailures = ledger.failedRequests + ledger.lostConnections - failedBefore;
    const int afterCut = cluster.primaryWithSyncStandby(std::chrono::seconds(120));
    ASSERT_NE(afterCut, 0) << "no synchronous standby after the primary came back";
    EXPECT_EQ(afterCut, 3 - p) << "the standby was not promoted";
    const int oldPrimary = afterCut;

    // The PostgreSQL primary lost: Patroni promotes the synchronous standby, HAProxy follows.
    failedBefore = ledger.failedRequests + ledger.lostConnections;
    const long dbErrorsBefore = ledger.failedRequests;
    t0 = Clock::now();
    ASSERT_NO_FATAL_FAILURE(cluster.killDatabaseNode(oldPrimary));
    const double databaseFailover = untilAllWriteAgain(ledger, t0, std::chrono::seconds(120));
    ASSERT_GE(databaseFailover, 0) << "not every client wrote again after the primary was killed";
    const long databaseFailures = ledger.failedRequests + ledger.lostConnections - failedBefore;
    const long databaseErrors = ledger.failedRequests - dbErrorsBefore;
    const int newPrimary = cluster.primary();
    EXPECT_EQ(newPrimary, 3 - oldPrimary);
    const double afterwards = writesPerSecond(ledger, std::chrono::milliseconds(2000));

    // A rolling restart of the kavixd nodes (the first, killed above, is started; the second
    // drains: unready, then each session is closed at its next request boundary with a
    // Goodbye). A request whose answer was written before the Goodbye is acknowledged; one sent
    // after it was not run. Without a client that reconnects by itself each such request fails
    // here as a lost connection, never as a write of unknown fate.
    const long rollingLostBefore = ledger.lostConnections;
    const long rollingErrorsBefore = ledger.failedRequests;
    t0 = Clock::now();
    cluster.restartKavixNodes();
    const double rollingRestart = seconds(Clock::now() - t0);
    EXPECT_TRUE(allWritingAfter(ledger, Clock::now(), std::chrono::seconds(60)))
        << "not every client wrote again after the rolling restart";
    const std::int64_t rollingFrom = t0.time_since_epoch().count();
    const std::int64_t rollingTo = Clock::now().time_since_epoch().count();
    const long rollingLost = ledger.lostConnections - rollingLostBefore;
    const long rollingErrors = ledger.failedRequests - rollingErrorsBefore;

    stop = true;
    for (auto& t : clients) t.join();

    // Every acknowledged note is there once; no note is there twice.
    std::map<std::string, int> stored;
    std::istringstream rows(
        cluster.sql("SELECT comment, count(*) FROM lbr2.employeenote WHERE comment LIKE '" + tag +
                    "-%' GROUP BY comment"));
    std::string row;
    while (std::getline(rows, row)) {
        const auto bar = row.rfind('|');
        if (bar != std::string::npos) stored[row.substr(0, bar)] = std::stoi(row.substr(bar + 1));
    }
    long lost = 0, twice = 0;
    for (const auto& text : ledger.acknowledged) {
        const auto it = stored.find(text);
        if (it == stored.end()) {
            if (++lost <= 5) ADD_FAILURE() << "acknowledged but not stored: " << text;
        }
    }
    for (const auto& [text, n] : stored)
        if (n > 1 && ++twice <= 5) ADD_FAILURE() << "stored " << n << " times: " << text;
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(twice, 0);
    // A session that a draining node closed at its request boundary had its last write either
    // answered or not run: none of the writes cut off during the rolling restart is stored.
    long rollingStored = 0;
    for (const auto& [when, text] : ledger.cutOff) {
        if (when < rollingFrom || when > rollingTo || stored.count(text) == 0) continue;
        if (++rollingStored <= 5) ADD_FAILURE() << "cut off by the restart yet stored: " << text;
    }
    EXPECT_EQ(rollingStored, 0);
    EXPECT_GT(ledger.acknowledged.size(), 0u);

    // Each database failure said what happened: a broken link (08...) or a refused connect.
    std::set<std::string> kinds;
    {
        std::lock_guard lock(ledger.mutex);
        for (const auto& m : ledger.messages) {
            kinds.insert(m.substr(0, 200));
            EXPECT_FALSE(m.empty());
        }
    }
    EXPECT_GT(databaseErrors, 0) << "no request met the broken database link";
    EXPECT_EQ(ledger.unclear.load(), 0) << "failures that are no EDatabaseError of SQLSTATE 08...";
    EXPECT_EQ(ledger.readOnlyWrites.load(), 0) << "writes that reached a standby";

    std::printf("\nFailover figures (%d clients writing notes through HAProxy):\n", kClients);
    std::printf(
        "  writes acknowledged %zu, stored %zu (%zu whose answer was lost with the link), "
        "lost %ld, stored twice %ld\n",
        ledger.acknowledged.size(), stored.size(),
        stored.size() - (ledger.acknowledged.size() - static_cast<std::size_t>(lost)), lost, twice);
    std::printf(
        "  kill -9 kavixd:   every client writing again after %.2f s; %ld failed requests\n",
        kavixdFailover, kavixdFailures);
    std::printf(
        "  HAProxy restarted: every client writing again after %.2f s; %ld failed requests\n",
        haproxyRestart, haproxyFailures);
    std::printf("  primary cut off from its standby for 10 s: writes stalled for %.2f s\n",
                standbyStall);
    std::printf("  primary cut off from etcd for 12 s: writes stalled for %.2f s, pg%d stayed\n",
                etcdStall, p);
    std::printf(
        "  primary cut off from everything for 12 s: every client writing again after %.2f s; "
        "%ld failed requests, pg%d promoted\n",
        isolatedFailover, isolatedFailures, afterCut);
    std::printf("  writes that met a standby %ld; connections a standby refused %ld\n",
                ledger.readOnlyWrites.load(), ledger.refusedStandby.load());
    std::printf(
        "  kill -9 primary:  every client writing again after %.2f s; %ld failed requests "
        "(%ld database errors), pg%d promoted\n",
        databaseFailover, databaseFailures, databaseErrors, newPrimary);
    std::printf(
        "  rolling restart (scripts/cluster restart, %.1f s): %ld requests failed with their "
        "connection closed at a request boundary (%ld of them stored), %ld with a database "
        "error\n",
        rollingRestart, rollingLost, rollingStored, rollingErrors);
    std::printf("  sign-ins %ld, failed sign-ins %ld (while no primary was up)\n",
                ledger.signIns.load(), ledger.failedSignIns.load());
    std::printf(
        "  throughput: two kavixd %.0f writes/s, one kavixd %.0f writes/s, one kavixd on the "
        "promoted primary without a standby %.0f writes/s\n",
        twoNodes, oneNode, afterwards);
    std::printf("  failure texts seen (first 200 characters, each once):\n");
    for (const auto& k : kinds) std::printf("    %s\n", k.c_str());
}

}  // namespace
}  // namespace kavix::testing
