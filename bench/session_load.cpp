// Load on the session module over loopback, printed as figures (not a Google Benchmark):
//   - KAVIX_AttendanceTeam followed by a read of its provider, calls per second with 1, 16 and
//     64 concurrent sessions, and the server's CPU time per call (the process's CPU time less
//     that of the client threads) against the CPU time of the statement run on the engine;
//   - a 10,000-row provider read over the wire against the same statement run on the engine;
//   - the same read on plain SQLite over the same files;
//   - that answer through deflate, PC1 both ways and inflate at each compression level.
// Lines starting with FIGURE are read by scripts/bench.
// Builds its own embedded demo database in a temporary folder and removes it afterwards.
#include <libdeflate.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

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

#include <sqlite3.h>

#include "bench/demo_site.h"
#include "bench/measure.h"
#include "catalogue/catalogue.h"
#include "catalogue/statement_texts.h"
#include "client/client_connection.h"
#include "client/proxy.h"
#include "common/clock.h"
#include "database/database.h"
#include "methods/server_methods.h"
#include "protocol/filter.h"
#include "protocol/message_codec.h"
#include "protocol/pc1.h"
#include "service/server_container.h"

namespace {

using namespace kavix;
using namespace kavix::bench;
using Steady = std::chrono::steady_clock;
constexpr std::int32_t kTeam = 1;  // every session asks for the same team: comparable figures

// One message through the send chain's compression and PC1 and back, as the server and the
// client do it, at each level: the time per message and the bytes on the wire.
void compressionLevels(const protocol::Bytes& message) {
    const auto time = [](auto&& body) {
        body();  // warm
        int n = 0;
        const auto start = Steady::now();
        while (n < 20 || Steady::now() - start < std::chrono::milliseconds(300)) {
            body();
            ++n;
        }
        return seconds(Steady::now() - start) / n * 1000;
    };
    const auto pc1Both = [](const protocol::Bytes& wire) {
        protocol::Bytes copy = wire;
        protocol::Pc1Cipher("Key0123456789abc").encrypt(copy);
        protocol::Pc1Cipher("Key0123456789abc").decrypt(copy);
    };
    protocol::Bytes out(message.size() + message.size() / 8 + 1024), back(message.size());
    std::printf("compression of the %zu-byte answer (compress, PC1 both ways, decompress):\n",
                message.size());
    {
        uLongf size = 0;
        const double deflateMs = time([&] {
            size = out.size();
            compress2(out.data(), &size, message.data(), message.size(), Z_BEST_SPEED);
        });
        const protocol::Bytes wire(out.begin(), out.begin() + static_cast<long>(size));
        const double inflateMs = time([&] {
            uLongf n = back.size();
            uncompress(back.data(), &n, wire.data(), wire.size());
        });
        const double pc1Ms = time([&] { pc1Both(wire); });
        std::printf("  zlib 1:       %6.2f + %5.2f + %5.2f = %6.2f ms, %7lu bytes\n", deflateMs,
                    pc1Ms, inflateMs, deflateMs + pc1Ms + inflateMs, size);
    }
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (const int level : {0, 1, 2, 3, 4, 6}) {
        libdeflate_compressor* c = libdeflate_alloc_compressor(level);
        std::size_t size = 0;
        const double deflateMs = time([&] {
            size =
                libdeflate_zlib_compress(c, message.data(), message.size(), out.data(), out.size());
        });
        const protocol::Bytes wire(out.begin(), out.begin() + static_cast<long>(size));
        const double inflateMs = time([&] {
            libdeflate_zlib_decompress(d, wire.data(), wire.size(), back.data(), back.size(),
                                       nullptr);
        });
        const double pc1Ms = time([&] { pc1Both(wire); });
        std::printf("  libdeflate %d: %6.2f + %5.2f + %5.2f = %6.2f ms, %7zu bytes\n", level,
                    deflateMs, pc1Ms, inflateMs, deflateMs + pc1Ms + inflateMs, size);
        if (level == protocol::kZlibCompressionLevel) {
            std::printf("FIGURE read_message_bytes %zu\nFIGURE read_wire_bytes %zu\n",
                        message.size(), size);
        }
        libdeflate_free_compressor(c);
    }
    libdeflate_free_decompressor(d);
}

// The system provider's statement on plain SQLite over the same files: a connection with the two
// schema files attached, the statement's SQLite form, every column read as SQLite gives it.
double plainSqliteRead(const std::filesystem::path& folder, int repeats, std::size_t& rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        throw std::runtime_error("sqlite3_open failed");
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> guard(db, sqlite3_close);
    const auto attach =
        "ATTACH DATABASE '" + (folder / "BENCH" / "SITEBASE.sqlite").string() + "' AS SITEBASE";
    if (sqlite3_exec(db, attach.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT SORTORDER, RESPONSE, MODIFIED FROM SITEBASE.LUTS "
                           "WHERE GROUPTYPE = 124 AND LOOKUP >= 0 ORDER BY SORTORDER",
                           -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    std::size_t bytes = 0;
    const auto pass = [&] {
        rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            bytes += static_cast<std::size_t>(sqlite3_column_int(stmt, 0));
            bytes +=
                std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1))).size();
            bytes +=
                std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2))).size();
            ++rows;
        }
        sqlite3_reset(stmt);
    };
    pass();  // as the engine's read, timed after one run
    const auto start = Steady::now();
    for (int i = 0; i < repeats; ++i) pass();
    const double s = seconds(Steady::now() - start) / repeats;
    sqlite3_finalize(stmt);
    if (bytes == 0) throw std::runtime_error("no rows");
    return s;
}

// The system provider's read through the catalogue on the engine, as a session's read runs it,
// without the wire.
double catalogueRead(db::Driver& driver, const Settings& settings, int repeats, std::size_t& rows) {
    catalogue::SqlConnection service("SQLConnection1", driver, settings.connectionDefaults);
    catalogue::SqlConnection user("SQLConnection2", driver, settings.connectionDefaults);
    for (catalogue::SqlConnection* c : {&service, &user}) {
        c->setDatabase("BENCH");
        c->setUserName("demosvc");
        c->setPassword(kDbPassword);
    }
    catalogue::Catalogue all(service, user);
    catalogue::Provider& provider = all.provider("DSP_0000_System");
    rows = provider.read({}).rows.size();  // prepares the statement
    const auto start = Steady::now();
    for (int i = 0; i < repeats; ++i) rows = provider.read({}).rows.size();
    return seconds(Steady::now() - start) / repeats;
}

}  // namespace

int main(int argc, char** argv) {
    // "read": the 10,000-row read alone, many times (for a profiler); "engine": the same without
    // the wire (for callgrind).
    // "wire": the read over the wire alone, in one message, many times (for a profile of the
    // wire's part).
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool engineOnly = mode == "engine";
    const bool wireOnly = mode == "wire";
    const bool readOnly = engineOnly || wireOnly || mode == "read";
    // "calls": the 16 sessions' KAVIX_AttendanceTeam + read alone (for a profile).
    const bool callsOnly = mode == "calls";
    const auto folder =
        std::filesystem::temp_directory_path() / ("kavix-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    FixedClock clock(kDay);
    try {
        auto t0 = Steady::now();
        buildDatabase(folder, clock);
        std::printf("setup: demo database with %d extra system values in %.1f s\n", kExtraLookups,
                    seconds(Steady::now() - t0));

        const Settings settings = siteSettings(folder);
        auto driver = db::makeDriver(settings, clock);
        service::TServerContainer1 server(
            settings, clock, [](const std::string&) {},
            methods::serverMethodsFactory({settings, clock, *driver, {}}));
        server.DSServer1().Start();
        const auto options = clientOptions(server.DSTCPServerTransport1().boundPort());

        // The statement alone, directly on the engine.
        if (!readOnly) {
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
            // One run first (the engine's caches), then runs for at least a second.
            std::size_t n = 0;
            const auto run = [&] {
                auto cursor = stmt->open(params);
                n = 0;
                for (Row row; cursor->next(row);) ++n;
            };
            run();
            int repeats = 0;
            const double cpu0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            const auto start = Steady::now();
            while (repeats < 200 || Steady::now() - start < std::chrono::seconds(1)) {
                run();
                ++repeats;
            }
            const double ms = seconds(Steady::now() - start) * 1000 / repeats;
            const double cpuUs = (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0) * 1e6 / repeats;
            std::printf(
                "SQLDS_0004_AttendanceTeam directly on the engine: %.3f ms per run, %.1f µs of "
                "CPU (%zu rows)\n",
                ms, cpuUs, n);
            std::printf("FIGURE attendance_statement_ms %.3f\n", ms);
            std::printf("FIGURE attendance_statement_cpu_us %.2f\n", cpuUs);
        }

        // Calls per second of KAVIX_AttendanceTeam + a read of its prepared rows.
        for (const int sessions : {1, 16, 64}) {
            if (readOnly) break;
            if (callsOnly && sessions != 16) continue;
            std::vector<std::unique_ptr<Session>> all;
            for (int i = 0; i < sessions; ++i) {
                all.push_back(std::make_unique<Session>());
                all.back()->open(options);
            }
            std::atomic<long> done{0};
            std::atomic<long> rows{0};
            std::atomic<bool> stop{false};
            std::vector<double> clientCpu(static_cast<std::size_t>(sessions));
            const double process0 = processCpuSeconds();
            const auto start = Steady::now();
            std::vector<std::thread> threads;
            for (int i = 0; i < sessions; ++i) {
                threads.emplace_back([&, i] {
                    const double cpu0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
                    client::TServerMethods1Client proxy(&all[i]->connection);
                    for (long n = 0; n < 1000000 && !stop; ++n) {
                        if (proxy.KAVIX_AttendanceTeam(kTeam, kDay) != "Passed.") break;
                        protocol::ReadProvider r;
                        r.provider = "DSP_0004_AttendanceTeam";
                        rows += static_cast<long>(all[i]->connection.readProvider(r).rows.size());
                        ++done;
                    }
                    clientCpu[static_cast<std::size_t>(i)] =
                        cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
                });
            }
            std::this_thread::sleep_for(std::chrono::seconds(sessions == 16 ? 6 : 3));
            stop = true;
            for (auto& t : threads) t.join();
            const double s = seconds(Steady::now() - start);
            double clients = 0;
            for (const double c : clientCpu) clients += c;
            // Everything but the client threads is the server (the main thread only sleeps).
            const double serverCpuUs = (processCpuSeconds() - process0 - clients) * 1e6 / done;
            std::printf(
                "AttendanceTeam + read, %2d session(s): %8.1f calls/s (%.1f rows per read, "
                "%ld calls in %.1f s), server CPU %.1f µs and client CPU %.1f µs per call\n",
                sessions, done / s, done ? double(rows) / done : 0.0, done.load(), s, serverCpuUs,
                clients * 1e6 / done);
            std::printf("FIGURE attendance_calls_per_s_%d %.1f\n", sessions, done / s);
            std::printf("FIGURE attendance_server_cpu_us_%d %.2f\n", sessions, serverCpuUs);
        }

        // A 10,000-row read: over the wire against directly on the engine.
        if (!callsOnly) {
            Session s;
            s.open(options);
            protocol::ReadProvider r;
            r.provider = "DSP_0000_System";
            std::size_t n = 0;
            const int repeats = engineOnly ? 10 : readOnly ? 100 : 20;
            const int wireRepeats = engineOnly ? 0 : repeats;
            s.connection.readProvider(r);  // prepares the statement
            auto start = Steady::now();
            for (int i = 0; i < wireRepeats; ++i) n = s.connection.readProvider(r).rows.size();
            const double wire = seconds(Steady::now() - start) / repeats;
            if (wireOnly) {
                std::printf("DSP_0000_System, %zu rows over the wire: %.1f ms\n", n, wire * 1000);
                server.DSServer1().Stop();
                std::filesystem::remove_all(folder);
                return 0;
            }

            r.rowCount = 1000;
            start = Steady::now();
            for (int i = 0; i < wireRepeats; ++i) {
                r.resume = false;
                auto packet = s.connection.readProvider(r);
                r.resume = true;
                while (!packet.endOfData) packet = s.connection.readProvider(r);
            }
            const double packets = seconds(Steady::now() - start) / repeats;

            // The same packets with each next one asked for before the current one is decoded.
            std::size_t pipelinedRows = 0;
            start = Steady::now();
            for (int i = 0; i < wireRepeats; ++i) {
                r.resume = false;
                pipelinedRows = 0;
                s.connection.readProviderPackets(
                    r, [&](protocol::RowSet&& packet) { pipelinedRows += packet.rows.size(); });
            }
            const double pipelined = seconds(Steady::now() - start) / repeats;

            auto c = admin::connectDatabase(folder, "BENCH", "demosvc", kDbPassword, clock);
            auto stmt = c->prepare(std::string(catalogue::statementText("SQLDS_0000_System")));
            Row row;
            std::size_t direct = 0;
            for (auto cursor = stmt->open({}); cursor->next(row);) {
            }
            start = Steady::now();
            for (int i = 0; i < repeats; ++i) {
                auto cursor = stmt->open({});
                direct = 0;
                while (cursor->next(row)) ++direct;
            }
            const double engine = seconds(Steady::now() - start) / repeats;
            std::printf(
                "DSP_0000_System, %zu rows: over the wire %.1f ms (all at once), %.1f ms "
                "(packets of 1000, one after the other), %.1f ms (packets of 1000, each asked "
                "for before the last is decoded: %zu rows); directly on the engine %.1f ms (%zu "
                "rows)\n",
                n, wire * 1000, packets * 1000, pipelined * 1000, pipelinedRows, engine * 1000,
                direct);
            std::size_t providerRows = 0;
            const double provider = catalogueRead(*driver, settings, repeats, providerRows);
            std::printf("through the catalogue's provider on the engine: %.1f ms (%zu rows)\n",
                        provider * 1000, providerRows);
            std::size_t plainRows = 0;
            const double plain = plainSqliteRead(folder, repeats, plainRows);
            std::printf("the same rows on plain SQLite: %.1f ms (%zu rows)\n", plain * 1000,
                        plainRows);
            std::printf(
                "FIGURE read_wire_ms %.2f\nFIGURE read_wire_packets_ms %.2f\n"
                "FIGURE read_wire_pipelined_ms %.2f\nFIGURE read_engine_ms %.2f\n"
                "FIGURE read_provider_ms %.2f\nFIGURE read_sqlite_ms %.2f\n",
                wire * 1000, packets * 1000, pipelined * 1000, engine * 1000, provider * 1000,
                plain * 1000);
            if (!readOnly) {
                r.rowCount = -1;
                r.resume = false;
                compressionLevels(protocol::encodeAnswer({1, s.connection.readProvider(r)}));
            }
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
