// Resident memory of the server per idle authenticated connection. The server runs in a child
// process so that the clients' own memory does not count; the parent reads the child's VmRSS.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/client_connection.h"
#include "common/clock.h"
#include "common/network_range.h"
#include "common/settings.h"
#include "service/server_container.h"

namespace {

using namespace kavix;

constexpr const char* kUser = "AbcdefghijKLMNOPqrst";
constexpr const char* kPassword = "AbcdefghijKLMNOPqrstuvwx";
constexpr const char* kKey = "Key0123456789abc";

long residentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

[[noreturn]] void serve(int portPipe) {
    Settings settings;
    settings.transportUser = kUser;
    settings.transportPassword = kPassword;
    settings.transportCipherKey = kKey;
    settings.port = 0;
    settings.authenticationLogFolder = std::filesystem::temp_directory_path();
    settings.maxConnections = 10000;
    settings.throttleExemptNetworks = {
        *NetworkRange::parse("127.0.0.0/8")};  // every client is local
    SystemClock clock;
    service::TServerContainer1 container(settings, clock, [](const std::string&) {});
    container.DSServer1().Start();
    const std::uint16_t port = container.DSTCPServerTransport1().boundPort();
    if (::write(portPipe, &port, sizeof port) != sizeof port) std::_Exit(1);
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    const int connections = argc > 1 ? std::stoi(argv[1]) : 500;
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    const pid_t child = ::fork();
    if (child == 0) serve(fds[1]);
    std::uint16_t port = 0;
    if (::read(fds[0], &port, sizeof port) != sizeof port) return 1;

    client::ConnectionOptions options;
    options.port = port;
    options.user = kUser;
    options.password = kPassword;
    options.cipherKey = kKey;
    // Warm up: the first connections pay for one-off allocations (arenas, the log file).
    std::vector<std::unique_ptr<client::ClientConnection>> open;
    for (int i = 0; i < 20; ++i) {
        open.push_back(std::make_unique<client::ClientConnection>());
        open.back()->open(options);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = residentKb(child);
    for (int i = 0; i < connections; ++i) {
        open.push_back(std::make_unique<client::ClientConnection>());
        open.back()->open(options);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long after = residentKb(child);
    std::printf("server resident memory: %ld KB with 20 connections, %ld KB with %d more\n", before,
                after, connections);
    std::printf("per idle authenticated connection: %.1f KB\n",
                static_cast<double>(after - before) / connections);
    open.clear();
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    return 0;
}
