// Resident memory of kavixd per idle authenticated connection, measured from outside on kavixd
// itself as shipped (its status board and listener, its allocator): connections that have
// authenticated and sent nothing since, so no session module exists yet.
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/demo_site.h"
#include "bench/kavixd_process.h"

int main(int argc, char** argv) {
    using namespace kavix;
    using namespace kavix::bench;
    const int connections = argc > 1 ? std::stoi(argv[1]) : 500;
    const auto folder =
        std::filesystem::temp_directory_path() / ("kavix-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    int status = 0;
    try {
        testing::TestCertificates certificates(folder);
        certificates.issue("server", "IP:127.0.0.1");
        const auto settings = folder / "kavix-server.toml";
        writeSettings(settings, folder, certificates);
        Kavixd kavixd(settings, certificates);
        // Warm up: the first connections pay for one-off allocations (arenas, the log file).
        std::vector<std::unique_ptr<client::ClientConnection>> open;
        const auto connect = [&] {
            open.push_back(std::make_unique<client::ClientConnection>());
            open.back()->open(kavixd.plain);
        };
        for (int i = 0; i < 20; ++i) connect();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long before = residentKb(kavixd.pid);
        for (int i = 0; i < connections; ++i) connect();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long after = residentKb(kavixd.pid);
        std::printf("kavixd resident memory: %ld KB with 20 connections, %ld KB with %d more\n",
                    before, after, connections);
        std::printf("per idle authenticated connection: %.1f KB\n",
                    static_cast<double>(after - before) / connections);
        open.clear();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        status = 1;
    }
    std::filesystem::remove_all(folder);
    return status;
}
