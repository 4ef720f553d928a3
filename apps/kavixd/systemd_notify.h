#pragma once
// kavixd's messages to systemd (Type=notify units): readiness, a status line, stopping, the time
// a stop needs and the watchdog's keep-alive. Without NOTIFY_SOCKET every call does nothing.
// libsystemd's header stays inside systemd_notify.cpp. Called from kavixd's main loop only.
#include <chrono>
#include <optional>
#include <string>

namespace kavix::daemon {

class SystemdNotifier {
  public:
    SystemdNotifier();
    void ready();
    void status(const std::string& text);
    void stopping();
    // How long the stop will take from now (EXTEND_TIMEOUT_USEC): systemd then waits that long
    // even when it is more than the unit's TimeoutStopSec.
    void extendTimeout(std::chrono::microseconds needed);
    void watchdog();
    // How often to send WATCHDOG=1: half of WATCHDOG_USEC when the unit sets WatchdogSec for
    // this process; empty otherwise.
    std::optional<std::chrono::microseconds> watchdogInterval() const { return watchdogInterval_; }

  private:
    std::optional<std::chrono::microseconds> watchdogInterval_;
};

}  // namespace kavix::daemon
