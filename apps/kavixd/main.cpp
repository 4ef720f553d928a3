/*
 * Hands the command line to the daemon: a request for help prints the usage text and exits with 0,
 * and otherwise the process's exit code is whatever daemon::run returns.
 */
#include <iostream>
#include <string>
#include <vector>

#include "apps/toolkit/options.h"
#include "daemon.h"

namespace {

constexpr const char* kUsage =
    "Usage: kavixd [port] [database]\n"
    "Runs Kavix Server without a window, logging to stderr, until SIGTERM or SIGINT (Ctrl-C).\n"
    "  port      the port to listen on (0: any free one); without it the settings' Port\n"
    "  database  a database to check once the server listens: its service account signs in\n"
    "            and the start-up record is written\n"
    "Settings: the file $KAVIX_SETTINGS names, else kavix-server.toml beside kavixd.\n"
    "Listening sockets passed by systemd (LISTEN_FDS, kavixd.socket) serve Port and TlsPort\n"
    "when they are bound to ListenAddress and that port; one bound elsewhere stops the start.\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace kavix;
    // The program name is dropped, since run takes args[0] as the port and args[1] as the
    // database.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (tools::asksForHelp(args)) {
        std::cout << kUsage;
        return 0;
    }
    return daemon::run(args);
}
