#include "systemd_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace kavix::daemon {
namespace {

// A lost notification is not worth stopping the server: sd_notify's result is ignored.
void send(const std::string& state) {
    static_cast<void>(sd_notify(0, state.c_str()));
}

}  // namespace

SystemdNotifier::SystemdNotifier() {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        watchdogInterval_ = std::chrono::microseconds(static_cast<std::int64_t>(usec / 2));
    }
}

void SystemdNotifier::ready() {
    send("READY=1");
}

void SystemdNotifier::status(const std::string& text) {
    // One line: a newline would start another assignment.
    std::string line = text;
    for (char& c : line) {
        if (c == '\n') c = ' ';
    }
    send("STATUS=" + line);
}

void SystemdNotifier::stopping() {
    send("STOPPING=1");
}

void SystemdNotifier::extendTimeout(std::chrono::microseconds needed) {
    send("EXTEND_TIMEOUT_USEC=" + std::to_string(needed.count()));
}

void SystemdNotifier::watchdog() {
    send("WATCHDOG=1");
}

}  // namespace kavix::daemon
