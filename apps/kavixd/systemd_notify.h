#pragma once
// kavixd's messages to systemd (Type=notify units): readiness, a status line, stopping and the
// watchdog's keep-alive. Without NOTIFY_SOCKET every call does nothing. libsystemd's header stays
// inside systemd_notify.cpp. Called from kavixd's main loop only.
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
    void watchdog();
    // How often to send WATCHDOG=1: half of WATCHDOG_USEC when the unit sets WatchdogSec for
    // this process; empty otherwise.
    std::optional<std::chrono::microseconds> watchdogInterval() const { return watchdogInterval_; }

  private:
    std::optional<std::chrono::microseconds> watchdogInterval_;
};

}  // namespace kavix::daemon
