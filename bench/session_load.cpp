// Load on the session module over loopback, printed as figures (not a Google Benchmark):
//   - KAVIX_AttendanceTeam followed by a read of its provider, calls per second with 1, 16 and
//     64 concurrent sessions;
//   - a 10,000-row provider read over the wire against the same statement run on the engine;
//   - server resident memory per signed-in session.
// Builds its own embedded demo database in a temporary folder and removes it afterwards.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/admin/admin_commands.h"
#include "apps/admin/site_store.h"
#include "catalogue/statement_texts.h"
#include "client/client_connection.h"
#include "client/proxy.h"
#include "common/clock.h"
#include "database/database.h"
#include "service/server_container.h"
#include "service/server_methods.h"

namespace {

using namespace kavix;
using Steady = std::chrono::steady_clock;

constexpr const char* kUser = "BenchUserAbcdefghijk";
constexpr const char* kPassword = "BenchPasswordAbcdefghijk";
constexpr const char* kKey = "BenchKey01234567";
constexpr const char* kDbPassword = "Bench-Only-Pass-1";
constexpr int kExtraLookups = 10000;
const Timestamp kDay{Date{2019, 7, 22}, Time{10, 0, 0}, 0};
constexpr std::int32_t kTeam = 1;  // every session asks for the same team: comparable figures

long residentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

double seconds(Steady::duration d) {
    return std::chrono::duration<double>(d).count();
}

void buildDatabase(const std::filesystem::path& data, const kavix::Clock& clock) {
    std::istringstream in;
    std::ostringstream out, err;
    admin::AdminIo io{in,
                      out,
                      err,
                      false,
                      [](const std::string& v) -> std::optional<std::string> {
                          if (v == "KAVIX_DEMO_PASSWORD") return kDbPassword;
                          return std::nullopt;
                      },
                      {}};
    if (admin::runAdmin({"--data", data.string(), "demo", "BENCH"}, io, clock,
                        [] { return std::filesystem::path(); }) != 0) {
        throw std::runtime_error("demo failed: " + err.str());
    }
    // 10,000 more system values, so that the system provider delivers that many rows more.
    auto c = admin::connectDatabase(data, "BENCH", "demosvc", kDbPassword, clock);
    auto insert = c->prepare(
        "INSERT INTO SITEBASE.LUTS (GROUPTYPE, LOOKUP, SORTORDER, RESPONSE, MODIFIED) "
        "VALUES (124, :L, :S, :R, CURRENT TIMESTAMP)");
    c->beginTransaction();
    for (int i = 0; i < kExtraLookups; ++i) {
        insert->execute({Value(std::int32_t{100000 + i}), Value(std::int32_t{100000 + i}),
                         Value("bench value " + std::to_string(i))});
    }
    c->commit();
}

struct Session {
    client::ClientConnection connection;
    void open(const client::ConnectionOptions& options) {
        connection.open(options);
        client::TServerMethods1Client proxy(&connection);
        if (proxy.KAVIX_AuthenticationServer("BENCH", "bench") != "Passed;demosvc" ||
            proxy.KAVIX_AuthenticationTest("BENCH", "grower", kDbPassword, "bench") != "Passed.") {
            throw std::runtime_error("sign-in failed");
        }
    }
};

}  // namespace

int main() {
    const auto folder =
        std::filesystem::temp_directory_path() / ("kavix-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    FixedClock clock(kDay);
    try {
        auto t0 = Steady::now();
        buildDatabase(folder, clock);
        std::printf("setup: demo database with %d extra system values in %.1f s\n", kExtraLookups,
                    seconds(Steady::now() - t0));

        Settings settings;
        settings.transportUser = kUser;
        settings.transportPassword = kPassword;
        settings.transportCipherKey = kKey;
        settings.port = 0;
        settings.authenticationLogFolder = folder;
        settings.serviceAccounts = {{{"BENCH"}, "demosvc", kDbPassword}};
        settings.dataDirectory = folder;
        auto driver = db::makeDriver(settings, clock);
        service::TServerContainer1 server(
            settings, clock, [](const std::string&) {},
            service::serverMethodsFactory({settings, clock, *driver, {}, nullptr}));
        server.DSServer1().Start();
        client::ConnectionOptions options;
        options.port = server.DSTCPServerTransport1().boundPort();
        options.user = kUser;
        options.password = kPassword;
        options.cipherKey = kKey;

        // The statement alone, directly on the engine.
        {
            auto c = admin::connectDatabase(folder, "BENCH", "grower", kDbPassword, clock);
            auto stmt =
                c->prepare(std::string(catalogue::statementText("SQLDS_0004_AttendanceTeam")));
            std::vector<Value> params;
            for (const auto& name : stmt->parameterNames()) {
                if (name == "TEAM") {
                    params.emplace_back(kTeam);
                } else {
                    params.emplace_back(kDay.date);
                }
            }
            const int repeats = 3;
            std::size_t n = 0;
            const auto start = Steady::now();
            for (int i = 0; i < repeats; ++i) {
                auto cursor = stmt->open(params);
                n = 0;
                for (Row row; cursor->next(row);) ++n;
            }
            std::printf(
                "SQLDS_0004_AttendanceTeam directly on the engine: %.1f ms per run (%zu rows)\n",
                seconds(Steady::now() - start) * 1000 / repeats, n);
        }

        // Calls per second of KAVIX_AttendanceTeam + a read of its prepared rows.
        for (const int sessions : {1, 16, 64}) {
            std::vector<std::unique_ptr<Session>> all;
            for (int i = 0; i < sessions; ++i) {
                all.push_back(std::make_unique<Session>());
                all.back()->open(options);
            }
            std::atomic<long> done{0};
            std::atomic<long> rows{0};
            std::atomic<bool> stop{false};
            const auto start = Steady::now();
            std::vector<std::thread> threads;
            for (int i = 0; i < sessions; ++i) {
                threads.emplace_back([&, i] {
                    client::TServerMethods1Client proxy(&all[i]->connection);
                    for (long n = 0; n < 100000 && !stop; ++n) {
                        if (proxy.KAVIX_AttendanceTeam(kTeam, kDay) != "Passed.") return;
                        protocol::ReadProvider r;
                        r.provider = "DSP_0004_AttendanceTeam";
                        rows += static_cast<long>(all[i]->connection.readProvider(r).rows.size());
                        ++done;
                    }
                });
            }
            std::this_thread::sleep_for(std::chrono::seconds(10));
            stop = true;
            for (auto& t : threads) t.join();
            const double s = seconds(Steady::now() - start);
            std::printf(
                "AttendanceTeam + read, %2d session(s): %8.1f calls/s (%.1f rows per read, "
                "%ld calls in %.1f s)\n",
                sessions, done / s, done ? double(rows) / done : 0.0, done.load(), s);
        }

        // A 10,000-row read: over the wire against directly on the engine.
        {
            Session s;
            s.open(options);
            protocol::ReadProvider r;
            r.provider = "DSP_0000_System";
            std::size_t n = 0;
            const int repeats = 5;
            auto start = Steady::now();
            for (int i = 0; i < repeats; ++i) n = s.connection.readProvider(r).rows.size();
            const double wire = seconds(Steady::now() - start) / repeats;

            r.rowCount = 1000;
            start = Steady::now();
            for (int i = 0; i < repeats; ++i) {
                r.resume = false;
                auto packet = s.connection.readProvider(r);
                r.resume = true;
                while (!packet.endOfData) packet = s.connection.readProvider(r);
            }
            const double packets = seconds(Steady::now() - start) / repeats;

            auto c = admin::connectDatabase(folder, "BENCH", "demosvc", kDbPassword, clock);
            auto stmt = c->prepare(std::string(catalogue::statementText("SQLDS_0000_System")));
            std::size_t direct = 0;
            start = Steady::now();
            for (int i = 0; i < repeats; ++i) {
                auto cursor = stmt->open({});
                direct = 0;
                for (Row row; cursor->next(row);) ++direct;
            }
            const double engine = seconds(Steady::now() - start) / repeats;
            std::printf(
                "DSP_0000_System, %zu rows: over the wire %.1f ms (all at once), %.1f ms "
                "(packets of 1000); directly on the engine %.1f ms (%zu rows)\n",
                n, wire * 1000, packets * 1000, engine * 1000, direct);
        }

        // Resident memory per signed-in session with one prepared statement.
        {
            const long before = residentKb();
            std::vector<std::unique_ptr<Session>> all;
            const int sessions = 64;
            for (int i = 0; i < sessions; ++i) {
                all.push_back(std::make_unique<Session>());
                all.back()->open(options);
                client::TServerMethods1Client proxy(&all.back()->connection);
                proxy.KAVIX_AttendanceTeam(1, kDay);
            }
            const long after = residentKb();
            std::printf(
                "resident memory: %ld KB more for %d signed-in sessions (both connections, one "
                "prepared statement): %.0f KB per session (client side included)\n",
                after - before, sessions, double(after - before) / sessions);
        }
        server.DSServer1().Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::filesystem::remove_all(folder);
    return 0;
}
