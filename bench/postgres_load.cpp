// Kavix on a PostgreSQL site, for bench/postgres_compare (which starts the cluster, loads the
// demo site and runs pgbench and psql beside this program). Prints figures as "name value" lines.
//   bench_postgres_load render STATEMENT   the statement's PostgreSQL text, markers as pgbench
//                                          variables named after the parameters (:TEAM ...)
//   bench_postgres_load kavix SECONDS [workerinfo|attendance|read]
//                                          the three measurements (or one, for a profiler)
//                                          through a server in-process
// Environment: KAVIX_BENCH_TEMPLATE (OdbcConnectionTemplate), KAVIX_BENCH_DATABASE,
// KAVIX_BENCH_PASSWORD (the demo accounts' password); ODBCSYSINI as for the server.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/statement_texts.h"
#include "client/client_connection.h"
#include "client/proxy.h"
#include "common/clock.h"
#include "common/network_range.h"
#include "database/database.h"
#include "database/db2sql/translate.h"
#include "methods/server_methods.h"
#include "service/server_container.h"

namespace {

using namespace kavix;
using Steady = std::chrono::steady_clock;

// Either prints one catalogue statement in pgbench's form or measures a Kavix server running
// inside this process. For a measurement it starts the server on a free port, signs in a fixed set
// of sessions, and only then times calls, so connecting and signing in stay out of the figures.
// The two call-rate measurements drive all sessions at once, one thread each, while the system
// read uses a single session. Because client and server share the process, the server's CPU is
// found by subtracting the client threads' own time from the total. Errors travel as exceptions to
// main, which turns them into an exit code.
constexpr const char* kUser = "BenchUserAbcdefghijk";
constexpr const char* kPassword = "BenchPasswordAbcdefghijk";
constexpr const char* kKey = "BenchKey01234567";
// Also the number of client threads, since each session gets its own.
constexpr int kSessions = 16;

// An empty variable counts as unset; both throw, and the message names the variable.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set");
    return v;
}

double seconds(Steady::duration d) {
    return std::chrono::duration<double>(d).count();
}

// pgbench's form: each ? outside quotes becomes :NAME after its parameter; the clock's markers
// become the server's own CURRENT_DATE, LOCALTIME and LOCALTIMESTAMP.
int render(const std::string& statement) {
    // The translated text still holds ? markers. The result also gives the parameters in order and
    // the positions of the markers that stand for the clock.
    const auto t = db::db2sql::translateSql(catalogue::statementText(statement),
                                            db::db2sql::Target::PostgreSql);
    std::string out;
    bool quoted = false;
    int marker = 0;
    for (char c : t.sql) {
        // A doubled quote inside a literal flips the flag twice and so leaves it unchanged. In A =
        // '?' AND B = ? the first question mark is copied as text and the second becomes marker 1.
        if (c == '\'') quoted = !quoted;
        if (c != '?' || quoted) {
            out += c;
            continue;
        }
        // Markers count from 1 and parameters from 0, hence the minus one below. With parameters
        // TEAM and DAY and the current date at marker 3, three markers become :TEAM, :DAY and
        // CURRENT_DATE. A marker that is neither a clock value nor covered by the parameters gets
        // its number as a name, such as :p4.
        ++marker;
        if (marker == t.currentDate)
            out += "CURRENT_DATE";
        else if (marker == t.currentTime)
            out += "LOCALTIME";
        else if (marker == t.currentTimestamp)
            out += "LOCALTIMESTAMP";
        else if (static_cast<std::size_t>(marker) <= t.params.size())
            out += ":" + t.params[static_cast<std::size_t>(marker) - 1].name;
        else
            out += ":p" + std::to_string(marker);
    }
    // The statement leaves as a single line closed by a semicolon.
    for (char& c : out)
        if (c == '\n') c = ' ';
    std::printf("%s;\n", out.c_str());
    return 0;
}

// The process clock sums all threads, while the thread clock covers only the caller, so the latter
// must be read on the thread being measured.
double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Totals over all sessions; the CPU figures are averages in microseconds per completed call.
struct Rate {
    double perSecond = 0;
    double serverCpuUs = 0;  // the process's CPU per call less the client threads'
    double clientCpuUs = 0;
};

// Repeats work on every session in parallel for the given time. The sessions must already be
// signed in. One work object serves all threads, so it is called concurrently, each time with the
// calling thread's own session and random generator.
template <class Work>
Rate callsPerSecond(std::vector<std::unique_ptr<client::ClientConnection>>& sessions,
                    int durationSeconds, Work work) {
    std::atomic<long> done{0};
    // Guards clientCpu while threads finish together; the main thread reads the sum only after
    // joining them.
    std::mutex clientMutex;
    double clientCpu = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    const auto start = Steady::now();
    // Read before the first client thread starts, so the process total includes everything
    // subtracted from it later.
    const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        threads.emplace_back([&, i] {
            // Seeded by session index: sessions draw different sequences, and each repeats its own
            // from run to run.
            std::mt19937 random(static_cast<unsigned>(i));
            const double threadStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            // Adds the thread's CPU time to the total when the thread's function ends. It is
            // declared outside the try block, so a session that failed is counted too.
            struct Count {
                double start;
                std::mutex& m;
                double& total;
                ~Count() {
                    const double used = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
                    std::lock_guard lock(m);
                    total += used;
                }
            } count{threadStart, clientMutex, clientCpu};
            try {
                // The flag is looked at only between calls, so a call under way when time runs out
                // still finishes and counts. That is why the elapsed time is taken after the
                // joins, not from the requested duration.
                while (!stop) {
                    work(*sessions[i], random);
                    ++done;
                }
            } catch (const std::exception& e) {
                // An exception leaving a thread would end the program, so it is caught here. Only
                // the first is printed; the other sessions carry on until the time is up.
                if (failed++ == 0) std::fprintf(stderr, "session failed: %s\n", e.what());
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(durationSeconds));
    stop = true;
    for (auto& t : threads) t.join();
    const double process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
    // Thrown only after every join, because destroying a thread that is still joinable terminates
    // the program.
    if (failed) throw std::runtime_error("sessions failed");
    const double calls = static_cast<double>(done.load());
    // For example, 32,000 calls in 4 s with 12 s of process CPU, 4 s of it in client threads, give
    // 8,000 calls per second, 250 µs of server CPU and 125 µs of client CPU per call.
    return {calls / seconds(Steady::now() - start), (process - clientCpu) / calls * 1e6,
            clientCpu / calls * 1e6};
}

int measureKavix(int durationSeconds, const std::string& only) {
    const std::string database = env("KAVIX_BENCH_DATABASE");
    const std::string password = env("KAVIX_BENCH_PASSWORD");
    SystemClock clock;
    // Taken once, so all calls ask for the same day even if the run passes midnight.
    const Date today = clock.now().date;
    Settings settings;
    settings.transportUser = kUser;
    settings.transportPassword = kPassword;
    settings.transportCipherKey = kKey;
    settings.port = 0;
    settings.authenticationLogFolder = std::filesystem::temp_directory_path();
    settings.serviceAccounts = {{{database}, "demosvc", password}};
    settings.throttleExemptNetworks = {
        *NetworkRange::parse("127.0.0.0/8")};  // every client is local
    settings.connectionDefaults.driver = "odbc";
    settings.odbcConnectionTemplate = env("KAVIX_BENCH_TEMPLATE");
    // Declared before the server, which is given a reference to it, and therefore destroyed after
    // it.
    auto driver = db::makeDriver(settings, clock);
    service::TServerContainer1 server(
        settings, clock, [](const std::string&) {},
        methods::serverMethodsFactory({settings, clock, *driver, {}}));
    server.DSServer1().Start();
    client::ConnectionOptions options;
    // Port 0 in the settings leaves the choice to the system, so the real port is known only once
    // the server has started.
    options.port = server.DSTCPServerTransport1().boundPort();
    options.user = kUser;
    options.password = kPassword;
    options.cipherKey = kKey;

    std::vector<std::unique_ptr<client::ClientConnection>> sessions;
    for (int i = 0; i < kSessions; ++i) {
        sessions.push_back(std::make_unique<client::ClientConnection>());
        sessions.back()->open(options);
        client::TServerMethods1Client proxy(sessions.back().get());
        // The service account signs in first, then the user. The two calls report success with
        // different texts, and the first must name the account configured above.
        if (proxy.KAVIX_AuthenticationServer(database, "bench") != "Passed;demosvc" ||
            proxy.KAVIX_AuthenticationTest(database, "grower", password, "bench") != "Passed.")
            throw std::runtime_error("sign-in failed");
    }

    using protocol::Param;
    auto in = [](const char* name, Value v) {
        // The type is read before the value is moved into the parameter.
        const ValueType type = v.type();
        return Param{name, type, 0, protocol::ParamDirection::Input, std::move(v)};
    };
    // Both bounds are included, which makes 150 possible worker numbers.
    std::uniform_int_distribution<int> worker(1001, 1150);
    const auto wanted = [&](const char* part) { return only.empty() || only == part; };
    if (wanted("workerinfo")) {
        const Rate workerInfo = callsPerSecond(
            sessions, durationSeconds, [&](client::ClientConnection& c, auto& random) {
                protocol::ReadProvider r;
                r.provider = "DSP_0010_WorkerInfo";
                r.params = std::vector<Param>{in("STARTDATE1", Value(today)),
                                              in("STARTDATE2", Value(today)),
                                              in("EMPLOYEE1", Value(std::int32_t{worker(random)}))};
                // Most workers give one row; a worker with two teams from one day gives two.
                (void)c.readProvider(r);
            });
        std::printf(
            "workerinfo_calls_per_s %.1f\nworkerinfo_server_cpu_us %.1f\n"
            "workerinfo_client_cpu_us %.1f\n",
            workerInfo.perSecond, workerInfo.serverCpuUs, workerInfo.clientCpuUs);
    }

    const Timestamp day{today, Time{10, 0, 0}, 0};
    if (wanted("attendance")) {
        const Rate attendance =
            callsPerSecond(sessions, durationSeconds, [&](client::ClientConnection& c, auto&) {
                client::TServerMethods1Client proxy(&c);
                // One counted call is two requests, the attendance call and then a provider read,
                // so the figures cover both. A refusal comes back as text and must be thrown for
                // callsPerSecond to notice it.
                if (proxy.KAVIX_AttendanceTeam(1, day) != "Passed.")
                    throw std::runtime_error("attendance failed");
                protocol::ReadProvider r;
                r.provider = "DSP_0004_AttendanceTeam";
                (void)c.readProvider(r);
            });
        std::printf(
            "attendance_calls_per_s %.1f\nattendance_server_cpu_us %.1f\n"
            "attendance_client_cpu_us %.1f\n",
            attendance.perSecond, attendance.serverCpuUs, attendance.clientCpuUs);
    }

    // The system values, which bench/postgres_compare grows by 10,000 rows: one read, whole.
    if (wanted("read")) {
        protocol::ReadProvider r;
        r.provider = "DSP_0000_System";
        // This untimed read keeps first-use costs out of the average.
        std::size_t rows = sessions[0]->readProvider(r).rows.size();
        // Here the duration is a multiplier, not a time limit: 10 reads in a full run, but 50 when
        // only this part is wanted with 5 seconds.
        const int repeats = only.empty() ? 10 : 10 * durationSeconds;
        const auto start = Steady::now();
        const double cpuStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        for (int i = 0; i < repeats; ++i) rows = sessions[0]->readProvider(r).rows.size();
        // The whole process's CPU, so unlike the figures above it includes the client's share of
        // each read.
        std::printf("system_read_cpu_ms %.1f\n",
                    (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart) / repeats * 1000);
        std::printf("system_read_ms %.1f\nsystem_read_rows %zu\n",
                    seconds(Steady::now() - start) / repeats * 1000, rows);
    }
    // The clients go before the server they are connected to is stopped.
    sessions.clear();
    server.DSServer1().Stop();
    return 0;
}

}  // namespace

// Exits with 0 on success, 2 when the arguments fit neither mode, and 1 on any standard exception,
// including a SECONDS value that is not a number.
int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "render" && argc == 3) return render(argv[2]);
        if (mode == "kavix" && (argc == 3 || argc == 4))
            return measureKavix(std::stoi(argv[2]), argc == 4 ? argv[3] : "");
        std::fprintf(stderr,
                     "usage: bench_postgres_load render STATEMENT | kavix SECONDS "
                     "[workerinfo|attendance|read]\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_postgres_load: %s\n", e.what());
        return 1;
    }
}
