#pragma once
// kavixd: the server container without a window. Reads the settings, starts on the port of the
// command line (else the configured one), logs to stderr and stops cleanly on SIGTERM or SIGINT.
#include <string>
#include <vector>

namespace kavix::daemon {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitStartFailed = 1;
inline constexpr int kExitBadSettings = 2;

// `args` without the program name: [port] [database]; port 0 takes any free port. Blocks until
// SIGTERM or SIGINT (SIGHUP, for logrotate, does not stop it); the caller must not have started
// threads yet, so that the signals reach this function alone.
int run(const std::vector<std::string>& args);

}  // namespace kavix::daemon
