#pragma once
// The listening sockets that systemd passes to kavixd (kavixd.socket, LISTEN_FDS): each is
// matched to Port or TlsPort by the address and port it is bound to. libsystemd's header
// stays inside systemd_sockets.cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavix::daemon {

struct PassedListeners {
    int plain = -1;  // -1: none passed, kavixd binds it
    int tls = -1;
    // One line per socket taken, for the log.
    std::vector<std::string> taken;
};

// Takes the sockets passed to this process, if any (and unsets LISTEN_FDS, LISTEN_PID). Throws
// std::runtime_error with the reason when one is not a listening TCP socket, or is bound to
// another address than `listenAddress` or a port that is neither `port` nor `tlsPort`: the unit
// and the settings disagree, and serving where the settings do not say would hide it.
PassedListeners takePassedListeners(const std::string& listenAddress, std::uint16_t port,
                                    std::optional<std::uint16_t> tlsPort);

}  // namespace kavix::daemon
